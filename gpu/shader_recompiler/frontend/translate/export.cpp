// EXP: colours, depth, stencil and sample mask from a fragment shader,
// positions and parameters from a vertex-side one, each component becoming
// a SetAttribute after the conversions the pipeline state asks for.
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

namespace {

using IR::Attribute;

// Targets 0 to 7 are colour buffers. The number also indexes color_buffers and a bit of the 8-bit
// render_target_mask, so a larger limit would overflow both uses.
constexpr u32 LastRenderTarget = 7;
constexpr u32 MrtzTarget = 8;
// Export target numbers and Attribute values must agree: EmitExport casts one to the other and
// compares the target with this range.
constexpr u32 FirstPosition = static_cast<u32>(Attribute::Position0);
constexpr u32 LastPosition = FirstPosition + 3;
constexpr u32 Components = 4;
// Selectors below Red are the constants Zero and One; subtracting this value from a channel
// selector gives a component index from 0 to 3.
constexpr u32 SwizzleFirstChannel = static_cast<u32>(AmdGpu::CompSwizzle::Red);
constexpr u32 ExportComponentMask = 0xF;
// About 0.002 / 255, taken off 8-bit normalised colours on hosts whose
// conversion rounds them to a higher code than the console's does.
constexpr f32 UnormExportBias = 7.8431376e-6f;
// The largest float below 1.0, whose 32-bit unorm code still fits a u32.
constexpr f32 BelowOne = 0.99999994f;
// A power of two, so the float holds it exactly.
constexpr f32 TwoPow32 = 4294967296.0f;

// One colour-buffer export description of the fragment stage, as the
// pipeline cache stores it in 8 bytes: data format in bits 0-5, number
// format in 6-9, number conversion in 10-12, export format in 13-16, the
// component swizzle in bytes 3 to 6.
struct ColorBufferExport {
    AmdGpu::DataFormat data_format;
    AmdGpu::NumberFormat number_format;
    NumberConversion conversion;
    // Zero means the buffer takes no export; otherwise it selects the component mask or the 16-bit
    // unpacking format.
    u32 export_format;
    // Indexed by output component: entry j names the exported component that output j takes.
    std::array<AmdGpu::CompSwizzle, Components> swizzle;
};

// Unpacks a record by shifts rather than by overlaying a struct, so the result does not depend on
// bit-field layout. The last byte of the entry is not read.
ColorBufferExport ReadColorBuffer(const std::array<u8, 8>& entry) {
    // Three bytes are needed because the export format straddles bytes 1 and 2: format 9 is
    // 0x12000 here, with its top bit in byte 2.
    const u32 fields = u32{entry[0]} | u32{entry[1]} << 8 | u32{entry[2]} << 16;
    ColorBufferExport record{
        .data_format = static_cast<AmdGpu::DataFormat>(fields & 0x3F),
        .number_format = static_cast<AmdGpu::NumberFormat>(fields >> 6 & 0xF),
        .conversion = static_cast<NumberConversion>(fields >> 10 & 0x7),
        .export_format = fields >> 13 & 0xF,
        .swizzle = {},
    };
    for (u32 i = 0; i < Components; ++i) {
        record.swizzle[i] = static_cast<AmdGpu::CompSwizzle>(entry[3 + i]);
    }
    return record;
}

// Re-encodes an exported value for a host format that stands in for the
// guest's: the write direction of the number conversion.
IR::F32 ApplyWriteNumberConversion(IR::IREmitter& ir, const IR::F32& value,
                                   NumberConversion conversion) {
    // Colour attributes are written as floats, so an integer code travels as its bit pattern,
    // without a numeric conversion.
    const auto as_float = [&](const IR::U32& bits) { return ir.BitCast<IR::F32, IR::U32>(bits); };
    switch (conversion) {
    case NumberConversion::NoConversion:
        return value;
    case NumberConversion::UintToScaled:
        // An exported 7.0 becomes the integer 7, whose bits are then passed on as a float.
        return as_float(ir.ConvertFToU(32, value));
    case NumberConversion::SintToScaled:
        return as_float(ir.ConvertFToS(32, value));
    case NumberConversion::UnormToSignedUnit:
        // Maps [-1, 1] onto [0, 1]: -1 gives 0, 0 gives 0.5 and 1 gives 1.
        return IR::F32{ir.FPDiv(IR::F32{ir.FPAdd(value, ir.Imm32(1.0f))}, ir.Imm32(2.0f))};
    case NumberConversion::Snorm8NonZero:
    case NumberConversion::Snorm16NonZero: {
        // The code is (value * scale - 1) / 2. For 8 bits, 1.0 gives 127 and -1.0 gives -128; for
        // 16 bits they give 32767 and -32768. The clamp before it keeps larger inputs inside that
        // range.
        const f32 scale = conversion == NumberConversion::Snorm8NonZero ? 255.0f : 65535.0f;
        const IR::F32 clamped{ir.FPClamp(value, ir.Imm32(-1.0f), ir.Imm32(1.0f))};
        const IR::F32 scaled{ir.FPMul(clamped, ir.Imm32(scale))};
        return as_float(ir.ConvertFToS(
            32, IR::F32{ir.FPDiv(ir.FPSub(scaled, ir.Imm32(1.0f)), ir.Imm32(2.0f))}));
    }
    case NumberConversion::Unorm32: {
        // 1.0 times 2^32 does not fit the conversion: the top code is chosen
        // outright, and the product is kept below 2^32.
        const IR::F32 clamped{ir.FPClamp(value, ir.Imm32(0.0f), ir.Imm32(BelowOne))};
        // The largest clamped input gives 4294967040, or 0xFFFFFF00, so the conversion stays in
        // range.
        const IR::U32 code = ir.ConvertFToU(32, IR::F32{ir.FPMul(clamped, ir.Imm32(TwoPow32))});
        // Tests the unclamped value, because the clamped one cannot reach 1.0.
        const IR::U1 is_one = ir.FPGreaterThanEqual(value, ir.Imm32(1.0f));
        return as_float(IR::U32{ir.Select(is_one, ir.Imm32(0xFFFFFFFFu), code)});
    }
    default:
        // SrgbToLinear has no write form.
        TRANSLATION_UNREACHABLE();
    }
}

// True when the format is normalised and its channels are 8 bits wide. Both halves matter: an
// 8-bit Uint or a 16-bit Unorm must keep its exact value.
bool TakesExportBias(const ColorBufferExport& record) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    const bool normalized = record.number_format == NumberFormat::Unorm ||
                            record.number_format == NumberFormat::Snorm ||
                            record.number_format == NumberFormat::Srgb;
    const bool eight_bit = record.data_format == DataFormat::Format8 ||
                           record.data_format == DataFormat::Format8_8 ||
                           record.data_format == DataFormat::Format8_8_8_8;
    return normalized && eight_bit;
}

} // namespace

