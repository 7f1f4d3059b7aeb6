/*
 * Runs shader IR on the CPU for one wave of lanes in lockstep and keeps what an instruction gave
 * each lane. Run first works out where branches rejoin; RunUntil then walks the blocks with a mask
 * of live lanes, where EnterBlock settles the phis, Execute handles operations that look across
 * lanes and ExecuteLane does the rest lane by lane. Results go into values, where Arg finds them
 * for later instructions and ResultOf for the caller. ReadResourcesFrom has to come before a run
 * whose buffer instructions carry resource indices instead of descriptors. Fail throws rather than
 * let a guessed value into the results.
 */
#include "shader_recompiler/ir/ir_evaluator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <immintrin.h>

#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "video_core/amdgpu/resource.h"

namespace ZyrnTest {

namespace {

using Shader::IR::Opcode;
using Shader::IR::Type;

// Endless loops end the run instead of the test.
constexpr u64 MaxBlocksRun = 100'000;

// Being noreturn, it can end a function that returns a value, as in KnownFormat, without a dummy
// return after it. The exception leaves the evaluator in the middle of its run, with the results
// and memory writes made so far.
[[noreturn]] void Fail(const std::string& message) {
    throw EvaluationError(message);
}

// The IR keeps no NaN payload: a float that arithmetic yields as NaN is the
// one quiet NaN of its width. Moves, selects and sign operations keep bits.
constexpr u32 QuietNan32 = 0x7FC00000;
constexpr u64 QuietNan64 = 0x7FF8000000000000;
constexpr u16 QuietNan16 = 0x7E00;

// Values travel as u64 whatever their type. A 32-bit float sits in the low half, and the cast
// drops the upper half.
f32 AsF32(u64 bits) {
    return std::bit_cast<f32>(static_cast<u32>(bits));
}
// Arithmetic results come back through here, so two computations that both end in NaN compare
// equal bit for bit. Code that must keep a NaN's payload, such as FPNeg32 or a select, works on
// the bits and stays away from this function.
u64 FromF32(f32 value) {
    return std::isnan(value) ? QuietNan32 : std::bit_cast<u32>(value);
}
f64 AsF64(u64 bits) {
    return std::bit_cast<f64>(bits);
}
u64 FromF64(f64 value) {
    return std::isnan(value) ? QuietNan64 : std::bit_cast<u64>(value);
}

// Half floats through the CPU's own conversion, rounding to nearest even.
__attribute__((target("f16c"))) u16 ToHalf(f32 value) {
    // The conversion instruction would carry part of the payload over, so NaN is replaced by the
    // canonical half before it gets there. For ordinary values, 1.0 gives 0x3C00, and 65520,
    // halfway between the largest half 65504 and 65536, gives infinity.
    if (std::isnan(value)) {
        return QuietNan16;
    }
    return static_cast<u16>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
}
// Each half has an exact f32, so nothing is rounded here. A NaN keeps its payload at this point;
// the callers pass the result through FromF32, which makes it canonical.
__attribute__((target("f16c"))) f32 FromHalf(u16 value) {
    return _cvtsh_ss(value);
}

// The result is the bit number counted from bit 0, or all ones when no bit is set. A 32-bit value
// zero-extended to 64 bits gives the same answer as a 32-bit search would: for 0x80, 56 leading
// zeros give 63 - 56 = 7.
u32 FindMsb(u64 value) {
    return value == 0 ? 0xFFFFFFFF : 63 - static_cast<u32>(std::countl_zero(value));
}
u32 FindLsb(u64 value) {
    return value == 0 ? 0xFFFFFFFF : static_cast<u32>(std::countr_zero(value));
}

// The low `bits` bits set: Mask(0) is 0 and Mask(8) is 0xFF. The full width needs its own case
// because shifting a u64 by 64 is undefined in C++.
u64 Mask(u32 bits) {
    return bits >= 64 ? ~u64{0} : (u64{1} << bits) - 1;
}

// GLSL's findMSB of a signed value: the highest bit that differs from the
// sign, none for 0 and -1.
u32 FindSignedMsb(u32 value) {
    // Inverting a negative value turns its leading ones into zeros, so the plain search finds the
    // first bit unlike the sign. For -8, 0xFFFFFFF8 becomes 7 and the result is 2; -1 becomes 0,
    // which FindMsb answers with all ones.
    return FindMsb(static_cast<s32>(value) < 0 ? ~value : value);
}

// The class bit of V_CMP_CLASS_F32's mask that a float falls in: 0
// signalling NaN, 1 quiet NaN, 2 -infinity, 3 -normal, 4 -denormal, 5 -0,
// 6 +0, 7 +denormal, 8 +normal, 9 +infinity.
u32 FloatClass(u32 bits) {
    constexpr u32 QuietBit = 0x00400000;
    const f32 value = std::bit_cast<f32>(bits);
    const bool negative = (bits >> 31) != 0;
    switch (std::fpclassify(value)) {
    case FP_NAN:
        // The top mantissa bit tells the two NaN kinds apart. The test uses the integer bits,
        // since no float comparison can see the difference.
        return (bits & QuietBit) != 0 ? 1 : 0;
    case FP_INFINITE:
        return negative ? 2 : 9;
    case FP_NORMAL:
        return negative ? 3 : 8;
    case FP_SUBNORMAL:
        return negative ? 4 : 7;
    default:
        return negative ? 5 : 6;
    }
}

// The cube-map face of a direction: the major axis, ties to z before y
// before x, and its sign.
f32 CubeFace(f32 x, f32 y, f32 z) {
    // The >= comparisons decide the ties: (1, 1, 1) goes to z and gives 4, while (1, 1, 0) fails
    // here and goes to y, giving 2. A zero vector also lands here, as face 4.
    if (std::fabs(z) >= std::fabs(x) && std::fabs(z) >= std::fabs(y)) {
        return z < 0.0f ? 5.0f : 4.0f;
    }
    if (std::fabs(y) >= std::fabs(x)) {
        return y < 0.0f ? 3.0f : 2.0f;
    }
    return x < 0.0f ? 1.0f : 0.0f;
}

template <typename Float>
Float MinTri(Float a, Float b, Float c) {
    return std::min(a, std::min(b, c));
}
template <typename Float>
Float MaxTri(Float a, Float b, Float c) {
    return std::max(a, std::max(b, c));
}
// Orders a and b, caps the larger at c, then takes the larger of that and the smaller one. For 5,
// 1, 3: min is 1, max is 5, min(5, 3) is 3 and max(1, 3) is 3. It needs operands with a strict
// order, which is why the float opcode calls ordered_floats first.
template <typename Value>
Value MedTri(Value a, Value b, Value c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// A buffer descriptor (V#) as the buffer instructions read it.
struct BufferSharp {
    u64 base;
    u64 stride;
    u64 range; // bytes: the records, times the stride when that is not 0
    u32 word3; // component selectors, number and data format
};

// The words arrive zero-extended to u64, so the upper 16 address bits can be shifted into place
// without loss. With words[0] = 0x2000, words[1] = 0x00100001 and words[2] = 8, the base is
// 0x100002000, the stride 16 and the range 8 * 16 = 128 bytes.
BufferSharp ReadBufferSharp(const std::array<u64, 4>& words) {
    const u64 stride = words[1] >> 16 & 0x3FFF;
    return {.base = words[0] | (words[1] & 0xFFFF) << 32,
            .stride = stride,
            .range = stride == 0 ? words[2] : words[2] * stride,
            .word3 = static_cast<u32>(words[3])};
}

// log2 of the bytes of one address unit of a patched buffer access: its
// width, or for a formatted access the data format's component size.
u32 PatchedUnitShift(Opcode op, u32 dfmt) {
    switch (op) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return 0;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return 1;
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
    case Opcode::BufferAtomicIAdd64:
    case Opcode::BufferAtomicSMin64:
    case Opcode::BufferAtomicUMin64:
    case Opcode::BufferAtomicSMax64:
    case Opcode::BufferAtomicUMax64:
        return 3;
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32:
        // Groups the data formats by component size: one byte for 0, 1 and 15, two bytes for 2 and
        // 3, four bytes for the rest. A formatted access with dfmt 14 and address 5 therefore
        // starts at byte 5 << 2 = 20.
        return dfmt <= 1 || dfmt == 15 ? 0 : dfmt <= 3 ? 1 : 2;
    default:
        return 2;
    }
}

// The typed formats the evaluator knows: 1 to 4 components of 32 bits, read
// and written as raw bits, and four 8-bit unorm components.
constexpr u32 Format8_8_8_8 = 10;
constexpr u32 NumberFormatUnorm = 0;
constexpr u32 NumberFormatUint = 4;
constexpr u32 NumberFormatSint = 5;

struct TypedFormat {
    u32 components;
    bool unorm8;
    u32 one; // what a missing alpha and the One selector read
};

// Maps a data and number format to how the texel is moved. The formats of 32-bit components accept
// any number format, because their bits are copied unchanged and nfmt then decides just the value
// of `one`: integer 1 for the integer formats, the bits of 1.0f otherwise.
TypedFormat KnownFormat(u32 dfmt, u32 nfmt) {
    const u32 one = nfmt == NumberFormatUint || nfmt == NumberFormatSint ? 1 : 0x3F800000;
    switch (dfmt) {
    case 4:
        return {1, false, one};
    case 11:
        return {2, false, one};
    case 13:
        return {3, false, one};
    case 14:
        return {4, false, one};
    case Format8_8_8_8:
        if (nfmt == NumberFormatUnorm) {
            return {4, true, one};
        }
        // The 8-bit layout with another number format leaves the switch and reaches the Fail
        // below, like a data format that is not listed.
        break;
    default:
        break;
    }
    Fail(fmt::format("typed buffer format {}/{} is not known to the evaluator", dfmt, nfmt));
}

// Divides by 255 so that both ends are exact: code 0 gives 0.0 and 255 gives 1.0. Code 51 gives
// 0.2 rounded to f32.
u32 UnormToFloatBits(u32 code) {
    return static_cast<u32>(FromF32(static_cast<f32>(code) / 255.0f));
}

u32 FloatToUnorm8(u32 bits) {
    const f32 value = AsF32(bits);
    // NaN has to be stopped before the clamp, which would pass it through to lround, where the
    // result is unspecified.
    if (std::isnan(value)) {
        Fail("NaN stored to an 8-bit unorm buffer");
    }
    // lround takes a halfway value away from zero, so 0.5 * 255 = 127.5 is stored as 128.
    // PackComponent is stricter and rejects such halfway values.
    return static_cast<u32>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// Moves the field's top bit to bit 31 and shifts back arithmetically, which also discards any bits
// above the field. With width 10, 0x3FF becomes 0xFFFFFFFF, that is -1. The width must be 1 to 32,
// as 0 would shift by 32.
u32 SignExtend(u32 value, u32 width) {
    const u32 unused = 32 - width;
    return static_cast<u32>(static_cast<s32>(value << unused) >> unused);
}

// The unsigned small floats of the 10_11_11 format: a 5-bit exponent of bias
// 15 and `mantissa_bits` mantissa bits, converted as the backend's helper
// functions do (no rounding to infinity; NaN and negatives as they say).
u32 FloatToUfloat(f32 value, u32 mantissa_bits) {
    const u32 bits = std::bit_cast<u32>(value);
    // This test precedes the NaN and infinity tests, so a negative NaN, negative infinity and -0
    // all become 0: the format has no sign bit.
    if (bits == 0 || (bits >> 31) != 0) {
        return 0;
    }
    if (std::isnan(value)) {
        return 31u << mantissa_bits | 1;
    }
    if (std::isinf(value)) {
        return 31u << mantissa_bits;
    }
    s32 exponent = static_cast<s32>(bits >> 23 & 0xFF) - 127;
    // Below 2^-14 the small float is denormal and counts in steps of 2^-(14 + mantissa_bits). With
    // 6 mantissa bits, 2^-15 * 2^20 = 32 is the stored mantissa, with exponent field 0.
    if (exponent <= -15) {
        u32 denormal = static_cast<u32>(
            std::nearbyint(value * std::ldexp(1.0f, static_cast<int>(mantissa_bits) + 14)));
        // Rounding can lift the largest denormals to a full 1 << mantissa_bits. Those bits read as
        // exponent 1 with mantissa 0, which is the smallest normal value 2^-14, so the carry comes
        // out right.
        return (denormal >> mantissa_bits) != 0 ? 1u << mantissa_bits : denormal;
    }
    // Scales the value to an integer of mantissa_bits + 1 bits whose top bit is the implicit one.
    // For 1.0 with 6 mantissa bits this is 64; masking removes the 64 and the exponent field is
    // 15, so the result is 15 << 6 = 0x3C0.
    u32 mantissa = static_cast<u32>(
        std::nearbyint(std::ldexp(value, static_cast<int>(mantissa_bits) - exponent)));
    // Rounding up may reach the next power of two. With 6 mantissa bits, 1.999 rounds to 128,
    // which becomes 64 with the exponent one higher: exactly 2.0.
    if (mantissa >= 2u << mantissa_bits) {
        mantissa >>= 1;
        ++exponent;
    }
    const u32 biased = static_cast<u32>(exponent + 15) & 31;
    return (mantissa & static_cast<u32>(Mask(mantissa_bits))) | biased << mantissa_bits;
}

// Reverses FloatToUfloat. With 6 mantissa bits, 0x3C0 has exponent 15 and mantissa 0, so the power
// is 0 and the result 1.0. An exponent field of 0 means a denormal, which has no implicit one and
// counts in steps of 2^-(14 + mantissa_bits).
f32 UfloatToFloat(u32 value, u32 mantissa_bits) {
    const u32 exponent = value >> mantissa_bits & 31;
    const u32 mantissa = value & static_cast<u32>(Mask(mantissa_bits));
    const f32 fraction = static_cast<f32>(mantissa);
    if (exponent == 0) {
        return mantissa != 0
                   ? fraction * (1.0f / std::ldexp(1.0f, static_cast<int>(mantissa_bits) + 14))
                   : 0.0f;
    }
    if (exponent == 31) {
        // The mantissa goes into the low bits of an all-ones f32 exponent: zero makes infinity and
        // anything else a NaN. UnpackComponent then makes that NaN canonical.
        return std::bit_cast<f32>(mantissa | 0x7F800000);
    }
    const s32 power = static_cast<s32>(exponent) - 15;
    // The exponent field is 1 to 30 here, so the power is -14 to 15. The two branches keep the
    // shift count non-negative, as a shift by a negative count is undefined.
    const f32 scale = power < 0 ? 1.0f / static_cast<f32>(1u << -power)
                                : static_cast<f32>(1u << power);
    return scale * (1.0f + fraction / std::ldexp(1.0f, static_cast<int>(mantissa_bits)));
}

// The packed formats: their fields, low component first, and how a
// component is coded. The integer formats carry their components as raw
// bits in float-typed vectors.
enum class PackCoding { Unorm, Snorm, SnormUnclamped, Uint, Sint, Half, Ufloat };
struct PackField {
    u32 offset;
    u32 width;
};
// The span does not own its fields. It has to point at storage that outlives the format, such as
// the constant tables below; a local array in PackFormatOf would dangle once the function returns.
struct PackFormat {
    std::span<const PackField> fields;
    PackCoding coding;
};

constexpr std::array<PackField, 2> Fields2x16{{{0, 16}, {16, 16}}};
constexpr std::array<PackField, 4> Fields4x8{{{0, 8}, {8, 8}, {16, 8}, {24, 8}}};
// The two-bit component comes last in the list and sits in the top bits. The position in the table
// is also the component's index in the vector, so reordering entries would swap components.
constexpr std::array<PackField, 4> Fields2_10_10_10{{{0, 10}, {10, 10}, {20, 10}, {30, 2}}};
constexpr std::array<PackField, 3> Fields10_11_11{{{0, 11}, {11, 11}, {22, 10}}};

// The format of a pack or unpack opcode; none for other opcodes.
std::optional<PackFormat> PackFormatOf(Opcode op) {
    // A pack opcode and its unpack counterpart share one entry, so both directions use the same
    // layout and coding. ExecuteLane asks here before its own switch, so an opcode listed here
    // does not reach that switch.
    switch (op) {
    case Opcode::PackUnorm2x16:
    case Opcode::UnpackUnorm2x16:
        return PackFormat{Fields2x16, PackCoding::Unorm};
    case Opcode::PackSnorm2x16:
    case Opcode::UnpackSnorm2x16:
        return PackFormat{Fields2x16, PackCoding::Snorm};
    case Opcode::PackUint2x16:
    case Opcode::UnpackUint2x16:
        return PackFormat{Fields2x16, PackCoding::Uint};
    case Opcode::PackSint2x16:
    case Opcode::UnpackSint2x16:
        return PackFormat{Fields2x16, PackCoding::Sint};
    case Opcode::PackHalf2x16:
    case Opcode::UnpackHalf2x16:
        return PackFormat{Fields2x16, PackCoding::Half};
    case Opcode::PackUnorm4x8:
    case Opcode::UnpackUnorm4x8:
        return PackFormat{Fields4x8, PackCoding::Unorm};
    case Opcode::PackSnorm4x8:
    case Opcode::UnpackSnorm4x8:
        return PackFormat{Fields4x8, PackCoding::Snorm};
    case Opcode::PackUint4x8:
    case Opcode::UnpackUint4x8:
        return PackFormat{Fields4x8, PackCoding::Uint};
    case Opcode::PackSint4x8:
    case Opcode::UnpackSint4x8:
        return PackFormat{Fields4x8, PackCoding::Sint};
    case Opcode::PackUfloat10_11_11:
    case Opcode::UnpackUfloat10_11_11:
        return PackFormat{Fields10_11_11, PackCoding::Ufloat};
    case Opcode::PackUnorm2_10_10_10:
    case Opcode::UnpackUnorm2_10_10_10:
        return PackFormat{Fields2_10_10_10, PackCoding::Unorm};
    case Opcode::PackSnorm2_10_10_10:
    case Opcode::UnpackSnorm2_10_10_10:
        // Unclamped differs from Snorm only when unpacking. The two-bit field with bits 10 is -2,
        // and -2 / 1 stays -2.0 instead of being raised to -1.0.
        return PackFormat{Fields2_10_10_10, PackCoding::SnormUnclamped};
    case Opcode::PackUint2_10_10_10:
    case Opcode::UnpackUint2_10_10_10:
        return PackFormat{Fields2_10_10_10, PackCoding::Uint};
    case Opcode::PackSint2_10_10_10:
    case Opcode::UnpackSint2_10_10_10:
        return PackFormat{Fields2_10_10_10, PackCoding::Sint};
    default:
        return std::nullopt;
    }
}

// Tells the direction from the opcode's name, so it means something only for opcodes that
// PackFormatOf knows. An unpack name starts with "Unpack" and does not match. An opcode added to
// that table needs a name that follows the same pattern.
bool IsPack(Opcode op) {
    return NameOf(op).starts_with("Pack");
}

// One component into its field's low bits.
u32 PackComponent(Opcode op, PackCoding coding, u32 width, u64 component) {
    const f32 value = AsF32(component);
    const bool normalized = coding == PackCoding::Unorm || coding == PackCoding::Snorm ||
                            coding == PackCoding::SnormUnclamped;
    // Scaled in double, where the product is exact; GLSL rounds a halfway
    // value either way and leaves NaN undefined.
    const f64 low = coding == PackCoding::Unorm ? 0.0 : -1.0;
    // An unsigned field of width w has 2^w - 1 steps and a signed one 2^(w-1) - 1 on either side
    // of zero. At 8 bits, unorm 0.2 scales to about 51 and snorm -1.0 to -127. The integer and
    // small-float codings compute this too but do not use it.
    const f64 scaled = std::clamp(f64{value}, low, 1.0) *
                       static_cast<f64>(Mask(coding == PackCoding::Unorm ? width : width - 1));
    // The halfway test works for negative values as well, since -63.5 minus its floor -64 is also
    // 0.5. Unorm 0.5 at 8 bits scales to 127.5 and fails, so a test has to pick inputs with one
    // right answer.
    if (normalized && (std::isnan(value) || scaled - std::floor(scaled) == 0.5)) {
        Fail(fmt::format("{} of {}: undefined", op, value));
    }
    switch (coding) {
    case PackCoding::Unorm:
        return static_cast<u32>(std::nearbyint(scaled));
    case PackCoding::Snorm:
    case PackCoding::SnormUnclamped:
        // The negative integer is cut to its field: -127 at 8 bits becomes 0x81. Without the mask,
        // its sign bits would run into the neighbouring fields when ExecuteLane ORs them together.
        return static_cast<u32>(static_cast<s32>(std::nearbyint(scaled))) &
               static_cast<u32>(Mask(width));
    case PackCoding::Uint:
    case PackCoding::Sint:
        return static_cast<u32>(component & Mask(width));
    case PackCoding::Half:
        return ToHalf(value);
    case PackCoding::Ufloat:
        // The exponent takes 5 bits of the field, leaving 6 mantissa bits for the 11-bit
        // components and 5 for the 10-bit one.
        return FloatToUfloat(value, width - 5);
    }
    return 0;
}

// One field's bits into its component.
u64 UnpackComponent(PackCoding coding, u32 width, u32 field) {
    switch (coding) {
    case PackCoding::Unorm:
        return FromF32(static_cast<f32>(field) / static_cast<f32>(Mask(width)));
    case PackCoding::Snorm:
    case PackCoding::SnormUnclamped: {
        // The lowest signed code lies one step below -1: 0x80 at 8 bits is -128 / 127, about
        // -1.008. Snorm raises it to -1.0 on the next line; the unclamped coding keeps it.
        const f32 value = static_cast<f32>(static_cast<s32>(SignExtend(field, width))) /
                          static_cast<f32>(Mask(width - 1));
        return FromF32(coding == PackCoding::Snorm ? std::max(value, -1.0f) : value);
    }
    case PackCoding::Uint:
        return field;
    case PackCoding::Sint:
        return SignExtend(field, width);
    case PackCoding::Half:
        return FromF32(FromHalf(static_cast<u16>(field)));
    case PackCoding::Ufloat:
        return FromF32(UfloatToFloat(field, width - 5));
    }
    return 0;
}

} // namespace

// Memory is a sparse map of dwords keyed by their byte address, so writing an address is also what
// maps it. The alignment check keeps the keys at multiples of 4; otherwise two entries could cover
// the same byte.
void GuestMemory::Write(u64 address, std::span<const u32> words) {
    if (address % 4 != 0) {
        Fail(fmt::format("guest memory written at unaligned address {:#x}", address));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        dwords[address + 4 * i] = words[i];
    }
}

// Looks the address up exactly, so the caller must round down to a dword first, as LoadBuffer
// does. An address inside a mapped dword but not at its start fails as unmapped.
u32 GuestMemory::Read(u64 address) const {
    const auto found = dwords.find(address);
    if (found == dwords.end()) {
        Fail(fmt::format("read of unmapped guest memory at {:#x}", address));
    }
    return found->second;
}

// Copies the given vector registers into the lanes. Registers not given stay unwritten, and
// reading one fails in ExecuteLane instead of yielding zero. The loop reads the member `input`,
// because the parameter has been moved from by then.
WaveEvaluator::WaveEvaluator(WaveInput input_) : input{std::move(input_)} {
    for (const auto& [reg, words] : input.vgprs) {
        if (reg >= Shader::IR::NumVectorRegs) {
            Fail(fmt::format("no register v{}", reg));
        }
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            lanes[lane].vgpr[reg] = words[lane];
        }
    }
}

// The post-dominators must be ready before the walk, as RunUntil looks up the join of each
// divergent branch there. With no stop block, the walk goes on until the lanes reach an exit.
void WaveEvaluator::Run(Shader::IR::Block* entry) {
    ComputePostDominators(entry);
    RunUntil(entry, AllLanes, nullptr);
}

void WaveEvaluator::RunStructured(const Shader::IR::AbstractSyntaxList& syntax_list) {
    using Node = Shader::IR::AbstractSyntaxNode;
    // Filling the optional is what switches Successors and BranchCondition to structured mode, so
    // it must happen before Run. Even a program without branches needs the empty map; otherwise
    // the walk would follow the control-flow graph.
    structured_conditions.emplace();
    for (const Node& node : syntax_list) {
        Shader::IR::Value cond;
        switch (node.type) {
        case Node::Type::If:
            cond = node.data.if_node.cond;
            break;
        case Node::Type::Repeat:
            cond = node.data.repeat.cond;
            break;
        case Node::Type::Break:
            cond = node.data.break_node.cond;
            break;
        default:
            continue;
        }
        // Conditions are stored by the block that holds their instruction. An immediate has no
        // instruction, and therefore no block to be stored under.
        if (cond.IsImmediate()) {
            Fail("a structured branch on an immediate condition");
        }
        // The node's condition is made in the block that branches on it;
        // its first edge is the one taken when the condition holds.
        structured_conditions->emplace(cond.GetInst()->GetParent(), cond);
    }
    if (syntax_list.empty() || syntax_list.front().type != Node::Type::Block) {
        Fail("a syntax list that does not start with a block");
    }
    Run(syntax_list.front().data.block);
}

// An empty value means the block does not branch on anything, and RunUntil then insists on a
// single successor. In structured mode the conditions come from the syntax list, not from the
// block.
Shader::IR::Value WaveEvaluator::BranchCondition(Shader::IR::Block* block) const {
    if (!structured_conditions) {
        return block->Cond();
    }
    const auto found = structured_conditions->find(block);
    return found == structured_conditions->end() ? Shader::IR::Value{} : found->second;
}

// Phis take the value that belongs to the block a lane came from, and lanes of one mask may have
// come from different blocks. New values are collected first and stored at the end, because the
// phis of a block read their operands at the same moment: in a loop that swaps a and b, storing a
// at once would give b the new a.
void WaveEvaluator::EnterBlock(Shader::IR::Block* block, u64 mask) {
    std::vector<std::pair<const Shader::IR::Inst*, LaneValues>> entered;
    for (const Shader::IR::Inst& phi : *block) {
        if (phi.GetOpcode() != Opcode::Phi) {
            continue;
        }
        // Starts from the phi's present values, so lanes outside the mask keep theirs. A lane that
        // has already left a loop still needs the phi's last value from its own final pass.
        LaneValues result = values[&phi];
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) == 0) {
                continue;
            }
            std::size_t operand = 0;
            while (operand < phi.NumArgs() && phi.PhiBlock(operand) != came_from[lane]) {
                ++operand;
            }
            if (operand == phi.NumArgs()) {
                // Taking some other operand here would hide a broken predecessor list, so a
                // mismatch between the phi's blocks and the edges actually walked ends the run.
                Fail("a phi without an operand for the block a lane came from");
            }
            const Shader::IR::Value value = phi.Arg(operand);
            if (value.IsImmediate()) {
                result.lanes[lane] = Arg(phi, operand, lane);
                result.defined |= u64{1} << lane;
                continue;
            }
            const auto found = values.find(value.GetInst());
            // An undefined operand leaves the lane undefined; only a use fails.
            if (found == values.end() || (found->second.defined >> lane & 1) == 0) {
                // The bit has to be cleared and not just left alone: on a later pass through a
                // loop the phi may still be marked as defined from the pass before, and its old
                // value would be read as current.
                result.defined &= ~(u64{1} << lane);
                continue;
            }
            result.lanes[lane] = found->second.lanes[lane];
            result.defined |= u64{1} << lane;
        }
        entered.emplace_back(&phi, result);
    }
    for (auto& [phi, result] : entered) {
        values[phi] = result;
    }
}

