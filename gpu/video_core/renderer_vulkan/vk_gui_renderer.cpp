/*
 * Draws ImGui output with Vulkan in two stages: Create builds the shaders, layouts and a first
 * pipeline, then Record runs once per GUI frame. Record first frees what the GPU has finished
 * with, then uploads waiting textures, copies the vertices and indices into one host-visible
 * buffer and replays the draw commands inside a rendering scope. Lifetimes hang on scheduler
 * ticks: buffers and textures are stamped with the tick that uses them and are reused or freed
 * once Passed confirms it. Uploads have to come before beginRendering, since copies are not
 * allowed inside a rendering scope.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <imgui.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/host_shaders/gui_frag.h"
#include "video_core/host_shaders/gui_vert.h"
#include "video_core/renderer_vulkan/vk_gui_renderer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// Used for both the image and its view. Upload's size check counts four bytes a pixel, so a change
// of format must change that factor too.
constexpr vk::Format TextureFormat = vk::Format::eR8G8B8A8Unorm;
// Floor for a new frame buffer, so that a small GUI can grow for a while without a new allocation.
constexpr u64 MinFrameBufferBytes = 64_KiB;
constexpr vk::ImageSubresourceRange TextureRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// Display pixels to clip space: position * scale + translate.
struct Transform {
    // Pushed as is to the vertex stage, so the order and size of these four floats must match the
    // push constant block of the vertex shader.
    std::array<float, 2> scale;
    std::array<float, 2> translate;
};

// The GPU has reached `tick` on the scheduler's timeline; asks the device
// only when the known value is not there yet.
bool Passed(Scheduler& scheduler, u64 tick) {
    // The first IsFree tests the value already known and usually settles the matter. Refresh
    // updates that value, and the second test gives the final answer; a false result only means
    // "not yet", and the callers look again later.
    Semaphore& timeline = *scheduler.GetMasterSemaphore();
    if (timeline.IsFree(tick)) {
        return true;
    }
    timeline.Refresh();
    return timeline.IsFree(tick);
}

// Unwraps a creation result into `out` and reports success. On failure `out` keeps its old value,
// which for the handles passed here is null, and the result code itself is dropped.
template <typename T>
bool Made(vk::ResultValue<T>&& created, T& out) {
    if (created.result != vk::Result::eSuccess) {
        return false;
    }
    out = std::move(created.value);
    return true;
}

} // namespace

GuiRenderer::GuiRenderer(const Instance& instance_)
    : instance{instance_}, device{instance_.GetDevice()} {}

// Uses new directly because the constructor is private and make_unique could not reach it.
// CreateLayouts has to run first: PipelineFor needs its shader modules and pipeline layout. On
// failure the unique handles release whatever had been made.
std::unique_ptr<GuiRenderer> GuiRenderer::Create(const Instance& instance, vk::Format format) {
    std::unique_ptr<GuiRenderer> renderer{new GuiRenderer{instance}};
    if (!renderer->CreateLayouts() || !renderer->PipelineFor(format)) {
        return nullptr;
    }
    return renderer;
}

GuiRenderer::~GuiRenderer() {
    // Only registered textures are reached here, so an owner that unregisters early must have had
    // its texture released already. No ticks are checked, and a texture still in Create keeps that
    // status.
    for (GuiTexture* texture : textures) {
        ReleaseTexture(*texture);
        if (texture->status == GuiTexture::Status::Ready) {
            texture->status = GuiTexture::Status::Create;
        } else if (texture->status == GuiTexture::Status::Destroy) {
            texture->status = GuiTexture::Status::Destroyed;
        }
    }
}

bool GuiRenderer::CreateLayouts() {
    // Linear filtering smooths scaled glyphs and pictures, and clamping keeps samples at an edge
    // from blending with the opposite edge.
    const vk::SamplerCreateInfo sampler_info{{},
                                             vk::Filter::eLinear,
                                             vk::Filter::eLinear,
                                             vk::SamplerMipmapMode::eNearest,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge};
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // Four floats, 16 bytes, visible to the vertex stage alone. The pushConstants call in Record
    // must name the same stage and range.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eVertex, 0,
                                           sizeof(Transform)};
    // The checks run left to right and stop at the first failure, leaving the later members null.
    // The push descriptor flag lets Record write the texture binding straight into the command
    // buffer, with no descriptor pool or sets to keep alive per frame.
    if (!Made(device.createShaderModuleUnique({{}, sizeof(gui_vert), gui_vert}), vertex_shader) ||
        !Made(device.createShaderModuleUnique({{}, sizeof(gui_frag), gui_frag}),
              fragment_shader) ||
        !Made(device.createSamplerUnique(sampler_info), sampler) ||
        !Made(device.createDescriptorSetLayoutUnique(
                  {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding}),
              set_layout)) {
        return false;
    }
    const vk::DescriptorSetLayout layout = *set_layout;
    return Made(device.createPipelineLayoutUnique({{}, layout, push_range}), pipeline_layout);
}

// Looks the format up in the cache and builds the pipeline on a miss. Each failure path leaves the
// null entry in the map, so an unusable format is tried and logged once and later calls return
// null at once.
vk::Pipeline GuiRenderer::PipelineFor(vk::Format format) {
    if (const auto it = pipelines.find(format); it != pipelines.end()) {
        return *it->second;
    }
    // Inserts the entry before any check, which is what makes a failure stick. The reference stays
    // good while the function runs because nothing else is inserted.
    vk::UniquePipeline& pipeline = pipelines[format];
    // Every GUI shape is blended over what the view holds.
    const vk::FormatProperties properties = instance.GetPhysicalDevice().getFormatProperties(format);
    if (!(properties.optimalTilingFeatures & vk::FormatFeatureFlagBits::eColorAttachmentBlend)) {
        LOG_ERROR(Render_Vulkan, "GUI renderer: {} cannot be blended into", vk::to_string(format));
        return {};
    }
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{
            {}, vk::ShaderStageFlagBits::eVertex, *vertex_shader, "main"},
        vk::PipelineShaderStageCreateInfo{
            {}, vk::ShaderStageFlagBits::eFragment, *fragment_shader, "main"},
    };
    const vk::VertexInputBindingDescription vertex_binding{0, sizeof(ImDrawVert),
                                                           vk::VertexInputRate::eVertex};
    // The locations and formats follow ImDrawVert: two floats of position, two of texture
    // coordinate, and a packed colour read as four normalised bytes. The offsets come from
    // offsetof, so a customised ImDrawVert layout still works if the member types stay the same.
    const std::array attributes{
        vk::VertexInputAttributeDescription{0, 0, vk::Format::eR32G32Sfloat,
                                            offsetof(ImDrawVert, pos)},
        vk::VertexInputAttributeDescription{1, 0, vk::Format::eR32G32Sfloat,
                                            offsetof(ImDrawVert, uv)},
        vk::VertexInputAttributeDescription{2, 0, vk::Format::eR8G8B8A8Unorm,
                                            offsetof(ImDrawVert, col)},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, vertex_binding, attributes};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, false};
    // One viewport and one scissor, with null pointers because both are dynamic state. One
    // pipeline therefore serves targets of any size.
    const vk::PipelineViewportStateCreateInfo viewport{{}, 1, nullptr, 1, nullptr};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    // Culling is off because GUI triangles may come in either winding order.
    rasterization.setPolygonMode(vk::PolygonMode::eFill)
        .setCullMode(vk::CullModeFlagBits::eNone)
        .setLineWidth(1.0f);
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // Colour is mixed by source alpha: a source of 1.0 at alpha 0.25 over 0.2 gives 0.25 + 0.75 *
    // 0.2 = 0.4. Alpha uses a source factor of one so that coverage accumulates: 0.5 over 0.5
    // gives 0.5 + 0.5 * 0.5 = 0.75.
    const vk::PipelineColorBlendAttachmentState blend{
        true,
        vk::BlendFactor::eSrcAlpha,
        vk::BlendFactor::eOneMinusSrcAlpha,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eOne,
        vk::BlendFactor::eOneMinusSrcAlpha,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    const vk::PipelineColorBlendStateCreateInfo color_blend{{}, false, vk::LogicOp::eCopy, blend};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Dynamic rendering has no render pass object, so the pipeline names its attachment format
    // here. It must equal the format of the view that Record renders to, which is why pipelines
    // are keyed by format.
    const vk::PipelineRenderingCreateInfo rendering{0, format};
    const vk::GraphicsPipelineCreateInfo info = vk::GraphicsPipelineCreateInfo{}
                                                    .setPNext(&rendering)
                                                    .setStages(stages)
                                                    .setPVertexInputState(&vertex_input)
                                                    .setPInputAssemblyState(&input_assembly)
                                                    .setPViewportState(&viewport)
                                                    .setPRasterizationState(&rasterization)
                                                    .setPMultisampleState(&multisample)
                                                    .setPColorBlendState(&color_blend)
                                                    .setPDynamicState(&dynamic)
                                                    .setLayout(*pipeline_layout);
    if (!Made(device.createGraphicsPipelineUnique(nullptr, info), pipeline)) {
        LOG_ERROR(Render_Vulkan, "GUI renderer: no pipeline for {}", vk::to_string(format));
        return {};
    }
    return *pipeline;
}

// Keeps the pointer without owning it, and ignores a texture that is already listed. The record
// must stay alive and at the same address until Unregister.
void GuiRenderer::Register(GuiTexture* texture) {
    if (!IsRegistered(texture)) {
        textures.push_back(texture);
    }
}

// Drops the pointer only and frees no device objects. After this, neither ReleasePassed nor the
// destructor sees the texture, so it should already be Destroyed or never uploaded.
void GuiRenderer::Unregister(GuiTexture* texture) {
    std::erase(textures, texture);
}

// Compares addresses and never reads through the pointer, so Record can test a texture id from the
// draw data before it dereferences it.
bool GuiRenderer::IsRegistered(const GuiTexture* texture) const {
    return std::ranges::find(textures, texture) != textures.end();
}

// Destroys the view before the image it refers to. Handles are nulled afterwards, so a second call
// or a half-built texture does no harm. The status is left to the caller, and so is making sure
// the GPU no longer uses the texture.
void GuiRenderer::ReleaseTexture(GuiTexture& texture) {
    if (texture.view != VK_NULL_HANDLE) {
        device.destroyImageView(texture.view);
        texture.view = VK_NULL_HANDLE;
    }
    if (texture.image != VK_NULL_HANDLE) {
        instance.GetAllocator()->DestroyImage(texture.image, texture.allocation);
        texture.image = VK_NULL_HANDLE;
        texture.allocation = nullptr;
    }
}

// Frees staging buffers whose copy has run and completes requested texture releases. A texture in
// Destroy whose last tick is still pending stays as it is and is looked at again in the next
// Record.
void GuiRenderer::ReleasePassed(Scheduler& scheduler) {
    std::erase_if(staging, [&](const Staging& entry) { return Passed(scheduler, entry.tick); });
    for (GuiTexture* texture : textures) {
        if (texture->status == GuiTexture::Status::Destroy &&
            Passed(scheduler, texture->last_use_tick)) {
            ReleaseTexture(*texture);
            texture->status = GuiTexture::Status::Destroyed;
        }
    }
}

// Creates the image, staging buffer and view, then records the copy between two layout
// transitions. Every early return leaves the status at Create with no device objects held, so the
// next Record tries again. Must be called outside a rendering scope.
void GuiRenderer::Upload(vk::CommandBuffer cmd, GuiTexture& texture, u64 tick) {
    // Widened to 64 bits before multiplying: 40000 x 40000 x 4 is 6.4 billion, which would wrap in
    // 32 bits. A 256 x 128 texture needs 131072 bytes.
    const u64 bytes = u64{texture.width} * texture.height * 4;
    ASSERT_MSG(texture.width > 0 && texture.height > 0 && texture.pixels.size() == bytes,
               "GUI texture of {}x{} holds {} bytes", texture.width, texture.height,
               texture.pixels.size());
    const VkImageCreateInfo image_info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = static_cast<VkFormat>(TextureFormat),
        .extent = {texture.width, texture.height, 1},
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    VideoCore::UniqueBuffer buffer{device, instance.GetAllocator()};
    AllocationInfo mapping{};
    // The image is made first, and the staging buffer is not attempted if that fails. If only the
    // buffer fails, ReleaseTexture gives the image back.
    if (instance.GetAllocator()->CreateImage(image_info,
                                             {.usage = MemoryUsage::AutoPreferDevice},
                                             &texture.image, &texture.allocation,
                                             nullptr) != VK_SUCCESS ||
        buffer.TryCreate({{}, bytes, vk::BufferUsageFlagBits::eTransferSrc},
                         VideoCore::MemoryType::HostUncached, &mapping) != vk::Result::eSuccess) {
        // Tried again at the next frame.
        ReleaseTexture(texture);
        LOG_ERROR(Render_Vulkan, "GUI renderer: no memory for a {}x{} texture", texture.width,
                  texture.height);
        return;
    }
    const auto [view_result, view] = device.createImageView(
        {{}, texture.image, vk::ImageViewType::e2D, TextureFormat, {}, TextureRange});
    if (view_result != vk::Result::eSuccess) {
        ReleaseTexture(texture);
        LOG_ERROR(Render_Vulkan, "GUI renderer: no texture view: {}", vk::to_string(view_result));
        return;
    }
    texture.view = view;
    // The memory may not be host-coherent, so the flush that follows is needed for the GPU to see
    // these bytes. It must come after the copy.
    std::memcpy(mapping.mapped_data, texture.pixels.data(), bytes);
    (void)instance.GetAllocator()->FlushAllocation(buffer.GetAllocation(), 0, VK_WHOLE_SIZE);

    const vk::Image image{texture.image};
    // A new image has no earlier work to wait for and no contents to keep, hence the empty source
    // scope and the undefined old layout.
    const vk::ImageMemoryBarrier2 to_transfer{vk::PipelineStageFlagBits2::eNone,
                                              vk::AccessFlagBits2::eNone,
                                              vk::PipelineStageFlagBits2::eCopy,
                                              vk::AccessFlagBits2::eTransferWrite,
                                              vk::ImageLayout::eUndefined,
                                              vk::ImageLayout::eTransferDstOptimal,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              VK_QUEUE_FAMILY_IGNORED,
                                              image,
                                              TextureRange};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_transfer});
    // Zero row length and image height mean tightly packed rows, which matches the width * 4 bytes
    // a row of the pixel data.
    const vk::BufferImageCopy copy{0,
                                   0,
                                   0,
                                   {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                   {0, 0, 0},
                                   {texture.width, texture.height, 1}};
    cmd.copyBufferToImage(buffer.Handle(), image, vk::ImageLayout::eTransferDstOptimal, copy);
    // Makes the copied texels visible to fragment shader reads in the draws recorded later, and
    // moves the image to the layout that the descriptors in Record name.
    const vk::ImageMemoryBarrier2 to_sampled{vk::PipelineStageFlagBits2::eCopy,
                                             vk::AccessFlagBits2::eTransferWrite,
                                             vk::PipelineStageFlagBits2::eFragmentShader,
                                             vk::AccessFlagBits2::eShaderSampledRead,
                                             vk::ImageLayout::eTransferDstOptimal,
                                             vk::ImageLayout::eShaderReadOnlyOptimal,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             image,
                                             TextureRange};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_sampled});
    // The copy reads the staging buffer when the GPU executes it, not now, so the buffer is parked
    // with this tick until ReleasePassed drops it.
    staging.push_back({std::move(buffer), tick});
    texture.status = GuiTexture::Status::Ready;
    // Counts the upload as a use, so a texture that is uploaded but never drawn is still not
    // destroyed before its copy has finished.
    texture.last_use_tick = tick;
}

// Takes the first buffer that is large enough and idle. Failing that, it drops the idle ones that
// are too small and allocates another; small buffers still in flight survive until a later miss.
// The caller must stamp the tick on the buffer it gets, or the same buffer could be handed out
// again while in use.
GuiRenderer::FrameBuffer* GuiRenderer::TakeFrameBuffer(Scheduler& scheduler, u64 size) {
    for (const std::unique_ptr<FrameBuffer>& frame : frame_buffers) {
        if (frame->size >= size && Passed(scheduler, frame->tick)) {
            return frame.get();
        }
    }
    // Buffers too small for the GUI as it is now are not kept for later.
    std::erase_if(frame_buffers, [&](const std::unique_ptr<FrameBuffer>& frame) {
        return frame->size < size && Passed(scheduler, frame->tick);
    });
    // Rounding up to a power of two lets the GUI grow a little without reallocating: 100000 bytes
    // become 131072, while 5000 round to 8192 and are then raised to the 64 KiB minimum.
    const u64 bytes = std::max(std::bit_ceil(size), MinFrameBufferBytes);
    VideoCore::UniqueBuffer buffer{device, instance.GetAllocator()};
    AllocationInfo mapping{};
    const vk::BufferCreateInfo info{
        {}, bytes, vk::BufferUsageFlagBits::eVertexBuffer | vk::BufferUsageFlagBits::eIndexBuffer};
    if (buffer.TryCreate(info, VideoCore::MemoryType::HostUncached, &mapping) !=
        vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "GUI renderer: no memory for {} bytes of vertices", bytes);
        return nullptr;
    }
    // Each entry is held by unique_ptr, so the returned pointer does not move when the vector
    // grows.
    frame_buffers.push_back(std::make_unique<FrameBuffer>(
        FrameBuffer{std::move(buffer), static_cast<u8*>(mapping.mapped_data), bytes, 0}));
    return frame_buffers.back().get();
}

// Releases and uploads run before the early returns below, so textures make progress even on a
// frame with nothing to draw. The target's format must be that of its view.
void GuiRenderer::Record(vk::CommandBuffer cmd, Scheduler& scheduler, const ImDrawData& data,
                         const Target& target) {
    const u64 tick = scheduler.CurrentTick();
    ReleasePassed(scheduler);
    for (GuiTexture* texture : textures) {
        if (texture->status == GuiTexture::Status::Create) {
            Upload(cmd, *texture, tick);
        }
    }
    const vk::Pipeline pipeline = PipelineFor(target.format);
    // Besides skipping pointless work, this keeps zero display sizes away from the divisions that
    // build the transform.
    if (!pipeline || data.TotalVtxCount <= 0 || data.TotalIdxCount <= 0 ||
        target.extent.width == 0 || target.extent.height == 0 || data.DisplaySize.x <= 0.0f ||
        data.DisplaySize.y <= 0.0f) {
        return;
    }
    const u64 vertex_bytes = u64(data.TotalVtxCount) * sizeof(ImDrawVert);
    // Indices follow the vertices in the same buffer. The offset is rounded up to a multiple of
    // four, so 42 would become 44, which suits both 16-bit and 32-bit indices.
    const u64 index_offset = (vertex_bytes + 3) & ~u64{3};
    FrameBuffer* const frame =
        TakeFrameBuffer(scheduler, index_offset + u64(data.TotalIdxCount) * sizeof(ImDrawIdx));
    if (frame == nullptr) {
        return;
    }
    u8* vertices = frame->mapped;
    u8* indices = frame->mapped + index_offset;
    // Packs all lists end to end, vertices in one run and indices in another. The draw loop must
    // walk the lists in the same order for its running offsets to match.
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        const std::size_t list_vertex_bytes = list.VtxBuffer.Size * sizeof(ImDrawVert);
        const std::size_t list_index_bytes = list.IdxBuffer.Size * sizeof(ImDrawIdx);
        std::memcpy(vertices, list.VtxBuffer.Data, list_vertex_bytes);
        std::memcpy(indices, list.IdxBuffer.Data, list_index_bytes);
        vertices += list_vertex_bytes;
        indices += list_index_bytes;
    }
    (void)instance.GetAllocator()->FlushAllocation(frame->buffer.GetAllocation(), 0,
                                                   VK_WHOLE_SIZE);
    // Marks the buffer busy until this tick has passed, which stops TakeFrameBuffer from handing
    // it out for the next frame.
    frame->tick = tick;

    // Loads the existing contents because the GUI is blended over them.
    const vk::RenderingAttachmentInfo attachment{target.view,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eLoad,
                                                 vk::AttachmentStoreOp::eStore};
    cmd.beginRendering(vk::RenderingInfo{{}, {{0, 0}, target.extent}, 1, 0, attachment});
    // Maps the display rectangle to -1..1. With a 1920 wide display at x = 100, position 100 gives
    // 100 * 2/1920 - 1 - 200/1920 = -1, the left edge, and 1060 gives 0, the centre. Y needs no
    // flip, as both ImGui and Vulkan clip space run downwards.
    const Transform transform{
        .scale = {2.0f / data.DisplaySize.x, 2.0f / data.DisplaySize.y},
        .translate = {-1.0f - data.DisplayPos.x * 2.0f / data.DisplaySize.x,
                      -1.0f - data.DisplayPos.y * 2.0f / data.DisplaySize.y},
    };
    // Kept as a lambda because ImGui can ask for the state again in the middle of a frame. The
    // scissor and texture are not set here; the draw loop sets them.
    const auto set_up_state = [&] {
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        cmd.bindVertexBuffers(0, frame->buffer.Handle(), vk::DeviceSize{0});
        cmd.bindIndexBuffer(frame->buffer.Handle(), index_offset,
                            sizeof(ImDrawIdx) == 2 ? vk::IndexType::eUint16
                                                   : vk::IndexType::eUint32);
        cmd.setViewport(0, vk::Viewport{0.0f, 0.0f, static_cast<float>(target.extent.width),
                                        static_cast<float>(target.extent.height), 0.0f, 1.0f});
        cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eVertex, 0,
                          sizeof(transform), &transform);
    };
    set_up_state();

    const ImVec2 clip_offset = data.DisplayPos;
    const ImVec2 clip_scale = data.FramebufferScale;
    const auto width = static_cast<float>(target.extent.width);
    const auto height = static_cast<float>(target.extent.height);
    const GuiTexture* bound = nullptr;
    u32 list_vertex_start = 0;
    u32 list_index_start = 0;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawCmd& draw : list.CmdBuffer) {
            if (draw.UserCallback != nullptr) {
                if (draw.UserCallback == ImDrawCallback_ResetRenderState) {
                    set_up_state();
                    // Forgetting the bound texture makes the next draw push its descriptor again.
                    bound = nullptr;
                } else {
                    draw.UserCallback(&list, &draw);
                }
                continue;
            }
            // Clip rectangles are in display coordinates, so the display origin is subtracted and
            // the framebuffer scale applied: at scale 2 and origin 0, x = 10 becomes pixel 20.
            // Clamping to the target matters because Vulkan does not allow negative scissor
            // offsets.
            const float min_x = std::max((draw.ClipRect.x - clip_offset.x) * clip_scale.x, 0.0f);
            const float min_y = std::max((draw.ClipRect.y - clip_offset.y) * clip_scale.y, 0.0f);
            const float max_x = std::min((draw.ClipRect.z - clip_offset.x) * clip_scale.x, width);
            const float max_y = std::min((draw.ClipRect.w - clip_offset.y) * clip_scale.y, height);
            // An empty rectangle must be dropped before the scissor is built, since a negative
            // extent cannot be converted to unsigned.
            if (max_x <= min_x || max_y <= min_y || draw.ElemCount == 0) {
                continue;
            }
            auto* const texture = static_cast<GuiTexture*>(draw.TextureId);
            // Consecutive draws with the same texture skip the lookup and the push. The null test
            // is needed because `bound` also starts as null, and a null id would otherwise pass as
            // already bound and be dereferenced below.
            if (texture != bound || texture == nullptr) {
                if (!IsRegistered(texture) || texture->view == VK_NULL_HANDLE) {
                    continue;
                }
                const vk::DescriptorImageInfo image_info{
                    *sampler, texture->view, vk::ImageLayout::eShaderReadOnlyOptimal};
                const vk::WriteDescriptorSet write{
                    {}, 0, 0, vk::DescriptorType::eCombinedImageSampler, image_info};
                cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0,
                                         write);
                bound = texture;
            }
            // Stamped for each draw, so a texture already marked Destroy but still drawn this
            // frame lives until this frame has passed.
            texture->last_use_tick = tick;
            const vk::Rect2D scissor{
                {static_cast<s32>(min_x), static_cast<s32>(min_y)},
                {static_cast<u32>(max_x - min_x), static_cast<u32>(max_y - min_y)}};
            cmd.setScissor(0, scissor);
            // ImGui's offsets are relative to their own list, so the sizes of the lists before it
            // are added. If list 0 has 100 vertices and 150 indices, a command in list 1 with
            // IdxOffset 6 and VtxOffset 0 starts at index 156 with vertex offset 100.
            cmd.drawIndexed(draw.ElemCount, 1, draw.IdxOffset + list_index_start,
                            static_cast<s32>(draw.VtxOffset + list_vertex_start), 0);
        }
        // Advanced once per list, after its commands, and regardless of how many were skipped.
        list_vertex_start += static_cast<u32>(list.VtxBuffer.Size);
        list_index_start += static_cast<u32>(list.IdxBuffer.Size);
    }
    cmd.endRendering();
}

} // namespace Vulkan
