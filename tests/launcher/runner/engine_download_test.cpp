/*
 * Tests download_engine from the first request to the installed files: the package is fetched from
 * one of two sources with curl or wget, its signature is checked, it unpacks itself when run with
 * --appimage-extract, and the engine is copied into a base folder. The fixture serves signed shell
 * scripts in the role of the AppImage. A run is judged by three traces: the server's request log,
 * the marker file the script writes when it runs, and the contents of the base folder. The failure
 * tests change the tools on PATH, the signatures or the unpacking code and compare the text of the
 * outcome.
 */
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "launcher_log.h"
#include "runner/download_fixtures.h"
#include "runner/engine_binary.h"
#include "runner/engine_download.h"
#include "temp_dir.h"
#include "test_files.h"
#include "test_log.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher::runner;
using namespace LauncherTest;

constexpr std::string_view Installed = "Linux oyun motoru başarıyla kuruldu!";
// Both failure texts end in a line break because the detail is appended directly to them.
constexpr std::string_view DownloadFailed = "Linux AppImage paketi indirilemedi.\nDetaylar:\n";
constexpr std::string_view ExtractionFailed = "Linux oyun motoru paketten çıkarılamadı.\nDetay:\n";

// The PATH in force at the time of the call, with the usual system folders when it is unset.
std::string RealPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
}

// Looks at the owner's execute bit and follows links. A file that cannot be examined counts as not
// executable.
bool Executable(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) != 0;
}

// The members are public because the refusal cases reach them through an EngineDownload reference,
// which C++ would not allow for protected members from within a derived test class.
class EngineDownload : public ::testing::Test {
public:
    void SetUp() override {
        TestLog();
        fs::create_directories(base);
        WriteText(context.trusted_keys, publisher.AllowedSignersLine());
        // A package tree with everything the installation copies.
        WriteExecutable(tree / "usr/share/brenvale/bin/brenvale-probe", "#!/bin/sh\necho engine\n");
        WriteExecutable(tree / "usr/share/brenvale/bin/brenvale-gpu-capabilities",
                        "#!/bin/sh\necho gpu\n");
        WriteText(tree / "usr/share/brenvale/bin/data/table.bin", "table");
        WriteText(tree / "usr/share/brenvale/bin/shaders/blit.spv", "spirv");
        WriteText(tree / "usr/share/brenvale/fsr4_shaders/pass0.spv", "fsr4");
        WriteText(tree / "usr/lib/libone.so", "one");
        // Both library folders hold a libsame.so, with different text, so that a test can tell
        // which copy reaches bin/lib.
        WriteText(tree / "usr/lib/libsame.so", "from usr/lib");
        WriteText(tree / "lib/libtwo.so", "two");
        WriteText(tree / "lib/libsame.so", "from lib");
        WriteText(tree / "scripts/extra.py", "print('package')\n");
        WriteText(tree / "patches/extra.xml", "<patch/>\n");
    }

    // Publishes a fake AppImage at `source` that runs `extract` (by default:
    // unpack the package tree), signed by `signer`.
    void Publish(const PackageSource& source, const std::string& extract,
                 const SigningKey& signer) {
        // The file must be complete before it is signed; a write after the signature would turn it
        // into a changed package.
        WriteExecutable(server.File(source), FakeAppImage(marker, extract));
        signer.Sign(server.File(source));
    }
    void Publish(const PackageSource& source, const std::string& extract) {
        Publish(source, extract, publisher);
    }
    void Publish(const PackageSource& source) { Publish(source, UnpackTree()); }

    // The script starts in a folder without squashfs-root, so cp creates it as the tree itself. If
    // it existed already, cp would put the tree one level deeper, inside it.
    std::string UnpackTree() const { return "cp -R '" + tree.string() + "' squashfs-root"; }

    // Runs the download and checks that its work folder is gone.
    ProvisioningOutcome Download(bool alternative = false) {
        auto outcome = download_engine(base, alternative, context);
        EXPECT_TRUE(EmptyFolder(context.temp_root)) << "a work folder was left behind";
        return outcome;
    }

    std::string Path(const PackageSource& source) const { return std::string{source.path}; }

    std::vector<std::string> MarkerLines() const { return FileLines(marker); }

    TempDir dir;
    FixtureServer server{dir.Path()};
    SigningKey publisher{dir.Path() / "keys", "publisher@zyrn"};
    fs::path base = dir.Path() / "base";
    fs::path tree = dir.Path() / "tree";
    fs::path marker = dir.Path() / "marker";
    // Filled in by hand instead of from the environment, which is read once per process, so all
    // these tests can share one process. It takes the server's URLs and must therefore stay
    // declared after the server.
    DownloadContext context{server.Urls(), dir.Path() / "trusted_signers", dir.Path() / "tmp"};
};

