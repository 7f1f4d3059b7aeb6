/*
 * Holds what graphics and compute pipelines share: their layouts, and the binding of push
 * constants and descriptors. CreateDescSetLayout must run before CreatePipelineLayout, which uses
 * its result, and both before BindResources. Binding records the push constants first, then takes
 * one of three routes for the descriptors: an immediate push, a push whose data is copied into the
 * scheduler's record memory, or a set committed from the descriptor heap. Which one applies
 * depends on the set layout and on whether the scheduler is recording directly.
 */
#include "video_core/renderer_vulkan/vk_pipeline_common.h"

#include <cstring>

#include <fmt/format.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/push_data.h"
#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_descriptor_layout.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

constexpr vk::ShaderStageFlags GraphicsStages =
    vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eTessellationControl |
    vk::ShaderStageFlagBits::eTessellationEvaluation | vk::ShaderStageFlagBits::eGeometry |
    vk::ShaderStageFlagBits::eFragment;

// Room a deferred push asks for: the write array, and for every write its
// header slack and, per descriptor, a buffer info, an image info, a texel view
// and alignment.
constexpr u64 WriteArraySlackBytes = 64;
constexpr u64 PerWriteSlackBytes = 32;
// 24 bytes of buffer info, 24 of image info and 8 of texel view on a 64-bit build.
constexpr u64 PerDescriptorBytes = 56;

// Copies the elements byte for byte into the scheduler's record memory, where a deferred command
// can still read them after the caller's array is gone. Pointers inside the elements are copied as
// they stand, so the caller must redirect those itself.
template <typename T>
T* CopyIntoChunk(Scheduler& scheduler, const T* source, u32 count) {
    auto* const copy = static_cast<T*>(scheduler.ReserveRecordData(sizeof(T) * count));
    std::memcpy(static_cast<void*>(copy), source, sizeof(T) * count);
    return copy;
}

} // namespace

// An upper estimate, since each descriptor is charged for all three info kinds. With 64-byte write
// structures, two writes of 1 and 3 descriptors give 2 * 64 + 64 = 192, plus 32 + 56 = 88, plus 32
// + 168 = 200: 480 bytes.
u64 PushCopyEstimate(std::span<const vk::WriteDescriptorSet> writes) {
    u64 bytes = sizeof(vk::WriteDescriptorSet) * writes.size() + WriteArraySlackBytes;
    for (const vk::WriteDescriptorSet& write : writes) {
        bytes += PerWriteSlackBytes + PerDescriptorBytes * write.descriptorCount;
    }
    return bytes;
}

// Keeps references to the instance, scheduler, heap and profile, which must therefore outlive the
// pipeline. No layout exists yet after this.
Pipeline::Pipeline(const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
                   const Shader::Profile& profile_, vk::PipelineCache, bool is_compute_)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_}, profile{profile_},
      is_compute{is_compute_} {}

Pipeline::~Pipeline() = default;

void Pipeline::CreateDescSetLayout() {
    // The device's push-descriptor limit goes in, and the answer whether this layout uses push
    // descriptors comes back with it; BindResources picks its route by that flag.
    DescSetLayout set_layout = Vulkan::CreateDescSetLayout(
        instance.GetDevice(), infos, is_compute ? "compute" : "graphics",
        instance.GetPushDescriptorProperties().maxPushDescriptors);
    desc_set_layout = std::move(set_layout.layout);
    uses_push_descriptors = set_layout.uses_push_descriptors;
}

void Pipeline::CreatePipelineLayout(const std::string& debug_string) {
    const vk::Device device = instance.GetDevice();
    vk::PushConstantRange push_range;
    push_range.stageFlags = PushStages();
    push_range.offset = 0;
    push_range.size = Shader::PushData::SizeBytes;
    // A local copy of the handle, because the create info needs an address; it is read only during
    // the creation call below.
    const vk::DescriptorSetLayout set_layout = *desc_set_layout;
    vk::PipelineLayoutCreateInfo layout_info;
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &set_layout;
    layout_info.pushConstantRangeCount = 1;
    layout_info.pPushConstantRanges = &push_range;
    auto [result, layout] = device.createPipelineLayoutUnique(layout_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} pipeline layout: {}",
               is_compute ? "compute" : "graphics", vk::to_string(result));
    pipeline_layout = std::move(layout);
    SetObjectName(device, *pipeline_layout, "{} PipelineLayout {}",
                  is_compute ? "Compute" : "Graphics", debug_string);
}

