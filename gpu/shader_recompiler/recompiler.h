// The entry of the shader recompiler: a guest shader stage's code words
// become a finished IR program through decoding, the control-flow graph,
// translation and the fixed pipeline of passes, restructured once on the
// way. Runs on the calling thread; concurrent callers each bring their own
// pools, Info and RuntimeInfo.
#pragma once

#include <span>

#include "common/types.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {
struct Program;
}

namespace Shader::Gcn {
class CFG;
}

namespace Shader {

struct Info;
struct Pools;
struct Profile;
struct RuntimeInfo;

// Translates `code` (at least one word) and fills `info`. Every block and
// instruction of the program last translated with `pools` is destroyed
// first; the result's blocks and instructions live in `pools` until the next
// call with them. A shader that cannot be translated throws TranslationError
// (its instruction without a translation as "Shader translation has failed").
IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile);

// Creates one IR block per block of `cfg`, in address order, translates it,
// emits the stage prologue into the first, links the blocks as the graph
// does and sets the post order. Throws when a translation failed.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          const RuntimeInfo& runtime_info, const Profile& profile);

// Replaces the graph's edges of a program in SSA form by the structured
// abstract syntax list built from `cfg`: phis become register traffic, the
// blocks and post order follow the list, and SSA is built again over them.
void StructureProgram(IR::Program& program, Pools& pools, Gcn::CFG& cfg);

// The blocks of the Block nodes of `syntax_list`, in list order.
IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list);

} // namespace Shader
