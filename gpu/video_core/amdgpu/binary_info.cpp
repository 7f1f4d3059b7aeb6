#include "video_core/amdgpu/binary_info.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "common/assert.h"
#include "common/singleton.h"
#include "core/memory.h"

namespace AmdGpu {

namespace {

// s_mov_b32 vcc_hi, <literal>: the literal holds the code length in
// instruction pairs, so the trailer follows at word 2 + 2 x literal.
constexpr u32 LengthMarkerWord = 0xBEEB03FF;
constexpr std::array<u8, 7> Signature{'O', 'r', 'b', 'S', 'h', 'd', 'r'};

bool HasSignature(const u8* bytes) {
    return std::memcmp(bytes, Signature.data(), Signature.size()) == 0;
}

// Host programs: written once each under the mutex, read without it up to
// the published count.
struct HostProgram {
    u64 begin;
    u64 end;
};
std::array<HostProgram, MaxHostPrograms> host_programs{};
std::atomic<u32> host_program_count{0};
std::mutex host_program_mutex;

// The readable bytes from `address` on: guest memory, else a host program.
u64 ReadableFrom(u64 address, u64 reach) {
    const u64 mapped =
        Common::Singleton<Core::MemoryManager>::Instance()->ClampRangeSize(address, reach);
    if (mapped != 0) {
        return mapped;
    }
    const u32 count = host_program_count.load(std::memory_order_acquire);
    for (u32 i = 0; i < count; ++i) {
        const HostProgram& program = host_programs[i];
        if (address >= program.begin && address < program.end) {
            return std::min(reach, program.end - address);
        }
    }
    return 0;
}

} // namespace

const BinaryInfo* SearchBinaryInfo(const u32* code) {
    const u64 address = reinterpret_cast<u64>(code);
    const u64 reach = u64{MaxBinaryInfoSearchWords} * sizeof(u32) + sizeof(BinaryInfo);
    const u64 mapped = ReadableFrom(address, reach);
    // Words whose record would still lie in mapped memory.
    if (mapped < sizeof(BinaryInfo)) {
        return nullptr;
    }
    const u64 last_word = (mapped - sizeof(BinaryInfo)) / sizeof(u32);
    const auto* bytes = reinterpret_cast<const u8*>(code);

    if (last_word >= 1 && code[0] == LengthMarkerWord) {
        const u64 word = 2 + 2 * u64{code[1]};
        if (word <= last_word && HasSignature(bytes + word * sizeof(u32))) {
            return reinterpret_cast<const BinaryInfo*>(code + word);
        }
    }
    const u64 end = std::min<u64>(last_word + 1, MaxBinaryInfoSearchWords);
    for (u64 word = 0; word < end; ++word) {
        if (HasSignature(bytes + word * sizeof(u32))) {
            return reinterpret_cast<const BinaryInfo*>(code + word);
        }
    }
    return nullptr;
}

std::span<const u32> ShaderCode(const u32* code, const BinaryInfo& info) {
    // The length comes from the game: taken as it is, a corrupt one would
    // have the code read past the trailer and past mapped memory.
    const auto gap = static_cast<u64>(reinterpret_cast<const u32*>(&info) - code);
    return {code, std::min<u64>(info.CodeLengthWords(), gap)};
}

void AddHostProgram(std::span<const u32> words) {
    const u64 begin = reinterpret_cast<u64>(words.data());
    const std::scoped_lock lock{host_program_mutex};
    const u32 count = host_program_count.load(std::memory_order_relaxed);
    for (u32 i = 0; i < count; ++i) {
        if (host_programs[i].begin == begin) {
            return;
        }
    }
    ASSERT_MSG(count < MaxHostPrograms, "More than {} host programs", MaxHostPrograms);
    host_programs[count] = {begin, begin + words.size_bytes()};
    host_program_count.store(count + 1, std::memory_order_release);
}

} // namespace AmdGpu
