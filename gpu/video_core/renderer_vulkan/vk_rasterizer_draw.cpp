// The direct draw road: the entry the command processor calls for every
// draw packet, and the recording of one draw into the scheduler.
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/logging/log.h"
#include "common/zyrn_stats.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_draw_entry.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_rasterizer_draw {

// Stage numbers index the pipeline's infos array, where a missing stage is a null entry.
constexpr u32 VertexStage = static_cast<u32>(Shader::SwStage::Vertex);
constexpr u32 FragmentStage = static_cast<u32>(Shader::SwStage::Fragment);
// Push-data words: the object-motion draw index.
constexpr u32 MotionDrawIndexWord = 30;
// A full-screen triangle or quad with one instance: no jitter, it would
// blur what it copies.
constexpr u32 SmallDrawIndices = 6;
constexpr float FullHdWidth = 1920.0f;
constexpr float FullHdHeight = 1080.0f;
// Half a pixel, so that a viewport whose scale is slightly off through rounding still counts as
// 1920 by 1080.
constexpr float FullHdTolerance = 0.5f;
constexpr u32 BlendEnableBit = 30;
constexpr u32 LinearGeneralBit = 7;
// snprintf cuts a longer note at this size and still terminates it.
constexpr std::size_t NoteBytes = 128;

// ZYRN_SCENE_DEBUG names a trigger file: the switch is on for a frame
// exactly when that frame's start deletes the file.
bool SceneDebugTriggered() {
    // Path and switch are read from the environment once, on the first call; later changes to the
    // variable go unseen. With the variable unset, no unlink is attempted.
    static const std::string path = [] {
        const char* value = std::getenv("ZYRN_SCENE_DEBUG");
        return value != nullptr ? std::string{value} : std::string{};
    }();
    static const bool set = std::getenv("ZYRN_SCENE_DEBUG") != nullptr;
    return set && ::unlink(path.c_str()) == 0;
}

// The guest address of colour buffer 0 and whether it is a bound target.
std::pair<u64, bool> ColorBufferZero(const AmdGpu::Regs& regs) {
    const AmdGpu::ColorBuffer& buffer = regs.color_buffers[0];
    // Widened before the shift, so the top bits of the 32-bit base survive: base 0x12345 becomes
    // 0x1234500. Only with the linear-general bit set does the view register supply the low eight
    // bits.
    u64 address = u64{buffer.base_address} << 8;
    if (((buffer.info >> LinearGeneralBit) & 1) != 0) {
        address |= buffer.view & 0xFF;
    }
    // A target counts as bound only with a non-zero base and a non-zero five-bit format field
    // starting at bit 2; the address is returned either way.
    const bool bound = buffer.base_address != 0 && ((buffer.info >> 2) & 0x1F) != 0;
    return {address, bound};
}

} // namespace vk_rasterizer_draw

// The rasterizer's services, as the entry's road choice uses them.
struct DrawRoad {
    // A reference only, so a road must not outlive the rasterizer; Draw and DrawIndirect each
    // build one on the stack for a single call.
    VulkanRasterizer& r;

    bool UseDrawPipe() const {
        return r.UseDrawPipe();
    }
    bool FilterDrawPasses() const {
        return r.FilterDrawPasses();
    }
    bool FilterDraw() {
        return r.FilterDraw();
    }
    void DrainDrawPipe(u32 reason, u32 line, const char* tag) {
        r.DrainDrawPipe(reason, line, tag);
    }
    void PollCapture() {
        FrameCapture::Poll();
    }
    void PopPendingOperations() {
        r.scheduler.PopPendingOperations();
    }
    const GraphicsPipeline* GetGraphicsPipeline(DrawIndirectParams params,
                                                const PreparedDraw* prepared) {
        return r.pipeline_cache.GetGraphicsPipeline(params, prepared);
    }
    const PreparedDraw* NotedPreparedDraw() const {
        return r.pipeline_cache.GetPreparedDraw();
    }
    u64 RegisterHash() const {
        // Without a command processor the hash reads as zero.
        return r.liverpool != nullptr ? r.liverpool->RegisterHash() : 0;
    }
    void CountPrepared(bool used) {
        r.draw_preparation->Count(used);
    }
    bool PostDraw(const GraphicsPipeline* pipeline, const PreparedDraw* prepared, bool indexed,
                  u32 index_offset, const DrawPacket::IndirectDraw* indirect) {
        // The null argument is the compute program, which only dispatches supply to PostDraw.
        return r.PostDraw(pipeline, prepared, indexed, index_offset, nullptr, indirect);
    }
    void DrawRecord(const GraphicsPipeline* pipeline, const PreparedDraw* prepared, bool indexed,
                    u32 index_offset) {
        r.DrawRecord(pipeline, prepared, indexed, index_offset);
    }
    void DrawIndirectRecord(const GraphicsPipeline* pipeline, bool indexed,
                            const DrawPacket::IndirectDraw& indirect) {
        r.DrawIndirectRecord(pipeline, indexed, indirect);
    }
};

