/*
 * Exercises IOFile on real files in a temporary folder: opening in each mode, reading, seeking,
 * resizing, unlinking and moving. File contents are prepared and checked through standard streams,
 * so IOFile's view is compared with what is on disk. Three kinds of failure are told apart: those
 * logged and returned, the quiet ones of a closed file, and those that stop the process.
 */
#include <array>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/io_file.h"
#include "support/assertion.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace {

using Common::FS::FileAccessMode;
using Common::FS::FileType;
using Common::FS::IOFile;
using Common::FS::SeekOrigin;

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWhole(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream truncates the file and is closed at the end of the statement, so the
    // text is on disk when the function returns.
    std::ofstream{path, std::ios::binary} << text;
}

class IOFileTest : public ::testing::Test {
protected:
    // Must stay above the two paths: members are initialised in order, and both are built from
    // dir.
    ZyrnTest::TempDir dir;
    std::filesystem::path existing = dir.Path() / "existing.bin";
    std::filesystem::path missing = dir.Path() / "missing.bin";

    void SetUp() override {
        WriteWhole(existing, "0123456789");
    }
};

// What each mode does to an existing file and to a missing one, for both
// file types: whether it opens, what the file then holds after writing "ab",
// and whether the write lands at the start or the end.
TEST_F(IOFileTest, AccessModesFollowTheTable) {
    struct Case {
        FileAccessMode mode;
        bool opens_existing;
        const char* existing_after_write; // nullptr: writing is not possible
        bool creates_missing;
    };
    const Case cases[] = {
        {FileAccessMode::Read, true, nullptr, false},
        {FileAccessMode::Write, true, "ab23456789", false},
        {FileAccessMode::ReadWrite, true, "ab23456789", false},
        {FileAccessMode::Append, true, "0123456789ab", true},
        {FileAccessMode::ReadAppend, true, "0123456789ab", true},
        {FileAccessMode::Create, true, "ab", true},
    };
    for (const FileType type : {FileType::Binary, FileType::Text}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.mode));
            // Restores the ten digits, which the previous case may have overwritten.
            SetUp();
            {
                IOFile file{existing, c.mode, type};
                ASSERT_EQ(file.IsOpen(), c.opens_existing);
                if (c.existing_after_write != nullptr) {
                    EXPECT_EQ(file.WriteRaw<char>("ab", 2), 2u);
                    // Read while the file is still open and without a Flush, so the write must
                    // have reached the file by itself.
                    EXPECT_EQ(ReadWhole(existing), c.existing_after_write);
                }
            }
            // Creating modes leave the file behind from the previous type or mode; without this
            // the next case would not meet a missing file.
            std::filesystem::remove(missing);
            ZyrnTest::StderrCapture capture;
            IOFile file{missing, c.mode, type};
            EXPECT_EQ(file.IsOpen(), c.creates_missing);
            EXPECT_EQ(std::filesystem::exists(missing), c.creates_missing);
            if (!c.creates_missing) {
                EXPECT_NE(capture.Text().find("Failed to open the file at path=" +
                                              missing.native() +
                                              ", error_message=No such file or directory"),
                          std::string::npos)
                    << capture.Text();
            }
        }
    }
}

