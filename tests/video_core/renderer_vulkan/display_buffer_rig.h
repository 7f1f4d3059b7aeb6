// A texture cache over stand-in guest memory, on the presenter's device, draw
// scheduler and runtime, attached to the presenter the way the rasterizer
// attaches its own: display buffers written into guest memory can be flipped.
// Its page manager records protection instead of applying it. With the
// description of a linear display buffer and a two-colour picture to put in one.
#pragma once

#include <memory>

#include "guest_memory.h"
#include "no_texture_cache.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/recording_page_protection.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/texture_cache/texture_cache.h"

namespace ZyrnTest {

class DisplayBufferRig {
public:
    static constexpr u64 GuestStart = StandinEngine::GuestBase;
    static constexpr u64 GuestWindow = 32_MiB;

    explicit DisplayBufferRig(Vulkan::Presenter& presenter_)
        : presenter{presenter_}, mapped{StandinEngine::MapGuest(GuestStart, GuestWindow, true)} {
        if (!mapped) {
            return;
        }
        pages = std::make_unique<RecordingPageManager>(GuestStart, GuestWindow);
        Vulkan::Scheduler& scheduler = presenter.GetDrawScheduler();
        buffers = std::make_unique<VideoCore::BufferCache>(presenter.GetInstance(), scheduler,
                                                           presenter.GetRuntime(), nullptr,
                                                           no_textures, *pages->manager, nullptr);
        scheduler.SetSubmitHook([this](Vulkan::SubmitInfo& info) {
            presenter.GetRuntime().FlushBarriers();
            buffers->SubmitPendingArenaBinds(info);
        });
        textures = std::make_unique<VideoCore::TextureCache>(
            presenter.GetInstance(), scheduler, presenter.GetRuntime(), nullptr, *buffers,
            *pages->manager);
        presenter.AttachTextureCache(textures.get());
    }
    ~DisplayBufferRig() {
        if (!mapped) {
            return;
        }
        presenter.GetDrawScheduler().Finish();
        presenter.GetDrawScheduler().SetSubmitHook({});
        presenter.AttachTextureCache(nullptr);
        textures.reset();
        buffers.reset();
        pages.reset();
        StandinEngine::UnmapAllGuest();
    }
    DisplayBufferRig(const DisplayBufferRig&) = delete;
    DisplayBufferRig& operator=(const DisplayBufferRig&) = delete;

    // False when the guest window could not be mapped.
    bool Ready() const {
        return mapped;
    }

private:
    Vulkan::Presenter& presenter;
    bool mapped;
    StandinEngine::NoTextureCache no_textures;
    std::unique_ptr<RecordingPageManager> pages;
    std::unique_ptr<VideoCore::BufferCache> buffers;
    std::unique_ptr<VideoCore::TextureCache> textures;
};

// A linear display buffer of `format`, width x height, its pitch its width.
inline Libraries::VideoOut::BufferAttributeGroup LinearBuffer(
    Libraries::VideoOut::PixelFormat format, u32 width, u32 height) {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.in_use = true;
    group.attribute.pixelFormat = format;
    group.attribute.tilingMode = Libraries::VideoOut::TilingMode::Linear;
    group.attribute.width = width;
    group.attribute.height = height;
    group.attribute.pitchInPixel = width;
    return group;
}

// A linear R8G8B8A8 display buffer in guest memory: left half red, right
// half green.
inline void FillHalves(u64 address, u32 width, u32 height) {
    constexpr u32 Red = 0xFF0000FF;   // bytes FF 00 00 FF
    constexpr u32 Green = 0xFF00FF00; // bytes 00 FF 00 FF
    auto* const texels = reinterpret_cast<u32*>(address);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            texels[y * width + x] = x < width / 2 ? Red : Green;
        }
    }
}

} // namespace ZyrnTest