// Says how the two 16-bit halves of a compressed export register are to be read by Unpack2x16.
// Format 0 has no case; ExportRenderTarget returns before asking for it.
AmdGpu::NumberFormat NumberFormatCompressed(u32 export_format) {
    switch (export_format) {
    case 4:
        return AmdGpu::NumberFormat::Float;
    case 5:
        return AmdGpu::NumberFormat::Unorm;
    case 6:
        return AmdGpu::NumberFormat::Snorm;
    case 7:
        return AmdGpu::NumberFormat::Uint;
    case 8:
        return AmdGpu::NumberFormat::Sint;
    default:
        TRANSLATION_UNREACHABLE_MSG("Unimplemented compressed export format {}", export_format);
    }
}

// Narrows the enable bits to the components that an uncompressed export format carries. Bit i
// stands for source register i.
u32 MaskFromExportFormat(u32 en, u32 export_format) {
    switch (export_format) {
    case 1:
        return en & 0x1; // R
    case 2:
        return en & 0x3; // G, R
    case 3:
        // Components 0 and 3: an enable mask of 0xF becomes 0x9, and the green and blue registers
        // are ignored.
        return en & 0x9; // A, R
    case 9:
        return en; // A, B, G, R
    default:
        TRANSLATION_UNREACHABLE_MSG("Unimplemented uncompressed export format {}", export_format);
    }
}