TEST_F(IOFileTest, FailedOpenLogsAndReturnsErrno) {
    ZyrnTest::StderrCapture capture;
    IOFile file;
    // Write mode does not create a file, so the missing path fails, and Open returns the errno
    // value. The same object can be opened afterwards, with 0 for success.
    EXPECT_EQ(file.Open(missing, FileAccessMode::Write), ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_NE(capture.Text().find("GPU [Common.Filesystem] <Error> io_file.cpp:"),
              std::string::npos);
    EXPECT_NE(capture.Text().find("Failed to open the file at path=" + missing.native() +
                                  ", error_message=No such file or directory\n"),
              std::string::npos)
        << capture.Text();
    EXPECT_EQ(file.Open(existing, FileAccessMode::Read), 0);
    EXPECT_TRUE(file.IsOpen());
}

TEST_F(IOFileTest, UnknownModeOrTypeNeverOpens) {
    // Two known and two unknown modes, each paired with an unknown file type.
    const FileAccessMode modes[] = {FileAccessMode::Read, FileAccessMode::Create,
                                    static_cast<FileAccessMode>(0),
                                    static_cast<FileAccessMode>(6)};
    for (const FileAccessMode mode : modes) {
        ZyrnTest::StderrCapture capture;
        IOFile file{existing, mode, static_cast<FileType>(2)};
        EXPECT_FALSE(file.IsOpen());
        EXPECT_NE(capture.Text().find("Failed to open the file"), std::string::npos);
    }
    IOFile file{existing, static_cast<FileAccessMode>(6), FileType::Binary};
    EXPECT_FALSE(file.IsOpen());
    // The Create attempt above would have emptied the file had it got as far as opening it.
    EXPECT_EQ(ReadWhole(existing), "0123456789");
}

TEST_F(IOFileTest, ReadSeekTellAndSize) {
    IOFile file{existing, FileAccessMode::Read};
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.ReadString(4), "0123");
    EXPECT_EQ(file.Tell(), 4);
    // Three back from the end of ten bytes is position 7, so asking for 8 characters yields only
    // "789".
    EXPECT_TRUE(file.Seek(-3, SeekOrigin::End));
    EXPECT_EQ(file.ReadString(8), "789"); // short at the end of the file
    EXPECT_TRUE(file.Seek(1, SeekOrigin::Begin));
    // Position 1 plus 2 is 3, where the next two characters are "34".
    EXPECT_TRUE(file.Seek(2, SeekOrigin::Current));
    std::array<char, 2> pair{};
    EXPECT_EQ(file.ReadRaw<char>(pair.data(), pair.size()), 2u);
    EXPECT_EQ(std::string(pair.data(), 2), "34");

    ZyrnTest::StderrCapture capture;
    // A position before the start of the file is refused and logged, with the origin as its
    // number.
    EXPECT_FALSE(file.Seek(-100, SeekOrigin::Begin));
    EXPECT_NE(capture.Text().find("Failed to seek the file at path=" + existing.native() +
                                  ", offset=-100, origin=0, ec_message=Invalid argument"),
              std::string::npos)
        << capture.Text();
}

TEST_F(IOFileTest, SizeChangesAndCommit) {
    IOFile file{existing, FileAccessMode::ReadWrite};
    EXPECT_TRUE(file.SetSize(4));
    EXPECT_EQ(file.GetSize(), 4u);
    EXPECT_TRUE(file.SetSize(6));
    // The length is given because the text holds zero bytes, with which growing from 4 to 6 fills
    // the file.
    EXPECT_EQ(ReadWhole(existing), std::string("0123\0\0", 6));
    EXPECT_TRUE(file.Flush());
    EXPECT_TRUE(file.Commit());
    const std::array<u32, 2> words{0x11223344, 0x55667788};
    // The count is in elements, not bytes. The position is still 0 after the size changes, so the
    // words go to the start, lowest byte first.
    EXPECT_EQ(file.WriteSpan<u32>(words), 2u);
    EXPECT_EQ(ReadWhole(existing).substr(0, 8), std::string("\x44\x33\x22\x11\x88\x77\x66\x55", 8));
}

