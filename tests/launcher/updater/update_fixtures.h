// What the updater tests run against: one loopback HTTPS server per test
// process (the download tests' fixture server with a certificate from a test
// CA that curl and git trust through CURL_CA_BUNDLE and GIT_SSL_CAINFO), a service of its own
// under a fresh prefix for each test, a trusted and a stranger's signing key,
// and a repository published for git's dumb HTTP transport.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "runner/download_fixtures.h"
#include "temp_dir.h"
#include "test_files.h"
#include "updater/service_addresses.h"

namespace LauncherTest {

// The test CA and the server's certificate for 127.0.0.1, made once.
class TestCertificates {
public:
    explicit TestCertificates(const std::filesystem::path& folder) : dir{folder} {
        const auto openssl = [&](std::vector<std::string> args) {
            RunOrFail({.program = "openssl", .args = std::move(args), .working_dir = dir});
        };
        std::filesystem::create_directories(dir);
        WriteText(dir / "server.ext", "subjectAltName=IP:127.0.0.1\n");
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                 "/CN=zyrn test CA"});
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
        openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
    }
    std::filesystem::path Authority() const { return dir / "ca.pem"; }
    std::filesystem::path Certificate() const { return dir / "server.pem"; }
    std::filesystem::path Key() const { return dir / "server.key"; }

private:
    std::filesystem::path dir;
};

// The HTTPS server and its folder, for the whole test process.
class HttpsServer {
public:
    HttpsServer()
        : certificates{dir.Path() / "tls"},
          server{dir.Path(), ServerCertificate{certificates.Certificate(), certificates.Key()}} {}

    static HttpsServer& Get() {
        static HttpsServer https;
        return https;
    }

    TempDir dir;
    TestCertificates certificates;
    FixtureServer server;
};

// One test's hosting service: its three bases under a prefix of its own on
// the shared server, and the paths requested below that prefix.
class TestService {
public:
    TestService() : server{HttpsServer::Get().server} {
        static std::atomic<int> count{0};
        prefix = "/t" + std::to_string(count++);
        bases = {.api = server.Host() + prefix + "/api",
                 .web = server.Host() + prefix + "/web",
                 .raw = server.Host() + prefix + "/raw"};
    }

    // Serves `content` at the address. The file lies at <path>/.body so an
    // address can also be the parent of others.
    std::filesystem::path Publish(std::string_view url, std::string_view content) const {
        const auto file = Folder(url) / ".body";
        WriteText(file, std::string{content});
        return file;
    }

    // Serves `content` and its signature by `key` (at url + ".sig").
    void PublishSigned(std::string_view url, std::string_view content, const SigningKey& key,
                       std::string_view name_space = "zyrn-launcher") const {
        const auto file = Publish(url, content);
        key.Sign(file, name_space);
        const auto signature = Folder(std::string{url} + ".sig") / ".body";
        std::filesystem::create_directories(signature.parent_path());
        std::filesystem::rename(file.string() + ".sig", signature);
    }

    // The local folder behind an address of this service.
    std::filesystem::path Folder(std::string_view url) const {
        const std::string_view path = url.substr(server.Host().size() + 1);
        return server.Root() / std::filesystem::path{path}.relative_path();
    }

    // The paths of this service asked for so far, without the prefix.
    std::vector<std::string> Requests() const {
        std::vector<std::string> mine;
        for (const std::string& line : server.Requests()) {
            if (line.starts_with(prefix + "/")) {
                mine.push_back(line.substr(prefix.size()));
            }
        }
        return mine;
    }

    FixtureServer& server;
    std::string prefix;
    Launcher::updater::ServiceBases bases;
};

// Per test: a base folder, the trusted key named by ZYRN_UPDATE_TRUSTED_KEYS,
// a stranger's key, and the tools trusting the test CA.
class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
        : keys{work.Path() / "keys", "publisher"}, stranger{work.Path() / "keys", "stranger"},
          trusted_file{work.Path() / "trusted_signers"},
          trusted{"ZYRN_UPDATE_TRUSTED_KEYS", trusted_file.string()},
          curl_ca{"CURL_CA_BUNDLE", HttpsServer::Get().certificates.Authority().string()},
          git_ca{"GIT_SSL_CAINFO", HttpsServer::Get().certificates.Authority().string()} {
        WriteText(trusted_file, keys.AllowedSignersLine());
        std::filesystem::create_directories(Base());
    }

    std::filesystem::path Base() const { return work.Path() / "launcher"; }

    TempDir work;
    TestService service;
    SigningKey keys;
    SigningKey stranger;
    std::filesystem::path trusted_file;
    ScopedVariable trusted;
    ScopedVariable curl_ca;
    ScopedVariable git_ca;
};

// Runs git with the arguments in `folder`, failing the test when it fails;
// its standard output.
inline std::string Git(const std::filesystem::path& folder, std::vector<std::string> args) {
    std::vector<std::string> full{"-c", "user.name=Publisher", "-c", "user.email=p@example.org",
                                  "-c", "init.defaultBranch=main", "-c", "gpg.format=ssh"};
    full.insert(full.end(), args.begin(), args.end());
    const auto run = Launcher::Platform::RunCaptured(
        {.program = "git", .args = std::move(full), .working_dir = folder});
    EXPECT_TRUE(run.Success()) << "git " << args.front() << ": " << run.stderr_text;
    return run.stdout_text;
}

// Publishes the bare repository `work` for git's dumb HTTP transport at the
// service's git remote.
inline void PublishRepository(const TestService& service, const std::filesystem::path& work) {
    const auto bare = service.Folder(Launcher::updater::git_remote_url(service.bases));
    std::filesystem::remove_all(bare);
    std::filesystem::create_directories(bare.parent_path());
    Git(work.parent_path(), {"clone", "-q", "--bare", work.string(), bare.string()});
    Git(bare, {"update-server-info"});
}

} // namespace LauncherTest
