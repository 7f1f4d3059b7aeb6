// What video out asks of the rest of the library: the command processor,
// which runs plain flips in GPU order and waits on the port's labels, and the
// presenter, which turns display buffers into frames and shows them. The
// driver sees only this, so its queue and threads can run on a stand-in.
#pragma once

#include <functional>

#include "common/types.h"

namespace Vulkan {
struct Frame;
}

namespace Libraries::VideoOut {

struct BufferAttributeGroup;
struct VideoOutPort;

class DisplayHost {
public:
    virtual ~DisplayHost() = default;

    // From now on the command processor's waits on the port's labels sleep
    // on its label condition variable.
    virtual void AttachPort(VideoOutPort* port) = 0;
    // Runs `command` on the command-processor thread after the GPU work
    // submitted before it.
    virtual void SendCommand(std::function<void()> command) = 0;

    // The largest width and height of a 2D image on the device.
    virtual u32 MaxImageDimension() = 0;
    // Notes a registered display buffer: the presenter's surface list and
    // its image in the texture cache.
    virtual void AddDisplayBuffer(const BufferAttributeGroup& group, u64 address) = 0;
    // A frame drawn from the buffer; on the calling thread.
    virtual Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, u64 address) = 0;
    // A blank frame, recorded on the present scheduler when `present_thread`.
    virtual Vulkan::Frame* PrepareBlankFrame(bool present_thread) = 0;
    virtual void Present(Vulkan::Frame* frame, bool is_reusing_frame) = 0;
    virtual bool IsHDRSupported() = 0;
    // Switches the swapchain and the post-processing pass to HDR output or back.
    virtual void SetHDR(bool hdr) = 0;
};

} // namespace Libraries::VideoOut
