// Moves texels between a surface in the guest GPU's tiled layout and the
// same texels in linear order: levels one after another, each as its slices,
// each slice as rows of `pitch` texels. One invocation per linear texel.
//
// A module includes this after defining TEXEL_BITS (8, 16, 32, 64, 96 or
// 128) and MACRO_TILED (0 or 1). Every tiling parameter but the per-level
// layout is a specialization constant; all arithmetic is 32-bit unsigned.
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require

layout(local_size_x = 64) in;

layout(constant_id = 0) const uint NUM_SAMPLES = 1;
layout(constant_id = 1) const uint MICRO_TILE_MODE = 1;
layout(constant_id = 2) const uint MICRO_TILE_THICKNESS = 1;
layout(constant_id = 3) const uint IS_TILER = 0;
#if MACRO_TILED
layout(constant_id = 4) const uint ARRAY_MODE = 4;
layout(constant_id = 5) const uint PIPE_CONFIG = 0;
layout(constant_id = 6) const uint BANK_WIDTH = 1;
layout(constant_id = 7) const uint BANK_HEIGHT = 1;
layout(constant_id = 8) const uint NUM_BANKS = 2;
layout(constant_id = 9) const uint NUM_BANK_BITS = 1;
layout(constant_id = 10) const uint TILE_SPLIT_BYTES = 256;
layout(constant_id = 11) const uint MACRO_TILE_ASPECT = 1;

const uint NUM_PIPES = PIPE_CONFIG == 0 ? 2 : 8;
const uint NUM_PIPE_BITS = PIPE_CONFIG == 0 ? 1 : 3;
#endif

#if TEXEL_BITS == 8
#define Texel uint8_t
#elif TEXEL_BITS == 16
#define Texel uint16_t
#elif TEXEL_BITS == 32
#define Texel uint
#elif TEXEL_BITS == 64
#define Texel uvec2
#elif TEXEL_BITS == 96
// Packed with a stride of 12 bytes, which a uvec3 array would not be.
struct Texel {
    uint x;
    uint y;
    uint z;
};
#elif TEXEL_BITS == 128
#define Texel uvec4
#else
#error "TEXEL_BITS must be 8, 16, 32, 64, 96 or 128"
#endif

const uint BPP = TEXEL_BITS;
const uint TEXEL_BYTES = TEXEL_BITS / 8;
const uint MAX_MIPS = 16;

layout(std430, binding = 0) buffer InputBuf {
    Texel tiled_data[];
};

layout(std430, binding = 1) buffer OutputBuf {
    Texel linear_data[];
};

struct MipInfo {
    uint size;
    uint pitch;
    uint height;
    uint offset;
};

layout(scalar, binding = 2) uniform TilingInfo {
    uint bank_swizzle;
    uint num_slices;
    uint num_mips;
    MipInfo mips[MAX_MIPS];
} info;

void ClearLinearTexel(uint g) {
#if TEXEL_BITS == 96
    // Member by member: a constructed struct is not of the buffer's struct type.
    linear_data[g].x = 0u;
    linear_data[g].y = 0u;
    linear_data[g].z = 0u;
#else
    linear_data[g] = Texel(0);
#endif
}

uint Bit(uint value, uint index) {
    return (value >> index) & 1u;
}

uint ComputePixelIndexWithinMicroTile(uint x, uint y, uint z) {
    const uint x0 = Bit(x, 0), x1 = Bit(x, 1), x2 = Bit(x, 2);
    const uint y0 = Bit(y, 0), y1 = Bit(y, 1), y2 = Bit(y, 2);
    const uint z0 = Bit(z, 0), z1 = Bit(z, 1), z2 = Bit(z, 2);
    uint p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, p6 = 0, p7 = 0, p8 = 0;
    if (MICRO_TILE_MODE == 0) {
#if TEXEL_BITS == 8
        p0 = x0; p1 = x1; p2 = x2; p3 = y1; p4 = y0; p5 = y2;
#elif TEXEL_BITS == 16
        p0 = x0; p1 = x1; p2 = x2; p3 = y0; p4 = y1; p5 = y2;
#elif TEXEL_BITS == 32
        p0 = x0; p1 = x1; p2 = y0; p3 = x2; p4 = y1; p5 = y2;
#elif TEXEL_BITS == 64
        p0 = x0; p1 = y0; p2 = x1; p3 = x2; p4 = y1; p5 = y2;
#elif TEXEL_BITS == 128
        p0 = y0; p1 = x0; p2 = x1; p3 = x2; p4 = y1; p5 = y2;
#endif
    } else if (MICRO_TILE_MODE == 1 || MICRO_TILE_MODE == 2) {
        p0 = x0; p1 = y0; p2 = x1; p3 = y1; p4 = x2; p5 = y2;
    } else {
#if TEXEL_BITS == 8 || TEXEL_BITS == 16
        p0 = x0; p1 = y0; p2 = x1; p3 = y1; p4 = z0; p5 = z1;
#elif TEXEL_BITS == 32
        p0 = x0; p1 = y0; p2 = x1; p3 = z0; p4 = y1; p5 = z1;
#elif TEXEL_BITS == 64 || TEXEL_BITS == 128
        p0 = x0; p1 = y0; p2 = z0; p3 = x1; p4 = y1; p5 = z1;
#endif
        p6 = x2;
        p7 = y2;
        p8 = MICRO_TILE_THICKNESS == 8 ? z2 : 0u;
    }
    return p0 | p1 << 1 | p2 << 2 | p3 << 3 | p4 << 4 | p5 << 5 | p6 << 6 | p7 << 7 | p8 << 8;
}

