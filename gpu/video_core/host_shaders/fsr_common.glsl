// Shared by the FSR 1 compute shaders: resources, constants and the
// dispatch shape. Each 64-invocation group filters a 16 x 16 tile, four
// pixels per invocation; the includer defines CurrFilter.
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D InputTexture;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D OutputTexture;
layout(set = 0, binding = 2) uniform sampler InputSampler;

layout(push_constant) uniform const_buffer {
    uvec4 Const0;
    uvec4 Const1;
    uvec4 Const2;
    uvec4 Const3;
    uvec4 Sample; // x: 1 squares the result (HDR on the last pass)
};

// Cheap reciprocal estimates by integer arithmetic on the half's bits; they
// stay finite at zero.
float16_t PrxLoRcp(float16_t a) {
    return uint16BitsToHalf(uint16_t(0x7777) - halfBitsToUint16(a));
}
float16_t PrxLoRsq(float16_t a) {
    return uint16BitsToHalf(uint16_t(0x59a3) - (halfBitsToUint16(a) >> uint16_t(1)));
}

void CurrFilter(uvec2 pos);

// Pixels of the last tiles that fall past the image are skipped: stores
// outside an image are not defined.
void StoreFiltered(uvec2 pos, f16vec3 c) {
    if (any(greaterThanEqual(pos, uvec2(imageSize(OutputTexture))))) {
        return;
    }
    if (Sample.x == 1u) {
        c *= c;
    }
    imageStore(OutputTexture, ivec2(pos), vec4(vec3(c), 1.0));
}

void main() {
    // 8 x 8 block order that keeps neighbouring invocations in 2 x 2 quads.
    const uint a = gl_LocalInvocationID.x;
    uvec2 pos = uvec2(bitfieldExtract(a, 1, 3), bitfieldInsert(bitfieldExtract(a, 3, 3), a, 0, 1));
    pos += gl_WorkGroupID.xy * 16u;
    CurrFilter(pos);
    pos.x += 8u;
    CurrFilter(pos);
    pos.y += 8u;
    CurrFilter(pos);
    pos.x -= 8u;
    CurrFilter(pos);
}
