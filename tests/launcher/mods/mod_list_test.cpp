/*
 * Checks how mod folders are found, described, counted and sorted. The scan tests build a small
 * tree in a temporary folder, call scan_mods on its base and compare the ModInfo entries;
 * count_mod_files and mods_dir are also called directly. Some results depend on directory order,
 * which the file system chooses, so those tests take the expected order from find, run through
 * FindLines on the same tree.
 */
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "launcher/file_tree.h"
#include "mods/mod_folder.h"
#include "mods/mod_list.h"
#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace Launcher::mods;
using LauncherTest::WriteFile;

// The lines that `find` prints for the arguments, in its order (it walks in
// directory order, as the launcher does).
std::vector<std::string> FindLines(std::vector<std::string> args) {
    // A failed run is recorded with EXPECT because ASSERT cannot be used in a function that
    // returns a value; the lines printed so far are still returned. Output is split at line
    // breaks, so file names in these tests must not contain any.
    const auto output =
        Launcher::Platform::RunCaptured({.program = "find", .args = std::move(args)});
    EXPECT_TRUE(output.Success()) << output.stderr_text;
    std::vector<std::string> lines;
    std::istringstream stream{output.stdout_text};
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// One row of the metadata table: the files to write and the fields that scan_mods must then
// report. An empty file map still leaves the mod folder itself, which is how the defaults are
// tested.
struct MetadataCase {
    std::string label;
    std::map<std::string, std::string> files; // below the mod folder "mod"
    std::string name;
    std::string author;
    std::string version;
    std::string description;
};

// A README text of `code_points` characters: the two-byte "ğ", "a" and a
// line break in every five.
std::string ReadmeText(std::size_t code_points) {
    std::string text;
    for (std::size_t i = 0; i < code_points; ++i) {
        // Gives "ğağa" and a line break, then "ağağ" and a line break, and so on. Each five
        // characters take seven bytes, so the 220 characters expected below are 308 bytes, and a
        // cut that counted bytes would be noticed.
        text += i % 5 == 4 ? "\n" : i % 2 == 0 ? "\xC4\x9F" : "a";
    }
    return text;
}

TEST(ScanMods, ReadsMetadataFromModJsonAndReadme) {
    // The rows show how the two sources combine. Without either, the name is the folder's and the
    // author and version have fixed defaults. A description from mod.json leaves the README
    // unused, so the empty author in the second row stays empty although the README names one.
    // Without such a description, the README can supply the missing fields, and its opening text
    // serves as the description if it has no Description line.
    const std::vector<MetadataCase> cases{
        {"no metadata keeps the defaults", {}, "mod", "Bilinmeyen Yazar", "v1.0", ""},
        {"mod.json strings are taken, empty ones too",
         {{"mod.json", R"({"name":"Sky","author":"","version":"2.1","description":"Blue."})"},
          {"README.txt", "Author : ignored, the description is set"}},
         "Sky",
         "",
         "2.1",
         "Blue."},
        {"mod.json members of other types are ignored and a number description reads the README",
         {{"mod.json", R"({"name":5,"author":null,"version":["3"],"description":7,"x":"y"})"},
          {"README.txt", "Description : from the readme"}},
         "mod",
         "Bilinmeyen Yazar",
         "v1.0",
         "from the readme"},
        {"invalid JSON keeps the defaults",
         {{"mod.json", R"({"name": "Sky",)"}, {"README.txt", "Mod Name : Readme Sky"}},
         "Readme Sky",
         "Bilinmeyen Yazar",
         "v1.0",
         "Mod Name : Readme Sky"},
        {"a mod.json that is no UTF-8 keeps the defaults",
         {{"mod.json", "{\"name\": \"Sky\xFF\"}"}},
         "mod",
         "Bilinmeyen Yazar",
         "v1.0",
         ""},
        {"README lines: first title wins, later lines win otherwise, values trimmed",
         {{"README.txt", "Mod Name :  First \r\nMod Name : Second\r\nAuthor : A\nAuthor :\tB \n"
                         "Version : 3\n   Description :   trimmed  \r\nVersion : 4"}},
         "First",
         "B",
         "4",
         "trimmed"},
        {"a title line is not tested further, and prefixes are case-sensitive",
         {{"README.txt", "Mod Name : Author : X\nauthor : lower\nDescription: no space\n"
                         "Description : kept"}},
         "Author : X",
         "Bilinmeyen Yazar",
         "v1.0",
         "kept"},
        {"mod.json's name wins over the README title",
         {{"mod.json", R"({"name":"Json"})"}, {"README.txt", "Mod Name : Readme\nAuthor : A"}},
         "Json",
         "A",
         "v1.0",
         "Mod Name : Readme\nAuthor : A"},
        {"a bare prefix gives an empty value",
         {{"README.txt", "Author :\nDescription : d"}},
         "mod",
         "",
         "v1.0",
         "d"},
        {"the first README that reads as text is used",
         {{"readme.txt", "Author : \xFF"},
          {"README.md", "Author : md"},
          {"readme.md", "Author : lower"}},
         "mod",
         "md",
         "v1.0",
         "Author : md"},
        {"without a Description line the first 220 characters, line breaks included",
         {{"README.txt", ReadmeText(500)}},
         "mod",
         "Bilinmeyen Yazar",
         "v1.0",
         ReadmeText(220)},
    };
    for (const MetadataCase& test : cases) {
        SCOPED_TRACE(test.label);
        // A fresh folder for each row, so that files of an earlier row cannot leak into the next.
        const ZyrnTest::TempDir base;
        std::filesystem::create_directories(base.Path() / "mods" / "mod");
        for (const auto& [name, content] : test.files) {
            WriteFile(base.Path() / "mods" / "mod" / name, content);
        }
        const std::vector<ModInfo> mods = scan_mods(base.Path(), {});
        // Stops the test on a wrong size, since the lines below index the first entry.
        ASSERT_EQ(mods.size(), 1u);
        EXPECT_EQ(mods[0].folder, "mod");
        EXPECT_EQ(mods[0].name, test.name);
        EXPECT_EQ(mods[0].author, test.author);
        EXPECT_EQ(mods[0].version, test.version);
        EXPECT_EQ(mods[0].description, test.description);
    }
}

TEST(ScanMods, CountsContentFilesWithTheFirstThreeNamesInWalkOrder) {
    const ZyrnTest::TempDir base;
    const std::filesystem::path mod = base.Path() / "mods" / "big";
    const std::filesystem::path outside = base.Path() / "outside";
    // The text, ini, Markdown, JSON and image files are not content, whatever the case of their
    // extension. The last extension decides, so z.txt.bak counts.
    for (const char* name : {"EXEC/a.bin", "EXEC/notes.TXT", "EXEC/sub/b.dat", "EXEC/sub/c.Ini",
                             "d.bin", "readme.md", "preview.JPG", "x.json", "y.png", "z.txt.bak"}) {
        WriteFile(mod / name);
    }
    // One file outside the mod is reached in two ways, through the linked folder and through
    // file_link.bin, and counts once for each.
    WriteFile(outside / "linked.bin");
    std::filesystem::create_directory_symlink(outside, mod / "EXEC" / "linked");
    std::filesystem::create_symlink(outside / "linked.bin", mod / "file_link.bin");
    // A link whose target does not exist: neither the scan nor find's "-L -type f" takes it for a
    // file.
    std::filesystem::create_symlink(mod / "missing.bin", mod / "broken.bin");
    // find's walk order before the loop below, which it would refuse to walk;
    // a new entry leaves the order of the others as it was.
    const std::vector<std::string> walk =
        FindLines({"-L", mod.string(), "-type", "f", "-printf", "%f\n"});
    // A link back up to the mod folder: the walk must end and count each file once.
    std::filesystem::create_directory_symlink(mod, mod / "EXEC" / "sub" / "loop");

    const std::vector<ModInfo> mods = scan_mods(base.Path(), {});
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].file_count, 6u); // a.bin, b.dat, d.bin, z.txt.bak, linked.bin twice
    std::vector<std::string> content_files;
    for (const std::string& line : walk) {
        // Repeats by hand which of the names created above are not content. A file added there
        // must be added here too if it is not to count.
        if (line != "notes.TXT" && line != "c.Ini" && line != "readme.md" &&
            line != "preview.JPG" && line != "x.json" && line != "y.png") {
            content_files.push_back(line);
        }
    }
    // Checked before the resize, which would otherwise pad a list that is too short with empty
    // names.
    ASSERT_EQ(content_files.size(), 6u);
    content_files.resize(3);
    EXPECT_EQ(mods[0].sample_files, content_files);
}

