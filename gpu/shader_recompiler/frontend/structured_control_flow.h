// Control-flow structuring: turns a translated shader's graph into a
// goto-free abstract syntax list, the only control flow the backend emits.
#pragma once

#include "shader_recompiler/ir/abstract_syntax_list.h"

namespace Shader {
struct Info;
struct Pools;
} // namespace Shader

namespace Shader::Gcn {

class CFG;

// Structures the graph whose blocks already hold their translated IR blocks,
// whose edge lists must be empty. Adds every edge between the IR blocks,
// takes the blocks structured control flow needs besides the translated ones
// from `pools` (and their placeholder graph records from the graph's pool),
// and returns the list, whose first node is the program's entry block; each
// IR block stands in exactly one Block node. `info` is not read. Throws
// TranslationError, after the critical line, for a graph it cannot
// structure.
IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, const Info& info);

} // namespace Shader::Gcn