uint MicroTileBytes() {
    return 64 * MICRO_TILE_THICKNESS * BPP * NUM_SAMPLES / 8;
}

// Byte offset of sample 0 of the texel with index `pixel` in its micro tile.
uint ElementOffset(uint pixel) {
    if (MICRO_TILE_MODE == 2) {
        return (pixel * BPP * NUM_SAMPLES) / 8;
    }
    return (pixel * BPP) / 8;
}

#if MACRO_TILED

uint ComputePipeFromCoord(uint x, uint y, uint slice) {
    const uint tx = x / 8, ty = y / 8;
    const uint x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2);
    const uint y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2);
    uint p0 = 0, p1 = 0, p2 = 0;
    if (PIPE_CONFIG == 0) {
        p0 = x3 ^ y3;
    } else if (PIPE_CONFIG == 10) {
        p0 = x4 ^ y3 ^ x5;
        p1 = x3 ^ y4;
        p2 = x5 ^ y5;
    } else if (PIPE_CONFIG == 12) {
        p0 = x3 ^ y3 ^ x4;
        p1 = x4 ^ y4;
        p2 = x5 ^ y5;
    }
    const uint pipe = p0 | p1 << 1 | p2 << 2;
    const bool tiled_3d = ARRAY_MODE >= 12 && ARRAY_MODE <= 14;
    const uint swizzle = tiled_3d ? max(1u, NUM_PIPES / 2 - 1) * (slice / MICRO_TILE_THICKNESS) : 0u;
    return pipe ^ (swizzle & (NUM_PIPES - 1));
}

uint ComputeBankFromCoord(uint x, uint y, uint slice, uint tile_split_slice) {
    const uint tx = (x / 8) / (BANK_WIDTH * NUM_PIPES);
    const uint ty = (y / 8) / BANK_HEIGHT;
    const uint x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2), x6 = Bit(tx, 3);
    const uint y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2), y6 = Bit(ty, 3);
    uint b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    if (NUM_BANKS == 16) {
        b0 = x3 ^ y6;
        b1 = x4 ^ y5 ^ y6;
        b2 = x5 ^ y4;
        b3 = x6 ^ y3;
    } else if (NUM_BANKS == 8) {
        b0 = x3 ^ y5;
        b1 = x4 ^ y4 ^ y5;
        b2 = x5 ^ y3;
    } else if (NUM_BANKS == 4) {
        b0 = x3 ^ y4;
        b1 = x4 ^ y3;
    } else if (NUM_BANKS == 2) {
        b0 = x3 ^ y3;
    }
    const uint bank = b0 | b1 << 1 | b2 << 2 | b3 << 3;
    const uint slice_group = slice / MICRO_TILE_THICKNESS;
    uint slice_rotation = 0;
    if (ARRAY_MODE == 4 || ARRAY_MODE == 7 || ARRAY_MODE == 8) {
        slice_rotation = (NUM_BANKS / 2 - 1) * slice_group;
    } else if (ARRAY_MODE >= 12 && ARRAY_MODE <= 14) {
        slice_rotation = max(1u, NUM_PIPES / 2 - 1) * slice_group / NUM_PIPES;
    }
    uint split_rotation = 0;
    if (ARRAY_MODE == 4 || ARRAY_MODE == 6 || ARRAY_MODE == 11 || ARRAY_MODE == 12) {
        split_rotation = (NUM_BANKS / 2 + 1) * tile_split_slice;
    }
    return ((bank ^ (info.bank_swizzle + slice_rotation)) ^ split_rotation) & (NUM_BANKS - 1);
}

