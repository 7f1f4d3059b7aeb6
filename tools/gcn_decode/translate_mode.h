// The translate mode of gcn-decode: decodes a program, builds its graph,
// translates every block, emits the stage prologue and structures the
// result, then prints the IR blocks (with the option word of each buffer and
// image instruction) and the abstract syntax list.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace GcnDecode {

struct TranslateOptions {
    Shader::SwStage sw_stage{};
    Shader::HwStage hw_stage{};
    u32 user_sgprs = 0;
    u32 vgprs = 256;
    std::string_view file;
};

// Reads "--stage cs|vs|fs|gs|hs|ds|ls|es [--user-sgprs N] [--vgprs N] FILE",
// options in any order; nullopt for anything else.
std::optional<TranslateOptions> ParseTranslateOptions(std::span<const std::string_view> args);

// Prints the translation and returns 0, or prints one line "translation
// failed: <message>" and returns 1; whatever the code holds.
int Translate(const TranslateOptions& options, std::span<const u32> code);

} // namespace GcnDecode