// Counts the packet, whatever becomes of it, and leaves the choice between posting and recording
// to DrawEntry, which calls back through the road. DrawIndirect does not raise this counter.
void VulkanRasterizer::Draw(bool is_indexed, u32 index_offset, const PreparedDraw* prepared) {
    ZyrnStats::draws.fetch_add(1, std::memory_order_relaxed);
    DrawRoad road{*this};
    DrawEntry::Direct(road, is_indexed, index_offset, prepared);
}

void VulkanRasterizer::DrawIndirect(bool is_indexed, u64 base, u32 offset, u32 stride,
                                    u32 max_count, u64 count_address, u16 base_vtx_loc,
                                    u16 start_inst_loc) {
    // The fields are reused: size carries the stride between records and count the largest number
    // of records. A zero second address means that no count is read from memory;
    // DrawIndirectRecord unpacks them in this sense.
    const IndirectDraw indirect{
        .address = base + offset,
        .second_address = count_address,
        .size = stride,
        .count = max_count,
    };
    DrawRoad road{*this};
    DrawEntry::Indirect(road, is_indexed, indirect,
                        DrawIndirectParams{base_vtx_loc, start_inst_loc});
}

// Moves the motion and upscaler state on by one frame. The order matters: the upscaler starts its
// frame first, as its answer decides whether history is dropped, and the jitter is read from it
// afterwards.
void VulkanRasterizer::StartDisplayedFrame() {
    scene_pass = false;
    camera_motion->OnDisplayPass(color_targets[0].image_id);
    // A true answer drops the history of both object and camera motion, so the new frame is not
    // compared with the old one.
    if (upscaler->OnFrameStart()) {
        object_motion->Reset();
        camera_motion->history_valid = {};
    }
    // Saved before the next statement overwrites it; the other way round, both values would be
    // this frame's and the change in jitter would be lost.
    camera_motion->previous_jitter = camera_motion->jitter;
    camera_motion->jitter =
        upscaler->jitter_off ? std::array<float, 2>{0.0f, 0.0f} : upscaler->jitter;
    object_motion->OnFrameStart();
    NoteFrameStart();
    // Asked once per frame, because asking deletes the trigger file; the stored result is shared
    // with scene_targets, as a second query would answer false.
    scene_diagnostics = vk_rasterizer_draw::SceneDebugTriggered();
    scene_targets->debug_frame = scene_diagnostics;
}

// Reports only draws with exactly one colour output: an mrt_mask of 0b0001 or 0b0100 passes,
// 0b0011 or zero does not.
void VulkanRasterizer::NoteUpscalerDraw(const GraphicsPipeline& pipeline) {
    if (!upscaler->enabled || std::popcount(pipeline.GetKey().mrt_mask) != 1) {
        return;
    }
    const auto& r = DrawRegs().reg_array;
    // A viewport scale is half the extent, so 960 and 540 stand for 1920 by 1080. The y scale lies
    // two registers after the x scale. Absolute values are taken because a flipped viewport has a
    // negative scale: -540 also gives 1080.
    const float x_scale = std::bit_cast<float>(r[Reg::PaClVportXscale0]);
    const float y_scale = std::bit_cast<float>(r[Reg::PaClVportXscale0 + 2]);
    const bool full_hd = std::abs(std::abs(2.0f * x_scale) - vk_rasterizer_draw::FullHdWidth) <
                             vk_rasterizer_draw::FullHdTolerance &&
                         std::abs(std::abs(2.0f * y_scale) - vk_rasterizer_draw::FullHdHeight) <
                             vk_rasterizer_draw::FullHdTolerance;
    const Shader::Info* vertex = pipeline.infos[vk_rasterizer_draw::VertexStage];
    upscaler->OnDraw(vertex != nullptr ? vertex->pgm_hash : 0, color_targets[0].image_id,
                     depth_target.image_id, full_hd);
}