TEST_F(EngineDownload, InstallsTheSignedPackage) {
    Publish(EngineMainRepository);
    EXPECT_EQ(Download(), ProvisioningOutcome::Success(std::string{Installed}));

    // What ran is the served file, once, to unpack it.
    EXPECT_EQ(MarkerLines().size(), 2u);
    // A run adds two lines to the marker, its arguments and the script's own digest, so two lines
    // mean a single run.
    EXPECT_EQ(MarkerLines().at(0), "run --appimage-extract");
    // The digest was taken by the script that ran, so a match shows that the served bytes were the
    // ones executed.
    EXPECT_TRUE(MarkerLines().at(1).starts_with(Sha256(server.File(EngineMainRepository))));
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{Path(EngineMainRepository),
                                                           Path(EngineMainRepository) + ".sig"}));

    EXPECT_TRUE(SameFilesBelow(tree / "usr/share/brenvale/bin", base / "bin"));
    EXPECT_TRUE(SameFilesBelow(tree / "usr/share/brenvale/bin/shaders", base / "bin/shaders"));
    // libsame.so has to match too, so lib wins where both library folders hold the same name. The
    // check of libone.so below shows that usr/lib is merged into the same place.
    EXPECT_TRUE(SameFilesBelow(tree / "lib", base / "bin/lib"));
    EXPECT_EQ(ReadText(base / "bin/lib/libone.so"), "one");
    EXPECT_TRUE(SameFilesBelow(tree / "usr/share/brenvale/fsr4_shaders", base / "fsr4_shaders"));
    EXPECT_TRUE(SameFilesBelow(tree / "scripts", base / "scripts"));
    EXPECT_TRUE(SameFilesBelow(tree / "patches", base / "patches"));
    // The package holds these programs under their brenvale names alone; the installation adds the
    // zyrn names with the same bytes, and both must be executable.
    for (const std::string name : {"probe", "gpu-capabilities"}) {
        EXPECT_TRUE(SameBytes(base / "bin" / ("brenvale-" + name), base / "bin" / ("zyrn-" + name)));
        EXPECT_TRUE(Executable(base / "bin" / ("brenvale-" + name)));
        EXPECT_TRUE(Executable(base / "bin" / ("zyrn-" + name)));
    }
    EXPECT_EQ(find_engine_binary(base), base / "bin/brenvale-probe");
}

TEST_F(EngineDownload, AlternativeModeOnlyChangesWhichSourceComesFirst) {
    Publish(EngineSecondRepository);
    const std::string main = Path(EngineMainRepository);
    const std::string second = Path(EngineSecondRepository);

    EXPECT_TRUE(Download(false).success);
    // curl, then wget, fail on the main repository.
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{main, main, second, second + ".sig"}));

    // Marks the current end of the log, so that the search below covers the second download alone.
    const auto log_start = fs::file_size(TestLog());
    EXPECT_TRUE(Download(true).success);
    // The request log keeps growing, so the last two entries belong to the second download: with
    // the second repository tried first, the main one is not asked again.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{main, main, second, second + ".sig",
                                                           second, second + ".sig"}));
    const std::string log = ReadText(TestLog()).substr(log_start);
    EXPECT_NE(log.find("[INFO] Starting Linux game engine download (Alternative mode: true)..."),
              std::string::npos)
        << log;
}

TEST_F(EngineDownload, CurlLeavingNoFileIsAFailureAndWgetFetches) {
    Publish(EngineMainRepository);
    const std::string main = Path(EngineMainRepository);
    // curl's arguments: -L --fail --connect-timeout 20 <url> -o <file>.
    const std::vector<std::pair<std::string, std::string>> curls{
        {"exits 0 and writes nothing", ""},
        {"exits 0 and leaves a folder", "mkdir -p \"$7\""},
        {"fails after writing part of the file", "printf partial > \"$7\"; exit 18"},
    };
    for (const auto& [label, body] : curls) {
        SCOPED_TRACE(label);
        // Without this, the engine installed in the round before could make a failed copy look
        // like a success.
        fs::remove_all(base);
        FakeTools tools;
        tools.Add("curl", "", 0, body);
        // The fake curl's folder comes first and hides a real curl, while the rest of PATH still
        // supplies wget and the other tools.
        const ScopedPath path{tools.Bin().string() + ":" + RealPath()};
        // The server's log is not reset between rounds; the entries after this count are the ones
        // that belong to this round.
        const std::size_t requests = server.Requests().size();
        EXPECT_EQ(Download(), ProvisioningOutcome::Success(std::string{Installed}));
        // One call shows that curl is not tried again for the signature once it has failed for the
        // package.
        EXPECT_EQ(tools.Calls().size(), 1u);
        // Package and signature both come through wget.
        const auto all = server.Requests();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(requests), all.end()),
                  (std::vector<std::string>{main, main + ".sig"}));
        EXPECT_TRUE(SameFilesBelow(tree / "usr/share/brenvale/bin", base / "bin"));
    }
}

