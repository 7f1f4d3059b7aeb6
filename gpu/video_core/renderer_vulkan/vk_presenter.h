// Vulkan::Presenter: the root of the renderer. It brings up the instance, the
// three schedulers (draw, present, flip), the swapchain, the runtime, the
// pool of presentation frames, the host passes and the overlay, and applies
// the pipeline start-up policy. Frame preparation turns a flipped display
// buffer into a frame; the present copies a frame into the swapchain with the
// overlay on top and hands it back to the pool.
//
// Threads: built and destroyed on the engine's thread; frames are prepared
// where the video-out flip submission runs and presented on the presenting
// thread. The free queue is guarded by `free_mutex`; the expected size and
// ratio and the post-processing gamma and HDR flag are relaxed atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"

namespace AmdGpu {
class Liverpool;
struct ColorBuffer;
} // namespace AmdGpu
namespace Frontend {
class WindowSDL;
}
namespace VideoCore {
class TextureCache;
}

namespace Vulkan {

class PipelineCache;
class VulkanRasterizer;
struct Allocation;

// One presentation frame of the presenter's pool: an image at the size the
// game is shown at, drawn into by frame preparation and copied to the
// swapchain by the present. Passed between threads as a plain pointer.
struct Frame {
    u32 width = 0; // of the image; 0 until it is first created
    u32 height = 0;
    Allocation* allocation = nullptr;
    VkImage image = VK_NULL_HANDLE;
    VkImageView image_view = VK_NULL_HANDLE; // 2D colour view of the whole image
    // Signalled when the last present submission that used the frame is done;
    // created signalled.
    VkFence present_done = VK_NULL_HANDLE;
    // Timeline semaphore of the scheduler that last wrote the frame, and the
    // value at which its contents are complete.
    VkSemaphore ready_semaphore = VK_NULL_HANDLE;
    u64 ready_tick = 0;
    bool is_hdr = false; // the swapchain's HDR state when the image was created
    u8 id = 0;           // index in the pool
};

// Colour aspect, mip 0, layer 0, one layer.
vk::ImageSubresourceLayers MakeImageSubresourceLayers();
// The whole source onto (dst_x, dst_y) + dst_w x dst_h.
vk::ImageBlit MakeImageBlit(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h, s32 dst_x, s32 dst_y);
vk::ImageBlit MakeImageBlitStretch(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h);
// The whole source onto the largest centred rectangle of its aspect ratio.
vk::ImageBlit MakeImageBlitFit(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h);
// Whether the format's optimal tiling can be a blit destination.
bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format);

// The largest rectangle of `ratio` inside width x height (each at least 1);
// none when either side is below 1.
struct GameSize {
    u32 width;
    u32 height;
};
std::optional<GameSize> FitGameSize(s32 width, s32 height, f32 ratio);

// The format a display buffer is read in; eUndefined outside the five
// display formats with a view format.
vk::Format GetFrameViewFormat(Libraries::VideoOut::PixelFormat format);

// Whether the FSR 1 pass sharpens: when upscaling a smaller source, or at the
// source's own size.
bool IsSharpeningInEffect(bool rcas_enabled, bool upscale_enabled, s32 source_width,
                          s32 source_height, s32 frame_width, s32 frame_height);

// Holds the CPU at most `frames_queued` frames ahead of the GPU: pushes
// `tick`, drops the oldest ticks beyond the limit and waits (through `wait`)
// for the one whose pop leaves exactly the limit. Below 1: no limit, emptied.
void LimitFramesAhead(std::deque<u64>& ticks, u64 tick, s32 frames_queued,
                      const std::function<void(u64)>& wait);

// "<dir>/<name>_<index:03>_<width>x<height>.raw", dir from ZYRN_DUMP_DIR when
// set and not empty, else "out/dump"; at most 511 characters.
std::string DumpFileName(const char* name, int index, u32 width, u32 height);

// Records a copy of `image` (in `layout`) into a host buffer on `cmdbuf` and
// writes its texels to DumpFileName once the scheduler's current tick is done.
// A buffer that cannot be made skips the dump.
void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmdbuf,
             vk::Image image, vk::ImageLayout layout, u32 width, u32 height, const char* name,
             int index);

