/*
 * Tests how a chat client's socket is looked for and greeted: first the list of folders made from
 * the environment, then the search through them, then the handshake. The search tests start
 * FakeChatClient peers on sockets in temporary folders, run Search() over the folders d0, d1 and
 * so on, and read from the peers' recorded events who was connected to and what arrived. Peers
 * must be listening before a search starts, or a socket that should win could be passed over. The
 * test of the real environment variables runs in a child process that gets its own values.
 */
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "discord_rpc/fake_chat_client.h"
#include "discord_rpc/ipc_socket.h"
#include "discord_rpc/presence_constants.h"
#include "discord_rpc/python_oracles.h"
#include "file_tree.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Launcher::Platform::UniqueFd;
using namespace Launcher::discord_rpc;
using PresenceTest::FakeChatClient;

// Compares as text, because fs::path equality goes by path elements and would let a doubled slash
// pass.
std::vector<std::string> Strings(const std::vector<fs::path>& paths) {
    std::vector<std::string> strings;
    for (const auto& path : paths) {
        strings.push_back(path.string());
    }
    return strings;
}

TEST(IpcSocketDirectories, FollowTheEnvironmentInOrder) {
    const std::vector<std::string> runtime_rows{
        "/run/user/7",
        "/run/user/7/app/com.discordapp.Discord",
        "/run/user/7/app/dev.vencord.Vesktop",
        "/run/user/7/.flatpak/dev.vencord.Vesktop/xdg-run",
        "/run/user/7/.flatpak/com.discordapp.Discord/xdg-run",
        "/run/user/7/snap.discord",
    };
    const std::vector<std::string> home_rows{
        "/home/ana/.var/app/com.discordapp.Discord/data",
        "/home/ana/.var/app/dev.vencord.Vesktop/data",
    };
    const std::vector<std::string> tmp_rows{"/tmp", "/tmp/app/com.discordapp.Discord"};
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };

    // With both variables set the list has 6 + 2 + 2 = 10 folders. A variable that is unset, empty
    // or not valid UTF-8 loses its own rows and leaves the others in order; the /tmp rows remain
    // in every case.
    const struct {
        const char* runtime_dir;
        const char* home;
        std::vector<std::string> expected;
    } cases[] = {
        {"/run/user/7", "/home/ana", join({runtime_rows, home_rows, tmp_rows})},
        {nullptr, "/home/ana", join({home_rows, tmp_rows})},
        {"/run/user/7", nullptr, join({runtime_rows, tmp_rows})},
        {nullptr, nullptr, tmp_rows},
        {"", "", tmp_rows},
        {"/run/user/\xff", "/home/\xc3", tmp_rows},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Strings(IpcSocketDirectories(test.runtime_dir, test.home)), test.expected)
            << (test.runtime_dir ? test.runtime_dir : "(unset)") << ", "
            << (test.home ? test.home : "(unset)");
    }
}

// Folders of candidate sockets, each with its own peers.
class IpcSocketSearch : public ::testing::Test {
protected:
    // Gives only the name; Peer() creates the folder, so a test decides which folders exist.
    fs::path Dir(int index) const { return root.Path() / ("d" + std::to_string(index)); }

    // Peers start side by side; Search() waits until all listen.
    FakeChatClient& Peer(const fs::path& socket, std::vector<std::string> options = {}) {
        fs::create_directories(socket.parent_path());
        peers.push_back(std::make_unique<FakeChatClient>(socket, std::move(options)));
        // The reference stays valid when later peers make the vector grow, since the vector moves
        // the pointers and not the clients.
        return *peers.back();
    }

    // Socket files that nobody listens on, made by one peer.
    void Refusing(const std::vector<fs::path>& sockets) {
        // The first path is the peer's own socket and the rest follow as --also options, so the
        // list must not be empty.
        std::vector<std::string> options{"--refuse"};
        for (std::size_t i = 1; i < sockets.size(); ++i) {
            options.insert(options.end(), {"--also", sockets[i].string()});
        }
        Peer(sockets.front(), options);
    }

    std::optional<UniqueFd> Search(int dirs = 2) const {
        for (const auto& peer : peers) {
            peer->WaitUntilReady();
        }
        std::vector<fs::path> list;
        for (int i = 0; i < dirs; ++i) {
            list.push_back(Dir(i));
        }
        return FindIpcSocketIn(list, ApplicationId);
    }

