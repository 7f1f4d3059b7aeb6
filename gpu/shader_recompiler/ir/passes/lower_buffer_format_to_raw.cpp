// Formatted buffer accesses become raw loads and stores of the format's bytes
// with explicit unpacking, packing, number conversion and component selects,
// since the backend binds every buffer as plain storage. The emitted code
// depends on the descriptor's format and selects, which the pipeline key
// therefore covers.
#include <algorithm>
#include <array>
#include <span>

#include <boost/container/static_vector.hpp>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/value_match.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::CompMapping;
using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using IR::Opcode;

using Components = boost::container::static_vector<IR::F32, 4>;

// The packing layouts and the number formats their builders take; a guest
// pair outside them is refused before a builder sees it.
enum class Layout { None, X4x8, X2x16, X10_11_11, X2_10_10_10 };

// Takes a data format already put through RemapDataFormat. Since every format not listed here
// fails the translation, the default branches of LoadRaw and StoreRaw are left with the
// 32-bit-per-component formats, whose components are whole dwords.
Layout LayoutOf(DataFormat format) {
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format8_8:
    case DataFormat::Format8_8_8_8:
        return Layout::X4x8;
    case DataFormat::Format16:
    case DataFormat::Format16_16:
    case DataFormat::Format16_16_16_16:
        return Layout::X2x16;
    case DataFormat::Format10_11_11:
        return Layout::X10_11_11;
    case DataFormat::Format2_10_10_10:
        return Layout::X2_10_10_10;
    // None means no packing at all: each component fills its own dword, so the access needs no
    // unpack or pack builder.
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        return Layout::None;
    default:
        TRANSLATION_UNREACHABLE_MSG("Unsupported buffer data format: {}", AmdGpu::NameOf(format));
    }
}

// Expects the remapped number format, not the one the guest wrote. A scaled or otherwise converted
// guest format passes if its remapped form is in the list for its layout; the rest of its meaning
// travels in ResolvedBufferFormat::conversion.
void CheckLayoutFormat(Layout layout, NumberFormat format) {
    const bool integer_or_norm = format == NumberFormat::Unorm || format == NumberFormat::Snorm ||
                                 format == NumberFormat::Uint || format == NumberFormat::Sint;
    switch (layout) {
    case Layout::None:
        // The 32-bit formats are read as they are stored.
        TRANSLATION_ASSERT(format == NumberFormat::Uint || format == NumberFormat::Sint ||
                           format == NumberFormat::Float);
        return;
    case Layout::X4x8:
        TRANSLATION_ASSERT_MSG(integer_or_norm, "Unsupported 4x8 number format: {}", format);
        return;
    case Layout::X2x16:
        TRANSLATION_ASSERT_MSG(integer_or_norm || format == NumberFormat::Float,
                               "Unsupported 2x16 number format: {}", format);
        return;
    case Layout::X10_11_11:
        TRANSLATION_ASSERT_MSG(format == NumberFormat::Float,
                               "Unsupported 10_11_11 number format: {}", format);
        return;
    case Layout::X2_10_10_10:
        TRANSLATION_ASSERT_MSG(integer_or_norm, "Unsupported 2_10_10_10 number format: {}", format);
        return;
    }
}

// What one access needs once the guest's format is settled. The data and number formats are the
// remapped ones that drive the raw access and the unpacking; the conversion makes up for what the
// remapping changed, between the unpacked value and the value the shader sees. The component count
// is that of the remapped data format.
struct ResolvedBufferFormat {
    DataFormat data_format;
    NumberFormat num_format;
    CompMapping swizzle;
    IR::NumberConversion conversion;
    u32 num_components;
};