// Position0 is written through as it stands. The components of Position1 to Position3 have no
// fixed meaning, so each is looked up in `outputs` and sent to the built-in that the pipeline
// state names.
void ExportPosition(IR::IREmitter& ir, const std::array<OutputMap, MaxOutputMaps>& outputs,
                    bool tess_primitive_emulation, Attribute attribute, u32 component,
                    const IR::F32& value) {
    if (attribute == Attribute::Position0) {
        ir.SetAttribute(Attribute::Position0, value, component);
        return;
    }
    // Map 0 belongs to Position1, which is why Position0 has to return first: its subtraction
    // would wrap around.
    const u32 map = static_cast<u32>(attribute) - static_cast<u32>(Attribute::Position1);
    const Output kind = outputs[map][component];
    const auto kind_number = static_cast<u32>(kind);
    switch (kind) {
    case Output::None:
        LOG_WARNING(Render_Recompiler, "The {} component of {} isn't mapped, skipping",
                    "xyzw"[component], attribute);
        return;
    case Output::PointSize:
    case Output::RenderTargetIndex:
    case Output::ViewportIndex:
        if (tess_primitive_emulation) {
            LOG_WARNING(Render,
                        "{} is exported in vertex shader but tessellation-based primitive "
                        "emulation is active. Not implemented yet.",
                        kind);
            return;
        }
        // These built-ins are scalars, so the component of the position export is dropped; it has
        // served its purpose in the lookup.
        return ir.SetAttribute(kind == Output::PointSize           ? Attribute::PointSize
                               : kind == Output::RenderTargetIndex ? Attribute::RenderTargetIndex
                                                                   : Attribute::ViewportIndex,
                               value);
    case Output::EdgeFlag:
    case Output::KillFlag:
    case Output::GsCutFlag:
        TRANSLATION_UNREACHABLE_MSG("Unhandled output {} on attribute {}", kind, attribute);
    default:
        break;
    }
    // Relies on the enum order: the clip distances come last, with the cull distances right before
    // them. ClipDist0 + 2 writes ClipDistance 2. An output kind added to the enum needs its own
    // case above, or it would be taken for a distance.
    if (kind_number >= static_cast<u32>(Output::ClipDist0)) {
        return ir.SetAttribute(Attribute::ClipDistance, value,
                               kind_number - static_cast<u32>(Output::ClipDist0));
    }
    ir.SetAttribute(Attribute::CullDistance, value,
                    kind_number - static_cast<u32>(Output::CullDist0));
}

// Sorts an export by target: colour buffers, then MRTZ, then positions and the remaining
// attributes.
void Translator::EmitExport(const GcnInst& inst) {
    const auto& exp = inst.control.exp;
    // Emitted ahead of the target dispatch, so that it also covers exports that go on to write no
    // component.
    if (info.hw_stage == HwStage::Fragment && exp.vm) {
        // The valid mask: lanes outside EXEC write nothing.
        ir.Discard(ir.LogicalNot(ir.GetExec()));
    }
    const u32 target = static_cast<u32>(exp.target);
    if (target <= LastRenderTarget) {
        return ExportRenderTarget(inst);
    }
    if (target == MrtzTarget) {
        return ExportDepth(inst);
    }
    TRANSLATION_ASSERT_MSG(!exp.compr, "Compressed exports only supported for render targets");
    // With a rectangle or quad list, the vertex shader's outputs feed a tessellation stage that
    // builds the primitive, and ExportPosition skips point size, layer and viewport.
    const bool tess_primitive_emulation =
        info.sw_stage == SwStage::Vertex && runtime_info.vs_sw_info.rect_or_quad_list;
    const auto attribute = static_cast<Attribute>(target);
    // Enable bit i goes with source register i; a cleared bit leaves that component of the
    // attribute unwritten.
    for (u32 i = 0; i < Components; ++i) {
        if ((exp.en >> i & 1) == 0) {
            continue;
        }
        const IR::F32 value = ir.GetVectorReg<IR::F32>(VectorRegister(inst.sources[i].code));
        // Position targets go through the output maps; other targets left at this point, such as
        // parameters, are set directly.
        if (target >= FirstPosition && target <= LastPosition) {
            ExportPosition(ir, runtime_info.vs_info.outputs, tess_primitive_emulation, attribute, i,
                           value);
        } else {
            ir.SetAttribute(attribute, value, i);
        }
    }
}

