#include <algorithm>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <stb_image.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "announce_fixture.h"
#include "platform/child_process.h"
#include "test_files.h"
#include "trophy/announce.h"
#include "trophy/trophy_catalog.h"

namespace {

namespace fs = std::filesystem;
using Launcher::trophy::TROPHY_CATALOG;
using Launcher::trophy::TrophyGrade;

class TrophyAnnounce : public LauncherTest::AnnounceFixture {};

TEST_F(TrophyAnnounce, NotificationArgumentsPerLanguage) {
    // Title and trophy texts follow the language separately: "de" and "es" have a title of their
    // own but keep the English name and description. "t" is no short form of "tr" and gets
    // English, while "tr-TR" counts as Turkish.
    struct Case {
        std::uint32_t id;
        std::string_view language;
        std::string_view title;
        bool turkish_texts;
    };
    // Ids 0, 3 and 30 are platinum, bronze and gold.
    const Case cases[] = {
        {30, "de", "🏆 Trophäe Erhalten! (Gold)", false},
        {3, "tr", "🏆 Kupa Kazanıldı! (Bronz)", true},
        {0, "es", "🏆 ¡Trofeo Conseguido! (Platinum)", false},
        {25, "en", "🏆 Trophy Earned! (Silver)", false},
        {0, "t", "🏆 Trophy Earned! (Platinum)", false},
        {30, "tr-TR", "🏆 Kupa Kazanıldı! (Altın)", true},
    };
    // The record is never cleared between cases, so the expected lines pile up in step with it: 2
    // after the first case, 12 after the sixth.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        const auto& entry = TROPHY_CATALOG[c.id];
        Launcher::trophy::spawn_notification(Base(), c.id, entry, c.language);
        const auto calls = CallsWhenThere(expected.size() + 2);
        ASSERT_EQ(calls.size(), expected.size() + 2);
        const std::string icon = (Runtime() / "zyrn_trophy_icons" /
                                  fmt::format("TROP{:03}.PNG", c.id)).string();
        // The base folder holds no pictures here, so the icon is the one written to the runtime
        // folder, its id padded to three digits: trophy 3 gives TROP003.PNG.
        expected.push_back(fmt::format(
            "notify-send|-a|Skarvald® III Remastered|-i|{}|-u|normal|-t|4500|{}|{}", icon, c.title,
            c.turkish_texts ? entry.name_tr : entry.name_en));
        // The body is name, line break, description, so the description stands in the record as a
        // line of its own, without the program's name.
        expected.emplace_back(c.turkish_texts ? entry.description_tr : entry.description_en);
        EXPECT_EQ(calls, expected) << c.language;
    }
}

