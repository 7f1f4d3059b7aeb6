/*
 * Reduces the state of one draw to the facts a compiled shader module depends on, and decides
 * whether a stored module can serve another draw. The constructor reads the fetch shader and then
 * the descriptors of buffers, images, fmasks and samplers through the Info. One running number
 * over buffers, images and fmasks picks the bit in resource_mask that marks a resource as bound,
 * and the comparison counts in the same order. Comparison is one-sided: the left operand belongs
 * to the stored module, and the right one, the current draw, says which buffers and images count.
 * Construction can throw TranslationError, while comparison works on the recorded values alone.
 */
#include "video_core/renderer_vulkan/vk_stage_specialization.h"

#include <cstring>
#include <type_traits>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;

// What a record's image type is while its descriptor cannot be read.
constexpr ImageType UnresolvedImageType = ImageType::Color2D;

// How the shader sees a vertex attribute's values. The enum is unscoped so that its values convert
// to the u8 of the record without a cast.
enum NumberClass : u8 { Float = 0, Signed = 1, Unsigned = 2 };

// Vulkan has no normalized formats with 32-bit channels, so VertexNumberClass needs to tell these
// apart.
bool Is32BitChannels(DataFormat dfmt) {
    return dfmt == DataFormat::Format32 || dfmt == DataFormat::Format32_32 ||
           dfmt == DataFormat::Format32_32_32 || dfmt == DataFormat::Format32_32_32_32;
}

// A guest number format as the host reads it.
struct MappedNumberFormat {
    NumberFormat format;
    bool is_integer;
};

// Whether the format is an integer is judged after the remapping: a guest format that is remapped
// to Uint counts as an integer here.
MappedNumberFormat MapNumberFormat(NumberFormat nfmt, DataFormat dfmt) {
    const NumberFormat mapped = AmdGpu::RemapNumberFormat(nfmt, dfmt);
    return {mapped, mapped == NumberFormat::Uint || mapped == NumberFormat::Sint};
}

// Works on the guest format before any remapping. Scaled formats share the class of the integers:
// Uscaled gives Unsigned and Sscaled gives Signed. Unorm gives Unsigned for Format32_32 but Float
// when the channels are narrower.
u8 VertexNumberClass(NumberFormat nfmt, DataFormat dfmt) {
    switch (nfmt) {
    case NumberFormat::Unorm:
        return Is32BitChannels(dfmt) ? Unsigned : Float;
    case NumberFormat::Uscaled:
    case NumberFormat::Uint:
        return Unsigned;
    case NumberFormat::Sscaled:
    case NumberFormat::Sint:
    case NumberFormat::SnormNz:
        return Signed;
    case NumberFormat::Float:
        return dfmt == DataFormat::Format8 ? Unsigned : Float;
    default:
        return Float;
    }
}

// The descriptor's selectors after the channel order of its data format is
// undone.
template <typename Sharp>
std::array<u8, 4> HostSwizzle(const Sharp& sharp) {
    // The selectors are narrowed to four bytes without padding, which is what SameBytes needs to
    // compare them.
    const AmdGpu::CompMapping m = AmdGpu::RemapSwizzle(sharp.GetDataFormat(), sharp.DstSelect());
    return {static_cast<u8>(m.r), static_cast<u8>(m.g), static_cast<u8>(m.b),
            static_cast<u8>(m.a)};
}

// The attribute's index register says how it steps: v0 per vertex, v1 and
// v2 per instance divided by step rate 0 or 1, v3 per instance.
u32 StepRate(u32 index_vgpr, const SwVertexRuntimeInfo& vertex) {
    // The result counts instances per element, with 0 meaning per vertex. Index register 1 with
    // step_rate_0 of 4 gives 4, so the attribute moves on after every fourth instance.
    switch (index_vgpr) {
    case 0:
        return 0;
    case 1:
        return vertex.step_rate_0;
    case 2:
        return vertex.step_rate_1;
    // Register 3 arrives here, and so does any other value: one element per instance.
    default:
        return 1;
    }
}

// Folds two channel orders into one stored format, so Format11_11_10 is recorded as
// Format10_11_11. HostSwizzle still works from the descriptor's own format, and the order of the
// channels is kept there.
DataFormat StoredBufferDataFormat(DataFormat dfmt) {
    switch (dfmt) {
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    default:
        return dfmt;
    }
}

