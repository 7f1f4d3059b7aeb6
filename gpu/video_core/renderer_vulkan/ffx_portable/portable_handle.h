// What both context kinds do alike behind their handles. A handle is a
// pointer to a context whose first eight bytes are a tag of its kind,
// cleared at destruction; a context holds copies of its records (`device`,
// `create_info`) and a `mutex` that its calls take.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "video_core/renderer_vulkan/ffx_portable/portable_backend.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_results.h"

namespace Vulkan::FfxPortable {

// The context behind `handle` when it carries `Context::Tag`, else null.
template <typename Context>
Context* TaggedContext(void* handle) {
    static_assert(std::is_standard_layout_v<Context> && offsetof(Context, tag) == 0);
    u64 tag;
    std::memcpy(&tag, handle, sizeof(tag));
    return tag == Context::Tag ? static_cast<Context*>(handle) : nullptr;
}

// The first checks of a creation, in this order: the out handle (cleared
// once it is there), the records, their sizes, the device's handles.
template <typename CreateInfo, typename Handle>
FfxVkPortableResult CheckCreation(const FfxVkPortableDeviceDescription* device,
                                  const CreateInfo* info, Handle* out) {
    if (out == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    *out = nullptr;
    if (device == nullptr || info == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    if (device->size < sizeof(FfxVkPortableDeviceDescription) || info->size < sizeof(CreateInfo)) {
        return FFX_VK_PORTABLE_ERROR_RECORD_SIZE;
    }
    if (device->physical_device == VK_NULL_HANDLE || device->device == VK_NULL_HANDLE ||
        device->get_device_proc_addr == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    return FFX_VK_PORTABLE_SUCCESS;
}

// Allocates a context with copies of the records, makes its effects with
// `make` and hands it out; a failed `make` leaves the context's own clean-up
// to its members.
template <typename Context, typename CreateInfo, typename Handle>
FfxVkPortableResult CreateTagged(const FfxVkPortableDeviceDescription& device,
                                 const CreateInfo& info, Handle* out,
                                 FfxVkPortableResult (*make)(Context&)) {
    std::unique_ptr<Context> context{new (std::nothrow) Context};
    if (!context) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    context->device = device;
    context->create_info = info;
    if (const FfxVkPortableResult result = make(*context); result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    *out = reinterpret_cast<Handle>(context.release());
    return FFX_VK_PORTABLE_SUCCESS;
}

// Under the context's lock clears its tag and has `release` destroy its
// effects and images; frees it once the lock is let go. The result is that
// of `release`.
template <typename Context, typename Handle>
FfxVkPortableResult DestroyTagged(Handle handle, Vulkan::Ffx::Status (*release)(Context&)) {
    if (handle == nullptr) {
        return FFX_VK_PORTABLE_SUCCESS;
    }
    Context* const context = TaggedContext<Context>(handle);
    if (context == nullptr) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    auto lock = LockContext(context->mutex);
    if (!lock) {
        return FFX_VK_PORTABLE_ERROR_BACKEND;
    }
    context->tag = 0;
    const Vulkan::Ffx::Status status = release(*context);
    lock.reset();
    // The scratch memory goes with the context, after the effects living in
    // it, which release their back-end contexts there if the layer's
    // destruction failed.
    delete context;
    return ResultOf(status);
}

} // namespace Vulkan::FfxPortable