// Clears the offset first, so the jitter of an earlier draw cannot leak into this one. The depth
// image id is tested for validity before the comparison, since a draw without depth must not match
// an unset scene depth.
void VulkanRasterizer::SetViewportJitter(bool small_draw) {
    raster_offset = {0.0f, 0.0f};
    if (upscaler->enabled && depth_target.image_id &&
        depth_target.image_id == camera_motion->SceneDepth() && !small_draw &&
        !upscaler->jitter_off) {
        raster_offset = upscaler->jitter;
    }
}

// Multiplies the first four push words, held as float bit patterns, by x, y, x, y. With a scale of
// 1.5, a stored 0.5 becomes 0.75. It works in place, so it must run once per draw, and before the
// push data goes to pipeline->BindResources.
void VulkanRasterizer::ScalePushViewport() {
    const std::array<float, 4> scale{raster_scale[0], raster_scale[1], raster_scale[0],
                                     raster_scale[1]};
    for (u32 i = 0; i < scale.size(); ++i) {
        push_data.words[i] =
            std::bit_cast<u32>(std::bit_cast<float>(push_data.words[i]) * scale[i]);
    }
}

// Records one direct draw: targets are prepared, resources bound, the pass state built, vertex and
// index buffers resolved, and only then is anything emitted and the draw recorded. A failure from
// PrepareRenderState onwards drops the draw and resets the bindings.
void VulkanRasterizer::DrawRecord(const GraphicsPipeline* pipeline, const PreparedDraw* prepared,
                                  bool indexed, u32 index_offset) {
    // On stage B these two steps happen here; DrawRoad offers the same pair to the entry as
    // separate calls.
    if (DrawPipe::on_stage_b) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    const AmdGpu::Regs& regs = DrawRegs();
    const Shader::Info* vertex = pipeline->infos[vk_rasterizer_draw::VertexStage];
    if (vertex == nullptr) {
        LOG_ERROR(Render_Vulkan, "Draw with a pipeline without a vertex stage skipped");
        return;
    }
    const auto [color_address, color_bound] = vk_rasterizer_draw::ColorBufferZero(regs);
    const bool displayed =
        camera_motion->Tracking() && color_bound && FrameCapture::IsDisplayBuffer(color_address);

    // The prepared draw is set only while targets and resources are bound; both ways out of that
    // stretch set it back to null, so the next draw cannot pick it up.
    SetPreparedDraw(prepared);
    // Zeroed so that a non-zero value further down can only come from this draw's vertex buffers.
    vertex_buffers_hash = 0;
    object_motion_draw = pipeline->GetKey().motion_target != 0;
    if (!PrepareRenderState(*pipeline, displayed)) {
        SetPreparedDraw(nullptr);
        ResetBindings(false);
        return;
    }
    NoteUpscalerDraw(*pipeline);
    RequestEarlyResolve(*pipeline, prepared, indexed, index_offset);
    const bool bound = BindResources(*pipeline);
    // Taken before the bound check, so a result belonging to a failed draw is not left for the
    // next one. An empty optional means there was no early resolve; false means it was tried and
    // failed.
    const std::optional<bool> resolved_early = TakeEarlyResolve();
    SetPreparedDraw(nullptr);
    if (!bound) {
        // The targets and buffers bound so far are released: left bound they
        // would fill the lists of the draws after this one.
        ResetBindings(false);
        return;
    }
    const RenderState state = BeginRendering(pipeline);
    if (PassRefused()) {
        ResetBindings(false);
        return;
    }
    // An early result is final: false drops the draw with no second attempt. Otherwise the index
    // buffer is resolved only after the vertex buffers succeeded.
    const bool resolved =
        resolved_early ? *resolved_early
                       : ResolveVertexBuffers(*pipeline, prepared) &&
                             (!indexed || ResolveIndexBuffer(index_offset));
    if (!resolved) {
        ResetBindings(false);
        return;
    }
    // Emission waits until both kinds of buffer are resolved, so a dropped draw emits neither.
    EmitVertexBuffers();
    if (indexed) {
        EmitIndexBuffer();
    }
    // Flushed before scheduler.BeginRendering below, as Vulkan heavily restricts barriers inside a
    // render pass.
    if (buffer_access_pending) {
        runtime.FlushBarriers();
    }
    ScalePushViewport();
    const auto& fetch = pipeline->GetFetchShader();
    const auto [vertex_offset, first_instance] =
        GetDrawOffsets(regs, *vertex, fetch ? &*fetch : nullptr);
    // Needs both a motion target and a known vertex hash; the index has to be in the push words
    // before BindResources hands them over.
    if (object_motion_draw && vertex_buffers_hash != 0) {
        push_data.words[vk_rasterizer_draw::MotionDrawIndexWord] =
            Motion::SelectDraw(*object_motion, Motion::SelectInput{
                                                   .regs = regs,
                                                   .vertex = *vertex,
                                                   .vertex_offset = vertex_offset,
                                                   .first_instance = first_instance,
                                                   .vb_hash = vertex_buffers_hash,
                                                   .index_offset = index_offset,
                                                   .indexed = indexed,
                                               });
    }
    pipeline->BindResources(set_writes, push_data);

    const u32 count = regs.reg_array[Reg::VgtNumIndices];
    // A register value of zero still draws one instance.
    const u32 instances = std::max(regs.reg_array[Reg::VgtNumInstances], 1u);
    // Three or six indices with one instance count as small. The offset is settled before the
    // dynamic state is updated.
    SetViewportJitter(count <= vk_rasterizer_draw::SmallDrawIndices && instances <= 1);
    UpdateDynamicState(*pipeline, indexed);
    MarkPass(pipeline, state);
    scheduler.BeginRendering(state);

    scheduler.Record(DrawCommand{
        .indexed = static_cast<u8>(indexed ? 1 : 0),
        .count = count,
        .instance_count = instances,
        .vertex_offset = vertex_offset,
        .first_instance = first_instance,
        .pipeline = *pipeline->pipeline,
        .second_pass = SquarePass(*pipeline),
    });

    if (FrameCapture::state != 0) {
        const Shader::Info* fragment = pipeline->infos[vk_rasterizer_draw::FragmentStage];
        const u64 fragment_hash = fragment != nullptr ? fragment->pgm_hash : 0;
        FrameCapture::Draw(vertex->pgm_hash, fragment_hash, count, instances);
        const u32 blend = regs.reg_array[Reg::CbBlend0Control];
        const u32 depth = regs.reg_array[Reg::DbDepthControl];
        // Fields are cut from the register by position: 0x40000504 has bit 30 set and prints src
        // 4, dst 5, func 0.
        if (((blend >> vk_rasterizer_draw::BlendEnableBit) & 1) != 0 &&
            vk_rasterizer_draw::ColorBufferZero(regs).second) {
            char note[vk_rasterizer_draw::NoteBytes];
            // Only the low 32 bits of the fragment hash are printed, and a draw without a fragment
            // stage shows zero.
            std::snprintf(note, sizeof(note),
                          "\n  blend ps %08x idx %u: src %u dst %u func %u z %u%u",
                          static_cast<u32>(fragment_hash), count, blend & 0x1F, (blend >> 8) & 0x1F,
                          (blend >> 5) & 0x7, (depth >> 1) & 1, (depth >> 2) & 1);
            FrameCapture::Note(note);
        }
    }
    ResetBindings(false);
    scheduler.KickRecording(false);
}

} // namespace Vulkan
