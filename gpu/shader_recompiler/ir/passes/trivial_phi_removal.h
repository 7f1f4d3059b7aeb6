// Removal of phis that merge a single value, shared by the passes that build
// phis speculatively.
#pragma once

#include <functional>
#include <vector>

#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

// Checks the phis of `work` in order, oldest first. A phi whose incoming
// values other than itself are all equal has its uses replaced by that value
// and leaves its block; the phis that used it are appended to be checked
// again. (Oldest first, a chain of loops hands each use on once; newest
// first moved the same uses down the chain again and again.) A phi that
// merges only itself takes the value `self_only` gives for it. Phis that
// became Void meanwhile are skipped.
void RemoveTrivialPhis(std::vector<IR::Inst*>& work,
                       const std::function<IR::Value(IR::Inst& phi)>& self_only);

} // namespace Shader::Optimization
