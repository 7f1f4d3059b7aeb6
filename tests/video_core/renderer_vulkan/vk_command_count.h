// Counts the calls of one Vulkan command made through the default dispatcher
// while it lives, passing each on to the driver:
// CommandCount<&vk::DispatchLoaderDynamic::vkCmdDraw> draws;
#pragma once

#include <atomic>
#include <type_traits>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace ZyrnTest {

template <auto Entry,
          typename Pfn = std::remove_reference_t<decltype(VULKAN_HPP_DEFAULT_DISPATCHER.*Entry)>>
class CommandCount;

template <auto Entry, typename Result, typename... Args>
class CommandCount<Entry, Result(VKAPI_PTR*)(Args...)> {
public:
    CommandCount() {
        next = VULKAN_HPP_DEFAULT_DISPATCHER.*Entry;
        count = 0;
        VULKAN_HPP_DEFAULT_DISPATCHER.*Entry = &Count;
    }
    ~CommandCount() {
        VULKAN_HPP_DEFAULT_DISPATCHER.*Entry = next;
    }
    CommandCount(const CommandCount&) = delete;
    CommandCount& operator=(const CommandCount&) = delete;

    // The calls so far; commands replayed by a recorder thread count once
    // they reach the command buffer.
    u32 Value() const {
        return count.load();
    }

private:
    static VKAPI_ATTR Result VKAPI_CALL Count(Args... args) {
        ++count;
        return next(args...);
    }

    static inline std::atomic<u32> count{0};
    static inline Result(VKAPI_PTR* next)(Args...) = nullptr;
};

} // namespace ZyrnTest