// A pair of formats without a known conversion ends the construction with an exception, so no
// module is chosen or built from it. Callers reach this only for bound descriptors.
u32 ConversionOrRefuse(NumberFormat nfmt, DataFormat dfmt) {
    const std::optional<AmdGpu::NumberConversion> conversion =
        AmdGpu::MapNumberConversion(nfmt, dfmt);
    if (!conversion) {
        LOG_ERROR(Render_Vulkan, "Unreachable code!\ndata_fmt = {}", static_cast<u32>(dfmt));
        throw TranslationError(fmt::format("data_fmt = {}", static_cast<u32>(dfmt)));
    }
    return static_cast<u32>(*conversion);
}

// The type as the shader declares it, which can differ from the descriptor's. A Color2DArray read
// by a non-array instruction becomes Color2D, but a Color2D stays Color2D even with is_array set.
// A cube becomes a 2D array in either case.
ImageType ImageTypeOf(ImageType type, bool is_array) {
    if (type == ImageType::Cube) {
        return ImageType::Color2DArray;
    }
    if (!is_array) {
        switch (type) {
        case ImageType::Color1DArray:
            return ImageType::Color1D;
        case ImageType::Color2DArray:
            return ImageType::Color2D;
        case ImageType::Color2DMsaaArray:
            return ImageType::Color2DMsaa;
        default:
            break;
        }
    }
    return type;
}

// The array length is tied to the size of T, so a 32-byte descriptor takes exactly eight words.
// The bytes are copied because reading the words through a pointer to T would break the aliasing
// rules.
template <typename T>
T FromWords(const std::array<u32, sizeof(T) / sizeof(u32)>& words) {
    T value;
    std::memcpy(&value, words.data(), sizeof(T));
    return value;
}

// Byte equality of a value without padding. GCC calls memcmp for the
// comparison of small arrays and inlines this one.
template <typename T>
bool SameBytes(const T& x, const T& y) {
    // Rejects types with padding, whose unspecified bytes could make equal values differ, and
    // floating-point members, where equal values can have different bits.
    static_assert(std::has_unique_object_representations_v<T>);
    return std::memcmp(&x, &y, sizeof(T)) == 0;
}

// Has to be checked before SameLogicalPart and SameHardwarePart: they pick the part to compare
// from the stages of `a` alone and rely on `b` having the same ones.
bool SameHeader(const RuntimeInfo& a, const RuntimeInfo& b) {
    return a.hw_stage == b.hw_stage && a.sw_stage == b.sw_stage &&
           a.float_denorm_32 == b.float_denorm_32 &&
           a.float_denorm_16_64 == b.float_denorm_16_64 &&
           a.float_round_32 == b.float_round_32 && a.float_round_16_64 == b.float_round_16_64 &&
           a.user_sgpr_count == b.user_sgpr_count && a.vgpr_comp_count == b.vgpr_comp_count &&
           a.vgpr_count == b.vgpr_count;
}

// Compares only the part that belongs to the software stage; the parts of other stages are not
// looked at.
bool SameLogicalPart(const RuntimeInfo& a, const RuntimeInfo& b) {
    switch (a.sw_stage) {
    case SwStage::TessellationControl: {
        // The two tessellation constants and ls_stride are filled in by the constructor from guest
        // memory, so a change in that memory alone leads to another permutation.
        const SwHullRuntimeInfo &x = a.hs_info, &y = b.hs_info;
        return x.tess_constant_1 == y.tess_constant_1 &&
               x.input_control_points == y.input_control_points &&
               x.output_control_points == y.output_control_points &&
               x.tess_type == y.tess_type && x.offchip_lds == y.offchip_lds &&
               x.ls_stride == y.ls_stride && x.tess_constant_3 == y.tess_constant_3;
    }
    case SwStage::TessellationEval: {
        const SwDomainRuntimeInfo &x = a.ds_info, &y = b.ds_info;
        return x.tess_constant_1 == y.tess_constant_1 && x.tess_type == y.tess_type &&
               x.tess_topology == y.tess_topology && x.tess_partitioning == y.tess_partitioning;
    }
    case SwStage::Vertex: {
        const SwVertexRuntimeInfo &x = a.vs_sw_info, &y = b.vs_sw_info;
        return x.step_rate_0 == y.step_rate_0 && x.step_rate_1 == y.step_rate_1 &&
               x.indirect_user_data_locations == y.indirect_user_data_locations &&
               x.rect_or_quad_list == y.rect_or_quad_list;
    }
    default:
        return true;
    }
}

