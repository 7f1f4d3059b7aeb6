/*
 * Builds the fixture and helpers for pipeline tests and swaps entries in the Vulkan-Hpp default
 * dispatcher for hooks that log what passes through. Constructing a DispatchRecorder saves the
 * dispatcher table, keeps the original entry points in file-level pointers and installs the hooks;
 * destroying it puts the table back. Each hook logs its arguments into the live recorder and then
 * normally calls the saved entry point. The fixture owns a scheduler and a descriptor heap built
 * on it, so they are created in that order and destroyed in reverse.
 */
#include "vk_pipeline_test_rig.h"

#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace ZyrnTest {

namespace {

// The hooks are plain C callbacks with no user pointer, so they reach the recorder through this.
// Only one recorder may live at a time: a second would save the hooks as the originals, and they
// would then call themselves.
DispatchRecorder* g_recorder = nullptr;
// These hold the entry points found when the recorder was constructed. Hooks must forward through
// them, since a call through the dispatcher would land in the hook again.
PFN_vkCreateGraphicsPipelines g_create_graphics = nullptr;
PFN_vkCreateComputePipelines g_create_compute = nullptr;
PFN_vkCreateShaderModule g_create_module = nullptr;
PFN_vkSetDebugUtilsObjectNameEXT g_set_name = nullptr;
PFN_vkCmdPushConstants g_push_constants = nullptr;
PFN_vkCmdPushDescriptorSetKHR g_push_set = nullptr;
PFN_vkCmdBindDescriptorSets g_bind_sets = nullptr;

// Walks a pNext chain and returns the first structure whose sType matches, or null if the chain is
// empty or has none. The cast is unchecked, so T must be the structure that belongs to `type`.
template <typename T>
const T* FindInChain(const void* next, vk::StructureType type) {
    for (auto* s = static_cast<const vk::BaseInStructure*>(next); s != nullptr; s = s->pNext) {
        if (s->sType == type) {
            return reinterpret_cast<const T*>(s);
        }
    }
    return nullptr;
}

// A null array yields an empty vector whatever the count says, so a create info that gives a count
// without data can still be recorded.
template <typename T>
std::vector<T> Copy(const T* data, u32 count) {
    return data != nullptr ? std::vector<T>(data, data + count) : std::vector<T>{};
}

// Takes a copy because the create info and its arrays belong to the caller and may be gone when
// the test looks. Vertex input and depth-stencil state may be null; tessellation, viewport,
// dynamic, multisample, colour blend and a chained rendering structure are read without a check
// and must be present.
GraphicsCreation Describe(const vk::GraphicsPipelineCreateInfo& info) {
    GraphicsCreation c;
    for (u32 i = 0; i < info.stageCount; ++i) {
        c.stages.push_back(info.pStages[i].stage);
        // Pushed once per stage, so entry i here describes stages[i].
        c.stage_subgroup_size.push_back(
            FindInChain<vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo>(
                info.pStages[i].pNext,
                vk::StructureType::ePipelineShaderStageRequiredSubgroupSizeCreateInfo) != nullptr);
    }
    c.patch_control_points = info.pTessellationState->patchControlPoints;
    if (info.pVertexInputState != nullptr) {
        const auto& vi = *info.pVertexInputState;
        c.has_vertex_input = true;
        c.vertex_bindings = Copy(vi.pVertexBindingDescriptions, vi.vertexBindingDescriptionCount);
        c.vertex_attributes =
            Copy(vi.pVertexAttributeDescriptions, vi.vertexAttributeDescriptionCount);
        // Divisors are not in the core vertex input structure, only in its own pNext chain;
        // without one the vector stays empty.
        if (const auto* divisors = FindInChain<vk::PipelineVertexInputDivisorStateCreateInfoEXT>(
                vi.pNext, vk::StructureType::ePipelineVertexInputDivisorStateCreateInfoEXT)) {
            c.vertex_divisors =
                Copy(divisors->pVertexBindingDivisors, divisors->vertexBindingDivisorCount);
        }
    }
    c.has_depth_stencil = info.pDepthStencilState != nullptr;
    c.has_depth_clip_control =
        FindInChain<vk::PipelineViewportDepthClipControlCreateInfoEXT>(
            info.pViewportState->pNext,
            vk::StructureType::ePipelineViewportDepthClipControlCreateInfoEXT) != nullptr;
    c.dynamic_states = Copy(info.pDynamicState->pDynamicStates,
                            info.pDynamicState->dynamicStateCount);
    // A shallow copy: pNext and pSampleMask still point at the caller's memory, so after the call
    // only the plain values may be read.
    c.multisample = *info.pMultisampleState;
    c.blend_attachments = Copy(info.pColorBlendState->pAttachments,
                               info.pColorBlendState->attachmentCount);
    c.logic_op = info.pColorBlendState->logicOpEnable;
    const auto* rendering = FindInChain<vk::PipelineRenderingCreateInfo>(
        info.pNext, vk::StructureType::ePipelineRenderingCreateInfo);
    c.color_formats = Copy(rendering->pColorAttachmentFormats, rendering->colorAttachmentCount);
    return c;
}

VKAPI_ATTR VkResult VKAPI_CALL RecordGraphics(VkDevice device, VkPipelineCache cache, u32 count,
                                              const VkGraphicsPipelineCreateInfo* infos,
                                              const VkAllocationCallbacks* allocator,
                                              VkPipeline* pipelines) {
    // Recording comes before the driver call, so a creation the driver rejects is still logged. A
    // call with count 3 adds three entries.
    for (u32 i = 0; i < count; ++i) {
        g_recorder->graphics.push_back(
            Describe(*reinterpret_cast<const vk::GraphicsPipelineCreateInfo*>(&infos[i])));
    }
    if (!g_recorder->forward) {
        // The caller sees VK_SUCCESS and will read its handles, so they must be set; null also
        // lets RecordName recognise a pipeline that was never created.
        std::fill_n(pipelines, count, VK_NULL_HANDLE);
        return VK_SUCCESS;
    }
    return g_create_graphics(device, cache, count, infos, allocator, pipelines);
}

VKAPI_ATTR VkResult VKAPI_CALL RecordCompute(VkDevice device, VkPipelineCache cache, u32 count,
                                             const VkComputePipelineCreateInfo* infos,
                                             const VkAllocationCallbacks* allocator,
                                             VkPipeline* pipelines) {
    for (u32 i = 0; i < count; ++i) {
        // Each creation adds a one-element vector, as a compute pipeline has a single stage.
        // `forward` is not consulted here, so compute creations reach the driver even when
        // graphics ones are held back.
        g_recorder->compute_subgroup_size.push_back(
            {FindInChain<vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo>(
                 infos[i].stage.pNext,
                 vk::StructureType::ePipelineShaderStageRequiredSubgroupSizeCreateInfo) !=
             nullptr});
    }
    return g_create_compute(device, cache, count, infos, allocator, pipelines);
}

VKAPI_ATTR VkResult VKAPI_CALL RecordModule(VkDevice device, const VkShaderModuleCreateInfo* info,
                                            const VkAllocationCallbacks* allocator,
                                            VkShaderModule* module) {
    // codeSize counts bytes while pCode points at 32-bit words, hence the division: 20 bytes give
    // the range pCode to pCode + 5.
    g_recorder->modules.emplace_back(info->pCode, info->pCode + info->codeSize / 4);
    return g_create_module(device, info, allocator, module);
}

VKAPI_ATTR VkResult VKAPI_CALL RecordName(VkDevice device,
                                          const VkDebugUtilsObjectNameInfoEXT* info) {
    // Vulkan allows a null object name, which std::string cannot be built from, so it is logged as
    // an empty string.
    g_recorder->names.emplace_back(info->pObjectName ? info->pObjectName : "");
    // A pipeline that was only recorded has no handle to name.
    return info->objectHandle != 0 ? g_set_name(device, info) : VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL RecordPushConstants(VkCommandBuffer cmdbuf, VkPipelineLayout layout,
                                               VkShaderStageFlags stages, u32 offset, u32 size,
                                               const void* values) {
    g_recorder->push_constants.emplace_back(stages);
    std::array<u32, 2> words{};
    // Copies eight bytes whatever `size` says, so a push made under the recorder must supply at
    // least two words. `offset` is not logged.
    std::memcpy(words.data(), values, sizeof(words));
    g_recorder->push_constant_words.push_back(words);
    g_push_constants(cmdbuf, layout, stages, offset, size, values);
}

VKAPI_ATTR void VKAPI_CALL RecordPushSet(VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point,
                                         VkPipelineLayout layout, u32 set, u32 count,
                                         const VkWriteDescriptorSet* writes) {
    // Vulkan-Hpp structures share the layout of their C counterparts, which is what makes this
    // cast valid.
    const auto* typed = reinterpret_cast<const vk::WriteDescriptorSet*>(writes);
    // Keeps the array's address next to the copy so tests can compare which array was passed; the
    // address must not be dereferenced later. The copied writes are shallow too, and their info
    // pointers still lead to the caller's memory.
    PushedSet pushed{static_cast<vk::PipelineBindPoint>(bind_point), typed,
                     Copy(typed, count), {}};
    if (count > 0 && typed[0].descriptorCount > 0 && typed[0].pBufferInfo != nullptr) {
        // Copied separately because the pointer inside writes[0] may dangle once the call returns.
        // Buffer infos of later writes are not kept.
        pushed.first_buffer_infos = Copy(typed[0].pBufferInfo, typed[0].descriptorCount);
    }
    g_recorder->pushed_sets.push_back(std::move(pushed));
    if (g_recorder->forward_pushes) {
        g_push_set(cmdbuf, bind_point, layout, set, count, writes);
    }
}

VKAPI_ATTR void VKAPI_CALL RecordBindSets(VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point,
                                          VkPipelineLayout layout, u32 first, u32 count,
                                          const VkDescriptorSet* sets, u32 dynamic_count,
                                          const u32* dynamic_offsets) {
    // Logs just the first set of the call, so `count` must be at least 1; any further sets are
    // forwarded but not logged.
    g_recorder->bound_sets.emplace_back(static_cast<vk::PipelineBindPoint>(bind_point), sets[0]);
    g_bind_sets(cmdbuf, bind_point, layout, first, count, sets, dynamic_count, dynamic_offsets);
}

} // namespace

// `saved` copies the whole table in the initialiser list, before the body replaces any entry, so
// it holds the originals.
DispatchRecorder::DispatchRecorder(bool forward_)
    : forward{forward_}, saved{VULKAN_HPP_DEFAULT_DISPATCHER} {
    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    g_recorder = this;
    g_create_graphics = d.vkCreateGraphicsPipelines;
    g_create_compute = d.vkCreateComputePipelines;
    g_create_module = d.vkCreateShaderModule;
    g_set_name = d.vkSetDebugUtilsObjectNameEXT;
    d.vkCreateGraphicsPipelines = RecordGraphics;
    d.vkCreateComputePipelines = RecordCompute;
    d.vkCreateShaderModule = RecordModule;
    g_push_constants = d.vkCmdPushConstants;
    g_push_set = d.vkCmdPushDescriptorSetKHR;
    g_bind_sets = d.vkCmdBindDescriptorSets;
    d.vkCmdPushConstants = RecordPushConstants;
    d.vkCmdPushDescriptorSetKHR = RecordPushSet;
    d.vkCmdBindDescriptorSets = RecordBindSets;
    // The entry is null when the debug utils extension is not enabled. It then stays null, so code
    // that tests the pointer behaves as it would without the recorder, and RecordName never
    // forwards to null.
    if (g_set_name != nullptr) {
        d.vkSetDebugUtilsObjectNameEXT = RecordName;
    }
}

DispatchRecorder::~DispatchRecorder() {
    // Restores the full table, which also drops any other change made to it during the recorder's
    // life. The hooks go first, then the pointer they dereference.
    VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    g_recorder = nullptr;
}

// Resources are value-initialised placeholders; only their number matters until a test fills them
// in. A refused push_back is reported as a test failure, but the loop carries on and the info is
// still returned.
Shader::Info MakeInfo(Shader::SwStage sw_stage, Shader::HwStage hw_stage, u64 hash, u32 buffers,
                      u32 images, u32 samplers) {
    Shader::Info info{};
    info.sw_stage = sw_stage;
    info.hw_stage = hw_stage;
    info.pgm_hash = hash;
    for (u32 i = 0; i < buffers; ++i) {
        EXPECT_TRUE(info.buffers.push_back({}));
    }
    for (u32 i = 0; i < images; ++i) {
        EXPECT_TRUE(info.images.push_back({}));
    }
    for (u32 i = 0; i < samplers; ++i) {
        EXPECT_TRUE(info.samplers.push_back({}));
    }
    return info;
}

void AddPerMipImage(Shader::Info& info, u32 base_level, u32 last_level) {
    AmdGpu::Image image{};
    image.type = static_cast<u64>(AmdGpu::ImageType::Color2D);
    image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format8_8_8_8);
    image.num_format = static_cast<u64>(AmdGpu::NumberFormat::Unorm);
    image.width = 63;
    image.height = 63;
    image.base_level = base_level;
    image.last_level = last_level;
    Shader::ImageResource resource{};
    resource.mip_mode = Shader::MipMode::Dynamic;
    // The descriptor is stored as raw dwords inside the resource, so the copy is only correct
    // while both sizes agree; a layout change stops the build here.
    static_assert(sizeof(image) == sizeof(resource.sharp_dwords));
    std::memcpy(resource.sharp_dwords.data(), &image, sizeof(image));
    EXPECT_TRUE(info.images.push_back(resource));
}

