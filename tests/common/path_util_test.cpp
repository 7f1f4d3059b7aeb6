/*
 * Checks how the table of user directories is built and changed, how paths are validated and
 * measured, and how a game is found by its id. The table depends on the environment and the
 * working directory at load, so each of those cases runs in a child process that is told which
 * root to expect. The other tests build small file trees in temporary directories, and the one
 * that changes the table puts the old entry back. The search tests share a fixture that lays out
 * game folders.
 */
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Common::FS::PathType;

// The order matters: entry n - 1 is the folder name for the PathType with value n, and value 0 is
// the root itself. A new type needs its name at the matching place, and the bounds 18 and 19 in
// the child test must move with it.
constexpr const char* SubDirectories[] = {
    "log",     "screenshots", "shader",        "temp",           "data",  "sys_modules",
    "download", "captures",   "cheats",        "patches",        "game_data",
    "custom_trophy", "custom_configs", "cache", "fonts", "trophy", "home", "custom_modules",
};

// Creates the parent folders first, because an ofstream does not make them. An existing file is
// truncated, so the default text leaves an empty file. The stream is a temporary, closed at the
// end of its statement, so the contents are written out before the caller goes on.
void Touch(const fs::path& path, const std::string& text = {}) {
    fs::create_directories(path.parent_path());
    std::ofstream{path} << text;
}

// Runs in a child whose environment the parent chose. EXPECTED_ROOT is the
// root the table must have; EXPECT_TREE=0 when the tree cannot be created.
TEST(UserPathsChild, Run) {
    ZYRN_CHILD_ONLY();
    const fs::path root = std::getenv("EXPECTED_ROOT");
    EXPECT_EQ(Common::FS::GetUserPath(PathType::Root), root);
    for (u32 type = 1; type <= 18; ++type) {
        EXPECT_EQ(Common::FS::GetUserPath(static_cast<PathType>(type)),
                  root / SubDirectories[type - 1]);
    }
    EXPECT_THROW(Common::FS::GetUserPath(static_cast<PathType>(19)), std::out_of_range);
    // When the root is a plain file it cannot hold subfolders, so only the table entries above are
    // checked.
    if (std::string{std::getenv("EXPECT_TREE")} == "0") {
        return;
    }
    EXPECT_TRUE(fs::is_directory(root));
    for (const char* name : SubDirectories) {
        EXPECT_TRUE(fs::is_directory(root / name)) << name;
    }
    const fs::path notice = root / "custom_trophy" / "Notice.txt";
    // The exact size pins the whole notice text and also fails for a file left empty, which is
    // what the explicit root case starts with.
    EXPECT_EQ(fs::file_size(notice), 615u);
    std::ifstream in{notice};
    std::string first_line;
    std::getline(in, first_line);
    EXPECT_EQ(first_line, std::string(32, '+'));
    EXPECT_EQ(Common::FS::GetUserPathString(PathType::Cache), (root / "cache").native());
}