// The layout's push range and the pushConstants command both take their stages from here. Vulkan
// requires the command to name every stage of the range it updates, so the two must not drift
// apart.
vk::ShaderStageFlags Pipeline::PushStages() const {
    return is_compute ? vk::ShaderStageFlags{vk::ShaderStageFlagBits::eCompute} : GraphicsStages;
}

void Pipeline::BindResources(std::vector<vk::WriteDescriptorSet>& writes,
                             const Shader::PushData& push_data) const {
    const vk::PipelineBindPoint bind_point = BindPoint();
    const vk::ShaderStageFlags stages = PushStages();
    const vk::PipelineLayout layout = *pipeline_layout;
    // `push_data` is captured by value because the command may run after this function has
    // returned.
    scheduler.Record([layout, stages, push_data](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushConstants(layout, stages, 0, Shader::PushData::SizeBytes,
                             push_data.words.data());
    });
    // Without descriptors there is no set to bind, but the push constants above are still sent.
    if (writes.empty()) {
        return;
    }
    if (uses_push_descriptors) {
        if (scheduler.IsRecordingDirect()) {
            // Runs at once: the caller's writes are still live.
            scheduler.Record([&](vk::CommandBuffer cmdbuf) {
                cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, writes);
            });
            return;
        }
        PushDescriptorsDeferred(writes);
        return;
    }
    const vk::DescriptorSet set = desc_heap.Commit(*desc_set_layout);
    // Changes the caller's array: a write needs its target set here, while the push routes ignore
    // dstSet.
    for (vk::WriteDescriptorSet& write : writes) {
        write.dstSet = set;
    }
    // The device reads the writes during this call, so they may die afterwards; only the handle of
    // the set travels with the recorded bind.
    instance.GetDevice().updateDescriptorSets(writes, {});
    scheduler.Record([bind_point, layout, set](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindDescriptorSets(bind_point, layout, 0, set, {});
    });
}

void Pipeline::PushDescriptorsDeferred(const std::vector<vk::WriteDescriptorSet>& writes) const {
    // One room check for every copy and the command keeps a set's data and
    // its command in one chunk.
    scheduler.ReserveRecordRoom(PushCopyEstimate(writes));
    const u32 count = static_cast<u32>(writes.size());
    vk::WriteDescriptorSet* const copies = CopyIntoChunk(scheduler, writes.data(), count);
    for (u32 i = 0; i < count; ++i) {
        vk::WriteDescriptorSet& write = copies[i];
        if (write.descriptorCount == 0) {
            continue;
        }
        // The copied write still points at the caller's info arrays. Each array present is copied
        // as well and the pointer redirected, or the command would read freed memory when it runs
        // later.
        if (write.pBufferInfo != nullptr) {
            write.pBufferInfo = CopyIntoChunk(scheduler, write.pBufferInfo, write.descriptorCount);
        }
        if (write.pImageInfo != nullptr) {
            write.pImageInfo = CopyIntoChunk(scheduler, write.pImageInfo, write.descriptorCount);
        }
        if (write.pTexelBufferView != nullptr) {
            write.pTexelBufferView =
                CopyIntoChunk(scheduler, write.pTexelBufferView, write.descriptorCount);
        }
    }
    const vk::PipelineBindPoint bind_point = BindPoint();
    const vk::PipelineLayout layout = *pipeline_layout;
    // Captures just the pointer and the count; the writes themselves stay in the record memory.
    scheduler.Record([bind_point, layout, copies, count](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, copies);
    });
}

// Joins the stage names with commas in the order of `infos`, skipping empty slots; with no stage
// at all the result is an empty string.
std::string Pipeline::GetDebugString() const {
    std::string names;
    for (const Shader::Info* info : infos) {
        if (info == nullptr) {
            continue;
        }
        const std::string name =
            PipelineCache::GetShaderName(info->hw_stage, info->pgm_hash, std::nullopt);
        names = names.empty() ? name : fmt::format("{},{}", names, name);
    }
    return names;
}

} // namespace Vulkan
