/*
 * Tests the functions that a download thread runs to install the engine or the Python package and
 * to send one outcome through a one-shot channel. The download hosts are read from the environment
 * once per process, so a parent test starts its matching child test in a new process with chosen
 * variables. The child checks the outcomes it receives; the parent then checks the server's
 * request log and the files left in the base folder. A child test depends on the variables its
 * parent passes, such as TEST_BASE.
 */
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/one_shot_channel.h"
#include "runner/download_fixtures.h"
#include "runner/download_sources.h"
#include "runner/engine_binary.h"
#include "runner/engine_download.h"
#include "runner/python_provisioning.h"
#include "support/child_process.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher::runner;
using namespace LauncherTest;
using Launcher::Platform::MakeOneShotChannel;

// An unset variable reads as empty text, because a std::string must not be built from a null
// pointer.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The exit code alone proves little, since a run in which the test was skipped also ends with 0.
// The summary line shows that one test really ran and passed; "10 tests" would not match it.
void ExpectPassed(const ZyrnTest::ChildResult& result) {
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

// Keeps an absent setting (std::nullopt) apart from an empty one; the first two cases expect the
// same defaults for both.
struct HostCase {
    std::optional<std::string> engine_host;
    std::optional<std::string> python_host;
    std::optional<std::string> temp;
    std::string expected_engine_host;
    std::string expected_python_host;
    std::string expected_temp;
};

TEST(DownloadUrls, HostsAreSettingsReadOncePathsAreFixed) {
    const std::vector<HostCase> cases{
        {std::nullopt, std::nullopt, std::nullopt, "https://github.com", "https://www.python.org",
         "/tmp"},
        {"", "", "", "https://github.com", "https://www.python.org", "/tmp"},
        {"http://127.0.0.1:8080", "http://mirror.example:81", "/var/tmp/x",
         "http://127.0.0.1:8080", "http://mirror.example:81", "/var/tmp/x"},
    };
    for (const HostCase& test : cases) {
        SCOPED_TRACE(test.expected_engine_host + " " + test.expected_temp);
        ExpectPassed(ZyrnTest::RunTestInChild(
            "DownloadUrlsChild.Match",
            {{"ZYRN_ENGINE_DOWNLOAD_HOST", test.engine_host},
             {"ZYRN_PYTHON_DOWNLOAD_HOST", test.python_host},
             {"TMPDIR", test.temp},
             {"ZYRN_UPDATE_TRUSTED_KEYS", std::nullopt},
             {"EXPECTED_ENGINE_HOST", test.expected_engine_host},
             {"EXPECTED_PYTHON_HOST", test.expected_python_host},
             {"EXPECTED_TEMP", test.expected_temp}}));
    }
}

TEST(DownloadUrlsChild, Match) {
    ZYRN_CHILD_ONLY();
    const DownloadUrls& urls = download_urls();
    const std::string engine = Variable("EXPECTED_ENGINE_HOST");
    EXPECT_EQ(urls.engine[0],
              engine + "/drava/zyrn_pc/releases/download/windows-v3.2.1/brenvale-x86_64.AppImage");
    EXPECT_EQ(urls.engine[1],
              engine + "/drava/brenvale/releases/download/windows-v3.2.1/brenvale-x86_64.AppImage");
    EXPECT_EQ(urls.python, Variable("EXPECTED_PYTHON_HOST") +
                               "/ftp/python/3.11.9/python-3.11.9-embed-amd64.zip");
    // With no override in ZYRN_UPDATE_TRUSTED_KEYS, the signers file is looked for in config below
    // the folder given here.
    const DownloadContext context = download_context("/opt/zyrn");
    EXPECT_EQ(context.trusted_keys, "/opt/zyrn/config/trusted_signers");
    EXPECT_EQ(context.temp_root, Variable("EXPECTED_TEMP"));
    ::setenv("ZYRN_ENGINE_DOWNLOAD_HOST", "http://changed", 1);
    EXPECT_EQ(download_urls().engine[0], urls.engine[0]);
}

// A served engine and Python package, signed, and the environment a job run
// in a child process finds them through.
class DownloadJobs : public ::testing::Test {
protected:
    // Just the main engine repository gets a package, so requests to the second one fail. Each
    // package is signed after its last write, because the signature covers the exact bytes that
    // are served.
    void SetUp() override {
        WriteText(trusted, publisher.AllowedSignersLine());
        WriteText(dir.Path() / "tree/bin/zyrn-probe", "engine");
        WriteExecutable(server.File(EngineMainRepository),
                        FakeAppImage(dir.Path() / "marker",
                                     "cp -R '" + (dir.Path() / "tree").string() + "' squashfs-root"));
        publisher.Sign(server.File(EngineMainRepository));
        WriteExecutable(dir.Path() / "package/python", "#!/bin/sh\necho 'Python 3.11.9'\n");
        const fs::path zip = server.File(PortablePythonPackage);
        ZipFolder(dir.Path() / "package", zip);
        publisher.Sign(zip);
    }

    // Both hosts point to the fixture server, and PATH holds nothing but links to the listed
    // tools. The fake AppImage's script needs cp and sha256sum from there, so dropping either
    // would break the unpacking or the marker.
    ZyrnTest::ChildResult RunChild(const std::string& test) {
        return ZyrnTest::RunTestInChild(
            test, {{"ZYRN_ENGINE_DOWNLOAD_HOST", server.Host()},
                   {"ZYRN_PYTHON_DOWNLOAD_HOST", server.Host()},
                   {"ZYRN_UPDATE_TRUSTED_KEYS", trusted.string()},
                   {"TMPDIR", (dir.Path() / "tmp").string()},
                   {"PATH", ToolFolder(dir.Path() / "tools",
                                       {"curl", "wget", "unzip", "ssh-keygen", "chmod", "cp",
                                        "sha256sum"})
                                .string()},
                   {"TEST_BASE", base.string()}});
    }

    // Declared first because the members below build their paths from it. It is also destroyed
    // last, after the server that works in it has stopped.
    TempDir dir;
    FixtureServer server{dir.Path()};
    SigningKey publisher{dir.Path() / "keys", "publisher@zyrn"};
    fs::path trusted = dir.Path() / "trusted_signers";
    fs::path base = dir.Path() / "base";
};

TEST_F(DownloadJobs, EngineJobSendsOneOutcome) {
    ExpectPassed(RunChild("DownloadJobsChild.EngineJob"));
    // The job's alternative order first (curl and wget fail on the second
    // repository), then the main order; both runs from the host read first.
    const std::string main{EngineMainRepository.path};
    const std::string second{EngineSecondRepository.path};
    // A source that fails costs two requests, one per tool, and a source that works costs two,
    // package and signature. The first job makes 2 + 2, the second finds the main package at once:
    // six in all.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{second, second, main, main + ".sig",
                                                           main, main + ".sig"}));
    EXPECT_EQ(find_engine_binary(base), base / "bin/zyrn-probe");
    EXPECT_TRUE(EmptyFolder(dir.Path() / "tmp"));
}

