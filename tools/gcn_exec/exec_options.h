// The command line of gcn-exec: what to run, the register state the program
// starts with, the files it reads and writes, and the host capabilities to
// take away. Other programs call the tool, so names and statuses are fixed.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/types.h"

namespace GcnExec {

// The exit statuses.
enum Status : int {
    Done = 0,        // the data buffer was written
    Refused = 1,     // the translation was refused (TranslationError on stderr)
    BadInput = 2,    // arguments, files or a resource the tool cannot provide
    VulkanFailed = 3 // the device, a Vulkan call or the validation layer failed
};

inline constexpr u32 MinUserSgprs = 4; // s[0:3] hold the data buffer's V#
inline constexpr u32 MaxUserSgprs = 16;
inline constexpr u32 MaxSgprs = 104;
inline constexpr u32 MaxVgprs = 252; // what the compute register's VGPR field can state
inline constexpr u32 LdsGranule = 512;
inline constexpr u32 MaxLdsBytes = 32 * 1024;
inline constexpr u64 MaxCodeBytes = 1ull << 20;
inline constexpr u64 MaxBufferBytes = 64ull << 20;

// Profile flags --without can clear, so the fallbacks run where the device
// has the feature.
enum class Capability { Float64, Fp32AtomicMinMax, Int64Atomics };

struct ExecOptions {
    std::string code_path;
    std::vector<u32> user_sgprs;
    u32 float_mode = 0; // the FLOAT_MODE byte
    bool dx10_clamp = true;
    bool ieee_mode = false;
    std::array<bool, 3> tgid_enable{};
    std::optional<u32> vgprs;
    std::optional<u32> sgprs;
    u32 lds_bytes = 0; // rounded up to whole granules
    std::string buffer_in;
    std::string buffer_out;
    std::string spirv_out;
    bool validation = false;
    std::vector<Capability> without;
};

struct HelpRequested {};

// The options of `args` (the arguments after the program name), the help
// request, or the reason they are refused.
std::variant<ExecOptions, HelpRequested, std::string> ParseOptions(
    std::span<const std::string_view> args);

// The --help text.
std::string_view HelpText();

} // namespace GcnExec
