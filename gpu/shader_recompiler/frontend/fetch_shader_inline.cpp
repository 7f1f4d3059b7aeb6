// The call of a fetch shader, replaced by reads of the host's vertex inputs:
// each attribute is converted as its descriptor's formats ask, swizzled by
// its component selectors and written to the registers the fetch shader
// would have filled.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "common/emulator_settings.h"
#include "common/io_file.h"
#include "common/path_util.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

constexpr u32 MaxAttributeIndex = 31; // the inputs end at Param31
// Each attribute is handled as four components, whatever its format holds.
constexpr u32 ComponentCount = 4;

// Tells whether all channels of a format have this width. Packed formats with mixed widths, such
// as Format10_10_10_2, answer false for every width.
bool HasChannelBits(DataFormat format, u32 bits) {
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format8_8:
    case DataFormat::Format8_8_8_8:
        return bits == 8;
    case DataFormat::Format16:
    case DataFormat::Format16_16:
    case DataFormat::Format16_16_16_16:
        return bits == 16;
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        return bits == 32;
    default:
        return false;
    }
}

// How a fetched attribute of these formats becomes the value the guest reads.
NumberConversion AttributeConversion(NumberFormat number_format, DataFormat data_format) {
    switch (number_format) {
    // Narrower or packed unorm attributes are used as the host input delivers them; 32-bit
    // channels are converted in the shader.
    case NumberFormat::Unorm:
        return HasChannelBits(data_format, 32) ? NumberConversion::Unorm32
                                               : NumberConversion::NoConversion;
    case NumberFormat::Uscaled:
        return NumberConversion::UintToScaled;
    case NumberFormat::Sscaled:
        return NumberConversion::SintToScaled;
    // Handled for uniform 8-bit and 16-bit channels, because the conversion depends on the channel
    // width. Any other data format fails the translation.
    case NumberFormat::SnormNz:
        if (HasChannelBits(data_format, 8)) {
            return NumberConversion::Snorm8NonZero;
        }
        if (HasChannelBits(data_format, 16)) {
            return NumberConversion::Snorm16NonZero;
        }
        TRANSLATION_UNREACHABLE_MSG("data_fmt = {}", static_cast<u32>(data_format));
    default:
        return NumberConversion::NoConversion;
    }
}

// The descriptor's selectors as they apply to the fetched components, whose
// order some packed formats reverse.
std::array<u32, ComponentCount> AttributeSelectors(const AmdGpu::Buffer& sharp) {
    const std::array<u32, ComponentCount> s{static_cast<u32>(sharp.dst_sel_x),
                                            static_cast<u32>(sharp.dst_sel_y),
                                            static_cast<u32>(sharp.dst_sel_z),
                                            static_cast<u32>(sharp.dst_sel_w)};
    constexpr u32 SelectW = static_cast<u32>(AmdGpu::CompSwizzle::Alpha);
    constexpr u32 SelectX = static_cast<u32>(AmdGpu::CompSwizzle::Red);
    switch (sharp.GetDataFormat()) {
    // A one-channel format carries its value in x, so a selector asking for w is redirected there:
    // (4, 0, 0, 7) becomes (4, 0, 0, 4). Constant selectors and those for y and z stay as they
    // are.
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32: {
        std::array<u32, ComponentCount> single = s;
        for (u32& selector : single) {
            selector = selector == SelectW ? SelectX : selector;
        }
        return single;
    }
    // The first and third selectors trade places: (4, 5, 6, 1) becomes (6, 5, 4, 1).
    case DataFormat::Format11_11_10:
        return {s[2], s[1], s[0], s[3]};
    // All four selectors are reversed: (4, 5, 6, 7) becomes (7, 6, 5, 4).
    case DataFormat::Format10_10_10_2:
        return {s[3], s[2], s[1], s[0]};
    default:
        return s;
    }
}

// Writes the fetch shader's code bytes next to the other shader dumps.
void DumpFetchShader(const Info& info, const FetchShaderData& data) {
    const auto dump_dir = Common::FS::GetUserPath(Common::FS::PathType::Shader) / "dumps";
    // The error-code overloads keep a file-system failure from throwing, so a failed directory
    // creation does not stop the translation.
    std::error_code ec;
    if (!std::filesystem::exists(dump_dir, ec)) {
        // A failure shows when the file cannot be opened.
        std::filesystem::create_directories(dump_dir, ec);
    }
    // The name carries the hash of the vertex program, which ties the dump to the shader that
    // calls this code.
    const Common::FS::IOFile file{dump_dir / fmt::format("vs_{:#018x}.fetch.bin", info.pgm_hash),
                                  Common::FS::FileAccessMode::Create};
    const u32* code = GetFetchShaderCode(info, info.fetch_shader_sgpr);
    if (code != nullptr) {
        file.WriteRaw<u8>(code, data.code_size);
    }
}

} // namespace

// Replaces the call instruction with IR that reads the host inputs. The parsed data stays in
// fetch_data after this returns.
void Translator::EmitFetch(const GcnInst& inst) {
    // The flag and register must be set before the parse, which reads both from info. With the
    // flag unset and no snapshot installed it would return empty, and the assertion below would
    // fail.
    info.uses_fetch_shader = true;
    info.fetch_shader_sgpr = inst.sources[0].code;
    fetch_data = ParseFetchShader(info);
    // There is no fallback for a fetch shader the parser refuses: the whole translation fails
    // here.
    TRANSLATION_ASSERT(fetch_data.has_value());

    if (EmulatorSettingsImpl::IsDumpShaders()) {
        DumpFetchShader(info, *fetch_data);
    }

    for (const VertexAttribute& attribute : fetch_data->attributes) {
        // Index 31 still maps to Param31; 32 would step past the last input into unrelated
        // attribute values.
        if (attribute.attribute_index > MaxAttributeIndex) {
            TRANSLATION_UNREACHABLE_MSG("Overflow on register arithmetic");
        }
        const auto input = static_cast<IR::Attribute>(
            static_cast<u32>(IR::Attribute::Param0) + attribute.attribute_index);
        // The formats used below come from this descriptor, in which GetSharp has already put a
        // typed load's own formats.
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        std::array<IR::Value, ComponentCount> components;
        const NumberConversion conversion =
            AttributeConversion(sharp.GetNumberFormat(), sharp.GetDataFormat());
        // Conversion is applied per component and before the shuffle, so the constants 0 and 1
        // that a selector may pick are never converted.
        for (u32 i = 0; i < ComponentCount; ++i) {
            const IR::F32 component = ir.GetAttribute(input, i);
            components[i] = conversion == NumberConversion::NoConversion
                                ? component
                                : ApplyReadNumberConversion(ir, component, conversion);
        }
        const IR::Value value = ir.CompositeConstruct(components);
        const auto selectors = AttributeSelectors(sharp);
        // Selectors 0 to 3 pick from (0, 1, 0, 0), 4 to 7 the fetched x to w.
        const IR::Value constants =
            ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
        // Selectors (4, 5, 0, 1) give the fetched x and y, then 0.0 and 1.0.
        const IR::Value shuffled = ir.CompositeShuffle(constants, value, selectors[0],
                                                       selectors[1], selectors[2], selectors[3]);
        for (u32 i = 0; i < ComponentCount; ++i) {
            const IR::F32 component{ir.CompositeExtract(shuffled, i)};
            // The four results go to consecutive registers: first_vgpr 4 fills v4 to v7.
            ir.SetVectorReg(VectorRegister(attribute.first_vgpr, i), component);
        }
    }
}

} // namespace Shader::Gcn
