// The Python chat-client peer (fake_chat_client.py) run beside a test: it
// listens on a socket path and reports what it receives, one JSON object a
// line, into a file that the test reads.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"

namespace PresenceTest {

using Events = std::vector<nlohmann::json>;

class FakeChatClient {
public:
    static constexpr std::chrono::seconds Patience{60};

    // Starts the peer on `socket` with the script's options; WaitUntilReady()
    // tells when it listens.
    explicit FakeChatClient(const std::filesystem::path& socket,
                            std::vector<std::string> options = {}) {
        const Launcher::Platform::UniqueFd output{
            ::open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
        std::vector<std::string> args{
            ZyrnTest::SourcePath("tests/launcher/discord_rpc/fake_chat_client.py"), "--socket",
            socket.string()};
        args.insert(args.end(), options.begin(), options.end());
        auto [child, error] = Launcher::Platform::Start({
            .program = ZYRN_TEST_PYTHON,
            .args = std::move(args),
            .stdin_stream = Launcher::Platform::Stream::Null(),
            .stdout_stream = Launcher::Platform::Stream::File(output.Get()),
        });
        EXPECT_FALSE(error) << error.message();
        process = std::move(child);
    }

    ~FakeChatClient() {
        if (process.Pid() > 0) {
            ::kill(process.Pid(), SIGTERM);
            process.Wait();
        }
    }

    FakeChatClient(const FakeChatClient&) = delete;
    FakeChatClient& operator=(const FakeChatClient&) = delete;

    void WaitUntilReady() const {
        EXPECT_TRUE(WaitFor([](const Events& events) { return Count(events, "ready") > 0; }))
            << "the fake chat client did not start";
    }

    // Everything reported so far.
    Events Read() const {
        Events events;
        std::ifstream in{OutputPath()};
        std::string line;
        while (std::getline(in, line)) {
            if (!in.eof()) { // a last line without its line feed is still being written
                events.push_back(nlohmann::json::parse(line));
            }
        }
        return events;
    }

    // Waits until the reports satisfy `done`; false when they do not in time.
    bool WaitFor(const std::function<bool(const Events&)>& done) const {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (!done(Read())) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        return true;
    }

    // The frames received, once there are at least `count`.
    Events WaitForFrames(std::size_t count) const {
        EXPECT_TRUE(WaitFor([count](const Events& events) {
            return Count(events, "frame") >= count;
        })) << "frames: "
            << nlohmann::json(Frames()).dump();
        return Frames();
    }

    Events Frames() const { return Only(Read(), "frame"); }

    // Waits until connection `number` has closed.
    bool WaitForClosed(int number) const {
        return WaitFor([number](const Events& events) {
            for (const auto& event : events) {
                if (event["event"] == "closed" && event["connection"] == number) {
                    return true;
                }
            }
            return false;
        });
    }

    static std::size_t Count(const Events& events, std::string_view kind) {
        return Only(events, kind).size();
    }

    static Events Only(const Events& events, std::string_view kind) {
        Events kept;
        for (const auto& event : events) {
            if (event["event"] == kind) {
                kept.push_back(event);
            }
        }
        return kept;
    }

private:
    std::filesystem::path OutputPath() const { return folder.Path() / "events.jsonl"; }

    ZyrnTest::TempDir folder;
    Launcher::Platform::ChildProcess process;
};

} // namespace PresenceTest