TEST(ScanMods, PreviewOnlyModHasNoContentFiles) {
    const ZyrnTest::TempDir base;
    WriteFile(base.Path() / "mods" / "preview" / "preview.png");
    WriteFile(base.Path() / "mods" / "preview" / "readme.txt", "Author : A");
    const std::vector<ModInfo> mods = scan_mods(base.Path(), {});
    ASSERT_EQ(mods.size(), 1u);
    // The mod is still listed although none of its files counts as content.
    EXPECT_EQ(mods[0].file_count, 0u);
    EXPECT_TRUE(mods[0].sample_files.empty());
}

TEST(ScanMods, CountAddsToWhatTheCallerHolds) {
    const ZyrnTest::TempDir dir;
    WriteFile(dir.Path() / "a.bin");
    WriteFile(dir.Path() / "b.bin");
    // Both arguments are carried on from the caller's values: 5 plus two files gives 7, while the
    // two names already held leave room for one more before the limit of three.
    std::uint64_t count = 5;
    std::vector<std::string> samples{"x", "y"};
    count_mod_files(dir.Path(), count, samples);
    EXPECT_EQ(count, 7u);
    // Which of the two files supplies the third name depends on directory order, so the size is
    // checked and not the name.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0], "x");
}

TEST(ScanMods, ListsOnlyModFoldersAndMarksDisabledOnes) {
    const ZyrnTest::TempDir base;
    const std::filesystem::path mods = base.Path() / "mods";
    for (const char* name :
         {"on", "off", "Off2", ".hidden", "ZYRN-Linux", "zyrn-windows", "port"}) {
        std::filesystem::create_directories(mods / name);
    }
    // A folder holding run.py is not listed as a mod, and neither are the hidden folder and the
    // two zyrn- folders, in either case.
    WriteFile(mods / "port" / "run.py");
    WriteFile(mods / "file.bin");
    WriteFile(base.Path() / "elsewhere" / "x.bin");
    // A link to a folder is listed like a folder, under the name of the link.
    std::filesystem::create_directory_symlink(base.Path() / "elsewhere", mods / "linked");
    // A folder name that is not valid UTF-8. It is still listed, with the bad byte replaced by
    // U+FFFD, which is EF BF BD in the expected map.
    std::filesystem::create_directory(mods / std::string{"bad\xFF"});

    // Disabled names are compared with their case, so "off2" does not disable "Off2". A name
    // without a folder has no effect.
    const std::vector<ModInfo> listed = scan_mods(base.Path(), {"off", "off2", "missing"});
    // Keyed by folder so that the comparison does not depend on the order of the list.
    std::map<std::string, bool> enabled;
    for (const ModInfo& mod : listed) {
        enabled[mod.folder] = mod.enabled;
    }
    const std::map<std::string, bool> expected{
        {"on", true}, {"off", false}, {"Off2", true}, {"linked", true}, {"bad\xEF\xBF\xBD", true}};
    EXPECT_EQ(enabled, expected);
}