// Gives the blocks that may follow, with the taken one first; RunUntil relies on that order. In
// structured mode the IR's own edges count, otherwise those of the control-flow graph. An empty
// list means the program ends here.
std::vector<Shader::IR::Block*> WaveEvaluator::Successors(Shader::IR::Block* block) const {
    if (structured_conditions) {
        return {block->ImmSuccessors().begin(), block->ImmSuccessors().end()};
    }
    const Shader::Gcn::Block* node = block->CfgBlock();
    if (node == nullptr) {
        Fail("an IR block without a control-flow block");
    }
    if (node->exit_kind == Shader::Gcn::ExitKind::Exit) {
        return {};
    }
    std::vector<Shader::IR::Block*> successors;
    const auto add = [&](const Shader::Gcn::Block* next) {
        if (next == nullptr || next->ir_block == nullptr) {
            Fail(fmt::format("block {:#x} has a successor without an IR block", node->start_pc));
        }
        successors.push_back(next->ir_block);
    };
    // A condition of True or False marks a branch that goes one way, so just that edge is added.
    // Any other condition adds both, succ_true before succ_false.
    if (node->condition != Shader::IR::Condition::False) {
        add(node->succ_true);
    }
    if (node->condition != Shader::IR::Condition::True) {
        add(node->succ_false);
    }
    return successors;
}

