/*
 * Checks the text editors behind the launcher's settings, which change a shell script, an ini text
 * or a TOML text held in a string. A case binds one edit to a text and the exact text expected
 * after it, and ExpectEdits applies the edit and compares the strings whole, so line ends and
 * spacing count. The last test instead builds a script with set_export, writes it to a folder of
 * its own, has bash source it and compares the variables bash reports with the values put in.
 */
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "test_files.h"
#include "tuner/settings_editors.h"
#include "tuner/shell_oracle.h"

namespace {

using namespace Launcher::tuner;

// One example of an edit. The edit changes its argument in place and reports nothing, so an edit
// that is refused shows as an after equal to before.
struct EditCase {
    std::string_view what;
    std::string before;
    std::function<void(std::string&)> edit;
    std::string after;
};

// A failed case is reported by its what text and the cases after it still run, since the check is
// an EXPECT and not an ASSERT.
void ExpectEdits(const std::vector<EditCase>& cases) {
    for (const EditCase& edit_case : cases) {
        std::string text = edit_case.before;
        edit_case.edit(text);
        EXPECT_EQ(text, edit_case.after) << edit_case.what;
    }
}

// The returned lambda copies the views and not the characters, so the arguments must outlive the
// case. String literals do; a temporary std::string would not.
auto Set(std::string_view name, std::string_view value) {
    return [=](std::string& text) { set_export(text, name, value); };
}

auto Remove(std::string_view name) {
    return [=](std::string& text) { remove_export(text, name); };
}

auto Ini(std::string_view key, std::string_view value) {
    return [=](std::string& text) { set_ini_value(text, key, value); };
}

// The value goes in as finished TOML, so a string has to bring its own quotes, as "\"Windowed\""
// does below.
auto Toml(std::string_view section, std::string_view key, std::string_view value) {
    return [=](std::string& text) { set_toml_value(text, section, key, value); };
}

// An export gets its place in this order: an existing quoted line, an existing plain line, just
// before exec, the end of the text. A replacement runs from the word export to the end of the
// line, so "  export ZYRN_X=1 # note" keeps its two blanks and loses the note. A line feed or
// carriage return in the value leaves the text as it was, because it would split the export into
// two script lines.
TEST(SettingsEditors, ExportLines) {
    ExpectEdits({
        {"quoted export rewritten in place", "a\nexport ZYRN_PATCHES=\"old\"\r\nexec x\n",
         Set("ZYRN_PATCHES", "new"), "a\nexport ZYRN_PATCHES=\"new\"\nexec x\n"},
        {"plain export takes the quoted form", "export ZYRN_PATCHES=old\nb\n",
         Set("ZYRN_PATCHES", "new"), "export ZYRN_PATCHES=\"new\"\nb\n"},
        {"quoted form found before an earlier plain one",
         "export ZYRN_X=1\nexport ZYRN_X=\"2\"\n", Set("ZYRN_X", "3"),
         "export ZYRN_X=1\nexport ZYRN_X=\"3\"\n"},
        {"text before the export on its line stays", "  export ZYRN_X=1 # note\n",
         Set("ZYRN_X", "2"), "  export ZYRN_X=\"2\"\n"},
        {"new line before the exec line, after its indentation",
         "#!/bin/sh\nif true; then\n    exec ./engine\nfi\n", Set("ZYRN_X", "1"),
         "#!/bin/sh\nif true; then\n    export ZYRN_X=\"1\"\nexec ./engine\nfi\n"},
        {"no exec: appended on a line of its own", "#!/bin/sh\necho hi", Set("ZYRN_X", "1"),
         "#!/bin/sh\necho hi\nexport ZYRN_X=\"1\"\n"},
        {"no exec, final line end present", "#!/bin/sh\r\n", Set("ZYRN_X", "1"),
         "#!/bin/sh\r\nexport ZYRN_X=\"1\"\n"},
        {"empty script", "", Set("ZYRN_X", "1"), "export ZYRN_X=\"1\"\n"},
        {"last line without line end replaced in place", "a\r\nexport ZYRN_X=\"1\"",
         Set("ZYRN_X", "2"), "a\r\nexport ZYRN_X=\"2\""},
        {"a longer name is another variable", "export ZYRN_PATCHES_ONLY=\"1\"\nexec e\n",
         Set("ZYRN_PATCHES", "p"),
         "export ZYRN_PATCHES_ONLY=\"1\"\nexport ZYRN_PATCHES=\"p\"\nexec e\n"},
        {"quote, dollar, backquote and backslash escaped", "", Set("V", "a\"b$c`d\\e"),
         "export V=\"a\\\"b\\$c\\`d\\\\e\"\n"},
        {"line feed in the value: nothing written", "export ZYRN_KEY_MAP=\"old\"\nexec e\n",
         Set("ZYRN_KEY_MAP", "x\nexport EVIL=1"), "export ZYRN_KEY_MAP=\"old\"\nexec e\n"},
        {"carriage return in the value: nothing added", "exec e\n", Set("ZYRN_X", "a\rb"),
         "exec e\n"},
        {"every export of the name removed", "export X=1\r\nkeep\nexport X=\"2\"\n  export X=3\n",
         Remove("X"), "keep\n"},
        {"last line without line end removed whole", "keep\nexport X=1", Remove("X"), "keep\n"},
        {"removing a shorter name leaves the longer one",
         "export ZYRN_PATCHES_ONLY=\"1\"\nexport ZYRN_PATCHES=\"p\"\n", Remove("ZYRN_PATCHES"),
         "export ZYRN_PATCHES_ONLY=\"1\"\n"},
        {"nothing to remove", "a\r\nb", Remove("X"), "a\r\nb"},
    });
}

// The text is split into lines and joined again with plain line feeds, so carriage returns and the
// final line end go even where no key matched. A rewritten line is key=value without blanks, while
// the other lines keep their spacing.
TEST(SettingsEditors, IniLines) {
    ExpectEdits({
        {"key replaced, line ends made plain", "a = 1\r\nb=2\r\n", Ini("a", "5"), "a=5\nb=2"},
        {"new key appended", "a = 1\r\nb=2\r\n", Ini("c", "5"), "a = 1\nb=2\nc=5"},
        {"empty text", "", Ini("c", "5"), "c=5"},
        {"every line of the key replaced", "k=1\n# c\n  k =2\n", Ini("k", "3"), "k=3\n# c\nk=3"},
        {"keys compared exactly", "K=1\nkey=2\n", Ini("k", "3"), "K=1\nkey=2\nk=3"},
        {"comment lines keep their spacing", "  # a = b  \nx=1", Ini("x", "2"), "  # a = b  \nx=2"},
        {"a value holding = splits at the first one", "url = a=b\n", Ini("url", "c"), "url=c"},
        {"Unicode spaces trimmed", "\u00a0k\u2003= 1\n", Ini("k", "2"), "k=2"},
    });
}

TEST(SettingsEditors, TomlSections) {
    // The sections cover three places for a new key: before the next header (GPU), at the end of
    // the text (Input), and in a section that has yet to be appended.
    const std::string sections = "[General]\n[GPU]\nFullscreen = false\n[Input]\n";
    // An appended section is preceded by an empty line, which is why editing an empty text gives
    // one that starts with a line feed.
    ExpectEdits({
        {"new key at the end of its section", sections, Toml("GPU", "vsync", "true"),
         "[General]\n[GPU]\nFullscreen = false\nvsync = true\n[Input]"},
        {"key replaced", sections, Toml("GPU", "Fullscreen", "true"),
         "[General]\n[GPU]\nFullscreen = true\n[Input]"},
        {"missing section appended", sections, Toml("Vulkan", "cache", "true"),
         "[General]\n[GPU]\nFullscreen = false\n[Input]\n\n[Vulkan]\ncache = true"},
        {"last section gets the key at the end", sections, Toml("Input", "motion", "false"),
         "[General]\n[GPU]\nFullscreen = false\n[Input]\nmotion = false"},
        {"header with spaces around it", "  [GPU]  \r\nx=1\r\n", Toml("GPU", "x", "2"),
         "  [GPU]  \nx = 2"},
        {"a header followed by a comment is no header", "[GPU] # main\nx = 1\n",
         Toml("GPU", "x", "2"), "[GPU] # main\nx = 1\n\n[GPU]\nx = 2"},
        {"same key in another section untouched", "[A]\nx = 1\n[B]\nx = 1", Toml("B", "x", "2"),
         "[A]\nx = 1\n[B]\nx = 2"},
        {"every line of the key in the section replaced", "[A]\nx = 1\nx=2\n[B]\n",
         Toml("A", "x", "3"), "[A]\nx = 3\nx = 3\n[B]"},
        {"value written as given", "[GPU]\n", Toml("GPU", "FullscreenMode", "\"Windowed\""),
         "[GPU]\nFullscreenMode = \"Windowed\""},
        {"empty text starts with an empty line", "", Toml("GPU", "x", "1"), "\n[GPU]\nx = 1"},
    });
}

// The shell reads each escaped value back exactly.
TEST(SettingsEditors, BashReadsBackEveryExportedValue) {
    // The values hold characters that bash treats specially, so a missing escape changes what
    // comes back: $((1+1)) would return as 2. The common V_ prefix is what the filter below goes
    // by.
    const std::map<std::string, std::string> values{
        {"V_QUOTE", "say \"hi\""},
        {"V_DOLLAR", "$HOME ${PATH} $(touch /tmp/zyrn-never) $((1+1))"},
        {"V_BACKQUOTE", "`id` and `"},
        {"V_BACKSLASH", "a\\b\\\\c\\"},
        {"V_MIXED", "a\"b$c`d\\e\\\"\\$"},
        {"V_SINGLE", "it's ' ; | & < > * ? ~ # ! !!"},
        {"V_UNICODE", "K\u00f6nig \u3042 \U0001f3ae"},
        {"V_EMPTY", ""},
        {"V_SPACES", "  two  spaces  "},
    };
    // The exec line makes set_export put the exports ahead of it, as in a real launch script.
    std::string script = "#!/bin/sh\nexec ./engine\n";
    for (const auto& [name, value] : values) {
        set_export(script, name, value);
    }
    const LauncherTest::TempDir dir;
    LauncherTest::WriteText(dir.Path() / "run.sh", script);
    std::map<std::string, std::string> read_back;
    for (const auto& [name, value] : LauncherTest::SourcedVariables(dir.Path() / "run.sh")) {
        // Bash adds variables of its own, such as PWD, even to an empty environment.
        if (name.starts_with("V_")) {
            read_back[name] = value;
        }
    }
    // Comparing whole maps also catches a variable that is missing, so V_EMPTY has to be exported
    // with an empty value and not left out.
    EXPECT_EQ(read_back, values);
}

} // namespace
