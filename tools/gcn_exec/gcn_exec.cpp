// gcn-exec: runs one 64x1x1 work group of a guest compute program through the
// shader recompiler on the Vulkan device (see --help). Its statuses and option
// names are fixed: other programs call it.
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device_run.h"
#include "exec_job.h"
#include "exec_options.h"

int main(int argc, char** argv) {
    using namespace GcnExec;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = ParseOptions(args);
    if (std::holds_alternative<HelpRequested>(parsed)) {
        std::fputs(HelpText().data(), stdout);
        return Done;
    }
    if (const std::string* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "gcn-exec: %s (see --help)\n", error->c_str());
        return BadInput;
    }
    const ExecOptions& options = std::get<ExecOptions>(parsed);
    auto loaded = LoadJob(options);
    if (const std::string* error = std::get_if<std::string>(&loaded)) {
        std::fprintf(stderr, "gcn-exec: %s\n", error->c_str());
        return BadInput;
    }
    return RunOnDevice(options, std::get<ExecJob>(loaded));
}