// The format comes whole from one source: a nonzero dfmt in the instruction's flags makes the
// access typed and the descriptor's data format, number format and selects are all ignored; with
// dfmt 0 all three come from the descriptor.
ResolvedBufferFormat ResolveBufferFormat(const IR::BufferInstInfo flags,
                                         const AmdGpu::Buffer& buffer) {
    const bool typed = flags.dfmt != 0;
    const auto data_format =
        typed ? static_cast<DataFormat>(static_cast<u32>(flags.dfmt)) : buffer.GetDataFormat();
    const auto num_format =
        typed ? static_cast<NumberFormat>(static_cast<u32>(flags.nfmt)) : buffer.GetNumberFormat();
    const CompMapping swizzle = typed ? CompMapping{} : buffer.DstSelect();
    // The number format, selects and conversion below are all derived from the data format before
    // remapping, so they must keep taking data_format and not canonical. The layout check is the
    // one step that wants the remapped pair.
    const DataFormat canonical = AmdGpu::RemapDataFormat(data_format);
    const NumberFormat canonical_number = AmdGpu::RemapNumberFormat(num_format, data_format);
    CheckLayoutFormat(LayoutOf(canonical), canonical_number);
    return {
        .data_format = canonical,
        .num_format = canonical_number,
        .swizzle = AmdGpu::RemapSwizzle(data_format, swizzle),
        .conversion = IR::NumberConversionOf(num_format, data_format),
        .num_components = AmdGpu::NumComponents(canonical),
    };
}

// Number of 32-bit words of the formats read and written whole.
u32 DwordsOf(DataFormat format) {
    // Holds for formats made of full dwords: 32_32_32 has 96 bits and gives 3. An 8-bit or 16-bit
    // format would give 0 here, so those must be handled by their own cases before this is called.
    return AmdGpu::NumBitsPerElement(format) / 32;
}

// The raw read and unpacking: a single F32 or a vector with at least the
// format's components.
IR::Value LoadRaw(IR::IREmitter& ir, const IR::Inst& inst, const ResolvedBufferFormat& format) {
    const IR::Value handle = inst.Arg(0);
    const IR::Value address = inst.Arg(1);
    // The flag word is carried over unchanged, so the raw access keeps the addressing options of
    // the formatted one.
    IR::BufferInstInfo info{};
    info.raw = inst.Flags<u32>();
    const NumberFormat nf = format.num_format;
    switch (format.data_format) {
    case DataFormat::Format8:
        // Reads exactly one byte and widens it, because the unpack builder takes a full word.
        // Components 1 to 3 come from the zero upper bits and are dropped, leaving a single F32.
        return ir.CompositeExtract(
            ir.Unpack4x8(nf, IR::U32{ir.UConvert(32, ir.LoadBufferU8(handle, address, info))}), 0);
    case DataFormat::Format16:
        return ir.CompositeExtract(
            ir.Unpack2x16(nf, IR::U32{ir.UConvert(32, ir.LoadBufferU16(handle, address, info))}),
            0);
    case DataFormat::Format8_8:
        // The two bytes land in components 0 and 1. Components 2 and 3 unpack from zero bits,
        // which agrees with the 0.0 LoadBufferFormat returns for components past the format's
        // count.
        return ir.Unpack4x8(nf, IR::U32{ir.UConvert(32, ir.LoadBufferU16(handle, address, info))});
    case DataFormat::Format16_16:
        return ir.Unpack2x16(nf, IR::U32{ir.LoadBufferU32(1, handle, address, info)});
    case DataFormat::Format10_11_11:
        return ir.Unpack10_11_11(nf, IR::U32{ir.LoadBufferU32(1, handle, address, info)});
    case DataFormat::Format2_10_10_10: {
        const IR::Value unpacked =
            ir.Unpack2_10_10_10(nf, IR::U32{ir.LoadBufferU32(1, handle, address, info)});
        if (nf != NumberFormat::Snorm) {
            return unpacked;
        }
        // The unpacking leaves the most negative codes below -1.0 (-512/511,
        // and -2.0 for the two-bit field); SNORM reads them as -1.0.
        std::array<IR::Value, 4> clamped;
        for (u32 i = 0; i < 4; ++i) {
            clamped[i] = ir.FPMax(IR::F32{ir.CompositeExtract(unpacked, i)}, ir.Imm32(-1.0f));
        }
        return ir.CompositeConstruct(clamped);
    }
    case DataFormat::Format8_8_8_8:
        return ir.Unpack4x8(nf, IR::U32{ir.LoadBufferU32(1, handle, address, info)});
    // Each dword holds two halves: components 0 and 1 sit in the first, 2 and 3 in the second.
    // StoreRaw writes the same order.
    case DataFormat::Format16_16_16_16: {
        const IR::Value dwords = ir.LoadBufferU32(2, handle, address, info);
        const IR::Value low = ir.Unpack2x16(nf, IR::U32{ir.CompositeExtract(dwords, 0)});
        const IR::Value high = ir.Unpack2x16(nf, IR::U32{ir.CompositeExtract(dwords, 1)});
        return ir.CompositeConstruct(ir.CompositeExtract(low, 0), ir.CompositeExtract(low, 1),
                                     ir.CompositeExtract(high, 0), ir.CompositeExtract(high, 1));
    }
    // The 32-bit formats, integer ones included, are loaded as F32 without any unpacking, so their
    // bits reach the shader as stored.
    default:
        return ir.LoadBufferF32(static_cast<int>(DwordsOf(format.data_format)), handle, address,
                                info);
    }
}

