/*
 * Builds small folder trees in temporary directories and checks three layers of the game search:
 * the yes-or-no test for a single folder, the recursive walk that collects games below a root, and
 * the merge of several roots into one list. Files are mostly sparse, so sizes in the megabytes
 * cost little disk space. The expected values pin down the edges: sizes at and just under the
 * limits, letter case, links, depth, and text that is not UTF-8. The last test covers the choice
 * of roots itself and has to change HOME for the whole process, so it restores the variable after
 * each case.
 */
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launcher/file_tree.h"
#include "scanner/game_dir_check.h"
#include "scanner/game_scan.h"
#include "support/temp_dir.h"

namespace {

using namespace Launcher::scanner;
using LauncherTest::SparseFile;
using LauncherTest::WriteFile;
namespace fs = std::filesystem;
using namespace std::string_literals;

// The smallest size accepted for the executable: the table below expects 1'000'000 bytes to pass
// and 999'999 to fail.
constexpr std::uintmax_t ExecutableBytes = 1'000'000;
// The same kind of limit for the description file: 100 bytes pass and 99 fail.
constexpr std::uintmax_t DescriptionBytes = 100;

// The smallest game folder: lower-case names, an EXEC folder.
void MakeGame(const fs::path& folder, std::string_view description = {}) {
    // Nothing has created the folder yet, so the helper must make missing parents itself.
    SparseFile(folder / "eboot.bin", ExecutableBytes);
    // Without a text the file has the required size but holds no id or version, so a scan of such
    // a game is expected to report the default ones.
    if (description.empty()) {
        SparseFile(folder / "sce_sys" / "param.sfo", DescriptionBytes);
    } else {
        WriteFile(folder / "sce_sys" / "param.sfo", description);
    }
    fs::create_directories(folder / "EXEC");
}

// One folder layout and the verdict expected for it. Names are relative to a fresh temporary
// folder and may contain slashes.
struct GameDirCase {
    std::string label;
    std::vector<std::pair<std::string, std::uintmax_t>> files; // sparse files and sizes
    std::vector<std::string> folders;
    bool valid;
};

// Most cases start from a valid game and change one thing. Content folder names count in all-lower
// or all-upper case: "exec" and "GERMAN" pass, while "Exec" and "Data" do not.
TEST(IsValidGameDir, NeedsExecutableDescriptionAndContentFolder) {
    // Some cases hold two names that differ only in letter case, such as eboot.bin and EBOOT.BIN,
    // so the temporary folder must lie on a case-sensitive file system. The choice between the two
    // is made before the size is looked at: a 10-byte eboot.bin fails the folder although
    // EBOOT.BIN has 5'000'000 bytes.
    const std::vector<GameDirCase> cases{
        {"upper-case names at the thresholds",
         {{"EBOOT.BIN", 1'000'000}, {"SCE_SYS/PARAM.SFO", 100}},
         {"exec"},
         true},
        {"executable one byte short",
         {{"eboot.bin", 999'999}, {"sce_sys/param.sfo", 100}},
         {"EXEC"},
         false},
        {"description one byte short",
         {{"eboot.bin", 1'000'000}, {"sce_sys/param.sfo", 99}},
         {"EXEC"},
         false},
        {"a small eboot.bin is chosen before a large EBOOT.BIN",
         {{"eboot.bin", 10}, {"EBOOT.BIN", 5'000'000}, {"sce_sys/param.sfo", 100}},
         {"EXEC"},
         false},
        {"a folder named eboot.bin is passed over",
         {{"EBOOT.BIN", 5'000'000}, {"sce_sys/param.sfo", 100}},
         {"eboot.bin", "EXEC"},
         true},
        {"a small first description fails even beside a large one",
         {{"eboot.bin", 1'000'000}, {"sce_sys/param.sfo", 10}, {"SCE_SYS/PARAM.SFO", 500}},
         {"EXEC"},
         false},
        {"mixed-case description names",
         {{"eboot.bin", 1'000'000}, {"SCE_SYS/param.sfo", 100}},
         {"EXEC"},
         true},
        {"no content folder",
         {{"eboot.bin", 1'000'000}, {"sce_sys/param.sfo", 100}},
         {"Exec", "Data"},
         false},
        {"data folder", {{"eboot.bin", 1'000'000}, {"sce_sys/param.sfo", 100}}, {"data"}, true},
        {"upper-case language folder",
         {{"eboot.bin", 1'000'000}, {"sce_sys/param.sfo", 100}},
         {"GERMAN"},
         true},
        {"lower-case language folder",
         {{"eboot.bin", 1'000'000}, {"sce_sys/param.sfo", 100}},
         {"portuguese"},
         true},
        {"module folder",
         {{"eboot.bin", 1'000'000}, {"sce_sys/param.sfo", 100}},
         {"SCE_MODULE"},
         true},
        {"no executable", {{"sce_sys/param.sfo", 100}}, {"EXEC"}, false},
        {"no description", {{"eboot.bin", 1'000'000}}, {"EXEC"}, false},
    };
    for (const GameDirCase& test : cases) {
        SCOPED_TRACE(test.label);
        // A new directory for each case keeps one layout from completing the next.
        const ZyrnTest::TempDir dir;
        for (const auto& [name, bytes] : test.files) {
            SparseFile(dir.Path() / name, bytes);
        }
        for (const std::string& name : test.folders) {
            fs::create_directories(dir.Path() / name);
        }
        EXPECT_EQ(is_valid_game_dir(dir.Path()), test.valid);
    }
}

// A link's own size is just the length of its target path, far below the limits, so the game
// passes only if sizes and types are taken from the targets.
TEST(IsValidGameDir, FollowsLinksAndRefusesWhatIsNoFolder) {
    const ZyrnTest::TempDir dir;
    const fs::path store = dir.Path() / "store";
    SparseFile(store / "big.bin", 2'000'000);
    SparseFile(store / "param.sfo", 200);
    fs::create_directories(store / "exec");
    const fs::path game = dir.Path() / "game";
    fs::create_directories(game / "sce_sys");
    fs::create_symlink(store / "big.bin", game / "eboot.bin");
    fs::create_symlink(store / "param.sfo", game / "sce_sys" / "param.sfo");
    fs::create_directory_symlink(store / "exec", game / "EXEC");
    EXPECT_TRUE(is_valid_game_dir(game));
    fs::create_directory_symlink(game, dir.Path() / "game_link");
    EXPECT_TRUE(is_valid_game_dir(dir.Path() / "game_link"));
    // A regular file and a path that does not exist must both give a plain false, not an
    // exception.
    EXPECT_FALSE(is_valid_game_dir(store / "big.bin"));
    EXPECT_FALSE(is_valid_game_dir(dir.Path() / "missing"));
}

// Keeps the order of the candidates, which the test of scan_roots relies on to check sorting.
std::vector<fs::path> Paths(const std::vector<GameCandidate>& found) {
    std::vector<fs::path> paths;
    for (const GameCandidate& candidate : found) {
        paths.push_back(candidate.path);
    }
    return paths;
}

// Depth is counted in folders below the root: 1/2/3/4/5/six_down is the sixth level and still
// found, while one more folder in between puts a game out of reach.
TEST(ScanGameDirs, FindsGamesSixLevelsDownOutsideSkippedFolders) {
    const ZyrnTest::TempDir dir;
    const fs::path root = dir.Path();
    // "Program Files (x64)" and "targets" come close to skipped names, which shows that the whole
    // name is compared and not its beginning. The name with the byte 0xFF shows that a folder need
    // not be valid UTF-8 to be entered.
    const std::vector<fs::path> found_games{
        root / "top",
        root / "1" / "2" / "3" / "4" / "5" / "six_down",
        root / std::string{"bad\xFF"} / "game",
        root / "Program Files (x64)" / "game",
        root / "targets" / "game",
    };
    // The odd capitals, as in "Node_Modules" and "TARGET", show that skipped names match in any
    // letter case.
    const std::vector<fs::path> missed_games{
        root / "1" / "2" / "3" / "4" / "5" / "6" / "seven_down",
        root / ".hidden" / "game",
        root / "PROGRAM FILES" / "game",
        root / "program files (X86)" / "game",
        root / "a" / "Node_Modules" / "game",
        root / "a" / "TARGET" / "game",
        root / "AppData" / "game",
        root / "top" / "inner", // a game folder is not entered
    };
    for (const fs::path& game : found_games) {
        MakeGame(game);
    }
    for (const fs::path& game : missed_games) {
        MakeGame(game);
    }
    // Links are followed, and a link back up cannot make the walk endless.
    fs::create_directory_symlink(root, root / "a" / "loop");

    std::vector<GameCandidate> found;
    scan_game_dirs(root, 0, found);
    std::vector<fs::path> paths = Paths(found);
    // The order of the walk is not part of this test, so both lists are sorted before they are
    // compared.
    std::ranges::sort(paths);
    // Through the loop the games reappear below root/a/loop, within the depth.
    std::erase_if(paths, [&](const fs::path& path) {
        // For example, root/a/loop/top is three levels down and may be found a second time under
        // that name.
        return path.string().starts_with((root / "a" / "loop").string());
    });
    // Comparing the full lists catches a missing game as well as one that should have been
    // skipped.
    std::vector<fs::path> expected = found_games;
    std::ranges::sort(expected);
    EXPECT_EQ(paths, expected);
}

// The expected title is the same in all cases, and no description contains it. When no id or
// version can be read, CUSA20000 and 01.00 are expected instead.
TEST(ScanGameDirs, DescribesEachGameFromItsDescriptionAndExecutable) {
    struct Case {
        std::string label;
        std::string description;
        std::string title_id;
        std::string version;
    };
    // These 120 zero bytes lift each description over the 100-byte minimum; without them the
    // folder would not count as a game and nothing would be found.
    const std::string padding(120, '\0');
    // Literals are split after \0 and \xC3 because the digits that follow would otherwise be read
    // as part of the escape. The s suffix keeps the text behind the zero byte. A version takes
    // five bytes: "01.0" at the end of the file is one short and yields the default. In "01.0\xC3"
    // followed by "01.07" the first match is spoiled, and the later one is not used in its place.
    const std::vector<Case> cases{
        {"the other region's id and a version",
         padding +
             "CUSA10000\0"
             "01.05"s +
             padding,
         "CUSA10000", "01.05"},
        {"the first version wins", padding + "01.09 then 01.02", "CUSA20000", "01.09"},
        {"an id in a description that is no UTF-8 is not read", padding + "CUSA10000 01.03 \xFF",
         "CUSA20000", "01.03"},
        {"a version cut short by the end of the file", padding + "01.0", "CUSA20000", "01.00"},
        {"a version whose fifth byte is no UTF-8",
         padding + "01.0\xC3"
                   "01.07",
         "CUSA20000", "01.00"},
        {"a multi-byte fifth character is not complete", padding + "01.0\xC3\xA9", "CUSA20000",
         "01.00"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        const ZyrnTest::TempDir dir;
        MakeGame(dir.Path() / "game", test.description);
        std::vector<GameCandidate> found;
        scan_game_dirs(dir.Path(), 0, found);
        // Stops here if the count is wrong, since the lines below index the first element.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].title, "Skarvald® III Remastered");
        EXPECT_EQ(found[0].title_id, test.title_id);
        EXPECT_EQ(found[0].version, test.version);
    }
}

// The folder test accepts upper-case names, but the details are expected from the lower-case paths
// alone. So the id and version written into PARAM.SFO are not reported, and the 3 MiB executable
// counts as size zero.
TEST(ScanGameDirs, UpperCaseOnlyGameKeepsDefaultsAndSizeZero) {
    const ZyrnTest::TempDir dir;
    const fs::path upper = dir.Path() / "upper";
    SparseFile(upper / "EBOOT.BIN", 3 * 1048576);
    WriteFile(upper / "SCE_SYS" / "PARAM.SFO", std::string(100, 'x') + "CUSA10000 01.07");
    fs::create_directories(upper / "EXEC");
    const fs::path lower = dir.Path() / "lower";
    MakeGame(lower);
    // 3 MiB plus half a MiB is 3'670'016 bytes, reported as 3.5. That value is exact in a float,
    // so it can be compared with plain equality.
    fs::resize_file(lower / "eboot.bin", 3 * 1048576 + 524288);

    std::vector<GameCandidate> found;
    scan_game_dirs(dir.Path(), 0, found);
    // Sorting by path puts "lower" at index 0 and "upper" at index 1.
    std::ranges::sort(found, {}, &GameCandidate::path);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].size_mb, 3.5f);
    EXPECT_EQ(found[1].path, upper);
    EXPECT_EQ(found[1].title_id, "CUSA20000");
    EXPECT_EQ(found[1].version, "01.00");
    EXPECT_EQ(found[1].size_mb, 0.0f);
}

// The upper-case description makes the folder a valid game, while the lower-case name, which is
// looked at first, is a pipe. Opening a pipe for reading normally waits for a writer, and none
// ever comes here, so a scan that opened it that way would hang.
TEST(ScanGameDirs, PipeInPlaceOfTheDescriptionDoesNotBlock) {
    const ZyrnTest::TempDir dir;
    const fs::path game = dir.Path() / "game";
    SparseFile(game / "eboot.bin", ExecutableBytes);
    SparseFile(game / "SCE_SYS" / "PARAM.SFO", DescriptionBytes);
    fs::create_directories(game / "sce_sys");
    ASSERT_EQ(::mkfifo((game / "sce_sys" / "param.sfo").c_str(), 0600), 0);
    fs::create_directories(game / "EXEC");
    std::vector<GameCandidate> found;
    scan_game_dirs(dir.Path(), 0, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].version, "01.00");
}

// The games a and b lie below both roots, z below just one. They are created out of order, and the
// inner root is given first, so the expected order must come from sorting.
TEST(ScanRoots, ListsAFolderReachedFromTwoRootsOnceInPathOrder) {
    const ZyrnTest::TempDir dir;
    const fs::path home = dir.Path() / "home";
    MakeGame(home / "games" / "b");
    MakeGame(home / "games" / "a");
    // Paths compare element by element, so a result that kept the doubled slash would still equal
    // the expected path.
    MakeGame(home / "z");
    // The working folder inside the home folder, given with a doubled slash.
    const fs::path working = home.string() + "//games";
    const std::vector<GameCandidate> found = scan_roots({working, home});
    const std::vector<fs::path> expected{home / "games" / "a", home / "games" / "b", home / "z"};
    EXPECT_EQ(Paths(found), expected);
}

// Sets HOME (or unsets it) while alive.
class HomeVariable {
public:
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned.
    explicit HomeVariable(const char* value) {
        if (const char* old = std::getenv("HOME")) {
            saved = old;
        }
        if (value != nullptr) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    // Puts the variable back as it was, including the state of not being set at all.
    ~HomeVariable() {
        if (saved) {
            ::setenv("HOME", saved->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    // Empty when HOME was not set, which differs from HOME set to an empty string.
    std::optional<std::string> saved;
};

// The mount folders depend on the machine, so the expected list takes in those that exist, in the
// fixed order. A HOME that is not valid UTF-8 is treated like a missing one and gives /home.
TEST(SearchRoots, WorkingFolderThenHomeThenMountRoots) {
    std::vector<fs::path> mounts;
    for (const char* mount : {"/run/media", "/media", "/mnt"}) {
        if (fs::is_directory(mount)) {
            mounts.emplace_back(mount);
        }
    }
    const struct {
        const char* home;
        fs::path expected;
    } cases[] = {{"/somewhere/home", "/somewhere/home"}, {"/bad\xFF", "/home"}, {nullptr, "/home"}};
    for (const auto& test : cases) {
        // Lives for one round, so the real HOME is back before the next case begins.
        const HomeVariable home{test.home};
        std::vector<fs::path> expected{fs::current_path(), test.expected};
        expected.insert(expected.end(), mounts.begin(), mounts.end());
        EXPECT_EQ(search_roots(), expected);
    }
}

} // namespace
