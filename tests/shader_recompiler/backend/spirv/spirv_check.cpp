/*
 * Runs SPIR-V words through SPIRV-Tools for test assertions and, when a folder is configured,
 * keeps a binary copy for outside inspection. ValidSpirv writes that copy before validating, so a
 * rejected module is on disk too. A failing result joins the collected diagnostics with the text
 * from Disassemble, and CountOf counts matches in such text.
 */
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <spirv-tools/libspirv.hpp>

#include "shader_recompiler/backend/spirv/spirv_check.h"

namespace ZyrnTest {

namespace {

// Writes the module under ZYRN_TEST_SPIRV_DIR, if set.
void SaveForTools(std::span<const u32> words) {
    const char* dir = std::getenv("ZYRN_TEST_SPIRV_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test_name = fmt::format("{}.{}", test->test_suite_name(), test->name());
    // Numbers the modules of each test for the life of the process, so a second module goes to
    // .1.spv and does not overwrite .0.spv.
    static std::map<std::string, int> counts;
    const std::string path = fmt::format("{}/{}.{}.spv", dir, test_name, counts[test_name]++);
    std::ofstream file{path, std::ios::binary};
    file.write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(words.size_bytes()));
}

} // namespace

::testing::AssertionResult ValidSpirv(std::span<const u32> words) {
    SaveForTools(words);
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string diagnostics;
    tools.SetMessageConsumer([&diagnostics](spv_message_level_t, const char*,
                                            const spv_position_t& position, const char* message) {
        diagnostics += fmt::format("word {}: {}\n", position.index, message);
    });
    if (tools.Validate(words.data(), words.size())) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << diagnostics << Disassemble(words);
}

std::string Disassemble(std::span<const u32> words) {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string text;
    if (!tools.Disassemble(words.data(), words.size(), &text,
                           SPV_BINARY_TO_TEXT_OPTION_NO_HEADER)) {
        return "<not disassembled>";
    }
    return text;
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Resumes after the whole match, so matches do not overlap: "aa" counts once in "aaa". The
    // needle must not be empty, or the search would never advance.
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

} // namespace ZyrnTest
