/*
 * Runs the copy shader parser over fixture programs and checks the layout it returns. The layout
 * maps a load offset to the export target and component that the loaded value reaches, next to
 * three numbers derived from that map. Input the parser cannot follow must end in a
 * TranslationError, with a matching line on stderr for the named programs.
 */
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "program_fixtures.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "support/stderr_capture.h"

namespace Shader {
namespace {

using Outputs = std::map<u32, std::pair<u32, u32>>;

struct LayoutCase {
    const char* program;
    Outputs outputs;
    // Follows the highest parameter target, not the number of exports: targets 32 and 33 give 2,
    // while target 35 alone gives 4.
    u32 param_count;
    // In these rows it is the gap between the two lowest offsets divided by 64, so 256 gives 4 and
    // 0x400 gives 16; a single offset gives 0.
    u32 offset_step;
    u32 dword_count;
};

TEST(CopyShader, Layouts) {
    const LayoutCase cases[] = {
        {"copy_positions_only", {{0, {12, 0}}, {256, {12, 1}}, {512, {12, 2}}, {768, {12, 3}}}, 0, 4, 4},
        {"copy_two_params", {{0, {12, 0}}, {0x400, {32, 0}}, {0x804, {33, 1}}}, 2, 16, 3},
        {"copy_single_component", {{16, {32, 0}}}, 1, 0, 1},
        {"copy_offset_step", {{0, {12, 0}}, {0x400, {12, 1}}}, 0, 16, 2},
        // v9 was never loaded; the second export of offset 8 replaces the first.
        {"copy_unloaded_and_repeated", {{8, {35, 2}}}, 4, 0, 1},
        // s6 = (4 << 8) + 0x10, s7 = 0xF << 8, s8 = 16 (an inline constant).
        {"copy_computed_offsets", {{16, {32, 2}}, {0x410, {32, 0}}, {0xF01, {32, 1}}}, 1, 16, 3},
    };
    for (const LayoutCase& entry : cases) {
        SCOPED_TRACE(entry.program);
        const CopyShaderLayout layout = ParseCopyShader(ZyrnTest::ProgramWords(entry.program));
        EXPECT_EQ(layout.outputs_by_offset, entry.outputs);
        EXPECT_EQ(layout.param_count, entry.param_count);
        EXPECT_EQ(layout.offset_step, entry.offset_step);
        EXPECT_EQ(layout.dword_count, entry.dword_count);
    }
}

TEST(CopyShader, TargetsBetweenPositionsAndParametersCountNoParameters) {
    // exp target 20 of v1 loaded from offset 0.
    const std::vector<u32> code = {0xBEEB03FF, 0x1234,     0xE0302000, 0x80020100,
                                   0xF8000141, 0x00000001, 0xBF810000};
    const CopyShaderLayout layout = ParseCopyShader(code);
    EXPECT_EQ(layout.outputs_by_offset, (Outputs{{0, {20, 0}}}));
    // Target 20 lies above the position targets and below 32, so the output is recorded but adds
    // no parameter.
    EXPECT_EQ(layout.param_count, 0u);
}

TEST(CopyShader, RefusesWhatItCannotFollow) {
    struct Case {
        const char* program;
        const char* line;
    };
    const Case cases[] = {
        {"copy_wrong_start", "Assertion Failed!\nFirst instruction is not s_mov_b32 vcc_hi, #imm"},
        {"copy_shift_of_register", "Assertion Failed!\n"},
        {"copy_high_register",
         "Assertion Failed!\noffsets array for geometry shaders is too short"},
        {"copy_unknown_offset", "Assertion Failed!\n"},
        {"copy_undecodable", "Instruction format table incomplete for opcode S_SETKILL"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.program);
        // Declared inside the loop so that the text searched belongs to this program alone.
        ZyrnTest::StderrCapture capture;
        EXPECT_THROW(ParseCopyShader(ZyrnTest::ProgramWords(entry.program)), TranslationError);
        EXPECT_NE(capture.Text().find(entry.line), std::string::npos) << capture.Text();
    }
    ZyrnTest::StderrCapture capture;
    // An empty program has no first instruction to check and must throw too.
    EXPECT_THROW(ParseCopyShader({}), TranslationError);
}

} // namespace
} // namespace Shader