bool PassesSpirvVal(std::span<const u32> code) {
    // mkstemp replaces the six X characters in place, so this must be a writable array, and
    // afterwards it holds the real name used by the command and the unlink.
    char path[] = "/tmp/zyrn-spirv-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        return false;
    }
    const auto bytes = static_cast<ssize_t>(code.size_bytes());
    // A short or failed write counts as invalid, which keeps the validator from judging a
    // truncated module.
    const bool written = ::write(fd, code.data(), code.size_bytes()) == bytes;
    ::close(fd);
    const std::string command = std::string{"spirv-val --target-env vulkan1.3 "} + path;
    // True only when the command exits with 0. If spirv-val is not installed the shell returns a
    // nonzero status, so false can also mean that the tool is missing.
    const bool valid = written && std::system(command.c_str()) == 0;
    ::unlink(path);
    return valid;
}

void PipelineTest::SetUp() {
    // The base fixture goes first because MakeScheduler needs the instance.
    VulkanInstanceTest::SetUp();
    auto* game = Common::Singleton<Common::ElfInfo>::Instance();
    game->serial = "CUSA00001";
    game->initialized = true;
    MakeScheduler(false);
}

// Can be called again mid-test to switch modes. The old heap is dropped before the old scheduler,
// whose master semaphore it was given, and both are gone before their replacements are built;
// pointers to either become stale.
void PipelineTest::MakeScheduler(bool recorder) {
    desc_heap.reset();
    scheduler.reset();
    if (recorder) {
        unsetenv("ZYRN_VK_RECORD_THREAD");
    }
    scheduler = std::make_unique<Vulkan::Scheduler>(GetInstance(), recorder);
    static constexpr std::array<vk::DescriptorPoolSize, 4> PoolSizes{{
        {vk::DescriptorType::eStorageBuffer, 1024},
        {vk::DescriptorType::eSampledImage, 1024},
        {vk::DescriptorType::eStorageImage, 256},
        {vk::DescriptorType::eSampler, 256},
    }};
    desc_heap = std::make_unique<Vulkan::DescriptorHeap>(
        GetInstance(), scheduler->GetMasterSemaphore(), PoolSizes, 64);
}

void PipelineTest::TearDown() {
    // TearDown also runs after a SetUp that failed early, when there may be no scheduler.
    // Otherwise Finish comes before the heap is destroyed, so submitted work is done with its
    // descriptor sets.
    if (scheduler) {
        scheduler->Finish();
    }
    desc_heap.reset();
    scheduler.reset();
    // Last, because the scheduler and heap were built on the base fixture's instance.
    VulkanInstanceTest::TearDown();
}

// The returned handle owns the module and destroys it through this device, so it must go out of
// scope before the device does.
vk::UniqueShaderModule PipelineTest::Module(std::span<const u32> code) {
    const vk::Device device = GetInstance().GetDevice();
    return vk::UniqueShaderModule{Vulkan::CompileSPV(code, device), device};
}

} // namespace ZyrnTest