// Colour-buffer description bits that reach the shader: formats and
// conversion (bits 0-17) and the swizzle (bytes 3-6), of the little-endian
// description.
bool SameColorBuffer(const std::array<u8, 8>& x, const std::array<u8, 8>& y) {
    // Bits 18-23 and byte 7 are ignored. If byte 2 is 0x03 in one description and 0x07 in the
    // other, they differ only in bit 18 and match; 0x01 against 0x03 differs in bit 17 and does
    // not.
    constexpr u64 ShaderBits = 0x00FF'FFFF'FF03'FFFF;
    u64 a;
    u64 b;
    std::memcpy(&a, x.data(), sizeof(a));
    std::memcpy(&b, y.data(), sizeof(b));
    return ((a ^ b) & ShaderBits) == 0;
}

bool SameFragment(const HwFragmentRuntimeInfo& x, const HwFragmentRuntimeInfo& y) {
    // Only the low halves of the two input masks count: 0x10002 and 0x2 are treated as equal.
    constexpr u32 Low16 = 0xFFFF;
    if (!std::equal(x.color_buffers.begin(), x.color_buffers.end(), y.color_buffers.begin(),
                    SameColorBuffer)) {
        return false;
    }
    if ((x.input_enable & Low16) != (y.input_enable & Low16) ||
        (x.input_address & Low16) != (y.input_address & Low16) ||
        x.num_interp != y.num_interp || x.z_format != y.z_format) {
        return false;
    }
    if (x.num_samples != y.num_samples || x.export_flags != y.export_flags ||
        x.front_face_all_bits != y.front_face_all_bits ||
        x.dual_source_blend != y.dual_source_blend ||
        x.clip_distance_emulation != y.clip_distance_emulation ||
        x.object_motion != y.object_motion) {
        return false;
    }
    // num_interp was found equal above, so the count of `x` serves both sides. With 3 interpolants
    // only inputs 0 to 2 are compared and whatever the later entries hold is ignored. The minimum
    // keeps the range inside the array.
    const u32 inputs = std::min<u32>(x.num_interp, static_cast<u32>(x.inputs.size()));
    return std::equal(x.inputs.begin(), x.inputs.begin() + inputs, y.inputs.begin(),
                      SameBytes<PsInput>);
}

bool SameHardwarePart(const RuntimeInfo& a, const RuntimeInfo& b) {
    switch (a.hw_stage) {
    case HwStage::Fragment:
        return SameFragment(a.fs_info, b.fs_info);
    case HwStage::Vertex: {
        const HwVertexRuntimeInfo &x = a.vs_info, &y = b.vs_info;
        // The whole outputs array is compared, not just num_outputs entries. Unused entries must
        // therefore hold fixed values, or equal draws would get separate permutations.
        return x.num_outputs == y.num_outputs && SameBytes(x.outputs, y.outputs) &&
               x.emulate_depth_minus_one_to_one == y.emulate_depth_minus_one_to_one &&
               x.clip_disable == y.clip_disable && x.clip_plane_enable == y.clip_plane_enable &&
               x.object_motion == y.object_motion;
    }
    case HwStage::Geometry: {
        const HwGeometryRuntimeInfo &x = a.gs_info, &y = b.gs_info;
        return x.num_outputs == y.num_outputs && SameBytes(x.outputs, y.outputs) &&
               x.num_invocations == y.num_invocations &&
               x.max_vertices_out == y.max_vertices_out &&
               x.input_primitive == y.input_primitive &&
               SameBytes(x.output_primitive, y.output_primitive) &&
               x.copy_shader_hash == y.copy_shader_hash;
    }
    case HwStage::Export:
        return a.es_info.vertex_data_size == b.es_info.vertex_data_size;
    case HwStage::Local:
        return a.ls_info.ls_stride == b.ls_info.ls_stride;
    case HwStage::Compute: {
        const HwComputeRuntimeInfo &x = a.cs_info, &y = b.cs_info;
        // The backend sizes its shared-memory arrays from shared_memory_size:
        // a module built for less shared memory cannot serve more.
        return SameBytes(x.workgroup_size, y.workgroup_size) &&
               SameBytes(x.tgid_enable, y.tgid_enable) &&
               x.shared_memory_size == y.shared_memory_size;
    }
    // Nothing is compared here for the hull stage; the tessellation control state is covered by
    // SameLogicalPart.
    case HwStage::Hull:
        return true;
    }
    // Reached only for a value outside the listed stages, which then matches nothing.
    return false;
}