TEST(DownloadJobsChild, EngineJob) {
    ZYRN_CHILD_ONLY();
    const fs::path base = Variable("TEST_BASE");
    {
        auto [sender, receiver] = MakeOneShotChannel<ProvisioningOutcome>();
        // The thread has ended before anything is received, so the channel has to hold the outcome
        // until it is read.
        std::thread{engine_download_thread, EngineDownloadJob{std::move(sender), base, true}}.join();
        EXPECT_EQ(receiver.Receive(), ProvisioningOutcome::Success("Linux oyun motoru başarıyla kuruldu!"));
        // One outcome is all there is: the next read comes back empty instead of waiting.
        EXPECT_EQ(receiver.Receive(), std::nullopt);
    }
    // The host was read once; a receiver that is gone loses the outcome.
    ::setenv("ZYRN_ENGINE_DOWNLOAD_HOST", "http://127.0.0.1:9", 1);
    auto [sender, receiver] = MakeOneShotChannel<ProvisioningOutcome>();
    { const auto dropped = std::move(receiver); }
    // Runs on this thread and has to return normally although nobody can receive. The parent's
    // request log shows that it still reached the fixture server and not port 9.
    engine_download_thread(EngineDownloadJob{std::move(sender), base, false});
}

TEST_F(DownloadJobs, PythonJobSendsOneOutcome) {
    ExpectPassed(RunChild("DownloadJobsChild.PythonJob"));
    const std::string path{PortablePythonPackage.path};
    // Two complete fetches: the second job downloads again although the first has already
    // installed the package.
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{path, path + ".sig", path, path + ".sig"}));
    EXPECT_EQ(ReadText(base / ".runtime/python/python"), "#!/bin/sh\necho 'Python 3.11.9'\n");
}

TEST(DownloadJobsChild, PythonJob) {
    ZYRN_CHILD_ONLY();
    const fs::path base = Variable("TEST_BASE");
    {
        auto [sender, receiver] = MakeOneShotChannel<ProvisioningOutcome>();
        std::thread{python_download_thread, PythonDownloadJob{std::move(sender), base}}.join();
        // The success text is the path of the installed interpreter, where the engine job sends a
        // message for the user.
        EXPECT_EQ(receiver.Receive(),
                  ProvisioningOutcome::Success((base / ".runtime/python/python").string()));
        EXPECT_EQ(receiver.Receive(), std::nullopt);
    }
    ::setenv("ZYRN_PYTHON_DOWNLOAD_HOST", "http://127.0.0.1:9", 1);
    auto [sender, receiver] = MakeOneShotChannel<ProvisioningOutcome>();
    { const auto dropped = std::move(receiver); }
    python_download_thread(PythonDownloadJob{std::move(sender), base});
}

} // namespace
