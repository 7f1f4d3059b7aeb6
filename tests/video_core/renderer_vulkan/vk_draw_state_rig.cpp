/*
 * Captures draw-state commands as structured values and builds the fixture whose rasterizer tests
 * issue them. Constructing a DrawCommandRecorder points dispatch table entries at free functions,
 * which append to the recorder through g_recorder and, if asked, pass the call on through g_saved;
 * its destructor undoes this. DrawStateTest sets up guest memory, a register file, a runtime and a
 * rasterizer in dependency order and releases them in TearDown. Its MakePipeline turns a key, such
 * as one from DrawKey, into a pipeline that stays alive until then.
 */
#include "vk_draw_state_rig.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cstdint>
#include "shaders/pipeline_plain_vert.h"
#include "shaders/pipeline_solid_frag.h"

#include "engine_state.h"
#include "guest_memory.h"
#include "video_core/renderer_vulkan/vk_render_state.h"

namespace ZyrnTest {
namespace vk_draw_state_rig {

// Set by the constructor and cleared by the destructor. The hooks use it unchecked, so one
// recorder may exist at a time and must outlive the recording.
DrawCommandRecorder* g_recorder = nullptr;
// A second copy of the driver's table, kept here because the recorder's own copy is private and
// the hooks are free functions.
vk::DispatchLoaderDynamic g_saved;

// No lock is taken, so read the recorder's commands when no thread is still recording.
void Add(const char* name, std::vector<double> values, std::vector<u64> handles = {},
         std::vector<const void*> arrays = {}) {
    g_recorder->commands.push_back(
        {name, std::move(values), std::move(handles), std::move(arrays)});
}

// Read again on each hooked command, so a test may switch forwarding while the recorder lives.
bool Forward() {
    return g_recorder->forward;
}

u64 Handle(VkBuffer buffer) {
    return reinterpret_cast<u64>(buffer);
}

VKAPI_ATTR void VKAPI_CALL SetViewports(VkCommandBuffer cmdbuf, u32 count,
                                        const VkViewport* viewports) {
    // Six values per viewport and no leading count: two viewports give twelve values, and the
    // second one's x is at index 6.
    std::vector<double> values;
    for (u32 i = 0; i < count; ++i) {
        const VkViewport& v = viewports[i];
        values.insert(values.end(), {v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth});
    }
    Add("viewports", std::move(values));
    if (Forward()) {
        g_saved.vkCmdSetViewportWithCount(cmdbuf, count, viewports);
    }
}

VKAPI_ATTR void VKAPI_CALL SetScissors(VkCommandBuffer cmdbuf, u32 count, const VkRect2D* rects) {
    // Four values per rectangle, so the count is the list size divided by four. Offsets and
    // extents are 32-bit integers, which a double holds exactly.
    std::vector<double> values;
    for (u32 i = 0; i < count; ++i) {
        const VkRect2D& r = rects[i];
        values.insert(values.end(), {double(r.offset.x), double(r.offset.y), double(r.extent.width),
                                     double(r.extent.height)});
    }
    Add("scissors", std::move(values));
    if (Forward()) {
        g_saved.vkCmdSetScissorWithCount(cmdbuf, count, rects);
    }
}

// Commands with one scalar argument.
#define ZYRN_SCALAR_HOOK(hook, fn, type, name)                                                     \
    VKAPI_ATTR void VKAPI_CALL hook(VkCommandBuffer cmdbuf, type value) {                          \
        Add(name, {static_cast<double>(value)});                                                   \
        if (Forward()) {                                                                           \
            g_saved.fn(cmdbuf, value);                                                             \
        }                                                                                          \
    }
// Each use defines one hook that records a single value. Booleans appear as 0 or 1 and enums as
// their Vulkan numbers, so a test can compare them with the constant cast to double.
ZYRN_SCALAR_HOOK(SetDepthTest, vkCmdSetDepthTestEnable, VkBool32, "depth_test")
ZYRN_SCALAR_HOOK(SetDepthWrite, vkCmdSetDepthWriteEnable, VkBool32, "depth_write")
ZYRN_SCALAR_HOOK(SetDepthCompare, vkCmdSetDepthCompareOp, VkCompareOp, "depth_compare")
ZYRN_SCALAR_HOOK(SetDepthBoundsTest, vkCmdSetDepthBoundsTestEnable, VkBool32, "depth_bounds_test")
ZYRN_SCALAR_HOOK(SetDepthBiasEnable, vkCmdSetDepthBiasEnable, VkBool32, "depth_bias_enable")
ZYRN_SCALAR_HOOK(SetStencilTest, vkCmdSetStencilTestEnable, VkBool32, "stencil_test")
ZYRN_SCALAR_HOOK(SetRestart, vkCmdSetPrimitiveRestartEnable, VkBool32, "primitive_restart")
ZYRN_SCALAR_HOOK(SetDiscard, vkCmdSetRasterizerDiscardEnable, VkBool32, "rasterizer_discard")
ZYRN_SCALAR_HOOK(SetCullMode, vkCmdSetCullMode, VkCullModeFlags, "cull_mode")
ZYRN_SCALAR_HOOK(SetFrontFace, vkCmdSetFrontFace, VkFrontFace, "front_face")
ZYRN_SCALAR_HOOK(SetLineWidth, vkCmdSetLineWidth, float, "line_width")
#undef ZYRN_SCALAR_HOOK

// Stencil commands: face mask, then value.
#define ZYRN_STENCIL_HOOK(hook, fn, name)                                                          \
    VKAPI_ATTR void VKAPI_CALL hook(VkCommandBuffer cmdbuf, VkStencilFaceFlags faces, u32 value) { \
        Add(name, {double(faces), double(value)});                                                 \
        if (Forward()) {                                                                           \
            g_saved.fn(cmdbuf, faces, value);                                                      \
        }                                                                                          \
    }
ZYRN_STENCIL_HOOK(SetStencilReference, vkCmdSetStencilReference, "stencil_reference")
ZYRN_STENCIL_HOOK(SetStencilWriteMask, vkCmdSetStencilWriteMask, "stencil_write_mask")
ZYRN_STENCIL_HOOK(SetStencilCompareMask, vkCmdSetStencilCompareMask, "stencil_compare_mask")
#undef ZYRN_STENCIL_HOOK

VKAPI_ATTR void VKAPI_CALL SetDepthBounds(VkCommandBuffer cmdbuf, float min, float max) {
    Add("depth_bounds", {min, max});
    if (Forward()) {
        g_saved.vkCmdSetDepthBounds(cmdbuf, min, max);
    }
}

VKAPI_ATTR void VKAPI_CALL SetDepthBias(VkCommandBuffer cmdbuf, float constant, float clamp,
                                        float slope) {
    Add("depth_bias", {constant, clamp, slope});
    if (Forward()) {
        g_saved.vkCmdSetDepthBias(cmdbuf, constant, clamp, slope);
    }
}

VKAPI_ATTR void VKAPI_CALL SetStencilOp(VkCommandBuffer cmdbuf, VkStencilFaceFlags faces,
                                        VkStencilOp fail, VkStencilOp pass, VkStencilOp depth_fail,
                                        VkCompareOp compare) {
    // The values follow the Vulkan argument order, with the pass operation ahead of the depth-fail
    // one. The face mask comes first: 1 is front, 2 is back and 3 is both.
    Add("stencil_op",
        {double(faces), double(fail), double(pass), double(depth_fail), double(compare)});
    if (Forward()) {
        g_saved.vkCmdSetStencilOp(cmdbuf, faces, fail, pass, depth_fail, compare);
    }
}

VKAPI_ATTR void VKAPI_CALL SetBlendConstants(VkCommandBuffer cmdbuf, const float constants[4]) {
    Add("blend_constants", {constants[0], constants[1], constants[2], constants[3]});
    if (Forward()) {
        g_saved.vkCmdSetBlendConstants(cmdbuf, constants);
    }
}

VKAPI_ATTR void VKAPI_CALL SetColorWriteMask(VkCommandBuffer cmdbuf, u32 first, u32 count,
                                             const VkColorComponentFlags* masks) {
    // The first target and the count lead the list, then one mask per target. Targets 0 and 1 with
    // masks 0xF and 0x1 give 0, 2, 15, 1.
    std::vector<double> values{double(first), double(count)};
    values.insert(values.end(), masks, masks + count);
    Add("color_write_mask", std::move(values));
    if (Forward()) {
        g_saved.vkCmdSetColorWriteMaskEXT(cmdbuf, first, count, masks);
    }
}

// The command buffer has no name because nothing is forwarded; the recorder's forward flag has no
// effect here.
VKAPI_ATTR void VKAPI_CALL SetFeedbackLoop(VkCommandBuffer, VkImageAspectFlags aspect) {
    Add("feedback_loop", {double(aspect)});
}

VKAPI_ATTR void VKAPI_CALL SetVertexInput(VkCommandBuffer cmdbuf, u32 num_bindings,
                                          const VkVertexInputBindingDescription2EXT* bindings,
                                          u32 num_attributes,
                                          const VkVertexInputAttributeDescription2EXT* attributes) {
    // Both counts come first, then four values per binding, then four per attribute. With two
    // bindings and three attributes there are 2 + 8 + 12 = 22 values, and attribute 1 starts at
    // index 2 + 8 + 4 = 14.
    std::vector<double> values{double(num_bindings), double(num_attributes)};
    for (u32 i = 0; i < num_bindings; ++i) {
        const auto& b = bindings[i];
        values.insert(values.end(), {double(b.binding), double(b.stride), double(b.inputRate),
                                     double(b.divisor)});
    }
    for (u32 i = 0; i < num_attributes; ++i) {
        const auto& a = attributes[i];
        values.insert(values.end(),
                      {double(a.location), double(a.binding), double(a.format), double(a.offset)});
    }
    // Just the addresses of the arrays are kept. Nothing here extends the life of the memory, so
    // compare them between commands but do not read through them later.
    Add("vertex_input", std::move(values), {}, {bindings, attributes});
    if (Forward()) {
        g_saved.vkCmdSetVertexInputEXT(cmdbuf, num_bindings, bindings, num_attributes, attributes);
    }
}

VKAPI_ATTR void VKAPI_CALL BindVertexBuffers(VkCommandBuffer cmdbuf, u32 first, u32 count,
                                             const VkBuffer* buffers, const VkDeviceSize* offsets) {
    // After the first slot and the count comes one offset per buffer, so the offset at index 2 + i
    // belongs to the handle at index i.
    std::vector<double> values{double(first), double(count)};
    std::vector<u64> handles;
    for (u32 i = 0; i < count; ++i) {
        values.push_back(double(offsets[i]));
        handles.push_back(Handle(buffers[i]));
    }
    Add("bind_vertex_buffers", std::move(values), std::move(handles), {buffers, offsets});
    if (Forward()) {
        g_saved.vkCmdBindVertexBuffers(cmdbuf, first, count, buffers, offsets);
    }
}

VKAPI_ATTR void VKAPI_CALL BindVertexBuffers2(VkCommandBuffer cmdbuf, u32 first, u32 count,
                                              const VkBuffer* buffers, const VkDeviceSize* offsets,
                                              const VkDeviceSize* sizes,
                                              const VkDeviceSize* strides) {
    // Per buffer: offset, size, stride.
    std::vector<double> values{double(first), double(count)};
    std::vector<u64> handles;
    // Three values per buffer after the two leading ones: the stride of buffer 1 is at index 2 + 3
    // + 2 = 7. Sizes and strides are read for each buffer, so the caller must pass both arrays
    // when the count is not zero.
    for (u32 i = 0; i < count; ++i) {
        values.insert(values.end(), {double(offsets[i]), double(sizes[i]), double(strides[i])});
        handles.push_back(Handle(buffers[i]));
    }
    Add("bind_vertex_buffers2", std::move(values), std::move(handles),
        {buffers, offsets, sizes, strides});
    if (Forward()) {
        g_saved.vkCmdBindVertexBuffers2(cmdbuf, first, count, buffers, offsets, sizes, strides);
    }
}

VKAPI_ATTR void VKAPI_CALL BindIndexBuffer(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                           VkDeviceSize offset, VkIndexType type) {
    // The offset comes before the index type. A 32-bit index buffer bound at offset 256 gives the
    // values 256 and 1.
    Add("bind_index_buffer", {double(offset), double(type)}, {Handle(buffer)});
    if (Forward()) {
        g_saved.vkCmdBindIndexBuffer(cmdbuf, buffer, offset, type);
    }
}

} // namespace vk_draw_state_rig

// The table and the feedback-loop pointer are copied in the initializer list, before the body
// overwrites them.
DrawCommandRecorder::DrawCommandRecorder(bool forward_)
    : forward{forward_}, saved{VULKAN_HPP_DEFAULT_DISPATCHER},
      saved_feedback_loop{Vulkan::DynamicState::set_feedback_loop_enable} {
    // Both globals are filled before the first entry is replaced, so a hook finds a recorder and a
    // driver table from its first call.
    vk_draw_state_rig::g_recorder = this;
    vk_draw_state_rig::g_saved = saved;
    auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    d.vkCmdSetViewportWithCount = vk_draw_state_rig::SetViewports;
    d.vkCmdSetScissorWithCount = vk_draw_state_rig::SetScissors;
    d.vkCmdSetDepthTestEnable = vk_draw_state_rig::SetDepthTest;
    d.vkCmdSetDepthWriteEnable = vk_draw_state_rig::SetDepthWrite;
    d.vkCmdSetDepthCompareOp = vk_draw_state_rig::SetDepthCompare;
    d.vkCmdSetDepthBoundsTestEnable = vk_draw_state_rig::SetDepthBoundsTest;
    d.vkCmdSetDepthBounds = vk_draw_state_rig::SetDepthBounds;
    d.vkCmdSetDepthBiasEnable = vk_draw_state_rig::SetDepthBiasEnable;
    d.vkCmdSetDepthBias = vk_draw_state_rig::SetDepthBias;
    d.vkCmdSetStencilTestEnable = vk_draw_state_rig::SetStencilTest;
    d.vkCmdSetStencilOp = vk_draw_state_rig::SetStencilOp;
    d.vkCmdSetStencilReference = vk_draw_state_rig::SetStencilReference;
    d.vkCmdSetStencilWriteMask = vk_draw_state_rig::SetStencilWriteMask;
    d.vkCmdSetStencilCompareMask = vk_draw_state_rig::SetStencilCompareMask;
    d.vkCmdSetPrimitiveRestartEnable = vk_draw_state_rig::SetRestart;
    d.vkCmdSetRasterizerDiscardEnable = vk_draw_state_rig::SetDiscard;
    d.vkCmdSetCullMode = vk_draw_state_rig::SetCullMode;
    d.vkCmdSetFrontFace = vk_draw_state_rig::SetFrontFace;
    d.vkCmdSetBlendConstants = vk_draw_state_rig::SetBlendConstants;
    d.vkCmdSetColorWriteMaskEXT = vk_draw_state_rig::SetColorWriteMask;
    d.vkCmdSetLineWidth = vk_draw_state_rig::SetLineWidth;
    d.vkCmdSetVertexInputEXT = vk_draw_state_rig::SetVertexInput;
    d.vkCmdBindVertexBuffers = vk_draw_state_rig::BindVertexBuffers;
    d.vkCmdBindVertexBuffers2 = vk_draw_state_rig::BindVertexBuffers2;
    d.vkCmdBindIndexBuffer = vk_draw_state_rig::BindIndexBuffer;
    // This command is called through a static pointer in DynamicState and not through the dispatch
    // table, so it is swapped and restored separately.
    Vulkan::DynamicState::set_feedback_loop_enable = vk_draw_state_rig::SetFeedbackLoop;
}

DrawCommandRecorder::~DrawCommandRecorder() {
    // Puts back the table as it was at construction, which also drops entries changed by others
    // since then. Objects that patch the table must therefore be destroyed in reverse order of
    // creation.
    VULKAN_HPP_DEFAULT_DISPATCHER = saved;
    Vulkan::DynamicState::set_feedback_loop_enable = saved_feedback_loop;
    vk_draw_state_rig::g_recorder = nullptr;
}

// Returns copies, which stay valid while more commands arrive. The whole name has to match, so
// "bind_vertex_buffers" does not return "bind_vertex_buffers2" commands, and an unknown name gives
// an empty list.
std::vector<DrawCommand> DrawCommandRecorder::Named(const std::string& name) const {
    std::vector<DrawCommand> named;
    std::ranges::copy_if(commands, std::back_inserter(named), [&](const DrawCommand& command) {
        return command.name == name;
    });
    return named;
}

void DrawStateTest::SetUp() {
    PipelineTest::SetUp();
    // The scheduler has to be settled first, because the runtime and the rasterizer below are
    // constructed from it.
    if (Deferred()) {
        MakeScheduler(true);
    }
    StandinEngine::InstallFaultHandler();
    // A failed mapping leaves SetUp here, with regs, runtime and rasterizer still empty.
    // GoogleTest then skips the test body but still calls TearDown, whose resets accept empty
    // members.
    ASSERT_TRUE(StandinEngine::MapGuest(GuestStart, GuestWindow, true));
    regs = std::make_unique<AmdGpu::Regs>();
    // A static pointer to memory the fixture owns, set before the rasterizer exists. Tests change
    // draw state by writing to the same object through Regs().
    Vulkan::VulkanRasterizer::stage_regs = regs.get();
    runtime.emplace(GetInstance(), *scheduler);
    rasterizer =
        std::make_unique<Vulkan::VulkanRasterizer>(GetInstance(), *scheduler, *runtime, nullptr);
    // Announces the range mapped above, once the rasterizer has been constructed.
    StandinEngine::Hooks().map(GuestStart, GuestWindow);
}

void DrawStateTest::TearDown() {
    // Pending work is finished before the pipelines and other objects it may use are destroyed.
    // The rasterizer then goes before the runtime it was built from.
    scheduler->Finish();
    rasterizer.reset();
    pipelines.clear();
    runtime.reset();
    StandinEngine::UnmapAllGuest();
    // Cleared before the register file is freed, so the static pointer never refers to released
    // memory.
    Vulkan::VulkanRasterizer::stage_regs = nullptr;
    regs.reset();
    PipelineTest::TearDown();
}

Vulkan::GraphicsPipeline&
DrawStateTest::MakePipeline(const Vulkan::GraphicsPipelineKey& key, bool real,
                            std::optional<Shader::Gcn::FetchShaderData> fetch,
                            std::span<const u32> vertex_user_data) {
    // Allocated on the heap because the pipeline receives pointers to the shader infos and a
    // reference to the record inside it. These addresses stay the same when the pipelines vector
    // grows.
    auto built = std::make_unique<Built>();
    // The destination is a fixed array of Shader::MaxUserData words, so the caller must not pass
    // more than that. Words that are not supplied stay zero.
    std::ranges::copy(vertex_user_data, built->user_data.begin());
    built->vertex = MakeInfo(Shader::SwStage::Vertex, Shader::HwStage::Vertex, 0x10);
    built->vertex.user_data = built->user_data;
    built->vertex.PrepareFlatBuf();
    built->fragment = MakeInfo(Shader::SwStage::Fragment, Shader::HwStage::Fragment, 0x20);
    built->vertex_module = Module(pipeline_plain_vert);
    built->fragment_module = Module(pipeline_solid_frag);
    // Both arrays are indexed by software stage. The stages not filled in below keep a null info
    // pointer and a null module.
    std::array<const Shader::Info*, Vulkan::NumStages> infos{};
    std::array<vk::ShaderModule, Vulkan::NumStages> modules{};
    infos[static_cast<std::size_t>(Shader::SwStage::Vertex)] = &built->vertex;
    infos[static_cast<std::size_t>(Shader::SwStage::Fragment)] = &built->fragment;
    modules[static_cast<std::size_t>(Shader::SwStage::Vertex)] = *built->vertex_module;
    modules[static_cast<std::size_t>(Shader::SwStage::Fragment)] = *built->fragment_module;
    const std::array<Shader::RuntimeInfo, Vulkan::NumStages> runtime_infos{};
    // Lives until the function returns, so it covers the pipeline constructor below.
    DispatchRecorder recorder{real};
    built->pipeline = std::make_unique<Vulkan::GraphicsPipeline>(
        GetInstance(), *scheduler, *desc_heap, profile, key, vk::PipelineCache{}, infos,
        runtime_infos, fetch, modules, built->record, false);
    // The reference is taken before built is moved into the vector, since built is null
    // afterwards. It stays valid until TearDown clears pipelines.
    Vulkan::GraphicsPipeline& pipeline = *built->pipeline;
    pipelines.push_back(std::move(built));
    return pipeline;
}

Vulkan::GraphicsPipelineKey DrawKey(u32 mrt_mask) {
    constexpr u32 PrimTriangleList = 4;
    constexpr u32 PolygonFill = 2 << 5;
    constexpr u32 Rgba8Unorm = 10;
    Vulkan::GraphicsPipelineKey key{};
    // The two fields occupy separate bits: 4 | 64 = 68.
    key.raster = static_cast<u16>(PrimTriangleList | PolygonFill);
    // A target keeps its own slot, so gaps in the mask remain gaps. A mask of 0b101 fills slots 0
    // and 2, leaves slot 1 zeroed and counts two attachments.
    for (u32 n = 0; n < Vulkan::VulkanRasterizer::MaxColorTargets; ++n) {
        if (((mrt_mask >> n) & 1) != 0) {
            key.color_buffers[n][0] = static_cast<u8>(Rgba8Unorm);
            // One bit per color component, so red, green, blue and alpha are all written.
            key.write_masks[n] = 0xF;
            key.color_samples[n] = 1;
            ++key.num_color_attachments;
        }
    }
    // Stored unchanged: bits at or above MaxColorTargets fill no slot in the loop but still remain
    // in the key.
    key.mrt_mask = mrt_mask;
    key.cb_shader_mask = 0xFFFFFFFF;
    key.rop3 = 0xCC;
    // Matches the single sample given to the color targets above, so the key describes rendering
    // without multisampling.
    key.num_samples = 1;
    key.depth_samples = 1;
    return key;
}

} // namespace ZyrnTest
