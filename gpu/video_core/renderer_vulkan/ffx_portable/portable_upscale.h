// The upscale context behind the interface's handle: the layer's upscaler
// over a back end of its own, and the three images it shares between its
// passes; and how a caller's dispatch becomes the layer's.
#pragma once

#include <array>
#include <mutex>
#include <span>

#include "video_core/renderer_vulkan/ffx/ffx_upscaler.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_backend.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_shared_image.h"

namespace Vulkan::FfxPortable {

// Dilated depth, dilated motion vectors, reconstructed previous depth.
inline constexpr std::size_t UpscaleSharedImageCount = 3;

struct UpscaleContext {
    static constexpr u64 Tag = 0x46535233564B4354; // "TCKV3RSF" in memory

    u64 tag = Tag;
    FfxVkPortableDeviceDescription device{};
    FfxVkPortableUpscaleCreateInfo create_info{};
    SharedImageDevice image_device;
    Scratch scratch;         // holds the upscaler's back-end context: outlives it
    Ffx::Upscaler upscaler;
    bool backend_made = false; // the upscaler's creation got as far as its back-end context
    std::array<SharedImage, UpscaleSharedImageCount> shared{};
    std::mutex mutex;
    bool dispatched_once = false; // guarded by mutex
};

// The layer's dispatch of `info` with the context's shared images; on the
// first dispatch their contents may be discarded.
Ffx::UpscaleDispatch UpscaleDispatchOf(
    const FfxVkPortableUpscaleDispatchInfo& info,
    std::span<const SharedImage, UpscaleSharedImageCount> shared, bool first_dispatch);

} // namespace Vulkan::FfxPortable