void WaveEvaluator::ComputePostDominators(Shader::IR::Block* entry) {
    // Post-dominator sets over the reachable blocks; index n stands for the
    // program's end, after every exit.
    std::vector<Shader::IR::Block*> blocks{entry};
    std::unordered_map<Shader::IR::Block*, std::size_t> index{{entry, 0}};
    // The list grows while it is being walked, which is why the loop uses an index: push_back may
    // move the elements and would invalidate iterators. A block gets its number on first sight,
    // and a repeated emplace changes nothing.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        for (Shader::IR::Block* next : Successors(blocks[i])) {
            if (index.emplace(next, blocks.size()).second) {
                blocks.push_back(next);
            }
        }
    }
    const std::size_t end = blocks.size();
    // The sets start full and can only shrink, so the loop below ends at the largest solution.
    // Starting them empty would stop at once with no post-dominators found. The end post-dominates
    // itself alone.
    std::vector<std::vector<bool>> sets(end + 1, std::vector<bool>(end + 1, true));
    sets[end].assign(end + 1, false);
    sets[end][end] = true;
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < end; ++i) {
            std::vector<bool> set(end + 1, true);
            const std::vector<Shader::IR::Block*> successors = Successors(blocks[i]);
            // A block is post-dominated by whatever post-dominates all its successors, plus
            // itself. For A branching to B and C that both go to D, B has {B, D, end} and C has
            // {C, D, end}; their intersection plus A gives A {A, D, end}.
            const auto meet = [&](const std::vector<bool>& other) {
                for (std::size_t j = 0; j <= end; ++j) {
                    set[j] = set[j] && other[j];
                }
            };
            if (successors.empty()) {
                meet(sets[end]);
            }
            for (Shader::IR::Block* next : successors) {
                meet(sets[index[next]]);
            }
            set[i] = true;
            if (set != sets[i]) {
                sets[i] = std::move(set);
                changed = true;
            }
        }
    }
    // The nearest strict post-dominator is the one all others post-dominate,
    // so it has the largest set.
    for (std::size_t i = 0; i < end; ++i) {
        std::size_t best = end;
        std::size_t best_size = 0;
        for (std::size_t j = 0; j < end; ++j) {
            if (j == i || !sets[i][j]) {
                continue;
            }
            // In a chain A, B, C the set of B has 3 members (B, C, end) and that of C has 2, so A
            // picks B, the nearer one.
            const auto size =
                static_cast<std::size_t>(std::count(sets[j].begin(), sets[j].end(), true));
            if (size > best_size) {
                best = j;
                best_size = size;
            }
        }
        // Null means that the paths from this block meet at the program's end at the earliest. As
        // a stop block, null makes RunUntil run both sides to their exits.
        post_dominator[blocks[i]] = best == end ? nullptr : blocks[best];
    }
}

// Runs the lanes of the mask from a block until they arrive at `stop`, and returns those that got
// there; lanes that reach an exit drop out. The stop block itself is left to the caller, which
// enters it with the lanes of both sides together.
u64 WaveEvaluator::RunUntil(Shader::IR::Block* block, u64 mask, Shader::IR::Block* stop) {
    while (block != stop) {
        // The count covers the whole run, including the nested calls for divergent branches, so a
        // loop that keeps splitting its lanes hits the limit too.
        if (++blocks_run > MaxBlocksRun) {
            Fail("the program does not end");
        }
        EnterBlock(block, mask);
        for (const Shader::IR::Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::Phi) {
                Execute(inst, mask);
            }
        }
        // Must come after the instructions and before the branch: the phis of the next block look
        // up the block just left. It is kept per lane because lanes from different sides enter a
        // join together.
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) != 0) {
                came_from[lane] = block;
            }
        }
        const std::vector<Shader::IR::Block*> successors = Successors(block);
        if (successors.empty()) {
            return 0;
        }
        u64 taken = mask;
        const Shader::IR::Value cond = BranchCondition(block);
        if (!cond.IsEmpty()) {
            if (cond.IsImmediate() || successors.size() != 2) {
                Fail("a branch condition that is not an instruction of a two-way branch");
            }
            const LaneValues& value = values.at(cond.GetInst());
            // Splits the mask by the condition's value. With mask 1111 and a condition that holds
            // in lanes 0 and 2, taken is 0101 and not_taken 1010.
            taken = 0;
            for (u32 lane = 0; lane < WaveLanes; ++lane) {
                if ((mask >> lane & 1) != 0 && value.lanes[lane][0] != 0) {
                    taken |= u64{1} << lane;
                }
            }
        } else if (successors.size() != 1) {
            Fail("a two-way branch without a condition");
        }
        const u64 not_taken = mask & ~taken;
        // When the lanes agree there is no need to split, and the loop goes on without recursion.
        // A loop whose lanes stay together therefore costs no stack depth per pass.
        if (not_taken == 0 || successors.size() == 1) {
            block = successors[0];
            continue;
        }
        if (taken == 0) {
            block = successors[1];
            continue;
        }
        // Divergent lanes run one side completely, then the other, and meet at the nearest block
        // both must pass. Memory writes of the taken side are thus visible to the other side. For
        // a loop exit the join lies behind the loop, so lanes that leave early wait there while
        // the others iterate.
        Shader::IR::Block* join = post_dominator.at(block);
        mask = RunUntil(successors[0], taken, join) | RunUntil(successors[1], not_taken, join);
        // Both sides ended the program, so there is nobody left to run the join. With a null join
        // this is the only outcome, and going on would enter a null block.
        if (mask == 0) {
            return 0;
        }
        block = join;
    }
    return mask;
}

// Fetches one operand as raw bits. An immediate is the same for all lanes and goes into the first
// element, zero-extended; the other elements are zero. Float immediates are copied by bits, so a
// NaN payload survives.
WaveEvaluator::Bits WaveEvaluator::Arg(const Shader::IR::Inst& inst, std::size_t index,
                                       u32 lane) const {
    const Shader::IR::Value value = inst.Arg(index);
    switch (value.Type()) {
    case Type::U1:
        if (value.IsImmediate()) {
            return {value.GetU1() ? 1u : 0u};
        }
        break;
    case Type::U8:
        if (value.IsImmediate()) {
            return {value.GetU8()};
        }
        break;
    case Type::U16:
        if (value.IsImmediate()) {
            return {value.GetU16()};
        }
        break;
    case Type::U32:
        if (value.IsImmediate()) {
            return {value.GetU32()};
        }
        break;
    case Type::F32:
        if (value.IsImmediate()) {
            return {std::bit_cast<u32>(value.GetF32())};
        }
        break;
    case Type::U64:
        if (value.IsImmediate()) {
            return {value.GetU64()};
        }
        break;
    case Type::F64:
        if (value.IsImmediate()) {
            return {std::bit_cast<u64>(value.GetF64())};
        }
        break;
    default:
        break;
    }
    if (value.IsImmediate()) {
        // Immediates of types not listed above, such as registers or attributes, have no bits to
        // give; ExecuteLane reads those from the instruction directly.
        Fail(
            fmt::format("{} has an immediate argument of type {}", inst.GetOpcode(), value.Type()));
    }
    // A result counts for a lane only if its bit in `defined` is set. This catches values made on
    // a branch the lane did not take, and undefined values, which are stored with no lane marked.
    const auto found = values.find(value.GetInst());
    if (found == values.end() || (found->second.defined >> lane & 1) == 0) {
        Fail(fmt::format("{} reads a value lane {} never computed", inst.GetOpcode(), lane));
    }
    return found->second.lanes[lane];
}

// Keeps a pointer, not a copy, so the info must outlive the run. From then on, the first argument
// of buffer instructions is read as an index into its buffer list and the address as one number in
// units of the access.
void WaveEvaluator::ReadResourcesFrom(const Shader::Info& info) {
    resources = &info;
}

// A null result means that no resources were given and argument 0 is the descriptor itself.
// Callers use it to tell the two forms of a buffer instruction apart.
const Shader::BufferResource* WaveEvaluator::PatchedEntry(const Shader::IR::Inst& inst) const {
    if (resources == nullptr) {
        return nullptr;
    }
    const Shader::IR::Value index = inst.Arg(0);
    if (!index.IsImmediate() || index.Type() != Type::U32 ||
        index.GetU32() >= resources->buffers.size()) {
        Fail(fmt::format("{} names no buffer entry", inst.GetOpcode()));
    }
    const Shader::BufferResource& entry = resources->buffers[index.GetU32()];
    if (entry.kind != Shader::BufferKind::Guest &&
        entry.kind != Shader::BufferKind::SharedMemory) {
        Fail(fmt::format("{} on a buffer of kind {}: not known to the evaluator",
                         inst.GetOpcode(), static_cast<u32>(entry.kind)));
    }
    return &entry;
}