struct ToolFailureCase {
    std::string label;
    std::optional<std::string> curl; // shell code of a fake curl; none: no curl
    std::optional<std::string> wget;
    // The detail, with {} standing for the second source's URL.
    std::string detail;
};

TEST_F(EngineDownload, WhenBothSourcesFailOnlyTheLastDetailIsShown) {
    const std::string second = server.Url(EngineSecondRepository);
    // Counting curl's arguments as listed in the test above (-L, --fail, --connect-timeout, 20),
    // $5 is the URL. For wget it is $2. Repeating the URL on the error stream lets the test see
    // which source a message came from.
    const std::string curl_fails = "printf 'curl says %s' \"$5\" >&2; exit 7";
    const std::string wget_fails = "printf 'wget says %s' \"$2\" >&2; exit 4";
    // A tool that cannot be started is left out of the detail as long as the other one ran. If
    // neither starts, the system's error text is shown instead. Two tools that exit with 0 but
    // leave no file still count as failed, each with an empty message.
    const std::vector<ToolFailureCase> cases{
        {"neither tool", std::nullopt, std::nullopt,
         "curl ve wget çalıştırılamadı: No such file or directory"},
        {"no curl, wget fails", std::nullopt, wget_fails, "wget hatası: wget says {}"},
        {"curl fails, no wget", curl_fails, std::nullopt, "curl hatası: curl says {}"},
        {"both fail", curl_fails, wget_fails, "curl hatası: curl says {}\nwget hatası: wget says {}"},
        {"both exit 0 without a file", "", "", "curl hatası: \nwget hatası: "},
    };
    for (const ToolFailureCase& test : cases) {
        SCOPED_TRACE(test.label);
        FakeTools tools;
        if (test.curl) {
            tools.Add("curl", "", 0, *test.curl);
        }
        if (test.wget) {
            tools.Add("wget", "", 0, *test.wget);
        }
        // PATH is the fake folder and nothing else, so a tool that was not added above does not
        // exist for this download.
        const ScopedPath path{tools.Bin().string()};
        std::string detail = test.detail;
        // One detail holds {} twice, so the replacement repeats until none is left. It starts over
        // from the front each time and ends because the URL itself contains no {}.
        for (std::size_t at; (at = detail.find("{}")) != std::string::npos;) {
            detail.replace(at, 2, second);
        }
        EXPECT_EQ(Download(), ProvisioningOutcome::Failure(std::string{DownloadFailed} + detail));
        EXPECT_TRUE(EmptyFolder(base / "bin"));
    }
}

// Nothing is published here, so the real curl and wget fail on both sources, and the outcome may
// name the second source but not the main one.
TEST_F(EngineDownload, RealToolsFailingOnBothSources) {
    const std::string main = Path(EngineMainRepository);
    const std::string second = Path(EngineSecondRepository);
    const auto outcome = Download();
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.text.starts_with(std::string{DownloadFailed} + "curl hatası: "))
        << outcome.text;
    EXPECT_NE(outcome.text.find("\nwget hatası: "), std::string::npos) << outcome.text;
    EXPECT_NE(outcome.text.find(second), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.text.find(main), std::string::npos) << outcome.text;
    // Two sources times two tools make four requests. No signature is asked for, since no package
    // arrived.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{main, main, second, second}));
}

struct RefusalCase {
    std::string label;
    std::function<void(EngineDownload&)> publish;
    std::string detail_part;
    bool fetches; // the packages are fetched at all
};

