// The pipeline state of one shader stage that its code depends on. The
// pipeline cache fills it from the GPU registers; the record is compared as
// part of a stage's specialization and stored byte for byte with cached
// pipelines, so its layout is fixed (checked below).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "common/enum_names.h"
#include "common/types.h"

namespace Shader {

// The console GPU's hardware stage.
enum class HwStage : u32 {
    // The numbers are part of the stored record and index the name table below, so a stage cannot
    // be renumbered without changing what stored records mean.
    Fragment = 0,
    Vertex = 1,
    Geometry = 2,
    Export = 3,
    Hull = 4,
    Local = 5,
    Compute = 6,
};

// Short names used in file names and logs.
constexpr std::string_view NameOf(HwStage stage) {
    // In enumerator order: Hull is 4 and finds "hs".
    constexpr std::array<std::string_view, 7> Names{"fs", "vs", "gs", "es", "hs", "ls", "cs"};
    const auto index = static_cast<u32>(stage);
    // A value outside the enumeration, such as 7, gives an empty name instead of a read past the
    // table.
    return index < Names.size() ? Names[index] : std::string_view{};
}

// The logical stage the shader becomes on the host.
enum class SwStage : u32 {
    // Numbered differently from HwStage: Vertex is 3 here and 1 there, and only Fragment has the
    // same number in both. Never cast one to the other.
    Fragment = 0,
    TessellationControl = 1,
    TessellationEval = 2,
    Vertex = 3,
    Geometry = 4,
    Compute = 5,
};

// What one lane of an extra position export carries. X(name, value)
#define SHADER_OUTPUTS(X)                                                                          \
    X(None, 0)                                                                                     \
    X(PointSize, 1)                                                                                \
    X(EdgeFlag, 2)                                                                                 \
    X(KillFlag, 3)                                                                                 \
    X(GsCutFlag, 4)                                                                                \
    X(RenderTargetIndex, 5)                                                                        \
    X(ViewportIndex, 6)                                                                            \
    X(CullDist0, 7)                                                                                \
    X(CullDist1, 8)                                                                                \
    X(CullDist2, 9)                                                                                \
    X(CullDist3, 10)                                                                               \
    X(CullDist4, 11)                                                                               \
    X(CullDist5, 12)                                                                               \
    X(CullDist6, 13)                                                                               \
    X(CullDist7, 14)                                                                               \
    X(ClipDist0, 15)                                                                               \
    X(ClipDist1, 16)                                                                               \
    X(ClipDist2, 17)                                                                               \
    X(ClipDist3, 18)                                                                               \
    X(ClipDist4, 19)                                                                               \
    X(ClipDist5, 20)                                                                               \
    X(ClipDist6, 21)                                                                               \
    X(ClipDist7, 22)

// One byte wide, so an OutputMap takes 4 bytes and the three maps of a stage 12. The distances are
// numbered in a row, so CullDist0 plus 3 is CullDist3, which is 10.
enum class Output : u8 {
#define SHADER_ENUMERATOR(name, value) name = value,
    SHADER_OUTPUTS(SHADER_ENUMERATOR)
#undef SHADER_ENUMERATOR
};

using OutputMap = std::array<Output, 4>;
// Part of the fixed layout: a fourth map would move clip_plane_enable from 0x54 to 0x58 and fail
// the check below.
inline constexpr std::size_t MaxOutputMaps = 3;

// Logical-stage parts.
struct SwHullRuntimeInfo {
    u32 tess_constant_1;
    u32 input_control_points;
    u32 output_control_points;
    u32 tess_type;
    // Three bytes of padding follow, which puts ls_stride at byte 20 of this struct and
    // tess_constant_3 at byte 24.
    bool offchip_lds;
    u32 ls_stride;
    u32 tess_constant_3;
};

// Shares its storage with the hull part but not its layout: tess_type is at byte 4 here and at
// byte 12 there.
struct SwDomainRuntimeInfo {
    u32 tess_constant_1;
    u32 tess_type;
    u32 tess_topology;
    u32 tess_partitioning;
};

// As an example of the packed locations, base vertex 4 and start instance 5 are stored as
// 0x00050004.
struct SwVertexRuntimeInfo {
    u32 step_rate_0;
    u32 step_rate_1;
    // Base-vertex location in bits 0-15, start-instance location in 16-31.
    u32 indirect_user_data_locations;
    bool rect_or_quad_list;
};

// A hull shader that passes its input control points through: it outputs
// as many points as it reads, and its output region holds patch constants.
constexpr bool IsPassthroughHull(const SwHullRuntimeInfo& hull) {
    // All three conditions must hold. With ls_stride and tess_constant_1 both 32 and
    // tess_constant_3 0, one output control point passes and three do not.
    return hull.tess_constant_3 == 0 && hull.tess_constant_1 == hull.ls_stride &&
           hull.output_control_points == 1;
}

// Hardware-stage parts.
struct PsInput {
    // Four one-byte fields without padding, so the 32 inputs of a fragment stage take exactly 128
    // bytes.
    u8 param_offset;
    bool use_default;
    bool flat;
    u8 default_value;
};

// The largest of the hardware parts, so it sets the size of the whole record: 214 bytes of fields,
// rounded up to 216.
struct HwFragmentRuntimeInfo {
    u32 input_enable;
    u32 input_address;
    u32 num_interp;
    std::array<PsInput, 32> inputs;
    // The pipeline cache's colour-buffer export descriptions, 8 bytes each.
    std::array<std::array<u8, 8>, 8> color_buffers;
    u32 z_format;
    u8 num_samples;
    u8 export_flags;
    bool front_face_all_bits;
    bool dual_source_blend;
    bool clip_distance_emulation;
    // Two bytes of tail padding follow. Up to two more one-byte fields fit after this one without
    // changing the record's size; a field inserted before it would move it.
    bool object_motion;
};

struct HwVertexRuntimeInfo {
    u32 num_outputs;
    std::array<OutputMap, MaxOutputMaps> outputs;
    bool emulate_depth_minus_one_to_one;
    bool clip_disable;
    // Aligned to 4 after the two flags at bytes 16 and 17, so it starts at byte 20 of this part.
    u32 clip_plane_enable;
    bool object_motion;
};

struct HwGeometryRuntimeInfo {
    u32 num_outputs;
    std::array<OutputMap, MaxOutputMaps> outputs;
    u32 num_invocations;
    u32 max_vertices_out;
    u32 input_vertex_size;
    u32 output_vertex_size;
    u32 input_primitive;
    std::array<u32, 4> output_primitive;
    u32 gs_mode;
    // A view and not a copy: the words belong to someone else and must stay alive for as long as
    // this is read. Copying the record copies just the pointer and the length.
    std::span<const u32> copy_shader_code;
    u64 copy_shader_hash;
};

struct HwExportRuntimeInfo {
    u32 vertex_data_size;
};

struct HwLocalRuntimeInfo {
    u32 ls_stride;
};

struct HwComputeRuntimeInfo {
    u32 shared_memory_size; // bytes
    std::array<u32, 3> workgroup_size;
    std::array<bool, 3> tgid_enable;
};

// Each union holds one part at a time, and nothing here checks that the part read is the one that
// was written. The logical and the hardware part are separate, so vs_sw_info and vs_info can be
// filled together. Empty braces initialize the first member of each union, hs_info and fs_info.
struct RuntimeInfo {
    SwStage sw_stage;
    HwStage hw_stage;
    u32 float_denorm_32;
    u32 float_denorm_16_64;
    u32 float_round_32;
    u32 float_round_16_64;
    u32 user_sgpr_count;
    u32 vgpr_comp_count;
    u32 vgpr_count;
    union {
        SwHullRuntimeInfo hs_info;
        SwDomainRuntimeInfo ds_info;
        SwVertexRuntimeInfo vs_sw_info;
    };
    union {
        HwFragmentRuntimeInfo fs_info;
        HwVertexRuntimeInfo vs_info;
        HwGeometryRuntimeInfo gs_info;
        HwExportRuntimeInfo es_info;
        HwLocalRuntimeInfo ls_info;
        HwComputeRuntimeInfo cs_info;
    };
};

// Storing and restoring the record as bytes is only defined for a trivially copyable type, so no
// member may gain a copy constructor or destructor of its own.
static_assert(std::is_trivially_copyable_v<RuntimeInfo>);
// 0x40 bytes before the hardware part plus the 216 of the fragment part.
static_assert(sizeof(RuntimeInfo) == 280);
static_assert(offsetof(RuntimeInfo, vgpr_count) == 0x20);
static_assert(offsetof(RuntimeInfo, hs_info) == 0x24);
// The hull part's 28 bytes from 0x24 end here, which is also the 8-byte boundary that the geometry
// part's span and hash need.
static_assert(offsetof(RuntimeInfo, fs_info) == 0x40);
// Three words and the 128 bytes of inputs come before: 0x40 + 12 + 128 is 0xCC.
static_assert(offsetof(RuntimeInfo, fs_info) + offsetof(HwFragmentRuntimeInfo, color_buffers) ==
              0xCC);
static_assert(offsetof(RuntimeInfo, fs_info) + offsetof(HwFragmentRuntimeInfo, object_motion) ==
              0x115);
static_assert(offsetof(RuntimeInfo, vs_info) + offsetof(HwVertexRuntimeInfo, clip_plane_enable) ==
              0x54);
static_assert(offsetof(RuntimeInfo, gs_info) + offsetof(HwGeometryRuntimeInfo, copy_shader_code) ==
              0x78);
static_assert(offsetof(RuntimeInfo, gs_info) + offsetof(HwGeometryRuntimeInfo, copy_shader_hash) ==
              0x88);
// One word of shared memory size and three of workgroup size come before: 0x40 + 16.
static_assert(offsetof(RuntimeInfo, cs_info) + offsetof(HwComputeRuntimeInfo, tgid_enable) == 0x50);
static_assert(offsetof(RuntimeInfo, hs_info) + offsetof(SwHullRuntimeInfo, tess_constant_3) ==
              0x3C);
static_assert(offsetof(RuntimeInfo, vs_sw_info) +
                  offsetof(SwVertexRuntimeInfo, rect_or_quad_list) ==
              0x30);

} // namespace Shader

// Parsing is inherited from the string formatter, so width and alignment work: "{:>4}" prints
// Fragment as two spaces and "fs". A stage without a name prints as an empty string.
template <>
struct fmt::formatter<Shader::HwStage> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::HwStage stage, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(NameOf(stage), ctx);
    }
};

// Built from the same list as the enumerators, so a new output gets its name here without another
// edit.
template <>
struct Common::EnumNameTable<Shader::Output> {
#define SHADER_NAME_ENTRY(name, value) std::pair{Shader::Output::name, std::string_view{#name}},
    // The array's length is deduced from the expanded list.
    static constexpr std::array entries{SHADER_OUTPUTS(SHADER_NAME_ENTRY)};
#undef SHADER_NAME_ENTRY
};
