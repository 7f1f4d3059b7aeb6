#include "core/libraries/videoout/renderer_host.h"

#include <limits>

#include "core/libraries/gnmdriver/driver.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_presenter.h"

namespace Libraries::VideoOut {
namespace {

// Reaches the process-wide command processor and presenter at each call:
// the graphics driver's registration may replace them. A process without a
// presenter (a command-processor test) prepares no frames, so its flips
// are never taken off the queue.
class RendererHost final : public DisplayHost {
public:
    void AttachPort(VideoOutPort* port) override {
        if (liverpool) {
            liverpool->AttachVideoOut(port);
        }
    }
    void SendCommand(std::function<void()> command) override {
        if (liverpool) {
            liverpool->SendCommand(std::move(command));
        } else {
            // No GPU work can be ahead of it.
            command();
        }
    }
    u32 MaxImageDimension() override {
        return presenter ? presenter->GetInstance().GetProperties().limits.maxImageDimension2D
                         : std::numeric_limits<u32>::max();
    }
    void AddDisplayBuffer(const BufferAttributeGroup& group, u64 address) override {
        if (presenter) {
            presenter->AddVideoOutBuffer(group, address);
        }
    }
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, u64 address) override {
        return presenter ? presenter->PrepareFrame(group, address) : nullptr;
    }
    Vulkan::Frame* PrepareBlankFrame(bool present_thread) override {
        return presenter ? presenter->PrepareBlankFrame(present_thread) : nullptr;
    }
    void Present(Vulkan::Frame* frame, bool is_reusing_frame) override {
        presenter->Present(frame, is_reusing_frame);
    }
    bool IsHDRSupported() override {
        return presenter && presenter->GetSwapchain().IsHDRSupported();
    }
    void SetHDR(bool hdr) override {
        presenter->GetSwapchain().SetHDR(hdr);
        presenter->SetHdrOutput(hdr);
    }
};

} // namespace

std::unique_ptr<DisplayHost> MakeRendererHost() {
    return std::make_unique<RendererHost>();
}

} // namespace Libraries::VideoOut