TEST(ScanMods, SortsByLowerCasedNameKeepingDirectoryOrderForEqualNames) {
    const ZyrnTest::TempDir base;
    const std::filesystem::path mods = base.Path() / "mods";
    // Folder, display name and the group of equal sort keys it falls in.
    // "É" lowers to "é", whose bytes sort after every ASCII letter.
    const std::map<std::string, std::pair<std::string, int>> names{{"m1", {"beta", 1}},
                                                                   {"m2", {"Alpha", 0}},
                                                                   {"m3", {"alpha", 0}},
                                                                   {"m4", {"ALPHA", 0}},
                                                                   {"m5",
                                                                    {"\xC3\x89"
                                                                     "cran",
                                                                     3}},
                                                                   {"m6", {"zeta", 2}},
                                                                   {"m7", {"Beta", 1}}};
    for (const auto& [folder, name] : names) {
        WriteFile(mods / folder / "mod.json", R"({"name":")" + name.first + R"("})");
    }
    std::vector<std::vector<std::string>> groups(4);
    for (const std::string& folder :
         FindLines({mods.string(), "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\n"})) {
        // Folders enter their group in the order find prints them. If it prints m4, m1, m2, m3,
        // group 0 becomes m4, m2, m3, and the scan must keep that order among equal names. A
        // folder missing from the table makes at() throw.
        groups[names.at(folder).second].push_back(folder);
    }
    std::vector<std::string> expected;
    for (const auto& group : groups) {
        expected.insert(expected.end(), group.begin(), group.end());
    }

    std::vector<std::string> listed;
    for (const ModInfo& mod : scan_mods(base.Path(), {})) {
        listed.push_back(mod.folder);
    }
    EXPECT_EQ(listed, expected);
}

