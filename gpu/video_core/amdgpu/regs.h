// The GPU register file that register-writing packets land in, the dirty set
// that tells the renderer which registers changed, and the register blocks
// and field values other parts of the renderer read through named types.
// Registers keep the hardware's bit layout; only the fields the renderer uses
// have accessors.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {

constexpr u32 NumRegs = 0xD000;

// Packets address each register space relative to its base.
constexpr u32 ConfigRegBase = 0x2000;
constexpr u32 ShRegBase = 0x2C00;
constexpr u32 ContextRegBase = 0xA000;
constexpr u32 UconfigRegBase = 0xC000;

constexpr u32 NumColorBuffers = 8;

// Depth/stencil test and stencil operation, 4-bit fields.
enum class StencilFunc : u32 {
    Keep = 0,
    Zero = 1,
    Ones = 2,
    ReplaceTest = 3,
    ReplaceOp = 4,
    AddClamp = 5,
    SubClamp = 6,
    Invert = 7,
    AddWrap = 8,
    SubWrap = 9,
    And = 10,
    Or = 11,
    Xor = 12,
    Nand = 13,
    Nor = 14,
    Xnor = 15,
};

enum class CompareFunc : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

enum class PrimitiveType : u32 {
    None = 0,
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleFan = 5,
    TriangleStrip = 6,
    PatchPrimitive = 9,
    AdjLineList = 10,
    AdjLineStrip = 11,
    AdjTriangleList = 12,
    AdjTriangleStrip = 13,
    RectList = 17,
    LineLoop = 18,
    QuadList = 19,
    QuadStrip = 20,
    Polygon = 21,
};

enum class PolygonMode : u32 {
    Point = 0,
    Line = 1,
    Fill = 2,
};

enum class CullMode : u32 {
    None = 0,
    Front = 1,
    Back = 2,
    FrontAndBack = 3,
};

enum class FrontFace : u32 {
    CounterClockwise = 0,
    Clockwise = 1,
};

// One colour target's blend register.
struct BlendControl {
    enum class BlendFactor : u32 {
        Zero = 0,
        One = 1,
        SrcColor = 2,
        OneMinusSrcColor = 3,
        SrcAlpha = 4,
        OneMinusSrcAlpha = 5,
        DstAlpha = 6,
        OneMinusDstAlpha = 7,
        DstColor = 8,
        OneMinusDstColor = 9,
        SrcAlphaSaturate = 10,
        ConstantColor = 13,
        OneMinusConstantColor = 14,
        Src1Color = 15,
        InvSrc1Color = 16,
        Src1Alpha = 17,
        InvSrc1Alpha = 18,
        ConstantAlpha = 19,
        OneMinusConstantAlpha = 20,
    };

    enum class BlendFunc : u32 {
        Add = 0,
        Subtract = 1,
        Min = 2,
        Max = 3,
        ReverseSubtract = 4,
    };

    u32 raw;
};

// The colour-output control register.
struct ColorControl {
    // An 8-bit raster-operation code: the result's truth table over the
    // source (0xCC) and the destination (0xAA).
    enum class LogicOp : u32 {
        Clear = 0x00,
        Nor = 0x11,
        AndInverted = 0x22,
        CopyInverted = 0x33,
        AndReverse = 0x44,
        Invert = 0x55,
        Xor = 0x66,
        Nand = 0x77,
        And = 0x88,
        Equiv = 0x99,
        Noop = 0xAA,
        OrInverted = 0xBB,
        Copy = 0xCC,
        OrReverse = 0xDD,
        Or = 0xEE,
        Set = 0xFF,
    };

    u32 raw;
};

// Extent of a render target as a command-buffer hint carried it: width in
// bits 0-15, height in bits 16-31; 0 means no hint.
struct CbDbExtent {
    u32 raw;

    constexpr u32 Width() const {
        return raw & 0xFFFF;
    }
    constexpr u32 Height() const {
        return raw >> 16;
    }
    constexpr bool Valid() const {
        return raw != 0;
    }
};

// The 15 context registers of one colour render target.
struct ColorBuffer {
    u32 base_address;  // guest address >> 8
    u32 pitch;
    u32 slice;
    u32 view;
    u32 info;
    u32 attrib;
    u32 reserved0;
    u32 cmask_base_address;  // guest address >> 8
    u32 cmask_slice;
    u32 fmask_base_address;  // guest address >> 8
    u32 fmask_slice;
    u32 clear_word0;
    u32 clear_word1;
    u32 reserved1;
    u32 reserved2;

    // INFO bits 2-6, the colour format, read as a data format.
    constexpr DataFormat GetDataFormat() const {
        return static_cast<DataFormat>((info >> 2) & 0x1F);
    }
    // INFO bits 8-10 as stored: unorm, snorm, uscaled, sscaled, uint, sint,
    // srgb, float.
    constexpr u32 NumberType() const {
        return (info >> 8) & 0x7;
    }
    // The number type as a number format: the 3-bit code is the number
    // format's value except srgb, which the field codes as 6.
    constexpr NumberFormat GetNumberFormat() const {
        constexpr u32 SrgbNumberType = 6;
        const u32 type = NumberType();
        return type == SrgbNumberType ? NumberFormat::Srgb : static_cast<NumberFormat>(type);
    }
    // INFO bits 11-12: how the shader's components map to the stored ones.
    constexpr u32 CompSwap() const {
        return (info >> 11) & 0x3;
    }
    // The component selectors of this target for its swap and its format's
    // component count; identity for a format without components.
    CompMapping Swizzle() const;

