// The draw-preparation pre-pass as the command processor sees it: submitted
// draw command buffers are scanned ahead of execution, and the command
// processor picks up the prepared draws in stream order. The pipeline cache
// implements it; the rasterizer owns it.
#pragma once

#include <memory>
#include <span>

#include "common/types.h"

namespace AmdGpu {
struct Regs;
}

namespace Vulkan {

// A draw prepared ahead of time; the command processor only passes it on.
struct PreparedDraw;

class DrawPreparation {
public:
    // One scanned command buffer with its own copy of the dwords.
    struct Submission;

    virtual ~DrawPreparation() = default;

    // Scans `dcb` on the submitting thread; empty when preparation is off.
    virtual std::shared_ptr<Submission> Build(std::span<const u32> dcb) = 0;
    // Queues a built submission under `seq`; an empty pointer is ignored.
    // Sequence numbers arrive strictly increasing.
    virtual void Enqueue(u64 seq, std::shared_ptr<Submission> submission) = 0;
    // Matches the prepared draws of `seq` against the command processor
    // from its register state and register hash at the submission's start.
    virtual void BeginSubmission(u64 seq, const AmdGpu::Regs& regs, u64 register_hash) = 0;
    // The prepared draw for the next direct draw packet, or null.
    virtual const PreparedDraw* NextDraw() = 0;
    // Releases what the current submission held.
    virtual void EndSubmission() = 0;
};

} // namespace Vulkan