// Returns the four descriptor words zero-extended, as ReadBufferSharp expects, from the operand or
// from the resource entry. In the second case the lane plays no part, as the entry belongs to the
// whole program.
std::array<u64, 4> WaveEvaluator::BufferDescriptor(const Shader::IR::Inst& inst, u32 lane) const {
    const Shader::BufferResource* const entry = PatchedEntry(inst);
    if (entry == nullptr) {
        return Arg(inst, 0, lane);
    }
    const auto words = std::bit_cast<std::array<u32, 4>>(entry->GetSharp(*resources));
    return {words[0], words[1], words[2], words[3]};
}

// Gives a byte address when the entry stands for shared memory, and nothing for an ordinary
// buffer, which then goes through BufferAddress. The sum is formed in 64 bits, so an address
// beyond 32 bits is noticed instead of wrapping to a low one.
std::optional<u32> WaveEvaluator::SharedBufferByte(const Shader::IR::Inst& inst, u32 lane,
                                                   u64 offset) const {
    const Shader::BufferResource* const entry = PatchedEntry(inst);
    if (entry == nullptr || entry->kind != Shader::BufferKind::SharedMemory) {
        return std::nullopt;
    }
    const u64 byte = (Arg(inst, 1, lane)[0] << PatchedUnitShift(inst.GetOpcode(), 0)) + offset;
    if (byte > std::numeric_limits<u32>::max()) {
        Fail(fmt::format("{} past the shared memory", inst.GetOpcode()));
    }
    return static_cast<u32>(byte);
}

// Finds the guest address of one access, or nothing when it starts at or beyond the end of the
// buffer. `offset` selects a component within the access, so a vector near the end is checked one
// dword at a time.
std::optional<u64> WaveEvaluator::BufferAddress(const Shader::IR::Inst& inst, u32 lane, u64 offset,
                                                u32 bytes) const {
    const BufferSharp sharp = ReadBufferSharp(BufferDescriptor(inst, lane));
    const Bits address = Arg(inst, 1, lane);
    Shader::IR::BufferInstInfo info{};
    info.raw = inst.Flags<u32>();
    u64 byte = offset;
    if (resources != nullptr) {
        const u32 dfmt = info.dfmt != 0 ? static_cast<u32>(info.dfmt) : sharp.word3 >> 15 & 0xF;
        // A patched address is a single number counted in access units, so stride and offset
        // fields take no further part. For LoadBufferU16, address 3 means byte 3 << 1 = 6.
        byte += address[0] << PatchedUnitShift(inst.GetOpcode(), dfmt);
    } else {
        // Index, per-lane offset, scalar offset.
        byte += address[2] + info.offset + (info.offen ? address[1] : 0) +
                (info.idxen ? address[0] * sharp.stride : 0);
    }
    // Checked before the range, so a misaligned access fails even when it lies outside the buffer.
    // The byte is relative to the buffer's start, and `bytes` is 1, 2 or 4.
    if (byte % bytes != 0) {
        Fail(fmt::format("{} at byte {:#x} of its buffer: misaligned", inst.GetOpcode(), byte));
    }
    if (byte >= sharp.range) {
        return std::nullopt;
    }
    return sharp.base + byte;
}

// Reads 1, 2 or 4 bytes, and gives zero outside the buffer. Memory holds whole dwords, so a
// smaller read takes the dword around it and shifts: for two bytes at 0x1002 it reads 0x1000,
// shifts by 16 and masks with 0xFFFF.
u32 WaveEvaluator::LoadBuffer(const Shader::IR::Inst& inst, u32 lane, u64 offset, u32 bytes) const {
    if (const std::optional<u32> shared = SharedBufferByte(inst, lane, offset)) {
        return static_cast<u32>(LoadShared(inst, *shared, bytes));
    }
    const std::optional<u64> address = BufferAddress(inst, lane, offset, bytes);
    if (!address) {
        return 0;
    }
    const u32 shift = static_cast<u32>(*address % 4) * 8;
    return static_cast<u32>(input.memory.Read(*address & ~u64{3}) >> shift & Mask(bytes * 8));
}

// A store outside the buffer is dropped without an error, matching the zero that a load gives
// there.
void WaveEvaluator::StoreBuffer(const Shader::IR::Inst& inst, u32 lane, u64 offset, u32 bytes,
                                u32 value) {
    if (const std::optional<u32> shared = SharedBufferByte(inst, lane, offset)) {
        StoreShared(inst, *shared, bytes, value);
        return;
    }
    const std::optional<u64> address = BufferAddress(inst, lane, offset, bytes);
    if (!address) {
        return;
    }
    const u64 dword = *address & ~u64{3};
    const u32 shift = static_cast<u32>(*address % 4) * 8;
    const u32 mask = static_cast<u32>(Mask(bytes * 8) << shift);
    // A full dword is written without reading first, so it may go to memory that is not mapped
    // yet. A smaller store has to merge with the bytes around it, and fails if that dword has not
    // been written before.
    const u32 word =
        bytes == 4 ? value : (input.memory.Read(dword) & ~mask) | (value << shift & mask);
    input.memory.Write(dword, std::array{word});
}

WaveEvaluator::Bits WaveEvaluator::LoadBufferFormat(const Shader::IR::Inst& inst, u32 lane) const {
    const BufferSharp sharp = ReadBufferSharp(BufferDescriptor(inst, lane));
    Shader::IR::BufferInstInfo info{};
    info.raw = inst.Flags<u32>();
    // The instruction's own format, else the descriptor's.
    const u32 dfmt = info.dfmt != 0 ? static_cast<u32>(info.dfmt) : sharp.word3 >> 15 & 0xF;
    const u32 nfmt = info.dfmt != 0 ? static_cast<u32>(info.nfmt) : sharp.word3 >> 12 & 0x7;
    const TypedFormat format = KnownFormat(dfmt, nfmt);
    // Components the format does not have read as 0, 0 and, for alpha, one. A two-component format
    // therefore gives x, y, 0, one before the selectors are applied.
    std::array<u32, 4> texel{0, 0, 0, format.one};
    if (format.unorm8) {
        // The four bytes are fetched as one dword, so the alignment and range checks apply to the
        // texel as a whole. Formats of 32-bit components check each dword by itself.
        const u32 packed = LoadBuffer(inst, lane, 0, 4);
        for (u32 i = 0; i < 4; ++i) {
            texel[i] = UnormToFloatBits(packed >> (8 * i) & 0xFF);
        }
    } else {
        for (u32 i = 0; i < format.components; ++i) {
            texel[i] = LoadBuffer(inst, lane, 4 * i, 4);
        }
    }
    Bits result{};
    for (u32 i = 0; i < 4; ++i) {
        // Three bits per result component: 0 gives zero, 1 gives one, and 4 to 7 pick a texel
        // component. The low 12 bits 0xFAC are the selectors 4, 5, 6, 7, which leave the order
        // unchanged.
        const u32 selector = sharp.word3 >> (3 * i) & 0x7;
        if (selector == 0) {
            result[i] = 0;
        } else if (selector == 1) {
            result[i] = format.one;
        } else if (selector >= 4) {
            result[i] = texel[selector - 4];
        } else {
            Fail(fmt::format("buffer component selector {}: undefined", selector));
        }
    }
    return result;
}

// Picks the format by the same rule as LoadBufferFormat: the instruction's own if it has one, else
// the descriptor's. The selectors in the descriptor take no part in a store; component i goes to
// position i.
void WaveEvaluator::StoreBufferFormat(const Shader::IR::Inst& inst, u32 lane) {
    const BufferSharp sharp = ReadBufferSharp(BufferDescriptor(inst, lane));
    Shader::IR::BufferInstInfo info{};
    info.raw = inst.Flags<u32>();
    const u32 dfmt = info.dfmt != 0 ? static_cast<u32>(info.dfmt) : sharp.word3 >> 15 & 0xF;
    const u32 nfmt = info.dfmt != 0 ? static_cast<u32>(info.nfmt) : sharp.word3 >> 12 & 0x7;
    const TypedFormat format = KnownFormat(dfmt, nfmt);
    const Bits texel = Arg(inst, 2, lane);
    if (format.unorm8) {
        u32 packed = 0;
        for (u32 i = 0; i < 4; ++i) {
            packed |= FloatToUnorm8(static_cast<u32>(texel[i])) << (8 * i);
        }
        StoreBuffer(inst, lane, 0, 4, packed);
        return;
    }
    for (u32 i = 0; i < format.components; ++i) {
        StoreBuffer(inst, lane, 4 * i, 4, static_cast<u32>(texel[i]));
    }
}

// Loads, applies `update` and stores, then returns the loaded value. Execute runs the lanes in
// ascending order, so each sees the results of those before it: four lanes adding 1 to 10 get 10,
// 11, 12 and 13 and leave 14. Outside the buffer the old value is 0 and the store is dropped.
template <typename Update>
u64 WaveEvaluator::BufferAtomic(const Shader::IR::Inst& inst, u32 lane, u32 bytes, Update update) {
    // A 64-bit value is handled as two dwords, low half first, since LoadBuffer and StoreBuffer
    // move at most four bytes.
    const u64 old = bytes == 8
                        ? LoadBuffer(inst, lane, 0, 4) | u64{LoadBuffer(inst, lane, 4, 4)} << 32
                        : LoadBuffer(inst, lane, 0, 4);
    const u64 value = update(old);
    StoreBuffer(inst, lane, 0, 4, static_cast<u32>(value));
    if (bytes == 8) {
        StoreBuffer(inst, lane, 4, 4, static_cast<u32>(value >> 32));
    }
    return old;
}

// Shared memory is kept by byte, little-endian, so accesses of different widths can overlap.
// Nonzero flags select gds, zero selects lds. Eight-byte accesses need an alignment of just four.
u64 WaveEvaluator::LoadShared(const Shader::IR::Inst& inst, u32 address, u32 bytes) const {
    const auto& memory = inst.Flags<u32>() != 0 ? gds : lds;
    if (address % std::min(bytes, 4u) != 0) {
        Fail(fmt::format("{} at {:#x}: misaligned", inst.GetOpcode(), address));
    }
    u64 value = 0;
    for (u32 i = 0; i < bytes; ++i) {
        const auto found = memory.find(address + i);
        // Shared memory has no starting contents here: a byte that was not stored before fails, so
        // a program that relies on leftover data does not pass unnoticed.
        if (found == memory.end()) {
            Fail(fmt::format("{} reads shared byte {:#x} before it is written",
                             inst.GetOpcode(), address + i));
        }
        value |= u64{found->second} << (8 * i);
    }
    return value;
}

void WaveEvaluator::StoreShared(const Shader::IR::Inst& inst, u32 address, u32 bytes,
                                u64 value) {
    auto& memory = inst.Flags<u32>() != 0 ? gds : lds;
    if (address % std::min(bytes, 4u) != 0) {
        Fail(fmt::format("{} at {:#x}: misaligned", inst.GetOpcode(), address));
    }
    for (u32 i = 0; i < bytes; ++i) {
        memory[address + i] = static_cast<u8>(value >> (8 * i));
    }
}

template <typename Update>
u64 WaveEvaluator::SharedAtomic(const Shader::IR::Inst& inst, u32 lane, u32 bytes,
                                Update update) {
    const auto address = static_cast<u32>(Arg(inst, 0, lane)[0]);
    const u64 old = LoadShared(inst, address, bytes);
    StoreShared(inst, address, bytes, update(old) & Mask(bytes * 8));
    return old;
}