    constexpr u64 Address() const {
        return u64{base_address} << 8;
    }
    // Row pitch in texels.
    constexpr u32 Pitch() const {
        return ((pitch & 0x7FF) + 1) * 8;
    }
    // Texels of one slice, in units of 64.
    constexpr u32 SliceTileMax() const {
        return slice & 0x3FFFFF;
    }
    constexpr u32 SliceStart() const {
        return view & 0x7FF;
    }
    constexpr u32 SliceMax() const {
        return (view >> 13) & 0x7FF;
    }
    // INFO bit 7: a linear surface addressed to the byte, whose low address
    // bits are in the view register.
    constexpr bool LinearGeneral() const {
        return ((info >> 7) & 1) != 0;
    }
    constexpr bool FastClear() const {
        return ((info >> 13) & 1) != 0;
    }
    constexpr bool Compression() const {
        return ((info >> 14) & 1) != 0;
    }
    constexpr bool AltTileMode() const {
        return ((info >> 31) & 1) != 0;
    }
    constexpr u32 TileModeIndex() const {
        return attrib & 0x1F;
    }
    constexpr u32 NumFragmentsLog2() const {
        return (attrib >> 15) & 0x3;
    }
    constexpr u64 CmaskAddress() const {
        return u64{cmask_base_address} << 8;
    }
    constexpr u64 FmaskAddress() const {
        return u64{fmask_base_address} << 8;
    }
};

// The depth-target registers that the depth set-up writes in one packet.
struct DepthBuffer {
    enum class ZFormat : u32 {
        Invalid = 0,
        Z16 = 1,
        Z32Float = 3,
    };

    enum class StencilFormat : u32 {
        Invalid = 0,
        Stencil8 = 1,
    };

    u32 z_info;
    u32 stencil_info;
    u32 z_read_base;        // guest address >> 8
    u32 stencil_read_base;  // guest address >> 8
    u32 z_write_base;       // guest address >> 8
    u32 stencil_write_base; // guest address >> 8
    u32 depth_size;
    u32 depth_slice;

    constexpr ZFormat GetZFormat() const {
        return static_cast<ZFormat>(z_info & 0x3);
    }
    constexpr StencilFormat GetStencilFormat() const {
        return static_cast<StencilFormat>(stencil_info & 0x1);
    }
    constexpr u32 NumSamplesLog2() const {
        return (z_info >> 2) & 0x3;
    }
    constexpr u32 TileModeIndex() const {
        return (z_info >> 20) & 0x7;
    }
    // Z_INFO bit 29: the HTile metadata surface is in use.
    constexpr bool TileSurfaceEnable() const {
        return ((z_info >> 29) & 1) != 0;
    }
    // Row pitch and height in texels.
    constexpr u32 Pitch() const {
        return ((depth_size & 0x7FF) + 1) * 8;
    }
    constexpr u32 Height() const {
        return (((depth_size >> 11) & 0x7FF) + 1) * 8;
    }
    // Texels of one slice, in units of 64.
    constexpr u32 SliceTileMax() const {
        return depth_slice & 0x3FFFFF;
    }
    constexpr u64 ZReadAddress() const {
        return u64{z_read_base} << 8;
    }
    constexpr u64 StencilReadAddress() const {
        return u64{stencil_read_base} << 8;
    }
    constexpr u64 ZWriteAddress() const {
        return u64{z_write_base} << 8;
    }
    constexpr u64 StencilWriteAddress() const {
        return u64{stencil_write_base} << 8;
    }
};

// DB_DEPTH_VIEW: the layers of the depth target that are bound.
struct DepthView {
    u32 raw;

    constexpr u32 SliceStart() const {
        return raw & 0x7FF;
    }
    constexpr u32 SliceMax() const {
        return (raw >> 13) & 0x7FF;
    }
};

// DB_DEPTH_CONTROL, as far as the texture cache reads it.
struct DepthControl {
    u32 raw;

    constexpr bool DepthWriteEnable() const {
        return ((raw >> 2) & 1) != 0;
    }
};

// Copies `count` values into `block` from index `first`. Returns false, with
// nothing written, when the run would pass the end of the block: a packet's
// run is bounded by where it starts plus how many values it carries.
[[gnu::always_inline]] inline bool WriteRegisterRun(std::span<u32> block, u32 first,
                                                    const u32* values, u32 count) {
    if (u64{first} + count > block.size()) {
        return false;
    }
    // Runs are mostly a few registers long: fixed-size moves beat a library call.
    u32* destination = block.data() + first;
    u32 i = 0;
    for (; i + 4 <= count; i += 4) {
        std::memcpy(destination + i, values + i, 4 * sizeof(u32));
    }
    for (; i < count; ++i) {
        destination[i] = values[i];
    }
    return true;
}

