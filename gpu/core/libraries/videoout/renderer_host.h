// The display host of a running game: the process's command processor and
// presenter, as the graphics driver's registration created them. Reached at
// each call, since that registration may replace them. A process without a
// presenter prepares no frames, so its flips are never taken off the queue.
#pragma once

#include "core/libraries/videoout/display_host.h"

namespace Libraries::VideoOut {

class RendererHost : public DisplayHost {
public:
    void AttachPort(VideoOutPort* port) override;
    // Without a command processor no GPU work can be ahead: runs it now.
    void SendCommand(std::function<void()> command) override;
    u32 MaxImageDimension() override;
    void AddDisplayBuffer(const BufferAttributeGroup& group, u64 address) override;
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, u64 address) override;
    Vulkan::Frame* PrepareBlankFrame(bool present_thread) override;
    void Present(Vulkan::Frame* frame, bool is_reusing_frame) override;
    bool IsHDRSupported() override;
    void SetHDR(bool hdr) override;
};

} // namespace Libraries::VideoOut