// Carries out one instruction for the lanes of the mask. The switch holds the operations that need
// other lanes' operands or act on the wave as a whole; the rest go to ExecuteLane. `defined` is
// extended and not replaced, so a lane that left a loop keeps the value of its last pass while
// others go on.
void WaveEvaluator::Execute(const Shader::IR::Inst& inst, u64 mask) {
    const Opcode op = inst.GetOpcode();
    LaneValues& result = values[&inst];
    switch (op) {
    case Opcode::Ballot: {
        u64 ballot = 0;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            // Lanes outside the mask contribute a zero bit, and their operand is not read, as they
            // may not have one.
            if ((mask >> lane & 1) != 0 && Arg(inst, 0, lane)[0] != 0) {
                ballot |= u64{1} << lane;
            }
        }
        const u32 size = input.host_subgroup_size;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            // A host subgroup size of 0 treats the wave as one group. Otherwise a lane sees the
            // bits of its own group, moved down to bit 0: with size 32, lane 40 gets ballot >> 32.
            // The full-wave size takes AllLanes because the shift below it needs a count under 64.
            result.lanes[lane] = {size == 0 ? ballot
                                            : ballot >> (lane / size * size) &
                                                  (size == WaveLanes ? AllLanes
                                                                     : (u64{1} << size) - 1)};
        }
        result.defined |= mask;
        return;
    }
    case Opcode::ReadFirstLane: {
        // The lowest lane that runs the instruction with its EXEC bit set; it
        // reads nothing when none does.
        u64 active = 0;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) != 0 && Arg(inst, 1, lane)[0] != 0) {
                active |= u64{1} << lane;
            }
        }
        if (active == 0) {
            return;
        }
        // The number of trailing zeros is the lowest active lane: active = 1100 reads lane 2. That
        // one value is then given to the whole wave.
        const Bits first = Arg(inst, 0, static_cast<u32>(std::countr_zero(active)));
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            result.lanes[lane] = first;
        }
        result.defined |= mask;
        return;
    }
    case Opcode::ReadLane:
    case Opcode::WriteLane: {
        // The lane number is argument 1 of ReadLane and argument 2 of WriteLane, whose first two
        // arguments are the old vector value and the value to put in.
        const std::size_t lane_arg = op == Opcode::ReadLane ? 1 : 2;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) == 0) {
                continue;
            }
            const u32 size = input.host_subgroup_size == 0 ? WaveLanes : input.host_subgroup_size;
            u64 selected = Arg(inst, lane_arg, lane)[0];
            if (selected >= size) {
                Fail(fmt::format("{} of lane {}: undefined", op, selected));
            }
            // The number counts within the host subgroup, so it is moved to the group of the
            // reading lane. With size 32, lane 40 asking for lane 3 reads lane 35.
            selected += lane / size * size;
            if (op == Opcode::ReadLane) {
                result.lanes[lane] = Arg(inst, 0, static_cast<u32>(selected));
            } else {
                // WriteLane changes one lane per group: the selected lane takes argument 1 and the
                // others pass argument 0 through.
                result.lanes[lane] = Arg(inst, selected == lane ? 1 : 0, lane);
            }
        }
        result.defined |= mask;
        return;
    }
    case Opcode::QuadBroadcast:
    case Opcode::Shuffle:
    case Opcode::ShuffleXor: {
        // The value of another lane, which must run the instruction too.
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) == 0) {
                continue;
            }
            const u64 operand = Arg(inst, 1, lane)[0];
            // QuadBroadcast counts from the first lane of the group of four, Shuffle names the
            // lane outright and ShuffleXor flips bits of the lane's own number. For lane 6, a quad
            // operand of 1 reads lane 5, and an xor operand of 3 reads lane 5 too.
            const u64 source = op == Opcode::QuadBroadcast ? (lane & ~3u) + operand
                               : op == Opcode::Shuffle     ? operand
                                                           : lane ^ operand;
            // The bound is tested first because shifting the mask by 64 or more would be
            // undefined. A quad operand above 3 would reach into the next quad.
            if (source >= WaveLanes || (mask >> source & 1) == 0 ||
                (op == Opcode::QuadBroadcast && operand > 3)) {
                Fail(fmt::format("{} of lane {} from lane {}: undefined", op, lane, source));
            }
            result.lanes[lane] = Arg(inst, 0, static_cast<u32>(source));
        }
        result.defined |= mask;
        return;
    }
    case Opcode::DataAppend:
    case Opcode::DataConsume: {
        // The counter moves by the lanes that run it; each reads its old value.
        u32 count = 0;
        u64 index = 0;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) != 0 && Arg(inst, 1, lane)[0] != 0) {
                index = Arg(inst, 0, lane)[0];
                ++count;
            }
        }
        u32& counter = input.counters[static_cast<u32>(index)];
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) != 0 && Arg(inst, 0, lane)[0] != index) {
                Fail(fmt::format("{} of a counter that differs between lanes", op));
            }
            // The counter is changed after this loop, so the lanes all read the value from before.
            // With the counter at 5 and three counting lanes, each gets 5, and append leaves 8
            // while consume leaves 2.
            result.lanes[lane] = {counter};
        }
        counter = op == Opcode::DataAppend ? counter + count : counter - count;
        result.defined |= mask;
        return;
    }
    // Nothing to wait for: an instruction is finished for all lanes of the mask before the next
    // one starts.
    case Opcode::Barrier:
        return;
    case Opcode::UndefU1:
    case Opcode::UndefU32:
    case Opcode::UndefU64:
    case Opcode::UndefF32:
    case Opcode::UndefU32x2:
    case Opcode::UndefU32x3:
    case Opcode::UndefU32x4:
        // No lane holds a value: only a use fails.
        return;
    case Opcode::EmitVertex:
    case Opcode::EmitPrimitive:
    case Opcode::Discard:
        // Records the event with the lanes it applies to, in program order. The lanes are not
        // taken out of the mask, so they go on running after a discard.
        events.push_back({op, mask});
        return;
    case Opcode::DiscardCond: {
        u64 discarded = 0;
        for (u32 lane = 0; lane < WaveLanes; ++lane) {
            if ((mask >> lane & 1) != 0 && Arg(inst, 0, lane)[0] != 0) {
                discarded |= u64{1} << lane;
            }
        }
        if (discarded != 0) {
            events.push_back({Opcode::Discard, discarded});
        }
        return;
    }
    default:
        break;
    }
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        if ((mask >> lane & 1) != 0) {
            result.lanes[lane] = ExecuteLane(inst, lane);
        }
    }
    result.defined |= mask;
}

