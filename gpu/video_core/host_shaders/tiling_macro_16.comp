// Macro-tiled surfaces of 16-bit texels.
#version 450
#extension GL_GOOGLE_include_directive : require

#define TEXEL_BITS 16
#define MACRO_TILED 1
#include "tiling.glsl"