// The packing and raw write of the converted components `c`, or of `whole`,
// the four components as one vector, when it is given.
void StoreRaw(IR::IREmitter& ir, const IR::Inst& inst, const ResolvedBufferFormat& format,
              const Components& c, const IR::Value& whole) {
    const IR::Value handle = inst.Arg(0);
    const IR::Value address = inst.Arg(1);
    IR::BufferInstInfo info{};
    info.raw = inst.Flags<u32>();
    const NumberFormat nf = format.num_format;
    const IR::F32 zero = ir.Imm32(0.0f);
    // Gives the components in the shape the pack and store builders take: the ready vector, a bare
    // scalar for one component, or a vector of exactly c.size() elements. The copy into an array
    // is needed because the builder takes a span of IR::Value while `c` holds IR::F32.
    const auto joined = [&] {
        if (!whole.IsEmpty()) {
            return whole;
        }
        if (c.size() == 1) {
            return IR::Value{c[0]};
        }
        std::array<IR::Value, 4> values;
        std::copy(c.begin(), c.end(), values.begin());
        return ir.CompositeConstruct(std::span<const IR::Value>{values.data(), c.size()});
    };
    switch (format.data_format) {
    // The zeros fill the word the pack builder expects and are cut off by the narrowing, so one
    // byte is written and its neighbours in the buffer stay untouched. The 16-bit cases below work
    // the same way.
    case DataFormat::Format8:
        ir.StoreBufferU8(
            handle, address,
            IR::U8{ir.UConvert(8, ir.Pack4x8(nf, ir.CompositeConstruct(c[0], zero, zero, zero)))},
            info);
        return;
    case DataFormat::Format16:
        ir.StoreBufferU16(
            handle, address,
            IR::U16{ir.UConvert(16, ir.Pack2x16(nf, ir.CompositeConstruct(c[0], zero)))}, info);
        return;
    case DataFormat::Format8_8:
        ir.StoreBufferU16(
            handle, address,
            IR::U16{ir.UConvert(16, ir.Pack4x8(nf, ir.CompositeConstruct(c[0], c[1], zero, zero)))},
            info);
        return;
    case DataFormat::Format16_16:
        ir.StoreBufferU32(1, handle, address, ir.Pack2x16(nf, joined()), info);
        return;
    case DataFormat::Format10_11_11:
        ir.StoreBufferU32(1, handle, address, ir.Pack10_11_11(nf, joined()), info);
        return;
    case DataFormat::Format2_10_10_10:
        ir.StoreBufferU32(1, handle, address, ir.Pack2_10_10_10(nf, joined()), info);
        return;
    case DataFormat::Format8_8_8_8:
        ir.StoreBufferU32(1, handle, address, ir.Pack4x8(nf, joined()), info);
        return;
    // Reads `c` directly and never `whole`, since each dword packs its own pair. Callers must
    // therefore pass separate components for this format; StoreBufferFormat keeps it off its
    // whole-vector path for that reason.
    case DataFormat::Format16_16_16_16: {
        const IR::U32 low = ir.Pack2x16(nf, ir.CompositeConstruct(c[0], c[1]));
        const IR::U32 high = ir.Pack2x16(nf, ir.CompositeConstruct(c[2], c[3]));
        ir.StoreBufferU32(2, handle, address, ir.CompositeConstruct(low, high), info);
        return;
    }
    // The dword count and the number of components agree here, as each component is one dword:
    // 32_32 stores 2 dwords from a vector of 2.
    default:
        ir.StoreBufferF32(static_cast<int>(DwordsOf(format.data_format)), handle, address, joined(),
                          info);
        return;
    }
}

