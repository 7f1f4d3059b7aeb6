// The state of one SPIR-V emission: the module being built and everything
// that precedes the entry function (types, shared constants, the push-data
// block, the resources and the helper functions), made by the constructor in
// a fixed order. Emitters read its members by name. One thread, one call of
// EmitSPIRV.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/sirit/module.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::IR {
class Inst;
class Value;
} // namespace Shader::IR

namespace Shader::Backend::SPIRV {

using Sirit::Id;

// A type per component count: element n (1 to 4) is the scalar or the
// vector of n components; element 0 is unused.
using VectorIds = std::array<Id, 5>;

// Index of a buffer list member that the shader does not have.
inline constexpr u32 NoBufferIndex = ~0u;

// The push-data members, in block order.
enum class PushData : u32 {
    XOffset = 0,
    YOffset = 1,
    XScale = 2,
    YScale = 3,
    UdRegs0 = 4, // four U32[4] vectors: 16 user-data dwords
    BufOffsets0 = 8, // U32[4], U32[4], U32[2]: one offset byte per buffer number
    MotionParam = 11,
    SceneSize = 12,
};
// Buffer numbers with an offset byte in the push data.
inline constexpr u32 MaxBufferOffsets = 40;

// A typed view of a storage buffer: the variable and the StorageBuffer
// pointer type to one element.
struct BufferView {
    Id variable;
    Id pointer_type;
};

// The views are named by element type, so the struct spells its integer out.
struct BufferDefinition {
    std::uint32_t binding{}; // the buffer number
    BufferKind kind{};
    Id offset;       // byte offset within the bound range (needs_buffer_offsets)
    Id offset_word;  // offset >> 1
    Id offset_dword; // offset >> 2
    Id offset_qword; // offset >> 3
    BufferView u8;
    BufferView u16;
    BufferView u32;
    BufferView f32;
    BufferView u64;
};

struct ImageDefinition {
    const VectorIds* data_types{}; // U32, S32 or F32 family
    Id id;                         // the variable
    Id sampled_type;               // storage image: scalar of data_types; else the sampled image
    Id image_type;
    AmdGpu::ImageType view_type{};
    bool is_integer{};
    bool is_storage{};
    MipMode mip_mode{};
};

class EmitContext final : public Sirit::Module {
public:
    // Declares the module head. Shader input that the module cannot hold
    // (too many user-data dwords, an image type or storage format without a
    // SPIR-V form, shared memory outside a compute shader) throws
    // Shader::TranslationError.
    EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, Info& info,
                Bindings& bindings);

    // The SPIR-V id of an IR value: an emitted instruction's definition, or a
    // constant (a string for a string literal) for an immediate.
    Id Def(const IR::Value& value);

    // The byte offsets of the guest buffers from the push data; called inside
    // the entry function, when the profile needs buffer offsets.
    void DefineBufferProperties();

    // The family of types that carries values of a number format.
    const VectorIds& GetAttributeType(AmdGpu::NumberFormat format) const;

    // The id that `label_map` holds for a block's label, or the label itself.
    Id EndLabelOf(Id label) const {
        return label.value < label_map.size() && label_map[label.value] ? label_map[label.value]
                                                                        : label;
    }
    void MapLabel(Id label, Id end_label);

    const Profile& profile;
    const RuntimeInfo& runtime_info;
    Info& info;
    Bindings& bindings;
    HwStage hw_stage;
    SwStage sw_stage;

    Id current_label;

    Id void_id;
    VectorIds U1{};
    Id U8, S8, U16, S16, U64;
    VectorIds U32{};
    VectorIds S32{};
    VectorIds F16{}; // only with 16-bit floats
    VectorIds F32{};
    VectorIds F64{}; // only with 64-bit floats
    Id full_result_i32x2, full_result_u32x2, frexp_result_f32, frexp_result_f64;
    Id input_f32, input_u32, input_s32;
    Id output_f32, output_u32, output_s32;
    Id physical_pointer_type_u32;

    Id true_value, false_value;
    Id u8_one_value, u8_zero_value, u16_zero_value;
    Id u32_one_value, u32_zero_value, f32_zero_value;
    Id u64_one_value, u64_zero_value;
    Id pi_x2;

    std::vector<Id> interfaces;
    // The phis emitted with open values, in emission order.
    std::vector<IR::Inst*> emitted_phis;

    Id push_data_block;
    Id push_data_type;

    std::vector<BufferDefinition> buffers;
    u32 flatbuf_index = NoBufferIndex;
    u32 bda_pagetable_index = NoBufferIndex;
    u32 fault_buffer_index = NoBufferIndex;

    std::vector<ImageDefinition> images;
    Id image_u32, image_f32; // texel pointer types, with image atomics
    std::vector<Id> samplers;
    Id sampler_type, sampler_pointer_type;

    Id shared_mem_u16, shared_mem_u32, shared_mem_u64;
    Id shared_memory_u16_type, shared_memory_u32_type, shared_memory_u64_type;
    Id shared_u16, shared_u32, shared_u64;

    Id uf11_to_f32, f32_to_uf11, uf10_to_f32, f32_to_uf10;
    Id get_bda_pointer, read_const, read_const_dynamic;

private:
    void DefineArithmeticTypes();
    void DefineInterfaces();
    void DefinePushDataBlock();
    void DefineSharedMemory();
    void DefineBuffers();
    BufferView DefineBuffer(bool written, bool coherent, u32 element_shift, BufferKind kind,
                            Id element);
    void DefineImagesAndSamplers();
    void DefineFunctions();
    Id DefineFloat32ToUfloatM5(u32 mantissa_bits, std::string_view name);
    Id DefineUfloatM5ToFloat32(u32 mantissa_bits, std::string_view name);
    Id DefineGetBdaPointer();
    Id DefineReadConst(bool dynamic);

    Id ConstU32(u32 value) {
        return OpConstant(U32[1], value);
    }
    Id ConstS32(s32 value) {
        return OpConstant(S32[1], value);
    }
    Id ConstF32(f32 value) {
        return OpConstant(F32[1], value);
    }

    // From a block's label to the label of the SPIR-V block that ends it,
    // indexed by id.
    std::vector<Id> label_map;
    // Runtime arrays whose stride and block are decorated already.
    std::vector<Id> decorated_runtime_arrays;
};

// Whether the module reads device addresses through physical pointers: for
// direct memory access, and for the motion capture of a hardware vertex
// shader while capture runs.
bool UsesPhysicalStorageBuffers(const Info& info, const RuntimeInfo& runtime_info);

// The image type of a resource whose (adjusted) descriptor is `image`.
Id ImageType(EmitContext& ctx, const ImageResource& resource, const AmdGpu::Image& image,
             Id sampled_type);

// The storage-image format of a descriptor, for image atomics.
spv::ImageFormat GetFormat(const AmdGpu::Image& image);

} // namespace Shader::Backend::SPIRV
