/*
 * Loads the program and the data buffer and checks them before they are used. LoadJob reads files
 * through ReadFile, views the first four user SGPRs as a V# and sizes a zeroed buffer from it when
 * no input file is given. SetDataBufferAddress is a later step, for when the guest address is
 * known.
 */
#include "exec_job.h"

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "video_core/amdgpu/resource.h"

namespace GcnExec {

namespace {

// s_endpgm: SOPP with opcode 1, whatever its immediate.
constexpr u32 EndProgramMask = 0xFFFF0000;
constexpr u32 EndProgramWord = 0xBF810000;
constexpr u32 BaseHighBits = 0xFFFF; // s1's part of the 48-bit base field

std::optional<std::vector<u8>> ReadFile(const std::string& path, u64 limit, std::string& error) {
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (code) {
        error = fmt::format("cannot read {}: {}", path, code.message());
        return std::nullopt;
    }
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (size > limit) {
        error = fmt::format("{} holds {} bytes, more than the {} allowed", path, size, limit);
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::vector<u8> bytes{std::istreambuf_iterator<char>(file), {}};
    if (!file.eof() && file.fail()) {
        error = fmt::format("cannot read {}", path);
        return std::nullopt;
    }
    return bytes;
}

// Needs at least four entries, which the option parser guarantees.
AmdGpu::Buffer SharpOf(const std::vector<u32>& user_sgprs) {
    return std::bit_cast<AmdGpu::Buffer>(
        std::array<u32, 4>{user_sgprs[0], user_sgprs[1], user_sgprs[2], user_sgprs[3]});
}

} // namespace

std::variant<ExecJob, std::string> LoadJob(const ExecOptions& options) {
    std::string error;
    const std::optional<std::vector<u8>> code = ReadFile(options.code_path, MaxCodeBytes, error);
    if (!code) {
        return error;
    }
    if (code->empty() || code->size() % sizeof(u32) != 0) {
        return fmt::format("{}: {} bytes are not whole instruction words", options.code_path,
                           code->size());
    }
    ExecJob job;
    job.code.resize(code->size() / sizeof(u32));
    std::memcpy(job.code.data(), code->data(), code->size());
    // The low half is the immediate and is masked off, so 0xBF810005 passes as well as 0xBF810000.
    if ((job.code.back() & EndProgramMask) != EndProgramWord) {
        return fmt::format("{} does not end in s_endpgm", options.code_path);
    }

    job.user_sgprs = options.user_sgprs;
    const AmdGpu::Buffer sharp = SharpOf(job.user_sgprs);
    if (sharp.type != 0) {
        return fmt::format("s[0:3] hold no buffer V#: its type field is {}",
                           static_cast<u32>(sharp.type));
    }
    if (!options.buffer_in.empty()) {
        std::optional<std::vector<u8>> buffer = ReadFile(options.buffer_in, MaxBufferBytes, error);
        if (!buffer) {
            return error;
        }
        job.buffer = std::move(*buffer);
    } else {
        // A V# with an empty range gives an empty buffer, which is accepted.
        const u64 bytes = sharp.GetSize();
        if (bytes > MaxBufferBytes) {
            return fmt::format("the V# spans {} bytes, more than the {} allowed", bytes,
                               MaxBufferBytes);
        }
        job.buffer.assign(bytes, 0);
    }
    return job;
}

// Address 0x1234560000 with s1 = 0x00100000 gives s0 = 0x34560000 and s1 = 0x00100012: the upper
// half of s1 is kept. The list must hold at least two entries.
void SetDataBufferAddress(std::vector<u32>& user_sgprs, u64 address) {
    user_sgprs[0] = static_cast<u32>(address);
    user_sgprs[1] = (user_sgprs[1] & ~BaseHighBits) | static_cast<u32>(address >> 32);
}

} // namespace GcnExec