// The select constants: Zero, One and the unnamed 2 and 3 (as zero).
IR::F32 SelectConstant(IR::IREmitter& ir, AmdGpu::CompSwizzle select) {
    return ir.Imm32(select == AmdGpu::CompSwizzle::One ? 1.0f : 0.0f);
}

// Selects from this value up name a component, whose index is the select minus this value; those
// below are constants. The load and store paths both rely on the component selects being
// consecutive.
constexpr u32 FirstComponentSelect = static_cast<u32>(AmdGpu::CompSwizzle::Red);

// Replaces the uses of `inst` by a four-component vector whatever the format's width. With nothing
// to convert and a full F32x4 at hand, one swizzle does it; a narrower raw value or a pending
// conversion goes through the component-wise path.
void LoadBufferFormat(IR::IREmitter& ir, IR::Inst& inst, const ResolvedBufferFormat& format) {
    const IR::Value raw = LoadRaw(ir, inst, format);
    if (format.conversion == IR::NumberConversion::None && raw.Type() == IR::Type::F32x4) {
        inst.ReplaceUsesWith(IR::ApplySwizzle(ir, raw, format.swizzle));
        return;
    }
    // The selects pick the converted components, or constants, straight into
    // the result: no shuffle of a whole vector, and no component that no
    // select names is extracted or converted.
    std::array<IR::Value, 4> components;
    // Converts a component on first request and keeps it in `components`, so selects naming it
    // twice share one extract and one conversion. A component the format lacks is 0.0 and skips
    // the conversion: with 32_32, a select of the third component has i = 2 and reads 0.0.
    const auto component = [&](u32 i) -> IR::Value {
        if (i >= format.num_components) {
            return ir.Imm32(0.0f);
        }
        if (components[i].IsEmpty()) {
            // A one-component raw value is already a scalar, so there is nothing to extract from.
            const IR::F32 value{format.num_components == 1 ? raw : ComponentOf(ir, raw, i)};
            components[i] = IR::ApplyReadNumberConversion(ir, value, format.conversion);
        }
        return components[i];
    };
    const std::array selects{format.swizzle.r, format.swizzle.g, format.swizzle.b,
                             format.swizzle.a};
    std::array<IR::Value, 4> result;
    for (u32 i = 0; i < 4; ++i) {
        const u32 select = static_cast<u32>(selects[i]);
        // For a one-component format with selects Red, Red, Red, One, this asks for component 0
        // three times, converts it once and puts the constant 1.0 last. Constants are not
        // converted.
        result[i] = select >= FirstComponentSelect ? component(select - FirstComponentSelect)
                                                   : IR::Value{SelectConstant(ir, selects[i])};
    }
    inst.ReplaceUsesWith(ir.CompositeConstruct(result));
}

