/*
 * Checks how find_python and download_portable_python settle on an interpreter, by running them
 * against small shell scripts and a local server and comparing the returned ProvisioningOutcome
 * and the files left on disk. The search is driven by a table whose rows build their own base
 * folder and set of PATH commands. The download tests share a fixture: SetUp writes the package
 * tree and the trusted key, Publish zips and signs the tree where the server offers it, and the
 * download then runs with PATH narrowed to chosen tools. Publishing has to come before the
 * download, and a refusal is provoked by spoiling or leaving out one of these steps.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "runner/download_fixtures.h"
#include "runner/python_provisioning.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher::runner;
using namespace LauncherTest;

// The exact failure text of find_python. Download failures carry the same text after a "Python 3
// doğrulanamadı: " prefix, so a change of wording affects both groups of tests.
constexpr std::string_view NotFound =
    "Python 3 bulunamadı. Lütfen taşınabilir Python paketini indirin veya sisteminize kurun.";

// A program that prints to standard output and error and exits.
std::string VersionScript(std::string_view out, std::string_view err = {}, int status = 0) {
    // The texts become printf format strings inside single quotes. A backslash followed by n is
    // therefore turned into a line feed when the script runs, while a single quote or a percent
    // sign in a text would change the script or its output.
    return "#!/bin/sh\nprintf '" + std::string{out} + "'\nprintf '" + std::string{err} +
           "' >&2\nexit " + std::to_string(status) + "\n";
}

struct CommandCase {
    std::string name;
    std::string out;
    std::string err;
    int status = 0;
};

struct FindCase {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files; // under the base folder, script
    // Made after the files, to put a folder at a path where the search looks for an interpreter.
    std::vector<std::string> folders;
    std::vector<CommandCase> commands; // on PATH
    std::optional<std::string> expected; // a path under the base folder, or a bare name
};

TEST(FindPython, TriesTheRuntimeFilesThenPythonThreeOnPath) {
    // A file under the base folder wins if it runs with status 0: the one printing 2.7.18 beats a
    // good python3 on PATH. A command on PATH must also print a Python 3 version, on either
    // stream, and "Python 3" without a dot is refused.
    const std::vector<FindCase> cases{
        {"nothing", {}, {}, {}, std::nullopt},
        {"a runtime file is taken whatever it prints",
         {{".runtime/python/python", VersionScript("Python 2.7.18")}}, {},
         {{"python3", "Python 3.11.2", "", 0}}, ".runtime/python/python"},
        {"files in order", {{".runtime/python/bin/python3", VersionScript("")},
                            {".runtime/python/bin/python", VersionScript("")}},
         {}, {}, ".runtime/python/bin/python3"},
        {"a folder, a file that cannot run and a failing file are skipped",
         {{".runtime/python/python", VersionScript("", "", 1)},
          {".runtime/python/bin/python3", "not executable"},
          {"python/python.exe", VersionScript("")}},
         {".runtime/python/python.exe"}, {}, "python/python.exe"},
        {"Python 2 on PATH is rejected", {}, {},
         {{"python3", "Python 2.7.18", "", 0}, {"python", "Python 3.10.4", "", 0}}, "python"},
        {"the version may come on standard error", {}, {},
         {{"python3", "", "Python 3.12.1", 0}}, "python3"},
        {"python3 before py", {}, {},
         {{"py", "Python 3.12.1", "", 0}, {"python3", "Python 3.11.2", "", 0}}, "python3"},
        {"py last", {}, {}, {{"python", "Python 2.7.18", "", 0}, {"py", "Python 3.12.1", "", 0}},
         "py"},
        {"a failing run does not count", {}, {}, {{"python3", "Python 3.11.2", "", 1}},
         std::nullopt},
        {"a version without the dot does not count", {}, {}, {{"python3", "Python 3", "", 0}},
         std::nullopt},
    };
    for (const FindCase& test : cases) {
        SCOPED_TRACE(test.label);
        const TempDir base;
        for (const auto& [file, script] : test.files) {
            // Text without a "#!" start is written as a plain file, which gives the row whose
            // bin/python3 exists but cannot be run.
            if (script.starts_with("#!")) {
                WriteExecutable(base.Path() / file, script);
            } else {
                WriteText(base.Path() / file, script);
            }
        }
        for (const auto& folder : test.folders) {
            fs::create_directories(base.Path() / folder);
        }
        FakeTools tools;
        for (const CommandCase& command : test.commands) {
            // The fourth argument is shell text that the fake command runs, used here to write to
            // standard error.
            tools.Add(command.name, command.out, command.status,
                      "printf '" + command.err + "' >&2");
        }
        // With just the fake tools' folder on PATH, a Python installed on the test machine cannot
        // answer. The runtime scripts still start, because they name /bin/sh by its full path.
        const ScopedPath path{tools.Bin().string()};
        const ProvisioningOutcome found = find_python(base.Path());
        // The form of the expected value picks the check: none means the failure text, a slash
        // means a path below the base folder, and a bare name such as "py" means that a PATH
        // command is reported by its name, not by its location.
        if (!test.expected) {
            EXPECT_EQ(found, ProvisioningOutcome::Failure(std::string{NotFound}));
        } else if (test.expected->find('/') != std::string::npos) {
            EXPECT_EQ(found, ProvisioningOutcome::Success((base.Path() / *test.expected).string()));
        } else {
            EXPECT_EQ(found, ProvisioningOutcome::Success(*test.expected));
        }
    }
}

class PythonDownload : public ::testing::Test {
public:
    void SetUp() override {
        // The download reads its trusted keys from this file, so a test can change who is trusted
        // by rewriting it.
        WriteText(context.trusted_keys, publisher.AllowedSignersLine());
        // The search skips files that cannot run, so the packaged interpreter is written as an
        // executable. The doubled backslash leaves the line feed to the script's printf.
        WriteExecutable(package / "python", VersionScript("Python 3.11.9\\n"));
        WriteText(package / "python311.zip", "zipped standard library");
        WriteText(package / "Lib/site-packages/README.txt", "site packages\n");
    }

    // Zips the package tree at the package's download path and signs it.
    void Publish(const SigningKey& signer) {
        // Signing comes last because the signature covers the finished zip. It is stored beside
        // it, under the zip's name with ".sig" added.
        const fs::path zip = server.File(PortablePythonPackage);
        ZipFolder(package, zip);
        signer.Sign(zip);
    }
    void Publish() { Publish(publisher); }

    // PATH for a download: the real tools it runs, and no Python.
    std::string Tools() const {
        // The refusal test calls this once per case with the same folder, so ToolFolder has to
        // cope with one that already exists.
        return ToolFolder(dir.Path() / "tools", {"curl", "unzip", "ssh-keygen"}).string();
    }

    fs::path PythonDir() const { return base / ".runtime/python"; }
    fs::path Zip() const { return base / ".runtime/python_embed.zip"; }

    // The order of these members matters: the ones below are initialized from dir, and context
    // also takes the server's URLs. Destruction runs in reverse, so the server is gone before its
    // folder.
    TempDir dir;
    FixtureServer server{dir.Path()};
    SigningKey publisher{dir.Path() / "keys", "publisher@zyrn"};
    fs::path base = dir.Path() / "base";
    fs::path package = dir.Path() / "package";
    DownloadContext context{server.Urls(), dir.Path() / "trusted_signers", dir.Path() / "tmp"};
};

TEST_F(PythonDownload, UnpacksTheSignedPackage) {
    Publish();
    {
        const ScopedPath path{Tools()};
        EXPECT_EQ(download_portable_python(base, context),
                  ProvisioningOutcome::Success((PythonDir() / "python").string()));
    }
    // The unpacked folder also gains python311._pth, which the package lacks, so this comparison
    // has to accept an extra file on that side.
    EXPECT_TRUE(SameFilesBelow(package, PythonDir()));
    EXPECT_EQ(ReadText(PythonDir() / "python311._pth"), "python311.zip\n.\n..\nimport site\n");
    // The four lines take 14 + 2 + 3 + 12 = 31 bytes, counted on disk, so a carriage return added
    // to the line ends would show.
    EXPECT_EQ(fs::file_size(PythonDir() / "python311._pth"), 31u);
    EXPECT_FALSE(fs::exists(Zip()));
    EXPECT_FALSE(fs::exists(Zip().string() + ".sig"));
    const std::string path{PortablePythonPackage.path};
    // Exactly two requests, the package first and its signature second.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{path, path + ".sig"}));
}

struct PythonRefusalCase {
    std::string label;
    std::function<void(PythonDownload&)> publish;
    std::string detail_part;
};

TEST_F(PythonDownload, RefusedPackagesAreNeitherUnpackedNorKept) {
    const SigningKey stranger{dir.Path() / "keys", "stranger@elsewhere"};
    // The cases capture this lambda and stranger by reference, so both have to outlive the loop
    // below.
    const auto zip = [](PythonDownload& self) { return self.server.File(PortablePythonPackage); };
    const std::vector<PythonRefusalCase> cases{
        {"no signature",
         [&](PythonDownload& self) {
             self.Publish();
             fs::remove(zip(self).string() + ".sig");
         },
         // curl -sL saves the server's error page as the signature.
         "imzası geçersiz"},
        {"changed after signing",
         [&](PythonDownload& self) {
             self.Publish();
             // The temporary stream is closed at the end of the statement, so the added bytes are
             // on disk before the download starts.
             std::ofstream{zip(self), std::ios::app} << "trailing bytes";
         },
         "imzası geçersiz"},
        {"signed by a stranger", [&](PythonDownload& self) { self.Publish(stranger); },
         "bulunmayan bir anahtarla"},
        {"nothing served: error pages saved as zip and signature", [](PythonDownload&) {},
         "imzası geçersiz"},
        {"no trusted key",
         [](PythonDownload& self) {
             self.Publish();
             WriteText(self.context.trusted_keys, "\n# none\n");
         },
         "Güvenilir yayıncı anahtarı yok"},
    };
    for (const PythonRefusalCase& test : cases) {
        SCOPED_TRACE(test.label);
        // Clears what the previous case published. Otherwise the "nothing served" case would still
        // find the stranger's package.
        fs::remove_all(server.File(PortablePythonPackage).parent_path());
        // The "no trusted key" case overwrites this file, so restoring it here lets the rows stand
        // in any order.
        WriteText(context.trusted_keys, publisher.AllowedSignersLine());
        test.publish(*this);
        ProvisioningOutcome outcome;
        {
            const ScopedPath path{Tools()};
            outcome = download_portable_python(base, context);
        }
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(outcome.text.starts_with("Python 3 doğrulanamadı: " + std::string{NotFound} +
                                             "\n"))
            << outcome.text;
        EXPECT_NE(outcome.text.find(test.detail_part), std::string::npos) << outcome.text;
        // The base folder is shared by the cases, so leftovers of an earlier one would show up
        // here too.
        EXPECT_TRUE(EmptyFolder(PythonDir()));
        EXPECT_FALSE(fs::exists(Zip()));
        EXPECT_FALSE(fs::exists(Zip().string() + ".sig"));
    }
}

TEST_F(PythonDownload, WithoutCurlASystemPythonThreeStillServes) {
    Publish();
    FakeTools tools;
    tools.Add("python3", "Python 3.11.2\n");
    const ScopedPath path{tools.Bin().string()};
    EXPECT_EQ(download_portable_python(base, context), ProvisioningOutcome::Success("python3"));
    // A package was published, so the empty list shows that no download was tried, not that one
    // failed.
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(EmptyFolder(PythonDir()));
}

TEST_F(PythonDownload, AFailedCurlLeavesItsFileAndIsNotChecked) {
    FakeTools tools;
    // curl's arguments: -sL <url> -o <file>.
    tools.Add("curl", "", 56, "printf partial > \"$4\"; printf 'connection reset' >&2");
    const ScopedPath path{tools.Bin().string()};
    // The text ends right after NotFound, without the line feed and detail that a refused package
    // adds.
    EXPECT_EQ(download_portable_python(base, context),
              ProvisioningOutcome::Failure("Python 3 doğrulanamadı: " + std::string{NotFound}));
    // After the failed package download, curl is not run again for the signature.
    EXPECT_EQ(tools.Calls().size(), 1u);
    EXPECT_EQ(ReadText(Zip()), "partial");
    EXPECT_TRUE(EmptyFolder(PythonDir()));
}

} // namespace
