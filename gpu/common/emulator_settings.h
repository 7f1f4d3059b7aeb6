// The library's environment switches: one static accessor each, read from its
// variable on first use and kept for the life of the process.
#pragma once

#include "common/types.h"

class EmulatorSettingsImpl {
public:
    // ZYRN_COPY_GPU_BUFFERS: the command processor runs copies of submitted
    // command buffers instead of the game's memory. Off when unset.
    static bool IsCopyGpuBuffers();
    // ZYRN_VK_MARKERS: debug labels around the game's own draws and the
    // renderer's own passes. Off when unset.
    static bool IsVkMarkersEnabled();
    // ZYRN_DUMP_SHADERS: write shader and IR dumps under the shader directory.
    // Off when unset.
    static bool IsDumpShaders();
    // ZYRN_VK_VALIDATION_SYNC: synchronisation validation in the validation
    // layer. Off when unset.
    static bool IsVkValidationSyncEnabled();
    // ZYRN_HDR: the swapchain may ask for an HDR colour space. Off when unset.
    static bool IsHdrAllowed();
    // ZYRN_NULL_GPU: no rasterizer attaches to the command processor. Off when unset.
    static bool IsNullGPU();
    // ZYRN_READBACKS as a base-10 integer, 1 when unset: 2 puts read watches
    // on GPU-written pages.
    static int GetReadbacksMode();
    // ZYRN_READBACK_LINEAR: GPU-written images that are not tiled or at most
    // 8 texels wide are read back into guest memory at each submission. Off
    // when unset.
    static bool IsReadbackLinearImagesEnabled();
    // ZYRN_DIRECT_MEMORY_ACCESS: constant reads the flat buffer cannot hold go
    // to guest memory through device addresses. Off when unset.
    static bool IsDirectMemoryAccessEnabled();
    // ZYRN_GPU_ID as a base-10 integer: the physical-device index, -1 (choose
    // automatically) when unset.
    static int GetGpuId();
    // ZYRN_VK_VALIDATION: the validation layer for the instance. Off when unset.
    static bool IsVkValidationEnabled();
    // ZYRN_PIPELINE_CACHE: the on-disk pipeline store is in use. On when unset.
    static bool IsPipelineCacheEnabled();
    // ZYRN_VBLANK_HZ: the vblank rate in Hz; 60 when unset, 480 for a value
    // of 0 or less (or no number).
    static u32 GetVblankFrequency();
    // The frame limit in frames per second, 0 for none: ZYRN_FPS_LIMIT when
    // it is set and 0 or more (no number reads as 0); else, when
    // ZYRN_VBLANK_HZ asks for 480 Hz, the display's refresh rate capped at
    // 120; else 0.
    static u32 GetFrameLimit();
    // ZYRN_INTERNAL_WIDTH and ZYRN_INTERNAL_HEIGHT as base-10 integers: the
    // game-side display resolution, 1920 x 1080 when unset.
    static u32 GetInternalScreenWidth();
    static u32 GetInternalScreenHeight();
};
