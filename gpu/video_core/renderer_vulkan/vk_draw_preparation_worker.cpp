// The draw-preparation workers: each claims the oldest scanned submission
// the command processor has not passed, brings its private registers to the
// submission's start from its cursor or the base, replays the submission and
// prepares a pipeline and snapshots for every draw packet.
#include <optional>
#include <span>

#include <fmt/format.h>

#include "common/thread.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_preparation_context.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_prepared_snapshot.h"

namespace Vulkan {

namespace {

constexpr u32 VertexSlot = static_cast<u32>(Shader::SwStage::Vertex);

// What one worker prepares with; private to its thread.
struct WorkerState {
    AmdGpu::Regs regs{};
    std::optional<u64> cursor; // the submission whose start `regs` holds
    PipelineSelection selection{};
    PreparationContext context;
    PreparationArena arena;
};

// Prepares one draw from the worker's registers, `hash` being the register
// hash right after its packet. Stores the status last.
void PrepareDraw(PipelineCache& cache, WorkerState& state, u64 hash, PreparedDraw& draw) {
    PreparationContext& context = state.context;
    PipelineSelection& sel = state.selection;
    context.num_stage_records = 0;
    context.pending = false;
    sel.draw_params = {};
    bool prepared = false;
    try {
        prepared = cache.PrepareGraphicsPipeline(sel);
    } catch (...) {
        // Stale registers may describe anything; the draw is left to the
        // command processor.
    }
    if (!prepared) {
        draw.StoreStatus(PreparedDraw::Refused);
        return;
    }
    draw.hash = hash;
    draw.key = sel.key;
    draw.num_stages = context.num_stage_records;
    for (u32 i = 0; i < context.num_stage_records; ++i) {
        const PreparationContext::StageRecord& record = context.stage_records[i];
        const Shader::Info& copy = *context.private_infos.at(record.shared_info);
        PreparedStage& stage = draw.stages[i];
        stage = {};
        const std::span<const u32> flat{record.flat_user_data, copy.flat_user_data.size()};
        stage.flat_ud = state.arena.Place(flat);
        stage.flat_ud_size = static_cast<u32>(flat.size());
        // The pipeline cache refreshes the shared description when it checks
        // a prepared stage on the command thread.
        stage.info = const_cast<Shader::Info*>(record.shared_info);
        stage.shader_hash = record.hash;
        stage.stage = static_cast<u32>(record.hw_stage);
        stage.pgm_base = record.code_address;
        BuildStageSnapshot(copy, stage, state.arena);
    }
    draw.vertex_input.valid = false;
    if (const Shader::Info* vertex = sel.infos[VertexSlot]; vertex && sel.fetch_shader) {
        const auto& attributes = sel.fetch_shader->attributes;
        BuildVertexInputSnapshot(*vertex, {attributes.data(), attributes.size()}, state.regs,
                                 draw.vertex_input, state.arena);
    }
    draw.StoreStatus(PreparedDraw::Ready);
}

} // namespace

std::shared_ptr<DrawPreparation::Submission> DrawPreparation::FindClaimable() const {
    const u64 executing = current_id.load(std::memory_order_acquire);
    for (const auto& submission : queue) {
        if (submission->id >= executing && submission->id >= base_id && submission->scanned &&
            !submission->claimed) {
            return submission;
        }
    }
    return {};
}

void DrawPreparation::WorkerLoop(std::stop_token stop, u32 index) {
    Common::SetCurrentThreadName(fmt::format("zyrn:DrawPrep{}", index).c_str());
    Common::SetCurrentThreadIdle();
    auto state = std::make_unique<WorkerState>();
    state->selection.regs = &state->regs;
    state->selection.prep_context = &state->context;
    std::vector<std::shared_ptr<Submission>> between;
    while (true) {
        std::shared_ptr<Submission> submission;
        {
            std::unique_lock lock{mutex};
            const bool found = cv.wait(lock, stop, [&] {
                submission = has_base ? FindClaimable() : nullptr;
                return submission != nullptr;
            });
            if (!found) {
                return;
            }
            submission->claimed = true;
            if (!state->cursor || *state->cursor < base_id) {
                state->regs = *base_regs;
                state->cursor = base_id;
            }
            // Every submission between the cursor and the claimed one was
            // scanned before it: the scanner goes in id order.
            const u64 front = queue.front()->id;
            if (*state->cursor < front) {
                // Not reached while ids are queued before they begin: the
                // state at the claimed submission cannot be known.
                state->cursor.reset();
                continue;
            }
            for (u64 id = *state->cursor; id < submission->id; ++id) {
                between.push_back(queue[id - front]);
            }
        }
        for (const auto& earlier : between) {
            earlier->delta.ApplyTo(state->regs);
        }
        between.clear();

        u64 hash = submission->start_hash;
        u32 k = 0;
        WalkPackets(submission->words, [&](const u32* packet) {
            const auto* header = reinterpret_cast<const AmdGpu::PM4Header*>(packet);
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(state->regs, header, hash, nullptr);
            if (!IsDrawPacket(*header)) {
                return;
            }
            // Once the command processor is past the submission, the rest of
            // its draws are of no use.
            if (k < submission->draw_count && !stop.stop_requested() &&
                submission->id >= current_id.load(std::memory_order_acquire)) {
                PrepareDraw(cache, *state, hash, submission->draws[k]);
            }
            ++k;
        });
        submission->arena = state->arena.TakeBlocks();
        state->cursor = submission->id + 1;
    }
}

} // namespace Vulkan
