/*
 * Checks how preload_library_path finds a path for the input library that holds no space or colon.
 * A base path without either is returned directly; otherwise the library is copied to the runtime
 * folder, then to a per-user folder in the shared one, then to the home folder, taking the first
 * that is usable. The fixture supplies temporary folders for these places, and tests spoil some of
 * them to force the next choice. Further tests cover replacing an existing entry, falling back to
 * a link or to the original path, and reading the places from the environment.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runner/preload_library.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Launcher::runner::preload_library_path;
using Launcher::runner::PreloadCopyPlaces;
using LauncherTest::ReadText;
using LauncherTest::SameBytes;
using LauncherTest::TempDir;
using LauncherTest::WriteText;

// Becomes the owner of the planted folder when the tests run as root; it just has to differ from
// the id they run under.
constexpr uid_t OtherUser = 65534;

// Uses lstat so that a link is reported as a link and not as its target. The result includes the
// file type bits, so permission checks mask it with 07777.
mode_t Mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// A base folder whose path may hold a space or colon, places for copies
// that are all usable, and a shared folder made like /tmp.
class PreloadLibrary : public testing::Test {
protected:
    PreloadLibrary() {
        // The sticky bit keeps users from removing each other's entries in a folder open to
        // everyone. The runtime folder gets owner-only access because one that its group or others
        // can write to is refused.
        fs::permissions(shared.Path(), fs::perms::all | fs::perms::sticky_bit);
        fs::permissions(runtime.Path(), fs::perms::owner_all);
    }

    fs::path MakeBase(const std::string& name) {
        const fs::path base = work.Path() / name;
        // The name is part of the content, so libraries of different bases differ and a stale copy
        // is noticed. The literal is split after \x7f because the E that follows would be read as
        // another hex digit.
        WriteText(base / "bin/lib/libzyrninput.so", "\x7f" "ELF library bytes " + name);
        return base;
    }

    // The values are listed in the order in which they are tried.
    PreloadCopyPlaces Places() const {
        return {runtime.Path().string(), shared.Path(), home.Path().string()};
    }

    fs::path SharedCopyFolder() const {
        // Named after the effective user id, so users sharing the folder get separate subfolders.
        return shared.Path() / ("zyrn-" + std::to_string(::geteuid()));
    }

    fs::path HomeCopy() const { return home.Path() / ".local/share/zyrn/zyrn_libinput.so"; }

    TempDir work;
    TempDir runtime;
    TempDir shared;
    TempDir home;
};

TEST_F(PreloadLibrary, NoLibraryGivesNothing) {
    EXPECT_EQ(preload_library_path(work.Path(), Places()), std::nullopt);
    // A folder with the library's name does not count as the library.
    fs::create_directories(work.Path() / "bin/lib/libzyrninput.so");
    EXPECT_EQ(preload_library_path(work.Path(), Places()), std::nullopt);
}

TEST_F(PreloadLibrary, PathWithoutSpaceOrColonIsUsedAsItIs) {
    const fs::path base = MakeBase("plain");
    EXPECT_EQ(preload_library_path(base, Places()), base / "bin/lib/libzyrninput.so");
    // With nothing to avoid in the path, no copy may be left in the places either.
    EXPECT_TRUE(fs::is_empty(runtime.Path()));
    EXPECT_TRUE(fs::is_empty(shared.Path()));
}

TEST_F(PreloadLibrary, SpaceOrColonGetsACopyInTheFirstUsablePlace) {
    for (const char* name : {"with space", "with:colon"}) {
        SCOPED_TRACE(name);
        // Both rounds share one runtime folder, so the second finds the first one's copy there.
        // The byte comparison passes only if that copy was replaced.
        const fs::path base = MakeBase(name);
        const auto result = preload_library_path(base, Places());
        ASSERT_EQ(result, runtime.Path() / "zyrn_libinput.so");
        EXPECT_TRUE(S_ISREG(Mode(*result)));
        EXPECT_TRUE(SameBytes(*result, base / "bin/lib/libzyrninput.so"));
    }
}

// Every case must end in the shared folder. The first case has its subfolder created and the later
// ones reuse it, so accepting one's own existing folder is covered as well.
TEST_F(PreloadLibrary, UnusableRuntimeFoldersAreSkipped) {
    const fs::path linked = work.Path() / "linked-runtime";
    // The link leads to a folder that would be accepted under its own path, so the refusal is due
    // to the link.
    fs::create_directory_symlink(runtime.Path(), linked);
    const fs::path open_to_all = work.Path() / "open";
    fs::create_directory(open_to_all);
    fs::permissions(open_to_all, fs::perms::all);
    const fs::path group_writable = work.Path() / "group";
    fs::create_directory(group_writable);
    fs::permissions(group_writable, fs::perms::owner_all | fs::perms::group_all);
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
        {"unset", std::nullopt},
        {"with a space", (runtime.Path() / "a b").string()},
        {"with a colon", (runtime.Path() / "a:b").string()},
        {"relative", "relative/folder"},
        {"empty", ""},
        {"a link", linked.string()},
        {"writable by others", open_to_all.string()},
        {"writable by the group", group_writable.string()},
    };
    const fs::path base = MakeBase("with space");
    for (const auto& [what, runtime_dir] : cases) {
        SCOPED_TRACE(what);
        PreloadCopyPlaces places = Places();
        places.xdg_runtime_dir = runtime_dir;
        const auto result = preload_library_path(base, places);
        ASSERT_EQ(result, SharedCopyFolder() / "zyrn_libinput.so");
        EXPECT_TRUE(SameBytes(*result, base / "bin/lib/libzyrninput.so"));
        // The user's own folder in the shared one is private to the user.
        EXPECT_EQ(Mode(SharedCopyFolder()) & 07777, 0700u);
        // A refused folder must not receive a copy before the next place is chosen.
        EXPECT_FALSE(fs::exists(open_to_all / "zyrn_libinput.so"));
        EXPECT_FALSE(fs::exists(group_writable / "zyrn_libinput.so"));
    }
}

// Someone else made the folder the user's copy would go into: it is left
// exactly as it is, and the copy goes to the home folder. Without root the
// folder can only be open to all; with root it also belongs to another user.
TEST_F(PreloadLibrary, ForeignFolderInTheSharedFolderIsLeftAlone) {
    // Under root a second round uses mode 0755: permissions that look harmless, so that ownership
    // alone has to cause the refusal.
    std::vector<fs::perms> modes{fs::perms::all};
    if (::geteuid() == 0) {
        modes.push_back(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    }
    for (const fs::perms mode : modes) {
        SCOPED_TRACE(static_cast<int>(mode));
        const fs::path squatted = SharedCopyFolder();
        // Clears the previous round's folder and home copy; otherwise an old copy could satisfy
        // the checks.
        fs::remove_all(squatted);
        fs::remove_all(home.Path() / ".local");
        fs::create_directory(squatted);
        WriteText(squatted / "zyrn_libinput.so", "planted");
        fs::permissions(squatted, mode);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(squatted.c_str(), OtherUser, OtherUser), 0);
            ASSERT_EQ(::chown((squatted / "zyrn_libinput.so").c_str(), OtherUser, OtherUser), 0);
        }
        const fs::path base = MakeBase("with space");
        PreloadCopyPlaces places = Places();
        // Without a runtime folder the shared one is the first candidate, which brings the planted
        // folder into play.
        places.xdg_runtime_dir.reset();
        EXPECT_EQ(preload_library_path(base, places), HomeCopy());
        EXPECT_TRUE(SameBytes(HomeCopy(), base / "bin/lib/libzyrninput.so"));
        EXPECT_EQ(ReadText(squatted / "zyrn_libinput.so"), "planted");
        // One entry means that no temporary file was left beside the planted one.
        EXPECT_EQ(std::distance(fs::directory_iterator{squatted}, fs::directory_iterator{}), 1);
        EXPECT_EQ(Mode(squatted) & 07777, static_cast<mode_t>(mode));
    }
}

TEST_F(PreloadLibrary, NoUsablePlaceGivesTheLibraryItself) {
    const fs::path base = MakeBase("with space");
    // The shared folder's parent does not exist and the other two places are unset. The result
    // then keeps its space: a path to the real library is preferred to no path.
    PreloadCopyPlaces places{std::nullopt, work.Path() / "missing" / "tmp", std::nullopt};
    EXPECT_EQ(preload_library_path(base, places), base / "bin/lib/libzyrninput.so");
}

// What stands at the copy's name (here a link to a file of the user's) is
// replaced, never written through; later calls follow the library's changes.
TEST_F(PreloadLibrary, CopyReplacesWhatStandsAtItsName) {
    const fs::path base = MakeBase("with space");
    const fs::path victim = work.Path() / "victim";
    WriteText(victim, "keep me");
    fs::create_symlink(victim, runtime.Path() / "zyrn_libinput.so");
    const auto result = preload_library_path(base, Places());
    ASSERT_EQ(result, runtime.Path() / "zyrn_libinput.so");
    EXPECT_TRUE(S_ISREG(Mode(*result)));
    EXPECT_EQ(ReadText(victim), "keep me");

    // The source changes while a copy already stands in place, so the second call has to refresh
    // it and not merely find it.
    WriteText(base / "bin/lib/libzyrninput.so", "a newer library");
    EXPECT_EQ(preload_library_path(base, Places()), result);
    EXPECT_EQ(ReadText(*result), "a newer library");
    EXPECT_EQ(std::distance(fs::directory_iterator{runtime.Path()}, fs::directory_iterator{}), 1);
}

// A copy that cannot be written (a file-size limit, as a full disk would)
// becomes a link to the library.
TEST_F(PreloadLibrary, CopyThatCannotBeWrittenBecomesALink) {
    const fs::path base = MakeBase("with space");
    // The limit applies to the whole test process, so the old value is kept and put back right
    // after the call, before any check can leave the test.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write fails with an error that the code can handle.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = previous;
    // Four bytes are fewer than the library holds, so the copy fails partway. The hard limit is
    // untouched, which allows the soft one to be raised again.
    tiny.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto result = preload_library_path(base, Places());
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, old_handler);
    ASSERT_EQ(result, runtime.Path() / "zyrn_libinput.so");
    EXPECT_TRUE(S_ISLNK(Mode(*result)));
    EXPECT_EQ(fs::read_symlink(*result), base / "bin/lib/libzyrninput.so");
    // The partly written copy must be gone, leaving the link as the sole entry.
    EXPECT_EQ(std::distance(fs::directory_iterator{runtime.Path()}, fs::directory_iterator{}), 1);
}

TEST_F(PreloadLibrary, PlacesComeFromTheEnvironment) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> previous = saved ? std::optional<std::string>{saved} : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    const fs::path base = MakeBase("with space");
    const auto result = preload_library_path(base);
    const PreloadCopyPlaces places = Launcher::runner::preload_copy_places();
    // Restored before the checks so that later tests see the original environment; a variable that
    // was unset is removed again, not set to empty.
    if (previous) {
        ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_EQ(result, runtime.Path() / "zyrn_libinput.so");
    EXPECT_EQ(places.xdg_runtime_dir, runtime.Path().string());
    EXPECT_EQ(places.shared_temp, "/tmp");
    const char* home_value = std::getenv("HOME");
    EXPECT_EQ(places.home, home_value ? std::optional<std::string>{home_value} : std::nullopt);
}

} // namespace
