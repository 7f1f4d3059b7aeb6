/*
 * Forwards the video-out driver's requests to the process's command processor and presenter. Each
 * call tests the one it needs and has a fallback: without a presenter, frames are null and HDR
 * counts as unsupported.
 */
#include "core/libraries/videoout/renderer_host.h"

#include <limits>

#include "core/libraries/gnmdriver/driver.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

namespace Libraries::VideoOut {

void RendererHost::AttachPort(VideoOutPort* port) {
    if (liverpool) {
        liverpool->AttachVideoOut(port);
    }
}

// Without a command processor the command has finished on return; with one, a caller must not
// assume that.
void RendererHost::SendCommand(std::function<void()> command) {
    if (liverpool) {
        liverpool->SendCommand(std::move(command));
    } else {
        command();
    }
}

u32 RendererHost::MaxImageDimension() {
    // With no presenter the limit is the largest u32, so a size check against it rejects nothing.
    return presenter ? presenter->GetInstance().GetProperties().limits.maxImageDimension2D
                     : std::numeric_limits<u32>::max();
}

void RendererHost::AddDisplayBuffer(const BufferAttributeGroup& group, u64 address) {
    // The frame capture learns of the buffer even when there is no presenter.
    Vulkan::FrameCapture::AddDisplayBuffer(address);
    if (presenter) {
        presenter->AddVideoOutBuffer(group, address);
    }
}

Vulkan::Frame* RendererHost::PrepareFrame(const BufferAttributeGroup& group, u64 address) {
    return presenter ? presenter->PrepareFrame(group, address) : nullptr;
}

Vulkan::Frame* RendererHost::PrepareBlankFrame(bool present_thread) {
    return presenter ? presenter->PrepareBlankFrame(present_thread) : nullptr;
}

void RendererHost::Present(Vulkan::Frame* frame, bool is_reusing_frame) {
    // A process without a presenter prepares no frame either.
    if (presenter && frame != nullptr) {
        presenter->Present(frame, is_reusing_frame);
    }
}

bool RendererHost::IsHDRSupported() {
    return presenter && presenter->GetSwapchain().IsHDRSupported();
}

void RendererHost::SetHDR(bool hdr) {
    if (!presenter) {
        return;
    }
    // The swapchain and the presenter each receive the setting, and both need the same value.
    presenter->GetSwapchain().SetHDR(hdr);
    presenter->SetHdrOutput(hdr);
}

} // namespace Libraries::VideoOut