TEST_F(TrophyAnnounce, IconFallsBackFromCustomToAssetsToCarried) {
    // Sends one notification and cuts the icon's path out of its first recorded line, between
    // "|-i|" (4 characters, hence the + 4) and "|-u|". A lambda that returns a value cannot use
    // ASSERT_EQ; if the call never came, at() throws and ends the test instead.
    const auto icon_of = [&](std::uint32_t id) {
        const std::size_t before = tools.Calls().size();
        Launcher::trophy::spawn_notification(Base(), id, TROPHY_CATALOG[id], "en");
        const auto calls = CallsWhenThere(before + 2);
        EXPECT_EQ(calls.size(), before + 2);
        const std::string& call = calls.at(before);
        const std::size_t start = call.find("|-i|") + 4;
        return fs::path{call.substr(start, call.find("|-u|") - start)};
    };
    // One file for each step of the search. Just the chosen path is compared, so plain text will
    // do for a picture. Trophy 22 has no file under its own number and takes the picture of its
    // grade, silver.
    LauncherTest::WriteText(Base() / "user/custom_trophy/TROP003.PNG", "custom");
    LauncherTest::WriteText(Base() / "launcher/assets/trophies/TROP004.PNG", "asset");
    LauncherTest::WriteText(Base() / "launcher/assets/silver.png", "grade");
    EXPECT_EQ(icon_of(3), Base() / "user/custom_trophy/TROP003.PNG");
    EXPECT_EQ(icon_of(4), Base() / "launcher/assets/trophies/TROP004.PNG");
    EXPECT_EQ(icon_of(22), Base() / "launcher/assets/silver.png");

    // Trophy 5 has no icon of its own and bronze no grade picture: the
    // carried icon is written out once, a 240 x 240 RGB picture.
    const fs::path carried = icon_of(5);
    EXPECT_EQ(carried, Runtime() / "zyrn_trophy_icons/TROP005.PNG");
    int width = 0, height = 0, channels = 0;
    const std::string bytes = LauncherTest::ReadText(carried);
    EXPECT_EQ(bytes, TROPHY_CATALOG[5].icon_png);
    // An assertion, because the sizes below mean nothing if the header could not be read.
    ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                      static_cast<int>(bytes.size()), &width, &height, &channels));
    EXPECT_EQ(std::tuple(width, height, channels), std::tuple(240, 240, 3));
    // Someone else's file in its place is no reason to write it again.
    LauncherTest::WriteText(carried, "kept");
    EXPECT_EQ(icon_of(5), carried);
    EXPECT_EQ(LauncherTest::ReadText(carried), "kept");
    // The mask leaves out the set-id and sticky bits; of the rest, the owner has everything and
    // nobody else anything.
    EXPECT_EQ(fs::status(Runtime() / "zyrn_trophy_icons").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(TrophyAnnounce, PlayersAreTriedInOrderUntilOneStarts) {
    // The first call below writes the carried sound to this path; the later calls and the Python
    // check use the same file.
    const fs::path sound = Runtime() / "zyrn_trophy_pop.wav";
    tools.Add("aplay");
    Launcher::trophy::play_unlock_sound(Base());
    EXPECT_EQ(CallsWhenThere(1), (std::vector<std::string>{"aplay|" + sound.string()}));

    // pw-play failing when it runs is not followed by another player.
    tools.Add("paplay");
    tools.Add("pw-play", "", 1);
    // Called directly, without play_unlock_sound, and the record is read with no waiting:
    // sound_thread must not return before the player has made its entry.
    Launcher::trophy::sound_thread(sound);
    EXPECT_EQ(tools.Calls().back(), "pw-play|" + sound.string());
    // With pw-play gone, paplay is started although aplay is there too, which completes the order
    // pw-play, paplay, aplay.
    fs::remove(tools.Bin() / "pw-play");
    Launcher::trophy::sound_thread(sound);
    EXPECT_EQ(tools.Calls(), (std::vector<std::string>{"aplay|" + sound.string(),
                                                       "pw-play|" + sound.string(),
                                                       "paplay|" + sound.string()}));
    // The carried sound as Python's wave module reads it.
    const auto info = Launcher::Platform::RunCaptured(
        {.program = "/usr/bin/python3",
         .args = {"-c",
                  "import os,sys,wave\n"
                  "w=wave.open(sys.argv[1])\n"
                  "print(os.path.getsize(sys.argv[1]), w.getnchannels(), w.getsampwidth(),"
                  " w.getframerate(), w.getcomptype())",
                  sound.string()}});
    // File size in bytes, channels, bytes per sample, frames per second, and the module's word for
    // uncompressed samples.
    EXPECT_EQ(info.stdout_text, "326654 2 2 44100 NONE\n") << info.stderr_text;
}

TEST_F(TrophyAnnounce, CustomSoundReplacesTheCarriedOne) {
    tools.Add("pw-play");
    LauncherTest::WriteText(Base() / "user/custom_trophy/trophy.wav", "RIFF");
    Launcher::trophy::play_unlock_sound(Base());
    EXPECT_EQ(CallsWhenThere(1),
              (std::vector<std::string>{"pw-play|" +
                                        (Base() / "user/custom_trophy/trophy.wav").string()}));
    // Checked once the player's call has come in, when a carried sound would already have been
    // written.
    EXPECT_FALSE(fs::exists(Runtime() / "zyrn_trophy_pop.wav"));
}

TEST_F(TrophyAnnounce, SharedTemporaryFolderIsUsedOnlyWhenItIsTheUsersOwn) {
    // Without a usable XDG_RUNTIME_DIR the sound goes to a folder of the
    // user's own in the temporary folder; one that someone else could write
    // to is refused. The variable is emptied, not removed: putting it back
    // would grow the environment that the sound threads read, ordered after
    // their reads only through the players they start, which ThreadSanitizer
    // cannot see.
    LauncherTest::TempDir temp;
    // These two end before the fixture's members do, so the fixture's own runtime variable is put
    // back first and the original environment last.
    LauncherTest::ScopedVariable no_runtime{"XDG_RUNTIME_DIR", ""};
    LauncherTest::ScopedVariable tmpdir{"TMPDIR", temp.Path().string()};
    tools.Add("pw-play");
    const fs::path own = temp.Path() / fmt::format("zyrn-{}", ::geteuid());
    fs::create_directory(own);
    // Set explicitly, because create_directory's mode is cut by the umask and might not let others
    // write.
    fs::permissions(own, fs::perms::all);
    Launcher::trophy::play_unlock_sound(Base());
    // Refusing the folder does not stop the player from being started: it gets an empty path.
    EXPECT_EQ(CallsWhenThere(1), (std::vector<std::string>{"pw-play|"}));
    EXPECT_FALSE(fs::exists(own / "zyrn_trophy_pop.wav"));

    fs::permissions(own, fs::perms::owner_all);
    Launcher::trophy::play_unlock_sound(Base());
    EXPECT_EQ(CallsWhenThere(2).back(), "pw-play|" + (own / "zyrn_trophy_pop.wav").string());
    EXPECT_EQ(LauncherTest::ReadText(own / "zyrn_trophy_pop.wav"),
              Launcher::trophy::carried_pop_sound());
}

TEST(TrophyCatalog, GradesSecretsAndPictures) {
    std::string grades, secrets;
    for (std::uint32_t id = 0; id < TROPHY_CATALOG.size(); ++id) {
        // Other code and tests index the catalogue by id, so position and id have to agree.
        EXPECT_EQ(TROPHY_CATALOG[id].id, id);
        // The letters stand in the order of the enum's values, platinum, gold, silver, bronze;
        // reordering the enum breaks this lookup.
        grades += "PGSB"[static_cast<int>(TROPHY_CATALOG[id].grade)];
        secrets += TROPHY_CATALOG[id].secret ? 'x' : '.';
        EXPECT_FALSE(TROPHY_CATALOG[id].name_tr.empty() || TROPHY_CATALOG[id].description_tr.empty());
    }
    EXPECT_EQ(grades, "P" + std::string(19, 'B') + std::string(10, 'S') + std::string(5, 'G'));
    // Secret: 0-2, 4-10, 20-25 and 34.
    EXPECT_EQ(secrets, "xxx.xxxxxxx.........xxxxxx........x");
    // Four icons: 0, 1-20, 21-30, 31-34.
    for (const auto& [first, last] : {std::pair{1, 20}, {21, 30}, {31, 34}}) {
        // The icon groups do not follow the grades: trophy 20 is silver but shares the bronze
        // icon, and 30 is gold with the silver one. Neighbouring groups must differ in content,
        // while inside a group the data pointers are compared, so the trophies share one stored
        // picture and not equal copies.
        EXPECT_NE(TROPHY_CATALOG[first].icon_png, TROPHY_CATALOG[first - 1].icon_png);
        for (int id = first; id <= last; ++id) {
            EXPECT_EQ(TROPHY_CATALOG[id].icon_png.data(), TROPHY_CATALOG[first].icon_png.data());
        }
    }
    for (const TrophyGrade grade :
         {TrophyGrade::Platinum, TrophyGrade::Gold, TrophyGrade::Silver, TrophyGrade::Bronze}) {
        const std::string_view png = Launcher::trophy::grade_image_png(grade);
        int width = 0, height = 0, channels = 0;
        ASSERT_TRUE(stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                          static_cast<int>(png.size()), &width, &height, &channels));
        // Grade pictures have an alpha channel, unlike the three-channel trophy icons.
        EXPECT_EQ(std::tuple(width, height, channels), std::tuple(200, 200, 4));
    }
}

} // namespace
