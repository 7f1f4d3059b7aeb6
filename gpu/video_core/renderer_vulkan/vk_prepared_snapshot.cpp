/*
 * Resolves a stage's descriptors and a draw's vertex input into flat arrays for the prepared draw.
 * Both builders collect entries in this thread's scratch lists, then copy the finished lists into
 * the arena and store the copies' addresses in the output struct. The next build on the thread
 * reuses the scratch lists, so the output must never point at them. The arrays stay valid as long
 * as the arena's blocks do.
 */
#include "video_core/renderer_vulkan/vk_prepared_snapshot.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include <xxhash.h>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_preparation_arena.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_vertex_ranges.h"

namespace Vulkan {

namespace {

// Per-thread lists, emptied by each build and never shrunk.
struct StageScratch {
    std::vector<AmdGpu::Image> images;
    std::vector<u64> image_hashes;
    std::vector<AmdGpu::Sampler> samplers;
    std::vector<AmdGpu::Buffer> buffers;
};
struct VertexScratch {
    std::vector<vk::VertexInputAttributeDescription2EXT> attributes;
    std::vector<vk::VertexInputBindingDescription2EXT> bindings;
    std::vector<AmdGpu::Buffer> sharps;
    std::vector<u8> range_index;
    std::vector<VertexRange> ranges;
    std::vector<VertexRange> merged;
};
// One set per thread lets several workers build at once without a lock.
thread_local StageScratch stage_scratch;
thread_local VertexScratch vertex_scratch;

// What a shader reads of a buffer that is not guest memory.
constexpr AmdGpu::Buffer NullBuffer = std::bit_cast<AmdGpu::Buffer>(std::array<u32, 4>{1, 0, 0, 0});

// An empty list still gets a non-null address from the arena, with a count of 0, so readers must
// go by the count and not test the pointer.
template <typename T>
void Assign(const T*& pointer, u32& count, const std::vector<T>& items, PreparationArena& arena) {
    pointer = arena.Place(std::span<const T>{items});
    count = static_cast<u32>(items.size());
}

} // namespace

// The three flags form a small number: an array image that is written but not depth gives 4 + 0 +
// 1 = 5. It is mixed into the first of the descriptor's four 64-bit words, and the other words are
// chained on in order.
u64 ImageDescriptorHash(const AmdGpu::Image& image, const Shader::ImageResource& resource) {
    constexpr u64 SeedMultiplier = 0x9E3779B97F4A7C15;
    constexpr u64 Multiplier = 0xFF51AFD7ED558CCD;
    const auto q = std::bit_cast<std::array<u64, 4>>(image);
    const u64 flags = u64{resource.is_array} << 2 | u64{resource.is_depth} << 1 |
                      u64{resource.is_written};
    u64 h = (q[0] ^ flags * SeedMultiplier) * Multiplier;
    for (u32 i = 1; i < 4; ++i) {
        // A multiplication carries changes only towards the higher bits, so each round folds the
        // upper half back into the lower one.
        h = (q[i] ^ h ^ (h >> 32)) * Multiplier;
    }
    return h ^ (h >> 32);
}

void BuildStageSnapshot(const Shader::Info& info, PreparedStage& stage, PreparationArena& arena) {
    StageScratch& s = stage_scratch;
    s.images.clear();
    s.image_hashes.clear();
    s.samplers.clear();
    s.buffers.clear();
    for (const Shader::ImageResource& resource : info.images) {
        const AmdGpu::Image image = resource.GetSharp(info);
        s.images.push_back(image);
        s.image_hashes.push_back(ImageDescriptorHash(image, resource));
    }
    for (const Shader::SamplerResource& resource : info.samplers) {
        s.samplers.push_back(resource.GetSharp(info));
    }
    for (const Shader::BufferResource& resource : info.buffers) {
        // A buffer that is not guest memory still takes a slot, which keeps index i here matched
        // to info.buffers[i].
        s.buffers.push_back(resource.kind == Shader::BufferKind::Guest ? resource.GetSharp(info)
                                                                       : NullBuffer);
    }
    Assign(stage.images, stage.num_images, s.images, arena);
    // Has no count of its own: num_images covers it, since both lists grow in the same loop.
    stage.image_hashes = arena.Place(std::span<const u64>{s.image_hashes});
    Assign(stage.samplers, stage.num_samplers, s.samplers, arena);
    Assign(stage.buffers, stage.num_buffers, s.buffers, arena);
}

void BuildVertexInputSnapshot(const Shader::Info& vertex_info,
                              std::span<const Shader::Gcn::VertexAttribute> attributes,
                              const AmdGpu::Regs& regs, PreparedVertexInput& input,
                              PreparationArena& arena) {
    VertexScratch& s = vertex_scratch;
    s.attributes.clear();
    s.bindings.clear();
    s.sharps.clear();
    const u32 step_rate_0 = regs.reg_array[Reg::VgtInstanceStepRate0];
    const u32 step_rate_1 = regs.reg_array[Reg::VgtInstanceStepRate1];
    for (const Shader::Gcn::VertexAttribute& attribute : attributes) {
        const AmdGpu::Buffer sharp = attribute.GetSharp(vertex_info);
        const AmdGpu::DataFormat data_format = sharp.GetDataFormat();
        // The pipeline's own remapping, so both agree on every format.
        const vk::Format format = LiverpoolToVK::TrySurfaceFormat(
            AmdGpu::RemapDataFormat(data_format),
            AmdGpu::RemapNumberFormat(sharp.GetNumberFormat(), data_format));
        // Returning before any arena copy leaves the other fields untouched. An invalid guest
        // format passes with an undefined host format, and its attribute keeps its place in the
        // lists.
        if (format == vk::Format::eUndefined && data_format != AmdGpu::DataFormat::FormatInvalid) {
            input.valid = false;
            return;
        }
        const u32 location = attribute.attribute_index;
        // The index register: v0 steps per vertex, v1 and v2 per instance by
        // the two step rates, any other per instance.
        const u32 step = attribute.index_vgpr;
        vk::VertexInputAttributeDescription2EXT description{};
        description.location = location;
        // Attribute and binding share one number, so two attributes that read the same buffer
        // still get a binding each.
        description.binding = location;
        description.format = format;
        s.attributes.push_back(description);
        vk::VertexInputBindingDescription2EXT binding{};
        binding.binding = location;
        binding.stride = static_cast<u32>(sharp.stride);
        binding.inputRate =
            step != 0 ? vk::VertexInputRate::eInstance : vk::VertexInputRate::eVertex;
        // With a second step rate of 4, register 2 gives divisor 4 and register 3 gives 1.
        // Register 0 also ends at 1, the only divisor Vulkan accepts at vertex rate.
        binding.divisor = step == 1 ? step_rate_0 : step == 2 ? step_rate_1 : 1;
        s.bindings.push_back(binding);
        s.sharps.push_back(sharp);
    }
    MergeVertexRanges(std::span<const AmdGpu::Buffer>{s.sharps}, s.ranges, s.merged, s.range_index);
    input.attributes = arena.Place(std::span<const vk::VertexInputAttributeDescription2EXT>{
        s.attributes});
    input.bindings = arena.Place(std::span<const vk::VertexInputBindingDescription2EXT>{
        s.bindings});
    input.sharps = arena.Place(std::span<const AmdGpu::Buffer>{s.sharps});
    input.range_index = arena.Place(std::span<const u8>{s.range_index});
    input.ranges = arena.Place(std::span<const VertexRange>{s.merged});
    input.num_attributes = static_cast<u32>(s.sharps.size());
    input.num_ranges = static_cast<u32>(s.merged.size());
    // Covers the descriptors' bytes, not the vertex data they point at, so a change in guest
    // memory does not show here.
    input.hash = s.sharps.empty()
                     ? 0
                     : XXH3_64bits(s.sharps.data(), s.sharps.size() * sizeof(AmdGpu::Buffer));
    input.valid = true;
}

} // namespace Vulkan
