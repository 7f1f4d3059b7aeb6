// Option records of buffer and image instructions, kept in an instruction's
// flag words. The translator fills them; the emitter stores them unchanged.
#pragma once

#include "common/types.h"

namespace Shader::IR {

// 64 bits over an instruction's flag word (low half) and second flag word
// (high half). Instructions are created with the low half only.
union BufferInstInfo {
    u64 raw;
    struct {
        u64 idxen : 1;
        u64 offen : 1;
        u64 offset : 12;
        u64 slc : 1;
        u64 glc : 1;
        u64 typed : 1;
        u64 dfmt : 4;
        u64 nfmt : 3;
        // Set on a ReadConstBuffer whose value feeds a resource descriptor.
        u64 sharp_source : 1;
        u64 : 23;
        // A ReadConstBuffer's dword offset in the flattened user-data buffer.
        u64 flatbuf_off_dw : 16;
    };
};
static_assert(sizeof(BufferInstInfo) == sizeof(u64));

union TextureInstInfo {
    u32 raw;
    struct {
        u32 compare : 1;
        u32 bias : 1;
        u32 lod_clamp : 1;
        u32 level_zero : 1;
        u32 lod : 1;
        u32 offsets : 1;
        u32 gather_component : 2;
        u32 derivatives : 1;
        u32 da : 1;
        u32 unorm : 1;
        u32 gather : 1;
        u32 r128 : 1;
        u32 : 3;
        // Byte offset of the following instruction (sample and gather only).
        u32 next_pc : 16;
    };
};
static_assert(sizeof(TextureInstInfo) == sizeof(u32));

} // namespace Shader::IR
