/*
 * Checks the overlay that build_mod_overlay makes from a game folder and a mods folder: a tree in
 * which modded files are copies and the rest links back into the game. The fixture lays out a tiny
 * game; each test adds mods, builds, and looks at the files, the links and the log text.
 * TreeState, taken before and after, shows that the game itself was not altered. ReachableFiles
 * compares the overlay with the one the mod script makes from the same input.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "launcher/file_tree.h"
#include "launcher/test_files.h"
#include "mods/mod_overlay.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace {

using namespace Launcher::mods;
using Launcher::Platform::RunCaptured;
using Launcher::Platform::RunOutput;
using LauncherTest::ReadText;
using LauncherTest::WriteFile;
namespace fs = std::filesystem;

// The argument after the script becomes $0 and the folder $1. The path is thus never pasted into
// the script text, and spaces or quotes in it do no harm.
RunOutput Shell(const std::string& script, const fs::path& folder) {
    return RunCaptured({.program = "/bin/sh", .args = {"-c", script, "sh", folder.string()}});
}

// Everything about a tree that a write, removal, move, mode change or extra
// hard link would alter: paths, types, sizes, modes, link counts, times,
// link targets and file contents.
std::string TreeState(const fs::path& folder) {
    // The change time (%C@) is included because a write that puts the modification time back still
    // moves it. Access times are left out, as reading the files for their hashes may change them.
    // Sorting in the C locale makes two states comparable, since find prints in directory order.
    const RunOutput output =
        Shell("cd \"$1\" && find . -printf '%P|%y|%s|%m|%n|%T@|%C@|%l\\n' | LC_ALL=C sort && "
              "find . -type f -exec sha256sum {} + | LC_ALL=C sort",
              folder);
    EXPECT_TRUE(output.Success()) << output.stderr_text;
    return output.stdout_text;
}

// Every file reachable below the folder, links followed, with its content's
// hash: what the engine sees when it boots from the folder.
std::string ReachableFiles(const fs::path& folder) {
    // Running inside the folder keeps the paths relative, so overlays in different places compare
    // equal. Links and copies look alike here, which is why the tests check IsLink separately.
    const RunOutput output =
        Shell("cd \"$1\" && find -L . -type f -exec sha256sum {} + | LC_ALL=C sort", folder);
    EXPECT_TRUE(output.Success()) << output.stderr_text;
    return output.stdout_text;
}

bool IsLink(const fs::path& path) {
    // Looks at the entry itself and does not follow it. A missing path gives false as well.
    return fs::is_symlink(fs::symlink_status(path));
}

class ModOverlay : public testing::Test {
protected:
    void SetUp() override {
        // Each file holds its own relative path as content, so reading a file in the overlay tells
        // whether it is still the game's.
        for (const char* name : {"eboot.bin", "EXEC/a.bin", "EXEC/sub/deep.bin",
                                 "sce_module/libc.prx", "sce_sys/param.sfo", "english/voice.bin"}) {
            WriteFile(game / name, name);
        }
        // A read-only file. Its mode is part of TreeState, so a build or removal that loosened it
        // in the game would be caught.
        fs::permissions(game / "EXEC" / "sub" / "deep.bin", fs::perms::owner_read);
        fs::create_directories(mods);
    }

    std::optional<fs::path> Build(const std::vector<std::string>& disabled = {}) {
        return build_mod_overlay(game, out, mods, disabled);
    }

    // The mod script's overlay of the same mods, in an output folder of its own.
    RunOutput RunModScript() {
        // EXPECT does not leave the function, so the fallbacks below keep a null pointer from
        // being turned into a string.
        const char* python = std::getenv("ZYRN_TEST_PYTHON");
        const char* script = std::getenv("ZYRN_TEST_MODS_SCRIPT");
        EXPECT_TRUE(python != nullptr && script != nullptr) << "set by the test registration";
        return RunCaptured(
            {.program = python ? python : "python3",
             .args = {script ? script : "mods.py", game.string(), "--out",
                      (root.Path() / "script_out").string(), "--mods-dir", mods.string()}});
    }

    // Must stay the first field: the three paths below are initialised from it in declaration
    // order.
    ZyrnTest::TempDir root;
    fs::path game = root.Path() / "game";
    fs::path mods = root.Path() / "mods";
    fs::path out = root.Path() / "out";
};

TEST_F(ModOverlay, PlacesFilesAsTheModScriptDoesAndNeverChangesTheGame) {
    // The mods show the layouts accepted as content root: dvdroot_ps4, EXEC directly in the mod, a
    // Game folder, and app0 with dvdroot_ps4 inside. Files beside the root, such as alpha's
    // readme.txt, are not part of the overlay.
    WriteFile(mods / "alpha" / "dvdroot_ps4" / "EXEC" / "a.bin", "alpha");
    WriteFile(mods / "alpha" / "dvdroot_ps4" / "EXEC" / "new" / "n.bin", "n");
    WriteFile(mods / "alpha" / "readme.txt", "Author : A");
    WriteFile(mods / "beta" / "EXEC" / "a.bin", "beta");
    WriteFile(mods / "beta" / "EXEC" / "sub" / "b.bin", "b");
    WriteFile(mods / "gamma" / "Game" / "EXEC" / "x.bin", "x");
    WriteFile(mods / "delta" / "app0" / "dvdroot_ps4" / "english" / "voice.bin", "voice");
    WriteFile(mods / "epsilon" / "dvdroot_ps4" / "patch.xml", "<patch/>");
    WriteFile(mods / "epsilon" / "dvdroot_ps4" / "english" / "extra.bin", "extra");
    const std::string before = TreeState(game);

    std::optional<fs::path> overlay;
    {
        const ZyrnTest::StdoutCapture log;
        overlay = Build();
        // Counts copies, not distinct paths: two each from alpha and beta and one each from gamma,
        // delta and epsilon. Both versions of EXEC/a.bin count, and patch.xml does not.
        EXPECT_NE(log.Text().find("7 modified files"), std::string::npos) << log.Text();
    }
    ASSERT_TRUE(overlay);
    EXPECT_EQ(*overlay, out / "mod-game-launcher-overlay");
    EXPECT_TRUE(IsLink(*overlay / "eboot.bin"));
    // A folder no mod touches is linked whole. EXEC and EXEC/sub receive mod files, so they are
    // real folders, and their untouched entries are linked one by one.
    EXPECT_TRUE(IsLink(*overlay / "sce_module"));
    EXPECT_FALSE(IsLink(*overlay / "EXEC"));
    EXPECT_TRUE(IsLink(*overlay / "EXEC" / "sub" / "deep.bin"));
    EXPECT_FALSE(IsLink(*overlay / "EXEC" / "sub" / "b.bin"));
    EXPECT_FALSE(fs::exists(*overlay / "patch.xml"));
    EXPECT_EQ(TreeState(game), before);

    const RunOutput script = RunModScript();
    ASSERT_TRUE(script.Success()) << script.stderr_text;
    // The script prints the path of its overlay on its first line.
    const fs::path script_overlay = script.stdout_text.substr(0, script.stdout_text.find('\n'));
    EXPECT_EQ(ReachableFiles(*overlay), ReachableFiles(script_overlay));
    // Both alpha and beta bring this file; beta is applied later and wins.
    EXPECT_EQ(ReadText(*overlay / "EXEC" / "a.bin"), "beta");

    // A rebuild replaces the old overlay, removing it without reaching
    // through its links into the game.
    ASSERT_EQ(Build(), overlay);
    EXPECT_EQ(ReachableFiles(*overlay), ReachableFiles(script_overlay));
    EXPECT_EQ(TreeState(game), before);
}

TEST_F(ModOverlay, LeavesOutDisabledModsAndBuildsNothingWithoutEnabledOnes) {
    WriteFile(mods / "a" / "dvdroot_ps4" / "EXEC" / "a.bin", "a");
    WriteFile(mods / "b" / "EXEC" / "a.bin", "b");
    WriteFile(mods / "b" / "EXEC" / "A.BIN", "upper");
    const auto overlay = Build({"b"});
    ASSERT_TRUE(overlay);
    EXPECT_EQ(ReadText(*overlay / "EXEC" / "a.bin"), "a");
    EXPECT_FALSE(fs::exists(*overlay / "EXEC" / "A.BIN"));

    // Paths match exactly: a name that differs only in case is added beside.
    const auto both = Build();
    ASSERT_TRUE(both);
    EXPECT_EQ(ReadText(*both / "EXEC" / "a.bin"), "b");
    EXPECT_EQ(ReadText(*both / "EXEC" / "A.BIN"), "upper");

    // Clears the earlier overlays, so the check below shows that nothing is created when all mods
    // are disabled.
    fs::remove_all(out);
    EXPECT_FALSE(Build({"a", "b"}));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(ModOverlay, ModWithOnlyAPatchCopiesNothingAndIsNotUsed) {
    WriteFile(mods / "patch_only" / "dvdroot_ps4" / "patches" / "fix.XML", "<patch/>");
    const std::string before = TreeState(game);
    EXPECT_FALSE(Build());
    // Unlike the case with all mods disabled, an enabled mod gets the overlay folder made. Since
    // no file was copied into it, no path is returned.
    EXPECT_TRUE(fs::is_directory(out / "mod-game-launcher-overlay"));
    EXPECT_EQ(TreeState(game), before);
}

TEST_F(ModOverlay, CopiesTheFilesOfASymlinkedModThatTheScriptRefuses) {
    WriteFile(root.Path() / "elsewhere" / "file.bin", "linked");
    WriteFile(root.Path() / "elsewhere" / "mod" / "EXEC" / "own.bin", "own");
    fs::create_symlink(root.Path() / "elsewhere" / "file.bin",
                       root.Path() / "elsewhere" / "mod" / "EXEC" / "a.bin");
    // The mod folder itself is a link, and one file inside it is another.
    fs::create_directory_symlink(root.Path() / "elsewhere" / "mod", mods / "linked");

    const RunOutput script = RunModScript();
    EXPECT_EQ(script.status.code, 1);
    EXPECT_NE(script.stderr_text.find("Mod symlinks are unsupported"), std::string::npos);

    const auto overlay = Build();
    ASSERT_TRUE(overlay);
    // The link is resolved while copying: the overlay gets a real file with the target's content.
    EXPECT_FALSE(IsLink(*overlay / "EXEC" / "a.bin"));
    EXPECT_EQ(ReadText(*overlay / "EXEC" / "a.bin"), "linked");
    EXPECT_EQ(ReadText(*overlay / "EXEC" / "own.bin"), "own");
}

TEST_F(ModOverlay, FailedValidationRemovesTheOverlayWithoutFollowingItsLinks) {
    // A game whose EXEC folder is spelt in lower case fails the check.
    fs::rename(game / "EXEC", game / "exec");
    WriteFile(mods / "mod" / "dvdroot_ps4" / "english" / "voice.bin", "voice");
    // The mod uses the game's lower-case spelling, so the overlay has "exec" but no "EXEC", and
    // the check fails after files were already copied and linked.
    WriteFile(mods / "mod" / "dvdroot_ps4" / "exec" / "sub" / "new.bin", "new");
    const std::string before = TreeState(game);
    {
        const ZyrnTest::StderrCapture log;
        EXPECT_FALSE(Build());
        EXPECT_NE(log.Text().find("[ERROR]"), std::string::npos);
        EXPECT_NE(log.Text().find("eboot.bin or EXEC"), std::string::npos);
    }
    // Asks about the entry itself, so even a dangling link left in this place would count.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "mod-game-launcher-overlay")));
    EXPECT_EQ(TreeState(game), before);
}

TEST_F(ModOverlay, NeverReplacesTheExecutableOrSystemModules) {
    WriteFile(mods / "mod" / "dvdroot_ps4" / "eboot.bin", "mod executable");
    // The protected folder is recognised in upper case too, although the game spells it
    // sce_module.
    WriteFile(mods / "mod" / "dvdroot_ps4" / "SCE_MODULE" / "libc.prx", "mod libc");
    WriteFile(mods / "mod" / "dvdroot_ps4" / "EXEC" / "ok.bin", "ok");
    const std::string before = TreeState(game);
    std::optional<fs::path> overlay;
    {
        // Warnings are echoed to standard output, errors to standard error, hence the different
        // capture here.
        const ZyrnTest::StdoutCapture log;
        overlay = Build();
        const std::string text = log.Text();
        EXPECT_NE(text.find("[WARN] Mod file skipped"), std::string::npos) << text;
        EXPECT_NE(text.find("eboot.bin"), std::string::npos);
        EXPECT_NE(text.find("SCE_MODULE"), std::string::npos);
    }
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(IsLink(*overlay / "eboot.bin"));
    EXPECT_EQ(ReadText(*overlay / "eboot.bin"), "eboot.bin");
    EXPECT_FALSE(fs::exists(fs::symlink_status(*overlay / "SCE_MODULE")));
    EXPECT_EQ(ReadText(*overlay / "EXEC" / "ok.bin"), "ok");
    EXPECT_EQ(TreeState(game), before);
}

TEST_F(ModOverlay, ReplacesALinkLeftWhereTheOverlayGoesWithoutTouchingItsTarget) {
    WriteFile(mods / "mod" / "EXEC" / "a.bin", "mod");
    fs::create_directories(out);
    // The worst target for a leftover link is the game itself: clearing or filling the overlay
    // through it would change the original files.
    fs::create_directory_symlink(game, out / "mod-game-launcher-overlay");
    const std::string before = TreeState(game);
    const auto overlay = Build();
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(IsLink(*overlay));
    EXPECT_EQ(ReadText(*overlay / "EXEC" / "a.bin"), "mod");
    EXPECT_EQ(TreeState(game), before);
}

TEST_F(ModOverlay, LinkLoopInAModEnds) {
    WriteFile(mods / "mod" / "dvdroot_ps4" / "EXEC" / "m.bin", "m");
    // Links back to the content root and to the folder that holds them.
    fs::create_directory_symlink("..", mods / "mod" / "dvdroot_ps4" / "EXEC" / "up");
    // Relative targets are resolved from the folder holding the link, so "up" is dvdroot_ps4 and
    // "self" is EXEC.
    fs::create_directory_symlink(".", mods / "mod" / "dvdroot_ps4" / "EXEC" / "self");
    const auto overlay = Build();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(ReadText(*overlay / "EXEC" / "m.bin"), "m");
    // The links are not carried into the overlay either, neither as links nor as copied folders.
    EXPECT_FALSE(fs::exists(fs::symlink_status(*overlay / "EXEC" / "up")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(*overlay / "EXEC" / "self")));
}

TEST_F(ModOverlay, RefusesAnOutputFolderInsideTheGame) {
    WriteFile(mods / "mod" / "EXEC" / "a.bin", "mod");
    const std::string before = TreeState(game);
    {
        const ZyrnTest::StderrCapture log;
        // An overlay here would add files to the game. The state check below also shows that the
        // refusal comes before the output folder is left behind.
        EXPECT_FALSE(build_mod_overlay(game, game / "out", mods, {}));
        EXPECT_NE(log.Text().find("inside the game folder"), std::string::npos);
    }
    EXPECT_EQ(TreeState(game), before);
}

} // namespace