TEST_F(EngineDownload, RefusedPackagesNeverRun) {
    const SigningKey stranger{dir.Path() / "keys", "stranger@elsewhere"};
    // The change has to hit both sources: if one were left intact, the download would go on to it
    // after the first refusal and succeed.
    const auto both = [](EngineDownload& self, const std::function<void(const fs::path&)>& change) {
        for (const PackageSource& source : {EngineMainRepository, EngineSecondRepository}) {
            self.Publish(source);
            change(self.server.File(source));
        }
    };
    const std::vector<RefusalCase> cases{
        {"no signature",
         [&](EngineDownload& self) {
             both(self, [](const fs::path& file) { fs::remove(file.string() + ".sig"); });
         },
         "imza dosyası (.sig) alınamadı", true},
        {"changed after signing",
         [&](EngineDownload& self) {
             both(self, [](const fs::path& file) {
                 // The added line leaves a script that could still run, but its bytes no longer
                 // match the signature.
                 std::ofstream{file, std::ios::app} << "echo changed\n";
             });
         },
         "imzası geçersiz", true},
        {"signed by a stranger",
         [&](EngineDownload& self) {
             // Replaces the publisher's signature with a valid one from a key that the signers
             // file does not list.
             both(self, [&](const fs::path& file) { stranger.Sign(file); });
         },
         "bulunmayan bir anahtarla", true},
        {"signed for git",
         [&](EngineDownload& self) {
             // The right key signs here, but for another namespace. An ssh-keygen signature is
             // bound to its namespace, so one made for git must not pass for a launcher package.
             both(self, [&](const fs::path& file) { self.publisher.Sign(file, "git"); });
         },
         "imzası geçersiz", true},
        {"no trusted-keys file",
         [&](EngineDownload& self) {
             // The packages stay correctly signed; the signers file is all that changes.
             both(self, [](const fs::path&) {});
             fs::remove(self.context.trusted_keys);
         },
         "Güvenilir yayıncı anahtarı yok", false},
        {"trusted-keys file without a key",
         [&](EngineDownload& self) {
             both(self, [](const fs::path&) {});
             // A file of comments holds no key and is refused with the same text as an absent
             // file.
             WriteText(self.context.trusted_keys, "# add the publisher's key here\n");
         },
         "Güvenilir yayıncı anahtarı yok", false},
    };
    for (const RefusalCase& test : cases) {
        SCOPED_TRACE(test.label);
        // The last two cases remove or overwrite the signers file, and a marker left over would
        // look like a run, so both are reset for each case.
        WriteText(context.trusted_keys, publisher.AllowedSignersLine());
        fs::remove(marker);
        test.publish(*this);
        const std::size_t requests = server.Requests().size();
        const auto outcome = Download();
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(outcome.text.starts_with(DownloadFailed)) << outcome.text;
        EXPECT_NE(outcome.text.find(test.detail_part), std::string::npos) << outcome.text;
        if (test.fetches) {
            // Only the second source's refusal is shown.
            EXPECT_NE(outcome.text.find("(" + server.Url(EngineSecondRepository) + ")"),
                      std::string::npos)
                << outcome.text;
        } else {
            // With no trusted key the refusal comes before any request is sent.
            EXPECT_EQ(server.Requests().size(), requests);
        }
        // The script writes the marker as its first step, whatever its arguments, so an absent
        // marker means that it was not started at all.
        EXPECT_FALSE(fs::exists(marker)) << "the refused AppImage ran";
        EXPECT_TRUE(EmptyFolder(base / "bin"));
    }
}

struct ExtractionCase {
    std::string label;
    std::string extract; // shell code run for --appimage-extract
    std::string detail;
};

TEST_F(EngineDownload, ExtractionFailures) {
    // The detail shows the exit code as Some(1) after exit 1, but as None when a signal ended the
    // script, because no exit code exists then. Whatever the script wrote to its error stream
    // follows the colon.
    const std::vector<ExtractionCase> cases{
        {"exits 1", "printf 'broken archive' >&2; exit 1",
         "AppImage çıkarma hatası (çıkış kodu Some(1)): broken archive"},
        {"killed by a signal", "printf 'dying' >&2; kill -9 $$",
         "AppImage çıkarma hatası (çıkış kodu None): dying"},
        {"no engine in the package", "mkdir -p squashfs-root/usr/bin; printf x > squashfs-root/usr/bin/other",
         "AppImage çıkarıldı ancak paket içinde oyun motoru binary dosyası bulunamadı."},
        // The engine is a link into the work folder, which is gone when the
        // installation is checked.
        {"engine gone after the copy",
         "mkdir -p squashfs-root/bin; printf x > squashfs-root/real; "
         "ln -s \"$PWD/squashfs-root/real\" squashfs-root/bin/zyrn-probe",
         ""},
    };
    for (const ExtractionCase& test : cases) {
        SCOPED_TRACE(test.label);
        fs::remove_all(base);
        fs::remove(marker);
        // Signed like a good package, so the run gets past the signature check and fails at the
        // unpacking under test.
        Publish(EngineMainRepository, test.extract);
        EXPECT_EQ(Download(),
                  ProvisioningOutcome::Failure(std::string{ExtractionFailed} + test.detail));
        EXPECT_EQ(MarkerLines().at(0), "run --appimage-extract");
    }
}

