// Vulkan::FrameCapture: the draw and dispatch paths feed a frame capture
// while one is in progress. No capture is ever started in this build, so the
// state stays 0 and the paths take their ordinary roads.
#pragma once

#include "common/types.h"

namespace Vulkan::FrameCapture {

// Non-zero while a capture is in progress.
inline constexpr u32 state = 0;

// Gives a capture in progress its chance to advance; none ever is.
inline void Poll() {}


} // namespace Vulkan::FrameCapture
