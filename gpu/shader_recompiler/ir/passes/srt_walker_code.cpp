/*
 * Hands out places for walker code in one mapped region and tells a fault handler which bytes are
 * in use. Append copies code in under a mutex, while UsedRange reads two atomics without it, so
 * the order of publication matters: the bytes, then the start, then the new end. The first append
 * that stores bytes also registers the fault handler, before any caller gets an address to run.
 */
#include "shader_recompiler/ir/passes/srt_walker_code.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <xxhash.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/srt_walker_fault.h"

namespace Shader::WalkerCode {
namespace {

constexpr uintptr_t PageBytes = 4096;

class Buffer {
public:
    Buffer() {
        void* const memory = mmap(nullptr, CapacityBytes, PROT_READ | PROT_WRITE | PROT_EXEC,
                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_MSG(memory != MAP_FAILED, "Cannot map the walker code buffer");
        base = static_cast<u8*>(memory);
    }
    ~Buffer() {
        munmap(base, CapacityBytes);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const u8* Append(std::span<const u8> code) {
        std::scoped_lock lock{mutex};
        // Relaxed is enough here: used is stored only under the mutex held now.
        const std::size_t end = used.load(std::memory_order_relaxed);
        if (code.empty()) {
            return base + end;
        }
        const u64 hash = XXH3_64bits(code.data(), code.size());
        const auto [first, last] = by_hash.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            const u8* const existing = base + it->second;
            // The index keeps offsets but no lengths, so this bound keeps the compare inside the
            // used bytes. With end 100, an entry at 80 and 32 bytes of code, only 20 bytes follow
            // and the entry is passed over.
            if (end - it->second >= code.size() &&
                std::memcmp(existing, code.data(), code.size()) == 0) {
                return existing;
            }
        }
        // Written as a subtraction because end never exceeds the capacity, so nothing can wrap. A
        // walker that fits exactly is still taken.
        if (code.size() > CapacityBytes - end) {
            if (!reported_full) {
                reported_full = true;
                LOG_CRITICAL(Render_Recompiler, "SRT walker code buffer is full ({} bytes)",
                             CapacityBytes);
            }
            throw TranslationError("SRT walker code buffer is full");
        }
        u8* const at = base + end;
        std::memcpy(at, code.data(), code.size());
        // Already executable since it was mapped; kept so for every new page.
        const uintptr_t page = reinterpret_cast<uintptr_t>(at) & ~(PageBytes - 1);
        // The address must be page-aligned, so the range starts at the page holding the first
        // byte: 100 bytes at offset 5000 give a start of 4096 and a length of 1004.
        mprotect(reinterpret_cast<void*>(page),
                 reinterpret_cast<uintptr_t>(at) + code.size() - page,
                 PROT_READ | PROT_WRITE | PROT_EXEC);
        if (start.load(std::memory_order_relaxed) == nullptr) {
            // Stays registered for the life of the process.
            Optimization::RegisterSrtWalkerSignalHandler();
            start.store(at, std::memory_order_release);
        }
        by_hash.emplace(hash, end);
        // Moved last: if the index insertion throws, the copied bytes stay outside the used range
        // and the next append overwrites them.
        used.store(end + code.size(), std::memory_order_release);
        return at;
    }

    std::span<const u8> UsedRange() const {
        const u8* const first = start.load(std::memory_order_acquire);
        if (first == nullptr) {
            return {};
        }
        // During the first append a reader may see start set and used still 0. As start equals
        // base then, the range is merely empty.
        return {first, base + used.load(std::memory_order_acquire)};
    }

private:
    u8* base = nullptr;
    std::mutex mutex; // serialises appends
    std::atomic<const u8*> start{nullptr};
    std::atomic<std::size_t> used{0};            // bytes from base; only grows
    std::unordered_multimap<u64, std::size_t> by_hash; // under mutex: offset of each walker
    bool reported_full = false;                  // under mutex
};

// Mapped when the library loads, so that appending costs no system call
// beyond the protection change.
Buffer walker_code;

} // namespace

const u8* Append(std::span<const u8> code) {
    return walker_code.Append(code);
}

std::span<const u8> UsedRange() {
    return walker_code.UsedRange();
}

} // namespace Shader::WalkerCode
