/*
 * Checks the two lookups that locate the engine's program. find_engine_binary tries two file names
 * in bin, out and the base folder; find_file_recursive searches a whole tree for one name. Both
 * accept a link that leads to a file and pass over folders and dangling links. Each test builds
 * its tree in a temporary folder and compares the path that is returned.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/file_tree.h"
#include "runner/engine_binary.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Launcher::runner::find_engine_binary;
using Launcher::runner::find_file_recursive;
using LauncherTest::TempDir;
using LauncherTest::WriteFile;

// The entries are created below a new base folder in the order files, folders, links. The expected
// path is relative to that base, and std::nullopt means that nothing may be found.
struct EngineCase {
    std::string label;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> links; // link, target
    std::optional<std::string> expected;
};

TEST(FindEngineBinary, TriesBinOutAndTheBaseFolderInOrder) {
    // The place outranks the name: bin/zyrn-probe wins over out/brenvale-probe. Within bin,
    // brenvale-probe comes before zyrn-probe.
    const std::vector<EngineCase> cases{
        {"nothing", {}, {}, {}, std::nullopt},
        {"every place", {"bin/brenvale-probe", "bin/zyrn-probe", "out/brenvale-probe", "zyrn-probe"},
         {}, {}, "bin/brenvale-probe"},
        {"second name in bin before out", {"bin/zyrn-probe", "out/brenvale-probe"}, {}, {},
         "bin/zyrn-probe"},
        {"out before the base folder", {"out/zyrn-probe", "brenvale-probe"}, {}, {},
         "out/zyrn-probe"},
        {"the base folder last", {"zyrn-probe"}, {}, {}, "zyrn-probe"},
        {"folders of the engine's names are passed over", {"out/zyrn-probe"},
         {"bin/brenvale-probe", "bin/zyrn-probe"}, {}, "out/zyrn-probe"},
        {"a link to a file counts", {"engines/real"}, {},
         {{"bin/zyrn-probe", "../engines/real"}}, "bin/zyrn-probe"},
        {"a dangling link does not", {"brenvale-probe"}, {},
         {{"bin/brenvale-probe", "../gone"}}, "brenvale-probe"},
    };
    for (const EngineCase& test : cases) {
        SCOPED_TRACE(test.label);
        const TempDir base;
        for (const auto& file : test.files) {
            WriteFile(base.Path() / file);
        }
        for (const auto& folder : test.folders) {
            fs::create_directories(base.Path() / folder);
        }
        for (const auto& [link, target] : test.links) {
            fs::create_directories((base.Path() / link).parent_path());
            // The target is stored as written and resolved from the link's own folder, so
            // ../engines/real in bin leads to engines/real in the base. Creating a link does not
            // need the target to exist, which is how the dangling case is made.
            fs::create_symlink(target, base.Path() / link);
        }
        const auto found = find_engine_binary(base.Path());
        if (test.expected) {
            EXPECT_EQ(found, base.Path() / *test.expected);
        } else {
            EXPECT_FALSE(found);
        }
    }
}

// The entries of a folder in the order the system lists them.
std::vector<fs::path> Listed(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator{folder}) {
        entries.push_back(entry.path());
    }
    return entries;
}

TEST(FindFileRecursive, GoesDepthFirstInTheListedOrder) {
    const TempDir dir;
    const fs::path root = dir.Path() / "squashfs-root";
    // Two subfolders, one holding the file deep down, the other at once: the
    // one listed first wins whatever its depth.
    WriteFile(root / "a" / "x" / "y" / "brenvale-probe");
    WriteFile(root / "b" / "brenvale-probe");
    // The file system decides the listing order, so the expectation is taken from the finished
    // folder instead of assuming that a comes before b.
    const std::vector<fs::path> top = Listed(root);
    ASSERT_EQ(top.size(), 2u);
    const fs::path expected = top[0].filename() == "a" ? root / "a/x/y/brenvale-probe"
                                                       : root / "b/brenvale-probe";
    EXPECT_EQ(find_file_recursive(root, "brenvale-probe"), expected);
    // Starting at a leaves b out of the search, so the deep file is found whichever folder is
    // listed first.
    EXPECT_EQ(find_file_recursive(root / "a", "brenvale-probe"), root / "a/x/y/brenvale-probe");
}

TEST(FindFileRecursive, MatchesRegularFilesAndEntersOnlyRealFolders) {
    const TempDir dir;
    const fs::path root = dir.Path() / "root";
    WriteFile(dir.Path() / "outside" / "zyrn-probe");
    WriteFile(dir.Path() / "target-file");
    fs::create_directories(root / "zyrn-probe" / "inner");
    // The folder behind this link does hold a zyrn-probe, so a search that followed the link would
    // return it and fail the first check below.
    fs::create_directory_symlink(dir.Path() / "outside", root / "linked-folder");
    fs::create_symlink(dir.Path() / "gone", root / "inner-gone");

    // A linked folder is not entered; a folder of the name is not a match.
    EXPECT_FALSE(find_file_recursive(root, "zyrn-probe"));
    // A folder of the name is still searched.
    WriteFile(root / "zyrn-probe" / "inner" / "zyrn-probe");
    // The outer zyrn-probe is a folder and is passed over as a match, yet the search goes on
    // through it to the file of the same name.
    EXPECT_EQ(find_file_recursive(root, "zyrn-probe"), root / "zyrn-probe/inner/zyrn-probe");
    // A link to a file matches under the link's own name; a dangling one never.
    fs::create_symlink(dir.Path() / "target-file", root / "zyrn-probe" / "inner" / "brenvale-probe");
    // This dangling link is the one entry named gpu, so comparing names without looking at the
    // target would wrongly report it.
    fs::create_symlink(dir.Path() / "gone", root / "zyrn-probe" / "gpu");
    EXPECT_EQ(find_file_recursive(root, "brenvale-probe"),
              root / "zyrn-probe/inner/brenvale-probe");
    EXPECT_FALSE(find_file_recursive(root, "gpu"));
    // A start folder that does not exist, or a file given in its place, yields no result rather
    // than an exception.
    EXPECT_FALSE(find_file_recursive(dir.Path() / "missing", "zyrn-probe"));
    EXPECT_FALSE(find_file_recursive(dir.Path() / "target-file", "zyrn-probe"));
}

} // namespace
