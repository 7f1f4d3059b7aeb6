/*
 * Checks that prepare_runtime_dir fills the .runtime folder of a base folder with the carried
 * scripts and patch, and makes zyrn.bmp beside it. The tests work in temporary folders and compare
 * the written files byte for byte with the source tree, while a second call on the same folder
 * shows what is refreshed and what is kept. The icon tests compare decoded pixels instead, reading
 * the BMP through SDL and the PNG through stb_image, with both brought to one RGBA layout.
 */
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <sys/stat.h>

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "runner/carried_files.h"
#include "runner/runtime_dir.h"
#include "support/tree_paths.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Launcher::runner::prepare_runtime_dir;
using Launcher::runner::RuntimeDirs;
using LauncherTest::ReadText;
using LauncherTest::SameBytes;
using LauncherTest::TempDir;
using LauncherTest::WriteText;

const fs::path ScriptSources = ZyrnTest::SourcePath("launcher/scripts");
const fs::path GeneratedIcon = ZyrnTest::BuildPath("launcher/zyrn.png");

// The order counts, because one test compares these names with carried_scripts() index by index.
// The size has to follow the list: with too few names the remaining entries would be null
// pointers, which cannot be turned into strings.
constexpr std::array<const char*, 10> ScriptNames{
    "prepare.py", "link_libc.py", "link_modules.py", "launch_env.py", "patches.py",
    "mods.py", "graphics_options.py", "save_backup.py", "auto_tune.py", "find_game.py"};

RuntimeDirs Prepare(const fs::path& base) {
    auto result = prepare_runtime_dir(base);
    // The result holds either the folders or an error message. The message is fetched only when
    // the expectation fails, so std::get<std::string> does not throw on success.
    EXPECT_TRUE(std::holds_alternative<RuntimeDirs>(result)) << std::get<std::string>(result);
    // After a failed call this throws std::bad_variant_access, which ends the test instead of
    // letting it go on with empty paths.
    return std::get<RuntimeDirs>(result);
}

// Rows follow one another without padding, four bytes per pixel in the order red, green, blue,
// alpha, so rgba holds width * height * 4 bytes.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// The BMP as SDL reads it, as 8-bit RGBA.
Pixels LoadBmpWithSdl(const fs::path& path) {
    Pixels pixels;
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (loaded == nullptr) {
        // ASSERT macros need a function that returns void, so the failure is recorded here and an
        // empty picture is returned.
        ADD_FAILURE() << "SDL cannot read " << path << ": " << SDL_GetError();
        return pixels;
    }
    // On a little-endian machine this packed format lies in memory as R, G, B, A, the same order
    // that stb_image delivers.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
    SDL_FreeSurface(loaded);
    pixels.width = rgba->w;
    pixels.height = rgba->h;
    for (int y = 0; y < rgba->h; ++y) {
        // Rows are pitch bytes apart, which may be more than w * 4, so they are copied one at a
        // time to leave padding out. A picture 3 pixels wide adds 12 bytes per row.
        const auto* row = static_cast<const unsigned char*>(rgba->pixels) + y * rgba->pitch;
        pixels.rgba.insert(pixels.rgba.end(), row, row + rgba->w * 4);
    }
    SDL_FreeSurface(rgba);
    return pixels;
}

Pixels LoadPng(const fs::path& path) {
    Pixels pixels;
    int channels = 0;
    // The final 4 asks for RGBA whatever the file holds. channels receives the file's own count,
    // which is not needed.
    stbi_uc* data = stbi_load(path.c_str(), &pixels.width, &pixels.height, &channels, 4);
    if (data == nullptr) {
        ADD_FAILURE() << "cannot decode " << path;
        return pixels;
    }
    pixels.rgba.assign(data, data + pixels.width * pixels.height * 4);
    stbi_image_free(data);
    return pixels;
}

TEST(RuntimeDir, WritesEveryCarriedFileIntoAFreshBase) {
    const TempDir base;
    const RuntimeDirs dirs = Prepare(base.Path());
    EXPECT_EQ(dirs.scripts, base.Path() / ".runtime/scripts");
    EXPECT_EQ(dirs.patches, base.Path() / ".runtime/patches");
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator{dirs.scripts}) {
        written.insert(entry.path().filename().string());
    }
    // Comparing whole sets catches an unexpected extra file as well as a missing one.
    EXPECT_EQ(written, std::set<std::string>(ScriptNames.begin(), ScriptNames.end()));
    for (const char* name : ScriptNames) {
        EXPECT_TRUE(SameBytes(dirs.scripts / name, ScriptSources / name)) << name;
    }
    // The patch lies among the scripts in the source tree but is written to a folder of its own.
    EXPECT_TRUE(SameBytes(dirs.patches / "Skarvald_III_Remastered.xml",
                          ScriptSources / "Skarvald_III_Remastered.xml"));
}

TEST(RuntimeDir, CarriedScriptsKeepTheirOrder) {
    const auto scripts = Launcher::runner::carried_scripts();
    // Stops here on a different count, so that the loop cannot read past the end of ScriptNames.
    ASSERT_EQ(scripts.size(), ScriptNames.size());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        EXPECT_EQ(scripts[i].name, ScriptNames[i]);
    }
}

