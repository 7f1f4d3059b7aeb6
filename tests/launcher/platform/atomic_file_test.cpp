/*
 * Checks what replacing a file does beyond its content: to the mode, to symbolic links, to a file
 * its user may not write, and to leftovers at a fixed temporary name. The tests build their files
 * in a TempDir, call WriteFileAtomically or ReplaceThroughFile, and read back content, mode and
 * link status. Both calls return an error code that is false on success, so ASSERT_FALSE means the
 * write went through. EntryCount then shows whether a temporary file stayed in the folder.
 */
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Launcher::Platform::AtLink;
using Launcher::Platform::ReplaceThroughFile;
using Launcher::Platform::WriteFileAtomically;
using LauncherTest::ReadText;
using LauncherTest::TempDir;
using LauncherTest::WriteText;

// Counts what lies directly in the folder, without descending. Hidden names count too, so a
// dot-named temporary file would show.
std::size_t EntryCount(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator{folder}, fs::directory_iterator{}));
}

TEST(AtomicFileReplace, KeepsTheModeOfTheFileReplaced) {
    const TempDir dir;
    const fs::path script = dir.Path() / "run.sh";
    WriteText(script, "old");
    // 04751 has the set-user-ID bit and unequal group and other bits, so a mode masked with 0777
    // or a default such as 0644 would fail the comparison.
    fs::permissions(script, fs::perms(04751));
    ASSERT_FALSE(WriteFileAtomically(script, "new"));
    EXPECT_EQ(ReadText(script), "new");
    EXPECT_EQ(fs::status(script).permissions(), fs::perms(04751));
}

// Through a chain of links the last file is replaced and every link stays;
// a link to a missing file gets that file.
TEST(AtomicFileReplace, ReplacesALinksTarget) {
    const TempDir dir;
    WriteText(dir.Path() / "real/settings.ini", "old");
    fs::create_directories(dir.Path() / "links");
    // A relative target resolves from the folder that holds the link, here links/, so the path
    // runs settings.ini, links/first, real/settings.ini.
    fs::create_symlink("../real/settings.ini", dir.Path() / "links/first");
    fs::create_symlink(dir.Path() / "links/first", dir.Path() / "settings.ini");
    ASSERT_FALSE(WriteFileAtomically(dir.Path() / "settings.ini", "new"));
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "settings.ini"));
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "links/first"));
    EXPECT_EQ(ReadText(dir.Path() / "real/settings.ini"), "new");
    EXPECT_EQ(EntryCount(dir.Path() / "real"), 1u);

    fs::create_symlink("missing.ini", dir.Path() / "dangling");
    ASSERT_FALSE(WriteFileAtomically(dir.Path() / "dangling", "made"));
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "dangling"));
    EXPECT_EQ(ReadText(dir.Path() / "missing.ini"), "made");

    // Two links that name each other have no last file, so the walk has to end in an error instead
    // of going on.
    fs::create_symlink("loop-b", dir.Path() / "loop-a");
    fs::create_symlink("loop-a", dir.Path() / "loop-b");
    EXPECT_EQ(WriteFileAtomically(dir.Path() / "loop-a", "x"),
              std::errc::too_many_symbolic_link_levels);
}

TEST(AtomicFileReplace, ReplacesTheLinkItselfWhenAsked) {
    const TempDir dir;
    WriteText(dir.Path() / "victim", "keep");
    fs::create_symlink(dir.Path() / "victim", dir.Path() / "copy.so");
    ASSERT_FALSE(WriteFileAtomically(dir.Path() / "copy.so", "library", AtLink::ReplaceLink));
    EXPECT_FALSE(fs::is_symlink(dir.Path() / "copy.so"));
    EXPECT_EQ(ReadText(dir.Path() / "copy.so"), "library");
    EXPECT_EQ(ReadText(dir.Path() / "victim"), "keep");
}

// Renaming needs only the folder's permission; a file its user may not
// write is still refused, as a plain write would be. As root the check runs
// in a child under a user id of its own.
TEST(AtomicFileReplace, RefusesAFileItsUserMayNotWrite) {
    const TempDir dir;
    const fs::path file = dir.Path() / "settings.ini";
    WriteText(file, "mine");
    fs::permissions(file, fs::perms(0444));
    // The child reports through its exit status, because a failed expectation there would not
    // reach the parent's test result. _exit also skips destructors and exit handlers in the copied
    // process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0) {
            const auto user =
                static_cast<uid_t>(2'000'000'000u + static_cast<unsigned>(::getpid()));
            // Ownership changes first and the group before the user, since after setresuid the
            // child lacks the privilege for either. Owning the folder lets the new user rename
            // inside it, which leaves the file's 0444 mode as the reason to refuse.
            if (::chown(dir.Path().c_str(), user, user) != 0 ||
                ::chown(file.c_str(), user, user) != 0 || ::setresgid(user, user, user) != 0 ||
                ::setresuid(user, user, user) != 0) {
                ::_exit(255);
            }
        }
        ::_exit(WriteFileAtomically(file, "replaced").value());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status of 0 would mean the write succeeded, and 255 that the change of user failed.
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
    EXPECT_EQ(ReadText(file), "mine");
    EXPECT_EQ(EntryCount(dir.Path()), 1u);
}

// A fixed temporary name: whatever an earlier run left there, a link
// included, is removed rather than written through, and the new file gets
// the mode asked for.
TEST(AtomicFileReplace, ThroughAFixedTemporaryName) {
    const TempDir dir;
    const fs::path engine = dir.Path() / "engine";
    const fs::path temporary = dir.Path() / "engine.tmp_probe_patch";
    WriteText(engine, "old");
    fs::permissions(engine, fs::perms(0600));
    WriteText(dir.Path() / "victim", "keep");
    fs::create_symlink(dir.Path() / "victim", temporary);
    // The mode comes from the argument here: engine goes from 0600 to 0755 instead of keeping its
    // own.
    ASSERT_FALSE(ReplaceThroughFile(engine, temporary, "new", 0755));
    EXPECT_EQ(ReadText(engine), "new");
    EXPECT_EQ(fs::status(engine).permissions(), fs::perms(0755));
    EXPECT_EQ(ReadText(dir.Path() / "victim"), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));

    // Writing over this text without emptying it first would give "newer and longer".
    WriteText(temporary, "stale and longer");
    ASSERT_FALSE(ReplaceThroughFile(engine, temporary, "newer", 0700));
    EXPECT_EQ(ReadText(engine), "newer");
    EXPECT_EQ(fs::status(engine).permissions(), fs::perms(0700));
    EXPECT_EQ(EntryCount(dir.Path()), 2u);
}

} // namespace