TEST(ScanMods, MissingModFolderGivesNoMods) {
    const ZyrnTest::TempDir base;
    EXPECT_TRUE(scan_mods(base.Path(), {}).empty());
    // A plain file where the folder should be also gives an empty list, not an error.
    WriteFile(base.Path() / "mods", "a file, not a folder");
    EXPECT_TRUE(scan_mods(base.Path(), {}).empty());
}

TEST(ScanMods, PipesInPlaceOfMetadataFilesDoNotBlock) {
    const ZyrnTest::TempDir base;
    const std::filesystem::path mod = base.Path() / "mods" / "mod";
    std::filesystem::create_directories(mod);
    // Opening a pipe for reading normally waits for a writer. There is none here, so a scan that
    // opened these like plain files would hang the test.
    ASSERT_EQ(::mkfifo((mod / "mod.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((mod / "README.txt").c_str(), 0600), 0);
    // The pipe named README.txt is passed over and the search goes on to the next README name.
    WriteFile(mod / "readme.txt", "Author : after the pipe");
    const std::vector<ModInfo> mods = scan_mods(base.Path(), {});
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].author, "after the pipe");
}

TEST(ModsDir, PrefersModsThenThePortFolder) {
    const ZyrnTest::TempDir base;
    // With neither folder present the answer is still base/mods, so callers get a path that may
    // not exist.
    EXPECT_EQ(mods_dir(base.Path()), base.Path() / "mods");
    std::filesystem::create_directories(base.Path() / "zyrn-linux" / "mods");
    EXPECT_EQ(mods_dir(base.Path()), base.Path() / "zyrn-linux" / "mods");
    // A file named "mods" does not count as the folder, so the port's folder keeps being chosen.
    WriteFile(base.Path() / "mods", "not a folder");
    EXPECT_EQ(mods_dir(base.Path()), base.Path() / "zyrn-linux" / "mods");
    std::filesystem::remove(base.Path() / "mods");
    // Now both folders exist, and the one directly below the base wins.
    std::filesystem::create_directory(base.Path() / "mods");
    EXPECT_EQ(mods_dir(base.Path()), base.Path() / "mods");
}

} // namespace
