// The state of one SPIR-V emission: the module being built and everything
// that precedes the entry function (types, shared constants, the push-data
// block, the resources and the helper functions), made by the constructor in
// a fixed order. Emitters read its members by name. One thread, one call of
// EmitSPIRV.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/sirit/module.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"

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

// One parameter input or output or render target as the attribute emitters
// access it: a component at a time.
struct SpirvAttribute {
    Id id;           // the variable; three interpolated values when is_loaded
    Id pointer_type; // to one component
    Id component_type;
    u32 num_components{};
    bool is_integer{}; // values are bit-cast to and from F32
    bool is_loaded{};  // id holds the per-vertex values, one per vertex
    bool is_array{};   // indexed by vertex first
    std::array<Id, 3> vertex_values{};
};

inline constexpr std::size_t MaxRenderTargets = 8;
// Where the vertex stage hands the current and previous clip-space positions
// to the fragment stage for motion vectors.
inline constexpr u32 MotionCurrentLocation = 30;
inline constexpr u32 MotionPreviousLocation = 31;
inline constexpr std::size_t MaxGenericPatches = 30;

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
    // Shader::TranslationError. Bit i of `read_images` tells that image i is
    // read by ImageRead.
    EmitContext(const Profile& profile, const RuntimeInfo& runtime_info, Info& info,
                Bindings& bindings, u64 read_images = 0);

    // The SPIR-V id of an IR value: an emitted instruction's definition, or a
    // constant (a string for a string literal) for an immediate.
    // Inline for results, which most arguments are.
    Id Def(const IR::Value& value) {
        if (!value.IsImmediate()) {
            return Id{value.GetInst()->Definition()};
        }
        return ImmediateDef(value);
    }

    // The U32 constant `value`; small ones, asked for again and again, skip
    // the declaration lookup.
    Id ConstU32(u32 value) {
        if (value >= small_u32_constants.size()) {
            return OpConstant(U32[1], value);
        }
        Id& constant = small_u32_constants[value];
        if (!constant) {
            constant = OpConstant(U32[1], value);
        }
        return constant;
    }

    // The byte offsets of the guest buffers from the push data; called inside
    // the entry function, when the profile needs buffer offsets.
    void DefineBufferProperties();

    // The workgroup's index in the dispatch, from its id and the workgroup
    // count; called inside the entry function.
    void DefineWorkgroupIndex();

    // The three per-vertex values of the explicitly interpolated inputs;
    // called inside the entry function, with the AMD extension only.
    void DefineAmdPerVertexAttribs();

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
    u64 read_images;
    // The object-motion addresses as this module bakes them in.
    u64 motion_positions_address;
    u64 motion_params_address;
    // A hardware vertex shader writes "motion_cur" and "motion_prev".
    bool captures_object_motion;
    // Device addresses are read through physical pointers: for direct memory
    // access and for the motion capture.
    bool uses_physical_storage_buffers;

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

    // Built-in inputs, 0 when not declared.
    Id subgroup_local_invocation_id, subgroup_lt_mask;
    Id frag_coord, front_facing, sample_id, helper_invocation, input_sample_mask;
    Id bary_coord_smooth_amd, bary_coord_smooth_centroid_amd, bary_coord_smooth_sample_amd;
    Id bary_coord_pull_model_amd, bary_coord_khr;
    // The AMD or KHR variable, whichever the host has.
    Id bary_coord_nopersp, bary_coord_nopersp_sample;
    Id invocation_id, patch_vertices, primitive_id, tess_coord;
    Id vertex_index, instance_index, base_vertex, base_instance;
    Id workgroup_id, num_workgroups, local_invocation_id, local_invocation_index;
    // Built-in outputs; `layer` is the fragment input or, elsewhere, the output.
    Id layer;
    Id output_position, clip_distance, cull_distance, point_size, viewport_index;
    Id frag_depth, frag_stencil_ref, output_sample_mask;
    Id tess_level_outer, tess_level_inner;

    std::array<SpirvAttribute, MaxParams> input_params{};
    std::array<SpirvAttribute, MaxParams> output_params{};
    std::array<SpirvAttribute, MaxRenderTargets> frag_outputs{};
    // The emulated clip distances: four components at location 0 beside the
    // parameters, so no parameter's record can lead to it.
    SpirvAttribute clip_distance_output{};
    Id in_attrs, out_attrs; // the tessellation stages' arrayed attributes
    u32 local_output_slots{}; // the local stage's out_attrs elements
    std::array<Id, MaxGenericPatches> patches{};
    Id gl_in;
    Id motion_cur, motion_prev;               // vertex outputs
    Id motion_cur_input, motion_prev_input;   // fragment inputs
    Id motion_vector;                         // fragment output
    Id workgroup_index;

    Id uf11_to_f32, f32_to_uf11, uf10_to_f32, f32_to_uf10;
    Id get_bda_pointer, read_const, read_const_dynamic;

