// The auxiliary tessellation shaders' modules and interfaces, read back
// through SPIRV-Tools. What they draw is checked on lavapipe in
// helper_shaders_draw_test.cpp.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_aux_tess.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"

namespace Shader::Backend::SPIRV {
namespace {

using ZyrnTest::CountOf;
using ZyrnTest::Disassemble;
using ZyrnTest::ValidSpirv;

// Stores the inputs in list order and counts them in num_interp; the entries after them stay
// zeroed. The list must fit the inputs array.
HwFragmentRuntimeInfo FragmentInputs(std::initializer_list<PsInput> inputs) {
    HwFragmentRuntimeInfo info{};
    for (const PsInput& input : inputs) {
        info.inputs[info.num_interp++] = input;
    }
    return info;
}

// Each variable of the entry point's interface, in order, as its storage
// class followed by its decorations ("Input BuiltIn InvocationId",
// "Output Location 3").
std::vector<std::string> Interface(const std::string& text) {
    // Decorations of one id are joined in the order of the text, each with a space before it, so
    // TessLevelInner followed by Patch reads " BuiltIn TessLevelInner Patch". Member decorations
    // are spelled OpMemberDecorate and do not match.
    std::map<std::string, std::string> decorations;
    const std::regex decorate{R"re(OpDecorate (%\d+) (.+))re"};
    for (std::sregex_iterator it{text.begin(), text.end(), decorate}, end; it != end; ++it) {
        decorations[(*it)[1]] += " " + (*it)[2].str();
    }
    std::map<std::string, std::string> storage;
    // The patterns expect numeric ids, as in "%12"; a disassembly with friendly names would match
    // nothing.
    const std::regex variable{R"re((%\d+) = OpVariable %\d+ (\w+))re"};
    for (std::sregex_iterator it{text.begin(), text.end(), variable}, end; it != end; ++it) {
        storage[(*it)[1]] = (*it)[2];
    }
    std::vector<std::string> result;
    std::smatch entry;
    // The group after the name holds the interface ids in their declared order. A module without
    // an entry point gives an empty list.
    if (!std::regex_search(text, entry, std::regex{R"re(OpEntryPoint \w+ %\d+ "main"(.*))re"})) {
        return result;
    }
    const std::string ids = entry[1];
    const std::regex id{R"re(%\d+)re"};
    for (std::sregex_iterator it{ids.begin(), ids.end(), id}, end; it != end; ++it) {
        // An id without decorations finds an empty string in the map, which leaves the bare
        // storage class.
        result.push_back(storage[it->str()] + decorations[it->str()]);
    }
    return result;
}

// Carried: 0 (interpolated), 3 (flat with a default), 7 (flat). Not
// carried: 5 (interpolated default) and 9 (beyond the interpolant count).
HwFragmentRuntimeInfo MixedInputs() {
    HwFragmentRuntimeInfo info = FragmentInputs({{0, false, false, 0},
                                                 {3, true, true, 1},
                                                 {5, true, false, 2},
                                                 {7, false, true, 0}});
    // Written at index 4 while num_interp stays 4, so the input is present in the array but must
    // be ignored.
    info.inputs[info.num_interp] = {9, false, false, 0};
    return info;
}

// Both control shader types must declare the same interface, so one expected list serves the two.
TEST(AuxiliaryTessShader, ControlShadersDeclareTheInterfaceInOrder) {
    for (const AuxShaderType type : {AuxShaderType::RectListTcs, AuxShaderType::QuadListTcs}) {
        SCOPED_TRACE(static_cast<u32>(type));
        const std::vector<u32> words = EmitAuxilaryTessShader(type, MixedInputs());
        ASSERT_TRUE(ValidSpirv(words));
        const std::string text = Disassemble(words);
        // The bare "Input" and "Output" are the per-vertex blocks, whose built-ins are decorated
        // on the members and not on the variable. Locations keep the inputs' own numbers, 0, 3 and
        // 7, instead of being packed to 0, 1 and 2.
        const std::vector<std::string> expected{
            "Input BuiltIn InvocationId",
            "Input",
            "Input Location 0",
            "Input Location 3",
            "Input Location 7",
            "Output",
            "Output BuiltIn TessLevelInner Patch",
            "Output BuiltIn TessLevelOuter Patch",
            "Output Location 0",
            "Output Location 3",
            "Output Location 7",
        };
        EXPECT_EQ(Interface(text), expected) << text;
        EXPECT_EQ(CountOf(text, "OpEntryPoint TessellationControl"), 1u);
        EXPECT_EQ(CountOf(text, "OutputVertices 4"), 1u);
        EXPECT_EQ(CountOf(text, "OpCapability Tessellation"), 1u);
        // The second word of a module is its SPIR-V version, with the major number in bits 16 to
        // 23 and the minor in bits 8 to 15: 0x10500 is 1.5.
        EXPECT_EQ(words[1], 0x10500u);
    }
}

TEST(AuxiliaryTessShader, EvaluationShaderDeclaresTheInterfaceInOrder) {
    const std::vector<u32> words =
        EmitAuxilaryTessShader(AuxShaderType::PassthroughTes, MixedInputs());
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    // Compared with the control shaders, TessCoord takes the place of InvocationId and the
    // tessellation levels are absent. The carried locations must be the same on both sides, or the
    // stages would not link.
    const std::vector<std::string> expected{
        "Input BuiltIn TessCoord", "Input",           "Input Location 0",  "Input Location 3",
        "Input Location 7",        "Output",          "Output Location 0", "Output Location 3",
        "Output Location 7",
    };
    EXPECT_EQ(Interface(text), expected) << text;
    // The mode is matched through to the end of its line, and the entry point's id is left open
    // because its number does not matter.
    for (const char* mode : {"Quads", "SpacingEqual", "VertexOrderCw"}) {
        EXPECT_TRUE(std::regex_search(text, std::regex{std::string{"OpExecutionMode %\\d+ "} +
                                                       mode + "\n"}))
            << mode;
    }
}

TEST(AuxiliaryTessShader, WithoutCarriedInputsOnlyPositionsMove) {
    // The only input is an interpolated default, like input 5 in MixedInputs. It counts in
    // num_interp but is not carried, so no variable may have a location.
    const HwFragmentRuntimeInfo info = FragmentInputs({{2, true, false, 1}});
    for (const AuxShaderType type : {AuxShaderType::RectListTcs, AuxShaderType::QuadListTcs,
                                     AuxShaderType::PassthroughTes}) {
        SCOPED_TRACE(static_cast<u32>(type));
        const std::vector<u32> words = EmitAuxilaryTessShader(type, info);
        ASSERT_TRUE(ValidSpirv(words));
        EXPECT_EQ(CountOf(Disassemble(words), "Location"), 0u);
    }
}

// A type the emitter has no shader for still yields a module that can be disassembled. It is not
// validated here, as SPIR-V demands an entry point of a module without the Linkage capability.
TEST(AuxiliaryTessShader, OtherTypesGiveNoEntryPoint) {
    const std::vector<u32> words =
        EmitAuxilaryTessShader(static_cast<AuxShaderType>(3), MixedInputs());
    const std::string text = Disassemble(words);
    EXPECT_EQ(CountOf(text, "OpEntryPoint"), 0u) << text;
    EXPECT_EQ(CountOf(text, "OpFunction"), 0u);
    EXPECT_EQ(CountOf(text, "OpVariable"), 0u);
    EXPECT_EQ(CountOf(text, "BuiltIn Position"), 1u) << "the common per-vertex block is there";
}

} // namespace
} // namespace Shader::Backend::SPIRV
