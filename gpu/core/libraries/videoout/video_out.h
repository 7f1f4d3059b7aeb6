// The console's video-out functions as the game imports them by identifier:
// they check the game's arguments and records, turn them into calls on the
// process's VideoOutDriver and answer event, status and capability queries.
// Game threads call them, possibly at the same time; the graphics driver
// also calls the end-of-pipe flip and the label address.
#pragma once

#include "common/types.h"
#include "core/libraries/videoout/driver.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

namespace Libraries::VideoOut {

// Display buffers per port, and so labels.
constexpr s32 BufferLabelCount = MaxDisplayBuffers;

struct SceVideoOutColorSettings {
    f32 gamma; // the only member read or written
};

struct SceVideoOutDeviceCapabilityInfo {
    u64 capability;
};
// The display path can show HDR output.
constexpr u64 CapabilityHdr = 0x80;

// The game's output-mode record, of the size it gives; only the output byte
// is read.
struct Mode;
constexpr u32 ModeOutputOffset = 6;
constexpr u8 ModeOutputHdr = 12;
constexpr u8 ModeOutputDefault = 0xFF;

// The process-wide driver; null before RegisterLib.
VideoOutDriver* Driver();
// Makes `driver` the process-wide one and destroys the one before, its
// threads joined first. Null only destroys.
void SetDriver(std::unique_ptr<VideoOutDriver> driver);

// Creates the driver at the game-side resolution (ZYRN_INTERNAL_WIDTH x
// ZYRN_INTERNAL_HEIGHT) on the process's renderer and adds the 30 functions
// below under "libSceVideoOut".
void RegisterLib(Core::Loader::SymbolsResolver* resolver);

// Port and buffers.
s32 sceVideoOutOpen(s32 userId, s32 busType, s32 index, const void* param);
s32 sceVideoOutClose(s32 handle);
s32 sceVideoOutRegisterBuffers(s32 handle, s32 startIndex, void* const* addresses, s32 bufferNum,
                               const BufferAttribute* attribute);
s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attributeIndex);
s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attributeIndex,
                                           const BufferAttribute* attribute);
void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, PixelFormat pixelFormat,
                                   u32 tilingMode, u32 aspectRatio, u32 width, u32 height,
                                   u32 pitchInPixel);
// Stores the address of the port's first label word; returns BufferLabelCount.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* address);
s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status);

// Flips.
s32 sceVideoOutSubmitFlip(s32 handle, s32 bufferIndex, s32 flipMode, s64 flipArg);
// Arms a one-time GfxFlip handler that flips the buffer once the GPU has
// finished the work before it; armed flips run in call order.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 bufferIndex, u32 eventType, s64 flipArg,
                             void** extra);
s32 sceVideoOutSetFlipRate(s32 handle, s32 rate);
s32 sceVideoOutIsFlipPending(s32 handle);
s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status);

// Vblank and events.
s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status);
// Blocks until the vblank thread's next tick.
s32 sceVideoOutWaitVblank(s32 handle);
s32 sceVideoOutAddFlipEvent(s64 queue, s32 handle, void* udata);
s32 sceVideoOutAddVblankEvent(s64 queue, s32 handle, void* udata);
s32 sceVideoOutDeleteFlipEvent(s64 queue, s32 handle);
s32 sceVideoOutDeleteVblankEvent(s64 queue, s32 handle);
s32 sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* event);
s32 sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* event, s64* data);
s32 sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* event);

// Colour and output mode.
s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, f32 gamma);
s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings);
void sceVideoOutModeSetAny_(Mode* mode, u32 size);
s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const Mode* mode,
                                    const void* options, u32, u32);
s32 sceVideoOutGetDeviceCapabilityInfo(s32 handle, SceVideoOutDeviceCapabilityInfo* info);
s32 sceVideoOutSetWindowModeMargins(s32 handle, s32 top, s32 bottom);

} // namespace Libraries::VideoOut
