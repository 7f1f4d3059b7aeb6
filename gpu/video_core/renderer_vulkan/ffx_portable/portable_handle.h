// Interface handles are pointers to contexts whose first eight bytes are a
// tag of their kind, cleared at destruction.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/types.h"

namespace Vulkan::FfxPortable {

// The context behind `handle` when it carries `Context::Tag`, else null.
template <typename Context>
Context* TaggedContext(void* handle) {
    static_assert(std::is_standard_layout_v<Context> && offsetof(Context, tag) == 0);
    u64 tag;
    std::memcpy(&tag, handle, sizeof(tag));
    return tag == Context::Tag ? static_cast<Context*>(handle) : nullptr;
}

} // namespace Vulkan::FfxPortable