void StoreBufferFormat(IR::IREmitter& ir, IR::Inst& inst, const ResolvedBufferFormat& format) {
    const IR::Value value = inst.Arg(2);
    // The vector can be packed in one piece when no component needs converting and all four are
    // stored. 16_16_16_16 is excluded because StoreRaw reads its components one by one, and this
    // path passes none.
    if (format.conversion == IR::NumberConversion::None && format.num_components == 4 &&
        format.data_format != DataFormat::Format16_16_16_16) {
        StoreRaw(ir, inst, format, {}, IR::ApplyInverseSwizzle(ir, value, format.swizzle));
        // Comes after StoreRaw, which still reads the handle, address and flags from `inst`. A
        // store has no result to redirect, so it is invalidated where a load has its uses
        // replaced.
        inst.Invalidate();
        return;
    }
    // Each stored channel takes the first position whose select names it, or
    // 0.0 when none does, read straight from the value.
    const std::array selects{format.swizzle.r, format.swizzle.g, format.swizzle.b,
                             format.swizzle.a};
    Components components;
    for (u32 channel = 0; channel < format.num_components; ++channel) {
        // Runs the load's selects backwards. With selects Blue, Green, Red, Alpha, channel 0 is
        // named at position 2, so the value's component 2 is stored first.
        const auto named = std::ranges::find_if(selects, [&](AmdGpu::CompSwizzle select) {
            return static_cast<u32>(select) == FirstComponentSelect + channel;
        });
        const IR::F32 component =
            named == selects.end()
                ? ir.Imm32(0.0f)
                : IR::F32{ComponentOf(ir, value, static_cast<u32>(named - selects.begin()))};
        // The 0.0 of an unnamed channel is converted too, so the buffer receives the stored form
        // of zero.
        components.push_back(IR::ApplyWriteNumberConversion(ir, component, format.conversion));
    }
    StoreRaw(ir, inst, format, components, {});
    inst.Invalidate();
}

} // namespace

// Emits the replacement in front of `inst`, so the new values are defined before the uses they
// take over. The first argument must already be an immediate index into info.buffers, through
// which the descriptor is fetched during translation.
void LowerBufferFormatInst(IR::Block& block, IR::Inst& inst, const Info& info) {
    IR::IREmitter ir{block, IR::Block::InstructionList::s_iterator_to(inst)};
    IR::BufferInstInfo flags{};
    flags.raw = inst.Flags<u32>();
    const bool is_load = inst.GetOpcode() == Opcode::LoadBufferFormatF32;
    const AmdGpu::Buffer buffer = info.buffers[inst.Arg(0).GetU32()].GetSharp(info);
    // Applies to untyped accesses alone: a typed one names its own format and is lowered whatever
    // the descriptor says. With no format from either source, loads yield four zeros and stores
    // are dropped, and the translation goes on.
    if (flags.dfmt == 0 && buffer.GetDataFormat() == DataFormat::FormatInvalid) {
        LOG_WARNING(Render_Recompiler, "Skipping lowering for null buffer sharp");
        if (is_load) {
            const IR::F32 zero = ir.Imm32(0.0f);
            inst.ReplaceUsesWith(ir.CompositeConstruct(zero, zero, zero, zero));
        } else {
            inst.Invalidate();
        }
        return;
    }
    const ResolvedBufferFormat format = ResolveBufferFormat(flags, buffer);
    if (is_load) {
        LoadBufferFormat(ir, inst, format);
    } else {
        StoreBufferFormat(ir, inst, format);
    }
}

void LowerBufferFormatToRaw(IR::Program& program) {
    const Info& info = *program.info;
    for (IR::Block* const block : program.blocks) {
        // The lowering inserts in front of the current instruction and leaves that instruction in
        // the list, so the walk stays valid and does not visit the new code.
        for (IR::Inst& inst : block->Instructions()) {
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32) {
                LowerBufferFormatInst(*block, inst, info);
            }
        }
    }
}

} // namespace Shader::Optimization
