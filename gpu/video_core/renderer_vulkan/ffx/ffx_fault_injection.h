// A test switch over the layer's entry points: an armed entry point returns
// the chosen value (a Status, a size or a surface format) at once and does
// nothing else, so that callers' failure paths can be driven. Nothing arms
// it unless a test does.
#pragma once

#include <optional>

#include "common/types.h"

namespace Vulkan::Ffx {

// The entry points that answer with a number.
#define ZYRN_FFX_ENTRY_POINTS(X)                                                                   \
    X(ScratchMemorySize)                                                                           \
    X(MakeBackend)                                                                                 \
    X(SurfaceFormatOf)                                                                             \
    X(CreateUpscaler)                                                                              \
    X(UpscalerSharedResources)                                                                     \
    X(DispatchUpscaler)                                                                            \
    X(UpscalerMemoryUsage)                                                                         \
    X(DestroyUpscaler)                                                                             \
    X(CreateOpticalFlow)                                                                           \
    X(OpticalFlowSharedResources)                                                                  \
    X(DispatchOpticalFlow)                                                                         \
    X(DestroyOpticalFlow)                                                                          \
    X(CreateFrameInterpolation)                                                                    \
    X(FrameInterpolationSharedResources)                                                           \
    X(PrepareFrameInterpolation)                                                                   \
    X(DispatchFrameInterpolation)                                                                  \
    X(DestroyFrameInterpolation)

enum class EntryPoint : u32 {
#define ZYRN_FFX_ENTRY_POINT_ENUM(name) name,
    ZYRN_FFX_ENTRY_POINTS(ZYRN_FFX_ENTRY_POINT_ENUM)
#undef ZYRN_FFX_ENTRY_POINT_ENUM
        Count,
};

// Makes `entry` answer `value` until cleared; any thread.
void InjectResult(EntryPoint entry, u64 value);
// Disarms every entry point.
void ClearInjectedResults();
// The armed value of `entry`, if any; what each entry point asks first.
std::optional<u64> InjectedResult(EntryPoint entry);

} // namespace Vulkan::Ffx