TEST(UserPaths, RootFollowsTheEnvironmentAtLoad) {
    ZyrnTest::TempDir tmp;
    // One working directory holds a user folder, one a plain file of that name, and one neither,
    // so a case picks its situation by where the child starts.
    const fs::path with_user = tmp.Path() / "with_user";
    const fs::path with_user_file = tmp.Path() / "with_user_file";
    const fs::path plain = tmp.Path() / "plain";
    fs::create_directories(with_user / "user");
    fs::create_directories(plain);
    Touch(with_user_file / "user");
    // A notice the user emptied is written again.
    const fs::path explicit_root = tmp.Path() / "explicit" / "nested";
    Touch(explicit_root / "custom_trophy" / "Notice.txt");

    struct Case {
        const char* name;
        ZyrnTest::EnvChanges env;
        fs::path working_dir;
        fs::path expected_root;
        // False when the expected root cannot become a directory tree, here because a file has its
        // name.
        bool tree = true;
    };
    const std::string xdg = (tmp.Path() / "xdg").native();
    const std::string home = (tmp.Path() / "home").native();
    // The cases fix the order of choice: ZYRN_GPU_USER_DIR, then "user" in the working directory,
    // then XDG_DATA_HOME, then .local/share under HOME. An empty variable counts as unset. The
    // first two are used as they stand, while the last two get a "quarn" folder added.
    const Case cases[] = {
        {"explicit variable wins over a user folder",
         {{"ZYRN_GPU_USER_DIR", explicit_root.native()}, {"XDG_DATA_HOME", xdg}},
         with_user,
         explicit_root},
        {"user folder in the working directory",
         {{"ZYRN_GPU_USER_DIR", std::nullopt}, {"XDG_DATA_HOME", xdg}},
         with_user,
         with_user / "user"},
        {"a file named user counts too",
         {{"ZYRN_GPU_USER_DIR", std::nullopt}, {"XDG_DATA_HOME", xdg}},
         with_user_file,
         with_user_file / "user",
         false},
        {"XDG_DATA_HOME",
         {{"ZYRN_GPU_USER_DIR", std::nullopt}, {"XDG_DATA_HOME", xdg}, {"HOME", home}},
         plain,
         tmp.Path() / "xdg" / "quarn"},
        {"empty XDG_DATA_HOME falls to HOME",
         {{"ZYRN_GPU_USER_DIR", std::nullopt}, {"XDG_DATA_HOME", ""}, {"HOME", home}},
         plain,
         tmp.Path() / "home" / ".local" / "share" / "quarn"},
        {"unset XDG_DATA_HOME falls to HOME",
         {{"ZYRN_GPU_USER_DIR", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", home}},
         plain,
         tmp.Path() / "home" / ".local" / "share" / "quarn"},
        {"an empty variable names no directory",
         {{"ZYRN_GPU_USER_DIR", ""}, {"XDG_DATA_HOME", xdg}},
         plain,
         tmp.Path() / "xdg" / "quarn"},
    };
    for (const Case& c : cases) {
        // A copy, because the case table is const and the two expectation variables are added for
        // each run.
        ZyrnTest::EnvChanges env = c.env;
        env["EXPECTED_ROOT"] = c.expected_root.native();
        env["EXPECT_TREE"] = c.tree ? "1" : "0";
        const auto result = ZyrnTest::RunTestInChild("UserPathsChild.Run", env, c.working_dir);
        EXPECT_EQ(result.exit_code, 0) << c.name << "\n" << result.output;
    }
    // The case whose root is a file must not put its subfolders into the working directory
    // instead.
    EXPECT_FALSE(fs::exists(with_user_file / "log"));
}

TEST(PathUtil, ValidatePathBounds) {
    ZyrnTest::StderrCapture capture;
    // The limit is exclusive: 1023 characters pass and 1024 do not. Each refusal is also logged
    // with its path, which the capture checks below.
    EXPECT_TRUE(Common::FS::ValidatePath(std::string(1023, 'a')));
    EXPECT_FALSE(Common::FS::ValidatePath(std::string(1024, 'a')));
    EXPECT_FALSE(Common::FS::ValidatePath(""));
    EXPECT_NE(capture.Text().find("Input path is too long, path=aaa"), std::string::npos);
    EXPECT_NE(capture.Text().find("<Error> path_util.cpp:"), std::string::npos);
    EXPECT_NE(capture.Text().find("Input path is empty, path=\n"), std::string::npos);
}

TEST(PathUtil, SetUserPathTakesOnlyDirectories) {
    ZyrnTest::TempDir tmp;
    // The table is shared by the whole process, so the old entry is kept here and restored at the
    // end for tests that run later.
    const fs::path before = Common::FS::GetUserPath(PathType::Fonts);
    {
        ZyrnTest::StderrCapture capture;
        Common::FS::SetUserPath(PathType::Fonts, tmp.Path() / "missing");
        EXPECT_NE(capture.Text().find("Filesystem object at new_path=" +
                                      (tmp.Path() / "missing").native() +
                                      " is not a directory"),
                  std::string::npos);
    }
    // A refused path must change neither the table nor the disk: the entry stays and the missing
    // folder is not created.
    EXPECT_EQ(Common::FS::GetUserPath(PathType::Fonts), before);
    EXPECT_FALSE(fs::exists(tmp.Path() / "missing"));
    Common::FS::SetUserPath(PathType::Fonts, tmp.Path());
    EXPECT_EQ(Common::FS::GetUserPath(PathType::Fonts), tmp.Path());
    Common::FS::SetUserPath(PathType::Fonts, before);
}

TEST(PathUtil, DirectorySizeCountsRegularFiles) {
    ZyrnTest::TempDir tmp;
    // A missing directory and an empty one both give 0, so the result alone cannot tell them
    // apart.
    EXPECT_EQ(Common::FS::GetDirectorySize(tmp.Path() / "missing"), 0u);
    EXPECT_EQ(Common::FS::GetDirectorySize(tmp.Path()), 0u);
    Touch(tmp.Path() / "a.bin", std::string(100, 'x'));
    Touch(tmp.Path() / "sub" / "deeper" / "b.bin", std::string(23, 'y'));
    // The expected total is 100 for a.bin, 23 for b.bin and 100 again through link_to_file, or
    // 223. Walking link_to_dir as well would count b.bin twice and give 246.
    fs::create_directory_symlink(tmp.Path() / "sub", tmp.Path() / "link_to_dir");
    fs::create_symlink(tmp.Path() / "a.bin", tmp.Path() / "link_to_file");
    // The file link counts with its target's size; the directory link is not walked.
    EXPECT_EQ(Common::FS::GetDirectorySize(tmp.Path()), 223u);
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty
// temporary tree.
class FindGameTest : public ::testing::Test {
protected:
    ZyrnTest::TempDir tmp;

    // Makes the two files a game folder needs and returns the path of eboot.bin, which is also
    // what a successful search returns. With with_param false the folder has the right name but
    // must be passed over.
    fs::path MakeGame(const fs::path& dir, bool with_param = true) {
        Touch(dir / "eboot.bin");
        if (with_param) {
            Touch(dir / "sce_sys" / "param.sfo");
        }
        return dir / "eboot.bin";
    }

    std::optional<fs::path> Find(const fs::path& dir, int depth) {
        return Common::FS::FindGameByID(dir, "CUSA10000", depth);
    }
};

TEST_F(FindGameTest, DirectCandidates) {
    const fs::path self = MakeGame(tmp.Path() / "CUSA10000");
    // Depth 0 still covers the given folder itself and its direct child with that name; a negative
    // depth finds nothing.
    EXPECT_EQ(Find(tmp.Path() / "CUSA10000", 0), self);
    EXPECT_EQ(Find(tmp.Path(), 0), self);
    EXPECT_EQ(Find(tmp.Path(), -1), std::nullopt);

    // A second temporary directory, so that the plain CUSA10000 folder in tmp cannot be the match.
    // The packed candidate here is a folder whose name ends in .zar.
    ZyrnTest::TempDir zar;
    const fs::path packed = MakeGame(zar.Path() / "CUSA10000.zar");
    EXPECT_EQ(Common::FS::FindGameByID(zar.Path(), "CUSA10000", 0), packed);
}

TEST_F(FindGameTest, DepthBoundsTheSearch) {
    const fs::path game = MakeGame(tmp.Path() / "games" / "installed" / "CUSA10000");
    // Each level down costs one: games/installed checks its own candidates at depth 0.
    EXPECT_EQ(Find(tmp.Path(), 1), std::nullopt);
    // tmp is searched with depth 2, games with 1 and games/installed with 0, where the game is a
    // direct child. Starting from 1, the search ends at games.
    EXPECT_EQ(Find(tmp.Path(), 2), game);
}

TEST_F(FindGameTest, NeedsParamFile) {
    MakeGame(tmp.Path() / "CUSA10000", false);
    MakeGame(tmp.Path() / "a" / "CUSA10000", false);
    EXPECT_EQ(Find(tmp.Path(), 5), std::nullopt);
    // The search must go on past both incomplete folders, one directly in tmp and one in a
    // subfolder, and still find the complete one.
    const fs::path linked = MakeGame(tmp.Path() / "elsewhere" / "CUSA10000");
    EXPECT_EQ(Find(tmp.Path(), 5), linked);
}

TEST_F(FindGameTest, FollowsDirectoryLinks) {
    ZyrnTest::TempDir other;
    const fs::path game = MakeGame(other.Path() / "CUSA10000");
    fs::create_directory_symlink(other.Path(), tmp.Path() / "link");
    // The result keeps the path through the link instead of resolving it, so it differs from game
    // as text. The next check confirms that both name the same file.
    EXPECT_EQ(Find(tmp.Path(), 1), tmp.Path() / "link" / "CUSA10000" / "eboot.bin");
    EXPECT_TRUE(fs::equivalent(*Find(tmp.Path(), 1), game));
}

} // namespace
