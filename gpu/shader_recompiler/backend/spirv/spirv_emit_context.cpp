/*
 * Declares what a translated shader's SPIR-V module needs before its body is emitted: types,
 * common constants, stage inputs and outputs, push data, buffers, images, samplers and helper
 * functions. The constructor runs these steps in dependency order, guided by the usage flags in
 * `info`, the stage state in `runtime_info` and the host's abilities in `profile`. The ids are
 * kept in members for later emission, and the global variables are gathered in `interfaces`.
 * Descriptor bindings are counted up in `bindings` as resources are declared.
 * DefineBufferProperties, DefineAmdPerVertexAttribs and DefineWorkgroupIndex emit instructions
 * instead, so they must run inside an open function.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/image_bindings.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/motion_vectors.h"

namespace Shader::Backend::SPIRV {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

// Word 3 of a buffer descriptor: bits 27-29 equal to 3 ask for coherence.
constexpr u32 CoherentMode = 3;
// Matches the four uvec4 members ud_regs0 to ud_regs3 of the push data block, 4 * 4 dwords;
// changing one means changing the other.
constexpr u32 UserDataDwords = 16;

// The type an image has from the shader's side: a cube is handled as a 2D array of its faces, and
// an array image that the shader does not address as an array drops to its single-layer type.
// ImageType makes the same choices for the declared SPIR-V type, so a change here has to be made
// there too, or the recorded view type and the declaration disagree.
AmdGpu::ImageType ViewType(const ImageResource& resource, AmdGpu::ImageType type) {
    using enum AmdGpu::ImageType;
    switch (type) {
    case Cube:
        return Color2DArray;
    case Color1DArray:
        return resource.is_array ? type : Color1D;
    case Color2DArray:
        return resource.is_array ? type : Color2D;
    case Color2DMsaaArray:
        return resource.is_array ? type : Color2DMsaa;
    default:
        return type;
    }
}

// One row of the tables below: a guest data format with its number format, and the SPIR-V format
// to declare for the pair.
struct StorageFormat {
    DataFormat data_format;
    NumberFormat number_format;
    spv::ImageFormat format;
};

// The formats that atomics and reads may both declare. Lookups pass a number format that went
// through RemapNumberFormat, so the rows hold remapped values. The two packed three-component
// layouts share one SPIR-V format. A row moved here from the read-only table would also be
// accepted for atomics, where GetFormat now stops the translation.
constexpr std::array StorageFormats{
    StorageFormat{DataFormat::Format8, NumberFormat::Unorm, spv::ImageFormat::R8},
    StorageFormat{DataFormat::Format16, NumberFormat::Uint, spv::ImageFormat::R16ui},
    StorageFormat{DataFormat::Format16, NumberFormat::Float, spv::ImageFormat::R16f},
    StorageFormat{DataFormat::Format8_8, NumberFormat::Unorm, spv::ImageFormat::Rg8},
    StorageFormat{DataFormat::Format32, NumberFormat::Uint, spv::ImageFormat::R32ui},
    StorageFormat{DataFormat::Format32, NumberFormat::Sint, spv::ImageFormat::R32i},
    StorageFormat{DataFormat::Format32, NumberFormat::Float, spv::ImageFormat::R32f},
    StorageFormat{DataFormat::Format16_16, NumberFormat::Float, spv::ImageFormat::Rg16f},
    StorageFormat{DataFormat::Format16_16, NumberFormat::Snorm, spv::ImageFormat::Rg16Snorm},
    StorageFormat{DataFormat::Format10_11_11, NumberFormat::Float,
                  spv::ImageFormat::R11fG11fB10f},
    StorageFormat{DataFormat::Format11_11_10, NumberFormat::Float,
                  spv::ImageFormat::R11fG11fB10f},
    StorageFormat{DataFormat::Format8_8_8_8, NumberFormat::Unorm, spv::ImageFormat::Rgba8},
    StorageFormat{DataFormat::Format8_8_8_8, NumberFormat::Uint, spv::ImageFormat::Rgba8ui},
    StorageFormat{DataFormat::Format32_32, NumberFormat::Uint, spv::ImageFormat::Rg32ui},
    StorageFormat{DataFormat::Format32_32, NumberFormat::Float, spv::ImageFormat::Rg32f},
    StorageFormat{DataFormat::Format16_16_16_16, NumberFormat::Unorm, spv::ImageFormat::Rgba16},
    StorageFormat{DataFormat::Format16_16_16_16, NumberFormat::Float, spv::ImageFormat::Rgba16f},
    StorageFormat{DataFormat::Format32_32_32_32, NumberFormat::Uint, spv::ImageFormat::Rgba32ui},
    StorageFormat{DataFormat::Format32_32_32_32, NumberFormat::Float,
                  spv::ImageFormat::Rgba32f},
};

// Storage reads also name the plain formats atomics have no use for; their
// host views are of the same components in the same order.
constexpr std::array ReadOnlyStorageFormats{
    StorageFormat{DataFormat::Format8, NumberFormat::Snorm, spv::ImageFormat::R8Snorm},
    StorageFormat{DataFormat::Format8, NumberFormat::Uint, spv::ImageFormat::R8ui},
    StorageFormat{DataFormat::Format8, NumberFormat::Sint, spv::ImageFormat::R8i},
    StorageFormat{DataFormat::Format16, NumberFormat::Unorm, spv::ImageFormat::R16},
    StorageFormat{DataFormat::Format16, NumberFormat::Snorm, spv::ImageFormat::R16Snorm},
    StorageFormat{DataFormat::Format16, NumberFormat::Sint, spv::ImageFormat::R16i},
    StorageFormat{DataFormat::Format8_8, NumberFormat::Snorm, spv::ImageFormat::Rg8Snorm},
    StorageFormat{DataFormat::Format8_8, NumberFormat::Uint, spv::ImageFormat::Rg8ui},
    StorageFormat{DataFormat::Format8_8, NumberFormat::Sint, spv::ImageFormat::Rg8i},
    StorageFormat{DataFormat::Format16_16, NumberFormat::Unorm, spv::ImageFormat::Rg16},
    StorageFormat{DataFormat::Format16_16, NumberFormat::Uint, spv::ImageFormat::Rg16ui},
    StorageFormat{DataFormat::Format16_16, NumberFormat::Sint, spv::ImageFormat::Rg16i},
    StorageFormat{DataFormat::Format32_32, NumberFormat::Sint, spv::ImageFormat::Rg32i},
    StorageFormat{DataFormat::Format8_8_8_8, NumberFormat::Snorm, spv::ImageFormat::Rgba8Snorm},
    StorageFormat{DataFormat::Format8_8_8_8, NumberFormat::Sint, spv::ImageFormat::Rgba8i},
    StorageFormat{DataFormat::Format16_16_16_16, NumberFormat::Snorm,
                  spv::ImageFormat::Rgba16Snorm},
    StorageFormat{DataFormat::Format16_16_16_16, NumberFormat::Uint, spv::ImageFormat::Rgba16ui},
    StorageFormat{DataFormat::Format16_16_16_16, NumberFormat::Sint, spv::ImageFormat::Rgba16i},
    StorageFormat{DataFormat::Format32_32_32_32, NumberFormat::Sint, spv::ImageFormat::Rgba32i},
};

// Linear search in which the first row matching both formats wins. What a miss means is left to
// the caller: GetFormat stops the translation, while GetReadFormat tries the next table and then
// settles for Unknown.
std::optional<spv::ImageFormat> FindStorageFormat(std::span<const StorageFormat> table,
                                                  DataFormat data_format,
                                                  NumberFormat number_format) {
    for (const StorageFormat& entry : table) {
        if (entry.data_format == data_format && entry.number_format == number_format) {
            return entry.format;
        }
    }
    return std::nullopt;
}

// A value without an enumerator name gives an empty string, which would leave a hole in the error
// message of ImageType.
std::string_view ImageTypeName(AmdGpu::ImageType type) {
    const std::string_view name = Common::EnumName(type);
    return name.empty() ? "Unknown" : name;
}

// Ties an IR element type to the log2 of its size in bytes and to the BufferDefinition member that
// receives its view. The pointer to member lets DefineBuffers fill the different views in one
// loop.
struct BufferViewType {
    IR::Type type;
    u32 element_shift;
    BufferView BufferDefinition::*view;
};

// The views a buffer gets, in declaration order.
constexpr std::array BufferViewTypes{
    BufferViewType{IR::Type::U64, 3, &BufferDefinition::u64},
    BufferViewType{IR::Type::U32, 2, &BufferDefinition::u32},
    BufferViewType{IR::Type::F32, 2, &BufferDefinition::f32},
    BufferViewType{IR::Type::U16, 1, &BufferDefinition::u16},
    BufferViewType{IR::Type::U8, 0, &BufferDefinition::u8},
};

bool Has(IR::Type mask, IR::Type type) {
    return (mask & type) != IR::Type::Void;
}

// Capture runs while the position buffer has an address.
bool CapturesObjectMotion(const Info& info, const RuntimeInfo& runtime_info,
                          u64 positions_address) {
    // Both stage tests are needed: a vertex shader can also run as hardware stage Local, where its
    // outputs go to the hull stage and not to the rasterizer.
    return info.hw_stage == HwStage::Vertex && info.sw_stage == SwStage::Vertex &&
           runtime_info.vs_info.object_motion && positions_address != 0;
}

} // namespace

// Leaves the module with its declarations and helper functions in place and no function open. The
// order of the Define calls matters: types and constants come first because the others use their
// ids, the push data block and the stage interfaces follow, and the helper functions come last
// because they use the buffer views that DefineBuffers records.
EmitContext::EmitContext(const Profile& profile_, const RuntimeInfo& runtime_info_, Info& info_,
                         Bindings& bindings_, u64 read_images_)
    : Sirit::Module{profile_.supported_spirv}, profile{profile_}, runtime_info{runtime_info_},
      info{info_}, bindings{bindings_}, hw_stage{info_.hw_stage}, sw_stage{info_.sw_stage},
      read_images{read_images_},
      // Read once: the capture code and the module's addressing must agree.
      motion_positions_address{MotionVectors::positions_address.load(std::memory_order_relaxed)},
      motion_params_address{MotionVectors::params_address.load(std::memory_order_relaxed)},
      captures_object_motion{CapturesObjectMotion(info_, runtime_info_, motion_positions_address)},
      uses_physical_storage_buffers{info_.uses_dma || captures_object_motion} {
    // Each stage's user-data words follow those of the earlier stages in the
    // 16 dwords of the push data.
    const u32 user_data_end =
        bindings.user_data + static_cast<u32>(std::popcount(info.user_data_mask));
    // Checked before anything is emitted. With 10 dwords taken by earlier stages and 7 bits set in
    // this stage's mask the end is 17, one dword past ud_regs3, and the translation stops.
    TRANSLATION_ASSERT_MSG(user_data_end <= UserDataDwords,
                           "User data of the pipeline's stages needs {} dwords, more than the "
                           "{} of the push data",
                           user_data_end, UserDataDwords);
    // Pointers in storage class PhysicalStorageBuffer are legal only under the 64-bit physical
    // addressing model. DMA and motion capture both set this flag, so a new user of such pointers
    // has to be added to it as well.
    if (uses_physical_storage_buffers) {
        OpMemoryModel(spv::AddressingModel::PhysicalStorageBuffer64, spv::MemoryModel::GLSL450);
    } else {
        OpMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
    }
    // The hash as text lets a dump of the module be matched to its guest program.
    OpString(fmt::format("{:#x}", info.pgm_hash));
    OpCapability(spv::Capability::Shader);
    DefineArithmeticTypes();
    DefineInterfaces();
    DefineSharedMemory();
    DefineBuffers();
    DefineImagesAndSamplers();
    DefineFunctions();
}

// Records the label under which the code of block `label` ends. The table is indexed directly by
// label id, so a lookup is one read, at the price of slots for ids that are not labels. Growing to
// at least twice the old size keeps copying rare when labels arrive in rising order: with 100
// slots, label 100 gives 200 slots and not 101. Mapping a label again replaces the earlier entry.
void EmitContext::MapLabel(Id label, Id end_label) {
    if (label.value >= label_map.size()) {
        label_map.resize(std::max<std::size_t>(label.value + 1, label_map.size() * 2));
    }
    label_map[label.value] = end_label;
}

// Turns an immediate IR value into an id. Booleans reuse the two constants made at the start, and
// OpConstant returns the same id for the same type and bits, so a repeated number adds no
// declaration. Void gives the empty id, which must not end up as an operand. An F64 immediate
// needs info.uses_fp64, without which F64[1] is not declared. Types without a case here, such as
// U16, are treated as unreachable.
Id EmitContext::ImmediateDef(const IR::Value& value) {
    switch (value.Type()) {
    case IR::Type::Void:
        return Id{};
    case IR::Type::U1:
        return value.GetU1() ? true_value : false_value;
    case IR::Type::U32:
        return ConstU32(value.GetU32());
    case IR::Type::U64:
        return OpConstant(U64, value.GetU64());
    case IR::Type::F32:
        return OpConstant(F32[1], value.GetF32());
    case IR::Type::F64:
        return OpConstant(F64[1], value.GetF64());
    case IR::Type::StringLiteral:
        return OpString(value.GetStringLiteral());
    default:
        UNREACHABLE_MSG("Immediate type {}", value.Type());
    }
}

// Picks the id table by numeric class. Whatever is not Uint or Sint, such as Unorm or Snorm, gives
// F32, because the host converts such formats to float before the shader sees them. The result
// refers to a member of this context; DefineImagesAndSamplers stores its address, which is valid
// as long as the context lives.
const VectorIds& EmitContext::GetAttributeType(NumberFormat format) const {
    switch (format) {
    case NumberFormat::Uint:
        return U32;
    case NumberFormat::Sint:
        return S32;
    default:
        return F32;
    }
}

// Fills the type tables, in which the index is the component count: F32[1] is the scalar, F32[3]
// the vector of three, and index 0 stays unset. Float types of 16 and 64 bits require a capability
// of their own in SPIR-V, so they are declared just for shaders that use them; otherwise F16 and
// F64 hold empty ids.
void EmitContext::DefineArithmeticTypes() {
    const auto named = [this](Id id, std::string_view name) {
        OpName(id, name);
        return id;
    };
    void_id = named(OpTypeVoid(), "void_id");
    U1[1] = named(OpTypeBool(), "bool_id");
    U8 = named(OpTypeInt(8, 0), "u8_id");
    S8 = named(OpTypeInt(8, 1), "i8_id");
    U16 = named(OpTypeInt(16, 0), "u16_id");
    S16 = named(OpTypeInt(16, 1), "i16_id");
    if (info.uses_fp16) {
        F16[1] = named(OpTypeFloat(16), "f16_id");
    }
    if (info.uses_fp64) {
        F64[1] = named(OpTypeFloat(64), "f64_id");
    }
    F32[1] = named(OpTypeFloat(32), "f32_id");
    S32[1] = named(OpTypeInt(32, 1), "i32_id");
    U32[1] = named(OpTypeInt(32, 0), "u32_id");
    U64 = named(OpTypeInt(64, 0), "u64_id");
    // The names of the vectors of 2 to 4 components, by component count.
    using VectorNames = std::array<std::string_view, 5>;
    constexpr VectorNames F16Names{"", "", "f16vec2_id", "f16vec3_id", "f16vec4_id"};
    constexpr VectorNames F64Names{"", "", "f64vec2_id", "f64vec3_id", "f64vec4_id"};
    constexpr VectorNames F32Names{"", "", "f32vec2_id", "f32vec3_id", "f32vec4_id"};
    constexpr VectorNames S32Names{"", "", "i32vec2_id", "i32vec3_id", "i32vec4_id"};
    constexpr VectorNames U32Names{"", "", "u32vec2_id", "u32vec3_id", "u32vec4_id"};
    constexpr VectorNames U1Names{"", "", "bvec2_id", "bvec3_id", "bvec4_id"};
    for (u32 n = 2; n <= 4; ++n) {
        if (info.uses_fp16) {
            F16[n] = named(OpTypeVector(F16[1], n), F16Names[n]);
        }
        if (info.uses_fp64) {
            F64[n] = named(OpTypeVector(F64[1], n), F64Names[n]);
        }
        F32[n] = named(OpTypeVector(F32[1], n), F32Names[n]);
        S32[n] = named(OpTypeVector(S32[1], n), S32Names[n]);
        U32[n] = named(OpTypeVector(U32[1], n), U32Names[n]);
        U1[n] = named(OpTypeVector(U1[1], n), U1Names[n]);
    }

    true_value = OpConstantTrue(U1[1]);
    false_value = OpConstantFalse(U1[1]);
    u8_one_value = OpConstant(U8, 1u);
    u8_zero_value = OpConstant(U8, 0u);
    u16_zero_value = OpConstant(U16, 0u);
    u32_one_value = OpConstant(U32[1], 1u);
    u32_zero_value = OpConstant(U32[1], 0u);
    f32_zero_value = OpConstant(F32[1], 0.0f);
    // The u64 argument selects the overload for 64-bit integers. A plain 1 would select a 32-bit
    // overload, whose value does not have the width of U64.
    u64_one_value = OpConstant(U64, u64{1});
    u64_zero_value = OpConstant(U64, u64{0});
    // Given by its bits, so that the constant is exactly this float, the nearest one to 2 pi,
    // without depending on how a decimal is rounded.
    pi_x2 = OpConstant(F32[1], std::bit_cast<f32>(0x40c90fdbu));

    // These point to one component, not to a whole vector. GetAttributeInfo hands them out, so
    // that a single component of an input or output can be reached with an access chain.
    input_f32 = named(OpTypePointer(spv::StorageClass::Input, F32[1]), "input_f32");
    input_u32 = named(OpTypePointer(spv::StorageClass::Input, U32[1]), "input_u32");
    input_s32 = named(OpTypePointer(spv::StorageClass::Input, S32[1]), "input_s32");
    output_f32 = named(OpTypePointer(spv::StorageClass::Output, F32[1]), "output_f32");
    output_u32 = named(OpTypePointer(spv::StorageClass::Output, U32[1]), "output_u32");
    output_s32 = named(OpTypePointer(spv::StorageClass::Output, S32[1]), "output_s32");

    // SPIR-V instructions with two results return them as a struct. OpUMulExtended wants two equal
    // integer members, and FrexpStruct wants the significand followed by an integer exponent.
    full_result_i32x2 = named(OpTypeStruct(S32[1], S32[1]), "full_result_i32x2");
    full_result_u32x2 = named(OpTypeStruct(U32[1], U32[1]), "full_result_u32x2");
    frexp_result_f32 = named(OpTypeStruct(F32[1], S32[1]), "frexp_result_f32");
    if (info.uses_fp64) {
        frexp_result_f64 = named(OpTypeStruct(F64[1], S32[1]), "frexp_result_f64");
    }
    // DefineReadConst converts addresses to this pointer type. Its storage class needs the
    // physical addressing model, which the constructor selects under the same flag.
    if (info.uses_dma) {
        physical_pointer_type_u32 = OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, U32[1]);
    }
}

void EmitContext::DefineInterfaces() {
    DefinePushDataBlock();
    DefineInputs();
    DefineOutputs();
}

// Declares the push constant block. A member's position is its index in access chains, and
// LoadPushData and DefineBufferProperties get that index by casting a PushData enumerator. A
// member that is added or moved here must therefore be matched in that enumeration and in the
// offsets below.
void EmitContext::DefinePushDataBlock() {
    struct Member {
        std::string_view name;
        Id type;
    };
    const std::array<Member, 13> members{{
        {"xoffset", F32[1]},
        {"yoffset", F32[1]},
        {"xscale", F32[1]},
        {"yscale", F32[1]},
        {"ud_regs0", U32[4]},
        {"ud_regs1", U32[4]},
        {"ud_regs2", U32[4]},
        {"ud_regs3", U32[4]},
        {"buf_offsets0", U32[4]},
        {"buf_offsets1", U32[4]},
        {"buf_offsets2", U32[2]},
        {"motion_param", U32[1]},
        {"scene_size", U32[1]},
    }};
    // Each offset is the sum of the sizes before it: four 4-byte scalars end at 16, the four
    // 16-byte ud_regs at 80, two full offset vectors at 112, the 8-byte one at 120 and the last
    // two words at 128. Vulkan promises at least 128 bytes of push constants, so a device at that
    // minimum has no room for another member.
    constexpr std::array<u32, 13> Offsets{0, 4, 8, 12, 16, 32, 48, 64, 80, 96, 112, 120, 124};
    std::array<Id, 13> types{};
    for (std::size_t i = 0; i < members.size(); ++i) {
        types[i] = members[i].type;
    }
    push_data_type = OpTypeStruct(types);
    OpDecorate(push_data_type, spv::Decoration::Block);
    OpName(push_data_type, "AuxData");
    for (u32 i = 0; i < members.size(); ++i) {
        OpMemberName(push_data_type, i, members[i].name);
        OpMemberDecorate(push_data_type, i, spv::Decoration::Offset, Offsets[i]);
    }
    const Id pointer = OpTypePointer(spv::StorageClass::PushConstant, push_data_type);
    push_data_block = OpVariable(pointer, spv::StorageClass::PushConstant);
    OpName(push_data_block, "push_data");
    // From SPIR-V 1.4 on, an entry point lists the global variables it uses whatever their storage
    // class, not just inputs and outputs. That is why push data, buffers, images and samplers are
    // collected here too.
    interfaces.push_back(push_data_block);
}

// Declares workgroup memory once per element width the shader uses, and nothing if it uses none.
// With one width the variable is a plain array. With several, the variables stand for the same
// bytes, so each becomes a Block struct with an explicit layout and is marked Aliased. Without
// that, a compiler may treat them as separate memory, and a 16-bit load could miss what a 32-bit
// store wrote.
void EmitContext::DefineSharedMemory() {
    constexpr u32 SharedMask = static_cast<u32>(IR::Type::U16 | IR::Type::U32 | IR::Type::U64);
    const u32 widths = info.shared_types & SharedMask;
    if (widths == 0) {
        return;
    }
    TRANSLATION_ASSERT(hw_stage == HwStage::Compute);
    const u32 total = info.extra_shared_memory_size + runtime_info.cs_info.shared_memory_size;
    const bool aliased = std::popcount(widths) > 1;
    struct Width {
        IR::Type type;
        u32 bytes;
        Id element;
        Id* variable;
        Id* variable_type;
        Id* element_pointer;
        std::string_view name;
    };
    const std::array<Width, 3> kinds{{
        {IR::Type::U16, 2, U16, &shared_mem_u16, &shared_memory_u16_type, &shared_u16,
         "shared_mem_u16"},
        {IR::Type::U32, 4, U32[1], &shared_mem_u32, &shared_memory_u32_type, &shared_u32,
         "shared_mem_u32"},
        {IR::Type::U64, 8, U64, &shared_mem_u64, &shared_memory_u64_type, &shared_u64,
         "shared_mem_u64"},
    }};
    for (const Width& width : kinds) {
        if ((widths & static_cast<u32>(width.type)) == 0) {
            continue;
        }
        // An array needs one element at least, whatever size the guest gave.
        const u32 count = std::max<u32>((total + width.bytes - 1) / width.bytes, 1);
        // The count is rounded up so that a partial last element stays addressable: 10 bytes give
        // 5 elements of 2 bytes, 3 of 4 bytes and 2 of 8 bytes.
        Id type = OpTypeArray(width.element, ConstU32(count));
        // The stride and the member offset 0 put element i of each variable at byte i * width, so
        // the widths line up over the same memory. The struct also adds a level to access chains:
        // an element is then reached through member 0 first, which is not so for the plain array
        // of the single-width case.
        if (aliased) {
            OpDecorate(type, spv::Decoration::ArrayStride, width.bytes);
            type = OpTypeStruct(type);
            OpDecorate(type, spv::Decoration::Block);
            OpMemberDecorate(type, 0, spv::Decoration::Offset, 0u);
        }
        *width.variable_type = type;
        const Id pointer = OpTypePointer(spv::StorageClass::Workgroup, type);
        const Id variable = OpVariable(pointer, spv::StorageClass::Workgroup);
        if (aliased) {
            OpDecorate(variable, spv::Decoration::Aliased);
        }
        OpName(variable, width.name);
        interfaces.push_back(variable);
        *width.variable = variable;
        *width.element_pointer = OpTypePointer(spv::StorageClass::Workgroup, width.element);
    }
}

void EmitContext::DefineBuffers() {
    for (u32 index = 0; index < info.buffers.size(); ++index) {
        const BufferResource& resource = info.buffers[index];
        // For SharedMemory the short circuit skips the descriptor. Such a buffer is coherent
        // regardless, so that invocations can see what others write to it.
        const bool coherent = resource.kind == BufferKind::SharedMemory ||
                              resource.GetSharp(info).memory_type == CoherentMode;
        switch (resource.kind) {
        case BufferKind::Flatbuf:
            flatbuf_index = index;
            break;
        case BufferKind::BdaPagetable:
            bda_pagetable_index = index;
            break;
        case BufferKind::FaultBuffer:
            fault_buffer_index = index;
            break;
        default:
            break;
        }
        BufferDefinition& definition = buffers.emplace_back();
        // Two counters run side by side: bindings.buffer numbers the buffers and picks the offset
        // byte in the push data, while bindings.unified is the descriptor binding, which images
        // and samplers continue.
        definition.binding = bindings.buffer;
        definition.kind = resource.kind;
        // Each guest buffer's offset is one byte of the push data.
        TRANSLATION_ASSERT_MSG(!profile.needs_buffer_offsets ||
                                   resource.kind != BufferKind::Guest ||
                                   definition.binding < MaxBufferOffsets,
                               "Buffer number {} has no offset byte: the push data holds {}",
                               definition.binding, MaxBufferOffsets);
        ++bindings.buffer;
        for (const BufferViewType& view : BufferViewTypes) {
            if (!Has(resource.type_mask, view.type)) {
                continue;
            }
            Id element{};
            switch (view.type) {
            case IR::Type::U64:
                element = U64;
                break;
            case IR::Type::U32:
                element = U32[1];
                break;
            case IR::Type::F32:
                element = F32[1];
                break;
            case IR::Type::U16:
                element = U16;
                break;
            // U8 arrives here, being the one type of BufferViewTypes without a case of its own. A
            // type added to that table needs a case as well, or its view would be made of bytes.
            default:
                element = U8;
                break;
            }
            definition.*view.view = DefineBuffer(resource.written, coherent, view.element_shift,
                                                 resource.kind, element);
        }
        ++bindings.unified;
    }
}

// Makes one typed view of a buffer: a struct holding a runtime array of `element`, a variable of
// it at the current binding, and the pointer type for a single element that access chains into the
// view produce. `element_shift` is the log2 of the element's size and must agree with `element`,
// because the array stride is computed from it: 3 gives 8 bytes for U64.
BufferView EmitContext::DefineBuffer(bool written, bool coherent, u32 element_shift,
                                     BufferKind kind, Id element) {
    const Id array = OpTypeRuntimeArray(element);
    const Id block = OpTypeStruct(array);
    // Types are deduplicated, so buffers with the same element type get the same array and struct
    // ids. Decorating those again would repeat a decoration on one id, which SPIR-V does not
    // allow; the list remembers the arrays that are done.
    if (std::ranges::find(decorated_runtime_arrays, array) == decorated_runtime_arrays.end()) {
        decorated_runtime_arrays.push_back(array);
        OpDecorate(array, spv::Decoration::ArrayStride, 1u << element_shift);
        OpDecorate(block, spv::Decoration::Block);
        OpMemberName(block, 0, "data");
        OpMemberDecorate(block, 0, spv::Decoration::Offset, 0u);
    }
    const Id pointer = OpTypePointer(spv::StorageClass::StorageBuffer, block);
    const Id variable = OpVariable(pointer, spv::StorageClass::StorageBuffer);
    OpDecorate(variable, spv::Decoration::Binding, bindings.unified);
    OpDecorate(variable, spv::Decoration::DescriptorSet, 0u);
    // A buffer this shader does not write becomes NonWritable even when coherence was asked for;
    // the Coherent decoration goes to written buffers.
    if (!written) {
        OpDecorate(variable, spv::Decoration::NonWritable);
    } else if (coherent) {
        OpDecorate(variable, spv::Decoration::Coherent);
    }
    switch (kind) {
    case BufferKind::Flatbuf:
        OpName(variable, "srt_flatbuf");
        break;
    case BufferKind::BdaPagetable:
        OpName(variable, "bda_pagetable");
        break;
    case BufferKind::FaultBuffer:
        OpName(variable, "fault_buffer");
        break;
    case BufferKind::GdsBuffer:
        OpName(variable, "gds_buffer");
        break;
    case BufferKind::SharedMemory:
        OpName(variable, "ssbo_shmem");
        break;
    case BufferKind::ClipPlanes:
        OpName(variable, "clip_planes");
        break;
    default:
        OpName(variable, fmt::format("ssbo_{}", bindings.buffer));
        break;
    }
    interfaces.push_back(variable);
    return {variable, OpTypePointer(spv::StorageClass::StorageBuffer, element)};
}

// Unpacks the byte offsets of guest buffers from the push data and prepares them in element units.
// It emits loads, so it must be called in the open function at a point that dominates the buffer
// accesses using the ids. When the host needs no offsets, and for buffers that are not guest ones,
// the offset ids stay empty.
void EmitContext::DefineBufferProperties() {
    if (!profile.needs_buffer_offsets) {
        return;
    }
    const Id pointer = OpTypePointer(spv::StorageClass::PushConstant, U32[1]);
    for (std::size_t index = 0; index < buffers.size(); ++index) {
        BufferDefinition& buffer = buffers[index];
        if (buffer.kind != BufferKind::Guest) {
            continue;
        }
        const u32 b = buffer.binding;
        // An offset is one byte, with four bytes to a word and four words to a full member. Buffer
        // 22 is in member BufOffsets0 + 1, in word (22 >> 2) & 3 = 1, at bit (22 * 8) & 24 = 16,
        // which is byte 16 + 4 + 2 of the offsets.
        const u32 member = static_cast<u32>(PushData::BufOffsets0) + b / 16;
        const Id word = OpLoad(U32[1], OpAccessChain(pointer, push_data_block, ConstU32(member),
                                                     ConstU32((b >> 2) & 3)));
        buffer.offset = OpBitFieldUExtract(U32[1], word, ConstU32((b * 8) & 24), ConstU32(8));
        OpName(buffer.offset, fmt::format("buf{}_off", b));
        const IR::Type mask = info.buffers[index].type_mask;
        // Dividing once here spares a shift at each access. A byte offset of 24 becomes 12 for
        // 16-bit elements, 6 for 32-bit and 3 for 64-bit ones. The result is exact for offsets
        // that are multiples of the element size.
        if (Has(mask, IR::Type::U16)) {
            buffer.offset_word = OpShiftRightLogical(U32[1], buffer.offset, ConstU32(1));
            OpName(buffer.offset_word, fmt::format("buf{}_word_off", b));
        }
        if (Has(mask, IR::Type::U32)) {
            buffer.offset_dword = OpShiftRightLogical(U32[1], buffer.offset, ConstU32(2));
            OpName(buffer.offset_dword, fmt::format("buf{}_dword_off", b));
        }
        if (Has(mask, IR::Type::U64)) {
            buffer.offset_qword = OpShiftRightLogical(U32[1], buffer.offset, ConstU32(3));
            OpName(buffer.offset_qword, fmt::format("buf{}_qword_off", b));
        }
    }
}

// Declares a variable per image and then one per sampler, with bindings that continue after those
// of the buffers. `images` and `samplers` keep the order of the lists in `info`, so the same index
// serves both. Whoever builds the host's descriptor layout has to count the bindings in this same
// order.
void EmitContext::DefineImagesAndSamplers() {
    const std::string_view stage = NameOf(hw_stage);
    for (u32 index = 0; index < info.images.size(); ++index) {
        const ImageResource& resource = info.images[index];
        const AmdGpu::Image image = resource.GetSharp(info);
        const NumberFormat number_class =
            AmdGpu::RemapNumberFormat(image.GetNumberFormat(), image.GetDataFormat());
        // The sampled type of an image must have the numeric class of the host's view: unsigned,
        // signed or float. It is taken as the scalar, data_types[1].
        const VectorIds& data_types = GetAttributeType(number_class);
        // Bit `index` of the mask belongs to image `index`. For a storage image it decides whether
        // StorageImageFormat may have to declare a format.
        const bool read = (read_images >> index & 1) != 0;
        const Id image_type = ImageType(*this, resource, image, data_types[1],
                                        StorageImageFormat(resource, image, read, profile));
        // In Dynamic mip mode the variable is an array of `count` images, otherwise a single
        // image. The binding counter moves on by `count` afterwards: an array of 5 at binding 7
        // puts the next resource at 12.
        const u32 count = ImageBindingCount(resource.mip_mode, image);
        const Id variable_type =
            resource.mip_mode == MipMode::Dynamic ? OpTypeArray(image_type, ConstU32(count))
                                                  : image_type;
        const Id variable = OpVariable(OpTypePointer(spv::StorageClass::UniformConstant,
                                                     variable_type),
                                       spv::StorageClass::UniformConstant);
        OpDecorate(variable, spv::Decoration::Binding, bindings.unified);
        OpDecorate(variable, spv::Decoration::DescriptorSet, 0u);
        OpName(variable, fmt::format("{}_img{}", stage, index));
        bindings.unified += count;
        // sampled_type has two meanings: for a written image it is the scalar type of the texels,
        // for others the combined type that OpSampledImage produces from image and sampler.
        images.push_back({
            .data_types = &data_types,
            .id = variable,
            .sampled_type = resource.is_written ? data_types[1] : OpTypeSampledImage(image_type),
            .image_type = image_type,
            .view_type = ViewType(resource, image.GetType()),
            .is_integer = number_class == NumberFormat::Uint || number_class == NumberFormat::Sint,
            .is_storage = resource.is_written,
            .mip_mode = resource.mip_mode,
        });
        interfaces.push_back(variable);
    }
    // Image atomics work through a texel pointer, not on the image itself, and OpImageTexelPointer
    // wants a pointer type in storage class Image. Without an atomic image both ids stay empty.
    if (std::ranges::any_of(info.images, [](const ImageResource& r) { return r.is_atomic; })) {
        image_u32 = OpTypePointer(spv::StorageClass::Image, U32[1]);
        image_f32 = OpTypePointer(spv::StorageClass::Image, F32[1]);
    }
    if (info.samplers.size() == 0) {
        return;
    }
    sampler_type = OpTypeSampler();
    sampler_pointer_type = OpTypePointer(spv::StorageClass::UniformConstant, sampler_type);
    for (u32 index = 0; index < info.samplers.size(); ++index) {
        const Id variable = OpVariable(sampler_pointer_type, spv::StorageClass::UniformConstant);
        OpDecorate(variable, spv::Decoration::Binding, bindings.unified);
        OpDecorate(variable, spv::Decoration::DescriptorSet, 0u);
        OpName(variable, fmt::format("{}_samp{}", stage, index));
        ++bindings.unified;
        samplers.push_back(variable);
        interfaces.push_back(variable);
    }
}

// Builds the SPIR-V type of an image from the guest descriptor's type. Cubes become 2D arrays, and
// whether an array type is declared as one follows resource.is_array, which is how the shader
// addresses it, and not the descriptor. The result has to stay in step with ViewType. A type that
// is not listed stops the translation.
Id ImageType(EmitContext& ctx, const ImageResource& resource, const AmdGpu::Image& image,
             Id sampled_type, spv::ImageFormat format) {
    // In OpTypeImage, 2 marks an image used without a sampler, as a storage image, and 1 marks one
    // that is used with a sampler. The 0 for the depth operand below says that it is not a depth
    // image.
    const u32 sampled = resource.is_written ? 2 : 1;
    const auto make = [&](spv::Dim dim, bool arrayed, bool multisampled) {
        return ctx.OpTypeImage(sampled_type, dim, 0, arrayed ? 1 : 0, multisampled ? 1 : 0,
                               sampled, format);
    };
    using enum AmdGpu::ImageType;
    const AmdGpu::ImageType type = image.GetType();
    switch (type) {
    case Cube:
        return make(spv::Dim::Dim2D, true, false);
    case Color1D:
        return make(spv::Dim::Dim1D, false, false);
    case Color2D:
        return make(spv::Dim::Dim2D, false, false);
    case Color3D:
        return make(spv::Dim::Dim3D, false, false);
    case Color1DArray:
        return make(spv::Dim::Dim1D, resource.is_array, false);
    case Color2DArray:
        return make(spv::Dim::Dim2D, resource.is_array, false);
    case Color2DMsaa:
        return make(spv::Dim::Dim2D, false, true);
    case Color2DMsaaArray:
        return make(spv::Dim::Dim2D, resource.is_array, true);
    default:
        TRANSLATION_UNREACHABLE_MSG("Invalid texture type {}", ImageTypeName(type));
    }
}

// The format of an atomic image. There is no fallback to Unknown: a pair of formats missing from
// the table stops the translation, so supporting atomics on another format means adding a row to
// StorageFormats.
spv::ImageFormat GetFormat(const AmdGpu::Image& image) {
    const DataFormat data_format = image.GetDataFormat();
    const NumberFormat number_format =
        AmdGpu::RemapNumberFormat(image.GetNumberFormat(), data_format);
    if (const auto format = FindStorageFormat(StorageFormats, data_format, number_format)) {
        return *format;
    }
    TRANSLATION_UNREACHABLE_MSG("Unknown storage format data_format={}, num_format={}",
                                data_format, number_format);
}

// Searches the table shared with atomics first and then the read-only one. A miss in both is not
// an error here: it gives Unknown, which StorageImageFormat logs before using it.
spv::ImageFormat GetReadFormat(const AmdGpu::Image& image) {
    const DataFormat data_format = image.GetDataFormat();
    const NumberFormat number_format =
        AmdGpu::RemapNumberFormat(image.GetNumberFormat(), data_format);
    if (const auto format = FindStorageFormat(StorageFormats, data_format, number_format)) {
        return *format;
    }
    return FindStorageFormat(ReadOnlyStorageFormats, data_format, number_format)
        .value_or(spv::ImageFormat::Unknown);
}

// Decides whether a storage image names its format. Atomics need one. Images that are not written,
// not read, or read on a host that supports formatless reads get Unknown, and the rest get their
// read format. Naming a format ties the shader to views of that format, which Unknown does not, so
// it is done just where it is needed.
spv::ImageFormat StorageImageFormat(const ImageResource& resource, const AmdGpu::Image& image,
                                    bool read, const Profile& profile) {
    if (resource.is_atomic) {
        return GetFormat(image);
    }
    if (!resource.is_written || !read || profile.supports_image_read_without_format) {
        return spv::ImageFormat::Unknown;
    }
    const spv::ImageFormat format = GetReadFormat(image);
    if (format == spv::ImageFormat::Unknown) {
        LOG_WARNING(Render_Recompiler,
                    "Storage image read of data_format={}, num_format={} has no declared "
                    "format, which the host cannot read without",
                    image.GetDataFormat(), image.GetNumberFormat());
    }
    return format;
}

// Emits the helper functions that the usage flags ask for; the ids of the others stay empty.
// get_bda_pointer has to come before the two ReadConst helpers, which call it and assert that its
// id exists.
void EmitContext::DefineFunctions() {
    if (info.uses_pack_10_11_11) {
        f32_to_uf11 = DefineFloat32ToUfloatM5(6, "f32_to_uf11");
        f32_to_uf10 = DefineFloat32ToUfloatM5(5, "f32_to_uf10");
    }
    if (info.uses_unpack_10_11_11) {
        uf11_to_f32 = DefineUfloatM5ToFloat32(6, "uf11_to_f32");
        uf10_to_f32 = DefineUfloatM5ToFloat32(5, "uf10_to_f32");
    }
    if (info.uses_dma) {
        get_bda_pointer = DefineGetBdaPointer();
    }
    // Bit 0 asks for the variant that can fall back on the flat buffer, bit 1 for the one that
    // cannot. A shader may set both and then gets two functions.
    if ((info.readconst_types & 1) != 0) {
        LOG_DEBUG(Render_Recompiler, "Shader {:#x} uses immediate ReadConst", info.pgm_hash);
        read_const = DefineReadConst(false);
    }
    if ((info.readconst_types & 2) != 0) {
        LOG_DEBUG(Render_Recompiler, "Shader {:#x} uses dynamic ReadConst", info.pgm_hash);
        read_const_dynamic = DefineReadConst(true);
    }
}

// Emits a function that packs a 32-bit float into an unsigned float with 5 exponent bits and
// `mantissa_bits` mantissa bits: 6 gives the 11-bit format and 5 the 10-bit one. The code has no
// branches. It computes the denormal and the normal encoding for whatever input arrives and picks
// one with OpSelect, so a candidate computed outside its range may be meaningless and is dropped.
Id EmitContext::DefineFloat32ToUfloatM5(u32 mantissa_bits, std::string_view name) {
    const u32 m = mantissa_bits;
    // For m = 6 infinity is 31 << 6 = 0x7C0, and the largest finite value below is (30 << 6) | 63
    // = 0x7BF.
    const u32 infinity = 31u << m;
    // Finite values above the format's range become its largest finite value.
    const u32 largest = (30u << m) | ((1u << m) - 1);

    const Id function = OpFunction(U32[1], spv::FunctionControlMask::MaskNone,
                                   OpTypeFunction(U32[1], F32[1]));
    const Id x = OpFunctionParameter(F32[1]);
    OpName(function, name);
    current_label = OpLabel();

    const Id bits = OpBitcast(U32[1], x);
    // The exponent field less its bias of 127, kept signed because it is negative for values below
    // 1. For 1.5 `e` is 0; for a 32-bit denormal it is -127 and ends up in the denormal case.
    const Id biased =
        OpBitcast(S32[1], OpBitFieldUExtract(U32[1], bits, ConstU32(23), ConstU32(8)));
    const Id e = OpISub(S32[1], biased, ConstS32(127));
    // Works on the bits and not on the value, so that negative zero and negative infinity, whose
    // sign bit is set, are caught too.
    const Id negative_or_zero =
        OpLogicalOr(U1[1], OpIEqual(U1[1], bits, u32_zero_value),
                    OpINotEqual(U1[1], OpBitwiseAnd(U32[1], bits, ConstU32(0x80000000u)),
                                u32_zero_value));
    const Id nan = OpIsNan(U1[1], x);
    const Id inf = OpIsInf(U1[1], x);
    // The smallest normal value of the format is 2^-14, so an exponent of -15 or less needs the
    // denormal encoding.
    const Id denormal = OpSLessThanEqual(U1[1], e, ConstS32(-15));

    // A denormal d stands for d * 2^-(m + 14), so multiplying by 2^(m + 14) recovers d. For m = 6
    // the scale is 2^20, and 2^-15 gives d = 32.
    const f32 denormal_scale = static_cast<f32>(1u << (m + 14));
    const Id d0 =
        OpConvertFToU(U32[1], OpRoundEven(F32[1], OpFMul(F32[1], x, ConstF32(denormal_scale))));
    // Rounding can lift a value just under 2^-14 to 1 << m. That is already the bit pattern of the
    // smallest normal value: for m = 6, 64 reads as exponent 1 and mantissa 0, so no separate
    // encoding is needed.
    const Id rounded_to_normal =
        OpINotEqual(U1[1], OpShiftRightLogical(U32[1], d0, ConstU32(m)), u32_zero_value);
    const Id d = OpSelect(U32[1], rounded_to_normal, ConstU32(1u << m), d0);

    // Scales x by 2^(m - e), which puts its leading one at bit m. For m = 6, 1.5 becomes 96, whose
    // low 6 bits are 32; with the exponent 0 + 15 the result is (15 << 6) | 32 = 0x3E0.
    const Id m0 = OpConvertFToU(
        U32[1],
        OpRoundEven(F32[1], OpLdexp(F32[1], x, OpISub(S32[1], ConstS32(static_cast<s32>(m)), e))));
    // Rounding can reach the next power of two. For m = 6, 1.999 becomes 128, which is halved to
    // 64 while the exponent goes up by one; the mask then removes the leading one, and the result
    // is 16 << 6, the encoding of 2.0.
    const Id carry = OpUGreaterThanEqual(U1[1], m0, ConstU32(2u << m));
    const Id mantissa = OpSelect(U32[1], carry, OpShiftRightLogical(U32[1], m0, ConstU32(1)), m0);
    const Id exponent = OpSelect(S32[1], carry, OpIAdd(S32[1], e, ConstS32(1)), e);
    const Id normal = OpBitFieldInsert(
        U32[1], OpBitwiseAnd(U32[1], mantissa, ConstU32((1u << m) - 1)),
        OpBitcast(U32[1], OpIAdd(S32[1], exponent, ConstS32(15))), ConstU32(m), ConstU32(5));
    // Tests the exponent after the carry, so a value that rounds up to 2^16 is clamped as well.
    // Otherwise its exponent field would be 16 + 15 = 31, which means infinity.
    const Id overflow = OpSGreaterThan(U1[1], exponent, ConstS32(15));
    const Id clamped = OpSelect(U32[1], overflow, ConstU32(largest), normal);

    // The later selects win, so their order matters. Infinity and NaN replace the arithmetic
    // result, a NaN being infinity with the lowest mantissa bit set. The zero for negative input
    // comes last, so that negative infinity gives zero and not infinity.
    Id result = OpSelect(U32[1], denormal, d, clamped);
    result = OpSelect(U32[1], inf, ConstU32(infinity), result);
    result = OpSelect(U32[1], nan, ConstU32(infinity | 1), result);
    result = OpSelect(U32[1], negative_or_zero, u32_zero_value, result);
    OpReturnValue(result);
    OpFunctionEnd();
    return function;
}

// Emits the reverse of DefineFloat32ToUfloatM5. A normal value is 2^(exponent - 15) * (1 +
// mantissa / 2^m): for m = 6, 0x3E0 has exponent 15 and mantissa 32 and gives 1 * (1 + 32 / 64) =
// 1.5. Again the cases are computed side by side and selected. Bits of `v` above the format are
// ignored, because the fields are extracted by width.
Id EmitContext::DefineUfloatM5ToFloat32(u32 mantissa_bits, std::string_view name) {
    const u32 m = mantissa_bits;
    const Id function = OpFunction(F32[1], spv::FunctionControlMask::MaskNone,
                                   OpTypeFunction(F32[1], U32[1]));
    const Id v = OpFunctionParameter(U32[1]);
    OpName(function, name);
    current_label = OpLabel();

    const Id exponent = OpBitFieldUExtract(U32[1], v, ConstU32(m), ConstU32(5));
    const Id mantissa = OpBitFieldUExtract(U32[1], v, u32_zero_value, ConstU32(m));
    const Id mf = OpConvertUToF(F32[1], mantissa);

    // Makes 2^k by shifting an integer 1, which converts to float exactly. k runs from -15 to 16,
    // and a negative k uses the reciprocal: -3 gives 1 / 8. The shift for the other sign gets a
    // huge unsigned count, whose result is undefined in SPIR-V, and the select on below_one
    // discards it.
    const Id k = OpISub(S32[1], OpBitcast(S32[1], exponent), ConstS32(15));
    const Id below_one = OpSLessThan(U1[1], k, ConstS32(0));
    const Id down =
        OpFDiv(F32[1], ConstF32(1.0f),
               OpConvertUToF(F32[1], OpShiftLeftLogical(U32[1], u32_one_value,
                                                        OpBitcast(U32[1], OpSNegate(S32[1], k)))));
    const Id up =
        OpConvertUToF(F32[1], OpShiftLeftLogical(U32[1], u32_one_value, OpBitcast(U32[1], k)));
    const Id scale = OpSelect(F32[1], below_one, down, up);
    const Id fraction = OpFMul(F32[1], mf, ConstF32(1.0f / static_cast<f32>(1u << m)));
    const Id normal = OpFMul(F32[1], scale, OpFAdd(F32[1], ConstF32(1.0f), fraction));

    // Exponent 31 becomes the largest 32-bit float exponent: with mantissa 0 these are the bits of
    // infinity, otherwise those of a NaN.
    const Id special = OpBitcast(F32[1], OpBitwiseOr(U32[1], mantissa, ConstU32(0x7f800000u)));
    Id result = OpSelect(F32[1], OpIEqual(U1[1], exponent, ConstU32(31)), special, normal);
    // With exponent 0 there is no implied leading one, so the value is mantissa * 2^-(m + 14); for
    // m = 6 a mantissa of 32 gives 2^-15. The select below replaces `normal`, which assumed the
    // leading one.
    const Id denormal =
        OpSelect(F32[1], OpINotEqual(U1[1], mantissa, u32_zero_value),
                 OpFMul(F32[1], mf, ConstF32(1.0f / static_cast<f32>(1u << (m + 14)))),
                 f32_zero_value);
    result = OpSelect(F32[1], OpIEqual(U1[1], exponent, u32_zero_value), denormal, result);
    OpReturnValue(result);
    OpFunctionEnd();
    return function;
}

// Emits the function that turns a guest address into a host address through the page table, which
// has one 64-bit entry per page. A zero entry means that the page is not mapped: the function then
// marks the page in the fault buffer and returns 0, a result that callers must test for, as
// DefineReadConst does. DefineBuffers must already have found both buffers, with the views
// asserted here.
Id EmitContext::DefineGetBdaPointer() {
    ASSERT_MSG(bda_pagetable_index != NoBufferIndex && fault_buffer_index != NoBufferIndex,
               "Direct memory access without the page table and fault buffers");
    const BufferView& page_table = buffers[bda_pagetable_index].u64;
    const BufferView& faults = buffers[fault_buffer_index].u32;
    ASSERT_MSG(page_table.variable && faults.variable,
               "The page table needs a U64 view and the fault buffer a U32 view");
    const u32 page_bits = profile.bda_page_bits;

    const Id function =
        OpFunction(U64, spv::FunctionControlMask::MaskNone, OpTypeFunction(U64, U64));
    const Id address = OpFunctionParameter(U64);
    OpName(function, "get_bda_pointer");
    current_label = OpLabel();

    // The page number is the index into the table and is narrowed to 32 bits, so the address
    // shifted by the page bits has to fit in them.
    const Id page = OpUConvert(U32[1], OpShiftRightLogical(U64, address, ConstU32(page_bits)));
    const Id entry = OpLoad(
        U64, OpAccessChain(page_table.pointer_type, page_table.variable, u32_zero_value, page));
    const Id unmapped = OpIEqual(U1[1], entry, u64_zero_value);
    const Id fault_label = NewId();
    const Id mapped_label = NewId();
    const Id merge_label = NewId();
    // SPIR-V wants the merge instruction directly before the branch it describes, so nothing may
    // be emitted between the two.
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(unmapped, fault_label, mapped_label);

    current_label = OpLabel(fault_label);
    // The fault buffer has one bit per page, 32 to a word: page 70 sets bit 6 of word 2. The OR is
    // atomic because invocations may mark pages of the same word at the same time, and a separate
    // load and store could lose one of the marks. The zero semantics operand asks for no ordering
    // of other memory.
    const Id word = OpShiftRightLogical(U32[1], page, ConstU32(5));
    const Id bit = OpShiftLeftLogical(U32[1], u32_one_value,
                                      OpBitwiseAnd(U32[1], page, ConstU32(31)));
    OpAtomicOr(U32[1], OpAccessChain(faults.pointer_type, faults.variable, u32_zero_value, word),
               ConstU32(static_cast<u32>(spv::Scope::Device)), u32_zero_value, bit);
    OpBranch(merge_label);

    current_label = OpLabel(mapped_label);
    // Keeps the position within the page. With 12 page bits, address 0x12345 is page 0x12 with
    // offset 0x345, and the host address is that page's entry plus 0x345.
    const Id page_offset =
        OpBitwiseAnd(U64, address, OpConstant(U64, (u64{1} << page_bits) - 1));
    const Id host_address = OpIAdd(U64, entry, page_offset);
    OpBranch(merge_label);

    current_label = OpLabel(merge_label);
    // The labels must be those of the blocks that branch here. If one of the two paths were split
    // into several blocks, the phi would have to name its last one.
    const Id result =
        OpPhi(U64, u64_zero_value, fault_label, host_address, mapped_label);
    OpReturnValue(result);
    OpFunctionEnd();
    return function;
}

// Emits a function that reads one dword at a guest address, given as `base` in two 32-bit halves
// plus an offset in dwords. If the page is not mapped, the static variant takes the value from the
// flat buffer at `index`, its third parameter, and the dynamic variant returns 0. Callers
// therefore pass three arguments to the first and two to the second.
Id EmitContext::DefineReadConst(bool dynamic) {
    const BufferView* flat_buffer = nullptr;
    if (!dynamic) {
        ASSERT_MSG(flatbuf_index != NoBufferIndex && buffers[flatbuf_index].u32.variable,
                   "ReadConst without a flat user-data buffer");
        flat_buffer = &buffers[flatbuf_index].u32;
    }
    ASSERT_MSG(get_bda_pointer, "ReadConst without direct memory access");

    const Id function_type = dynamic ? OpTypeFunction(U32[1], U32[2], U32[1])
                                     : OpTypeFunction(U32[1], U32[2], U32[1], U32[1]);
    const Id function = OpFunction(U32[1], spv::FunctionControlMask::MaskNone, function_type);
    const Id base = OpFunctionParameter(U32[2]);
    const Id offset = OpFunctionParameter(U32[1]);
    const Id index = dynamic ? Id{} : OpFunctionParameter(U32[1]);
    OpName(function, dynamic ? "read_const_dynamic" : "read_const");
    current_label = OpLabel();

    // Both halves are widened before the high one is shifted by 32, since a 32-bit value would
    // lose its bits. The offset counts dwords, so 3 adds 12 bytes.
    const Id low = OpUConvert(U64, OpCompositeExtract(U32[1], base, 0u));
    const Id high = OpUConvert(U64, OpCompositeExtract(U32[1], base, 1u));
    const Id base_address = OpBitwiseOr(U64, low, OpShiftLeftLogical(U64, high, ConstU32(32)));
    const Id byte_offset = OpUConvert(U64, OpShiftLeftLogical(U32[1], offset, ConstU32(2)));
    const Id address = OpIAdd(U64, base_address, byte_offset);
    const Id pointer = OpFunctionCall(U64, get_bda_pointer, address);
    const Id mapped = OpINotEqual(U1[1], pointer, u64_zero_value);

    const Id load_label = NewId();
    const Id fallback_label = NewId();
    const Id merge_label = NewId();
    OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    OpBranchConditional(mapped, load_label, fallback_label);

    current_label = OpLabel(load_label);
    // SPIR-V requires loads through a physical pointer to state their alignment. The 4 holds for
    // addresses that are multiples of a dword.
    const Id loaded = OpLoad(U32[1], OpConvertUToPtr(physical_pointer_type_u32, pointer),
                             spv::MemoryAccessMask::Aligned, 4u);
    OpBranch(merge_label);

    current_label = OpLabel(fallback_label);
    Id fallback = u32_zero_value;
    // flat_buffer is null in the dynamic variant, so this test also protects the access.
    if (!dynamic) {
        fallback = OpLoad(U32[1], OpAccessChain(flat_buffer->pointer_type, flat_buffer->variable,
                                                u32_zero_value, index));
    }
    OpBranch(merge_label);

    current_label = OpLabel(merge_label);
    const Id result = OpPhi(U32[1], loaded, load_label, fallback, fallback_label);
    OpReturnValue(result);
    OpFunctionEnd();
    return function;
}

namespace {

using IR::Attribute;

// A nonzero entry, whatever its value, counts as a read. DefineInputs and the methods under it use
// this to declare just the built-ins that are needed, so the ids of the others stay empty.
bool Reads(const Info& info, Attribute attribute) {
    return info.attribute_loads[static_cast<std::size_t>(attribute)] != 0;
}

bool Writes(const Info& info, Attribute attribute) {
    return info.attribute_stores[static_cast<std::size_t>(attribute)] != 0;
}

// Four-component arrays per control point or vertex: a stride in bytes
// rounded up to whole vec4s.
u32 Vec4Count(u32 stride_bytes) {
    // A stride of 20 bytes takes two vec4s and a stride of 0 takes none, in which case the callers
    // leave the array out.
    return (stride_bytes + 15) / 16;
}

// An input the pass of guest defaults does not replace: a constant input is
// still declared when it is flat.
bool IsDeclaredInput(const PsInput& input) {
    return !input.use_default || input.flat;
}

// The number format of a colour buffer's export description.
NumberFormat ColorBufferNumberFormat(const std::array<u8, 8>& entry) {
    // The field lies across two bytes: bits 6 and 7 of the first and bits 0 and 1 of the second.
    // Bytes 0xC0 and 0x01 join to 0x1C0, and shifted right by 6 that gives 7.
    const u32 fields = u32{entry[0]} | u32{entry[1]} << 8;
    return static_cast<NumberFormat>(fields >> 6 & 0xF);
}

// The number of vertices a geometry shader sees per input primitive. DefineGeometryInputs sizes
// gl_in and the attribute arrays with it, so it has to agree with the input primitive mode set on
// the entry point. A type that is not listed stops the translation.
u32 VerticesPerPrimitive(u32 primitive) {
    switch (primitive) {
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    case 4:
    case 6:
    case 17:
        return 3;
    case 10:
        return 4;
    case 12:
        return 6;
    default:
        TRANSLATION_UNREACHABLE_MSG("Unknown input primitive type {}", primitive);
    }
}

} // namespace

// True for a compute shader whose workgroup has more invocations than a host subgroup, where an id
// within the subgroup cannot tell them apart. An 8x8x1 workgroup has 64 invocations: with a
// subgroup size of 32 this is true, with 64 it is false. The first factor is widened so that a
// product beyond 32 bits does not wrap.
bool UsesGuestLaneIds(const Info& info, const RuntimeInfo& runtime_info, const Profile& profile) {
    if (info.sw_stage != SwStage::Compute) {
        return false;
    }
    const auto& size = runtime_info.cs_info.workgroup_size;
    return u64{size[0]} * size[1] * size[2] > profile.subgroup_size;
}

// The shared path of DefineInput and DefineOutput. It also enters the variable in `interfaces`;
// code that calls OpVariable directly has to do that itself. Without an initializer an output is
// undefined until the shader stores to it.
Id EmitContext::DefineVariable(Id type, std::optional<spv::BuiltIn> builtin,
                               spv::StorageClass storage, std::optional<Id> initializer) {
    const Id pointer = OpTypePointer(storage, type);
    const Id variable = initializer ? OpVariable(pointer, storage, *initializer)
                                    : OpVariable(pointer, storage);
    if (builtin) {
        OpDecorate(variable, spv::Decoration::BuiltIn, *builtin);
    }
    interfaces.push_back(variable);
    return variable;
}

Id EmitContext::DefineInput(Id type, std::optional<spv::BuiltIn> builtin) {
    return DefineVariable(type, builtin, spv::StorageClass::Input, std::nullopt);
}

Id EmitContext::DefineOutput(Id type, std::optional<spv::BuiltIn> builtin,
                             std::optional<Id> initializer) {
    return DefineVariable(type, builtin, spv::StorageClass::Output, initializer);
}

// Returns the variable it was given, so that declaring, placing and storing an input or output
// fits in one nested expression.
Id EmitContext::DefineLocation(Id variable, u32 location, std::string_view name) {
    OpDecorate(variable, spv::Decoration::Location, location);
    OpName(variable, name);
    return variable;
}

// Bundles the ids that code accessing an attribute needs. The variable's own type comes from
// GetAttributeType and the component pointer from here, so the two switches must sort number
// formats the same way. `array` records that the attribute is read per vertex.
SpirvAttribute EmitContext::GetAttributeInfo(NumberFormat format, Id id, u32 num_components,
                                             bool output, bool array) const {
    SpirvAttribute attribute{.id = id, .num_components = num_components, .is_array = array};
    switch (format) {
    case NumberFormat::Uint:
        attribute.pointer_type = output ? output_u32 : input_u32;
        attribute.component_type = U32[1];
        attribute.is_integer = true;
        break;
    case NumberFormat::Sint:
        attribute.pointer_type = output ? output_s32 : input_s32;
        attribute.component_type = S32[1];
        attribute.is_integer = true;
        break;
    default:
        attribute.pointer_type = output ? output_f32 : input_f32;
        attribute.component_type = F32[1];
        break;
    }
    return attribute;
}

// Declares the subgroup built-ins first and then what the stage itself reads. Locations are a
// contract with the previous stage: the hull stage's in_attrs match the out_attrs of a Local
// vertex shader, and the evaluation stage's inputs match what DefineOutputs declares for the hull
// stage.
void EmitContext::DefineInputs() {
    // Integer inputs of a fragment shader are flat; Vulkan forbids the
    // decoration on the inputs of the first stage.
    const auto flat_in_fragment = [this](Id variable) {
        if (sw_stage == SwStage::Fragment) {
            OpDecorate(variable, spv::Decoration::Flat);
        }
    };
    if (info.uses_group_basic) {
        subgroup_local_invocation_id =
            DefineInput(U32[1], spv::BuiltIn::SubgroupLocalInvocationId);
        flat_in_fragment(subgroup_local_invocation_id);
    }
    if (Reads(info, Attribute::SubgroupLtMask)) {
        subgroup_lt_mask = DefineInput(U32[4], spv::BuiltIn::SubgroupLtMask);
        flat_in_fragment(subgroup_lt_mask);
    }
    switch (sw_stage) {
    case SwStage::Fragment:
        DefineFragmentInputs();
        break;
    case SwStage::TessellationControl: {
        invocation_id = DefineInput(U32[1], spv::BuiltIn::InvocationId);
        patch_vertices = DefineInput(U32[1], spv::BuiltIn::PatchVertices);
        primitive_id = DefineInput(U32[1], spv::BuiltIn::PrimitiveId);
        // The input control-point stride.
        const u32 n = Vec4Count(runtime_info.hs_info.ls_stride);
        // The outer index is the control point and the inner one the vec4 within it, so the
        // variable takes locations 0 to n - 1. 32 is an upper bound for the control points; the
        // real number arrives in PatchVertices.
        if (n > 0) {
            const Id type = OpTypeArray(OpTypeArray(F32[4], ConstU32(n)), ConstU32(32));
            in_attrs = DefineLocation(DefineInput(type), 0, "in_attrs");
        }
        break;
    }
    case SwStage::TessellationEval: {
        tess_coord = DefineInput(F32[3], spv::BuiltIn::TessCoord);
        primitive_id = DefineInput(U32[1], spv::BuiltIn::PrimitiveId);
        // The hull stage's output control-point stride.
        const u32 n = Vec4Count(runtime_info.ds_info.tess_constant_1);
        if (n > 0) {
            const Id type = OpTypeArray(OpTypeArray(F32[4], ConstU32(n)), ConstU32(32));
            in_attrs = DefineLocation(DefineInput(type), 0, "in_attrs");
        }
        // Patch constants follow the control point slots: with n = 3, patch 2 sits at location 5.
        // DefineOutputs numbers them by the same rule in the hull stage, so both stages must see
        // the same stride. An unused patch leaves a hole and does not shift the ones after it.
        for (u32 p = 0; p < MaxGenericPatches; ++p) {
            if ((info.patch_mask >> p & 1) == 0) {
                continue;
            }
            const Id variable = DefineLocation(DefineInput(F32[4]), n + p,
                                               fmt::format("patch_in{}", p));
            OpDecorate(variable, spv::Decoration::Patch);
            patches[p] = variable;
        }
        break;
    }
    case SwStage::Vertex:
        DefineVertexInputs();
        break;
    case SwStage::Geometry:
        DefineGeometryInputs();
        break;
    case SwStage::Compute:
        // DefineWorkgroupIndex computes the index from the workgroup's id and the workgroup
        // counts, so reading WorkgroupIndex declares the id as well, even if the shader does not
        // read it.
        if (Reads(info, Attribute::WorkgroupId) || Reads(info, Attribute::WorkgroupIndex)) {
            workgroup_id = DefineInput(U32[3], spv::BuiltIn::WorkgroupId);
        }
        if (Reads(info, Attribute::WorkgroupIndex)) {
            num_workgroups = DefineInput(U32[3], spv::BuiltIn::NumWorkgroups);
        }
        if (Reads(info, Attribute::LocalInvocationId)) {
            local_invocation_id = DefineInput(U32[3], spv::BuiltIn::LocalInvocationId);
        }
        // Guest lane ids of a workgroup wider than a host subgroup come from
        // the invocation's index in the workgroup.
        if (Reads(info, Attribute::LocalInvocationIndex) ||
            (info.uses_group_basic && UsesGuestLaneIds(info, runtime_info, profile))) {
            local_invocation_index = DefineInput(U32[1], spv::BuiltIn::LocalInvocationIndex);
        }
        break;
    }
}

// Handles three kinds of host: with AMD's explicit vertex parameters, which are preferred, with
// KHR barycentrics, and with neither. In the last case no barycentric input is declared, and a
// per-vertex parameter becomes an ordinary interpolated one.
void EmitContext::DefineFragmentInputs() {
    const HwFragmentRuntimeInfo& fs = runtime_info.fs_info;
    const bool amd = profile.supports_amd_shader_explicit_vertex_parameter;
    const bool khr = !amd && profile.supports_fragment_shader_barycentric;
    // The pull-model barycentrics have no counterpart among the KHR built-ins, so a host without
    // the AMD extension gets FragCoord declared for them.
    if (fs.object_motion || Reads(info, Attribute::FragCoord) ||
        (Reads(info, Attribute::BaryCoordPullModel) && !amd)) {
        frag_coord = DefineInput(F32[4], spv::BuiltIn::FragCoord);
    }
    if (Reads(info, Attribute::IsFrontFace)) {
        front_facing = DefineInput(U1[1], spv::BuiltIn::FrontFacing);
    }
    if (Reads(info, Attribute::RenderTargetIndex)) {
        layer = DefineInput(U32[1], spv::BuiltIn::Layer);
        OpDecorate(layer, spv::Decoration::Flat);
    }
    const auto define_sample_id = [this] {
        sample_id = DefineInput(U32[1], spv::BuiltIn::SampleId);
        OpDecorate(sample_id, spv::Decoration::Flat);
    };
    if (Reads(info, Attribute::SampleIndex)) {
        define_sample_id();
    }
    if (Reads(info, Attribute::IsHelperInvocation)) {
        helper_invocation = DefineInput(U1[1], spv::BuiltIn::HelperInvocation);
    }
    if (Reads(info, Attribute::SampleMask)) {
        input_sample_mask = DefineInput(OpTypeArray(U32[1], u32_one_value), spv::BuiltIn::SampleMask);
    }
    // Four of the attributes below share this one KHR built-in, so the variable is made on first
    // demand and reused.
    const auto khr_bary = [&] {
        if (!bary_coord_khr) {
            bary_coord_khr = DefineInput(F32[3], spv::BuiltIn::BaryCoordKHR);
        }
        return bary_coord_khr;
    };
    if (amd || khr) {
        if (Reads(info, Attribute::BaryCoordSmooth)) {
            if (amd) {
                bary_coord_smooth_amd = DefineInput(F32[2], spv::BuiltIn::BaryCoordSmoothAMD);
            } else {
                khr_bary();
            }
        }
        if (Reads(info, Attribute::BaryCoordPullModel)) {
            if (amd) {
                bary_coord_pull_model_amd =
                    DefineInput(F32[3], spv::BuiltIn::BaryCoordPullModelAMD);
            } else {
                khr_bary();
            }
        }
        if (Reads(info, Attribute::BaryCoordSmoothCentroid)) {
            if (amd) {
                bary_coord_smooth_centroid_amd =
                    DefineInput(F32[2], spv::BuiltIn::BaryCoordSmoothCentroidAMD);
            } else {
                khr_bary();
            }
        }
        if (Reads(info, Attribute::BaryCoordSmoothSample)) {
            if (amd) {
                bary_coord_smooth_sample_amd =
                    DefineInput(F32[2], spv::BuiltIn::BaryCoordSmoothSampleAMD);
            } else {
                khr_bary();
                // The sample id may already be there because the shader reads SampleIndex; a
                // second variable for it would be redundant.
                if (!sample_id) {
                    define_sample_id();
                }
            }
        }
        if (Reads(info, Attribute::BaryCoordNoPersp)) {
            bary_coord_nopersp = amd ? DefineInput(F32[2], spv::BuiltIn::BaryCoordNoPerspAMD)
                                     : DefineInput(F32[3], spv::BuiltIn::BaryCoordNoPerspKHR);
        }
        if (Reads(info, Attribute::BaryCoordNoPerspSample)) {
            bary_coord_nopersp_sample =
                amd ? DefineInput(F32[2], spv::BuiltIn::BaryCoordNoPerspSampleAMD)
                    : DefineInput(F32[3], spv::BuiltIn::BaryCoordNoPerspKHR);
        }
    }

    // With emulated clip distances, num_interp counts their record too. num_interp = 3 then means
    // 2 parameters, and the clip record goes to input_params[2]. It takes location 0, so the
    // parameters move up by one location, just as DefineVertexOutputs moves them on its side.
    const u32 emulate = fs.clip_distance_emulation ? 1 : 0;
    if (fs.num_interp < emulate) {
        TRANSLATION_UNREACHABLE_MSG("Underflow on register arithmetic");
    }
    const u32 count = fs.num_interp - emulate;
    // The emulated clip distances take the record after the parameters.
    if (count + emulate > MaxParams) {
        TRANSLATION_UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    for (u32 i = 0; i < count; ++i) {
        const PsInput& input = fs.inputs[i];
        if (!IsDeclaredInput(input)) {
            continue;
        }
        const u32 location = input.param_offset + emulate;
        const ParamQualifiers qualifiers = info.param_qualifiers[i];
        // Per-vertex values need one of the extensions; without them the
        // input is an ordinary one.
        const bool per_vertex = qualifiers.interpolation == Qualifier::PerVertex && (amd || khr);
        Id variable;
        if (per_vertex && khr) {
            variable = DefineLocation(DefineInput(OpTypeArray(F32[4], ConstU32(3))), location,
                                      fmt::format("fs_in_attr{}_p", i));
            OpDecorate(variable, spv::Decoration::PerVertexKHR);
        } else {
            variable =
                DefineLocation(DefineInput(F32[4]), location, fmt::format("fs_in_attr{}", i));
            // Smooth needs no decoration, because perspective-correct interpolation is the
            // default. On an AMD host a per-vertex input is a plain vec4 marked ExplicitInterpAMD,
            // and DefineAmdPerVertexAttribs later fetches its three values. Without an extension
            // it is interpolated linearly in screen space, as are the qualifiers without a case
            // here.
            switch (qualifiers.interpolation) {
            case Qualifier::PerVertex:
                OpDecorate(variable, per_vertex ? spv::Decoration::ExplicitInterpAMD
                                                : spv::Decoration::NoPerspective);
                break;
            case Qualifier::Smooth:
                break;
            case Qualifier::Flat:
                OpDecorate(variable, spv::Decoration::Flat);
                break;
            default:
                OpDecorate(variable, spv::Decoration::NoPerspective);
                break;
            }
        }
        // None leaves the usual interpolation point alone. A qualifier other than None and
        // Centroid means one value per sample.
        if (qualifiers.sampling == Qualifier::Centroid) {
            OpDecorate(variable, spv::Decoration::Centroid);
        } else if (qualifiers.sampling != Qualifier::None) {
            OpDecorate(variable, spv::Decoration::Sample);
        }
        input_params[i] = GetAttributeInfo(NumberFormat::Float, variable, 4, false, per_vertex);
    }
    if (emulate != 0) {
        const Id variable = DefineLocation(DefineInput(F32[4]), 0, "cldist_attr0");
        input_params[count] = GetAttributeInfo(NumberFormat::Float, variable, 4, false, false);
    }
}

// Vertex attributes are found by parsing the fetch shader. A shader without one gets just the
// built-ins, and its input_params stay empty.
void EmitContext::DefineVertexInputs() {
    vertex_index = DefineInput(U32[1], spv::BuiltIn::VertexIndex);
    instance_index = DefineInput(U32[1], spv::BuiltIn::InstanceIndex);
    if (Reads(info, Attribute::BaseVertex)) {
        base_vertex = DefineInput(U32[1], spv::BuiltIn::BaseVertex);
    }
    if (Reads(info, Attribute::BaseInstance)) {
        base_instance = DefineInput(U32[1], spv::BuiltIn::BaseInstance);
    }
    const std::optional<Gcn::FetchShaderData> fetch = Gcn::ParseFetchShader(info);
    if (!fetch) {
        return;
    }
    for (const Gcn::VertexAttribute& attribute : fetch->attributes) {
        const u32 location = attribute.attribute_index;
        TRANSLATION_ASSERT(location < MaxParams);
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        // The numeric class declared here must match the vertex format the host pipeline is given,
        // so that side has to remap the number format in the same way. The variable has four
        // components whatever the buffer holds; Vulkan fills missing ones with 0, and the fourth
        // with 1.
        const NumberFormat format =
            AmdGpu::RemapNumberFormat(sharp.GetNumberFormat(), sharp.GetDataFormat());
        const bool per_instance = attribute.index_vgpr != 0;
        const Id variable = DefineLocation(
            DefineInput(GetAttributeType(format)[4]), location,
            per_instance ? fmt::format("vs_instance_attr{}", location)
                         : fmt::format("vs_in_attr{}", location));
        input_params[location] = GetAttributeInfo(format, variable, 4, false, false);
    }
}

// Declares the inputs per vertex of the primitive: gl_in for the built-ins and one array of vec4
// for each parameter, with the vertex as the outer index in both.
void EmitContext::DefineGeometryInputs() {
    primitive_id = DefineInput(U32[1], spv::BuiltIn::PrimitiveId);
    const Id point_size_array = OpTypeArray(F32[1], u32_one_value);
    // The one-element array is the type of member 2, ClipDistance, while PointSize, member 1, is a
    // plain float. One element is the shortest array SPIR-V allows.
    const Id per_vertex = OpTypeStruct(F32[4], F32[1], point_size_array);
    OpName(per_vertex, "gl_PerVertex");
    OpMemberName(per_vertex, 0, "gl_Position");
    OpMemberName(per_vertex, 1, "gl_PointSize");
    OpMemberName(per_vertex, 2, "gl_ClipDistance");
    OpMemberDecorate(per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
    OpMemberDecorate(per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
    OpMemberDecorate(per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
    OpDecorate(per_vertex, spv::Decoration::Block);
    const u32 vertices = VerticesPerPrimitive(runtime_info.gs_info.input_primitive);
    gl_in = DefineInput(OpTypeArray(per_vertex, ConstU32(vertices)));
    OpName(gl_in, "gl_in");
    const u32 vertex_dwords = runtime_info.gs_info.input_vertex_size;
    // The first vec4 of an input vertex is its position.
    TRANSLATION_ASSERT_MSG(vertex_dwords >= 4 && (vertex_dwords >> 2) - 1 <= MaxParams,
                           "Geometry input vertex of {} dwords", vertex_dwords);
    // Four dwords make a vec4, and the position is taken off: 12 dwords give 2 arrays, at
    // locations 0 and 1.
    const u32 arrays = (vertex_dwords >> 2) - 1;
    for (u32 i = 0; i < arrays; ++i) {
        const Id variable = DefineLocation(DefineInput(OpTypeArray(F32[4], ConstU32(vertices))),
                                           i, fmt::format("gs_in_attr{}", i));
        input_params[i] = GetAttributeInfo(NumberFormat::Float, variable, 4, false, true);
    }
}

// Declares what the stage writes. Locations have to match the inputs of the next stage: the hull's
// arrays and patches are read back by TessellationEval in DefineInputs, and the numbered
// parameters by the fragment shader.
void EmitContext::DefineOutputs() {
    switch (sw_stage) {
    case SwStage::Fragment:
        DefineFragmentOutputs();
        break;
    case SwStage::TessellationControl: {
        const SwHullRuntimeInfo& hull = runtime_info.hs_info;
        // Vulkan fixes these arrays at 4 outer and 2 inner levels whatever the tessellation
        // domain, so the sizes do not follow the shader.
        if (info.writes_outer_tess_factors) {
            tess_level_outer =
                DefineOutput(OpTypeArray(F32[1], ConstU32(4)), spv::BuiltIn::TessLevelOuter);
            OpDecorate(tess_level_outer, spv::Decoration::Patch);
        }
        if (info.writes_inner_tess_factors) {
            tess_level_inner =
                DefineOutput(OpTypeArray(F32[1], ConstU32(2)), spv::BuiltIn::TessLevelInner);
            OpDecorate(tess_level_inner, spv::Decoration::Patch);
        }
        // The output control-point stride.
        const u32 n = Vec4Count(hull.tess_constant_1);
        // A passthrough hull hands its input control points on, so the array takes their number
        // and not the hull's own output count.
        if (n > 0) {
            const u32 points =
                IsPassthroughHull(hull) ? hull.input_control_points : hull.output_control_points;
            const Id type = OpTypeArray(OpTypeArray(F32[4], ConstU32(n)), ConstU32(points));
            out_attrs = DefineLocation(DefineOutput(type), 0, "out_attrs");
        }
        for (u32 p = 0; p < MaxGenericPatches; ++p) {
            if ((info.patch_mask >> p & 1) == 0) {
                continue;
            }
            const Id variable = DefineLocation(DefineOutput(F32[4]), n + p,
                                               fmt::format("patch_out{}", p));
            OpDecorate(variable, spv::Decoration::Patch);
            patches[p] = variable;
        }
        break;
    }
    case SwStage::TessellationEval:
        DefineVertexBlock();
        // A parameter keeps its number as its location. Those the shader does not write leave
        // holes, so the reading stage finds parameter i at location i.
        for (u32 i = 0; i < MaxParams; ++i) {
            if (!Writes(info, Attribute::Param0 + i)) {
                continue;
            }
            const Id variable =
                DefineLocation(DefineOutput(F32[4]), i, fmt::format("out_attr{}", i));
            output_params[i] = GetAttributeInfo(NumberFormat::Float, variable, 4, true, false);
        }
        break;
    case SwStage::Vertex:
        DefineVertexBlock();
        DefineVertexOutputs();
        break;
    case SwStage::Geometry: {
        DefineVertexBlock();
        // The number of parameters comes from the copy shader and not from the stores of this
        // shader, and they are declared without holes from location 0. Without a copy shader there
        // are none, and a count above MaxParams is cut to it.
        const std::span<const u32> copy_shader = runtime_info.gs_info.copy_shader_code;
        const u32 count =
            copy_shader.empty() ? 0 : std::min<u32>(ParseCopyShader(copy_shader).param_count,
                                                    MaxParams);
        for (u32 i = 0; i < count; ++i) {
            const Id variable =
                DefineLocation(DefineOutput(F32[4]), i, fmt::format("out_attr{}", i));
            output_params[i] = GetAttributeInfo(NumberFormat::Float, variable, 4, true, false);
        }
        break;
    }
    case SwStage::Compute:
        break;
    }
}

void EmitContext::DefineFragmentOutputs() {
    const HwFragmentRuntimeInfo& fs = runtime_info.fs_info;
    if (Writes(info, Attribute::Depth)) {
        frag_depth = DefineOutput(F32[1], spv::BuiltIn::FragDepth);
    }
    if (Writes(info, Attribute::SampleMask)) {
        output_sample_mask =
            DefineOutput(OpTypeArray(U32[1], u32_one_value), spv::BuiltIn::SampleMask);
    }
    // Without stencil export on the host no variable is made and frag_stencil_ref stays empty, so
    // code that stores the stencil reference has to check for that.
    if (Writes(info, Attribute::StencilRef) && profile.supports_shader_stencil_export) {
        frag_stencil_ref = DefineOutput(S32[1], spv::BuiltIn::FragStencilRefEXT);
    }
    u32 written = 0;
    for (u32 r = 0; r < MaxRenderTargets; ++r) {
        if (!Writes(info, Attribute::RenderTarget0 + r)) {
            continue;
        }
        ++written;
        const NumberFormat format = ColorBufferNumberFormat(fs.color_buffers[r]);
        const Id variable = DefineOutput(GetAttributeType(format)[4]);
        // Dual source blending feeds two colours into one target. Both outputs sit at location 0
        // and differ in Index: render target 0 becomes source 0 and render target 1 source 1. The
        // check at the end of this method limits the outputs to two for that reason.
        if (fs.dual_source_blend) {
            OpDecorate(variable, spv::Decoration::Location, 0u);
            OpDecorate(variable, spv::Decoration::Index, r);
        } else {
            OpDecorate(variable, spv::Decoration::Location, r);
        }
        OpName(variable, fmt::format("frag_color{}", r));
        frag_outputs[r] = GetAttributeInfo(format, variable, 4, true, false);
    }
    // The motion vector borrows the eighth colour output. If the shader writes that target itself,
    // the motion output and its two inputs are left out, and their ids stay empty.
    if (fs.object_motion && !Writes(info, Attribute::RenderTarget0 + 7)) {
        motion_vector = DefineLocation(DefineOutput(F32[4]), 7, "motion_vector");
        motion_cur_input = DefineLocation(DefineInput(F32[4]), MotionCurrentLocation, "motion_cur");
        motion_prev_input =
            DefineLocation(DefineInput(F32[4]), MotionPreviousLocation, "motion_prev");
    }
    TRANSLATION_ASSERT_MSG(!fs.dual_source_blend || written <= 2,
                           "Dual source blending enabled, there must be at most two MRT exports");
}

void EmitContext::DefineVertexOutputs() {
    // In hardware stage Local the shader feeds the hull stage. Its outputs are one array of vec4
    // from location 0, sized by the same kind of stride as the hull's in_attrs, and numbered
    // parameters, motion outputs and emulated clip distances do not apply.
    if (hw_stage == HwStage::Local) {
        const u32 n = Vec4Count(runtime_info.ls_info.ls_stride);
        local_output_slots = n;
        if (n > 0) {
            out_attrs = DefineLocation(DefineOutput(OpTypeArray(F32[4], ConstU32(n))), 0,
                                       "out_attrs");
        }
        return;
    }
    // When clip distances are emulated they occupy location 0, and parameter i moves to location i
    // + 1. The fragment stage makes the same shift under clip_distance_emulation; if the two
    // disagree, each parameter is read from its neighbour's location.
    const bool emulate = EmulatesClipDistances() && Writes(info, Attribute::ClipDistance);
    for (u32 i = 0; i < MaxParams; ++i) {
        if (!Writes(info, Attribute::Param0 + i)) {
            continue;
        }
        const Id variable = DefineLocation(DefineOutput(F32[4]), i + (emulate ? 1 : 0),
                                           fmt::format("out_attr{}", i));
        output_params[i] = GetAttributeInfo(NumberFormat::Float, variable, 4, true, false);
    }
    if (captures_object_motion) {
        motion_cur = DefineLocation(DefineOutput(F32[4]), MotionCurrentLocation, "motion_cur");
        motion_prev = DefineLocation(DefineOutput(F32[4]), MotionPreviousLocation, "motion_prev");
    }
    if (emulate) {
        // Components that the shader does not store keep this initial 0, a distance that counts as
        // inside. Undefined contents could clip at random.
        const Id zeros = OpConstantComposite(F32[4], f32_zero_value, f32_zero_value,
                                             f32_zero_value, f32_zero_value);
        clip_distance = DefineLocation(DefineOutput(F32[4], std::nullopt, zeros), 0,
                                       "cldist_attr0");
        clip_distance_output =
            GetAttributeInfo(NumberFormat::Float, clip_distance, 4, true, false);
    }
}

// Loads one dword of the flat buffer. `flatbuf_offset` counts dwords and not bytes, because it
// indexes the u32 view, and that view exists when the buffer's type mask includes U32.
Id EmitFlatbufferLoad(EmitContext& ctx, Id flatbuf_offset) {
    ASSERT(ctx.flatbuf_index != NoBufferIndex &&
           ctx.buffers[ctx.flatbuf_index].kind == BufferKind::Flatbuf);
    const BufferView& view = ctx.buffers[ctx.flatbuf_index].u32;
    return ctx.OpLoad(ctx.U32[1], ctx.OpAccessChain(view.pointer_type, view.variable,
                                                    ctx.u32_zero_value, flatbuf_offset));
}

// Loads one push data member in the open function. `type` must be exactly the type that
// DefinePushDataBlock gave the member, since the pointer type of the access chain is built from
// it.
Id LoadPushData(EmitContext& ctx, Id type, PushData member) {
    const Id pointer = ctx.OpTypePointer(spv::StorageClass::PushConstant, type);
    return ctx.OpLoad(type, ctx.OpAccessChain(pointer, ctx.push_data_block,
                                              ctx.OpConstant(ctx.U32[1],
                                                             static_cast<u32>(member))));
}

// Emulation is limited to vertex shaders in hardware stage Vertex; tessellation evaluation and
// geometry shaders use the ClipDistance built-in whatever the profile says. DefineVertexBlock
// leaves out the built-in under this condition and DefineVertexOutputs adds its replacement, so
// both must go on asking this method.
bool EmitContext::EmulatesClipDistances() const {
    return hw_stage == HwStage::Vertex && sw_stage == SwStage::Vertex &&
           profile.needs_clip_distance_emulation;
}

// Declares the built-in outputs that vertex, tessellation evaluation and geometry shaders have in
// common. The position is declared even if the shader does not write it; the others depend on the
// recorded stores.
void EmitContext::DefineVertexBlock() {
    output_position = DefineOutput(F32[4], spv::BuiltIn::Position);
    // Builds an array type and a constant of that many zeros for it. The clip and cull arrays have
    // 8 elements however few the shader stores, and an element left undefined could clip or cull
    // the primitive, while zero does neither.
    const auto zero_array = [this](u32 count) {
        const Id type = OpTypeArray(F32[1], ConstU32(count));
        const std::vector<Id> zeros(count, f32_zero_value);
        return std::pair{type, OpConstantComposite(type, zeros)};
    };
    if (Writes(info, Attribute::ClipDistance) && !EmulatesClipDistances()) {
        const auto [type, zeros] = zero_array(8);
        clip_distance = DefineOutput(type, spv::BuiltIn::ClipDistance, zeros);
    }
    if (Writes(info, Attribute::CullDistance)) {
        const auto [type, zeros] = zero_array(8);
        cull_distance = DefineOutput(type, spv::BuiltIn::CullDistance, zeros);
    }
    if (Writes(info, Attribute::PointSize)) {
        point_size = DefineOutput(F32[1], spv::BuiltIn::PointSize);
    }
    if (Writes(info, Attribute::RenderTargetIndex)) {
        layer = DefineOutput(U32[1], spv::BuiltIn::Layer);
    }
    if (Writes(info, Attribute::ViewportIndex)) {
        viewport_index = DefineOutput(U32[1], spv::BuiltIn::ViewportIndex);
    }
}

// On AMD hosts, fetches the values of per-vertex parameters at the three vertices once and keeps
// them in vertex_values, with is_loaded set to say so. It emits instructions, so it has to run in
// the open function, in a block that dominates the uses. On KHR hosts the input is itself an array
// of three, and nothing has to be fetched here.
void EmitContext::DefineAmdPerVertexAttribs() {
    if (!profile.supports_amd_shader_explicit_vertex_parameter) {
        return;
    }
    const HwFragmentRuntimeInfo& fs = runtime_info.fs_info;
    const u32 count = std::min<u32>(fs.num_interp, MaxParams);
    for (u32 i = 0; i < count; ++i) {
        SpirvAttribute& param = input_params[i];
        // Skips parameters without a variable, whose id is empty, and those that are interpolated:
        // OpInterpolateAtVertexAMD wants an input marked ExplicitInterpAMD, which
        // DefineFragmentInputs gives to per-vertex ones.
        if (!IsDeclaredInput(fs.inputs[i]) || !param.id ||
            info.param_qualifiers[i].interpolation != Qualifier::PerVertex) {
            continue;
        }
        const Id type = F32[param.num_components];
        for (u32 k = 0; k < 3; ++k) {
            param.vertex_values[k] = OpInterpolateAtVertexAMD(type, param.id, ConstU32(k));
        }
        param.is_loaded = true;
    }
}

// Computes x + y * count_x + z * count_x * count_y. In a dispatch of 4 by 5 by 6 workgroups,
// workgroup (1, 2, 3) gets 1 + 8 + 60 = 69. It emits loads, so it must run in the open function,
// and it needs the two inputs that DefineInputs declares for shaders reading WorkgroupIndex.
void EmitContext::DefineWorkgroupIndex() {
    const Id id = OpLoad(U32[3], workgroup_id);
    const Id count = OpLoad(U32[3], num_workgroups);
    const auto component = [this](Id vector, u32 index) {
        return OpCompositeExtract(U32[1], vector, index);
    };
    const Id count_x = component(count, 0);
    const Id row = OpIMul(U32[1], component(id, 1), count_x);
    const Id plane = OpIMul(U32[1], component(id, 2),
                            OpIMul(U32[1], count_x, component(count, 1)));
    workgroup_index = OpIAdd(U32[1], OpIAdd(U32[1], component(id, 0), row), plane);
    OpName(workgroup_index, "workgroup_index");
}

} // namespace Shader::Backend::SPIRV
