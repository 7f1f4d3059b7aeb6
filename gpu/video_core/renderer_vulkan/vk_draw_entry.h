// Where a draw packet is executed: posted to the draw pipe, posted as a
// filter-only record, or recorded on the command-processor thread after
// the pipe drained. Written over a `Road` that offers the rasterizer's
// services by name, so the choice can be followed on its own:
//   UseDrawPipe, FilterDrawPasses, FilterDraw, DrainDrawPipe(reason, line,
//   tag), PollCapture, PopPendingOperations, GetGraphicsPipeline(params,
//   prepared), NotedPreparedDraw, RegisterHash, CountPrepared(used),
//   PostDraw(pipeline, prepared, indexed, index_offset, indirect) -> posted,
//   DrawRecord(...), DrawIndirectRecord(...).
#pragma once

#include "common/types.h"
#include "core/runtime.h"
#include "video_core/renderer_vulkan/vk_draw_packet.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"

namespace Vulkan::DrawEntry {

// Drain statistics slots and the lines they are reported under.
inline constexpr u32 DirectDrainReason = 260;
inline constexpr u32 DirectDrainLine = 926;
inline constexpr u32 IndirectDrainReason = 261;
inline constexpr u32 IndirectDrainLine = 1166;

template <typename Road>
void Direct(Road& road, bool indexed, u32 index_offset, const PreparedDraw* prepared) {
    const bool pipe = road.UseDrawPipe();
    const bool passes = pipe && road.FilterDrawPasses();
    if (pipe && !passes &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::PostedFilterDraws) &&
        road.PostDraw(nullptr, nullptr, false, 0, nullptr)) {
        return;
    }
    if (!passes) {
        road.DrainDrawPipe(DirectDrainReason, DirectDrainLine, "Draw");
        road.PollCapture();
        road.PopPendingOperations();
        if (!road.FilterDraw()) {
            return;
        }
    }
    const auto* pipeline = road.GetGraphicsPipeline(DrawIndirectParams{}, prepared);
    const PreparedDraw* noted = road.NotedPreparedDraw();
    if (prepared != nullptr) {
        road.CountPrepared(pipeline != nullptr && prepared->LoadStatus() == PreparedDraw::Ready &&
                           prepared->hash == road.RegisterHash());
    }
    if (pipeline == nullptr) {
        return;
    }
    if (pipe && road.FilterDrawPasses() &&
        road.PostDraw(pipeline, noted, indexed, index_offset, nullptr)) {
        return;
    }
    road.DrawRecord(pipeline, noted, indexed, index_offset);
}

template <typename Road>
void Indirect(Road& road, bool indexed, const DrawPacket::IndirectDraw& indirect,
              DrawIndirectParams params) {
    const bool post_ready =
        road.UseDrawPipe() && road.FilterDrawPasses() &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::IndirectPost);
    if (!post_ready) {
        road.DrainDrawPipe(IndirectDrainReason, IndirectDrainLine, "DrawIndirect");
        road.PopPendingOperations();
        if (!road.FilterDraw()) {
            return;
        }
    }
    const auto* pipeline = road.GetGraphicsPipeline(params, nullptr);
    if (pipeline == nullptr) {
        return;
    }
    if (post_ready && road.PostDraw(pipeline, nullptr, indexed, 0, &indirect)) {
        return;
    }
    road.DrawIndirectRecord(pipeline, indexed, indirect);
}

} // namespace Vulkan::DrawEntry
