// What gcn-exec runs, read from its files and checked before any Vulkan
// work: the program's words, the data buffer's initial bytes and the user
// SGPRs with the data buffer's V# in s[0:3].
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/types.h"
#include "exec_options.h"

namespace GcnExec {

struct ExecJob {
    std::vector<u32> code;
    std::vector<u8> buffer;
    std::vector<u32> user_sgprs;
};

// The job of `options`, or the reason its files are refused: code that is
// empty, not whole words or does not end in s_endpgm, a V# in s[0:3] that is
// not a buffer's, a data buffer above MaxBufferBytes. Without --buffer-in the
// buffer is zeros for the V#'s range.
std::variant<ExecJob, std::string> LoadJob(const ExecOptions& options);

// Points the V# in s[0:3] at `address`, keeping its other fields.
void SetDataBufferAddress(std::vector<u32>& user_sgprs, u64 address);

} // namespace GcnExec
