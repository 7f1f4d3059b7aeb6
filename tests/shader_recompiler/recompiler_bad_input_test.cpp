// Guest code that once ended the process in the recompiler or its backend
// (encodings as llvm-mc-14 -arch=amdgcn -mcpu=bonaire gives them). Each
// family of programs is replayed in a child process: every program must
// fail its own shader with a TranslationError, or give a module that
// SPIRV-Tools accepts.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/spirv/spirv_check.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace ZyrnTest::BadShaderInput {
namespace {

using Shader::HwStage;
using Shader::SwStage;
using Words = std::vector<u32>;

constexpr u32 EndProgram = 0xBF810000;            // s_endpgm
constexpr u32 ExportColour[] = {0xF800180F, 0x07060504}; // exp mrt0 v4, v5, v6, v7 done vm
constexpr u32 SubF32 = 0x08000501;               // v_sub_f32 v0, v1, v2
constexpr u32 ImageTypeShift = 28;               // of T# word 3

enum class Outcome { Module, Refused };

struct Program {
    std::string name;
    HwStage stage;
    Words code;
    std::array<u32, Shader::MaxUserData> user_data{}; // T# in s[0:7], S# in s[8:11]
};

Words Cat(std::initializer_list<Words> parts) {
    Words out;
    for (const Words& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Each image instruction, its result kept alive by a colour export, over a
// T# of every type: 0 to 7 name no image.
std::vector<Program> ImageFamily() {
    const std::pair<const char*, Words> instructions[] = {
        {"image_load", {0xF0001F00, 0x00000400}},
        {"image_load_mip", {0xF0041F00, 0x00000400}},
        {"image_load da", {0xF0005F00, 0x00000400}},
        {"image_store", {0xF0201F00, 0x00000400}},
        {"image_sample", {0xF0800F00, 0x00400400}},
        {"image_sample da", {0xF0804F00, 0x00400400}},
        {"image_gather4", {0xF1000100, 0x00400400}},
        {"image_get_resinfo", {0xF0380F00, 0x00000400}},
        {"image_get_lod", {0xF1800300, 0x00400400}},
        {"image_atomic_add", {0xF0443100, 0x00000400}},
        // The offset word is a float result, whose bits the hardware reads.
        {"v_sub_f32, image_sample_c_lz_o", {SubF32, 0xF0FC0F00, 0x00400400}},
        // No sample names a sampler the level query could take.
        {"image_get_lod, image_store", {0xF1800300, 0x00400400, 0xF0201F00, 0x00000400}},
        // The shader writes the image it queries.
        {"image_sample, image_get_lod, image_store",
         {0xF0800F00, 0x00400400, 0xF1800300, 0x00400400, 0xF0201F00, 0x00000400}},
    };
    std::vector<Program> family;
    for (const auto& [name, words] : instructions) {
        for (const u32 type : {0u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u}) {
            Program program{fmt::format("{} of type {}", name, type), HwStage::Fragment,
                            Cat({words, {ExportColour[0], ExportColour[1], EndProgram}})};
            program.user_data[3] = type << ImageTypeShift;
            family.push_back(std::move(program));
        }
    }
    return family;
}

// Exports a stage may not have, to targets that name nothing, and code after
// the end.
std::vector<Program> ExportFamily() {
    std::vector<Program> family;
    const std::pair<const char*, Words> exports[] = {
        {"exp param15", {0xF80002FF, 0}},
        {"exp param0", {0xF800020F, 0}},
        {"exp mrt0", {0xF800180F, 0}},
        {"exp mrtz", {0xF800188F, 0}},
        {"exp null", {0xF800189F, 0}},
        {"exp pos0", {0xF80008CF, 0}},
        {"exp target 10", {0xF80000AF, 0}},
        {"exp target 16", {0xF800010F, 0}},
        {"exp target 31", {0xF80001FF, 0}},
    };
    for (const auto& [name, words] : exports) {
        for (const HwStage stage : {HwStage::Compute, HwStage::Fragment, HwStage::Vertex,
                                    HwStage::Local, HwStage::Export}) {
            family.push_back({fmt::format("{} in stage {}", name, stage), stage,
                              Cat({words, {EndProgram}})});
        }
    }
    // v_interp_mov_f32 v4, p0, attr0.x, then exp mrt0 and param0 of v4.
    for (const HwStage stage : {HwStage::Compute, HwStage::Fragment, HwStage::Vertex,
                                HwStage::Local, HwStage::Export}) {
        family.push_back({fmt::format("v_interp_mov_f32 in stage {}", stage), stage,
                          {0xC8120002, 0xF800180F, 0x04040404, 0xF800020F, 0x04040404,
                           EndProgram}});
    }
    // v_cmpx_u_f32 opens a divergence scope behind the end that no path reaches.
    for (const HwStage stage : {HwStage::Compute, HwStage::Fragment}) {
        family.push_back({fmt::format("v_cmpx_u_f32, v_mov_b32 after s_endpgm in stage {}", stage),
                          stage, {EndProgram, 0x7C300100, 0x7E020300, EndProgram}});
        family.push_back({fmt::format("v_cmpx_u_f32 after s_endpgm in stage {}", stage), stage,
                          {EndProgram, 0x7C300100, EndProgram}});
    }
    return family;
}

std::vector<Program> Family(std::string_view name) {
    return name == "images" ? ImageFamily() : ExportFamily();
}

Shader::Info StageInfo(HwStage stage) {
    Shader::Info info{};
    info.hw_stage = stage;
    switch (stage) {
    case HwStage::Compute:
        info.sw_stage = SwStage::Compute;
        break;
    case HwStage::Fragment:
        info.sw_stage = SwStage::Fragment;
        break;
    default:
        info.sw_stage = SwStage::Vertex;
        break;
    }
    return info;
}

Shader::RuntimeInfo StageRuntimeInfo(HwStage stage) {
    Shader::RuntimeInfo runtime{};
    runtime.hw_stage = stage;
    runtime.sw_stage = StageInfo(stage).sw_stage;
    runtime.user_sgpr_count = Shader::MaxUserData;
    runtime.vgpr_count = 256;
    if (stage == HwStage::Compute) {
        runtime.cs_info.workgroup_size = {64, 1, 1};
    } else if (stage == HwStage::Fragment) {
        runtime.fs_info.num_samples = 1;
        // Render target 0 takes all four components (export format 9).
        runtime.fs_info.color_buffers[0] = {0x00, 0x20, 0x01, 0, 0, 0, 0, 0};
        runtime.fs_info.export_flags = 0xF;
        runtime.fs_info.z_format = 9;
    }
    return runtime;
}

Outcome Replay(const Program& program) {
    Shader::Info info = StageInfo(program.stage);
    info.user_data = program.user_data;
    Shader::RuntimeInfo runtime = StageRuntimeInfo(program.stage);
    const Shader::Profile profile{};
    Shader::Pools pools;
    try {
        const Shader::IR::Program translated =
            Shader::TranslateProgram(program.code, pools, info, runtime, profile);
        Shader::Backend::Bindings bindings{};
        const std::vector<u32> spirv =
            Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, translated, bindings);
        EXPECT_TRUE(ValidSpirv(spirv)) << program.name;
        return Outcome::Module;
    } catch (const Shader::TranslationError&) {
        return Outcome::Refused;
    }
}

constexpr const char* FamilyVariable = "ZYRN_TEST_SHADER_FAMILY";
constexpr const char* FirstVariable = "ZYRN_TEST_SHADER_FIRST";

std::string StartLine(const Program& program) {
    return "replaying " + program.name + "\n";
}

std::string OutcomeLine(const Program& program, Outcome outcome) {
    return program.name + (outcome == Outcome::Module ? ": module\n" : ": refused\n");
}

// Replays the family's programs from the one FirstVariable names.
TEST(RecompilerBadInputChild, Replay) {
    ZYRN_CHILD_ONLY();
    const char* family = std::getenv(FamilyVariable);
    const char* first = std::getenv(FirstVariable);
    ASSERT_NE(family, nullptr);
    ASSERT_NE(first, nullptr);
    const std::vector<Program> programs = Family(family);
    for (std::size_t i = std::stoul(first); i < programs.size(); ++i) {
        // Written before the program runs: a process end names it.
        std::fputs(StartLine(programs[i]).c_str(), stderr);
        std::fputs(OutcomeLine(programs[i], Replay(programs[i])).c_str(), stderr);
    }
}

// A program that ends the child is reported, and the replay goes on with
// the next in a new child.
TEST(RecompilerBadInput, EveryProgramFailsItsShaderOrTranslates) {
    for (const char* family : {"images", "exports"}) {
        const std::vector<Program> programs = Family(family);
        std::size_t first = 0;
        while (first < programs.size()) {
            const ChildResult result = RunTestInChild(
                "RecompilerBadInputChild.Replay",
                {{FamilyVariable, family}, {FirstVariable, std::to_string(first)}});
            std::size_t next = first;
            while (next < programs.size() &&
                   (result.output.find(OutcomeLine(programs[next], Outcome::Module)) !=
                        std::string::npos ||
                    result.output.find(OutcomeLine(programs[next], Outcome::Refused)) !=
                        std::string::npos)) {
                ++next;
            }
            if (next == programs.size()) {
                EXPECT_EQ(result.exit_code, 0) << result.output;
                break;
            }
            const std::string& name = programs[next].name;
            const std::size_t start = result.output.find(StartLine(programs[next]));
            ADD_FAILURE() << name << " ended the process with status " << result.exit_code
                          << ":\n"
                          << (start == std::string::npos ? result.output
                                                         : result.output.substr(start));
            first = next + 1;
        }
    }
}

} // namespace
} // namespace ZyrnTest::BadShaderInput
