// Parsing of a geometry pipeline's copy shader: the small program that reads
// each vertex the geometry shader wrote to the ring (one BUFFER_LOAD_DWORD per
// dword) and exports it. The result maps every exported component to the ring
// offset it comes from, without translating the program.
#pragma once

#include <map>
#include <span>
#include <utility>

#include "common/types.h"

namespace Shader {

struct CopyShaderLayout {
    // Ring offset -> (EXP target 0..63, component 0..3), ordered by offset.
    std::map<u32, std::pair<u32, u32>> outputs_by_offset;
    // Parameters exported: highest parameter target − 31, 0 when only
    // positions were exported.
    u32 param_count = 0;
    // (second smallest offset − smallest offset) >> 6, 0 with fewer than two.
    u32 offset_step = 0;
    // Number of BUFFER_LOAD_DWORD instructions.
    u32 dword_count = 0;
};

// Runs once through the copy shader's code. Throws TranslationError (after
// logging the critical line) when the code is not a copy shader it can
// follow or does not decode.
CopyShaderLayout ParseCopyShader(std::span<const u32> code);

} // namespace Shader