// Gathers the exported components first, then swizzles, converts and writes them. The two steps
// are separate because an output may take a component from another position.
void Translator::ExportRenderTarget(const GcnInst& inst) {
    const auto& exp = inst.control.exp;
    const u32 target = static_cast<u32>(exp.target);
    // Set before the early return, so the target is recorded even when the export turns out to
    // write nothing.
    info.render_target_mask |= static_cast<u8>(1u << target);
    // With dual-source blending both sources blend into target 0.
    const u32 record_index = target == 1 && runtime_info.fs_info.dual_source_blend ? 0 : target;
    const ColorBufferExport record =
        ReadColorBuffer(runtime_info.fs_info.color_buffers[record_index]);
    const u32 en = static_cast<u32>(exp.en);
    if (record.export_format == 0 || en == 0) {
        return;
    }
    // Indexed by the shader's component order, before the swizzle; an empty entry was not
    // exported.
    std::array<std::optional<IR::F32>, Components> components;
    if (exp.compr) {
        const AmdGpu::NumberFormat format = NumberFormatCompressed(record.export_format);
        for (u32 half = 0; half < 2; ++half) {
            // Two registers carry two components each, and the lower enable bit of each pair is
            // the one tested: bit 0 for components 0 and 1, bit 2 for components 2 and 3.
            if ((en >> (2 * half) & 1) == 0) {
                continue;
            }
            const IR::Value unpacked = ir.Unpack2x16(
                format, ir.GetVectorReg<IR::U32>(VectorRegister(inst.sources[half].code)));
            components[2 * half] = IR::F32{ir.CompositeExtract(unpacked, 0)};
            components[2 * half + 1] = IR::F32{ir.CompositeExtract(unpacked, 1)};
        }
    } else {
        const u32 mask = MaskFromExportFormat(en, record.export_format);
        for (u32 i = 0; i < Components; ++i) {
            if ((mask >> i & 1) != 0) {
                components[i] = ir.GetVectorReg<IR::F32>(VectorRegister(inst.sources[i].code));
            }
        }
    }
    const bool bias = profile.unorm_export_bias && TakesExportBias(record);
    // j is the output component and `source` the exported one. With Blue in swizzle[0], output 0
    // takes exported component 2.
    for (u32 j = 0; j < Components; ++j) {
        // Zero and One leave the component in place.
        const auto selector = static_cast<u32>(record.swizzle[j]);
        const u32 source = selector < SwizzleFirstChannel ? j : selector - SwizzleFirstChannel;
        // A component the shader did not export leaves its output unset rather than writing a
        // default.
        if (!components[source]) {
            continue;
        }
        IR::F32 value = ApplyWriteNumberConversion(ir, *components[source], record.conversion);
        // Comes after the number conversion, so the bias applies to the value the host will round.
        if (bias) {
            value = ir.FPSub(value, ir.Imm32(UnormExportBias));
        }
        // Uses the real target, not record_index: with dual-source blending, target 1 borrows the
        // description of target 0 but keeps its own attribute.
        ir.SetAttribute(static_cast<Attribute>(target), value, j);
    }
}

// Writes the MRTZ export. Components 0, 1 and 2 are depth, stencil and sample mask in both
// layouts; compression changes just how they are packed into registers.
void Translator::ExportDepth(const GcnInst& inst) {
    const auto& exp = inst.control.exp;
    const u32 en = static_cast<u32>(exp.en);
    if (en == 0) {
        return;
    }
    const u32 format = runtime_info.fs_info.z_format & ExportComponentMask;
    std::array<std::optional<IR::F32>, Components> components;
    if (exp.compr) {
        const AmdGpu::NumberFormat number_format = NumberFormatCompressed(format);
        const auto unpack = [&](u32 source) {
            return ir.Unpack2x16(
                number_format, ir.GetVectorReg<IR::U32>(VectorRegister(inst.sources[source].code)));
        };
        // The first register holds depth in its low half and stencil in its high half, and enable
        // bit 0 brings in both.
        if ((en & 0x1) != 0) {
            const IR::Value depth_stencil = unpack(0);
            components[0] = IR::F32{ir.CompositeExtract(depth_stencil, 0)};
            components[1] = IR::F32{ir.CompositeExtract(depth_stencil, 1)};
        }
        // Enable bit 2 selects the second register, whose low half is the sample mask; the high
        // half is not used.
        if ((en & 0x4) != 0) {
            components[2] = IR::F32{ir.CompositeExtract(unpack(1), 0)};
        }
    } else {
        // The pipeline takes only the MRTZ components it has enabled.
        const u32 accepted = runtime_info.fs_info.export_flags & ExportComponentMask;
        // Three masks combine here: the instruction's enables, the pipeline's accepted components
        // and the export format. Enables 0x7 with accepted 0x1 leave depth alone, even in format
        // 9.
        const u32 mask = MaskFromExportFormat(en & accepted, format);
        for (u32 i = 0; i < Components; ++i) {
            if ((mask >> i & 1) != 0) {
                components[i] = ir.GetVectorReg<IR::F32>(VectorRegister(inst.sources[i].code));
            }
        }
    }
    // Stencil and sample mask travel as the bits the shader produced.
    constexpr std::array<Attribute, Components> Outputs{Attribute::Depth, Attribute::StencilRef,
                                                        Attribute::SampleMask, Attribute::Null};
    // The position in Outputs matches the component index, so the order of that array must follow
    // the MRTZ layout.
    for (u32 i = 0; i < Components; ++i) {
        if (components[i]) {
            ir.SetAttribute(Outputs[i], *components[i]);
        }
    }
}

} // namespace Shader::Gcn