class Presenter {
public:
    // Builds the renderer on the game window and applies the pipeline start-up
    // policy; with the blocking warm-up, returns once it is done.
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool);
    // Waits for the GPU and tears the renderer down.
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // The oldest free frame once the GPU is done with it, at the expected size
    // and HDR state; blocks while no frame is free.
    Frame* GetRenderFrame();
    void RecreateFrame(Frame* frame, u32 width, u32 height);
    // A frame cleared to transparent black, on the present scheduler when
    // `present_thread`, else on the draw scheduler.
    Frame* PrepareBlankFrame(bool present_thread);
    // The last presented frame, ready to be presented again; null before any.
    Frame* PrepareLastFrame();
    // Copies the frame into the next swapchain image with the overlay on top,
    // presents, and hands the frame back unless it is re-presented.
    void Present(Frame* frame, bool is_reusing_frame);
    // A black swapchain image with only the overlay; returns once it is shown.
    void PresentLoadingFrame();
    void SetExpectedGameSize(s32 width, s32 height);
    bool IsVideoOutSurface(const AmdGpu::ColorBuffer& buffer) const;

    // The display buffer at `address` of group `attribute`, drawn into a
    // submitted frame.
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& attribute, u64 address);

    // The texture cache display buffers are found in: the rasterizer's,
    // unless another is attached.
    void AttachTextureCache(VideoCore::TextureCache* cache) {
        texture_cache = cache;
    }

    // Video-out side, any thread.
    void SetGamma(f32 gamma);
    void SetHdrOutput(bool hdr);
    // A display buffer the game registered: a video-out surface from now on,
    // and an image of the texture cache marked as shown.
    void AddVideoOutBuffer(const Libraries::VideoOut::BufferAttributeGroup& group, u64 address);
    // The post-processing settings the next frame is drawn with.
    HostPasses::PostProcessingPass::Settings PostProcessingSettings();
    Swapchain& GetSwapchain() {
        return swapchain;
    }

    Instance& GetInstance() {
        return instance;
    }
    Scheduler& GetDrawScheduler() {
        return draw_scheduler;
    }
    Runtime& GetRuntime() {
        return runtime;
    }
    VulkanRasterizer& GetRasterizer() {
        return *rasterizer;
    }
    // The rasterizer's pipeline cache; null without one.
    PipelineCache* GetPipelineCache();
    u32 GetExpectedWidth() const {
        return expected_width.load(std::memory_order_relaxed);
    }
    u32 GetExpectedHeight() const {
        return expected_height.load(std::memory_order_relaxed);
    }
    // Ticks the frames-ahead limit holds; frame preparation's thread.
    std::size_t FramesQueuedAhead() const {
        return frame_ticks.size();
    }
    // The pool, and how many of its frames are free now.
    std::span<const Frame> GetFrames() const {
        return present_frames;
    }
    std::size_t NumFreeFrames() {
        std::scoped_lock lock{free_mutex};
        return free_queue.size();
    }

private:
    // Waits for the frame's present-done fence; device lost or another error
    // ends the process, a timeout is waited again.
    void WaitPresentDone(Frame* frame);
    void ApplyStartupPolicy();
    void ReturnFrame(Frame* frame, bool is_reusing_frame);
    // Recreates the swapchain at the window size when it differs.
    void FollowWindowSize();
    // Draws the overlay onto the acquired swapchain image, first telling it
    // the views' format when that changed.
    void RenderOverlay(vk::CommandBuffer cmdbuf, vk::Extent2D extent);
    std::atomic<f32> expected_ratio;
    std::atomic<u32> expected_width;
    std::atomic<u32> expected_height;
    Frontend::WindowSDL& window;
    Instance instance;
    HostPasses::FsrPass fsr_pass;
    HostPasses::FsrPass::Settings fsr_settings;
    HostPasses::PostProcessingPass::Settings pp_settings; // gamma and hdr through atomic_ref
    HostPasses::PostProcessingPass pp_pass;
    AmdGpu::Liverpool* liverpool;
    Scheduler draw_scheduler;
    std::deque<u64> frame_ticks; // frame preparation's thread
    Scheduler present_scheduler;
    Scheduler flip_scheduler;
    Swapchain swapchain;
    Runtime runtime;
    // Built after the runtime, destroyed before it; its texture cache is attached.
    std::unique_ptr<VulkanRasterizer> rasterizer;
    VideoCore::TextureCache* texture_cache = nullptr;
    std::vector<Frame> present_frames;
    std::deque<Frame*> free_queue; // guarded by free_mutex
    Frame* last_frame = nullptr;   // presenting thread
    std::mutex free_mutex;
    std::condition_variable free_cv;
    std::vector<u64> vo_buffers_addr;
    vk::Format overlay_format = vk::Format::eUndefined; // presenting thread
};

} // namespace Vulkan