// Only a file of another length than the carried one is rewritten.
TEST(RuntimeDir, RefreshesFilesByLength) {
    const TempDir base;
    const RuntimeDirs dirs = Prepare(base.Path());
    // As many '#' characters as the carried script has bytes, so the length check sees no
    // difference. The edits below cover another length, an empty file and a missing one.
    const std::string same_length(fs::file_size(dirs.scripts / "prepare.py"), '#');
    WriteText(dirs.scripts / "prepare.py", same_length);
    WriteText(dirs.scripts / "patches.py", "print('edited')\n");
    WriteText(dirs.scripts / "mods.py", "");
    fs::remove(dirs.scripts / "find_game.py");
    const std::string patch_same_length(fs::file_size(dirs.patches / "Skarvald_III_Remastered.xml"), ' ');
    WriteText(dirs.patches / "Skarvald_III_Remastered.xml", patch_same_length);

    Prepare(base.Path());
    EXPECT_EQ(ReadText(dirs.scripts / "prepare.py"), same_length);
    EXPECT_EQ(ReadText(dirs.patches / "Skarvald_III_Remastered.xml"), patch_same_length);
    for (const char* name : {"patches.py", "mods.py", "find_game.py"}) {
        EXPECT_TRUE(SameBytes(dirs.scripts / name, ScriptSources / name)) << name;
    }
}

TEST(RuntimeDir, FolderThatCannotBeMadeFailsWithItsMessage) {
    const TempDir base;
    WriteText(base.Path() / ".runtime", "a file in the folder's place");
    // Neither folder can be made here, and the scripts folder is the one reported, so it is tried
    // first.
    auto result = prepare_runtime_dir(base.Path());
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_TRUE(std::get<std::string>(result).starts_with("Failed to create runtime scripts dir: "))
        << std::get<std::string>(result);

    fs::remove(base.Path() / ".runtime");
    // This time .runtime is a real folder, so the scripts folder can be made and the call gets as
    // far as the patches folder.
    WriteText(base.Path() / ".runtime/patches", "a file in the folder's place");
    result = prepare_runtime_dir(base.Path());
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_TRUE(std::get<std::string>(result).starts_with("Failed to create runtime patches dir: "))
        << std::get<std::string>(result);
}

// The user's zyrn.png, alpha included, reaches zyrn.bmp pixel for pixel.
TEST(RuntimeDirIcon, BmpFromThePngOnDisk) {
    const TempDir base;
    // The third pixel is blue with alpha 0, and others are partly transparent, so colours that are
    // dropped or multiplied by alpha on the way would show.
    const Pixels source{3, 2, {255, 0, 0, 255,   0, 255, 0, 128,   0, 0, 255, 0,
                               10, 20, 30, 40,   255, 255, 255, 255, 1, 2, 3, 254}};
    ASSERT_NE(stbi_write_png((base.Path() / "zyrn.png").c_str(), source.width, source.height, 4,
                             source.rgba.data(), source.width * 4),
              0);
    // The mode of a new file depends on the process's umask. With 022, a file requested as 0666
    // comes out as 0644, the value checked below.
    const mode_t mask = ::umask(022);
    Prepare(base.Path());
    ::umask(mask);
    const Pixels bmp = LoadBmpWithSdl(base.Path() / "zyrn.bmp");
    EXPECT_EQ(bmp.width, source.width);
    EXPECT_EQ(bmp.height, source.height);
    EXPECT_EQ(bmp.rgba, source.rgba);
    struct stat info {};
    ASSERT_EQ(::stat((base.Path() / "zyrn.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(RuntimeDirIcon, BmpFromTheCarriedIconWithoutAPng) {
    // Once the carried bytes are known to equal the generated file, its pixels can serve as the
    // expected icon below.
    EXPECT_EQ(Launcher::runner::carried_icon_png(), ReadText(GeneratedIcon));
    const Pixels icon = LoadPng(GeneratedIcon);
    EXPECT_EQ(icon.width, 512);
    EXPECT_EQ(icon.height, 512);

    // A folder named zyrn.png counts as no picture, so both rounds end with the carried icon.
    for (const bool png_is_folder : {false, true}) {
        SCOPED_TRACE(png_is_folder ? "zyrn.png is a folder" : "no zyrn.png");
        const TempDir base;
        if (png_is_folder) {
            fs::create_directory(base.Path() / "zyrn.png");
        }
        Prepare(base.Path());
        const Pixels bmp = LoadBmpWithSdl(base.Path() / "zyrn.bmp");
        EXPECT_EQ(bmp.width, icon.width);
        EXPECT_EQ(bmp.height, icon.height);
        EXPECT_TRUE(bmp.rgba == icon.rgba);
    }
}

TEST(RuntimeDirIcon, UndecodablePngGivesNoBmpAtAll) {
    const TempDir base;
    // Only the first bytes are those of a PNG. A file that is present but cannot be decoded does
    // not lead to the carried icon, and preparation still succeeds.
    WriteText(base.Path() / "zyrn.png", "\x89PNG\r\n\x1a\n not really");
    Prepare(base.Path());
    EXPECT_FALSE(fs::exists(base.Path() / "zyrn.bmp"));
}

TEST(RuntimeDirIcon, ExistingBmpIsKept) {
    const TempDir base;
    // This is not even a bitmap, so the existing file is kept without regard to its content.
    WriteText(base.Path() / "zyrn.bmp", "the user's own");
    Prepare(base.Path());
    EXPECT_EQ(ReadText(base.Path() / "zyrn.bmp"), "the user's own");
}

} // namespace
