// What a draw-preparation worker keeps between the program look-ups of its
// draws: private copies of the programs' descriptions, pointed at each draw's
// user data, and the stages it found for the current draw.
#pragma once

#include <array>
#include <memory>
#include <unordered_map>

#include "common/types.h"
#include "shader_recompiler/info.h"

namespace Vulkan {

struct PreparationContext {
    // One stage found for the draw being prepared.
    struct StageRecord {
        const Shader::Info* shared_info; // the program's own description
        u64 hash;
        Shader::HwStage hw_stage;
        u64 code_address;
        const u32* flat_user_data; // the private copy's, for this draw
    };
    static constexpr std::size_t MaxStageRecords = 6;

    // Keyed by the shared description of the program whose published
    // description the copy was made of; kept for the worker's lifetime.
    std::unordered_map<const Shader::Info*, std::unique_ptr<Shader::Info>> private_infos;
    std::array<StageRecord, MaxStageRecords> stage_records{};
    u32 num_stage_records{};
    // A program was missing, unpublished, without a matching permutation or
    // its guest memory faulted: the draw is left to the command thread.
    bool pending{};
};

} // namespace Vulkan
