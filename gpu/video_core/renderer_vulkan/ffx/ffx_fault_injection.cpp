#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"

#include <array>
#include <atomic>

namespace Vulkan::Ffx {
namespace {

constexpr u32 EntryPointCount = static_cast<u32>(EntryPoint::Count);
static_assert(EntryPointCount <= 32, "the armed set is one 32-bit mask");

// The value is stored before its bit is set, so a reader that sees the bit
// sees the value.
std::array<std::atomic<u64>, EntryPointCount> injected_values{};
std::atomic<u32> armed_entries{0};

} // namespace

void InjectResult(EntryPoint entry, u64 value) {
    const u32 index = static_cast<u32>(entry);
    injected_values[index].store(value, std::memory_order_relaxed);
    armed_entries.fetch_or(1u << index, std::memory_order_release);
}

void ClearInjectedResults() {
    armed_entries.store(0, std::memory_order_release);
}

std::optional<u64> InjectedResult(EntryPoint entry) {
    const u32 index = static_cast<u32>(entry);
    if ((armed_entries.load(std::memory_order_acquire) & (1u << index)) == 0) {
        return std::nullopt;
    }
    return injected_values[index].load(std::memory_order_relaxed);
}

} // namespace Vulkan::Ffx
