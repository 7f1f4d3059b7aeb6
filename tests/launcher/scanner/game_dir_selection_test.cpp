// Choosing the game folder: the start-script edits case by case, bash as the
// oracle of what the edited scripts name (hostile folder names included,
// with a marker file that any command in a name would create), and the whole
// selection on a started application.
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "app/launcher_app.h"
#include "config/launcher_config.h"
#include "app/started_app.h"
#include "i18n/i18n.h"
#include "platform/child_process.h"
#include "scanner/game_dir_selection.h"
#include "scanner/start_scripts.h"
#include "temp_dir.h"
#include "test_files.h"
#include "test_log.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using LauncherTest::ReadText;
using LauncherTest::WriteText;
using scanner::EditRunScript;
using scanner::EditStartScript;
using scanner::ScriptFolderWord;

// The line that EditRunScript inserts when a script has a game line but no default line. It gives
// SCRIPT_DIR the script's own folder, using $0 where BASH_SOURCE is unset.
constexpr std::string_view ScriptDirLine =
    "SCRIPT_DIR=\"$( cd \"$( dirname \"${BASH_SOURCE[0]:-$0}\" )\" &> /dev/null && pwd )\"\n";

TEST(StartScripts, RunScriptEdits) {
    // A finished shell word, quotes included, which the edit functions insert as it stands.
    const std::string word = R"("$SCRIPT_DIR/games/g")";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A DEFAULT_GAME_DIR line takes precedence: the first one is replaced as a whole, trailing
    // comment included, and the game line is left alone. Without one, the block goes in front of
    // the game line, and the old default is swapped for $DEFAULT_GAME_DIR, in the commented copy
    // further down too. If the closing brace is missing, the block is still inserted but the game
    // line keeps its text.
    const Case cases[] = {
        {"default line replaced up to its line feed",
         "#!/bin/bash\nDEFAULT_GAME_DIR=\"/old\" # kept? no\ngame=${ZYRN_GAME_DIR:-$DEFAULT_GAME_DIR}\n",
         "#!/bin/bash\nDEFAULT_GAME_DIR=\"$SCRIPT_DIR/games/g\"\ngame=${ZYRN_GAME_DIR:-$DEFAULT_GAME_DIR}\n"},
        {"only the first default line", "DEFAULT_GAME_DIR=a\nDEFAULT_GAME_DIR=b\n",
         "DEFAULT_GAME_DIR=\"$SCRIPT_DIR/games/g\"\nDEFAULT_GAME_DIR=b\n"},
        {"default line without a line feed", "x\nDEFAULT_GAME_DIR=/old", "x\nDEFAULT_GAME_DIR=/old"},
        {"game line gets the block and the default head",
         "#!/bin/bash\ncd x\ngame=${ZYRN_GAME_DIR:-/old/path}\nexec \"$game\"\n# game=${ZYRN_GAME_DIR:-/old/path}\n",
         "#!/bin/bash\ncd x\n" + std::string{ScriptDirLine} +
             "DEFAULT_GAME_DIR=\"$SCRIPT_DIR/games/g\"\n\ngame=${ZYRN_GAME_DIR:-$DEFAULT_GAME_DIR}\n"
             "exec \"$game\"\n# game=${ZYRN_GAME_DIR:-$DEFAULT_GAME_DIR}\n"},
        {"game line without a closing brace", "game=${ZYRN_GAME_DIR:-/old\n",
         std::string{ScriptDirLine} + "DEFAULT_GAME_DIR=\"$SCRIPT_DIR/games/g\"\n\ngame=${ZYRN_GAME_DIR:-/old\n"},
        {"neither line", "#!/bin/bash\nexec ./engine\n", "#!/bin/bash\nexec ./engine\n"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(EditRunScript(test.text, word), test.expected) << test.name;
    }
}

TEST(StartScripts, StartScriptEdits) {
    const std::string word = R"("/games/g")";
    // The new line still prefers a value from the environment. The quotes inside the braces open a
    // quoted part of their own, so bash reads the default as /games/g.
    EXPECT_EQ(EditStartScript("a\nexport ZYRN_GAME_DIR=/old\nexec b\n", word),
              "a\nexport ZYRN_GAME_DIR=\"${ZYRN_GAME_DIR:-\"/games/g\"}\"\nexec b\n");
    // As in run.sh, a line that does not end in a line feed is not replaced.
    EXPECT_EQ(EditStartScript("export ZYRN_GAME_DIR=/old", word), "export ZYRN_GAME_DIR=/old");
    EXPECT_EQ(EditStartScript("export GAME=/old\n", word), "export GAME=/old\n");
}

TEST(StartScripts, FolderWords) {
    struct Case {
        std::string game;
        fs::path base;
        // Empty when the folder name cannot be written into a script.
        std::optional<std::string> word;
    };
    // A folder at or below the base is written relative to the variable, and trailing slashes make
    // no difference. /bc/x merely shares its first letters with /b and stays absolute, as does a
    // parent of the base. Double quote, dollar, backquote and backslash each get a backslash,
    // while line feed, tab and delete give no word. One row uses the raw string delimiter w
    // because its text contains the characters that would end a plain raw string.
    const Case cases[] = {
        {"/b", "/b", R"("$V/")"},
        {"/b/", "/b", R"("$V/")"},
        {"/b/games/x y", "/b/", R"("$V/games/x y")"},
        {"/bc/x", "/b", R"("/bc/x")"},
        {"/b", "/b/games", R"("/b")"},
        {"/o/a\"b$c`d\\e", "/b", R"("/o/a\"b\$c\`d\\e")"},
        {"/b/$(x)", "/b", R"w("$V/\$(x)")w"},
        {"/o/line\nbreak", "/b", std::nullopt},
        {"/o/tab\there", "/b", std::nullopt},
        {"/o/del\x7f", "/b", std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(ScriptFolderWord(test.game, test.base, "V"), test.word) << test.game;
    }
}

// Has a default line, so an update replaces that line. RunWithGameLine lacks one and gets the
// inserted block instead.
constexpr std::string_view RunWithDefault =
    "#!/usr/bin/env bash\n"
    "SCRIPT_DIR=\"$( cd \"$( dirname \"${BASH_SOURCE[0]:-$0}\" )\" &> /dev/null && pwd )\"\n"
    "DEFAULT_GAME_DIR=\"$SCRIPT_DIR/old\"\n"
    "game=${ZYRN_GAME_DIR:-$DEFAULT_GAME_DIR}\n";
constexpr std::string_view RunWithGameLine =
    "#!/usr/bin/env bash\ngame=${ZYRN_GAME_DIR:-/old/game}\n";
constexpr std::string_view StartScript =
    "#!/usr/bin/env bash\n"
    "HERE=\"$(cd \"$(dirname \"${BASH_SOURCE[0]}\")\" && pwd)\"\n"
    "export ZYRN_GAME_DIR=\"${ZYRN_GAME_DIR:-$HERE/old}\"\n";

// What bash has in `variable` after sourcing the script from `working_dir`,
// with ZYRN_GAME_DIR as given.
std::string Sourced(const fs::path& script, std::string_view variable, const fs::path& working_dir,
                    std::optional<std::string> game_dir = std::nullopt) {
    // With -c, the argument after the command becomes $0 and the script's path becomes $1, so the
    // path is never parsed as shell code. printf %s adds no line feed and leaves backslashes
    // alone, so the value can be compared exactly. If sourcing fails, nothing is printed and the
    // run counts as failed.
    const auto run = Platform::RunCaptured(
        {.program = "/bin/bash",
         .args = {"-c", fmt::format(". \"$1\" && printf %s \"${}\"", variable), "bash",
                  script.string()},
         .working_dir = working_dir,
         .env_changes = {{"ZYRN_GAME_DIR", std::move(game_dir)}}});
    EXPECT_TRUE(run.Success()) << run.stderr_text;
    return run.stdout_text;
}

bool ParsesInBash(const fs::path& script) {
    // With -n, bash checks the syntax of the script without running it.
    return Platform::RunCaptured({.program = "/bin/bash", .args = {"-n", script.string()}}).Success();
}

TEST(StartScripts, BashReadsBackHostileFolderNames) {
    LauncherTest::TestLog();
    const LauncherTest::TempDir dir;
    // With symbolic links resolved, the folder that bash reports and the one built here are the
    // same text.
    const fs::path root = fs::canonical(dir.Path());
    const fs::path base = root / "base";
    // The working folder of bash, kept apart from the scripts' folder. A "touch marker" that was
    // run by mistake would leave its file here, and a script that looked for its folder in the
    // working directory would name the wrong one.
    const fs::path shell_dir = root / "shell";
    fs::create_directories(shell_dir);
    // Besides commands, the names cover a closing brace that could end ${...} early, a trailing
    // backslash and trailing space, a glob, and a name that looks like an option.
    const std::string names[] = {"$(touch marker)", "`touch marker`", "a\"b", "back\\slash\\",
                                 "two  spaces ", "ünïcødé ğ", "a}b", "${HOME}x", "'q'", "*", "-n"};
    int round = 0;
    for (const std::string& name : names) {
        // Names below the base are written relative to the script's folder, the others as absolute
        // paths.
        for (const fs::path& parent : {base / "games", root / "outside"}) {
            const fs::path game = parent / name;
            SCOPED_TRACE(game.string());
            // The counter moves once per folder and each name has two parents, so names below the
            // base meet RunWithDefault and those outside meet RunWithGameLine. Both scripts are
            // written afresh, so each update starts from unedited text.
            WriteText(base / "run.sh", std::string{round++ % 2 == 0 ? RunWithDefault : RunWithGameLine});
            WriteText(base / "start-zyrn.sh", std::string{StartScript});

            scanner::update_start_scripts(base, game.string());

            EXPECT_TRUE(ParsesInBash(base / "run.sh")) << ReadText(base / "run.sh");
            EXPECT_TRUE(ParsesInBash(base / "start-zyrn.sh"));
            EXPECT_EQ(Sourced(base / "run.sh", "game", shell_dir), game.string())
                << ReadText(base / "run.sh");
            EXPECT_EQ(Sourced(base / "start-zyrn.sh", "ZYRN_GAME_DIR", shell_dir), game.string())
                << ReadText(base / "start-zyrn.sh");
            // A folder set in the environment still wins over the one written into the scripts.
            EXPECT_EQ(Sourced(base / "run.sh", "game", shell_dir, "/env"), "/env");
            EXPECT_EQ(Sourced(base / "start-zyrn.sh", "ZYRN_GAME_DIR", shell_dir, "/env"), "/env");
            EXPECT_FALSE(fs::exists(shell_dir / "marker"));
        }
    }
}

TEST(StartScripts, ScriptsThatAreNoRegularTextFiles) {
    LauncherTest::TestLog();
    const LauncherTest::TempDir dir;
    const fs::path base = dir.Path();
    const std::string start{StartScript};

    // A folder named run.sh is skipped; start-zyrn.sh is still written.
    fs::create_directories(base / "run.sh");
    WriteText(base / "start-zyrn.sh", start);
    scanner::update_start_scripts(base, "/g");
    EXPECT_NE(ReadText(base / "start-zyrn.sh"), start);
    EXPECT_TRUE(fs::is_directory(base / "run.sh"));

    // A run.sh that is not UTF-8 stops the update before start-zyrn.sh.
    fs::remove(base / "run.sh");
    // The byte 0xff does not occur in UTF-8 text.
    WriteText(base / "run.sh", "DEFAULT_GAME_DIR=\"\xff\"\n");
    // Put back, because the update above changed it and the check below expects the original text.
    WriteText(base / "start-zyrn.sh", start);
    scanner::update_start_scripts(base, "/g");
    EXPECT_EQ(ReadText(base / "run.sh"), "DEFAULT_GAME_DIR=\"\xff\"\n");
    EXPECT_EQ(ReadText(base / "start-zyrn.sh"), start);

    // Neither script is created.
    fs::remove(base / "run.sh");
    fs::remove(base / "start-zyrn.sh");
    scanner::update_start_scripts(base, "/g");
    EXPECT_FALSE(fs::exists(base / "run.sh"));
    EXPECT_FALSE(fs::exists(base / "start-zyrn.sh"));
}

TEST(StartScripts, ReplacedScriptsKeepTheirMode) {
    const LauncherTest::TempDir dir;
    const fs::path base = dir.Path();
    WriteText(base / "run.sh", std::string{RunWithDefault});
    WriteText(base / "start-zyrn.sh", std::string{StartScript});
    // The two modes differ, and both have execute bits, which a newly created file does not get by
    // default, so a replacement that lost the old mode would show.
    fs::permissions(base / "run.sh", fs::perms{0750});
    fs::permissions(base / "start-zyrn.sh", fs::perms{0700});
    scanner::update_start_scripts(base, (base / "g").string());
    EXPECT_EQ(fs::status(base / "run.sh").permissions(), fs::perms{0750});
    EXPECT_EQ(fs::status(base / "start-zyrn.sh").permissions(), fs::perms{0700});
    // Makes sure that run.sh really was rewritten, as otherwise the unchanged mode would prove
    // nothing.
    EXPECT_NE(ReadText(base / "run.sh").find("DEFAULT_GAME_DIR=\"$SCRIPT_DIR/g\"\n"), std::string::npos);
}

// The application, its base and root folders and the textures come from StartedAppTest.
class GameDirSelection : public LauncherTest::StartedAppTest {
protected:
    // A folder that passes the game folder check, with its own title picture.
    fs::path MakeGame(const std::string& name) {
        const fs::path game = root / name;
        WriteText(game / "eboot.bin", std::string(1'000'000, 'e'));
        WriteText(game / "sce_sys/param.sfo", std::string(100, 'p'));
        fs::create_directories(game / "sce_module");
        // 8 by 6 pixels of 4 bytes make 192 bytes, with 32 bytes to a row. The width of 8 is how a
        // test recognizes this picture as the background.
        const std::vector<std::uint8_t> pixels(8 * 6 * 4, 200);
        EXPECT_NE(stbi_write_png((game / "sce_sys/pic1.png").c_str(), 8, 6, 4, pixels.data(), 32), 0);
        return game;
    }
};

TEST_F(GameDirSelection, ValidFolderBecomesTheGameFolderEverywhere) {
    const fs::path game = MakeGame("Skarvald III");
    WriteText(base / "run.sh", std::string{RunWithDefault});
    // Set beforehand so that the test can see the selection clear it.
    app->scan_found_nothing = true;
    // The status message is compared word for word below, so the language has to be fixed.
    app->ui_language = i18n::Language::English;

    scanner::apply_game_dir(*app, game, textures);

    EXPECT_EQ(app->config.game_dir, game.string());
    // Loaded anew from the base folder, which shows that the choice was saved and not just set in
    // memory.
    EXPECT_EQ(config::LauncherConfig::load(base).game_dir, game.string());
    EXPECT_TRUE(app->game_dir_valid);
    EXPECT_FALSE(app->scan_found_nothing);
    EXPECT_EQ(app->status_message, "Valid and complete Skarvald III directory verified");
    EXPECT_FALSE(app->status_is_error);
    // Stops the test here if there is no background, since the next line dereferences it.
    ASSERT_NE(LauncherTest::Fake(app->background), nullptr);
    EXPECT_EQ(LauncherTest::Fake(app->background)->width, 8u);
    EXPECT_EQ(Sourced(base / "run.sh", "game", root), game.string());
}

TEST_F(GameDirSelection, StatusLineSaysAnInvalidFolderAsAnErrorInTheUiLanguage) {
    for (const auto language : {i18n::Language::Turkish, i18n::Language::English,
                                i18n::Language::German, i18n::Language::Spanish}) {
        app->ui_language = language;
        // Nothing creates this folder, so a path that does not exist takes the same route as an
        // incomplete game folder.
        scanner::apply_game_dir(*app, root / "empty", textures);
        EXPECT_FALSE(app->game_dir_valid);
        EXPECT_TRUE(app->status_is_error);
        ASSERT_TRUE(app->status_message);
        EXPECT_FALSE(app->status_message->empty());
        EXPECT_EQ(*app->status_message, i18n::tr(language, "game_invalid"));
        // The comparison above would also hold if tr returned the bare key. Asking for the file
        // name shows that each language has a real message.
        EXPECT_NE(app->status_message->find("eboot.bin"), std::string::npos);
    }
}

TEST_F(GameDirSelection, PathsWithControlCharactersReachOnlyTheConfiguration) {
    const std::string run{RunWithDefault};
    WriteText(base / "run.sh", run);
    WriteText(base / "start-zyrn.sh", std::string{StartScript});
    // The log may already hold lines from earlier work, so its length is noted and only what is
    // added after this point is searched.
    const std::string log_before = ReadText(LauncherTest::TestLog());

    // A line feed has no ScriptFolderWord, so both scripts must stay as they are while the
    // configuration takes the path unchanged.
    const fs::path game = root / "two\nlines";
    scanner::apply_game_dir(*app, game, textures);

    EXPECT_EQ(app->config.game_dir, game.string());
    EXPECT_EQ(ReadText(base / "run.sh"), run);
    EXPECT_EQ(ReadText(base / "start-zyrn.sh"), std::string{StartScript});
    const std::string log = ReadText(LauncherTest::TestLog()).substr(log_before.size());
    EXPECT_NE(log.find("[WARN] Game folder not written into run.sh and start-zyrn.sh"),
              std::string::npos)
        << log;
}

TEST_F(GameDirSelection, FolderNamesThatAreNotUtf8AreStoredAsText) {
    WriteText(base / "run.sh", std::string{RunWithDefault});
    scanner::apply_game_dir(*app, root / "caf\xe9", textures);
    // The lone byte 0xE9 is not valid UTF-8 and is replaced by U+FFFD, whose UTF-8 bytes are EF BF
    // BD. The configuration and run.sh have to agree on this text.
    const std::string text = (root / "caf\xEF\xBF\xBD").string();
    EXPECT_EQ(app->config.game_dir, text);
    EXPECT_EQ(Sourced(base / "run.sh", "game", root), text);
}

} // namespace
