// Vulkan::FrameCapture: the draw and dispatch paths feed a frame capture
// while one is in progress. No capture is ever started in this build, so the
// state stays 0 and the paths take their ordinary roads.
#pragma once

#include "common/types.h"

namespace VideoCore {
struct ImageInfo;
}

namespace Vulkan::FrameCapture {

// Non-zero while a capture is in progress.
inline constexpr u32 state = 0;

// Opens a captured pass for the colour targets (eight, null for empty
// slots), the colour-attachment count and the depth target (or null).
inline void BeginPass(const VideoCore::ImageInfo* const*, u32, const VideoCore::ImageInfo*) {}
// Starts or ends a capture when one was asked for: never in this build.
inline void Poll() {}
// A dispatch of program `hash` with these group counts was recorded.
inline void Dispatch(u64, u32, u32, u32) {}


} // namespace Vulkan::FrameCapture
