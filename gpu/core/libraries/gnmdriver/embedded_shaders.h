// The library's built-in shader programs: a vertex shader that places a
// full-viewport rectangle from the vertex index and two pixel shaders that
// write zero colour. Each is GCN code followed by the console's shader
// information block, kept 256-byte aligned in constant data so the shader
// recompiler reads it at its address like any game shader.
#pragma once

#include <span>

#include "common/types.h"

namespace Libraries::GnmDriver {

enum class EmbeddedShader : u8 {
    FullViewportVs, // vertex shader id 0
    ZeroColorPs,    // pixel shader id 0: four 16-bit zeroes, compressed export
    ZeroColorRgPs,  // pixel shader id 1: two 32-bit zeroes
};

// The program's address as the shader registers hold it.
struct ProgramAddress {
    u32 low;  // address / 256
    u32 high; // address >> 40
};

// Code followed by the information block.
std::span<const u32> EmbeddedShaderWords(EmbeddedShader shader);
u32 EmbeddedShaderCodeBytes(EmbeddedShader shader);
// Computed on first use, then kept; safe to call from any thread.
ProgramAddress EmbeddedShaderAddress(EmbeddedShader shader);

} // namespace Libraries::GnmDriver
