/*
 * Converts surfaces between the GPU's tiled layouts and linear order with compute shaders.
 * DetileImage reads guest bytes from a buffer and returns a linear staging copy; TileImage copies
 * an image into staging and writes the tiled bytes to the output buffer. Both first check that the
 * surface can be converted, then fetch a cached pipeline for the tile mode, texel width, sample
 * count and direction, place the level layouts in the stream buffer and record one dispatch.
 * Linear surfaces go round the shaders altogether.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/host_shaders/tiling_macro_128_comp.h"
#include "video_core/host_shaders/tiling_macro_16_comp.h"
#include "video_core/host_shaders/tiling_macro_32_comp.h"
#include "video_core/host_shaders/tiling_macro_64_comp.h"
#include "video_core/host_shaders/tiling_macro_8_comp.h"
#include "video_core/host_shaders/tiling_macro_96_comp.h"
#include "video_core/host_shaders/tiling_micro_128_comp.h"
#include "video_core/host_shaders/tiling_micro_16_comp.h"
#include "video_core/host_shaders/tiling_micro_32_comp.h"
#include "video_core/host_shaders/tiling_micro_64_comp.h"
#include "video_core/host_shaders/tiling_micro_8_comp.h"
#include "video_core/host_shaders/tiling_micro_96_comp.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile_manager.h"

namespace VideoCore {
namespace {

// Must equal the number of invocations in one workgroup of the tiling shaders, since WorkgroupsOf
// divides by it.
constexpr u32 WorkgroupSize = 64;

// The parameter block at binding 2, as the shaders declare it (scalar layout).
struct MipInfo {
    u32 size;
    // Pitch and height are in blocks for block-compressed formats and as given in the mip layout
    // otherwise; PushParameters does the conversion.
    u32 pitch;
    u32 height;
    u32 offset;
};

struct TilingInfo {
    u32 bank_swizzle;
    u32 num_slices;
    u32 num_mips;
    std::array<MipInfo, MaxImageLevels> mips;
};
// Three words and the levels: 12 + 16 * 16 = 268 bytes, so this also pins MaxImageLevels to 16. A
// change there has to be made in the shaders' block too.
static_assert(sizeof(TilingInfo) == 268);

// Specialization constants, by constant ID. Micro-tiled pipelines take the
// first MicroTiledConstants.
enum SpecConstant : u32 {
    // Each value serves as the constant ID in the shader, as the index into the array from
    // SpecializationOf and, times four, as the byte offset of the map entry. Reordering them
    // changes what the shaders receive.
    NumSamples,
    MicroTileModeConstant,
    MicroTileThickness,
    IsTiler,
    ArrayModeConstant,
    PipeConfigConstant,
    BankWidth,
    BankHeight,
    NumBanks,
    NumBankBits,
    TileSplitBytes,
    MacroTileAspect,
    NumSpecConstants,
};
// The four constants up to and including IsTiler; the rest describe banks and pipes, which only
// macro tiling uses.
constexpr u32 MicroTiledConstants = IsTiler + 1;

struct TexelModules {
    u32 bits;
    std::span<const u32> micro;
    std::span<const u32> macro;
};

constexpr std::array TilingModules{
    TexelModules{8, tiling_micro_8_comp, tiling_macro_8_comp},
    TexelModules{16, tiling_micro_16_comp, tiling_macro_16_comp},
    TexelModules{32, tiling_micro_32_comp, tiling_macro_32_comp},
    TexelModules{64, tiling_micro_64_comp, tiling_macro_64_comp},
    TexelModules{96, tiling_micro_96_comp, tiling_macro_96_comp},
    TexelModules{128, tiling_micro_128_comp, tiling_macro_128_comp},
};

// A null result means that no shader exists for this texel width. CheckConvertible turns it into a
// refusal, so the conversions stop before they ask for a pipeline.
const TexelModules* ModulesOf(u32 bits_per_block) {
    for (const TexelModules& modules : TilingModules) {
        if (modules.bits == bits_per_block) {
            return &modules;
        }
    }
    return nullptr;
}

std::array<u32, NumSpecConstants> SpecializationOf(const ImageInfo& info, bool is_tiler) {
    std::array<u32, NumSpecConstants> data{};
    const AmdGpu::MicroTileMode micro = AmdGpu::GetMicroTileMode(info.tile_mode);
    data[NumSamples] = info.samples;
    data[MicroTileModeConstant] = static_cast<u32>(micro);
    data[MicroTileThickness] = AmdGpu::GetMicroTileThickness(info.array_mode);
    data[IsTiler] = is_tiler ? 1 : 0;
    // The remaining entries stay zero; GetTilingPipeline passes only the first MicroTiledConstants
    // of them for such a surface.
    if (!AmdGpu::IsMacroTiled(info.array_mode)) {
        return data;
    }
    const auto m = static_cast<AmdGpu::MacroTileMode>(
        AmdGpu::CalculateMacrotileMode(info.tile_mode, info.bits_per_block, info.samples));
    const u32 num_banks = AmdGpu::GetNumBanks(m);
    data[ArrayModeConstant] = static_cast<u32>(info.array_mode);
    data[PipeConfigConstant] = static_cast<u32>(AmdGpu::GetPipeConfig(info.tile_mode));
    data[BankWidth] = AmdGpu::GetBankWidth(m);
    data[BankHeight] = AmdGpu::GetBankHeight(m);
    data[NumBanks] = num_banks;
    // The base-2 logarithm of the bank count: 16 has a bit width of 5, which gives 4. A count of
    // zero has no logarithm and yields all ones.
    data[NumBankBits] = num_banks == 0 ? ~0u : static_cast<u32>(std::bit_width(num_banks)) - 1;
    data[TileSplitBytes] =
        AmdGpu::CalculateTileSplit(info.tile_mode, info.array_mode, micro, info.bits_per_block);
    data[MacroTileAspect] = AmdGpu::GetMacrotileAspect(m);
    return data;
}

// One invocation per linear texel; the shader skips those past the last.
u32 WorkgroupsOf(const ImageInfo& info) {
    // Needs at least 8 bits per block, or the divisor is zero; CheckConvertible has ruled that out
    // for both callers. The partial group is added from the remainder: 1000 texels are 15 full
    // groups and 40 texels over, so 16 groups.
    const u32 texels = info.guest_size / (info.bits_per_block / 8);
    return texels / WorkgroupSize + (texels % WorkgroupSize != 0 ? 1 : 0);
}

constexpr auto ComputeStage = vk::PipelineStageFlagBits2::eComputeShader;

} // namespace

std::size_t TileManager::TilingKey::Hash::operator()(const TilingKey& key) const {
    std::size_t seed = 0;
    // The fields mixed here are the ones GetTilingPipeline puts in the key. The running seed is
    // shifted into each step, so equal values in different fields do not cancel out.
    for (const u32 value : {key.tile_mode, key.bits_per_block, key.samples, u32{key.is_tiler}}) {
        seed ^= std::hash<u32>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

TileManager::TileManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, StreamBuffer& stream_buffer_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      stream_buffer{stream_buffer_} {
    const vk::Device device = instance.GetDevice();
    constexpr auto stage = vk::ShaderStageFlagBits::eCompute;
    // Binding 0 holds the guest bytes, binding 1 the linear bytes and binding 2 the parameters, in
    // both directions. RecordTilingDispatch writes them under the same numbers.
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1, stage},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1, stage},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eUniformBuffer, 1, stage},
    };
    // The push descriptor flag lets each dispatch put its buffers straight into the command
    // buffer, so no descriptor pool or set has to be kept alive for it.
    auto [set_result, set] = device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
    ASSERT_MSG(set_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               vk::to_string(set_result));
    set_layout = std::move(set);

    const vk::DescriptorSetLayout layouts[] = {*set_layout};
    auto [layout_result, layout] = device.createPipelineLayoutUnique({{}, layouts});
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "Failed to create pipeline layout: {}",
               vk::to_string(layout_result));
    pipeline_layout = std::move(layout);
    Vulkan::SetObjectName(device, *pipeline_layout, "Tiling pipeline layout");
}

TileManager::~TileManager() {
    // Pipelines before the layouts they were made with.
    pipelines.clear();
}

// Creates a pipeline on first use and then finds it by key alone. Whatever selects the shader or
// its constants must therefore be settled by the four key values, or two different surfaces would
// share one pipeline.
vk::Pipeline TileManager::GetTilingPipeline(const ImageInfo& info, bool is_tiler) {
    const TilingKey key{static_cast<u32>(info.tile_mode), info.bits_per_block, info.samples,
                        is_tiler};
    if (const auto found = pipelines.find(key); found != pipelines.end()) {
        return *found->second;
    }
    const TexelModules* modules = ModulesOf(info.bits_per_block);
    if (modules == nullptr) {
        return nullptr;
    }
    const bool macro_tiled = AmdGpu::IsMacroTiled(info.array_mode);
    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module =
        Vulkan::CompileSPV(macro_tiled ? modules->macro : modules->micro, device);

    const std::array data = SpecializationOf(info, is_tiler);
    std::array<vk::SpecializationMapEntry, NumSpecConstants> entries;
    for (u32 id = 0; id < NumSpecConstants; ++id) {
        // Constant id sits at byte offset id * 4 in data; BankWidth, with id 6, is read from
        // offset 24.
        entries[id] = vk::SpecializationMapEntry{id, id * static_cast<u32>(sizeof(u32)), sizeof(u32)};
    }
    // The same count limits both the entries and the data size, so a micro-tiled pipeline is given
    // 4 constants in 16 bytes and a macro-tiled one 12 in 48.
    const u32 count = macro_tiled ? NumSpecConstants : MicroTiledConstants;
    const vk::SpecializationInfo specialization{count, entries.data(), count * sizeof(u32),
                                                data.data()};

    const std::string name = fmt::format("{}_{} {}", AmdGpu::NameOf(info.tile_mode),
                                         info.bits_per_block, is_tiler ? "tiler" : "detiler");
    LOG_INFO(Render_Vulkan, "Creating tiling pipeline {}", name);
    Vulkan::SetObjectName(device, module, "{}", name);

    const vk::ComputePipelineCreateInfo create_info{
        {},
        {{}, vk::ShaderStageFlagBits::eCompute, module, "main", &specialization},
        *pipeline_layout};
    auto [result, pipeline] = device.createComputePipelineUnique(nullptr, create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Detiler pipeline creation failed {}",
               vk::to_string(result));
    // Vulkan needs the module only while the pipeline is being created.
    device.destroyShaderModule(module);
    Vulkan::SetObjectName(device, *pipeline, "{}", name);
    // The map keeps ownership and the destructor clears it; callers get a plain handle that they
    // must not destroy.
    return *pipelines.emplace(key, std::move(pipeline)).first->second;
}

// Returns the first reason that stops a conversion, or nothing if it can go ahead. Both directions
// pass the buffer that holds the tiled bytes.
std::optional<TileManager::Refusal> TileManager::CheckConvertible(const ImageInfo& info,
                                                                  const Buffer* buffer,
                                                                  u64 offset) const {
    if (ModulesOf(info.bits_per_block) == nullptr) {
        return Refusal::TexelWidth;
    }
    // A descriptor range of zero bytes is not valid in Vulkan.
    if (info.guest_size == 0) {
        return Refusal::EmptySurface;
    }
    // The offset is compared first so that the unsigned subtraction cannot wrap. In a buffer of
    // 0x1000 bytes, offset 0xF00 leaves 0x100, too little for a surface of 0x200.
    if (offset > buffer->SizeBytes() || buffer->SizeBytes() - offset < info.guest_size) {
        return Refusal::OutsideBuffer;
    }
    // The offset goes into a storage descriptor as it stands. If the device asks for 64 bytes,
    // offset 128 passes and offset 96 is refused.
    if (offset % instance.GetProperties().limits.minStorageBufferOffsetAlignment != 0) {
        return Refusal::UnalignedOffset;
    }
    return std::nullopt;
}

void TileManager::LogRefusal(Refusal refusal, const ImageInfo& info) {
    // One flag per reason, shared by all images: after the first report, later surfaces refused
    // for the same reason are not logged.
    bool& logged = refusal_logged[static_cast<std::size_t>(refusal)];
    if (logged) {
        return;
    }
    logged = true;
    // Indexed by Refusal, so the order must follow that enum. A reason added there without a text
    // here would leave a null pointer in the array.
    static constexpr std::array<const char*, static_cast<std::size_t>(Refusal::Count)> reasons{
        "no shader for its texel width",
        "it has no guest bytes",
        "its guest bytes reach past the buffer",
        "its buffer offset is not aligned for a storage buffer",
        "more copy regions than levels",
    };
    LOG_ERROR(Render_Vulkan, "Tiled image ({}, {} bits, {} bytes) not converted: {}",
              AmdGpu::NameOf(info.tile_mode), info.bits_per_block, info.guest_size,
              reasons[static_cast<std::size_t>(refusal)]);
}

// num_mips must not exceed MaxImageLevels, the size of params.mips. The returned descriptor points
// at the copy in the stream buffer, not at the local block.
vk::DescriptorBufferInfo TileManager::PushParameters(const ImageInfo& info, u32 num_mips) {
    TilingInfo params{};
    params.bank_swizzle = info.alt_bank;
    // A volume has its slices in its depth, other images in their layers.
    params.num_slices = info.properties.volume ? info.size.depth : info.layers;
    params.num_mips = num_mips;
    for (u32 m = 0; m < num_mips; ++m) {
        const ImageInfo::MipLayout& level = info.mip_layout[m];
        params.mips[m] = {level.size, level.pitch, level.height, level.offset};
        if (info.properties.block_compressed) {
            // Texels become blocks of 4, rounded up: a pitch of 130 gives 133 / 4 = 33 blocks. The
            // lower bound of 1 matters only for a value of 0.
            params.mips[m].pitch = std::max(1u, (level.pitch + 3) / 4);
            params.mips[m].height = std::max(1u, (level.height + 3) / 4);
        }
    }
    const u64 alignment = instance.GetProperties().limits.minUniformBufferOffsetAlignment;
    // The offset becomes that of a uniform descriptor, hence the uniform buffer alignment here
    // rather than the storage one.
    const auto [pointer, offset] = stream_buffer.Map(sizeof(params), alignment, true);
    ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", sizeof(params));
    std::memcpy(pointer, &params, sizeof(params));
    stream_buffer.Commit();
    return {stream_buffer.Handle(), offset, sizeof(params)};
}

// The result is the input itself for a linear surface, a staging range for a converted one, and a
// null buffer when the conversion is refused, which callers must test for.
TileManager::Linear TileManager::DetileImage(const Buffer* input, u64 input_offset,
                                             const ImageInfo& info) {
    if (!info.properties.tiled) {
        return {input, input_offset};
    }
    if (const auto refusal = CheckConvertible(info, input, input_offset)) {
        LogRefusal(*refusal, info);
        return {nullptr, 0};
    }
    const vk::Pipeline pipeline = GetTilingPipeline(info, false);
    const vk::DescriptorBufferInfo parameters = PushParameters(info, info.levels);
    // Storage descriptors need aligned offsets.
    const Vulkan::StagingBufferRef staging =
        runtime.staging.Request(info.guest_size, MemoryType::DeviceLocal,
                                instance.GetProperties().limits.minStorageBufferOffsetAlignment);
    // Vulkan does not allow a compute dispatch inside rendering, so any open rendering has to end
    // before this one is recorded.
    scheduler.EndRendering();
    runtime.FlushBarriers();
    RecordTilingDispatch(pipeline, {input->Handle(), input_offset, info.guest_size},
                         {staging.buffer->Handle(), staging.offset, info.guest_size}, parameters,
                         WorkgroupsOf(info));
    runtime.AccessBuffer(input, input_offset, info.guest_size, ComputeStage,
                         vk::AccessFlagBits2::eShaderRead);
    runtime.AccessBuffer(staging.buffer, staging.offset, info.guest_size, ComputeStage,
                         vk::AccessFlagBits2::eShaderWrite);
    return {staging.buffer, staging.offset};
}

bool TileManager::TileImage(Image* image, std::span<const vk::BufferImageCopy> regions,
                            const Buffer* output, u64 output_offset) {
    const ImageInfo& info = image->info;
    boost::container::small_vector<vk::BufferImageCopy, MaxImageLevels> copies;
    // Region offsets count from the start of the surface, so output_offset is added to each. The
    // image is then copied straight into the output, without staging or a shader.
    if (!info.properties.tiled) {
        for (const vk::BufferImageCopy& region : regions) {
            copies.push_back(region);
            copies.back().bufferOffset += output_offset;
        }
        runtime.DownloadImage(image, output, {copies.data(), copies.size()});
        return true;
    }
    std::optional<Refusal> refusal = CheckConvertible(info, output, output_offset);
    // The region count is used as the level count below, and the parameter block has room for no
    // more than MaxImageLevels.
    if (!refusal && regions.size() > MaxImageLevels) {
        refusal = Refusal::TooManyLevels;
    }
    for (const vk::BufferImageCopy& region : regions) {
        if (refusal) {
            break;
        }
        // Staging holds only guest_size bytes, so each region has to end within them. With a
        // guest_size of 0x14000, a region of 0x5000 bytes at 0x10000 ends at 0x15000 and is
        // refused.
        const u64 end = region.bufferOffset + Vulkan::RegionBufferSize(region, info.pixel_format);
        if (end > info.guest_size) {
            refusal = Refusal::OutsideBuffer;
        }
    }
    // All checks come before the first recorded command, so a false result leaves the output
    // untouched.
    if (refusal) {
        LogRefusal(*refusal, info);
        return false;
    }
    if (regions.empty()) {
        return true;
    }
    const vk::Pipeline pipeline = GetTilingPipeline(info, true);
    // Levels are taken from the start of mip_layout: three regions send the layouts of levels 0, 1
    // and 2.
    const vk::DescriptorBufferInfo parameters =
        PushParameters(info, static_cast<u32>(regions.size()));
    const Vulkan::StagingBufferRef staging =
        runtime.staging.Request(info.guest_size, MemoryType::DeviceLocal,
                                instance.GetProperties().limits.minStorageBufferOffsetAlignment);
    for (const vk::BufferImageCopy& region : regions) {
        copies.push_back(region);
        copies.back().bufferOffset += staging.offset;
    }
    // The copy has to be recorded before the dispatch, because the shader reads the linear texels
    // that it leaves in staging.
    runtime.DownloadImage(image, staging.buffer, {copies.data(), copies.size()});
    scheduler.EndRendering();
    runtime.FlushBarriers();
    // The guest side stays first although it is now the one written; the IsTiler constant in the
    // pipeline sets the direction.
    RecordTilingDispatch(pipeline, {output->Handle(), output_offset, info.guest_size},
                         {staging.buffer->Handle(), staging.offset, info.guest_size}, parameters,
                         WorkgroupsOf(info));
    runtime.AccessBuffer(staging.buffer, staging.offset, info.guest_size, ComputeStage,
                         vk::AccessFlagBits2::eShaderRead);
    runtime.AccessBuffer(output, output_offset, info.guest_size, ComputeStage,
                         vk::AccessFlagBits2::eShaderWrite);
    return true;
}

void TileManager::RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& guest,
                                       const vk::DescriptorBufferInfo& linear,
                                       const vk::DescriptorBufferInfo& parameters, u32 groups) {
    // Everything is captured by value, so the recorded command does not depend on the caller's
    // locals.
    scheduler.Record([layout = *pipeline_layout, pipeline, guest, linear, parameters,
                      groups](vk::CommandBuffer cmdbuf) {
        // The writes point to the captured descriptor infos and are therefore built inside the
        // lambda, where those copies live.
        const std::array writes{
            vk::WriteDescriptorSet{nullptr, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                                   &guest},
            vk::WriteDescriptorSet{nullptr, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                                   &linear},
            vk::WriteDescriptorSet{nullptr, 2, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr,
                                   &parameters},
        };
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.dispatch(groups, 1, 1);
    });
}

} // namespace VideoCore