TEST_F(IOFileTest, ClosedFileReportsFailureQuietly) {
    IOFile file;
    ZyrnTest::StderrCapture capture;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Flush());
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(file.SetSize(1));
    EXPECT_EQ(file.GetSize(), 0u);
    // A closed file does not look at the origin.
    EXPECT_FALSE(file.Seek(0, static_cast<SeekOrigin>(3)));
    EXPECT_EQ(file.ReadString(4), "");
    EXPECT_EQ(file.WriteRaw<char>("x", 1), 0u);
    file.Unlink();
    file.Close();
    // None of the calls above may log, including Unlink and Close on a file that was never opened.
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(IOFileTest, UnlinkRemovesWhileOpen) {
    IOFile file{existing, FileAccessMode::Read};
    file.Unlink();
    // Unlinking removes the name at once, while the open stream keeps the contents readable.
    EXPECT_FALSE(std::filesystem::exists(existing));
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.ReadString(3), "012");

    ZyrnTest::StderrCapture capture;
    // The name is already gone, so a second attempt fails and is logged.
    file.Unlink();
    EXPECT_NE(capture.Text().find("Failed to unlink the file at path=" + existing.native() +
                                  ", ec_message="),
              std::string::npos);
    ZyrnTest::StderrCapture size_capture;
    // The size is looked up by path, so it fails after the unlink although the stream is still
    // open.
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_NE(size_capture.Text().find("Failed to retrieve the file size of path=" +
                                       existing.native() + ", ec_message="),
              std::string::npos);
}

TEST_F(IOFileTest, MovesExchangeTheStream) {
    IOFile first{existing, FileAccessMode::Read};
    const uptr descriptor = first.GetFileMapping();
    EXPECT_EQ(first.GetFileMapping(), descriptor);
    IOFile second{std::move(first)};
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(second.IsOpen());
    // The descriptor is the same after the move: the stream was handed over, not opened again.
    EXPECT_EQ(second.GetFileMapping(), descriptor);
    EXPECT_EQ(second.ReadString(2), "01");

    WriteWhole(missing, "other");
    IOFile third{missing.native(), FileAccessMode::Read};
    third = std::move(second);
    // The read position travels with the stream: second had read "01", so third goes on with "23".
    EXPECT_EQ(third.ReadString(2), "23");
    // Move assignment swaps, so second now holds the stream third had opened; reading from the
    // moved-from object is intended here.
    EXPECT_EQ(second.ReadString(5), "other");
}

TEST_F(IOFileTest, SeekWithImpossibleOriginStops) {
    IOFile file{existing, FileAccessMode::Read};
    EXPECT_ASSERTION_STOP(file.Seek(0, static_cast<SeekOrigin>(3)),
                          "Unreachable code!\nImpossible SeekOrigin 3\n");
}

TEST_F(IOFileTest, ReadErrorStops) {
    // Reading a stream opened for appending only sets its error flag.
    IOFile file{existing, FileAccessMode::Append};
    char byte;
    EXPECT_ASSERTION_STOP(file.ReadRaw<char>(&byte, 1),
                          "Assertion Failed!\nFailed to read file, error = ");
}

// The read twin answers instead of ending the process; a short read is a
// failed read, as for a truncated file.
TEST_F(IOFileTest, TryReadSpanFillsAllOrFails) {
    IOFile file{existing, FileAccessMode::Read};
    std::array<char, 4> head{};
    EXPECT_TRUE(file.TryReadSpan(std::span<char>{head}));
    EXPECT_EQ(std::string(head.data(), head.size()), "0123");
    std::array<char, 8> beyond_end{};
    // Six bytes are left after the first four, fewer than the eight asked for.
    EXPECT_FALSE(file.TryReadSpan(std::span<char>{beyond_end}));
    // Reading a stream opened for appending only sets its error flag.
    IOFile append_only{existing, FileAccessMode::Append};
    EXPECT_FALSE(append_only.TryReadSpan(std::span<char>{head}));
    // A closed file answers false as well, without stopping the process.
    EXPECT_FALSE(IOFile{}.TryReadSpan(std::span<char>{head}));
}

TEST_F(IOFileTest, WriteErrorStops) {
    IOFile file{existing, FileAccessMode::Read};
    // The stream is open for reading only, so the write fails and stops the process, whereas a
    // closed file just returns 0.
    EXPECT_ASSERTION_STOP(file.WriteRaw<char>("x", 1),
                          "Assertion Failed!\nFailed to write to file, error = ");
}

} // namespace
