/*
 * Tests the installation of the shader cache from a local archive or a signed download, the
 * counting of its files and the reading of the release list. install_shader_cache returns either
 * the number of cache files or an error text, and both are compared exactly where possible.
 * Archives are built with Python's tarfile, and results are held against Python's own count and a
 * tree unpacked by tar, so the updater is not measured by itself. After installs and refusals the
 * tests also look for staging and download leftovers in the cache folder.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update_fixtures.h"
#include "updater/release_list.h"
#include "updater/shader_cache.h"

namespace {

using namespace LauncherTest;
using namespace Launcher;
namespace fs = std::filesystem;

// Serves both as a path below a folder and as the relative part of the download address.
constexpr std::string_view ArchivePath = "shaders/zyrn-shader-cache.tar.xz";

// Runs Python code with the arguments; its standard output.
std::string Python(const std::string& code, std::vector<std::string> args) {
    // Python puts what follows the code into sys.argv from index 1 on; index 0 is "-c".
    args.insert(args.begin(), {"-c", code});
    const auto run = Platform::RunCaptured({.program = TestPython, .args = std::move(args)});
    // Only records the failure; the caller still gets whatever was printed.
    EXPECT_TRUE(run.Success()) << run.stderr_text;
    return run.stdout_text;
}

// Packs `files` (path, content) into an xz tar archive with Python's tarfile;
// a content starting with "->" makes a symbolic link, "=>" a hard link and
// "|" a named pipe.
void MakeArchive(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& files) {
    // The layout is archive, name, content, name, content and so on, so the script takes names
    // from sys.argv[2::2] and contents from sys.argv[3::2]. Contents travel as command-line
    // arguments and therefore cannot hold a null byte.
    std::vector<std::string> args{archive.string()};
    for (const auto& [name, content] : files) {
        args.push_back(name);
        args.push_back(content);
    }
    fs::create_directories(archive.parent_path());
    // tarfile stores a TarInfo name as given, which lets a test pack names such as "/abs" or ones
    // with "..". Links and pipes get empty data, so their size is 0.
    Python("import io, sys, tarfile\n"
           "with tarfile.open(sys.argv[1], 'w:xz') as out:\n"
           "    for name, content in zip(sys.argv[2::2], sys.argv[3::2]):\n"
           "        info = tarfile.TarInfo(name)\n"
           "        data = content.encode()\n"
           "        if content.startswith('->'): info.type, info.linkname, data = tarfile.SYMTYPE, content[2:], b''\n"
           "        elif content.startswith('=>'): info.type, info.linkname, data = tarfile.LNKTYPE, content[2:], b''\n"
           "        elif content == '|': info.type, data = tarfile.FIFOTYPE, b''\n"
           "        info.size = len(data)\n"
           "        out.addfile(info, io.BytesIO(data))\n",
           args);
}

// The names Python counts as cache files in a folder: extension spv, key or
// meta after the last dot, a leading dot alone not making one.
std::uint64_t PythonCount(const fs::path& folder) {
    // Looks at one level only and does not ask whether a name is a file or a folder. ".spv" has no
    // dot after its first character and is not counted; "..spv" has one and is. Letter case
    // matters, so "a.SPV" is left out. stoull stops at the newline that print adds.
    return std::stoull(Python("import os, sys\n"
                              "names = os.listdir(sys.argv[1])\n"
                              "print(sum(1 for n in names if not n.lstrip('.') == '' and\n"
                              "          '.' in n[1:] and n.rsplit('.', 1)[1] in ('spv', 'key', 'meta')))\n",
                              {folder.string()}));
}

// Letters that xz cannot squeeze much.
std::string Noise(std::size_t length) {
    // The fixed seed gives the same text on each run. One of 26 letters carries about 4.7 bits, so
    // 4000 of them stay above 2000 bytes even when packed well.
    std::mt19937 random{1};
    std::string text(length, ' ');
    for (char& c : text) {
        c = static_cast<char>('a' + random() % 26);
    }
    return text;
}

class ShaderCache : public UpdaterTest {
protected:
    // The cache place for a folder without zyrn-linux/user; where that exists the cache lies below
    // it instead.
    fs::path Cache() const { return Base() / "user/cache"; }

    // Nothing below the work folder but what the test made and the cache.
    void ExpectNothingEscaped() const {
        for (const auto& entry : fs::recursive_directory_iterator{work.Path()}) {
            const std::string name = entry.path().filename().string();
            EXPECT_NE(name, "escaped") << entry.path();
            EXPECT_NE(name, "abs") << entry.path();
        }
    }
    // directory_iterator throws if the folder is missing, so call this only after an attempt that
    // has created Cache().
    void ExpectNoLeftovers() const {
        for (const auto& entry : fs::directory_iterator{Cache()}) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.starts_with(".staging-") || name.starts_with(".download-")) << name;
        }
    }
};

TEST_F(ShaderCache, LocalCopiesInstallOfflineAndStay) {
    // Counts as 3: d.txt has another extension, and sub/e.spv lies one level too deep although it
    // is still unpacked.
    const std::vector<std::pair<std::string, std::string>> first_title{
        {"CUSA10000/a.spv", "1"}, {"CUSA10000/b.key", "2"}, {"CUSA10000/c.meta", "3"},
        {"CUSA10000/d.txt", "4"}, {"CUSA10000/sub/e.spv", "5"}};
    // Counts as 2, because ".spv" is a name without an extension.
    const std::vector<std::pair<std::string, std::string>> second_title{
        {"CUSA20000/a.spv", "1"}, {"CUSA20000/.spv", "2"}, {"CUSA20000/b.meta", "3"}};
    struct Case {
        fs::path archive;
        // A reference to one of the vectors above, which outlive the cases.
        const std::vector<std::pair<std::string, std::string>>& files;
        std::string title, link;
    };
    // The second archive lies outside Base(), in the work folder, so the updater has to look there
    // too. The titles are swapped so that the link is tested in both directions.
    const Case cases[] = {
        {Base() / ArchivePath, first_title, "CUSA10000", "CUSA20000"},
        {work.Path() / ArchivePath, second_title, "CUSA20000", "CUSA10000"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.archive.string());
        // Without this the second round would find the first round's archive and cache.
        fs::remove_all(Cache());
        fs::remove_all(Base() / "shaders");
        MakeArchive(test.archive, test.files);

        const auto result = updater::install_shader_cache(Base(), service.bases);
        ASSERT_TRUE(std::holds_alternative<std::uint64_t>(result)) << std::get<std::string>(result);
        EXPECT_EQ(std::get<std::uint64_t>(result), PythonCount(Cache() / test.title));
        // read_symlink gives the stored target, so the link must be relative, a bare title name
        // beside it, and not an absolute path.
        EXPECT_EQ(fs::read_symlink(Cache() / test.link), test.title);
        EXPECT_EQ(updater::shader_cache_installed(Base()), std::get<std::uint64_t>(result));

        // tar itself unpacks the same tree.
        const fs::path oracle = work.Path() / "oracle";
        // Files from the first round would otherwise remain in the tree used for comparison.
        fs::remove_all(oracle);
        fs::create_directories(oracle);
        RunOrFail({.program = "tar", .args = {"-xJf", test.archive.string(), "-C", oracle.string()}});
        EXPECT_TRUE(SameFilesBelow(oracle / test.title, Cache() / test.title));
        EXPECT_TRUE(fs::is_regular_file(test.archive)) << "a local copy is never deleted";
        ExpectNoLeftovers();
    }
    EXPECT_EQ(service.Requests(), std::vector<std::string>{});
}

TEST_F(ShaderCache, DownloadsTheSignedArchive) {
    const std::string first = updater::raw_file_url(service.bases, ArchivePath);
    const std::string second = updater::release_asset_url(service.bases, "v2.0", "zyrn-shader-cache.tar.xz");
    // A first source of 1024 bytes is no archive: the second is used.
    service.PublishSigned(first, std::string(1024, 'x'), keys);
    const fs::path built = work.Path() / "built.tar.xz";
    std::vector<std::pair<std::string, std::string>> files;
    // Names run from 0.spv to 299.spv, hence 300. The first has no content, so empty files count
    // as well.
    for (int i = 0; i < 300; ++i) {
        files.emplace_back("CUSA10000/" + std::to_string(i) + ".spv", std::string(i, 'a'));
    }
    MakeArchive(built, files);
    service.PublishSigned(second, ReadText(built), keys);
    // The presence of this folder is what moves the cache from user/cache to
    // zyrn-linux/user/cache.
    fs::create_directories(Base() / "zyrn-linux/user");

    const auto result = updater::install_shader_cache(Base(), service.bases);
    EXPECT_EQ(result, updater::ShaderCacheResult{std::uint64_t{300}});
    EXPECT_TRUE(fs::is_symlink(Base() / "zyrn-linux/user/cache/CUSA20000"));
    // The first source's .sig is never asked for: its body is dropped before the signature
    // matters, even though it was signed properly.
    EXPECT_EQ(service.Requests(),
              (std::vector<std::string>{
                  "/raw/halvex/zyrn_launcher/main/shaders/zyrn-shader-cache.tar.xz",
                  "/web/halvex/zyrn_launcher/releases/download/v2.0/zyrn-shader-cache.tar.xz",
                  "/web/halvex/zyrn_launcher/releases/download/v2.0/zyrn-shader-cache.tar.xz.sig"}));
    EXPECT_FALSE(fs::exists(Cache())) << "the cache lies below zyrn-linux/user";
    // ExpectNoLeftovers cannot be used here, as it opens Cache(), which must not exist in this
    // test.
    for (const auto& entry : fs::directory_iterator{Base() / "zyrn-linux/user/cache"}) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".download-")) << entry.path();
    }
}

TEST_F(ShaderCache, UncheckedDownloadsAreRefused) {
    const std::string first = updater::raw_file_url(service.bases, ArchivePath);
    const std::string second = updater::release_asset_url(service.bases, "v2.0", "zyrn-shader-cache.tar.xz");
    // Nothing served: the second source's failure.
    EXPECT_EQ(updater::install_shader_cache(Base(), service.bases),
              updater::ShaderCacheResult{"Dosya indirilemedi: " + second});

    const fs::path built = work.Path() / "built.tar.xz";
    // The content has to resist packing: a tiny archive would be dropped like the 1024-byte body
    // in DownloadsTheSignedArchive, and the signature check would not be reached.
    MakeArchive(built, {{"CUSA10000/a.spv", Noise(4000)}});
    // Both sources now serve a real archive, one with no signature and one signed by a foreign
    // key, so only the signatures can be the reason for the refusal.
    service.Publish(first, ReadText(built));
    service.PublishSigned(second, ReadText(built), stranger);
    auto result = updater::install_shader_cache(Base(), service.bases);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_TRUE(std::get<std::string>(result).starts_with(
        "Güncelleme imzası doğrulanamadı: zyrn-shader-cache.tar.xz\n"))
        << std::get<std::string>(result);
    EXPECT_FALSE(fs::exists(Cache() / "CUSA10000"));
    ExpectNoLeftovers();

    const ScopedVariable no_keys{"ZYRN_UPDATE_TRUSTED_KEYS", (work.Path() / "none").string()};
    // The service keeps the requests of the earlier attempts, so the count is compared before and
    // after instead of expecting an empty list.
    const auto requests = service.Requests().size();
    result = updater::install_shader_cache(Base(), service.bases);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_NE(std::get<std::string>(result).find("ZYRN_UPDATE_TRUSTED_KEYS"), std::string::npos);
    EXPECT_EQ(service.Requests().size(), requests) << "nothing is fetched without a key";
}

TEST_F(ShaderCache, UnsafeMembersRefuseTheWholeArchive) {
    // The texts are compared in full, including the " -> " and " link to " forms in which tar
    // lists links.
    const std::string refused = "Shader arşivi reddedildi (güvenli olmayan üye): ";
    const std::string unpack_failed = "Shader arşivi açılamadı (tar veya 7z aracı bulunamadı).";
    struct Case {
        std::pair<std::string, std::string> member;
        std::string text;
    };
    // Unpacked in a staging folder directly inside user/cache, the first member would climb from
    // CUSA10000 through staging and cache and land at user/escaped, which ExpectNothingEscaped
    // would find.
    const Case cases[] = {
        {{"CUSA10000/../../../escaped", "x"}, unpack_failed}, // tar refuses it and fails
        {{"/abs", "x"}, refused + "/abs"},
        {{"CUSA10000/link", "->/etc/passwd"}, refused + "CUSA10000/link -> /etc/passwd"},
        {{"CUSA10000/hard", "=>CUSA10000/a.spv"}, refused + "CUSA10000/hard link to CUSA10000/a.spv"},
        {{"CUSA10000/pipe", "|"}, refused + "CUSA10000/pipe"},
    };
    // tar and xz only: no 7z to fall back on.
    const ScopedPath path{ToolFolder(work.Path() / "tools", {"tar", "xz"}).string()};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.member.first);
        fs::remove_all(Base() / "shaders");
        // The good member comes first, so the refusal must also drop what precedes the bad one.
        MakeArchive(Base() / ArchivePath, {{"CUSA10000/a.spv", "good"}, test.member});
        EXPECT_EQ(updater::install_shader_cache(Base(), service.bases),
                  updater::ShaderCacheResult{test.text});
        EXPECT_FALSE(fs::exists(Cache() / "CUSA10000")) << "nothing of a refused archive is kept";
        ExpectNothingEscaped();
        ExpectNoLeftovers();
    }
}

TEST_F(ShaderCache, SevenZipUnpacksWhenTarFails) {
    FakeTools tools;
    tools.Add("tar", "", 1);
    const fs::path seven_zip_log = work.Path() / "7z.log";
    // Writes its arguments to the log, one per line, takes the target folder from the one starting
    // with -o and creates two cache files there. PATH will hold only the tools folder, so mkdir is
    // called by its full path; printf and ":" are built into the shell.
    WriteExecutable(tools.Bin() / "7z",
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$@\" > '" + seven_zip_log.string() + "'\n"
                    "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                    "/bin/mkdir -p \"$out/CUSA20000\" && : > \"$out/CUSA20000/a.spv\" && "
                    ": > \"$out/CUSA20000/b.key\"\n");
    const ScopedPath path{tools.Bin().string()};
    // Python packs xz with its own lzma module and needs no xz program. The member "ignored" is no
    // cache file, so the count of 2 can only come from the files that the fake 7z creates.
    MakeArchive(Base() / ArchivePath, {{"CUSA20000/ignored", "x"}});

    EXPECT_EQ(updater::install_shader_cache(Base(), service.bases),
              updater::ShaderCacheResult{std::uint64_t{2}});
    EXPECT_EQ(fs::read_symlink(Cache() / "CUSA10000"), "CUSA20000");
    const auto args = FileLines(seven_zip_log);
    // Must stop the test on a mismatch, since the lines below index up to args[3].
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "x");
    EXPECT_EQ(args[1], (Base() / ArchivePath).string());
    EXPECT_TRUE(args[2].starts_with("-o" + (Cache() / ".staging-").string())) << args[2];
    EXPECT_EQ(args[3], "-y");
    ExpectNoLeftovers();

    // 7z failing as well.
    tools.Add("7z", "", 2);
    EXPECT_EQ(updater::install_shader_cache(Base(), service.bases),
              updater::ShaderCacheResult{"Shader arşivi açılamadı (tar veya 7z aracı bulunamadı)."});
}

TEST(ShaderCacheCount, CountsSpvKeyAndMetaNames) {
    TempDir dir;
    const fs::path title = dir.Path() / "user/cache/CUSA10000";
    // Counted are a.key, b.meta, c.spv, "..spv", x.tar.spv and .hidden.key, six in all. The folder
    // made below is the seventh, since only names are looked at.
    for (const char* name : {".spv", "a.SPV", "a.keys", "a.key", "b.meta", "c.spv", "d.", "..spv",
                             "x.tar.spv", "noext", ".hidden.key"}) {
        WriteText(title / name, "");
    }
    fs::create_directories(title / "folder.spv");
    EXPECT_EQ(updater::shader_cache_installed(dir.Path()), PythonCount(title));
    // Pins the number itself, so the two counts cannot agree on a wrong value.
    EXPECT_EQ(PythonCount(title), 7u);
    // Without either title folder, 0; a CUSA20000 alone is counted.
    fs::rename(title, dir.Path() / "user/cache/CUSA20000");
    EXPECT_EQ(updater::shader_cache_installed(dir.Path()), 7u);
    fs::remove_all(dir.Path() / "user/cache/CUSA20000");
    EXPECT_EQ(updater::shader_cache_installed(dir.Path()), 0u);
}

// Checks which answers give a list and which an error text. An object in place of the array, as
// sent when the rate limit is reached, is an empty list and no failure.
TEST(ReleaseList, ShapesOfTheAnswer) {
    using updater::ReleaseInfo;
    using List = std::vector<ReleaseInfo>;
    struct Case {
        std::string body;
        updater::ReleaseFetchResult expected;
    };
    // Of the six elements in the second body only two survive: those with a missing, empty or
    // numeric tag and the bare 7 are skipped. An empty name becomes "Sürüm Notu", a null body or
    // missing date becomes empty, and " v2 " keeps its spaces.
    const Case cases[] = {
        {R"({"message": "API rate limit exceeded"})", List{}},
        {R"([{"name": "no tag"}, {"tag_name": ""}, 7, {"tag_name": 3},
             {"tag_name": " v2 ", "name": "", "published_at": "2024-05-01T10:00:00Z", "body": " notes\r\n"},
             {"tag_name": "v1", "name": "First", "body": null}])",
         List{{" v2 ", "Sürüm Notu", "2024-05-01T10:00:00Z", " notes\r\n"}, {"v1", "First", "", ""}}},
        {"[]", List{}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(updater::parse_release_list(test.body), test.expected) << test.body;
    }
    // A number beyond a double is the reader's own kind of failure, and the
    // server decides the body.
    for (const char* body : {"[{", "[1e400]", R"([{"tag_name": "v1", "name": -1e999}])"}) {
        // 1e400 is valid JSON but exceeds the largest double, about 1.8e308. It must come back as
        // an error text like the cut-off "[{", not as an exception.
        const auto broken = updater::parse_release_list(body);
        ASSERT_TRUE(std::holds_alternative<std::string>(broken)) << body;
        EXPECT_TRUE(std::get<std::string>(broken).starts_with("JSON parse hatası: ")) << body;
    }
}

// Uses the fixture only for its service. Before anything is published the fetch fails, which gives
// the connection text.
TEST_F(ShaderCache, ReleaseListFromTheService) {
    EXPECT_EQ(updater::fetch_release_list(service.bases),
              updater::ReleaseFetchResult{"GitHub Releases bağlantısı kurulamadı."});
    // Python's json writes the answer: every element comes back in order.
    const std::string answer =
        Python("import json\nprint(json.dumps([{'tag_name': f'v{i}', 'name': f'R{i}', "
               "'body': 'ü\\n' * i} for i in range(40)]))",
               {});
    // json.dumps writes "ü" as an escape, so reading it back also tests the decoding to UTF-8.
    // Element i repeats its line i times, which is why list[3] has three lines.
    service.Publish(updater::release_list_url(service.bases), answer);
    const auto result = updater::fetch_release_list(service.bases);
    ASSERT_TRUE(std::holds_alternative<std::vector<updater::ReleaseInfo>>(result));
    const auto& list = std::get<std::vector<updater::ReleaseInfo>>(result);
    // Stops the test on a short list, so that list[39] below stays in range.
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list[39].tag_name, "v39");
    EXPECT_EQ(list[3].body, "ü\nü\nü\n");
}

} // namespace