private:
    Id ImmediateDef(const IR::Value& value);
    void DefineArithmeticTypes();
    void DefineInterfaces();
    void DefinePushDataBlock();
    void DefineInputs();
    void DefineOutputs();
    void DefineFragmentInputs();
    void DefineFragmentOutputs();
    void DefineVertexInputs();
    void DefineVertexOutputs();
    void DefineGeometryInputs();
    void DefineVertexBlock();
    // A hardware vertex shader hands clip distances to the fragment stage as
    // a parameter instead of the built-in.
    bool EmulatesClipDistances() const;
    Id DefineInput(Id type, std::optional<spv::BuiltIn> builtin = std::nullopt);
    Id DefineOutput(Id type, std::optional<spv::BuiltIn> builtin = std::nullopt,
                    std::optional<Id> initializer = std::nullopt);
    Id DefineVariable(Id type, std::optional<spv::BuiltIn> builtin, spv::StorageClass storage,
                      std::optional<Id> initializer);
    Id DefineLocation(Id variable, u32 location, std::string_view name);
    SpirvAttribute GetAttributeInfo(AmdGpu::NumberFormat format, Id id, u32 num_components,
                                    bool output, bool array) const;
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

    Id ConstS32(s32 value) {
        return OpConstant(S32[1], value);
    }
    Id ConstF32(f32 value) {
        return OpConstant(F32[1], value);
    }

    // From a block's label to the label of the SPIR-V block that ends it,
    // indexed by id.
    std::vector<Id> label_map;
    // The U32 constants 0 to 63, declared on first use.
    std::array<Id, 64> small_u32_constants{};
    // Runtime arrays whose stride and block are decorated already.
    std::vector<Id> decorated_runtime_arrays;
};

// Dword `flatbuf_offset` of the flat user-data buffer.
Id EmitFlatbufferLoad(EmitContext& ctx, Id flatbuf_offset);

// A scalar member of the push data, of type `type`.
Id LoadPushData(EmitContext& ctx, Id type, PushData member);

// Whether lane ids are the guest's wave64 numbering (the invocation's index
// in the workgroup mod 64) rather than the host subgroup's: in a compute
// shader whose workgroup is larger than a host subgroup.
bool UsesGuestLaneIds(const Info& info, const RuntimeInfo& runtime_info, const Profile& profile);

// The image type of a resource whose (adjusted) descriptor is `image`.
Id ImageType(EmitContext& ctx, const ImageResource& resource, const AmdGpu::Image& image,
             Id sampled_type, spv::ImageFormat format);

// The storage-image format of a descriptor, for image atomics.
spv::ImageFormat GetFormat(const AmdGpu::Image& image);

// The storage-image format of a descriptor for reads, Unknown when SPIR-V
// names none.
spv::ImageFormat GetReadFormat(const AmdGpu::Image& image);

// The format an image's type declares: the descriptor's for atomics, and for
// storage images that are `read` on a host that cannot read them without a
// format; Unknown otherwise.
spv::ImageFormat StorageImageFormat(const ImageResource& resource, const AmdGpu::Image& image,
                                    bool read, const Profile& profile);

} // namespace Shader::Backend::SPIRV
