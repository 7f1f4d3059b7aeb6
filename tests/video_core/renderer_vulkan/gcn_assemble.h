// GCN code for tests, assembled by llvm-mc-14 (gen 2, Bonaire) at test time.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace ZyrnTest {

// The words llvm-mc makes of `source` (lines separated by '\n'); empty when
// llvm-mc-14 is not installed or rejects the source.
std::vector<u32> AssembleGcn(const std::string& source);

} // namespace ZyrnTest
