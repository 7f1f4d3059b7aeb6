// The discard fragment shader's module, read back through SPIRV-Tools. What
// it does to fragments is drawn on lavapipe in helper_shaders_draw_test.cpp.
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "support/stderr_capture.h"

namespace Shader::Backend::SPIRV {
namespace {

using ZyrnTest::CountOf;
using ZyrnTest::Disassemble;
using ZyrnTest::ValidSpirv;
using Outputs = std::array<OutputMap, MaxOutputMaps>;

constexpr auto None = Output::None;

// What the disassembly shows of the shader.
struct Reading {
    std::vector<std::string> inputs;   // "ccdist{k}_in@{location}", in interface order
    std::vector<std::string> planes;   // plane names, in the order they are tested
    std::size_t demotes = 0;
};

// Matches the disassembly text with regexes. Ids stay as text such as "%12", the form that keys
// both maps and appears in the interface list. A lookup with no entry yields an empty string, so
// an input without a Location reads as "ccdist0_in@" and shows up as a plain mismatch.
Reading Read(const std::string& text) {
    std::map<std::string, std::string> names;
    const std::regex name_line{R"re(OpName (%\d+) "(\w+)")re"};
    for (std::sregex_iterator it{text.begin(), text.end(), name_line}, end; it != end; ++it) {
        names[(*it)[1]] = (*it)[2];
    }
    std::map<std::string, std::string> locations;
    const std::regex location_line{R"re(OpDecorate (%\d+) Location (\d+))re"};
    for (std::sregex_iterator it{text.begin(), text.end(), location_line}, end; it != end;
         ++it) {
        locations[(*it)[1]] = (*it)[2];
    }
    Reading reading;
    std::smatch entry;
    // In this regex grammar "." stops at a newline, so the capture holds just the rest of the
    // OpEntryPoint line: the interface ids, or nothing when the interface is empty.
    if (std::regex_search(text, entry, std::regex{R"re(OpEntryPoint Fragment %\d+ "main"(.*))re"})) {
        const std::string interface = entry[1];
        const std::regex id{R"re(%\d+)re"};
        for (std::sregex_iterator it{interface.begin(), interface.end(), id}, end; it != end;
             ++it) {
            reading.inputs.push_back(names[it->str()] + "@" + locations[it->str()]);
        }
    }
    // A plane counts as tested only where its extract comes directly before the comparison. Group
    // 1 is the id of the extracted value, whose OpName is the plane name, and matches come in
    // module order.
    const std::regex test{R"re((%\d+) = OpCompositeExtract %\d+ %\d+ \d+\n%\d+ = OpFOrdLessThan)re"};
    for (std::sregex_iterator it{text.begin(), text.end(), test}, end; it != end; ++it) {
        reading.planes.push_back(names[(*it)[1]]);
    }
    // The capability line reads "OpCapability DemoteToHelperInvocation", which does not contain
    // this opcode's name, so it adds nothing to the count.
    reading.demotes = CountOf(text, "OpDemoteToHelperInvocation");
    return reading;
}

// Places not listed keep the value-initialized Output, and a place listed twice takes its last
// kind. Indexing is direct, so a vector must be below MaxOutputMaps and a component within its
// OutputMap.
Outputs With(std::initializer_list<std::tuple<u32, u32, Output>> places) {
    Outputs outputs{};
    for (const auto& [vector, component, kind] : places) {
        outputs[vector][component] = kind;
    }
    return outputs;
}

TEST(DiscardFragmentShader, TestsEachClipDistanceAtItsPlace) {
    struct Case {
        const char* what;
        Outputs outputs;
        std::vector<std::string> inputs;
        std::vector<std::string> planes;
    };
    // The expected names follow from the place, not the kind: a plane is vector * 4 + component,
    // so vector 2, component 1 gives plane9 whichever ClipDist it holds. Inputs are numbered by
    // ascending vector among those that hold a clip distance, and the location is the vector
    // itself: vectors 0 and 2 give ccdist0_in@0 and ccdist1_in@2, though that case lists vector 2
    // first.
    const Case cases[] = {
        {"components 0 and 2 of vector 1",
         With({{1, 0, Output::ClipDist0}, {1, 2, Output::ClipDist1}}),
         {"ccdist0_in@1"},
         {"plane4", "plane6"}},
        {"vectors 0 and 2",
         With({{2, 1, Output::ClipDist0}, {0, 3, Output::ClipDist7}}),
         {"ccdist0_in@0", "ccdist1_in@2"},
         {"plane3", "plane9"}},
        {"cull distances and other kinds beside one clip distance",
         With({{0, 0, Output::CullDist0},
               {0, 1, Output::CullDist7},
               {0, 2, Output::PointSize},
               {0, 3, Output::ViewportIndex},
               {1, 1, Output::ClipDist4},
               {2, 0, Output::KillFlag},
               {2, 1, Output::RenderTargetIndex},
               {2, 3, static_cast<Output>(23)}}),
         {"ccdist0_in@1"},
         {"plane5"}},
        {"every clip distance kind", With({{0, 0, Output::ClipDist0},
                                           {0, 1, Output::ClipDist1},
                                           {0, 2, Output::ClipDist2},
                                           {0, 3, Output::ClipDist3},
                                           {1, 0, Output::ClipDist4},
                                           {1, 1, Output::ClipDist5},
                                           {1, 2, Output::ClipDist6},
                                           {1, 3, Output::ClipDist7}}),
         {"ccdist0_in@0", "ccdist1_in@1"},
         {"plane0", "plane1", "plane2", "plane3", "plane4", "plane5", "plane6", "plane7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u32> words = EmitDiscardFragmentShader(c.outputs);
        ASSERT_TRUE(ValidSpirv(words));
        const std::string text = Disassemble(words);
        const Reading reading = Read(text);
        EXPECT_EQ(reading.inputs, c.inputs) << text;
        EXPECT_EQ(reading.planes, c.planes) << text;
        EXPECT_EQ(reading.demotes, c.planes.size());
        // Word 1 of a SPIR-V header is the version, with major and minor in the middle bytes:
        // 0x10500 is 1.5.
        EXPECT_EQ(words[1], 0x10500u);
        EXPECT_EQ(CountOf(text, "OriginUpperLeft"), 1u);
        EXPECT_EQ(CountOf(text, "OpCapability DemoteToHelperInvocation"), 1u);
        EXPECT_EQ(CountOf(text, "OpExtension \"SPV_EXT_demote_to_helper_invocation\""), 1u);
    }
}

TEST(DiscardFragmentShader, WithoutClipDistancesOnlyReturns) {
    const Outputs outputs =
        With({{0, 0, Output::CullDist3}, {1, 2, Output::PointSize}, {2, 3, Output::EdgeFlag}});
    const std::vector<u32> words = EmitDiscardFragmentShader(outputs);
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    // The newline right after "main" shows that the interface list is empty.
    EXPECT_TRUE(std::regex_search(text, std::regex{R"re(OpEntryPoint Fragment %\d+ "main"\n)re"}))
        << text;
    // OpLabel followed at once by OpReturn means a single block with no loads, tests or demotes.
    EXPECT_TRUE(std::regex_search(
        text, std::regex{R"re(= OpFunction %\d+ None %\d+\n%\d+ = OpLabel\nOpReturn\nOpFunctionEnd)re"}))
        << text;
    EXPECT_EQ(CountOf(text, "OpVariable"), 0u);
}

// The limit is on vectors, not distances: eight distances in two vectors pass above, while three
// distances in three vectors are refused.
TEST(DiscardFragmentShader, ClipDistancesInThreeVectorsGiveNoModule) {
    const Outputs outputs = With({{0, 0, Output::ClipDist0},
                                  {1, 0, Output::ClipDist1},
                                  {2, 0, Output::ClipDist2}});
    // Must exist before the emitter runs, or the message written on failure would not be captured.
    ZyrnTest::StderrCapture capture;
    EXPECT_THROW(EmitDiscardFragmentShader(outputs), TranslationError);
    const std::string log = capture.Text();
    EXPECT_NE(log.find("GPU [Debug] <Critical> emit_spirv_discard_frag.cpp:"), std::string::npos)
        << log;
    EXPECT_NE(log.find("EmitDiscardShader: Assertion Failed!\nmore than 2 clip planes locations"),
              std::string::npos)
        << log;
}

} // namespace
} // namespace Shader::Backend::SPIRV
