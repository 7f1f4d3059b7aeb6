/*
 * Tests how the text shown for a running game is put together from files: the newest save gives a
 * place and a difficulty, the log gives level codes, and these become an area, details and a
 * summary in the chosen language. The stages are first tested alone, from finding and reading a
 * save through listing codes to naming the area, and then together through read_presence_state.
 * Saves are written by WriteSaves from JSON descriptions with exact modification times, so that
 * order and ties can be set precisely. The last tests cover the commands posted for the main menu,
 * the launcher's own activity and the conversion of wall-clock time.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discord_rpc/game_files.h"
#include "discord_rpc/game_presence.h"
#include "discord_rpc/main_menu.h"
#include "discord_rpc/python_oracles.h"
#include "file_tree.h"
#include "support/temp_dir.h"

namespace Launcher::discord_rpc {
// GoogleTest finds this overload through the argument's namespace, so it has to stand in
// Launcher::discord_rpc; a failed comparison then prints the three texts instead of raw bytes.
void PrintTo(const GamePresence& presence, std::ostream* out) {
    *out << "{area \"" << presence.area << "\", details \"" << presence.details << "\", summary \""
         << presence.summary << "\"}";
}
} // namespace Launcher::discord_rpc

namespace {

namespace fs = std::filesystem;
using namespace Launcher::discord_rpc;
using Launcher::i18n::Language;
using PresenceTest::Hex;
using PresenceTest::WriteSaves;

// Save times are counted in nanoseconds since 1970, so Base + 1 is one nanosecond later than Base,
// and Base - Second a full second earlier.
constexpr std::int64_t Second = 1'000'000'000;
constexpr std::int64_t Base = 1'700'000'000 * Second;

// A save for save_fixtures.py: its place is also how the test recognises it.
nlohmann::json Save(const fs::path& path, std::string_view subtitle, std::int64_t mtime_ns,
                    std::string_view detail = "Difficulty: Normal") {
    // The texts go through Hex because JSON strings must be valid UTF-8, while some tests need
    // fields with NULs or broken bytes.
    return {{"path", path.string()},
            {"subtitle", Hex(subtitle)},
            {"detail", Hex(detail)},
            {"mtime_ns", mtime_ns}};
}

// Gives each test its own folder tree and a way to ask which save wins. Save() puts a recognisable
// text into the subtitle, and Winner() runs the search and reads that text back, so the tests
// compare words instead of paths.
class NewestSave : public ::testing::Test {
protected:
    // The game's base folder sits one level down, so that its parent is ours too.
    fs::path Game() const { return root.Path() / "game"; }
    // An empty base stands for the game folder; the tests pass root.Path() to place a save under
    // its parent.
    fs::path SaveData(const fs::path& base = {}) const {
        return (base.empty() ? Game() : base) / "user/savedata";
    }

    // The place of the save that wins, or "(none)".
    std::string Winner() const { return Winner(Game()); }
    static std::string Winner(const fs::path& game) {
        // The same steps as in real use: list the folders to search, take the newest parameter
        // file in them, then read it.
        const auto param = FindNewestSave(CandidateBases(game));
        if (!param) {
            return "(none)";
        }
        // "(no record)" is kept apart from "(none)", so a failure tells whether the search found
        // no file or found one that could not be read.
        const auto record = ReadSaveRecord(*param);
        return record ? record->subtitle : "(no record)";
    }

    ZyrnTest::TempDir root;
};

TEST_F(NewestSave, LatestModificationTimeWinsToTheNanosecond) {
    // "older" lies in the first user folder. If times were cut to seconds or microseconds, it
    // would tie with "newer" and win as the one found first. The saves also mix both layouts, with
    // and without a game folder such as CUSA10000 below the user folder.
    WriteSaves({Save(SaveData() / "u1/CUSA10000/A.sce_sys/param.bin", "older", Base),
                Save(SaveData() / "u2/B.sce_sys/param.bin", "newer", Base + 1),
                Save(SaveData() / "u2/CUSA10000/C.sce_sys/param.bin", "oldest", Base - Second)});
    EXPECT_EQ(Winner(), "newer");
}

TEST_F(NewestSave, OnATieTheOneFoundFirstStays) {
    const struct {
        const char* name;
        // In each case the expected winner is listed last, so the order of writing cannot be what
        // makes it win. The save names also pull the other way in the second and fourth cases: B
        // under u1 must beat A under u2, so the outer folder counts before the name.
        std::vector<std::pair<fs::path, const char*>> saves; // all with the same time
        const char* winner;
    } cases[] = {
        {"the game's folder before the user folder",
         {{"user/savedata/u1/Z.sce_sys", "user folder"},
          {"user/savedata/u1/CUSA10000/Z.sce_sys", "game folder"}},
         "game folder"},
        {"user folders in name order",
         {{"user/savedata/u2/A.sce_sys", "second user"},
          {"user/savedata/u1/B.sce_sys", "first user"}},
         "first user"},
        {"saves in name order",
         {{"user/savedata/u1/SAVE2.sce_sys", "second save"},
          {"user/savedata/u1/SAVE1.sce_sys", "first save"}},
         "first save"},
        {"user/savedata before zyrn-linux/user/savedata",
         {{"zyrn-linux/user/savedata/u1/A.sce_sys", "zyrn-linux"},
          {"user/savedata/u9/Z.sce_sys", "plain"}},
         "plain"},
    };
    // One game folder per case, written at once.
    const auto game = [this](std::size_t index) {
        // The search also looks into the game folder's parent, so each case gets a parent of its
        // own and cannot see another's saves.
        return root.Path() / ("case" + std::to_string(index)) / "game";
    };
    std::vector<nlohmann::json> saves;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const auto& [folder, place] : cases[i].saves) {
            saves.push_back(Save(game(i) / folder / "param.bin", place, Base));
        }
    }
    WriteSaves(saves);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Winner(game(i)), cases[i].winner) << cases[i].name;
    }
}

TEST_F(NewestSave, TheBaseFolderComesBeforeItsParent) {
    // With equal times the game folder beats its parent. The second WriteSaves makes the parent's
    // save one nanosecond newer and the result turns round, so the folder order settles nothing
    // but ties.
    WriteSaves({Save(SaveData(root.Path()) / "u1/A.sce_sys/param.bin", "parent", Base),
                Save(SaveData() / "u1/A.sce_sys/param.bin", "base", Base)});
    EXPECT_EQ(Winner(), "base");
    WriteSaves({Save(SaveData(root.Path()) / "u1/A.sce_sys/param.bin", "parent", Base + 1)});
    EXPECT_EQ(Winner(), "parent");
}

TEST_F(NewestSave, OnlySaveFoldersCount) {
    // The saves to be passed over have later times than the valid one, from Base + 6 to Base + 9,
    // so accepting one of them by mistake would change the winner. The valid folder name consists
    // of nothing but the eight-byte suffix ".sce_sys".
    WriteSaves({
        Save(SaveData() / "u1/USERDATA.sce_sys/param.bin", "system data", Base + 9),
        Save(SaveData() / "u1/USERDATA0001.sce_sys/param.bin", "system data too", Base + 8),
        Save(SaveData() / "u1/SAVE.sce_sy/param.bin", "wrong suffix", Base + 7),
        Save(SaveData() / "u1/CUSA10000/X/SAVE.sce_sys/param.bin", "too deep", Base + 6),
        Save(SaveData() / "u1/.sce_sys/param.bin", "eight bytes", Base),
    });
    // A plain file where a user folder is expected must not stop the search or count as a save.
    LauncherTest::WriteFile(SaveData() / "stray-file");
    fs::create_directories(SaveData() / "u1/DIR.sce_sys/param.bin"); // a folder, not a file
    EXPECT_EQ(Winner(), "eight bytes");
}

TEST_F(NewestSave, NoneWithoutSaves) {
    // A user folder exists but holds no saves, so the search has to walk into it and come back
    // with nothing.
    fs::create_directories(SaveData() / "u1");
    EXPECT_EQ(Winner(), "(none)");
}

TEST(SaveRecord, ReadsTheTwoFieldsOfTheFirst384Bytes) {
    const ZyrnTest::TempDir root;
    // 128 bytes fill the subtitle field completely. No NUL ends the text, so the reader has to
    // stop at the field's width and not run on into the next one.
    const std::string long_subtitle(128, 'x');
    // A file needs at least 384 bytes, and a subtitle that is empty after trimming gives no record
    // even when the detail is filled. An empty detail is accepted, as the row with the full field
    // shows. The texts with a NUL state their length (11 and 6), since a string built from the
    // bare literal would stop at the NUL.
    const struct {
        const char* name;
        std::string subtitle;
        std::string detail;
        int size;
        std::optional<std::string> expected_subtitle; // none: no record
        std::string expected_detail;
    } cases[] = {
        {"383 bytes", "Harbor", "Normal", 383, std::nullopt, ""},
        {"384 bytes", "Harbor", "Normal", 384, "Harbor", "Normal"},
        {"longer file", "Harbor", "Normal", 4096, "Harbor", "Normal"},
        {"cut at the first NUL", std::string{"Harbor\0Gate", 11}, std::string{"Hard\0x", 6}, 384,
         "Harbor", "Hard"},
        {"a full field without NUL", long_subtitle, "", 384, long_subtitle, ""},
        {"trimmed", "\u00a0 (Auto Save) Harbor \t", "\n Difficulty: Hard \n", 384,
         "(Auto Save) Harbor", "Difficulty: Hard"},
        {"not UTF-8", "Har\377bor", "\303", 384, "Har\uFFFDbor", "\uFFFD"},
        {"white space only", " \u3000\t", "Hard", 384, std::nullopt, ""},
        {"empty", "", "Hard", 384, std::nullopt, ""},
    };
    std::vector<nlohmann::json> saves;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // These descriptions set a size, which the saves above leave out, so that a file can be
        // one byte too short.
        saves.push_back({{"path", (root.Path() / std::to_string(i) / "param.bin").string()},
                         {"subtitle", Hex(cases[i].subtitle)},
                         {"detail", Hex(cases[i].detail)},
                         {"size", cases[i].size}});
    }
    WriteSaves(saves);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto record = ReadSaveRecord(root.Path() / std::to_string(i) / "param.bin");
        const auto& test = cases[i];
        // Stopping when the two optionals disagree means that the expected subtitle has a value
        // whenever a record was read.
        ASSERT_EQ(record.has_value(), test.expected_subtitle.has_value()) << test.name;
        if (record) {
            EXPECT_EQ(record->subtitle, *test.expected_subtitle) << test.name;
            EXPECT_EQ(record->detail, test.expected_detail) << test.name;
        }
    }
    EXPECT_FALSE(ReadSaveRecord(root.Path() / "missing" / "param.bin"));
}

TEST(WadList, TakesTheLevelCodesOfBothLineForms) {
    // The stats form takes the first word after its marker as it stands. The path form cuts the
    // name at its first dot and drops exactly REGION and DEPENDENCYGRAPH, so REGIONAL stays. On
    // one line the stats form is tried first, wherever it stands; if trimming the line takes the
    // marker's last space, as in the row that gives ASH1, the path form gets its turn.
    const struct {
        const char* name;
        std::string log;
        std::vector<std::string> expected;
    } cases[] = {
        {"stats line", "[Loader] WAD_STATS: WAD HLD1_TOWN loaded 4 MiB\n", {"HLD1_TOWN"}},
        {"path line", "[IO] open /data/WAD/PS4_LE/FJR2_COAST.wad\n", {"FJR2_COAST"}},
        {"the path form's name ends at its first dot", "/WAD/PS4_LE/CIT1.part.wad\n", {"CIT1"}},
        {"the stats form keeps dots", "WAD_STATS: WAD SKY1.part2 ready\n", {"SKY1.part2"}},
        {"first word of the path form", "/WAD/PS4_LE/ASH1 extra.wad\n", {"ASH1"}},
        {"no archives that are no levels",
         "/WAD/PS4_LE/REGION.wad\n/WAD/PS4_LE/DEPENDENCYGRAPH.bin\n/WAD/PS4_LE/REGIONAL.wad\n",
         {"REGIONAL"}},
        {"the stats form names them all", "WAD_STATS: WAD REGION\n", {"REGION"}},
        {"empty names", "WAD_STATS: WAD  \u2003\n/WAD/PS4_LE/.wad\n/WAD/PS4_LE/\n", {}},
        {"stats before path on one line", "/WAD/PS4_LE/ASH1.wad WAD_STATS: WAD DEP1\n", {"DEP1"}},
        {"a stats marker trimmed away leaves the path form",
         "x /WAD/PS4_LE/ASH1.wad WAD_STATS: WAD   \r\n",
         {"ASH1"}},
        {"carriage returns and unicode white space", "WAD_STATS: WAD MRK2\u00a0x\r\n", {"MRK2"}},
        {"not UTF-8", "WAD_STATS: WAD HLD\3771\n", {"HLD\uFFFD1"}},
        {"order kept, other lines ignored, last line without a line feed",
         "WAD loaded\nWAD_STATS: WAD A1\nnothing\n/WAD/PS4_LE/B2.wad\nWAD_STATS: WAD C3",
         {"A1", "B2", "C3"}},
        {"wrong case", "wad_stats: wad HLD1\n/wad/ps4_le/HLD1.wad\n", {}},
    };
    for (const auto& test : cases) {
        // The whole list is compared, so order matters: codes come out as the log gives them, and
        // area_name_for_level relies on the newest being last.
        EXPECT_EQ(WadListFromLog(test.log), test.expected) << test.name;
    }
}

TEST(WadList, ReadsOnlyTheLogsLastTwoMebibytes) {
    const ZyrnTest::TempDir root;
    const fs::path log = root.Path() / "zyrn_log.txt";
    const std::string early = "WAD_STATS: WAD EARLY1\n";
    const std::string cut = "WAD_STATS: WAD CUT1\n";
    const std::string late = "WAD_STATS: WAD LATE1\n";
    // The window starts inside the cut line, after its "WAD_STATS: W".
    const std::size_t filler = LogTailBytes - late.size() - (cut.size() - 12);
    // The filler's last byte is its line feed, hence filler - 1 dots. What remains of the cut line
    // is "AD CUT1", which has no marker and must give no code; EARLY1 lies wholly before the
    // window.
    LauncherTest::WriteFile(log, early + std::string(1000, 'x') + "\n" + cut +
                                     std::string(filler - 1, '.') + "\n" + late);
    EXPECT_EQ(ReadWadList(log), (std::vector<std::string>{"LATE1"}));
    // A missing log is no error here: it gives an empty list.
    EXPECT_TRUE(ReadWadList(root.Path() / "missing.txt").empty());
}

TEST(AreaName, RuleGroupsInOrder) {
    const struct {
        const char* name;
        // Codes run from oldest to newest and are tried from the end. With ASH1, R_UI and
        // COMMON_SOUND, the last two are passed over and ASH1 names the area. For a single code
        // the challenge and arena rules come before passing over, so ARENA_SHELL is still the
        // arena; the region rules come after it, so HLD1_SHELL is skipped and FRM1 decides.
        std::vector<std::string> wads;
        // The save's place refines a region: HLD1 with "North Road" becomes "Hollowdale Vadisi
        // (North Road)" in Turkish, while German has no template for it and keeps the plain name.
        // Without a usable code the place is searched for keywords in a fixed order, so "Harbor
        // Fortress" gives the harbor; a place with no keyword is shown as it is, and an empty one
        // gives the default area.
        std::string place;
        // Rules can differ between languages for the same code: MRK2 with "Shrine of Tyr" gives
        // the shrine in English but the plain forest name in Spanish.
        Language language;
        std::string expected;
    } cases[] = {
        // Challenges: numbered rooms, then the prefix.
        {"numbered challenge", {"TRIALHALL03"}, "", Language::English,
         "Challenge III: The Iron Shield"},
        {"numbered challenge, German", {"TRIALHALL07"}, "", Language::German,
         "Herausforderung VII: Die letzte Wache"},
        {"other challenge code", {"TRIALHALL99"}, "", Language::Spanish, "Sala del Desafío"},
        {"the challenge prefix wins over a pass-over fragment", {"TRIALHALL_SOUND"}, "",
         Language::Turkish, "Mücadele Salonu"},
        // The arena.
        {"arena", {"ARENA2"}, "", Language::German, "Kampfarena"},
        {"second arena prefix", {"BRAWLPIT"}, "", Language::Turkish, "Savaş Arenası"},
        {"arena before pass-over", {"ARENA_SHELL"}, "", Language::English, "Combat Arena"},
        // The ending: an exact code only.
        {"epilogue", {"EPILOGUE"}, "", Language::English, "Epilogue: The Silent Fjord"},
        {"not quite the epilogue", {"EPILOGUE2"}, "", Language::English, "Hollowdale Valley"},
        // Bosses and sequences.
        {"boss", {"BOSSWYRM"}, "", Language::English, "Battle with the Bone Wyrm"},
        {"second code, same name", {"BOSSWYRMB"}, "", Language::English,
         "Battle with the Bone Wyrm"},
        {"boss prefix", {"BOSSJARL_COMMON"}, "", Language::Spanish, "Duelo con el Jarl de Hierro"},
        {"fragment", {"FJR2_LONGSHIP_FONT"}, "", Language::German, "An Bord des Langschiffs"},
        // Pass-over archives and unknown codes fall back to older codes.
        {"pass-over fragments", {"ASH1", "R_UI", "COMMON_SOUND"}, "", Language::English,
         "The Ashen Peaks"},
        {"pass-over prefix", {"DEP3", "LOC_EN"}, "", Language::English, "The Depths"},
        {"pass-over beats a region", {"FRM1", "HLD1_SHELL"}, "", Language::English, "Frostmarch"},
        {"region prefix without a digit", {"ASH1", "HLDX"}, "", Language::English,
         "The Ashen Peaks"},
        {"unknown code", {"SKY2", "ZZZ9"}, "", Language::English, "Skyhold"},
        {"newest first", {"HLD1", "FJR1"}, "", Language::English, "Fjordreach"},
        // Regions refined by the save's place.
        {"sub-area", {"HLD1"}, "Hollowdale Köyü Meydanı", Language::English, "Hollowdale Village"},
        {"second sub-area", {"HLD4"}, "The Old Mill", Language::German, "Die alte Mühle"},
        {"template", {"HLD1"}, "North Road", Language::Turkish, "Hollowdale Vadisi (North Road)"},
        {"no template in this language", {"HLD1"}, "North Road", Language::German,
         "Tal von Hollowdale"},
        {"template without a place", {"IRN3"}, "", Language::English, "Ironhold"},
        {"template in every language", {"IRN3"}, "Gate", Language::Spanish,
         "Fortaleza de Hierro (Gate)"},
        {"fixed region ignores keywords", {"ASH1"}, "Hollowdale Village", Language::English,
         "The Ashen Peaks"},
        {"refined in one language", {"MRK2"}, "Shrine of Tyr", Language::English, "Forest Shrine"},
        {"fixed in another", {"MRK2"}, "Shrine of Tyr", Language::Spanish, "Bosque Sombrío"},
        {"keywords without template", {"SKY1"}, "Gate", Language::English, "Skyhold"},
        {"keyword", {"SKY1"}, "Bifrost Bridge", Language::Turkish, "Gökkuşağı Köprüsü"},
        {"template in English only", {"CIT1"}, "Gate", Language::English, "Citadel of Kings (Gate)"},
        {"keywords are case-sensitive", {"CIT1"}, "throne", Language::English,
         "Citadel of Kings (throne)"},
        // Without a code that names a place.
        {"default area", {}, "", Language::German, "Tal von Hollowdale"},
        {"fallback name", {"R_UI"}, "Old Harbor", Language::English, "Fjordreach Harbor"},
        {"fallback name, Turkish keyword", {}, "Kamp Yeri", Language::Spanish,
         "Campamento de Guerra"},
        {"fallback region template", {}, "Old Fortress", Language::Turkish,
         "Demir Kale (Old Fortress)"},
        {"fallback keywords in order", {}, "Harbor Fortress", Language::English,
         "Fjordreach Harbor"},
        {"the place itself", {}, "Strange Place", Language::English, "Strange Place"},
    };
    for (const auto& test : cases) {
        // An empty place stands for no save at all, not for a save with an empty subtitle.
        const std::optional<SaveRecord> save =
            test.place.empty() ? std::nullopt : std::optional{SaveRecord{test.place, ""}};
        EXPECT_EQ(area_name_for_level(test.wads, save, test.language), test.expected) << test.name;
    }
}

TEST(AreaName, AutoSaveMarkersAreRemovedFromThePlace) {
    // The marker goes wherever it stands and however often, in its English and its Turkish form,
    // with or without a space behind it. "North (Auto Save) Road" becomes "North Road" with a
    // single space. A subtitle that was nothing but a marker acts like an empty place: HLD1 keeps
    // its plain name without empty brackets, and without a code the default area is used.
    const struct {
        const char* subtitle;
        std::vector<std::string> wads;
        std::string expected;
    } cases[] = {
        {"(Auto Save) Old Mill", {"HLD1"}, "The Old Mill"},
        {"(Oto. Kayıt) North Road", {"HLD1"}, "Hollowdale Valley (North Road)"},
        {"(Oto. Kayıt)North Road", {"HLD1"}, "Hollowdale Valley (North Road)"},
        {"North (Auto Save) Road", {}, "North Road"},
        {"(Auto Save) ", {"HLD1"}, "Hollowdale Valley"},
        {"(Auto Save)", {}, "Hollowdale Valley"},
        {"(Oto. Kayıt)", {}, "Hollowdale Valley"},
        {"(Auto Save)Gate", {"IRN1"}, "Ironhold (Gate)"},
        {"(Auto Save) (Auto Save) Gate", {"IRN1"}, "Ironhold (Gate)"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(area_name_for_level(test.wads, SaveRecord{test.subtitle, ""}, Language::English),
                  test.expected)
            << test.subtitle;
    }
}

TEST(GameDescription, DetailsAndSummary) {
    const struct {
        const char* name;
        std::vector<std::string> wads;
        // The difficulty prefix is removed in whichever of the four languages it was saved, and
        // the details get the prefix of the chosen language. "Difficulty: Zorluk: Hard" loses both
        // prefixes and becomes "Difficulty: Hard". Text after the first line is ignored, and a
        // prefix with nothing behind it counts as no detail.
        std::optional<std::string> detail; // none: no save
        // 0 means that no frame rate is shown.
        std::uint32_t fps;
        bool modded;
        Language language;
        // A challenge, arena or menu area takes the place of the difficulty here, while the
        // summary still shows it: TRIALHALL02 with "Difficulty: Hard" gives "Challenges of
        // Olympus" and "Hard | 60 FPS".
        std::string details;
        // Difficulty, frame rate and mods are joined in this order with " | ", leaving out what is
        // unknown: "Schwer | 144 FPS | Gemoddet". If nothing is left, a fixed text stands in.
        std::string summary;
    } cases[] = {
        {"nothing known", {}, std::nullopt, 0, false, Language::English, "Story Mode",
         "Console Remastered on PC"},
        {"frame-rate cap", {}, std::nullopt, 60, false, Language::English, "Story Mode", "60 FPS"},
        {"mods", {}, std::nullopt, 0, true, Language::Spanish, "Modo Historia", "Con Mods"},
        {"English prefix, Turkish UI", {}, "Difficulty: Hard", 0, false, Language::Turkish,
         "Zorluk: Hard", "Hard"},
        {"Turkish prefix, English UI", {}, "Zorluk: Tanrı", 30, false, Language::English,
         "Difficulty: Tanrı", "Tanrı | 30 FPS"},
        {"German prefix", {}, "Schwierigkeit: Schwer", 144, true, Language::German,
         "Schwierigkeit: Schwer", "Schwer | 144 FPS | Gemoddet"},
        {"Spanish prefix, first line only", {}, "Dificultad: Difícil\r\nsecond line", 0, false,
         Language::Spanish, "Dificultad: Difícil", "Difícil"},
        {"no prefix", {}, "Normal", 0, false, Language::English, "Difficulty: Normal", "Normal"},
        {"every occurrence removed", {}, "Difficulty: Zorluk: Hard", 0, false, Language::English,
         "Difficulty: Hard", "Hard"},
        {"prefix alone", {}, "Difficulty: ", 60, false, Language::English, "Story Mode",
         "60 FPS"},
        {"empty detail", {}, "", 0, false, Language::English, "Story Mode",
         "Console Remastered on PC"},
        {"challenge area", {"TRIALHALL02"}, "Difficulty: Hard", 60, false, Language::English,
         "Challenges of Olympus", "Hard | 60 FPS"},
        {"arena area", {"ARENA1"}, std::nullopt, 0, false, Language::English, "Combat Arena",
         "Console Remastered on PC"},
        {"Kampfarena without Arena", {"ARENA1"}, std::nullopt, 0, false, Language::German,
         "Kampfarena", "Console Remastered on PC"},
        {"menu area", {"FRONTEND"}, "Difficulty: Hard", 0, false, Language::Turkish,
         "Skarvald III: Remastered", "Hard"},
    };
    for (const auto& test : cases) {
        // The area itself is not compared in this test, so the place is a mere filler.
        const std::optional<SaveRecord> save =
            test.detail ? std::optional{SaveRecord{"Somewhere", *test.detail}} : std::nullopt;
        const GamePresence presence =
            DescribeGame(test.wads, save, test.fps, test.modded, test.language);
        EXPECT_EQ(presence.details, test.details) << test.name;
        EXPECT_EQ(presence.summary, test.summary) << test.name;
    }
}

TEST(ReadPresenceState, WithNoLogAndNoSave) {
    const ZyrnTest::TempDir root;
    // The game folder does not even exist; missing folders must lead to the default texts and not
    // to a failure.
    EXPECT_EQ(read_presence_state(root.Path() / "game", 0, false, "en"),
              (GamePresence{"Hollowdale Valley", "Story Mode", "Console Remastered on PC"}));
    // The language code is accepted with spaces around it and in capitals.
    EXPECT_EQ(read_presence_state(root.Path() / "game", 60, true, " DE "),
              (GamePresence{"Tal von Hollowdale", "Story-Modus", "60 FPS | Gemoddet"}));
}

TEST(ReadPresenceState, ReadsTheNewestSaveAndLogOfEveryBase) {
    const ZyrnTest::TempDir root;
    const fs::path game = root.Path() / "game";
    // The save lies below the game folder's zyrn-linux folder and the newer log below the
    // parent's, so the right answer needs files from two different bases.
    WriteSaves({Save(game / "zyrn-linux/user/savedata/u1/CUSA10000/A.sce_sys/param.bin",
                     "(Auto Save) Fjord Harbor", Base, "Difficulty: Hard\nmore")});
    LauncherTest::WriteFile(game / "zyrn_log.txt", "WAD_STATS: WAD ASH1\n");
    LauncherTest::WriteFile(root.Path() / "zyrn-linux/zyrn_log.txt",
                            "WAD_STATS: WAD FJR2\n/WAD/PS4_LE/R_UI.wad\n");
    // Both logs are written moments apart and could carry the same time. Setting this one back an
    // hour makes the parent's log clearly newer; reading ASH1 from this one would give the Ashen
    // Peaks.
    fs::last_write_time(game / "zyrn_log.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours{1});
    // R_UI is passed over, FJR2 names the region, and the place "Fjord Harbor", left once the
    // marker is gone, refines it. The second line of the detail does not appear.
    EXPECT_EQ(read_presence_state(game, 60, false, "en"),
              (GamePresence{"Fjordreach Harbor", "Difficulty: Hard", "Hard | 60 FPS"}));
}

TEST(MainMenu, PostsGameStoppedThenTheMenuActivity) {
    auto [sender, receiver] = Launcher::Platform::MakeChannel<PresenceCommand>();
    show_main_menu(sender, "de");
    // Both commands are in the queue when show_main_menu returns, so receiving without waiting is
    // enough. The order matters: if GameStopped came second, it would follow the menu's activity.
    const auto first = receiver.TryReceive();
    const auto second = receiver.TryReceive();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::holds_alternative<GameStopped>(*first));
    ASSERT_TRUE(std::holds_alternative<SetActivity>(*second));
    // The expected state starts from LauncherActivity(), so the comparison also covers the
    // pictures and the fields that the menu leaves alone. The state is translated for "de", while
    // the details keep the game's title.
    PresenceState expected = LauncherActivity();
    expected.details = "Skarvald III: Remastered";
    expected.state = "Im Hauptmenü";
    expected.small_text = "PC Launcher";
    EXPECT_EQ(std::get<SetActivity>(*second).activity, expected);
}

TEST(LauncherActivity, PicturesAreTheApplicationIconAndTheLogo) {
    const PresenceState activity = LauncherActivity();
    EXPECT_EQ(activity.large_text, "Skarvald III: Remastered");
    EXPECT_TRUE(activity.large_image->starts_with("https://"));
    EXPECT_NE(activity.large_image->find("/app-icons/1319287405561823314/"), std::string::npos);
    EXPECT_TRUE(activity.large_image->ends_with(".png"));
    EXPECT_TRUE(activity.small_image->starts_with("https://"));
    EXPECT_TRUE(activity.small_image->ends_with("/halvex/zyrn_launcher/main/zyrn.png"));
    // The start time and the small text stay unset, so code that builds on this activity, as the
    // main menu does with its small text, adds them itself.
    EXPECT_FALSE(activity.start || activity.small_text);
}

TEST(UnixSecondsOfTheWallClock, NoneBefore1970) {
    using std::chrono::system_clock;
    // The 999 milliseconds are cut off and not rounded up to the next second.
    EXPECT_EQ(UnixSeconds(system_clock::time_point{std::chrono::milliseconds{1'734'000'000'999}}),
              1'734'000'000);
    // One second before 1970 gives 0 and not -1.
    EXPECT_EQ(UnixSeconds(system_clock::time_point{} - std::chrono::seconds{1}), 0);
}

} // namespace
