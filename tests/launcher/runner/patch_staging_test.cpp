/*
 * Runs the patch staging against real folders and compares what ends up in out/active_patches. The
 * fixture builds a base folder with patches and mods below it; a test fills these, calls Stage()
 * and then reads the staged names, contents and log. Files from the patches folder keep their
 * names, while files from mods get the sanitized mod name as a prefix. The folder walk and the
 * extension check are also tested directly, and a Python interpreter serves as the reference for
 * the name rule.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "runner/patch_staging.h"
#include "temp_dir.h"
#include "test_files.h"
#include "test_log.h"

namespace {

namespace fs = std::filesystem;
using Launcher::Platform::RunCaptured;
using namespace Launcher::runner;
using LauncherTest::ReadText;
using LauncherTest::TempDir;
using LauncherTest::TestLog;
using LauncherTest::WriteText;

// Lists one level without descending, so a stray subfolder would show up as a name too. The set
// makes the comparison independent of the order in which the directory is read.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator{folder}) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// What Python prints for a short program with the given arguments.
std::string Python(const std::string& program, std::vector<std::string> args = {}) {
    // Arguments after "-c" and the program text reach the program as sys.argv[1:], so both must
    // come first. For {"all"} the command becomes -c, program, all.
    args.insert(args.begin(), {"-c", program});
    const auto output = RunCaptured({.program = ZYRN_TEST_PYTHON, .args = std::move(args)});
    EXPECT_TRUE(output.Success()) << output.stderr_text;
    return output.stdout_text;
}

// The mod-name rule as Python's unicodedata sees it: letters and decimal
// digits stay. Python's isalnum also takes marks, other numbers and symbols
// where the rule differs (combining vowel signs, "²", circled letters), so
// only characters of the categories where both agree are compared.
constexpr std::string_view SanitizeModel = R"(
import sys, unicodedata
DIFFERING = {"Mn", "Mc", "No", "So", "Cn", "Cs"}
def sanitize(name):
    return "".join(c if c.isalnum() else "_" for c in name)
if sys.argv[1:] == ["all"]:
    chars = "".join(chr(c) for c in range(1, 0x110000)
                    if unicodedata.category(chr(c)) not in DIFFERING)
    sys.stdout.buffer.write(chars.encode() + b"\0" + sanitize(chars).encode())
else:
    for name in sys.argv[1:]:
        sys.stdout.buffer.write(sanitize(name).encode() + b"\n")
)";

// The paths are initialized in declaration order, each from one above it, so the order of the
// members matters. The staging path is not passed to stage_patch_files; it mirrors where that
// function puts its output below the base folder.
class PatchStaging : public testing::Test {
protected:
    void SetUp() override { TestLog(); }

    void Stage(const std::vector<std::string>& disabled = {}) {
        stage_patch_files(base, patches, mods, disabled);
    }

    TempDir dir;
    fs::path base = dir.Path() / "base";
    fs::path patches = base / "patches";
    fs::path mods = base / "mods";
    fs::path staging = base / "out" / "active_patches";
};

TEST_F(PatchStaging, PatchesFolderGivesItsOwnXmlFilesOnly) {
    // Each file holds its own relative name, which lets a later read tell whose content was
    // staged. Names equal to Skarvald_III_Remastered.xml in any case are left out, as is ".xml",
    // which has nothing before its extension.
    for (const char* name : {"extra.Xml", "b.xml", "notes.txt", "Skarvald_III_Remastered.xml",
                             "skarvald_iii_remastered.XML", ".xml", "xml", "c.xml.bak",
                             "sub/deep.xml"}) {
        WriteText(patches / name, name);
    }
    fs::create_directories(patches / "folder.xml");
    fs::create_symlink(patches / "b.xml", patches / "linked.xml");
    // A link without a target is passed over and does not stop the staging of the others.
    fs::create_symlink(patches / "missing.xml", patches / "dangling.xml");

    Stage();
    EXPECT_EQ(Names(staging), (std::set<std::string>{"extra.Xml", "b.xml", "linked.xml"}));
    EXPECT_EQ(ReadText(staging / "linked.xml"), "b.xml");
    // The staged entry must be a file with the target's content, not a link back into the patches
    // folder.
    EXPECT_FALSE(fs::is_symlink(staging / "linked.xml"));
}

TEST_F(PatchStaging, ModsGiveTheXmlFilesOfEnabledModsUnderTheirNames) {
    // The staged name is the sanitized mod name, an underscore and the file name, without the
    // subfolder. "My Mod!" becomes "My_Mod_", so sub/a.XML is staged as "My_Mod__a.XML".
    WriteText(mods / "My Mod!/sub/a.XML", "nested");
    WriteText(mods / "My Mod!/readme.txt", "not a patch");
    // A link cycle inside a mod ends the walk; its files are staged once.
    fs::create_symlink(mods / "My Mod!", mods / "My Mod!/sub/up");
    // None of the next mods may be staged: a leading dot, the two zyrn folder names in either
    // case, and a run.py at the top of the mod each exclude it.
    WriteText(mods / ".hidden/a.xml", "");
    WriteText(mods / "ZYRN-Linux/a.xml", "");
    WriteText(mods / "zyrn-windows/a.xml", "");
    WriteText(mods / "Scripted/run.py", "");
    WriteText(mods / "Scripted/a.xml", "");
    WriteText(mods / "Linked script/a.xml", "");
    WriteText(dir.Path() / "script.py", "");
    // A link to a file counts as run.py just like the file itself.
    fs::create_symlink(dir.Path() / "script.py", mods / "Linked script/run.py");
    // Only a file named run.py marks a scripted mod.
    WriteText(mods / "Folder/run.py/x.txt", "");
    WriteText(mods / "Folder/a.xml", "");
    WriteText(mods / "Off/a.xml", "");
    WriteText(mods / "off/a.xml", "disabled names are case-sensitive");
    WriteText(mods / "loose.xml", "a file, not a mod");
    WriteText(dir.Path() / "elsewhere/e.xml", "through a link");
    fs::create_symlink(dir.Path() / "elsewhere", mods / "Linked");
    // Not UTF-8: the byte reads as U+FFFD, which is no letter.
    WriteText(mods / "m\xffx/b.xml", "");

    Stage({"Off"});
    EXPECT_EQ(Names(staging),
              (std::set<std::string>{"My_Mod__a.XML", "off_a.xml", "Linked_e.xml", "m_x_b.xml",
                                     "Folder_a.xml"}));
    EXPECT_EQ(ReadText(staging / "My_Mod__a.XML"), "nested");

    const std::string log = ReadText(TestLog());
    // The log names the source path, not the staged name, so a user can find the mod a patch came
    // from.
    for (const fs::path& source : {mods / "My Mod!/sub/a.XML", mods / "Linked/e.xml"}) {
        EXPECT_NE(log.find("[INFO] Mod XML patch applied: " + source.string() + "\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_NE(log.find("Mod XML patch applied: " + (mods / "m\xEF\xBF\xBDx/b.xml").string()),
              std::string::npos)
        << log;
}

TEST_F(PatchStaging, EarlierFilesNeverSurvive) {
    // Leftovers at both levels show that the folder is emptied as a whole, not just cleared of the
    // files about to be written again.
    WriteText(staging / "old.xml", "");
    WriteText(staging / "sub/older.xml", "");
    WriteText(patches / "new.xml", "");
    Stage();
    EXPECT_EQ(Names(staging), std::set<std::string>{"new.xml"});

    // A staging folder that is a link is replaced; what it led to stays.
    fs::remove_all(staging);
    WriteText(dir.Path() / "kept/user.xml", "");
    fs::create_symlink(dir.Path() / "kept", staging);
    Stage();
    EXPECT_FALSE(fs::is_symlink(staging));
    EXPECT_EQ(Names(staging), std::set<std::string>{"new.xml"});
    EXPECT_TRUE(fs::exists(dir.Path() / "kept/user.xml"));
}

TEST_F(PatchStaging, MissingFoldersStageNothing) {
    Stage();
    EXPECT_TRUE(fs::is_directory(staging));
    EXPECT_TRUE(Names(staging).empty());
}

// Links to folders are followed, each folder entered once: a cycle ends the
// walk and every file is found once.
TEST(CollectXmlFiles, FollowsLinksAndEntersEachFolderOnce) {
    const TempDir dir;
    const fs::path mod = dir.Path() / "mod";
    // ".xml" has no stem and "f." has an empty extension, so neither is collected.
    for (const char* name : {"a.xml", "b.XML", "sub/c.xMl", "sub/.xml", "sub/d.xml.bak",
                             "sub/e.xmll", "f.", "deeper/g/h.xml"}) {
        WriteText(mod / name, "");
    }
    fs::create_directories(mod / "folder.xml");
    fs::create_symlink(mod, mod / "sub/back");
    // The folder "deeper" can now be reached by two paths, yet h.xml may appear once. Which path
    // wins depends on the walk, so file names are compared and not full paths.
    fs::create_symlink(mod / "deeper", mod / "again");
    // Folders are entered once, but files are not merged: a link to a.xml is collected beside
    // a.xml.
    fs::create_symlink(mod / "a.xml", mod / "link.xml");

    std::vector<fs::path> files;
    collect_xml_files(mod, files);
    std::vector<std::string> found;
    for (const fs::path& file : files) {
        found.push_back(file.filename().string());
    }
    std::ranges::sort(found);
    EXPECT_EQ(found, (std::vector<std::string>{"a.xml", "b.XML", "c.xMl", "h.xml", "link.xml"}));
}

TEST(CollectXmlFiles, ExtensionIsXmlInAnyAsciiCase) {
    for (const char* yes : {"xml", "XML", "xMl"}) {
        EXPECT_TRUE(has_xml_extension(yes)) << yes;
    }
    // The last two hold multi-byte UTF-8 characters, which must not be folded into ASCII letters.
    for (const char* no : {"", "xm", "xmll", " xml", "xml ", "x\xC4\xB1ml", "\xEF\xBD\x98ml"}) {
        EXPECT_FALSE(has_xml_extension(no)) << no;
    }
}

TEST(SanitizeModName, AgreesWithPythonOverEveryCharacter) {
    const std::string output = Python(std::string{SanitizeModel}, {"all"});
    // The model's characters start at code point 1, so the first zero byte is the separator
    // between input and expected output.
    const std::size_t split = output.find('\0');
    ASSERT_NE(split, std::string::npos);
    const std::string all = output.substr(0, split);
    const std::string expected = output.substr(split + 1);
    const std::string sanitized = sanitize_mod_name(all);
    // Compared by hand because EXPECT_EQ would print both huge strings on a failure. If one string
    // is a prefix of the other, the position is the shorter one's end and substr gives an empty
    // string there.
    if (sanitized != expected) {
        const auto at = static_cast<std::size_t>(
            std::ranges::mismatch(sanitized, expected).in1 - sanitized.begin());
        FAIL() << "first difference at byte " << at << ": ours "
               << testing::PrintToString(sanitized.substr(at, 8)) << ", Python's "
               << testing::PrintToString(expected.substr(at, 8));
    }
}

TEST_F(PatchStaging, ModNamesOfOtherScriptsKeepTheirLetters) {
    // Each replaced character gives one underscore, however many bytes it takes: "Çeviri Modu" is
    // staged as "Çeviri_Modu_p.xml".
    const std::vector<std::string> names{"Çeviri Modu", "日本語 テスト", "ملف ٣", "Ελληνικά-2",
                                         "emoji 🎮 mod", "Ⅻ Legion"};
    for (const std::string& name : names) {
        WriteText(mods / name / "p.xml", "");
    }
    Stage();
    std::vector<std::string> args = names;
    std::istringstream expected_names{Python(std::string{SanitizeModel}, args)};
    std::set<std::string> expected;
    // Reading by line works because a sanitized name cannot contain a line break.
    for (std::string line; std::getline(expected_names, line);) {
        expected.insert(line + "_p.xml");
    }
    EXPECT_EQ(Names(staging), expected);
}

} // namespace
