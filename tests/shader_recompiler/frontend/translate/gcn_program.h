// A GCN program made ready for the IR evaluator the way the recompiler's
// driver prepares it: decoded, put in a control-flow graph, each graph block
// translated into an IR block of its own, then the stage prologue emitted
// into the first. Translation errors propagate as TranslationError.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace ZyrnTest {

class GcnProgram {
public:
    GcnProgram(std::span<const u32> code, Shader::Info& info,
               const Shader::RuntimeInfo& runtime_info, const Shader::Profile& profile);

    // Empties the pools and builds the graph and its IR again from the
    // decoded instructions, as a compile thread that keeps its pools would.
    void Retranslate(Shader::Info& info, const Shader::RuntimeInfo& runtime_info,
                     const Shader::Profile& profile);

    // The block the prologue went into; null when the graph has no block.
    Shader::IR::Block* Entry() const {
        return blocks.empty() ? nullptr : blocks.front();
    }

    Shader::Pools pools;
    Common::ObjectPool<Shader::Gcn::Block> graph_pool;
    std::vector<Shader::Gcn::GcnInst> instructions;
    std::optional<Shader::Gcn::CFG> cfg;
    std::vector<Shader::IR::Block*> blocks; // in graph order
};

// Compute-stage descriptions for a wave of 64 threads with `user_data_count`
// user-data SGPRs and no work-group index SGPRs.
Shader::Info ComputeInfo();
Shader::RuntimeInfo ComputeRuntimeInfo(u32 user_data_count);
// Fragment-stage descriptions with `user_data_count` user-data SGPRs, no
// input VGPRs and every render target's export description zero.
Shader::Info FragmentInfo();
Shader::RuntimeInfo FragmentRuntimeInfo(u32 user_data_count);

} // namespace ZyrnTest