// Compares where the attributes come from and which registers they fill. What their descriptors
// say is compared separately through vs_attribs.
bool SameFetchShader(const std::optional<Gcn::FetchShaderData>& x,
                     const std::optional<Gcn::FetchShaderData>& y) {
    if (x.has_value() != y.has_value()) {
        return false;
    }
    if (!x) {
        return true;
    }
    return x->vertex_base_sgpr == y->vertex_base_sgpr &&
           x->instance_base_sgpr == y->instance_base_sgpr &&
           std::equal(x->attributes.begin(), x->attributes.end(), y->attributes.begin(),
                      y->attributes.end(),
                      [](const Gcn::VertexAttribute& p, const Gcn::VertexAttribute& q) {
                          return p.attribute_index == q.attribute_index &&
                                 p.first_vgpr == q.first_vgpr &&
                                 p.component_count == q.component_count &&
                                 p.table_sgpr == q.table_sgpr &&
                                 p.table_dword == q.table_dword &&
                                 p.index_vgpr == q.index_vgpr;
                      });
}

// Fields count only when they have a meaning: the format fields for formatted buffers,
// index_stride and element_size for swizzled ones. Two raw, unswizzled buffers match on stride
// alone.
bool SameBuffer(const BufferSpecialization& x, const BufferSpecialization& y) {
    if (x.stride != y.stride || x.is_formatted != y.is_formatted || x.swizzled != y.swizzled) {
        return false;
    }
    if (x.is_formatted &&
        (x.data_format != y.data_format || x.number_format != y.number_format ||
         !SameBytes(x.swizzle, y.swizzle) || x.num_conversion != y.num_conversion)) {
        return false;
    }
    return !x.swizzled || (x.index_stride == y.index_stride && x.element_size == y.element_size);
}

} // namespace

