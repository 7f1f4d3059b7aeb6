// What the download tests serve and sign: a loopback HTTP or HTTPS server
// over a folder (python3 on 127.0.0.1, a port the system chooses), a signing
// key of the test's own with an allowed-signers file, packages published at
// the download table's paths, a fake engine AppImage that leaves a marker
// whenever it runs, and a folder of links to chosen real tools to be PATH.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/read_file.h"
#include "runner/download_sources.h"
#include "support/tree_paths.h"
#include "test_files.h"
#include "text/lines.h"

namespace LauncherTest {

inline const std::filesystem::path FixtureServerScript =
    ZyrnTest::SourcePath("tests/launcher/runner/fixture_server.py");
inline const std::string TestPython = ZYRN_TEST_PYTHON;

// Runs a command and fails the test when it does not succeed.
inline void RunOrFail(Launcher::Platform::Command command) {
    const std::string program = command.program;
    const auto run = Launcher::Platform::RunCaptured(std::move(command));
    ASSERT_TRUE(run.Success()) << program << ": " << run.start_error.message() << run.stderr_text;
}

// The lines of a file; none when it cannot be read.
inline std::vector<std::string> FileLines(const std::filesystem::path& file) {
    std::string text;
    std::vector<std::string> lines;
    if (!Launcher::Platform::ReadWholeFile(file, text)) {
        for (const auto line : Launcher::Text::SplitLines(text)) {
            lines.emplace_back(line);
        }
    }
    return lines;
}

// A TLS certificate for 127.0.0.1 and its key.
struct ServerCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// The loopback server, stopped with the object; HTTPS when given a
// certificate.
class FixtureServer {
public:
    explicit FixtureServer(const std::filesystem::path& work,
                           const std::optional<ServerCertificate>& tls = std::nullopt)
        : root{work / "www"}, request_log{work / "requests.log"} {
        std::filesystem::create_directories(root);
        const auto port_file = work / "port";
        std::vector<std::string> args{FixtureServerScript.string(), root.string(),
                                      port_file.string(), request_log.string()};
        if (tls) {
            args.insert(args.end(), {tls->certificate.string(), tls->key.string()});
        }
        auto [child, error] = Launcher::Platform::Start({.program = TestPython, .args = args});
        EXPECT_FALSE(error) << error.message();
        process = std::move(child);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::string port;
        while (Launcher::Platform::ReadWholeFile(port_file, port) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(port.empty()) << "the fixture server did not start";
        host = (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + port;
    }
    ~FixtureServer() {
        if (process.Pid() > 0) {
            ::kill(process.Pid(), SIGTERM);
            process.Wait();
        }
    }
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    const std::string& Host() const { return host; }
    std::string Url(const Launcher::runner::PackageSource& source) const {
        return host + std::string{source.path};
    }
    // The served file of a package.
    std::filesystem::path File(const Launcher::runner::PackageSource& source) const {
        return root / std::string{source.path}.substr(1);
    }
    // The paths asked for so far, in order.
    std::vector<std::string> Requests() const { return FileLines(request_log); }
    // The folder served.
    const std::filesystem::path& Root() const { return root; }

    // The URLs of every package on this server.
    Launcher::runner::DownloadUrls Urls() const {
        return {{Url(Launcher::runner::EngineMainRepository),
                 Url(Launcher::runner::EngineSecondRepository)},
                Url(Launcher::runner::PortablePythonPackage)};
    }

private:
    std::filesystem::path root;
    std::filesystem::path request_log;
    Launcher::Platform::ChildProcess process;
    std::string host;
};

// An ed25519 key made for the test.
class SigningKey {
public:
    SigningKey(const std::filesystem::path& folder, std::string principal_)
        : key{folder / ("key-" + principal_)}, principal{std::move(principal_)} {
        std::filesystem::create_directories(folder);
        RunOrFail({.program = "ssh-keygen",
                   .args = {"-q", "-t", "ed25519", "-N", "", "-C", principal, "-f", key.string()}});
    }

    // "<type> <key>".
    std::string PublicKey() const {
        const std::string line = ReadText(key.string() + ".pub");
        return line.substr(0, line.rfind(' '));
    }

    // "<principal> <type> <key>", a line of an allowed-signers file.
    std::string AllowedSignersLine() const { return principal + " " + PublicKey() + "\n"; }

    // Writes <file>.sig, replacing any.
    void Sign(const std::filesystem::path& file, std::string_view name_space = "zyrn-launcher") const {
        std::filesystem::remove(file.string() + ".sig");
        RunOrFail({.program = "ssh-keygen",
                   .args = {"-Y", "sign", "-f", key.string(), "-n", std::string{name_space},
                            file.string()}});
    }

private:
    std::filesystem::path key;
    std::string principal;
};

// Writes `content` to `path` as an executable file.
inline void WriteExecutable(const std::filesystem::path& path, const std::string& content) {
    WriteText(path, content);
    ::chmod(path.c_str(), 0755);
}

// A shell script standing in for the engine AppImage. Every run appends
// "run <arguments>" and the sha256sum line of the script itself to `marker`;
// with "--appimage-extract" it then runs `extract` (shell code) in its
// working folder, which is to build squashfs-root there.
inline std::string FakeAppImage(const std::filesystem::path& marker, std::string_view extract) {
    const std::string quoted_marker = "'" + marker.string() + "'";
    return "#!/bin/sh\n"
           "printf 'run %s\\n' \"$*\" >> " + quoted_marker + "\n"
           "sha256sum \"$0\" >> " + quoted_marker + "\n"
           "[ \"$1\" = --appimage-extract ] || exit 0\n" +
           std::string{extract} + "\n";
}

// The sha256 digest of a file, as sha256sum prints it.
inline std::string Sha256(const std::filesystem::path& file) {
    const auto run = Launcher::Platform::RunCaptured({.program = "sha256sum", .args = {file.string()}});
    EXPECT_TRUE(run.Success()) << run.stderr_text;
    return run.stdout_text.substr(0, run.stdout_text.find(' '));
}

// sha256sum finds every regular file below `expected` with the same content
// at the same place below `actual`.
inline ::testing::AssertionResult SameFilesBelow(const std::filesystem::path& expected,
                                                 const std::filesystem::path& actual) {
    const auto run = Launcher::Platform::RunCaptured(
        {.program = "/bin/sh",
         .args = {"-c",
                  "cd \"$1\" && find . -type f -exec sha256sum {} + > \"$3\" && "
                  "test -s \"$3\" && cd \"$2\" && sha256sum --quiet -c \"$3\"",
                  "sh", expected.string(), actual.string(),
                  (actual.parent_path() / ".manifest").string()}});
    std::filesystem::remove(actual.parent_path() / ".manifest");
    if (run.Success()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << expected << " vs " << actual << ": "
                                         << run.stdout_text << run.stderr_text;
}

// A folder holding links to the named programs of /usr/bin and /bin, to be
// the whole PATH: the tools a test lets the launcher find.
inline std::filesystem::path ToolFolder(const std::filesystem::path& folder,
                                        const std::vector<std::string>& programs) {
    std::filesystem::create_directories(folder);
    for (const std::string& program : programs) {
        std::error_code error;
        if (std::filesystem::is_symlink(folder / program, error)) {
            continue;
        }
        for (const std::filesystem::path dir : {"/usr/bin", "/bin"}) {
            if (std::filesystem::exists(dir / program)) {
                std::filesystem::create_symlink(dir / program, folder / program);
                break;
            }
        }
    }
    return folder;
}

// Zips every file below `folder` (with its permission bits) into `zip`.
inline void ZipFolder(const std::filesystem::path& folder, const std::filesystem::path& zip) {
    std::filesystem::create_directories(zip.parent_path());
    RunOrFail({.program = TestPython,
               .args = {"-c",
                        "import os, sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[2], 'w') as archive:\n"
                        "    for parent, _, files in os.walk(sys.argv[1]):\n"
                        "        for name in files:\n"
                        "            path = os.path.join(parent, name)\n"
                        "            archive.write(path, os.path.relpath(path, sys.argv[1]))\n",
                        folder.string(), zip.string()}});
}

// True when the folder holds nothing (or is missing).
inline bool EmptyFolder(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_empty(folder, error) || error;
}

} // namespace LauncherTest