    // The size is checked first, so an empty result gives false instead of an index out of range.
    // Opcode 0 marks the handshake.
    static bool Greeted(const FakeChatClient& peer) {
        const auto frames = peer.WaitForFrames(1);
        return frames.size() == 1 && frames[0]["opcode"] == 0;
    }

    // Declared before the peers so that it is destroyed after them, and their sockets keep their
    // folder until they are gone.
    ZyrnTest::TempDir root;
    std::vector<std::unique_ptr<FakeChatClient>> peers;
};

TEST_F(IpcSocketSearch, TriesEveryNameOfAFolderBeforeTheNextFolder) {
    // discord-ipc-0 to -9 of the first folder all fail in different ways.
    LauncherTest::WriteFile(Dir(0) / "discord-ipc-0", "not a socket");
    fs::create_directories(Dir(0) / "discord-ipc-2");
    // Names 1 and 3 to 9 refuse, 0 is a plain file and 2 is a folder, which uses up all ten
    // numbers and leaves vesktop-ipc as the last name to try in d0.
    std::vector<fs::path> refusing{Dir(0) / "discord-ipc-1"};
    for (int i = 3; i <= 9; ++i) {
        refusing.push_back(Dir(0) / ("discord-ipc-" + std::to_string(i)));
    }
    Refusing(refusing);
    FakeChatClient& vesktop = Peer(Dir(0) / "vesktop-ipc");
    FakeChatClient& next_folder = Peer(Dir(1) / "discord-ipc-0");

    const auto socket = Search();
    ASSERT_TRUE(socket);
    EXPECT_TRUE(Greeted(vesktop));
    EXPECT_EQ(FakeChatClient::Count(next_folder.Read(), "connected"), 0u);
}

TEST_F(IpcSocketSearch, TakesTheLowestNumberAndTheEarliestFolder) {
    // The peers are started out of order, so neither start order nor creation order in the folder
    // can pass for the lowest number.
    FakeChatClient& seven = Peer(Dir(1) / "discord-ipc-7");
    FakeChatClient& three = Peer(Dir(1) / "discord-ipc-3");
    FakeChatClient& vesktop = Peer(Dir(1) / "vesktop-ipc");
    fs::create_directories(Dir(0)); // empty: passed over

    ASSERT_TRUE(Search());
    EXPECT_TRUE(Greeted(three));
    EXPECT_EQ(FakeChatClient::Count(seven.Read(), "connected"), 0u);
    EXPECT_EQ(FakeChatClient::Count(vesktop.Read(), "connected"), 0u);
}

TEST_F(IpcSocketSearch, AClientThatAcceptsNothingIsPassedOver) {
    // On Linux, connecting to a Unix stream socket with a full queue blocks, or fails with EAGAIN
    // when non-blocking. The search has to go on to the next name instead of hanging here.
    Peer(Dir(0) / "discord-ipc-0", {"--full-queue"});
    FakeChatClient& next = Peer(Dir(0) / "discord-ipc-1");
    ASSERT_TRUE(Search());
    EXPECT_TRUE(Greeted(next));
}

TEST_F(IpcSocketSearch, FindsNothingWhenNoSocketAnswers) {
    // The three folders fail differently: d0 refuses the connection, d1 holds a plain file, and d2
    // was never created.
    Refusing({Dir(0) / "discord-ipc-0"});
    LauncherTest::WriteFile(Dir(1) / "vesktop-ipc");
    EXPECT_FALSE(Search(3)) << "the third folder does not exist";
}

TEST_F(IpcSocketSearch, TheHandshakeIsTheOracleFrame) {
    FakeChatClient& peer = Peer(Dir(0) / "discord-ipc-0");
    ASSERT_TRUE(Search());
    const auto frames = peer.WaitForFrames(1);
    const auto expected = PresenceTest::OracleFrames({{{"handshake", ApplicationId}}});
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(frames.at(0)["hex"], expected[0]);
}

TEST_F(IpcSocketSearch, RefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the peer as another user";
    }
    // The stranger has the lower number and is therefore tried first; taking it would leave the
    // own peer without a greeting.
    FakeChatClient& stranger = Peer(Dir(0) / "discord-ipc-0", {"--uid", "65534"});
    FakeChatClient& own = Peer(Dir(0) / "discord-ipc-1");

    ASSERT_TRUE(Search());
    EXPECT_TRUE(Greeted(own));
    // The stranger was connected to and let go without a byte.
    EXPECT_TRUE(stranger.WaitForClosed(1));
    EXPECT_EQ(stranger.Frames().size(), 0u);
}

