// The window icon: Pillow's LANCZOS filter is the oracle of the resize (both
// filter premultiplied colours; rounding differs, so values are compared with
// a tolerance), and the candidate chain is followed from the base folder, the
// working folder and the carried copy.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "entry/window_icon.h"
#include "image/lanczos_resize.h"
#include "platform/child_process.h"
#include "runner/carried_files.h"
#include "support/child_process.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Launcher::Image::RgbaImage;
using Launcher::launcher::FitWindowIcon;
using Launcher::launcher::load_window_icon;

// Colour ramps, a hard-edged checker and an alpha ramp whose transparent
// corner holds loud colours that must not bleed into the edge beside it.
RgbaImage Pattern(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The row offset is widened to size_t before the multiplication, and four bytes make
            // one pixel in the order red, green, blue, alpha.
            std::uint8_t* pixel = &image.pixels[(std::size_t{y} * width + x) * 4];
            const bool checker = ((x / 7) + (y / 5)) % 2 == 0;
            pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
            pixel[1] = checker ? 230 : 20;
            pixel[2] = static_cast<std::uint8_t>(y * 255 / height);
            // Outside the corner alpha runs from 64 to 255, so only the corner is fully
            // transparent. For 100 x 50 that corner is x below 25 and y below 12. For a 1 x 1
            // picture both limits are 0, no pixel qualifies, and the single pixel gets alpha 64.
            pixel[3] = x < width / 4 && y < height / 4 ? 0 : static_cast<std::uint8_t>(64 + (x + y) % 192);
            if (pixel[3] == 0) {
                pixel[0] = 255;
                pixel[1] = 0;
                pixel[2] = 255;
            }
        }
    }
    return image;
}

void WritePng(const fs::path& path, const RgbaImage& image) {
    fs::create_directories(path.parent_path());
    // stb gives 0 on failure. The assertion leaves only this helper, not the calling test, which
    // then fails again where it needs the file.
    ASSERT_NE(stbi_write_png(path.c_str(), static_cast<int>(image.width),
                             static_cast<int>(image.height), 4, image.pixels.data(),
                             static_cast<int>(image.width * 4)),
              0);
}

// Pillow's 256 x 256 LANCZOS resize of a PNG file, as RGBA bytes (Debian's
// interpreter, which has Pillow).
std::string PillowResize(const fs::path& png) {
    // The path travels as an argument of its own, sys.argv[1], so no character in it can break the
    // Python text. The reply is raw bytes, 256 * 256 * 4 = 262144 of them.
    const auto run = Launcher::Platform::RunCaptured(
        {.program = ZYRN_PILLOW_PYTHON,
         .args = {"-c",
                  "import sys; from PIL import Image; "
                  "im = Image.open(sys.argv[1]).convert('RGBA'); "
                  "sys.stdout.buffer.write(im.resize((256, 256), Image.LANCZOS).tobytes())",
                  png.string()}});
    // A function that returns a value cannot use ASSERT, so a failed run goes on with whatever was
    // printed and is stopped by the size check in ExpectCloseToPillow.
    EXPECT_TRUE(run.Success()) << run.stderr_text;
    return run.stdout_text;
}

// Every pixel within `tolerance` of Pillow's in alpha and in premultiplied
// colour (unpremultiplied colour of nearly transparent pixels is noise).
void ExpectCloseToPillow(const RgbaImage& ours, const std::string& pillow, int tolerance) {
    // The loop below indexes both buffers by the length of Pillow's, so unequal sizes must end the
    // comparison here.
    ASSERT_EQ(pillow.size(), ours.pixels.size());
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < pillow.size(); i += 4) {
        const int our_alpha = ours.pixels[i + 3];
        // Plain char may be signed, in which case a byte of 200 would read as -56; the cast
        // restores 0 to 255.
        const int their_alpha = static_cast<std::uint8_t>(pillow[i + 3]);
        int difference = std::abs(our_alpha - their_alpha);
        for (std::size_t c = 0; c < 3; ++c) {
            // Colour is weighted by alpha with integer division: 200 at alpha 128 gives 200 * 128
            // / 255 = 100, and at alpha 0 every colour gives 0, so hidden colours cannot count as
            // a difference.
            const int mine = ours.pixels[i + c] * our_alpha / 255;
            const int theirs = static_cast<std::uint8_t>(pillow[i + c]) * their_alpha / 255;
            difference = std::max(difference, std::abs(mine - theirs));
        }
        if (difference > worst) {
            worst = difference;
            worst_at = i / 4;
        }
    }
    // Only the worst pixel is reported, as column and row of a 256 wide picture: index 515 is
    // printed as 3,2.
    EXPECT_LE(worst, tolerance) << "at pixel " << worst_at % 256 << "," << worst_at / 256;
}

