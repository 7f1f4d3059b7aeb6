/*
 * Writes a text dump of a program's blocks and then of its syntax list, one file each, when shader
 * dumping is on. Blocks are numbered before either file is written, and both dumps are given the
 * same number maps, so that a block named in the syntax list can be found in the block dump. A
 * failed open or write ends that file alone.
 */
#include "shader_recompiler/ir/program.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "common/emulator_settings.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "shader_recompiler/info.h"

namespace Shader::IR {
namespace {

// A text file written line by line and flushed after each write. A dump is
// a debugging aid: an error is logged once and the rest of the file skipped.
class DumpFile {
public:
    explicit DumpFile(const std::filesystem::path& path_) : path{path_} {
        // Cleared so that the message below cannot show an error left by an earlier call.
        errno = 0;
        file.reset(std::fopen(path.c_str(), "w"));
        if (!file) {
            LOG_ERROR(Common_Filesystem, "Failed to open the file at path={}, error_message={}",
                      Common::FS::PathToUTF8String(path),
                      std::generic_category().message(errno));
        }
    }

    void Write(const std::string& text) {
        if (!file) {
            return;
        }
        // Output is buffered, so an error may show only at the flush; a short write skips it.
        if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
            std::fflush(file.get()) != 0) {
            LOG_WARNING(Render_Recompiler, "Failed to write the shader dump {}: {}",
                        Common::FS::PathToUTF8String(path),
                      std::generic_category().message(errno));
            // Later calls return at the check above, so a failure is logged once. The reset
            // follows the log because closing may change errno.
            file.reset();
        }
    }

private:
    struct Closer {
        // unique_ptr does not call this for a null pointer, so a failed open never reaches fclose.
        void operator()(std::FILE* stream) const {
            std::fclose(stream);
        }
    };

    std::filesystem::path path;
    std::unique_ptr<std::FILE, Closer> file;
};

} // namespace

void DumpProgram(const Program& program, const Info& info, const std::string& suffix) {
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        return;
    }
    const auto dump_dir = Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    std::error_code ec;
    if (!std::filesystem::exists(dump_dir, ec)) {
        // A failure shows when the files cannot be opened.
        std::filesystem::create_directories(dump_dir, ec);
    }

    BlockNumbers block_numbers;
    InstNumbers inst_numbers;
    std::size_t counter = 0;
    // Every block needs its number first, since a block may refer to one later in the list. With
    // three blocks they get 0 to 2, and counter is 3 when the first is dumped.
    for (const Block* block : program.blocks) {
        block_numbers.try_emplace(block, counter);
        ++counter;
    }

    // The width of 18 counts the "0x", so a hash of 0x1234 becomes 0x0000000000001234.
    DumpFile ir_file{dump_dir / fmt::format("{}_{:#018x}.{}irprogram.txt", info.hw_stage,
                                            info.pgm_hash, suffix)};
    for (const Block* block : program.blocks) {
        ir_file.Write(DumpBlock(*block, block_numbers, inst_numbers, counter) + '\n');
    }

    DumpFile asl_file{
        dump_dir / fmt::format("{}_{:#018x}.{}asl.txt", info.hw_stage, info.pgm_hash, suffix)};
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        asl_file.Write(DumpASLNode(node, block_numbers, inst_numbers) + '\n');
    }
}

} // namespace Shader::IR
