/*
 * Tests the trophy record at three levels: small text helpers, whole-folder loading, and parsing
 * of single JSON texts. Expected values come from independent tools where that is possible, with
 * `date` giving the unlock times and Python's json reading the saved files. The load tests lay out
 * a folder under Base(), call load with the fixed clock value Now, and compare the returned record
 * and often also the files left on disk. Because records compare as a whole, one wrong field in
 * one trophy is enough to fail a test.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "config/unusable_file.h"
#include "fake_tools.h"
#include "platform/child_process.h"
#include "platform/read_file.h"
#include "temp_dir.h"
#include "test_files.h"
#include "test_log.h"
#include "trophy/trophy_state.h"

namespace trophy_state_test {

namespace fs = std::filesystem;
using Launcher::trophy::format_unlock_time;
using LauncherTest::LogLinesOf;
using Launcher::trophy::TrophyStateDatabase;
using Launcher::trophy::xml_attr;

// A failing program marks the test as failed but does not stop it, so callers still get whatever
// reached standard output.
std::string RunTool(std::string program, std::vector<std::string> args) {
    const auto output = Launcher::Platform::RunCaptured({.program = std::move(program), .args = std::move(args)});
    EXPECT_TRUE(output.Success()) << output.stderr_text;
    return output.stdout_text;
}

// The unlock time as `date` formats it, three hours east of UTC.
std::string DateOracle(std::uint64_t seconds) {
    // With -u the host's own time zone plays no part; the shift is the added 10800 seconds (3 *
    // 3600). For 75600, which is 21:00 UTC, `date` is asked for 86400 and prints 02.01.1970 -
    // 00:00.
    std::string text = RunTool("date", {"-u", "-d", "@" + std::to_string(seconds + 10800),
                                    "+%d.%m.%Y - %H:%M"});
    // Drops the newline that `date` prints after the text.
    text.pop_back();
    return text;
}

// Passed to load as the current time, so the stamps it sets itself can be compared exactly.
constexpr std::uint64_t Now = 1'750'000'000;

TEST(TrophyFormat, MatchesDateAtUtcPlusThree) {
    // Picked at calendar edges: 75600 is midnight three hours east, 951782400 starts 29 February
    // 2000 in UTC, 1709164799 is still 28 February 2024 in UTC but already the 29th three hours
    // east, and 253402289999 is the last second of the year 9999 there.
    for (const std::uint64_t seconds :
         {0ull, 75'600ull, 951'782'400ull, 1'709'164'799ull, 1'700'000'000ull, 4'102'444'800ull,
          253'402'289'999ull}) {
        EXPECT_EQ(format_unlock_time(seconds), DateOracle(seconds)) << seconds;
    }
    // The fixed seed gives the same values on every run, and the modulus keeps the shifted year at
    // four digits or fewer.
    std::mt19937_64 random{38};
    for (int i = 0; i < 20; ++i) {
        const std::uint64_t seconds = random() % 253'402'289'999ull;
        EXPECT_EQ(format_unlock_time(seconds), DateOracle(seconds)) << seconds;
    }
    // Far beyond any calendar `date` knows, the text still comes out whole.
    EXPECT_FALSE(format_unlock_time(UINT64_MAX).empty());
}

TEST(TrophyXmlAttr, TakesTheFirstNameFollowedByEqualsAndQuote) {
    EXPECT_EQ(xml_attr(R"(<trophy id="7" unlockstate="true">)", "id"), "7");
    // The match is plain text without a word boundary: the id=" inside pid=" comes first, so the
    // answer is 1 and not 2.
    EXPECT_EQ(xml_attr(R"(<trophy pid="1" id="2">)", "id"), "1");
    EXPECT_EQ(xml_attr(R"(<trophy id=7>)", "id"), std::nullopt);
    // An opening quote with no closing one yields no value, not the rest of the line.
    EXPECT_EQ(xml_attr(R"(<trophy id="7)", "id"), std::nullopt);
}

// gtest builds a new fixture object for each test, so each one works in a TempDir of its own.
class TrophyLoad : public ::testing::Test {
protected:
    fs::path Base() const { return dir.Path(); }
    LauncherTest::TempDir dir;
};

TEST_F(TrophyLoad, FirstStartWritesAllTrophiesLocked) {
    fs::create_directory(Base() / "user");
    const TrophyStateDatabase database = TrophyStateDatabase::load(Base(), Now);
    EXPECT_EQ(database, TrophyStateDatabase::Default(Now));

    // Python's json reads both copies back: 35 locked entries, ids in order.
    for (const fs::path& file : {Base() / "trophies_state.json", Base() / "user/trophies_state.json"}) {
        // The path travels as an argument, so it needs no quoting inside the script. Python dicts
        // keep the order of the text, so printing the keys also checks the order of members and
        // that ids are sorted as numbers (0, 1, 2 and not 0, 1, 10).
        const std::string summary = RunTool(
            "python3", {"-c",
                        "import json,sys\n"
                        "d=json.load(open(sys.argv[1]))\n"
                        "print(list(d), d['title_id'], d['last_updated'], len(d['trophies']),"
                        " list(d['trophies'])[:3],"
                        " all(v=={'unlocked':False,'unlocked_at':None,'unlocked_at_formatted':None}"
                        " for v in d['trophies'].values()))",
                        file.string()});
        EXPECT_EQ(summary, "['title_id', 'last_updated', 'trophies'] CUSA10000 1750000000 35 "
                           "['0', '1', '2'] True\n");
        // The saved text ends without a newline.
        EXPECT_NE(LauncherTest::ReadText(file).back(), '\n');
    }
}

TEST_F(TrophyLoad, MergesUnlockLinesOfTheEngineFiles) {
    // Only 3, 5 and 6 may count here. 4 is locked, 35 lies just past the last id 34, and -1 is
    // negative, while a leading plus is accepted in both the id and the time. The time for 6 is
    // 2^64, one more than 64 bits hold, so that unlock is kept but stamped with Now.
    LauncherTest::WriteText(Base() / "user/home/1/trophy/NPWR10000_00.xml",
              "<trophyconf>\r\n"
              "<trophy id=\"3\" unlockstate=\"true\" timestamp=\"1700000000\"/>\r\n"
              "<trophy id=\"4\" unlockstate=\"false\" timestamp=\"1700000000\"/>\n"
              "<trophy id=\"35\" unlockstate=\"true\"/>\n"
              "<trophy id=\"-1\" unlockstate=\"true\"/>\n"
              "<trophy id=\"+5\" unlockstate=\"true\" timestamp=\"+1600000000\"/>\n"
              "<trophy id=\"6\" unlockstate=\"true\" timestamp=\"18446744073709551616\"/>\n");
    LauncherTest::WriteText(Base() / "user/home/1/trophy/CUSA10000.xml",
              "<trophy id=\"10\" unlockstate=\"true\" timestamp=\"1400000000\"/>\n");
    // A later file does not move an unlock that is already recorded.
    LauncherTest::WriteText(Base() / "user/trophy/CUSA10000.xml",
              "<trophy id=\"3\" unlockstate=\"true\" timestamp=\"1800000000\"/>\n"
              "<trophy id=\"7\" unlockstate=\"true\" timestamp=\"1500000000\"/>");
    // Not UTF-8: the whole file is skipped.
    LauncherTest::WriteText(Base() / "user/trophy/NPWR10000_00.xml",
              "<trophy id=\"8\" unlockstate=\"true\"/>\xff\n");

    const TrophyStateDatabase database = TrophyStateDatabase::load(Base(), Now);
    std::map<std::uint32_t, std::uint64_t> unlocked;
    for (const auto& [id, item] : database.trophies) {
        if (item.unlocked) {
            // value() throws when the time is missing, so an unlocked trophy without a time fails
            // the test here.
            unlocked[id] = item.unlocked_at.value();
            EXPECT_EQ(item.unlocked_at_formatted, DateOracle(*item.unlocked_at));
        }
    }
    // Comparing the whole map also proves what stayed locked: 4, and 8, whose own line was intact
    // before the bad byte.
    EXPECT_EQ(unlocked, (std::map<std::uint32_t, std::uint64_t>{
                            {3, 1'700'000'000}, {5, 1'600'000'000}, {6, Now}, {7, 1'500'000'000},
                            {10, 1'400'000'000}}));
    // The refused ids 35 and -1 must not have added entries.
    EXPECT_EQ(database.trophies.size(), 35u);
    // Nothing was loaded, so the merged record is on disk.
    EXPECT_EQ(TrophyStateDatabase::Parse(LauncherTest::ReadText(Base() / "trophies_state.json")), database);
}

TEST_F(TrophyLoad, BaseStateFileWinsWhenItParses) {
    TrophyStateDatabase stored = TrophyStateDatabase::Default(100);
    stored.MarkUnlocked(1, 50);
    stored.title_id = "OTHER";
    TrophyStateDatabase user = TrophyStateDatabase::Default(200);
    user.MarkUnlocked(2, 60);
    LauncherTest::WriteText(Base() / "trophies_state.json", stored.Serialize());
    LauncherTest::WriteText(Base() / "user/trophies_state.json", user.Serialize());

    // The title is the only thing load changes. Trophy 2 of the user copy must not appear, because
    // the two state files are alternatives and are not merged.
    TrophyStateDatabase expected = stored;
    expected.title_id = "CUSA10000";
    EXPECT_EQ(TrophyStateDatabase::load(Base(), Now), expected);

    // Unparsable base file (a trophy without "unlocked"): the user copy is used.
    LauncherTest::WriteText(Base() / "trophies_state.json",
              R"({"title_id": "x", "last_updated": 1, "trophies": {"0": {}}})");
    expected = user;
    EXPECT_EQ(TrophyStateDatabase::load(Base(), Now), expected);
}

TEST_F(TrophyLoad, UnlocksMergedIntoALoadedFileAreNotWrittenAtStart) {
    const std::string stored = TrophyStateDatabase::Default(100).Serialize();
    LauncherTest::WriteText(Base() / "trophies_state.json", stored);
    LauncherTest::WriteText(Base() / "user/trophy/CUSA10000.xml", "<trophy id=\"9\" unlockstate=\"true\"/>");
    EXPECT_TRUE(TrophyStateDatabase::load(Base(), Now).trophies.at(9).unlocked);
    // Compared as text, so even rewriting the file with the new unlock would show. The unlock
    // lives in memory only until something saves the record.
    EXPECT_EQ(LauncherTest::ReadText(Base() / "trophies_state.json"), stored);
    EXPECT_FALSE(fs::exists(Base() / "user/trophies_state.json"));
}

TEST_F(TrophyLoad, UnusableStateFilesAreKeptAsideBeforeBeingSavedOver) {
    TrophyStateDatabase earned = TrophyStateDatabase::Default(100);
    earned.MarkUnlocked(12, 50);
    const std::string whole = earned.Serialize();
    // Half of the JSON is still valid UTF-8, so this reaches the JSON parser and gives a parse
    // error; the \xff case further down gives the other reason.
    const std::string truncated = whole.substr(0, whole.size() / 2);
    const fs::path state = Base() / "trophies_state.json";
    const fs::path user_state = Base() / "user/trophies_state.json";

    // The only state file is cut short: all locked, the history kept aside.
    LauncherTest::WriteText(state, truncated);
    std::vector<Launcher::config::UnusableFile> unusable;
    std::string lines = LogLinesOf([&] {
        EXPECT_EQ(TrophyStateDatabase::load(Base(), Now, &unusable),
                  TrophyStateDatabase::Default(Now));
    });
    // += on a path appends to the file name without a separator, and the temporary leaves `state`
    // itself unchanged.
    EXPECT_EQ(LauncherTest::ReadText(fs::path{state} += ".bad"), truncated);
    EXPECT_EQ(TrophyStateDatabase::Parse(LauncherTest::ReadText(state)),
              TrophyStateDatabase::Default(Now));
    // Stops the test here, since the next lines index the first element.
    ASSERT_EQ(unusable.size(), 1u);
    EXPECT_EQ(unusable[0].copy, fs::path{state} += ".bad");
    EXPECT_NE(unusable[0].reason.find("parse error at line "), std::string::npos)
        << unusable[0].reason;
    // Holds only when nothing follows the first newline. An empty log would pass this check too,
    // but not the next one.
    EXPECT_EQ(lines, lines.substr(0, lines.find('\n') + 1)) << "one line";
    EXPECT_TRUE(lines.ends_with("[WARN] " + state.string() + " could not be read (" +
                                unusable[0].reason + "); a copy was kept as " + state.string() +
                                ".bad\n"))
        << lines;

    // A broken base file beside a good user copy: the copy is taken, and the
    // base file is kept aside before the record is saved over it.
    LauncherTest::WriteText(state, "{\"title_id\": \"CUSA10000\", \"trophies\": \xff}");
    // This is the full text with trophy 12 unlocked, so falling back to it is distinguishable from
    // a default record.
    LauncherTest::WriteText(user_state, whole);
    lines = LogLinesOf(
        [&] { EXPECT_EQ(TrophyStateDatabase::load(Base(), Now, &unusable), earned); });
    // The copy kept from the first load is replaced by the newer broken text.
    EXPECT_EQ(LauncherTest::ReadText(fs::path{state} += ".bad"),
              "{\"title_id\": \"CUSA10000\", \"trophies\": \xff}");
    // Unlike a start from a good base file, this one writes: the record taken from the user copy
    // repairs the base file.
    EXPECT_EQ(TrophyStateDatabase::Parse(LauncherTest::ReadText(state)), earned);
    EXPECT_EQ(TrophyStateDatabase::Parse(LauncherTest::ReadText(user_state)), earned);
    // The list still held the first load's entry when it was passed in, so a size of one shows
    // that load replaces the contents instead of adding to them.
    ASSERT_EQ(unusable.size(), 1u);
    EXPECT_EQ(unusable[0].path, state);
    EXPECT_NE(lines.find("(it is not UTF-8 text)"), std::string::npos) << lines;
    EXPECT_FALSE(fs::exists(fs::path{user_state} += ".bad"));

    // Good files load without a word.
    lines = LogLinesOf([&] { TrophyStateDatabase::load(Base(), Now, &unusable); });
    EXPECT_EQ(lines, "");
    // A load without trouble also empties the list left by the one before.
    EXPECT_TRUE(unusable.empty());
}

TEST(TrophyParse, RefusesRecordsMissingAMember) {
    // Unknown members such as x are ignored; only missing, mistyped or repeated ones are refused.
    EXPECT_TRUE(TrophyStateDatabase::Parse(R"({"title_id":"a","last_updated":1,"trophies":{},"x":2})"));
    // Apart from missing members, the refusals cover a negative time, the id 4294967296 (2^32, one
    // too large for 32 bits), a number where a boolean belongs, a repeated name at each of the
    // three nesting levels, and a leading byte order mark.
    for (const std::string_view text :
         {R"({"last_updated":1,"trophies":{}})", R"({"title_id":"a","trophies":{}})",
          R"({"title_id":"a","last_updated":1})", R"({"title_id":"a","last_updated":-1,"trophies":{}})",
          R"({"title_id":"a","last_updated":1,"trophies":{"4294967296":{"unlocked":true}}})",
          R"({"title_id":"a","last_updated":1,"trophies":{"1":{"unlocked":1}}})",
          R"({"title_id":"a","title_id":"b","last_updated":1,"trophies":{}})",
          R"({"title_id":"a","last_updated":1,"trophies":{"1":{"unlocked":true},"1":{"unlocked":false}}})",
          R"({"title_id":"a","last_updated":1,"trophies":{"1":{"unlocked":true,"unlocked":true}}})",
          "\xef\xbb\xbf{\"title_id\":\"a\",\"last_updated\":1,\"trophies\":{}}"}) {
        EXPECT_FALSE(TrophyStateDatabase::Parse(text)) << text;
    }
}

} // namespace trophy_state_test