TEST(WindowIcon, LargeOrNonSquarePicturesBecome256SquareAsPillowScalesThem) {
    const LauncherTest::TempDir dir;
    // The sizes cover an exact halving, one side shrunk while the other grows, both sides
    // enlarged, and one pixel past the size that is still kept. 100 x 50 fits inside 256 but is
    // not square, so it is scaled too.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{512, 512}, {300, 200}, {100, 50}, {257, 257}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const RgbaImage source = Pattern(width, height);
        const fs::path png = dir.Path() / (std::to_string(width) + "x" + std::to_string(height) + ".png");
        WritePng(png, source);
        const RgbaImage icon = FitWindowIcon(source);
        EXPECT_EQ(icon.width, 256u);
        EXPECT_EQ(icon.height, 256u);
        ExpectCloseToPillow(icon, PillowResize(png), 3);
    }
}

TEST(WindowIcon, SmallSquarePicturesKeepTheirPixels) {
    // 256 is the largest side that stays untouched, the counterpart of 257 in the test above; 1 is
    // the smallest picture possible.
    for (const std::uint32_t side : {128u, 256u, 1u}) {
        const RgbaImage source = Pattern(side, side);
        const RgbaImage icon = FitWindowIcon(source);
        EXPECT_EQ(icon.width, side);
        EXPECT_EQ(icon.height, side);
        EXPECT_EQ(icon.pixels, source.pixels);
    }
}

TEST(WindowIcon, BaseFolderPictureComesFirst) {
    const LauncherTest::TempDir dir;
    WritePng(dir.Path() / "zyrn.png", Pattern(300, 200));
    const auto icon = load_window_icon(dir.Path());
    ASSERT_TRUE(icon);
    // PNG keeps the pixels exactly, so fitting the pattern in memory must give the same bytes as
    // loading and fitting the file.
    EXPECT_EQ(icon->pixels, FitWindowIcon(Pattern(300, 200)).pixels);
}

// Run from a working folder that ZYRN_TEST_WORKING_ICON names (or none), with
// an undecodable zyrn.png in the base folder ZYRN_TEST_ICON_BASE.
TEST(WindowIconChild, FallsBackPastTheBaseFolder) {
    ZYRN_CHILD_ONLY();
    // A path cannot be built from a null pointer, so the parent test has to set this variable in
    // both of its runs.
    const fs::path base = std::getenv("ZYRN_TEST_ICON_BASE");
    const auto icon = load_window_icon(base);
    ASSERT_TRUE(icon);
    // Only the presence of the variable picks the branch; its value is not read.
    if (std::getenv("ZYRN_TEST_WORKING_ICON") != nullptr) {
        // A side of 128 tells this picture from the carried one, which arrives as 256, and being
        // small and square it must come back pixel for pixel.
        EXPECT_EQ(icon->width, 128u);
        EXPECT_EQ(icon->pixels, Pattern(128, 128).pixels);
    } else {
        // The expected icon is derived from the carried bytes themselves: decoded at 512 x 512,
        // then fitted to 256.
        const auto carried = Launcher::Image::DecodeRgba(Launcher::runner::carried_icon_png());
        ASSERT_TRUE(carried);
        EXPECT_EQ(carried->width, 512u);
        EXPECT_EQ(icon->width, 256u);
        EXPECT_EQ(icon->height, 256u);
        EXPECT_EQ(icon->pixels, FitWindowIcon(*carried).pixels);
    }
}

TEST(WindowIcon, WorkingFolderThenCarriedCopy) {
    const LauncherTest::TempDir dir;
    const fs::path base = dir.Path() / "base";
    // The file exists but cannot be decoded, so both runs show that a bad picture is passed over
    // and does not end the search.
    LauncherTest::WriteText(base / "zyrn.png", "not a picture");
    const fs::path with_icon = dir.Path() / "with icon";
    WritePng(with_icon / "zyrn.png", Pattern(128, 128));
    const fs::path empty = dir.Path() / "empty";
    fs::create_directories(empty);

    // The working folder belongs to the whole process, so each case runs in a child started in its
    // own folder. Expectations that fail there reach this test through the exit code, with the
    // child's output as the message.
    const auto working = ZyrnTest::RunTestInChild(
        "WindowIconChild.FallsBackPastTheBaseFolder",
        {{"ZYRN_TEST_ICON_BASE", base.string()}, {"ZYRN_TEST_WORKING_ICON", "1"}}, with_icon.string());
    EXPECT_EQ(working.exit_code, 0) << working.output;
    // The variable must be absent here, not merely empty, because the child asks only whether it
    // exists.
    const auto carried = ZyrnTest::RunTestInChild(
        "WindowIconChild.FallsBackPastTheBaseFolder",
        {{"ZYRN_TEST_ICON_BASE", base.string()}, {"ZYRN_TEST_WORKING_ICON", std::nullopt}},
        empty.string());
    EXPECT_EQ(carried.exit_code, 0) << carried.output;
}

} // namespace