// What the greeting leaves unread of the reply shows what it skipped.
TEST_F(IpcSocketSearch, SkipsOnlyRepliesOfOneTo65535Bytes) {
    constexpr int Extra = 5;
    // Of a reply of 1 or 65535 bytes the body is read, which leaves the 5 extra bytes. At 65536
    // the body stays too, so 65536 + 5 = 65541 bytes are unread. At 0 there is no body to skip.
    const struct {
        int length;
        int left_unread;
    } cases[] = {
        {0, Extra},
        {1, Extra},
        {65535, Extra},
        {65536, 65536 + Extra},
    };
    int index = 0;
    for (const auto& test : cases) {
        // Each case gets a folder of its own, d10 to d13, so that peers of earlier cases, which
        // are still running, are not found.
        const fs::path dir = Dir(10 + index++);
        Peer(dir / "discord-ipc-0", {"--reply-length", std::to_string(test.length), "--reply-extra",
                                     std::to_string(Extra)})
            .WaitUntilReady();
        const auto socket = FindIpcSocketIn(std::vector{dir}, ApplicationId);
        ASSERT_TRUE(socket) << test.length;
        // The reply is sent in several pieces; count once all are there.
        ASSERT_TRUE(peers.back()->WaitFor([](const PresenceTest::Events& events) {
            return FakeChatClient::Count(events, "replied") > 0;
        }));
        int unread = -1;
        ASSERT_EQ(::ioctl(socket->Get(), FIONREAD, &unread), 0);
        EXPECT_EQ(unread, test.left_unread) << "reply length " << test.length;
    }
}

// The receive time-out ends the wait for the reply.
TEST_F(IpcSocketSearch, AReplyThatNeverComesIsLetGo) {
    FakeChatClient& silent = Peer(Dir(0) / "discord-ipc-0", {"--no-reply"});
    EXPECT_TRUE(Search()) << "the connection is used without a reply";
    EXPECT_TRUE(Greeted(silent));
}

TEST(IpcSocketGreeting, AHandshakeThatCannotBeWrittenGivesNoConnection) {
    // With the other end closed the handshake write fails, and the result must be empty although
    // the descriptor itself was valid.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ::close(ends[1]);
    EXPECT_FALSE(GreetIpcSocket(UniqueFd{ends[0]}, ApplicationId));
}

// find_ipc_socket looks where the environment says: a Flatpak folder under
// XDG_RUNTIME_DIR comes before the Flatpak data folder under HOME.
TEST(IpcSocketFindChild, UsesTheEnvironment) {
    ZYRN_CHILD_ONLY();
    // getenv() gives null for an unset variable, and a path must not be built from null; the
    // parent test sets both.
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path home = std::getenv("HOME");
    // The earlier folder has number 4 and the later one number 0, so a search that put the number
    // before the folder would pick the wrong peer.
    const fs::path flatpak = runtime / ".flatpak/com.discordapp.Discord/xdg-run/discord-ipc-4";
    const fs::path data = home / ".var/app/dev.vencord.Vesktop/data/discord-ipc-0";
    fs::create_directories(flatpak.parent_path());
    fs::create_directories(data.parent_path());
    FakeChatClient later{data};
    FakeChatClient earlier{flatpak};
    later.WaitUntilReady();
    earlier.WaitUntilReady();
    ASSERT_TRUE(find_ipc_socket(ApplicationId));
    EXPECT_EQ(earlier.WaitForFrames(1).size(), 1u);
    EXPECT_EQ(FakeChatClient::Count(later.Read(), "connected"), 0u);
}

TEST(IpcSocketFind, UsesTheEnvironment) {
    // Both folders are set for the child alone, which leaves this process's environment unchanged,
    // and they outlive the child's run.
    const ZyrnTest::TempDir runtime;
    const ZyrnTest::TempDir home;
    const auto child = ZyrnTest::RunTestInChild(
        "IpcSocketFindChild.UsesTheEnvironment",
        {{"XDG_RUNTIME_DIR", runtime.Path().string()}, {"HOME", home.Path().string()}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

} // namespace