TEST_F(EngineDownload, AnAppImageThatCannotRun) {
    // The text is 1 + 14 = 15 bytes. It is split after \x7f because the E that follows would
    // otherwise be read as another hex digit. The file begins like an ELF program but has no
    // usable header, so the system refuses to execute it.
    WriteText(server.File(EngineMainRepository), std::string("\x7f" "ELF not really", 15));
    publisher.Sign(server.File(EngineMainRepository));
    EXPECT_EQ(Download(), ProvisioningOutcome::Failure(
                              std::string{ExtractionFailed} +
                              "AppImage çıkarma komutu çalıştırılamadı: Exec format error"));
}

TEST_F(EngineDownload, FindsAnEngineNestedDeepInThePackage) {
    // Removes the usual package layout, so the engine has to be found by searching the unpacked
    // tree.
    fs::remove_all(tree);
    WriteText(tree / "opt/x/y/brenvale-probe", "engine");
    WriteText(tree / "opt/x/y/engine.dat", "data");
    WriteText(tree / "opt/notes.txt", "not beside the engine");
    Publish(EngineMainRepository);
    EXPECT_EQ(Download(), ProvisioningOutcome::Success(std::string{Installed}));
    // The folder that holds the engine is what gets copied, so engine.dat comes along while
    // notes.txt, two levels higher, stays behind.
    EXPECT_TRUE(SameFilesBelow(tree / "opt/x/y", base / "bin"));
    EXPECT_TRUE(SameBytes(base / "bin/brenvale-probe", base / "bin/zyrn-probe"));
    EXPECT_FALSE(fs::exists(base / "bin/notes.txt"));
}

TEST_F(EngineDownload, KeepsScriptsAndPatchesButReplacesEngineFiles) {
    WriteText(base / "scripts/extra.py", "print('mine')\n");
    WriteText(base / "patches/mine.xml", "<mine/>\n");
    WriteText(base / "bin/brenvale-probe", "old engine");
    Publish(EngineMainRepository);
    EXPECT_TRUE(Download().success);
    EXPECT_EQ(ReadText(base / "scripts/extra.py"), "print('mine')\n");
    // A scripts or patches folder that already exists is left as it is: even extra.xml, which the
    // base did not have, is not added.
    EXPECT_FALSE(fs::exists(base / "patches/extra.xml"));
    // The old brenvale-probe has to be gone, since the content of every file from the package's
    // bin folder is compared.
    EXPECT_TRUE(SameFilesBelow(tree / "usr/share/brenvale/bin", base / "bin"));
}

TEST_F(EngineDownload, ConcurrentDownloadsRunOneAfterTheOther) {
    // The sleep between begin and end leaves time for the other download to cut in, which would
    // show up as two begins in a row.
    Publish(EngineMainRepository, "printf 'begin\\n' >> '" + marker.string() + "'; sleep 0.3; " +
                                      UnpackTree() + "; printf 'end\\n' >> '" + marker.string() +
                                      "'");
    const fs::path other_base = dir.Path() / "other-base";
    ProvisioningOutcome first;
    ProvisioningOutcome second;
    // Calls download_engine directly, because Download() also checks that the temp folder is
    // empty, and that could happen while the other thread is still at work. The base folders
    // differ, so the waiting does not depend on sharing one.
    std::thread one{[&] { first = download_engine(base, false, context); }};
    std::thread two{[&] { second = download_engine(other_base, true, context); }};
    one.join();
    two.join();
    EXPECT_TRUE(first.success) << first.text;
    EXPECT_TRUE(second.success) << second.text;
    std::vector<std::string> phases;
    for (const std::string& line : MarkerLines()) {
        // The marker also holds the run and digest lines of each script, which are left out here.
        if (line == "begin" || line == "end") {
            phases.push_back(line);
        }
    }
    // Either thread may go first; the sequence is the same as long as the two do not overlap.
    EXPECT_EQ(phases, (std::vector<std::string>{"begin", "end", "begin", "end"}));
    EXPECT_TRUE(EmptyFolder(context.temp_root));
}

} // namespace
