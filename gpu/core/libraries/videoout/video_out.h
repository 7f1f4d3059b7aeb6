// The console's video-out functions that the graphics driver and the
// library's start-up call, on the process's VideoOutDriver.
#pragma once

#include "common/types.h"
#include "core/libraries/videoout/driver.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::VideoOut {

// Display buffers per port, and so labels.
constexpr s32 BufferLabelCount = MaxDisplayBuffers;

// The process-wide driver, created by RegisterLib.
VideoOutDriver* Driver();

// Creates the driver, replacing any earlier one, and enters the functions
// above into the symbol table.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

s32 sceVideoOutOpen(s32 user_id, s32 bus_type, s32 index, const void* param);
s32 sceVideoOutClose(s32 handle);
// Stores the address of the port's label array; returns BufferLabelCount.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_addr);
// Arms a one-time GfxFlip handler that flips the buffer when the GPU raises it.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32 flip_mode, s64 flip_arg,
                             void** unused);

} // namespace Libraries::VideoOut
