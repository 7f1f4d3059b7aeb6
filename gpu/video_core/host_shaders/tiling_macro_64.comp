// Macro-tiled surfaces of 64-bit texels.
#version 450
#extension GL_GOOGLE_include_directive : require

#define TEXEL_BITS 64
#define MACRO_TILED 1
#include "tiling.glsl"