// The compute dispatch registers, SH offsets 0x200 to 0x24F. Each
// command-processor queue keeps its own copy outside the register file.
struct ComputeProgram {
    static constexpr u32 FirstShOffset = 0x200;
    static constexpr u32 NumRegs = 80;

    union {
        std::array<u32, NumRegs> reg_array{};
        struct {
            u32 dispatch_initiator; // bit 0: compute shader enable
            u32 dim_x;              // thread-group counts
            u32 dim_y;
            u32 dim_z;
        };
    };
};

// The register file: NumRegs registers indexed by the GPU's register index,
// followed by the render-target extent hints, which are no GPU registers.
// Named members alias the registers of the same index.
struct Regs {
    static constexpr u32 DepthBufferReg = 0xA010;
    static constexpr u32 IndexBaseHiReg = 0xA1F9;
    static constexpr u32 DrawInitiatorReg = 0xA1FC;
    static constexpr u32 MaxIndexCountReg = 0xA29E;
    static constexpr u32 ColorBufferReg = 0xA318;
    static constexpr u32 StreamoutControlReg = 0xC03F;
    static constexpr u32 IndexCountReg = 0xC24C;

    union {
        std::array<u32, NumRegs> reg_array{};
        struct {
            u32 pad0[DepthBufferReg];
            DepthBuffer depth_buffer;
            u32 pad1[IndexBaseHiReg - DepthBufferReg - sizeof(DepthBuffer) / 4];
            u32 index_base_hi; // bits 0-7 used
            u32 index_base_lo;
            u32 pad2[DrawInitiatorReg - IndexBaseHiReg - 2];
            u32 draw_initiator;
            u32 pad3[MaxIndexCountReg - DrawInitiatorReg - 1];
            u32 max_index_count;
            u32 index_type;
            u32 pad4[ColorBufferReg - MaxIndexCountReg - 2];
            std::array<ColorBuffer, NumColorBuffers> color_buffers;
            u32 pad5[StreamoutControlReg - ColorBufferReg - sizeof(color_buffers) / 4];
            u32 streamout_control; // bit 0 used
            u32 pad6[IndexCountReg - StreamoutControlReg - 1];
            u32 index_count;
            u32 instance_count;
        };
    };
    std::array<CbDbExtent, NumColorBuffers> cb_extent_hints{};
    CbDbExtent db_extent_hint{};

    // Every register to zero, then the power-on defaults of the registers
    // that have one. The extent hints are left as they are.
    void SetDefaults();
};

// Register index of a named member of Regs.
#define AMDGPU_REG_INDEX(member) (offsetof(::AmdGpu::Regs, member) / sizeof(u32))

static_assert(sizeof(ColorBuffer) == 15 * sizeof(u32));
static_assert(sizeof(DepthBuffer) == 8 * sizeof(u32));
static_assert(sizeof(ComputeProgram) == ComputeProgram::NumRegs * sizeof(u32));
static_assert(sizeof(Regs) == (NumRegs + NumColorBuffers + 1) * sizeof(u32));
// Register snapshots are taken by plain copies.
static_assert(std::is_trivially_copyable_v<Regs>);

// Which registers changed: one bit per group of 32 consecutive registers, so
// a consumer tests 26 words instead of every register.
struct RegDirty {
    static constexpr u32 RegsPerBit = 32;
    static constexpr u32 NumWords = NumRegs / RegsPerBit / 64;

    std::array<u64, NumWords> bits{};
    bool all = false; // every register changed (after a state clear)

    // Marks the groups of registers first to first + count - 1; the range
    // must lie inside the register file.
    [[gnu::always_inline]] void MarkRange(u32 first, u32 count) {
        if (count == 0) {
            return;
        }
        const u32 first_bit = first / RegsPerBit;
        const u32 last_bit = (first + count - 1) / RegsPerBit;
        if (first_bit / 64 == last_bit / 64) {
            // Most runs are short and stay in one word.
            const u32 lo = first_bit % 64;
            const u32 hi = last_bit % 64;
            const u64 upto_hi = hi == 63 ? ~u64{0} : (u64{1} << (hi + 1)) - 1;
            bits[first_bit / 64] |= upto_hi & ~((u64{1} << lo) - 1);
            return;
        }
        MarkRangeSlow(first_bit, last_bit);
    }
    void Mark(u32 reg) {
        MarkRange(reg, 1);
    }
    // Marks the group bits first_bit to last_bit across words.
    void MarkRangeSlow(u32 first_bit, u32 last_bit);
    // True when `reg`'s group is marked or everything is.
    bool IsDirty(u32 reg) const;
    void Clear() {
        bits.fill(0);
        all = false;
    }
};

static_assert(RegDirty::NumWords * 64 * RegDirty::RegsPerBit == NumRegs);

} // namespace AmdGpu
