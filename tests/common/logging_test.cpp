/*
 * Checks the text that log calls put on stderr and the threshold that decides which messages get
 * there. The line format is tested by direct calls to Write, while the threshold and the macros
 * are tested in child processes, because the environment is taken into account only once per
 * process. A parent test chooses the variables, runs a child test by name, and judges it by its
 * exit code and output.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"

namespace {

using spdlog::level;

TEST(LogWrite, WritesExactLineFormat) {
    struct Case {
        std::string_view log_class;
        level lvl;
        const char* file;
        int line;
        const char* function;
        std::string message;
        std::string expected;
    };
    // The class view is cut from a longer string: it must print to its length only.
    constexpr std::string_view LongClass = "Render.VulkanTRAILING";
    // The cases cover a path cut to its last component, a newline kept inside the message, a
    // message that ends at its first NUL, and an empty message that still leaves the space after
    // the colon. The explicit length 8 keeps the NUL and "here" in the string, so the cut happens
    // in Write.
    const Case cases[] = {
        {LongClass.substr(0, 13), level::info, "/src/gpu/video_core/vk_instance.cpp", 42,
         "CreateDevice", "device ready", "GPU [Render.Vulkan] <Info> vk_instance.cpp:42 "
                                         "CreateDevice: device ready\n"},
        {"Kernel.Event", level::trace, "event_queue.cpp", 7, "Wait", "x",
         "GPU [Kernel.Event] <Trace> event_queue.cpp:7 Wait: x\n"},
        {"Debug", level::critical, "a/b", 1, "f", "Assertion Failed!\nbad index 3",
         "GPU [Debug] <Critical> b:1 f: Assertion Failed!\nbad index 3\n"},
        {"Render", level::debug, "r.cpp", 2, "g", std::string("cut\0here", 8),
         "GPU [Render] <Debug> r.cpp:2 g: cut\n"},
        {"Render", level::warn, "r.cpp", 3, "g", "", "GPU [Render] <Warning> r.cpp:3 g: \n"},
        {"Render", level::err, "r.cpp", 4, "g", "e", "GPU [Render] <Error> r.cpp:4 g: e\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the text compared holds that case's line alone.
        ZyrnTest::StderrCapture capture;
        Common::Log::Write(c.log_class, c.lvl, c.file, c.line, c.function,
                           std::string{c.message});
        EXPECT_EQ(capture.Text(), c.expected);
    }
}

// Formatting must not happen for filtered messages.
struct CountsFormatting {
    static inline int formatted = 0;
};

} // namespace

// fmt::formatter cannot be specialized inside the unnamed namespace, so that namespace is closed
// above and reopened below. The base class supplies parse().
template <>
struct fmt::formatter<CountsFormatting> : fmt::formatter<std::string_view> {
    auto format(const CountsFormatting&, fmt::format_context& ctx) const {
        ++CountsFormatting::formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace {

// Runs in a child whose ZYRN_GPU_LOG is set by the parent; EXPECTED holds the
// threshold the child must compute.
TEST(LogThresholdChild, Run) {
    ZYRN_CHILD_ONLY();
    const int expected = std::atoi(std::getenv("EXPECTED_THRESHOLD"));
    // Levels run from trace, 0, to critical, 5. With a threshold of 3, levels 0 to 2 are filtered
    // and 3 to 5 pass.
    for (int l = 0; l <= 5; ++l) {
        EXPECT_EQ(Common::Log::ShouldLog(static_cast<level>(l)), l >= expected) << l;
    }
    // A later change of the variable has no effect.
    setenv("ZYRN_GPU_LOG", "trace", 1);
    // For a threshold above 0, trace would pass only if the variable were read again.
    EXPECT_EQ(Common::Log::ShouldLog(level::trace), expected == 0);
}

TEST(LogThreshold, FollowsEnvironmentOnce) {
    // Names match exactly: "Trace", "warn", "info " with its space, and the empty string all give
    // 3, the same as an unset variable, which nullopt stands for.
    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, 3}, {"trace", 0},   {"debug", 1},    {"info", 2},
        {"warning", 3},    {"error", 4},   {"critical", 5}, {"Trace", 3},
        {"", 3},           {"warn", 3},    {"info ", 3},    {"ERROR", 3},
    };
    for (const auto& [value, expected] : cases) {
        const auto result = ZyrnTest::RunTestInChild(
            "LogThresholdChild.Run",
            {{"ZYRN_GPU_LOG", value}, {"EXPECTED_THRESHOLD", std::to_string(expected)}});
        EXPECT_EQ(result.exit_code, 0) << value.value_or("<unset>") << "\n" << result.output;
    }
}

TEST(LogMacrosChild, Run) {
    ZYRN_CHILD_ONLY();
    LOG_DEBUG(Render, "{}", CountsFormatting{});
    LOG_INFO(Render, "{}", CountsFormatting{});
    EXPECT_EQ(CountsFormatting::formatted, 0);
    // The default threshold of 3 lets warnings through, and the argument is formatted exactly
    // once.
    LOG_WARNING(Render_Vulkan, "value {:#x} {}", 255, CountsFormatting{});
    EXPECT_EQ(CountsFormatting::formatted, 1);
    // Inside a lambda the reported function name is operator(), which the parent looks for.
    [] { LOG_ERROR(Lib_GnmDriver, "from a lambda"); }();
}

TEST(LogMacros, FilterBeforeFormattingAndReportCallSite) {
    const auto result =
        ZyrnTest::RunTestInChild("LogMacrosChild.Run", {{"ZYRN_GPU_LOG", std::nullopt}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The search text stops before the line number, so moving the macro calls does not break the
    // test.
    EXPECT_NE(result.output.find("GPU [Render.Vulkan] <Warning> logging_test.cpp:"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(" TestBody: value 0xff counted\n"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("GPU [Lib.GnmDriver] <Error> logging_test.cpp:"),
              std::string::npos);
    EXPECT_NE(result.output.find(" operator(): from a lambda\n"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("<Info>"), std::string::npos) << result.output;
}

} // namespace
