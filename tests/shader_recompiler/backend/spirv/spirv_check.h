// SPIR-V oracles for tests: validation and disassembly through SPIRV-Tools.
#pragma once

#include <span>
#include <string>

#include <gtest/gtest.h>

#include "common/types.h"

namespace ZyrnTest {

// Success when SPIRV-Tools validates the module for Vulkan 1.3; a failure
// carries the diagnostics and the disassembly. When ZYRN_TEST_SPIRV_DIR
// names a folder, the module is also written there (as <suite>.<test>.<n>.spv)
// for the command-line tools to check again.
::testing::AssertionResult ValidSpirv(std::span<const u32> words);

// The module as text, with raw numeric ids ("%12") and no header comment.
std::string Disassemble(std::span<const u32> words);

// The number of times `needle` occurs in `text`.
std::size_t CountOf(const std::string& text, const std::string& needle);

} // namespace ZyrnTest
