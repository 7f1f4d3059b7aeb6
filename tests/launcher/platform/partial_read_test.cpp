/*
 * Checks reads limited to the first or last bytes of a file, and their refusal of anything but a
 * regular file. The calls return an error that is false on success and put the bytes into the
 * caller's string. The tests cover limits around the file's size, a very large file, and a pipe, a
 * folder and a missing path.
 */
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "file_tree.h"
#include "platform/read_file.h"
#include "support/temp_dir.h"

namespace {

using Launcher::Platform::ReadRegularFileHead;
using Launcher::Platform::ReadRegularFileTail;

TEST(PartialRead, HeadAndTailTakeAtMostTheirBytes) {
    const ZyrnTest::TempDir root;
    const auto path = root.Path() / "file";
    LauncherTest::WriteFile(path, "0123456789");
    const struct {
        std::size_t max_bytes;
        std::string head;
        std::string tail;
    } cases[] = {
        {0, "", ""},
        {3, "012", "789"},
        {10, "0123456789", "0123456789"},
        {11, "0123456789", "0123456789"},
    };
    for (const auto& test : cases) {
        // The old text shows that the string is replaced, not appended to, even when the limit is
        // 0 and the result is empty.
        std::string content = "stale";
        EXPECT_FALSE(ReadRegularFileHead(path, test.max_bytes, content));
        EXPECT_EQ(content, test.head) << test.max_bytes;
        content = "stale";
        EXPECT_FALSE(ReadRegularFileTail(path, test.max_bytes, content));
        EXPECT_EQ(content, test.tail) << test.max_bytes;
    }
}

TEST(PartialRead, TheTailOfALargeFileReadsOnlyItsEnd) {
    const ZyrnTest::TempDir root;
    const auto path = root.Path() / "sparse";
    // 8 << 30 is 8 GiB, while the read below asks for the last 1 << 20 bytes, 1 MiB.
    LauncherTest::SparseFile(path, std::uintmax_t{8} << 30);
    std::string content;
    EXPECT_FALSE(ReadRegularFileTail(path, 1 << 20, content));
    EXPECT_EQ(content, std::string(1 << 20, '\0'));
}

TEST(PartialRead, RefusesWhatIsNoRegularFile) {
    const ZyrnTest::TempDir root;
    const auto pipe = root.Path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::string content;
    EXPECT_TRUE(ReadRegularFileHead(pipe, 384, content)) << "a pipe would block the reader";
    EXPECT_TRUE(ReadRegularFileTail(root.Path(), 384, content));
    EXPECT_TRUE(ReadRegularFileTail(root.Path() / "missing", 384, content));
}

} // namespace