// Keeps the address of the Info, which must stay valid as long as it is used through this object,
// but copies the runtime info, because the tessellation part below writes to it.
StageSpecialization::StageSpecialization(const Info& info_, const RuntimeInfo& runtime_info_,
                                         [[maybe_unused]] const Profile& profile,
                                         Backend::Bindings start_bindings_)
    : info{&info_}, runtime_info{runtime_info_}, start_bindings{start_bindings_} {
    fetch_shader_data = Gcn::ParseFetchShader(info_);
    if (info_.sw_stage == SwStage::Vertex && fetch_shader_data) {
        for (const Gcn::VertexAttribute& attribute : fetch_shader_data->attributes) {
            // The record is added before the descriptor is checked, so vs_attribs[i] always
            // belongs to attribute i. An attribute without records keeps the default values.
            VsAttribSpecialization& record = vs_attribs.emplace_back(VsAttribSpecialization{});
            const AmdGpu::Buffer sharp = attribute.GetSharp(info_);
            if (sharp.num_records == 0) {
                continue;
            }
            record.step_rate = StepRate(attribute.index_vgpr, runtime_info.vs_sw_info);
            record.number_class =
                VertexNumberClass(sharp.GetNumberFormat(), sharp.GetDataFormat());
            record.swizzle = HostSwizzle(sharp);
        }
    }

    // Numbers buffers, images and fmasks in one sequence. With 2 buffers, 3 images and 1 fmask,
    // the buffers are 0 and 1, the images 2 to 4 and the fmask 5.
    u32 resource = 0;
    for (const BufferResource& entry : info_.buffers) {
        BufferSpecialization& record = buffers.emplace_back(BufferSpecialization{});
        const AmdGpu::Buffer sharp = entry.GetSharp(info_);
        // The number is used up even if the buffer turns out to be unbound; otherwise the later
        // resources would get different bits from draw to draw.
        const u32 index = resource++;
        if (sharp.num_records == 0) {
            continue;
        }
        resource_mask.set(index);
        const DataFormat dfmt = sharp.GetDataFormat();
        const NumberFormat nfmt = sharp.GetNumberFormat();
        record.stride = static_cast<u16>(sharp.stride);
        record.is_formatted = entry.formatted;
        record.swizzled = sharp.swizzle_enable;
        // A raw buffer skips this block, so a descriptor format without a conversion cannot refuse
        // a shader that never uses the format.
        if (entry.formatted) {
            record.data_format = static_cast<u16>(StoredBufferDataFormat(dfmt));
            record.number_format = static_cast<u16>(MapNumberFormat(nfmt, dfmt).format);
            record.swizzle = HostSwizzle(sharp);
            // The conversion is looked up from the guest's own pair of formats, not from the
            // remapped ones stored above.
            record.num_conversion = ConversionOrRefuse(nfmt, dfmt);
        }
        if (record.swizzled) {
            record.index_stride = static_cast<u16>(sharp.index_stride);
            record.element_size = static_cast<u16>(sharp.element_size);
        }
    }

    for (const ImageResource& entry : info_.images) {
        ImageSpecialization& record = images.emplace_back(ImageSpecialization{});
        // Set before the descriptor is checked, so that an unbound image has a type too.
        record.type = static_cast<u64>(UnresolvedImageType);
        const AmdGpu::Image sharp = entry.GetSharp(info_);
        const u32 index = resource++;
        if (sharp.base_address == 0) {
            continue;
        }
        resource_mask.set(index);
        const DataFormat dfmt = sharp.GetDataFormat();
        const NumberFormat nfmt = sharp.GetNumberFormat();
        const MappedNumberFormat mapped = MapNumberFormat(nfmt, dfmt);
        record.type = static_cast<u64>(ImageTypeOf(sharp.GetType(), entry.is_array));
        // ImageTypeOf turns a cube into a 2D array, so the fact is kept in a field of its own.
        record.is_cube = sharp.GetType() == ImageType::Cube;
        record.is_storage = entry.is_written;
        record.is_integer = mapped.is_integer;
        // Recorded only for images that are read. A written image always has false here, even when
        // its mapped format is Srgb.
        record.is_srgb = !entry.is_written && mapped.format == NumberFormat::Srgb;
        // Vulkan requires the identity swizzle for storage image views, so the channel order of a
        // written image has to be part of the module. A sampled image keeps the default, since its
        // view can carry the swizzle.
        if (entry.is_written) {
            record.swizzle = HostSwizzle(sharp);
        }
        record.num_conversion = ConversionOrRefuse(nfmt, dfmt);
        // Both levels are inclusive: base_level 2 and last_level 5 give 4. Without dynamic mip
        // selection the count stays 1, so the descriptor's level range causes no new permutations.
        record.mip_count = entry.mip_mode == MipMode::Dynamic
                               ? static_cast<u32>(sharp.last_level) - sharp.base_level + 1
                               : 1;
    }

    for (const u16 location : info_.fmasks) {
        FMaskSpecialization& record = fmasks.emplace_back(FMaskSpecialization{});
        const u32 index = resource++;
        std::array<u32, 8> words{};
        bool readable = true;
        // The descriptor is gathered word by word: location 12 reads words 12 to 19. The loop ends
        // at the first unreadable word and the rest stay zero.
        for (u32 i = 0; i < words.size() && readable; ++i) {
            const std::optional<u32> word = info_.ReadUserDataWord(static_cast<u16>(location + i));
            readable = word.has_value();
            words[i] = word.value_or(0);
        }
        const auto sharp = FromWords<AmdGpu::Image>(words);
        // Both tests are needed: words read before a failure may already form a base address that
        // is not zero.
        if (!readable || sharp.base_address == 0) {
            continue;
        }
        resource_mask.set(index);
        record.width = static_cast<u32>(sharp.width);
        record.height = static_cast<u32>(sharp.height);
    }

    // Samplers take no number and have no bit in resource_mask; the comparison looks at them
    // whether or not they are bound.
    for (const SamplerResource& entry : info_.samplers) {
        SamplerSpecialization& record = samplers.emplace_back(SamplerSpecialization{});
        const AmdGpu::Sampler sharp = entry.GetSharp(info_);
        std::array<u32, 4> words;
        std::memcpy(words.data(), &sharp, sizeof(words));
        if (words == std::array<u32, 4>{}) {
            continue;
        }
        // The shift binds tighter than the OR, so force_unnormalized is bit 0 and force_degamma
        // bit 1. Degamma alone gives 2, both together give 3.
        record.bits = static_cast<u8>(sharp.force_unnormalized | sharp.force_degamma << 1);
    }

    if (info_.sw_stage == SwStage::TessellationControl ||
        info_.sw_stage == SwStage::TessellationEval) {
        TessConstantBlock block;
        // The constants are part of the key, so without them no module can be matched and the
        // construction is refused.
        if (!info_.ReadTessConstantBuffer(block)) {
            LOG_ERROR(Render_Vulkan, "Assertion Failed!");
            throw TranslationError("tessellation constants cannot be read");
        }
        // Words 0, 1 and 3 go into this object's copy, where SameLogicalPart compares them; the
        // caller's runtime info is unchanged. The evaluation stage records only word 1.
        if (info_.sw_stage == SwStage::TessellationControl) {
            runtime_info.hs_info.tess_constant_1 = block.words[1];
            runtime_info.hs_info.ls_stride = block.words[0];
            runtime_info.hs_info.tess_constant_3 = block.words[3];
        } else {
            runtime_info.ds_info.tess_constant_1 = block.words[1];
        }
    }
}