uint ComputeSurfaceAddrFromCoordMacroTiled(uint x, uint y, uint slice, uint pitch, uint height) {
    uint element = ElementOffset(ComputePixelIndexWithinMicroTile(x, y, slice));
    uint micro_tile_bytes = MicroTileBytes();
    uint slices_per_tile = 1;
    uint tile_split_slice = 0;
    if (micro_tile_bytes > TILE_SPLIT_BYTES && MICRO_TILE_THICKNESS == 1) {
        slices_per_tile = micro_tile_bytes / TILE_SPLIT_BYTES;
        tile_split_slice = element / TILE_SPLIT_BYTES;
        element = element % TILE_SPLIT_BYTES;
        micro_tile_bytes = TILE_SPLIT_BYTES;
    }
    const uint macro_tile_pitch = 8 * BANK_WIDTH * NUM_PIPES * MACRO_TILE_ASPECT;
    const uint macro_tile_height = 8 * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
    const uint macro_tile_bytes = micro_tile_bytes * (macro_tile_pitch / 8) *
                                  (macro_tile_height / 8) / (NUM_PIPES * NUM_BANKS);
    const uint macro_tiles_per_row = pitch / macro_tile_pitch;
    const uint macro_tile_offset =
        ((y / macro_tile_height) * macro_tiles_per_row + x / macro_tile_pitch) * macro_tile_bytes;
    const uint slice_bytes = macro_tiles_per_row * (height / macro_tile_height) * macro_tile_bytes;
    const uint slice_offset =
        slice_bytes * (tile_split_slice + slices_per_tile * (slice / MICRO_TILE_THICKNESS));
    const uint tile_offset = (((y / 8) % BANK_HEIGHT) * BANK_WIDTH +
                              ((x / 8) / NUM_PIPES) % BANK_WIDTH) * micro_tile_bytes;
    const uint total = slice_offset + macro_tile_offset + element + tile_offset;

    const bool prt = ARRAY_MODE == 5 || ARRAY_MODE == 6 || ARRAY_MODE == 9 ||
                     ARRAY_MODE == 10 || ARRAY_MODE == 11 || ARRAY_MODE == 15;
    if (prt) {
        x = x % macro_tile_pitch;
        y = y % macro_tile_height;
    }
    const uint pipe = ComputePipeFromCoord(x, y, slice);
    const uint bank = ComputeBankFromCoord(x, y, slice, tile_split_slice);
    return (total & 255u) | (pipe << 8) | (bank << (8 + NUM_PIPE_BITS)) |
           ((total >> 8) << (8 + NUM_PIPE_BITS + NUM_BANK_BITS));
}

#define SurfaceAddress ComputeSurfaceAddrFromCoordMacroTiled

#else

uint ComputeSurfaceAddrFromCoordMicroTiled(uint x, uint y, uint slice, uint pitch, uint height) {
    const uint slice_bytes =
        (pitch * height * MICRO_TILE_THICKNESS * BPP * NUM_SAMPLES + 7) / 8;
    const uint element = ElementOffset(ComputePixelIndexWithinMicroTile(x, y, slice));
    return (slice / MICRO_TILE_THICKNESS) * slice_bytes +
           ((y / 8) * (pitch / 8) + x / 8) * MicroTileBytes() + element;
}

#define SurfaceAddress ComputeSurfaceAddrFromCoordMicroTiled

#endif

void main() {
    const uint g = gl_GlobalInvocationID.x;
    // Workgroups round up; the buffers' lengths bound every access.
    if (g >= linear_data.length()) {
        return;
    }
    // GetMipLevel. Texels past the described levels have no address.
    uint t = g;
    uint level = 0;
    if (info.num_mips == 0) {
        return;
    }
    uint n = info.mips[0].size / TEXEL_BYTES;
    while (t >= n) {
        t -= n;
        level += 1;
        if (level >= info.num_mips || level >= MAX_MIPS) {
            return;
        }
        n = info.mips[level].size / TEXEL_BYTES;
    }
    const uint pitch = info.mips[level].pitch;
    const uint height = info.mips[level].height;
    if (pitch == 0 || height == 0) {
        return;
    }
    const uint x = t % pitch;
    const uint y = (t / pitch) % height;
    const uint slice = t / (pitch * height);
    const uint address = info.mips[level].offset + SurfaceAddress(x, y, slice, pitch, height);
    const uint index = address / TEXEL_BYTES;
    // A texel whose guest address lies past the guest buffer reads as zero
    // and is not written.
    const bool inside = index < tiled_data.length();
    if (IS_TILER == 0) {
        if (inside) {
            linear_data[g] = tiled_data[index];
        } else {
            ClearLinearTexel(g);
        }
    } else if (inside) {
        tiled_data[index] = linear_data[g];
    }
}
