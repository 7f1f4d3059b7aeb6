// A texture cache over stand-in guest memory, on the presenter's device, draw
// scheduler and runtime, attached to the presenter the way the rasterizer
// attaches its own: display buffers written into guest memory can be flipped.
// Its page manager records protection instead of applying it.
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

} // namespace ZyrnTest