// Call it with the stored specialization on the left. Swapping the operands can change the answer,
// because buffers and images are checked against the mask of `other`.
bool StageSpecialization::operator==(const StageSpecialization& other) const {
    // A specialization without a description matches nothing, not even itself.
    if (info == nullptr) {
        return false;
    }
    // The sizes are compared first because this form of std::equal takes its length from the left
    // list and would read past a shorter right one.
    if (vs_attribs.size() != other.vs_attribs.size() ||
        !std::equal(vs_attribs.begin(), vs_attribs.end(), other.vs_attribs.begin(),
                    [](const VsAttribSpecialization& x, const VsAttribSpecialization& y) {
                        return x.step_rate == y.step_rate && x.number_class == y.number_class &&
                               SameBytes(x.swizzle, y.swizzle);
                    })) {
        return false;
    }
    const RuntimeInfo& a = runtime_info;
    const RuntimeInfo& b = other.runtime_info;
    // SameHeader comes first: it proves that the stages are equal, and the other two rely on that.
    if (!SameHeader(a, b) || !SameLogicalPart(a, b) || !SameHardwarePart(a, b)) {
        return false;
    }
    if (!SameFetchShader(fetch_shader_data, other.fetch_shader_data)) {
        return false;
    }
    if (fmasks.size() != other.fmasks.size() ||
        !std::equal(fmasks.begin(), fmasks.end(), other.fmasks.begin())) {
        return false;
    }
    // Must come before the test of the start bindings. A stage that binds no buffer, image or
    // fmask on either side would otherwise get a new permutation whenever the stage before it uses
    // a different number of slots.
    if (resource_mask.none() && other.resource_mask.none()) {
        return true;
    }
    // The emitter numbers a module's resources from these values. A module built to start at
    // unified slot 5 therefore cannot serve a draw that starts at 6.
    if (start_bindings.unified != other.start_bindings.unified ||
        start_bindings.buffer != other.start_bindings.buffer ||
        start_bindings.user_data != other.start_bindings.user_data) {
        return false;
    }
    // Both come from the same Info, so the lists have the same lengths.
    if (buffers.size() != other.buffers.size() || images.size() != other.images.size() ||
        samplers.size() != other.samplers.size()) {
        return false;
    }
    u32 resource = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i, ++resource) {
        // A buffer that this draw leaves unbound is skipped, so a module built with buffer 1 bound
        // still serves a draw without it. In the opposite case the default record is compared with
        // the real one.
        if (other.resource_mask.test(resource) && !SameBuffer(buffers[i], other.buffers[i])) {
            return false;
        }
    }
    // The count continues from the buffers, as in the constructor: after 2 buffers, image 0 is
    // tested with bit 2.
    for (std::size_t i = 0; i < images.size(); ++i, ++resource) {
        // Every field counts, and the record has no padding.
        if (other.resource_mask.test(resource) && !SameBytes(images[i], other.images[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < samplers.size(); ++i) {
        // Only the two bits written by the constructor are compared. Other sampler state does not
        // lead to a new permutation.
        if ((samplers[i].bits & 3) != (other.samplers[i].bits & 3)) {
            return false;
        }
    }
    return true;
}

} // namespace Shader