// Computes one instruction for one lane. The lambdas below read operands in the type an opcode
// needs and reject inputs with no defined result. Register state and memory change in place; the
// returned bits become the lane's result, and opcodes without a result return zeros.
WaveEvaluator::Bits WaveEvaluator::ExecuteLane(const Shader::IR::Inst& inst, u32 lane) {
    LaneState& state = lanes[lane];
    const Opcode op = inst.GetOpcode();
    const auto u32_arg = [&](std::size_t i) { return static_cast<u32>(Arg(inst, i, lane)[0]); };
    const auto s32_arg = [&](std::size_t i) { return static_cast<s32>(u32_arg(i)); };
    const auto u64_arg = [&](std::size_t i) { return Arg(inst, i, lane)[0]; };
    const auto f32_arg = [&](std::size_t i) { return AsF32(Arg(inst, i, lane)[0]); };
    const auto f64_arg = [&](std::size_t i) { return AsF64(Arg(inst, i, lane)[0]); };
    const auto bool_arg = [&](std::size_t i) { return Arg(inst, i, lane)[0] != 0; };
    // Register slots are optional, so a read before the first write is an error that names the
    // register, not a zero.
    const auto read = [&](const auto& slot, std::string_view name) {
        if (!slot) {
            Fail(fmt::format("lane {} reads {} before it is written", lane, name));
        }
        return *slot;
    };
    // The count is argument 1 of all the shift opcodes. IR shifts by the full width or more are
    // undefined, as they are in C++, so they fail here instead of reaching the host's shift.
    const auto shift_count = [&](u32 width) {
        const u32 count = u32_arg(1);
        if (count >= width) {
            Fail(fmt::format("{} by {}: undefined", inst.GetOpcode(), count));
        }
        return count;
    };
    const auto field = [&](u32 width, std::size_t offset_arg) {
        const u32 offset = u32_arg(offset_arg);
        const u32 count = u32_arg(offset_arg + 1);
        // The sum is formed in 64 bits so that a huge offset cannot wrap around and pass. The
        // count follows the offset in the argument list.
        if (u64{offset} + count > width) {
            Fail(fmt::format("{} of {} bits at {}: undefined", inst.GetOpcode(), count, offset));
        }
        return std::pair{offset, count};
    };
    const auto scalar_reg = [&](std::size_t i) {
        return static_cast<u32>(inst.Arg(i).GetScalarReg());
    };
    const auto vector_reg = [&](std::size_t i) {
        return static_cast<u32>(inst.Arg(i).GetVectorReg());
    };
    const auto system_value = [&](std::size_t component_arg) {
        const Shader::IR::Attribute attribute = inst.Arg(0).GetAttribute();
        const u32 component = u32_arg(component_arg);
        const auto found = input.system_values.find({attribute, component});
        if (found == input.system_values.end()) {
            Fail(fmt::format("no system value {}.{} given", attribute, component));
        }
        return u64{found->second[lane]};
    };
    const auto b = [](bool value) { return Bits{value ? 1u : 0u}; };
    const auto is_wide = [&] { return inst.Arg(0).Type() == Type::F64; };
    // The type of argument 0 decides the width, so one case can serve the 32-bit and 64-bit
    // opcode. Widening an f32 to f64 is exact and changes no comparison.
    const auto float_arg = [&](std::size_t i) -> f64 {
        return is_wide() ? f64_arg(i) : f64{f32_arg(i)};
    };
    // Narrowing loses nothing in the cases that use this: the floor, clamp and frexp significand
    // of an f32 all fit an f32 again.
    const auto float_result = [&](f64 value) {
        return is_wide() ? Bits{FromF64(value)} : Bits{FromF32(static_cast<f32>(value))};
    };
    // A relation of two floats; a NaN operand makes it false when ordered,
    // true when not.
    const auto float_compare = [&](bool ordered, auto relation) {
        const f64 lhs = float_arg(0);
        const f64 rhs = float_arg(1);
        if (std::isnan(lhs) || std::isnan(rhs)) {
            return b(!ordered);
        }
        return b(relation(lhs, rhs));
    };
    // Minimum, maximum and median leave NaN and the order of -0 and +0 to
    // the host.
    const auto ordered_floats = [&](std::size_t count) {
        // Each pair is tested, including an operand with itself, which is how a single NaN is
        // found. Equal values with different signs can only be -0 and +0.
        for (std::size_t i = 0; i < count; ++i) {
            for (std::size_t j = 0; j < count; ++j) {
                const f64 x = float_arg(i);
                const f64 y = float_arg(j);
                if (std::isnan(x) || (x == y && std::signbit(x) != std::signbit(y))) {
                    Fail(fmt::format("{} of NaN or of zeros of both signs: undefined",
                                     inst.GetOpcode()));
                }
            }
        }
    };
    // Float to integer: undefined for NaN and values whose integer part the
    // result cannot hold.
    const auto to_integer = [&](f64 low, f64 high) {
        // Truncates before checking the range, so that the fraction does not count: -0.5 is
        // accepted for an unsigned result and gives 0, while -1.0 fails.
        const f64 value = std::trunc(float_arg(0));
        if (std::isnan(value) || value < low || value > high) {
            Fail(fmt::format("{} of {}: undefined", inst.GetOpcode(), float_arg(0)));
        }
        return static_cast<s64>(value);
    };
    // frexp leaves the parts of infinities and NaN undefined.
    const auto frexp_parts = [&] {
        const f64 value = float_arg(0);
        if (!std::isfinite(value)) {
            Fail(fmt::format("{} of {}: undefined", inst.GetOpcode(), value));
        }
        // The significand's magnitude is in [0.5, 1) and the value is significand * 2^exponent, so
        // 12.0 splits into 0.75 and 4. Zero gives 0 for both.
        int exponent = 0;
        const f64 significand = std::frexp(value, &exponent);
        return std::pair{significand, exponent};
    };
    if (const std::optional<PackFormat> format = PackFormatOf(inst.GetOpcode())) {
        Bits result{};
        if (IsPack(inst.GetOpcode())) {
            const Bits components = Arg(inst, 0, lane);
            for (std::size_t i = 0; i < format->fields.size(); ++i) {
                const auto [offset, width] = format->fields[i];
                const u32 field =
                    PackComponent(inst.GetOpcode(), format->coding, width, components[i]);
                // Fields are ORed into place, which needs PackComponent to return no bits above
                // the field's width.
                result[0] |= u64{field} << offset;
            }
        } else {
            const u32 packed = u32_arg(0);
            for (std::size_t i = 0; i < format->fields.size(); ++i) {
                const auto [offset, width] = format->fields[i];
                const auto field = static_cast<u32>(packed >> offset & Mask(width));
                result[i] = UnpackComponent(format->coding, width, field);
            }
        }
        return result;
    }

    switch (inst.GetOpcode()) {
    // Markers and state.
    case Opcode::Prologue:
    case Opcode::Epilogue:
    case Opcode::Void:
        return {};
    case Opcode::ConditionRef:
    case Opcode::GetPcLo:
        return Arg(inst, 0, lane);
    case Opcode::GetUserData: {
        const u32 reg = scalar_reg(0);
        if (reg >= input.user_data.size()) {
            Fail(fmt::format("no user-data word {} given", reg));
        }
        return {input.user_data[reg]};
    }
    case Opcode::GetScalarRegister:
        return {read(state.sgpr[scalar_reg(0)], fmt::format("s{}", scalar_reg(0)))};
    case Opcode::SetScalarRegister:
        state.sgpr[scalar_reg(0)] = u32_arg(1);
        return {};
    case Opcode::GetVectorRegister:
        return {read(state.vgpr[vector_reg(0)], fmt::format("v{}", vector_reg(0)))};
    case Opcode::SetVectorRegister:
        state.vgpr[vector_reg(0)] = u32_arg(1);
        return {};
    case Opcode::GetVirtualRegister: {
        const auto reg = inst.Arg(0).GetVirtualReg();
        const auto found = virtual_regs[lane].find(reg.index);
        if (found == virtual_regs[lane].end()) {
            Fail(fmt::format("lane {} reads virtual register {} before it is written", lane,
                             reg.index));
        }
        return found->second;
    }
    // Virtual registers hold the full set of elements, so vectors survive a write and a read,
    // unlike the scalar and vector registers, which keep 32 bits.
    case Opcode::SetVirtualRegister:
        virtual_regs[lane][inst.Arg(0).GetVirtualReg().index] = Arg(inst, 1, lane);
        return {};
    case Opcode::GetGotoVariable: {
        const auto found = goto_variables[lane].find(u32_arg(0));
        if (found == goto_variables[lane].end()) {
            Fail(fmt::format("lane {} reads goto variable {} before it is written", lane,
                             u32_arg(0)));
        }
        return b(found->second);
    }
    case Opcode::SetGotoVariable:
        goto_variables[lane][u32_arg(0)] = bool_arg(1);
        return {};
    case Opcode::LaneId:
        return {lane};
    case Opcode::GetScc:
        return b(read(state.scc, "scc"));
    case Opcode::SetScc:
        state.scc = bool_arg(0);
        return {};
    case Opcode::GetExec:
        return b(read(state.exec, "exec"));
    // This is the shader's own copy of the EXEC bit. Setting it does not stop the lane: which
    // lanes run is decided by the mask that RunUntil derives from branches.
    case Opcode::SetExec:
        state.exec = bool_arg(0);
        return {};
    case Opcode::GetVccLo:
        return {read(state.vcc_lo, "vcc_lo")};
    case Opcode::GetVccHi:
        return {read(state.vcc_hi, "vcc_hi")};
    case Opcode::SetVccLo:
        state.vcc_lo = u32_arg(0);
        return {};
    case Opcode::SetVccHi:
        state.vcc_hi = u32_arg(0);
        return {};
    case Opcode::GetM0:
        return {read(state.m0, "m0")};
    case Opcode::SetM0:
        state.m0 = u32_arg(0);
        return {};
    case Opcode::GetAttribute: {
        // Vertex 0 is also the ordinary read; 1 and 2 exist only per vertex.
        const u32 vertex = u32_arg(2);
        if (vertex == 0) {
            return {system_value(1)};
        }
        const VertexAttributeKey key{inst.Arg(0).GetAttribute(), u32_arg(1), vertex};
        const auto found = input.vertex_values.find(key);
        if (found == input.vertex_values.end()) {
            Fail(fmt::format("no value of {}.{} at vertex {} given", std::get<0>(key),
                             std::get<1>(key), vertex));
        }
        return {found->second[lane]};
    }
    case Opcode::GetAttributeU32:
        return {system_value(1)};
    case Opcode::GetAttributeU1:
        return b(system_value(1) != 0);
    case Opcode::GetTessGenericAttribute:
    case Opcode::ReadTcsGenericOuputAttribute: {
        const bool output = inst.GetOpcode() == Opcode::ReadTcsGenericOuputAttribute;
        // The key comes from the lane's operands and the stored value has no lane of its own, so
        // lanes that ask for the same element get the same value.
        const TessAttributeKey key{u32_arg(0), u32_arg(1), u32_arg(2)};
        const auto& attributes = output ? input.tess_outputs : input.tess_inputs;
        const auto found = attributes.find(key);
        if (found == attributes.end()) {
            Fail(fmt::format("no tessellation {} of vertex {}, attribute {}, component {} given",
                             output ? "output" : "input", key[0], key[1], key[2]));
        }
        return {found->second};
    }
    // A given constant instead of a clock, so repeated runs yield the same results.
    case Opcode::Memtime:
        return {input.memtime};

    // Constant memory: a 64-bit address, or a buffer descriptor read by the
    // raw address rule with out-of-range dwords reading zero.
    case Opcode::ReadConst: {
        const Bits address = Arg(inst, 0, lane);
        // The second operand counts dwords. Address words 0x1000 and 1 with index 3 read
        // 0x100000000 + 0x1000 + 12 = 0x10000100C.
        return {input.memory.Read(address[0] + (address[1] << 32) + u64{u32_arg(1)} * 4)};
    }
    case Opcode::ReadConstBuffer: {
        const BufferSharp sharp = ReadBufferSharp(BufferDescriptor(inst, lane));
        // The offset is a plain dword index: the stride matters only through the range. Memory is
        // not touched beyond the range, so the bytes there need not be mapped.
        const u64 offset = u64{u32_arg(1)} * 4;
        return {offset >= sharp.range ? 0 : input.memory.Read(sharp.base + offset)};
    }

    // Buffer memory.
    case Opcode::LoadBufferU8:
        return {LoadBuffer(inst, lane, 0, 1)};
    case Opcode::LoadBufferU16:
        return {LoadBuffer(inst, lane, 0, 2)};
    case Opcode::LoadBufferU32:
    case Opcode::LoadBufferU32x2:
    case Opcode::LoadBufferU32x3:
    case Opcode::LoadBufferU32x4:
    case Opcode::LoadBufferF32:
    case Opcode::LoadBufferF32x2:
    case Opcode::LoadBufferF32x3:
    case Opcode::LoadBufferF32x4: {
        // The component count is computed from the opcode's position, which depends on the enum
        // listing the scalar, x2, x3 and x4 forms in a row, with the F32 group after the U32
        // group. LoadBufferU32x3 lies 2 after LoadBufferU32, so it loads 3 dwords.
        const Opcode first = inst.GetOpcode() >= Opcode::LoadBufferF32 ? Opcode::LoadBufferF32
                                                                       : Opcode::LoadBufferU32;
        const u32 count = static_cast<u32>(inst.GetOpcode()) - static_cast<u32>(first) + 1;
        Bits result{};
        for (u32 i = 0; i < count; ++i) {
            result[i] = LoadBuffer(inst, lane, 4 * i, 4);
        }
        return result;
    }
    case Opcode::LoadBufferFormatF32:
        return LoadBufferFormat(inst, lane);
    case Opcode::StoreBufferU8:
        StoreBuffer(inst, lane, 0, 1, u32_arg(2));
        return {};
    case Opcode::StoreBufferU16:
        StoreBuffer(inst, lane, 0, 2, u32_arg(2));
        return {};
    case Opcode::StoreBufferU32:
    case Opcode::StoreBufferU32x2:
    case Opcode::StoreBufferU32x3:
    case Opcode::StoreBufferU32x4:
    case Opcode::StoreBufferF32:
    case Opcode::StoreBufferF32x2:
    case Opcode::StoreBufferF32x3:
    case Opcode::StoreBufferF32x4: {
        // Depends on the same enum order as the loads: scalar, x2, x3 and x4 next to each other,
        // and the F32 stores after the U32 stores.
        const Opcode first = inst.GetOpcode() >= Opcode::StoreBufferF32 ? Opcode::StoreBufferF32
                                                                        : Opcode::StoreBufferU32;
        const u32 count = static_cast<u32>(inst.GetOpcode()) - static_cast<u32>(first) + 1;
        const Bits data = Arg(inst, 2, lane);
        for (u32 i = 0; i < count; ++i) {
            StoreBuffer(inst, lane, 4 * i, 4, static_cast<u32>(data[i]));
        }
        return {};
    }
    case Opcode::StoreBufferFormatF32:
        StoreBufferFormat(inst, lane);
        return {};

    // Buffer atomics return the value before the operation.
    case Opcode::BufferAtomicSwap32:
        return {BufferAtomic(inst, lane, 4, [&](u64) { return u64_arg(2); })};
    case Opcode::BufferAtomicCmpSwap32:
        return {BufferAtomic(inst, lane, 4,
                             [&](u64 old) { return old == u32_arg(3) ? u64_arg(2) : old; })};
    // Compares as floats, not as bits, so -0 in memory matches +0 and a NaN matches nothing. The
    // value stored on a match is still copied bit for bit.
    case Opcode::BufferAtomicFCmpSwap32:
        return {BufferAtomic(inst, lane, 4,
                             [&](u64 old) { return AsF32(old) == f32_arg(3) ? u64_arg(2) : old; })};
    // Shared memory.
    case Opcode::LoadSharedU16:
        return {LoadShared(inst, u32_arg(0), 2)};
    case Opcode::LoadSharedU32:
        return {LoadShared(inst, u32_arg(0), 4)};
    case Opcode::LoadSharedU64:
        return {LoadShared(inst, u32_arg(0), 8)};
    case Opcode::WriteSharedU16:
        StoreShared(inst, u32_arg(0), 2, u64_arg(1));
        return {};
    case Opcode::WriteSharedU32:
        StoreShared(inst, u32_arg(0), 4, u64_arg(1));
        return {};
    case Opcode::WriteSharedU64:
        StoreShared(inst, u32_arg(0), 8, u64_arg(1));
        return {};
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicIAdd64:
        return {SharedAtomic(inst, lane, op == Opcode::SharedAtomicIAdd64 ? 8 : 4,
                             [&](u64 old) { return old + u64_arg(1); })};
    case Opcode::SharedAtomicISub32:
    case Opcode::SharedAtomicISub64:
        return {SharedAtomic(inst, lane, op == Opcode::SharedAtomicISub64 ? 8 : 4,
                             [&](u64 old) { return old - u64_arg(1); })};
    // The comparison is signed, but the result goes back through u32; a direct conversion from s32
    // to u64 would fill the upper half with sign bits.
    case Opcode::SharedAtomicSMin32:
        return {SharedAtomic(inst, lane, 4, [&](u64 old) {
            return static_cast<u32>(std::min(static_cast<s32>(old), s32_arg(1)));
        })};
    case Opcode::SharedAtomicSMax32:
        return {SharedAtomic(inst, lane, 4, [&](u64 old) {
            return static_cast<u32>(std::max(static_cast<s32>(old), s32_arg(1)));
        })};
    case Opcode::SharedAtomicUMin32:
        return {SharedAtomic(inst, lane, 4, [&](u64 old) { return std::min(old, u64_arg(1)); })};
    case Opcode::SharedAtomicUMax32:
        return {SharedAtomic(inst, lane, 4, [&](u64 old) { return std::max(old, u64_arg(1)); })};
    case Opcode::SharedAtomicAnd32:
        return {SharedAtomic(inst, lane, 4, [&](u64 old) { return old & u64_arg(1); })};
    case Opcode::SharedAtomicOr32:
        return {SharedAtomic(inst, lane, 4, [&](u64 old) { return old | u64_arg(1); })};
    case Opcode::SharedAtomicXor32:
        return {SharedAtomic(inst, lane, 4, [&](u64 old) { return old ^ u64_arg(1); })};
    // The counters wrap at the bound of their last argument.
    case Opcode::SharedAtomicInc32:
        // With a bound of 3, repeated increments go 0, 1, 2, 3, 0. The decrement runs the other
        // way, and a stored value above the bound, say 9, also restarts at 3.
        return {SharedAtomic(inst, lane, 4,
                             [&](u64 old) { return old >= u64_arg(1) ? 0 : old + 1; })};
    case Opcode::SharedAtomicDec32:
        return {SharedAtomic(inst, lane, 4, [&](u64 old) {
            return old == 0 || old > u64_arg(1) ? u64_arg(1) : old - 1;
        })};
    case Opcode::SharedAtomicCmpSwap32:
    case Opcode::SharedAtomicCmpSwap64:
        // Arguments: address, the value stored on a match, the compared value.
        return {SharedAtomic(inst, lane, op == Opcode::SharedAtomicCmpSwap64 ? 8 : 4,
                             [&](u64 old) { return old == u64_arg(2) ? u64_arg(1) : old; })};

    case Opcode::BufferAtomicIAdd32:
        return {BufferAtomic(inst, lane, 4, [&](u64 old) { return old + u32_arg(2); })};
    case Opcode::BufferAtomicSMin32:
        return {BufferAtomic(inst, lane, 4, [&](u64 old) {
            return static_cast<u32>(std::min(static_cast<s32>(old), s32_arg(2)));
        })};
    case Opcode::BufferAtomicUMin32:
    case Opcode::BufferAtomicUMin64:
        return {BufferAtomic(inst, lane, inst.GetOpcode() == Opcode::BufferAtomicUMin64 ? 8 : 4,
                             [&](u64 old) { return std::min(old, u64_arg(2)); })};
    case Opcode::BufferAtomicSMax32:
        return {BufferAtomic(inst, lane, 4, [&](u64 old) {
            return static_cast<u32>(std::max(static_cast<s32>(old), s32_arg(2)));
        })};
    case Opcode::BufferAtomicUMax32:
    case Opcode::BufferAtomicUMax64:
        return {BufferAtomic(inst, lane, inst.GetOpcode() == Opcode::BufferAtomicUMax64 ? 8 : 4,
                             [&](u64 old) { return std::max(old, u64_arg(2)); })};
    case Opcode::BufferAtomicSMin64:
        return {BufferAtomic(inst, lane, 8, [&](u64 old) {
            return static_cast<u64>(std::min(static_cast<s64>(old), static_cast<s64>(u64_arg(2))));
        })};
    case Opcode::BufferAtomicSMax64:
        return {BufferAtomic(inst, lane, 8, [&](u64 old) {
            return static_cast<u64>(std::max(static_cast<s64>(old), static_cast<s64>(u64_arg(2))));
        })};
    case Opcode::BufferAtomicAnd32:
        return {BufferAtomic(inst, lane, 4, [&](u64 old) { return old & u32_arg(2); })};
    case Opcode::BufferAtomicOr32:
        return {BufferAtomic(inst, lane, 4, [&](u64 old) { return old | u32_arg(2); })};
    case Opcode::BufferAtomicXor32:
        return {BufferAtomic(inst, lane, 4, [&](u64 old) { return old ^ u32_arg(2); })};
    case Opcode::BufferAtomicInc32:
        return {BufferAtomic(inst, lane, 4,
                             [&](u64 old) { return old >= u32_arg(2) ? 0 : old + 1; })};
    case Opcode::BufferAtomicDec32:
        return {BufferAtomic(inst, lane, 4, [&](u64 old) {
            return old == 0 || old > u32_arg(2) ? u64{u32_arg(2)} : old - 1;
        })};
    // fmin and fmax return the other operand when one is NaN, so a NaN in memory is replaced by
    // the first number that is combined with it.
    case Opcode::BufferAtomicFMin32:
        return {BufferAtomic(inst, lane, 4,
                             [&](u64 old) { return FromF32(std::fmin(AsF32(old), f32_arg(2))); })};
    case Opcode::BufferAtomicFMax32:
        return {BufferAtomic(inst, lane, 4,
                             [&](u64 old) { return FromF32(std::fmax(AsF32(old), f32_arg(2))); })};

    // Exports.
    case Opcode::SetAttribute:
        // Outputs are kept per lane under attribute and component, and a later write to the same
        // component replaces the earlier one.
        state.outputs[{inst.Arg(0).GetAttribute(), u32_arg(2)}] = u32_arg(1);
        return {};
    case Opcode::DiscardCond:
        state.discarded = state.discarded || bool_arg(0);
        return {};

    // Vectors and selection.
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructF32x2:
        return {u32_arg(0), u32_arg(1)};
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructF32x3:
        return {u32_arg(0), u32_arg(1), u32_arg(2)};
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeConstructF32x4:
        return {u32_arg(0), u32_arg(1), u32_arg(2), u32_arg(3)};
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
        return {Arg(inst, 0, lane)[u32_arg(1)]};
    case Opcode::CompositeInsertU32x2:
    case Opcode::CompositeInsertU32x3:
    case Opcode::CompositeInsertU32x4:
    case Opcode::CompositeInsertF32x2:
    case Opcode::CompositeInsertF32x3:
    case Opcode::CompositeInsertF32x4: {
        Bits vector = Arg(inst, 0, lane);
        vector[u32_arg(2)] = u32_arg(1);
        return vector;
    }
    case Opcode::CompositeShuffleF32x4: {
        // Indices 0 to 3 pick from the first vector, 4 to 7 from the second.
        const Bits first = Arg(inst, 0, lane);
        const Bits second = Arg(inst, 1, lane);
        Bits result{};
        for (u32 i = 0; i < 4; ++i) {
            const u32 index = u32_arg(2 + i);
            result[i] = index < 4 ? first[index] : second[index - 4];
        }
        return result;
    }
    // Reads just the chosen operand. The other one may be undefined in this lane without failing
    // the run, and the bits are copied without touching a NaN.
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
    case Opcode::SelectU64:
        return bool_arg(0) ? Arg(inst, 1, lane) : Arg(inst, 2, lane);

    // Casts and packing.
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF32U32:
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
        return Arg(inst, 0, lane);
    case Opcode::PackUint2x32:
    case Opcode::PackDouble2x32: {
        const Bits pair = Arg(inst, 0, lane);
        // The first element becomes the low half. Elements are held zero-extended, so the OR
        // cannot mix the two halves.
        return {pair[0] | pair[1] << 32};
    }
    case Opcode::UnpackUint2x32:
    case Opcode::UnpackDouble2x32: {
        const u64 value = u64_arg(0);
        return {value & 0xFFFFFFFF, value >> 32};
    }
    case Opcode::ConvertF16F32:
        return {ToHalf(f32_arg(0))};
    case Opcode::ConvertF32F16:
        return {FromF32(FromHalf(static_cast<u16>(u32_arg(0))))};
    case Opcode::ConvertU32U16:
    case Opcode::ConvertU16U32:
        return {u32_arg(0) & 0xFFFF};
    case Opcode::ConvertU32U8:
    case Opcode::ConvertU8U32:
        return {u32_arg(0) & 0xFF};
    case Opcode::ConvertS32S8:
        return {static_cast<u32>(static_cast<s32>(static_cast<s8>(u32_arg(0))))};
    case Opcode::ConvertS32S16:
        return {static_cast<u32>(static_cast<s32>(static_cast<s16>(u32_arg(0))))};
    case Opcode::ConvertU64U32:
        return {u32_arg(0)};
    case Opcode::ConvertF32U32:
        return {FromF32(static_cast<f32>(u32_arg(0)))};
    case Opcode::ConvertF32S32:
        return {FromF32(static_cast<f32>(s32_arg(0)))};
    case Opcode::ConvertF64U32:
        return {FromF64(static_cast<f64>(u32_arg(0)))};
    case Opcode::ConvertF64S32:
        return {FromF64(static_cast<f64>(s32_arg(0)))};
    case Opcode::ConvertF32F64:
        return {FromF32(static_cast<f32>(f64_arg(0)))};
    case Opcode::ConvertF64F32:
        return {FromF64(f64{f32_arg(0)})};
    case Opcode::ConvertS32F32:
    case Opcode::ConvertS32F64:
        return {static_cast<u32>(to_integer(-2147483648.0, 2147483647.0))};
    case Opcode::ConvertU32F32:
        return {static_cast<u32>(to_integer(0.0, 4294967295.0))};

    // Floating point.
    case Opcode::FPAbs32:
        // Clears the sign bit directly instead of calling fabs, so a NaN keeps its payload. The
        // negations flip the bit for the same reason.
        return {u32_arg(0) & 0x7FFFFFFF};
    case Opcode::FPAbs64:
        return {u64_arg(0) & ~(u64{1} << 63)};
    case Opcode::FPNeg32:
        return {u32_arg(0) ^ 0x80000000};
    case Opcode::FPNeg64:
        return {u64_arg(0) ^ u64{1} << 63};
    case Opcode::FPAdd32:
        return {FromF32(f32_arg(0) + f32_arg(1))};
    case Opcode::FPAdd64:
        return {FromF64(f64_arg(0) + f64_arg(1))};
    // Multiplies and adds with a single rounding, which can differ in the last bit from FPMul32
    // followed by FPAdd32.
    case Opcode::FPFma32:
        return {FromF32(std::fma(f32_arg(0), f32_arg(1), f32_arg(2)))};
    case Opcode::FPFma64:
        return {FromF64(std::fma(f64_arg(0), f64_arg(1), f64_arg(2)))};
    case Opcode::FPSub32:
        return {FromF32(f32_arg(0) - f32_arg(1))};
    case Opcode::FPMul32:
        return {FromF32(f32_arg(0) * f32_arg(1))};
    case Opcode::FPMul64:
        return {FromF64(f64_arg(0) * f64_arg(1))};
    case Opcode::FPDiv32:
        return {FromF32(f32_arg(0) / f32_arg(1))};
    case Opcode::FPRecip32:
        return {FromF32(1.0f / f32_arg(0))};
    case Opcode::FPRecip64:
        return {FromF64(1.0 / f64_arg(0))};
    case Opcode::FPRecipSqrt32:
        // In double, so the result is rounded once.
        return {FromF32(static_cast<f32>(1.0 / std::sqrt(f64{f32_arg(0)})))};
    case Opcode::FPSqrt:
        return {FromF32(std::sqrt(f32_arg(0)))};
    // The angle is in turns, scaled by the 32-bit 2 pi as the host does.
    case Opcode::FPSin:
        return {FromF32(std::sin(6.2831855f * f32_arg(0)))};
    case Opcode::FPCos:
        return {FromF32(std::cos(6.2831855f * f32_arg(0)))};
    case Opcode::FPExp2:
        return {FromF32(std::exp2(f32_arg(0)))};
    case Opcode::FPLog2:
        return {FromF32(std::log2(f32_arg(0)))};
    case Opcode::FPLdexp:
        return {FromF32(std::ldexp(f32_arg(0), s32_arg(1)))};
    case Opcode::FPMin32:
        ordered_floats(2);
        return {FromF32(std::min(f32_arg(0), f32_arg(1)))};
    case Opcode::FPMax32:
        ordered_floats(2);
        return {FromF32(std::max(f32_arg(0), f32_arg(1)))};
    case Opcode::FPMinTri32:
        ordered_floats(3);
        return {FromF32(MinTri(f32_arg(0), f32_arg(1), f32_arg(2)))};
    case Opcode::FPMaxTri32:
        ordered_floats(3);
        return {FromF32(MaxTri(f32_arg(0), f32_arg(1), f32_arg(2)))};
    case Opcode::FPMedTri32:
        ordered_floats(3);
        return {FromF32(MedTri(f32_arg(0), f32_arg(1), f32_arg(2)))};
    case Opcode::FPClamp32:
    case Opcode::FPClamp64:
        // Which zero a zero clamps to is left open; NaN is undefined.
        if (std::isnan(float_arg(0)) || !(float_arg(1) <= float_arg(2))) {
            // The negated comparison is also true when either bound is NaN, so a NaN bound fails
            // here too, before std::clamp sees it.
            Fail(fmt::format("{} of NaN or with its minimum above its maximum: undefined",
                             inst.GetOpcode()));
        }
        return float_result(std::clamp(float_arg(0), float_arg(1), float_arg(2)));
    // Relies on the host's default rounding mode, in which halfway values go to the even
    // neighbour: 2.5 becomes 2 and 3.5 becomes 4.
    case Opcode::FPRoundEven32:
        return {FromF32(std::nearbyint(f32_arg(0)))};
    case Opcode::FPFloor32:
    case Opcode::FPFloor64:
        return float_result(std::floor(float_arg(0)));
    case Opcode::FPCeil32:
        return {FromF32(std::ceil(f32_arg(0)))};
    case Opcode::FPTrunc32:
        return {FromF32(std::trunc(f32_arg(0)))};
    // Measured from the floor, so negative inputs give a positive fraction: -0.25 - (-1) = 0.75.
    case Opcode::FPFract32:
        return {FromF32(f32_arg(0) - std::floor(f32_arg(0)))};
    case Opcode::FPFract64:
        return {FromF64(f64_arg(0) - std::floor(f64_arg(0)))};
    case Opcode::FPFrexpSig32:
    case Opcode::FPFrexpSig64:
        return float_result(frexp_parts().first);
    case Opcode::FPFrexpExp32:
    case Opcode::FPFrexpExp64:
        return {static_cast<u32>(frexp_parts().second)};
    case Opcode::FPCmpClass32:
        // The mask has one bit per class and the result tells whether the value's class is
        // selected. A mask of 0x3 accepts both NaN kinds; 1.0 is class 8 and needs 0x100.
        return b((u32_arg(1) >> FloatClass(u32_arg(0)) & 1) != 0);
    case Opcode::FPIsNan32:
    case Opcode::FPIsNan64:
        return b(std::isnan(float_arg(0)));
    case Opcode::FPIsInf32:
    case Opcode::FPIsInf64:
        return b(std::isinf(float_arg(0)));
    case Opcode::CubeFaceIndex: {
        const Bits coords = Arg(inst, 0, lane);
        return {FromF32(CubeFace(AsF32(coords[0]), AsF32(coords[1]), AsF32(coords[2])))};
    }
    case Opcode::FPPow:
        return {FromF32(std::pow(f32_arg(0), f32_arg(1)))};
    case Opcode::FPSaturate32:
        return {FromF32(std::clamp(f32_arg(0), 0.0f, 1.0f))};
    case Opcode::FPSaturate64:
        return {FromF64(std::clamp(f64_arg(0), 0.0, 1.0))};
    case Opcode::FPOrdEqual32:
    case Opcode::FPOrdEqual64:
        return float_compare(true, std::equal_to<>{});
    // The unordered form differs from the ordered one only when an operand is NaN: it is then true
    // whatever the relation.
    case Opcode::FPUnordEqual32:
    case Opcode::FPUnordEqual64:
        return float_compare(false, std::equal_to<>{});
    case Opcode::FPOrdNotEqual32:
    case Opcode::FPOrdNotEqual64:
        return float_compare(true, std::not_equal_to<>{});
    case Opcode::FPUnordNotEqual32:
    case Opcode::FPUnordNotEqual64:
        return float_compare(false, std::not_equal_to<>{});
    case Opcode::FPOrdLessThan32:
    case Opcode::FPOrdLessThan64:
        return float_compare(true, std::less<>{});
    case Opcode::FPUnordLessThan32:
    case Opcode::FPUnordLessThan64:
        return float_compare(false, std::less<>{});
    case Opcode::FPOrdGreaterThan32:
    case Opcode::FPOrdGreaterThan64:
        return float_compare(true, std::greater<>{});
    case Opcode::FPUnordGreaterThan32:
    case Opcode::FPUnordGreaterThan64:
        return float_compare(false, std::greater<>{});
    case Opcode::FPOrdLessThanEqual32:
    case Opcode::FPOrdLessThanEqual64:
        return float_compare(true, std::less_equal<>{});
    case Opcode::FPUnordLessThanEqual32:
    case Opcode::FPUnordLessThanEqual64:
        return float_compare(false, std::less_equal<>{});
    case Opcode::FPOrdGreaterThanEqual32:
    case Opcode::FPOrdGreaterThanEqual64:
        return float_compare(true, std::greater_equal<>{});
    case Opcode::FPUnordGreaterThanEqual32:
    case Opcode::FPUnordGreaterThanEqual64:
        return float_compare(false, std::greater_equal<>{});

    // Integers.
    case Opcode::IAdd32:
        // Wraps modulo 2^32, and the cast keeps the upper half of the stored bits at zero. The
        // cases below that serve 32-bit and 64-bit opcodes together, such as IEqual and
        // BitwiseAnd, depend on that zero extension.
        return {static_cast<u32>(u32_arg(0) + u32_arg(1))};
    case Opcode::IAdd64:
        return {u64_arg(0) + u64_arg(1)};
    case Opcode::IMul64:
        return {u64_arg(0) * u64_arg(1)};
    case Opcode::UMulHi:
        return {(u64{u32_arg(0)} * u32_arg(1)) >> 32 & 0xFFFFFFFF};
    case Opcode::SMulHi:
        return {static_cast<u32>((s64{s32_arg(0)} * s32_arg(1)) >> 32)};
    case Opcode::MaskedBitCount32: {
        // The bits standing for the lanes below this one, in the low or
        // high half of the wave.
        const u32 first_lane = bool_arg(2) ? 32 : 0;
        // Limits the lane to the chosen half. Lane 40 counts all 32 bits of the low half and, for
        // the high half, the 40 - 32 = 8 lowest bits; lane 5 counts none of the high half.
        // Argument 1 is added, so the low count can be fed into the high one for a total.
        const u32 below = std::clamp(lane, first_lane, first_lane + 32) - first_lane;
        return {static_cast<u32>(std::popcount(u32_arg(0) & Mask(below))) + u32_arg(1)};
    }
    case Opcode::ISub32:
        return {static_cast<u32>(u32_arg(0) - u32_arg(1))};
    case Opcode::ISub64:
        return {u64_arg(0) - u64_arg(1)};
    case Opcode::IMul32:
        return {static_cast<u32>(u32_arg(0) * u32_arg(1))};
    case Opcode::UDiv32:
    case Opcode::UMod32:
        if (u32_arg(1) == 0) {
            Fail(fmt::format("{} by zero: undefined", inst.GetOpcode()));
        }
        return {inst.GetOpcode() == Opcode::UDiv32 ? u32_arg(0) / u32_arg(1)
                                                   : u32_arg(0) % u32_arg(1)};
    case Opcode::INeg32:
        return {static_cast<u32>(0u - u32_arg(0))};
    case Opcode::IAbs32:
        // Negating as unsigned avoids signed overflow: 0x80000000, which has no positive
        // counterpart, stays as it is.
        return {static_cast<u32>(s32_arg(0) < 0 ? 0u - u32_arg(0) : u32_arg(0))};
    case Opcode::ShiftLeftLogical32:
        return {static_cast<u32>(u32_arg(0) << shift_count(32))};
    case Opcode::ShiftLeftLogical64:
        return {u64_arg(0) << shift_count(64)};
    case Opcode::ShiftRightLogical32:
        return {u32_arg(0) >> shift_count(32)};
    case Opcode::ShiftRightLogical64:
        return {u64_arg(0) >> shift_count(64)};
    case Opcode::ShiftRightArithmetic32:
        return {static_cast<u32>(s32_arg(0) >> shift_count(32))};
    case Opcode::ShiftRightArithmetic64:
        return {static_cast<u64>(static_cast<s64>(u64_arg(0)) >> shift_count(64))};
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseAnd64:
        return {u64_arg(0) & u64_arg(1)};
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseOr64:
        return {u64_arg(0) | u64_arg(1)};
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseXor64:
        return {u64_arg(0) ^ u64_arg(1)};
    case Opcode::BitwiseNot32:
        return {static_cast<u32>(~u32_arg(0))};
    case Opcode::BitwiseNot64:
        return {~u64_arg(0)};
    case Opcode::BitFieldInsert32:
    case Opcode::BitFieldInsert64: {
        const u32 width = inst.GetOpcode() == Opcode::BitFieldInsert32 ? 32 : 64;
        const auto [offset, count] = field(width, 2);
        const u64 mask = Mask(count) << offset;
        // Argument 0 is the base and argument 1 the bits to insert. Base 0xFFFF, insert 5, offset
        // 4 and count 4 have the mask 0xF0 and give 0xFF5F. Insert bits beyond the count are cut
        // off by the mask.
        return {(u64_arg(0) & ~mask) | (u64_arg(1) << offset & mask)};
    }
    case Opcode::BitFieldUExtract: {
        const auto [offset, count] = field(32, 1);
        return {u64{u32_arg(0)} >> offset & Mask(count)};
    }
    case Opcode::BitFieldSExtract: {
        const auto [offset, count] = field(32, 1);
        // An empty field has to leave early, because the final shift would otherwise be by 64.
        if (count == 0) {
            return {0};
        }
        // Moves the field's top bit to bit 63 and lets the arithmetic shift below copy it
        // downwards. For 0xF0 at offset 4 with count 4 the shifts are 56 and 60, and the result is
        // -1, stored as 0xFFFFFFFF.
        const s64 shifted = static_cast<s64>(u64{u32_arg(0)} << (64 - offset - count));
        return {static_cast<u32>(shifted >> (64 - count))};
    }
    case Opcode::BitReverse32: {
        u32 value = u32_arg(0);
        u32 reversed = 0;
        for (int i = 0; i < 32; ++i, value >>= 1) {
            reversed = reversed << 1 | (value & 1);
        }
        return {reversed};
    }
    case Opcode::BitCount32:
    case Opcode::BitCount64:
        return {static_cast<u64>(std::popcount(u64_arg(0)))};
    case Opcode::FindUMsb32:
    case Opcode::FindUMsb64:
        return {FindMsb(u64_arg(0))};
    case Opcode::FindSMsb32:
        return {FindSignedMsb(u32_arg(0))};
    case Opcode::FindILsb32:
    case Opcode::FindILsb64:
        return {FindLsb(u64_arg(0))};
    case Opcode::SMin32:
        return {static_cast<u32>(std::min(s32_arg(0), s32_arg(1)))};
    case Opcode::UMin32:
        return {std::min(u32_arg(0), u32_arg(1))};
    case Opcode::SMax32:
        return {static_cast<u32>(std::max(s32_arg(0), s32_arg(1)))};
    case Opcode::UMax32:
        return {std::max(u32_arg(0), u32_arg(1))};
    case Opcode::SMinTri32:
        return {static_cast<u32>(MinTri(s32_arg(0), s32_arg(1), s32_arg(2)))};
    case Opcode::UMinTri32:
        return {MinTri(u32_arg(0), u32_arg(1), u32_arg(2))};
    case Opcode::SMaxTri32:
        return {static_cast<u32>(MaxTri(s32_arg(0), s32_arg(1), s32_arg(2)))};
    case Opcode::UMaxTri32:
        return {MaxTri(u32_arg(0), u32_arg(1), u32_arg(2))};
    case Opcode::SMedTri32:
        return {static_cast<u32>(MedTri(s32_arg(0), s32_arg(1), s32_arg(2)))};
    case Opcode::UMedTri32:
        return {MedTri(u32_arg(0), u32_arg(1), u32_arg(2))};
    case Opcode::SClamp32:
        // std::clamp is undefined for bounds in the wrong order, so this must be checked before
        // the call.
        if (s32_arg(1) > s32_arg(2)) {
            Fail("SClamp32 with its minimum above its maximum: undefined");
        }
        return {static_cast<u32>(std::clamp(s32_arg(0), s32_arg(1), s32_arg(2)))};

    // Comparisons and logic.
    case Opcode::IEqual32:
    case Opcode::IEqual64:
        return b(u64_arg(0) == u64_arg(1));
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
        return b(u64_arg(0) != u64_arg(1));
    // 32-bit operands are zero-extended, so the unsigned 64-bit comparison serves both widths.
    // Signed comparisons cannot share it: -1 would read as 4294967295, so the 32-bit forms go
    // through s32_arg.
    case Opcode::ULessThan32:
    case Opcode::ULessThan64:
        return b(u64_arg(0) < u64_arg(1));
    case Opcode::ULessThanEqual32:
    case Opcode::ULessThanEqual64:
        return b(u64_arg(0) <= u64_arg(1));
    case Opcode::UGreaterThan32:
    case Opcode::UGreaterThan64:
        return b(u64_arg(0) > u64_arg(1));
    case Opcode::UGreaterThanEqual32:
    case Opcode::UGreaterThanEqual64:
        return b(u64_arg(0) >= u64_arg(1));
    case Opcode::SLessThan32:
        return b(s32_arg(0) < s32_arg(1));
    case Opcode::SLessThanEqual32:
        return b(s32_arg(0) <= s32_arg(1));
    case Opcode::SGreaterThan32:
        return b(s32_arg(0) > s32_arg(1));
    case Opcode::SGreaterThanEqual32:
        return b(s32_arg(0) >= s32_arg(1));
    case Opcode::SLessThan64:
        return b(static_cast<s64>(u64_arg(0)) < static_cast<s64>(u64_arg(1)));
    case Opcode::SLessThanEqual64:
        return b(static_cast<s64>(u64_arg(0)) <= static_cast<s64>(u64_arg(1)));
    case Opcode::SGreaterThan64:
        return b(static_cast<s64>(u64_arg(0)) > static_cast<s64>(u64_arg(1)));
    case Opcode::SGreaterThanEqual64:
        return b(static_cast<s64>(u64_arg(0)) >= static_cast<s64>(u64_arg(1)));
    case Opcode::LogicalAnd:
        // Stops at a false first operand and does not read the second, which may then be undefined
        // in this lane. LogicalOr does the same after a true one; LogicalXor reads both.
        return b(bool_arg(0) && bool_arg(1));
    case Opcode::LogicalOr:
        return b(bool_arg(0) || bool_arg(1));
    case Opcode::LogicalXor:
        return b(bool_arg(0) != bool_arg(1));
    case Opcode::LogicalNot:
        return b(!bool_arg(0));
    case Opcode::InverseBallot:
        // Takes this lane's bit from a wave-wide mask in the operand's first element, the reverse
        // of Ballot when the wave is one group.
        return b((u64_arg(0) >> lane & 1) != 0);

    default:
        Fail(fmt::format("opcode {} is not known to the evaluator", inst.GetOpcode()));
    }
}

// Returns the low 32 bits of the first element, so 64-bit results are cut and further vector
// elements are not seen. Nothing is returned for an instruction the lane did not reach or whose
// value is undefined there, which differs from a result of zero.
std::optional<u32> WaveEvaluator::ResultOf(const Shader::IR::Inst& inst, u32 lane) const {
    const auto it = values.find(&inst);
    if (it == values.end() || (it->second.defined >> lane & 1) == 0) {
        return std::nullopt;
    }
    return static_cast<u32>(it->second.lanes[lane][0]);
}

} // namespace ZyrnTest
