/*
 * Checks which picture ends up in each of the launcher's texture slots, and how pictures passed as
 * bytes are cached. The Artwork tests put real PNG files, or text that is no picture, into a
 * temporary folder tree, build a LauncherApp on it and call load_artwork again after each change.
 * FakeTextures stands in for the window's textures and records name, size and a serial number, so
 * a test can tell a kept texture from a replaced one. The BytesImages test needs no launcher: it
 * counts how often BytesImageLoader asks its texture factory for a texture.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "app/artwork.h"
#include "app/bytes_images.h"
#include "app/launcher_app.h"
#include "fake_textures.h"
#include "fake_tools.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Launcher::app::JobBodies;
using Launcher::app::LauncherApp;
using Launcher::app::load_artwork;
using LauncherTest::Fake;

// A PNG of the given size, written by stb_image_write.
void WritePng(const fs::path& path, int width, int height) {
    // Several candidates lie in nested folders such as CUSA20000/sce_sys, which must exist before
    // the file can be written.
    fs::create_directories(path.parent_path());
    // Four bytes a pixel, rows without padding: a 64 by 36 picture has a stride of 256 bytes and
    // 9216 bytes in all.
    const std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 4), 0x80);
    ASSERT_TRUE(stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4));
}

// Jobs that answer at once, so nothing outlives the test.
JobBodies QuickJobs() {
    // Designated initialisers must keep the order in which JobBodies declares its members.
    return {
        .game_scan = [](auto sender) { std::move(sender).Send({}); },
        .update_check = [](auto sender, auto, auto) { std::move(sender).Send(std::string{}); },
        .engine_download = [](Launcher::runner::EngineDownloadJob job) {
            // This body gets a whole job rather than a bare sender, so the sender is moved out of
            // the job.
            std::move(job.sender).Send({});
        },
        .release_fetch = [](auto sender) { std::move(sender).Send(std::string{}); },
    };
}

// Fixture that owns the folder tree and the fake textures. Members are built in the order
// declared, so `tools` must stand before `path`, which reads its folder. The app is a local of
// each test body and is therefore destroyed before the fixture's members.
class Artwork : public ::testing::Test {
protected:
    // The base folder sits one level down so that its parent's pictures are
    // the test's own.
    fs::path Base() const { return dir.Path() / "launcher"; }

    // Building the app already loads the artwork, since tests read the slots straight after this
    // call. Files meant for the first load must be written before it.
    std::unique_ptr<LauncherApp> Start() {
        fs::create_directories(Base());
        return std::make_unique<LauncherApp>(textures, Base(), QuickJobs());
    }

    // Loads in the calling thread, so the slots can be checked as soon as this returns. The folder
    // need not exist.
    void ChooseGameDir(LauncherApp& app, const fs::path& game) {
        app.config.game_dir = game.string();
        load_artwork(app, textures);
    }

    LauncherTest::TempDir dir;
    LauncherTest::FakeTools tools;
    LauncherTest::ScopedPath path{tools.Bin().string()};
    LauncherTest::FakeTextures textures;
};

TEST_F(Artwork, CarriedPicturesFillEverySlot) {
    auto app = Start();
    struct Slot {
        // A reference, because the app keeps ownership of the texture; a Slot must not outlive the
        // app.
        const std::unique_ptr<Launcher::app::Texture>& texture;
        std::string_view name;
        std::uint32_t width, height;
    };
    for (const Slot& slot : {Slot{app->background, "zyrn_full_bg", 1920, 1080},
                             Slot{app->logo, "zyrn_remastered_logo", 1022, 366},
                             Slot{app->icon, "zyrn_icon_omega", 512, 512},
                             Slot{app->windows_badge, "zyrn_win_icon", 48, 48},
                             Slot{app->linux_badge, "zyrn_tux_icon", 48, 48},
                             Slot{app->meter_empty, "rage_empty", 156, 220},
                             Slot{app->meter_full, "rage_full", 156, 220}}) {
        // Stops the test on an empty slot, as the checks below dereference the texture.
        ASSERT_NE(Fake(slot.texture), nullptr) << slot.name;
        EXPECT_EQ(Fake(slot.texture)->name, slot.name);
        EXPECT_EQ(Fake(slot.texture)->width, slot.width) << slot.name;
        EXPECT_EQ(Fake(slot.texture)->height, slot.height) << slot.name;
    }
    // The size of the latest upload: 156 * 220 * 4 = 137280 bytes. Both meters have these
    // dimensions, so it does not matter which of them came last.
    EXPECT_EQ(textures.last_size, 156u * 220u * 4u) << "uploaded as RGBA";
}

TEST_F(Artwork, BackgroundCandidatesInOrder) {
    const fs::path game = dir.Path() / "game";
    // Each candidate gets its own width; the search takes the first in order.
    const std::vector<fs::path> candidates{
        Base() / "pic1.png", Base() / "zyrn-bg.png", game / "sce_sys/pic1.png",
        game / "sce_sys/pic0.png", game / "pic1.png", Base() / "CUSA20000/sce_sys/pic1.png",
        Base() / "CUSA10000/sce_sys/pic1.png", dir.Path() / "CUSA20000/sce_sys/pic1.png",
        dir.Path() / "CUSA10000/sce_sys/pic1.png", dir.Path() / "pic1.png"};
    // Candidate 0 is 10 pixels wide and candidate 9 is 19, so the width alone names the file that
    // was loaded.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        WritePng(candidates[i], static_cast<int>(10 + i), 4);
    }
    auto app = Start();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        ChooseGameDir(*app, game);
        EXPECT_EQ(Fake(app->background)->width, 10 + i) << candidates[i];
        // Removing the winner lets the next candidate win the next round. With i = 2, the two
        // pictures in the base folder are gone and the game's sce_sys/pic1.png, 12 wide, is
        // expected.
        fs::remove(candidates[i]);
    }
}

TEST_F(Artwork, GamePictureStaysWhenTheNextFolderHasNone) {
    auto app = Start();
    EXPECT_EQ(Fake(app->background)->width, 1920u);
    const fs::path game = dir.Path() / "game";
    WritePng(game / "sce_sys/pic1.png", 64, 36);
    ChooseGameDir(*app, game);
    // The serial is compared later instead of the width, because loading the same picture again
    // would also give 64.
    const int serial = Fake(app->background)->serial;
    EXPECT_EQ(Fake(app->background)->width, 64u);

    fs::create_directories(dir.Path() / "empty");
    // The file has a candidate's name but cannot be decoded, so it counts as no picture and the
    // earlier background stays.
    LauncherTest::WriteText(dir.Path() / "empty/sce_sys/pic1.png", "not a picture");
    ChooseGameDir(*app, dir.Path() / "empty");
    EXPECT_EQ(Fake(app->background)->serial, serial);
}

TEST_F(Artwork, DamagedLogoLeavesTheSlotEmptyUntilTheFileGoes) {
    LauncherTest::WriteText(Base() / "zyrn-remastered.png", "\x89PNG damaged");
    auto app = Start();
    // A damaged file on disk is not covered up by the carried logo: the slot stays null.
    EXPECT_EQ(app->logo, nullptr);
    fs::remove(Base() / "zyrn-remastered.png");
    // Called for its reload; no game folder is created in this test. With the damaged file gone,
    // the carried logo, 1022 wide, fills the slot.
    ChooseGameDir(*app, dir.Path() / "game");
    ASSERT_NE(app->logo, nullptr);
    EXPECT_EQ(Fake(app->logo)->width, 1022u);

    // A file on disk replaces the carried picture on every call.
    WritePng(Base() / "tux.png", 5, 5);
    load_artwork(*app, textures);
    EXPECT_EQ(Fake(app->linux_badge)->width, 5u);
}

TEST_F(Artwork, MetersAreLoadedOnce) {
    auto app = Start();
    // Serials from the first load; a meter created anew by one of the three further calls would
    // carry a different one.
    const int empty = Fake(app->meter_empty)->serial;
    const int full = Fake(app->meter_full)->serial;
    for (int call = 0; call < 3; ++call) {
        load_artwork(*app, textures);
    }
    EXPECT_EQ(Fake(app->meter_empty)->serial, empty);
    EXPECT_EQ(Fake(app->meter_full)->serial, full);
}

} // namespace

namespace {

TEST(BytesImages, DecodesOncePerUriAndOnlyBytesUris) {
    LauncherTest::TempDir dir;
    WritePng(dir.Path() / "p.png", 3, 2);
    const std::string png = LauncherTest::ReadText(dir.Path() / "p.png");
    LauncherTest::FakeTextures textures;
    Launcher::app::BytesImageLoader images;

    const auto* first = images.Load(textures, "bytes://page/p.png", png);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Width(), 3u);
    // The same pointer comes back for a known URI, and the count below confirms that no second
    // texture was made.
    EXPECT_EQ(images.Load(textures, "bytes://page/p.png", png), first);
    EXPECT_EQ(textures.created, 1);
    EXPECT_EQ(images.Load(textures, "file:///tmp/p.png", png), nullptr);
    EXPECT_EQ(images.Load(textures, "bytes://broken", "not a picture"), nullptr);
    images.Forget("bytes://page/p.png");
    EXPECT_NE(images.Load(textures, "bytes://page/p.png", png), nullptr);
    // One texture from the first load and one after Forget; the two refused loads added none.
    EXPECT_EQ(textures.created, 2);

    // A picture the window could not take is not decoded again every frame.
    struct Refusing : Launcher::app::TextureFactory {
        std::unique_ptr<Launcher::app::Texture> CreateTexture(std::string_view, std::uint32_t,
                                                              std::uint32_t,
                                                              std::span<const std::uint8_t>) override {
            ++asked;
            return nullptr;
        }
        int asked = 0;
    } refusing;
    Launcher::app::BytesImageLoader refused;
    EXPECT_EQ(refused.Load(refusing, "bytes://page/p.png", png), nullptr);
    EXPECT_EQ(refused.Load(refusing, "bytes://page/p.png", png), nullptr);
    // The second Load returned null without asking the factory again, so a failure is remembered
    // under its URI just as a success is.
    EXPECT_EQ(refusing.asked, 1);
}

} // namespace
