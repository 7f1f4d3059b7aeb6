/*
 * Checks the bytes that the presence senders write to a socket. A test sends into one end of a
 * SocketPair, and Written() then closes that end and drains the other. The layout test collects
 * the results as hex and compares them with the frames OracleFrames gives for matching JSON
 * descriptions, so both lists must keep the same order. The test for a vanished reader runs in a
 * child process, because a signal there would end the whole test run.
 */
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discord_rpc/ipc_frames.h"
#include "discord_rpc/presence_command.h"
#include "discord_rpc/presence_constants.h"
#include "discord_rpc/python_oracles.h"
#include "platform/unique_fd.h"
#include "support/child_process.h"
#include "text/unicode.h"

namespace {

using Launcher::Platform::UniqueFd;
using namespace Launcher::discord_rpc;
using PresenceTest::Hex;
using PresenceTest::OracleFrames;

struct SocketPair {
    SocketPair() {
        int ends[2];
        // EXPECT and not ASSERT, because a failed ASSERT returns from the function, which a
        // constructor does not allow.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        writer.Reset(ends[0]);
        reader.Reset(ends[1]);
    }

    // Everything written so far, once the writer is closed.
    std::string Written() {
        // read() reports the end of the stream only once the writing end is closed; with it open
        // the loop would block. This uses up the pair, so a new one is needed for each frame.
        writer.Reset();
        std::string bytes;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(reader.Get(), buffer, sizeof(buffer))) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    UniqueFd writer;
    UniqueFd reader;
};

// The description presence_frames.py takes for an activity.
nlohmann::json Describe(const PresenceState& activity) {
    // Both texts go in even when empty, whereas an unset optional adds no key at all, not a null.
    nlohmann::json object{{"details", activity.details}, {"state", activity.state}};
    if (activity.start) {
        object["start"] = *activity.start;
    }
    const auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            object[key] = *value;
        }
    };
    add("large_image", activity.large_image);
    add("large_text", activity.large_text);
    add("small_image", activity.small_image);
    add("small_text", activity.small_text);
    return object;
}

TEST(IpcFrames, MatchThePythonLayoutByteForByte) {
    PresenceState full = LauncherActivity();
    full.start = 1'734'000'000;
    full.details = "Zorluk: Tanrı Savaşı";
    full.state = "Hollowdale Köyü";
    full.small_text = "Schwer | 60 FPS | Gemoddet";
    const PresenceState bare{.details = "", .state = ""};
    const PresenceState one_picture_field{
        .details = "Dificultad: Difícil", .state = "Puerto del Fiordo 🐉", .small_text = "Con Mods"};
    const PresenceState escapes{.start = -5,
                                .details = "quote \" backslash \\ slash /",
                                .state = "tab\t line\n bell\x07 del\x7f \u2028",
                                .large_text = "Im Hauptmenü"};

    // UINT64_MAX lies above the signed 64-bit range and has more digits than a double can hold, so
    // a nonce converted on the way would change the bytes.
    const struct {
        const char* name;
        std::optional<PresenceState> activity; // none: a clear frame
        std::uint64_t nonce;
    } cases[] = {
        {"every field", full, 2},
        {"no start and no pictures", bare, 3},
        {"one picture field, multi-byte texts", one_picture_field, 4},
        {"escapes and a negative start", escapes, 10},
        {"clear", std::nullopt, 5},
        {"largest nonce", full, UINT64_MAX},
    };

    nlohmann::json descriptions = nlohmann::json::array();
    // The handshake takes index 0, so case i sits at i + 1 in both lists: six cases make seven
    // frames.
    descriptions.push_back({{"handshake", ApplicationId}});
    std::vector<std::string> written;
    {
        SocketPair pair;
        ASSERT_FALSE(send_handshake(pair.writer.Get(), ApplicationId));
        written.push_back(Hex(pair.Written()));
    }
    for (const auto& test : cases) {
        SocketPair pair;
        if (test.activity) {
            ASSERT_FALSE(send_set_activity(pair.writer.Get(), *test.activity, test.nonce));
        } else {
            ASSERT_FALSE(send_clear_activity(pair.writer.Get(), test.nonce));
        }
        written.push_back(Hex(pair.Written()));
        // The senders are not given a pid, so the description names this process. A null activity
        // stands for the clear frame.
        descriptions.push_back(
            {{"pid", ::getpid()},
             {"nonce", test.nonce},
             {"activity", test.activity ? Describe(*test.activity) : nlohmann::json()}});
    }

    const auto expected = OracleFrames(descriptions);
    ASSERT_EQ(expected.size(), written.size());
    EXPECT_EQ(written[0], expected[0]) << "handshake";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(written[i + 1], expected[i + 1]) << cases[i].name;
    }
}

TEST(IpcFrames, TextThatIsNotUtf8IsReplacedNotThrownOn) {
    // \377 never occurs in UTF-8, and \303 is a lead byte with nothing after it; each must become
    // one U+FFFD. An octal escape ends after three digits, whereas \xffb would take in the b.
    const PresenceState activity{.details = "a\377b", .state = "\303"};
    std::string payload;
    ASSERT_NO_THROW(payload = SetActivityPayload(&activity, 1, 2));
    EXPECT_TRUE(Launcher::Text::IsValidUtf8(payload));
    const auto parsed = nlohmann::json::parse(payload);
    EXPECT_EQ(parsed["args"]["activity"]["details"], "a\uFFFDb");
    EXPECT_EQ(parsed["args"]["activity"]["state"], "\uFFFD");
}

// With SIGPIPE at its default, a write to a socket whose reader has gone must
// fail with EPIPE and leave the process running.
TEST(IpcFramesChild, WriteToAVanishedReaderFailsWithoutASignal) {
    ZYRN_CHILD_ONLY();
    // An ignored SIGPIPE is inherited through exec and would let this test pass without proving
    // anything, so the default is restored first.
    std::signal(SIGPIPE, SIG_DFL);
    SocketPair pair;
    pair.reader.Reset();
    EXPECT_EQ(send_clear_activity(pair.writer.Get(), 2), std::errc::broken_pipe);
    EXPECT_EQ(send_set_activity(pair.writer.Get(), LauncherActivity(), 3), std::errc::broken_pipe);
}

TEST(IpcFrames, WriteToAVanishedReaderFailsWithoutASignal) {
    // If SIGPIPE kills the child, the exit code is not 0 and the parent reports the failure with
    // the child's output.
    const auto child =
        ZyrnTest::RunTestInChild("IpcFramesChild.WriteToAVanishedReaderFailsWithoutASignal");
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

} // namespace
