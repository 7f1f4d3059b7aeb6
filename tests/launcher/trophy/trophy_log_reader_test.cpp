/*
 * Checks a reader that follows a growing log and hands over the lines that mention a trophy. Each
 * test appends bytes as a game would and then polls; the reader keeps its position and any
 * unfinished line between polls. The results therefore depend on the order of appends and reads,
 * and an extra read can change what comes next.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "test_files.h"
#include "trophy/trophy_log_reader.h"

namespace trophy_log_reader_test {

namespace fs = std::filesystem;
using Launcher::trophy::TrophyLogReader;

class TrophyLogReaderTest : public ::testing::Test {
protected:
    void Append(const std::string& text, const fs::path& name = "zyrn_log.txt") {
        fs::create_directories((dir.Path() / name).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file before the next read. Binary mode keeps line ends and partial characters as
        // given.
        std::ofstream{dir.Path() / name, std::ios::binary | std::ios::app} << text;
    }

    std::vector<std::string> Read(TrophyLogReader& reader) {
        std::vector<std::string> lines;
        reader.ReadTrophyLines([&](std::string_view line) { lines.emplace_back(line); });
        return lines;
    }

    LauncherTest::TempDir dir;
};

using Lines = std::vector<std::string>;

TEST_F(TrophyLogReaderTest, HandsOverNewTrophyLinesOnly) {
    Append("Trophy 1 unlocked before the launcher\n");
    // The reader starts at the log's present end, so the line above is never reported.
    TrophyLogReader reader{dir.Path()};
    EXPECT_EQ(Read(reader), Lines{});
    Append("shader 7 compiled\nTROPHY 2 UNLOCKED\r\nnothing\n[trophy] x\n");
    EXPECT_EQ(Read(reader), (Lines{"TROPHY 2 UNLOCKED", "[trophy] x"}));
    EXPECT_EQ(Read(reader), Lines{});
}

TEST_F(TrophyLogReaderTest, LineCutByTheWriterIsReadWhole) {
    TrophyLogReader reader{dir.Path()};
    Append("Unlocked trophy 1");
    // Handing the line over now would report trophy 1 instead of 12.
    EXPECT_EQ(Read(reader), Lines{});
    Append("2\n");
    EXPECT_EQ(Read(reader), Lines{"Unlocked trophy 12"});
}

TEST_F(TrophyLogReaderTest, UnterminatedLastLineCountsOnceTheLogStopsGrowing) {
    TrophyLogReader reader{dir.Path()};
    Append("trophy 5 unlocked");
    // The log has grown since the last poll, so the open line is held back; the second poll finds
    // no growth and hands it over, and the third must not repeat it.
    EXPECT_EQ(Read(reader), Lines{});
    EXPECT_EQ(Read(reader), Lines{"trophy 5 unlocked"});
    EXPECT_EQ(Read(reader), Lines{});
    // A sequence cut at the very end stays for the writer to finish.
    Append("\ntrophy 6 unlocked \xc3");
    EXPECT_EQ(Read(reader), Lines{});
    EXPECT_EQ(Read(reader), Lines{"trophy 6 unlocked "});
    Append("\xa7 trophy\n");
    EXPECT_EQ(Read(reader), Lines{"\xc3\xa7 trophy"});
}

TEST_F(TrophyLogReaderTest, ShrunkOrOtherLogIsReadFromItsStart) {
    Append("a long first line of the first run\n");
    TrophyLogReader reader{dir.Path()};
    // The log drops from 35 bytes to 9, which puts its end before the reader's position.
    fs::resize_file(dir.Path() / "zyrn_log.txt", 0);
    Append("trophy 3\n");
    EXPECT_EQ(Read(reader), Lines{"trophy 3"});

    fs::remove(dir.Path() / "zyrn_log.txt");
    Append("trophy 4\n", "out/zyrn_log.txt");
    EXPECT_EQ(Read(reader), Lines{"trophy 4"});
    // The first candidate wins again as soon as it exists.
    Append("trophy 5\n", "zyrn_log.txt");
    EXPECT_EQ(Read(reader), Lines{"trophy 5"});
}

TEST_F(TrophyLogReaderTest, OverlongRunWithoutLineFeedCountsAsALine) {
    TrophyLogReader reader{dir.Path()};
    const std::string run(TrophyLogReader::MaxLineBytes, 'x');
    // Six bytes over the limit, so the line is handed over on the first poll, without waiting for
    // the log to stop growing.
    Append("trophy" + run);
    EXPECT_EQ(Read(reader), Lines{"trophy" + run});
    // This run continues the line already handed over and must not bring it back.
    Append(run + "\ntrophy 9\n");
    EXPECT_EQ(Read(reader), Lines{"trophy 9"});
}

TEST_F(TrophyLogReaderTest, LinesAcrossChunksArriveWhole) {
    TrophyLogReader reader{dir.Path()};
    // Three megabytes of filler with trophy lines spread through them.
    std::string text;
    Lines expected;
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
        // Filler lines vary from 997 to 1009 characters, so line ends do not fall at regular
        // offsets and trophy lines can straddle a chunk's edge.
        text += std::string(997 + i % 13, 'f') + "\n";
        if (i % 97 == 0) {
            expected.push_back("trophy line " + std::to_string(i));
            text += expected.back() + "\n";
        }
    }
    Append(text);
    EXPECT_EQ(Read(reader), expected);
}

} // namespace trophy_log_reader_test
