/*
 * Runs the FSR host pass on a Vulkan device and checks both the commands it records and the pixels
 * it draws. The fixture makes a new pass for each test; Render records one frame with it, and
 * Filter adds the making of an input before and the reading of the result after. A CommandSpy that
 * is alive during a Render gathers dispatches, push constants, barriers and created views, so some
 * tests need no pixels at all. The pass keeps its image sets and its place among them from one
 * Render to the next, so the frames within a test build on each other.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "support/tree_paths.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "host_pass_rig.h"

namespace {

using Vulkan::HostPasses::DebugStateInstance;
using Vulkan::HostPasses::FsrPass;
using ZyrnTest::CommandSpy;
using ZyrnTest::TestImage;

constexpr vk::Format Half4 = vk::Format::eR16G16B16A16Sfloat;

// The default of 0.25 stops serves tests in which the amount of sharpening doesn't matter.
FsrPass::Settings MakeSettings(bool upscale, bool rcas, f32 stops = 0.25f) {
    return FsrPass::Settings{upscale, rcas, stops};
}

// RGBA texels in [0, 1], multiples of 1/256 (exact in halves), alpha 1.
std::vector<f32> RandomTexels(vk::Extent2D size, u32 seed) {
    // A fixed seed makes failures repeatable, and the sequence of mt19937 is set by the standard.
    // The plain remainder keeps it so, as the results of the library's distributions may differ
    // between implementations.
    std::mt19937 random{seed};
    std::vector<f32> rgba(std::size_t{size.width} * size.height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // The remainder by 257 reaches 0 to 256, so both 0.0 and 1.0 occur.
        rgba[i] = i % 4 == 3 ? 1.0f : static_cast<f32>(random() % 257) / 256.0f;
    }
    return rgba;
}

// The same picture with x and y swapped (square pictures).
std::vector<f32> Transposed(const std::vector<f32>& rgba, u32 side) {
    std::vector<f32> out(rgba.size());
    for (u32 y = 0; y < side; ++y) {
        for (u32 x = 0; x < side; ++x) {
            for (u32 c = 0; c < 4; ++c) {
                // The texel at column x, row y goes to column y, row x. With side 10, the one at x
                // 3, y 0 moves from index 3 to index 30.
                out[(std::size_t{x} * side + y) * 4 + c] =
                    rgba[(std::size_t{y} * side + x) * 4 + c];
            }
        }
    }
    return out;
}

// Holds one pass that lives as long as the test. Render suits tests of recorded commands, Filter
// those of the picture.
class FsrPassTest : public ZyrnTest::HostPassTest {
protected:
    void SetUp() override {
        HostPassTest::SetUp();
        // The 3 is the number of image sets the pass takes in turn; the tests below count on it
        // wherever they reduce an index modulo 3.
        pass.Create(Device(), GetInstance().GetAllocator(), 3);
    }
    void TearDown() override {
        // The GPU may still be using the pass's images, so wait before they are released. Without
        // a device there is nothing to wait for.
        if (Device()) {
            (void)Device().waitIdle();
        }
        // The pass has to give up its Vulkan objects before the base class tears down what they
        // were made from.
        pass = FsrPass{};
        HostPassTest::TearDown();
    }

    // Returns the view the pass hands back, which is the input's own view when the pass doesn't
    // apply. With submit false the commands are recorded without being run, which is enough for a
    // spy.
    vk::ImageView Render(const TestImage& input, vk::Extent2D output, FsrPass::Settings settings,
                         bool hdr = false, bool submit = true) {
        vk::ImageView returned;
        Run(
            [&](vk::CommandBuffer cmd) {
                returned = pass.Render(cmd, *input.view, input.size, output, settings, hdr);
            },
            submit);
        return returned;
    }

    // The pass's result for `rgba` of `input` drawn at `output`, as RGBA floats.
    std::vector<f32> Filter(const std::vector<f32>& rgba, vk::Extent2D input, vk::Extent2D output,
                            FsrPass::Settings settings, bool hdr = false) {
        // Render yields just a view, but Read needs the image behind it, so the sets are searched
        // for the one that owns the view. Read is also given the layout in which the pass leaves
        // its output. If the pass handed back the input, no set matches: the test is marked as
        // failed and an empty vector returned.
        const TestImage image = MakeInput(Half4, input, rgba);
        const vk::ImageView view = Render(image, output, settings, hdr);
        for (const FsrPass::Img& set : pass.ImageSets()) {
            if (*set.output_image_view == view) {
                return Read(set.output_image.Handle(), Half4, output,
                            vk::ImageLayout::eShaderReadOnlyOptimal);
            }
        }
        ADD_FAILURE() << "the pass did not return an output view";
        return {};
    }

    FsrPass pass;
};

// The table spells out the rule. With differing sizes, upscaling must be on and the output larger
// in both directions: 8 x 8 to 16 x 8 is refused, as is 16 x 4. With equal sizes sharpening
// decides, and it brings both dispatches even when upscaling is off.
TEST_F(FsrPassTest, AppliesOnlyWhenSizesAndSettingsCallForIt) {
    struct Case {
        vk::Extent2D input;
        vk::Extent2D output;
        bool upscale;
        bool rcas;
        u32 dispatches; // 0: the input comes back
    };
    const Case cases[] = {
        {{8, 8}, {16, 12}, true, true, 2},  {{8, 8}, {16, 12}, true, false, 1},
        {{8, 8}, {16, 12}, false, true, 0}, {{8, 8}, {16, 12}, false, false, 0},
        {{8, 8}, {8, 8}, true, true, 2},    {{8, 8}, {8, 8}, false, true, 2},
        {{8, 8}, {8, 8}, true, false, 0},   {{8, 8}, {8, 8}, false, false, 0},
        {{8, 8}, {16, 8}, true, true, 0},   {{8, 8}, {8, 16}, true, true, 0},
        {{8, 8}, {4, 4}, true, true, 0},    {{8, 8}, {16, 4}, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} -> {}x{}, upscale {}, rcas {}", c.input.width,
                                 c.input.height, c.output.width, c.output.height, c.upscale,
                                 c.rcas));
        const TestImage input = MakeInput(Half4, c.input, RandomTexels(c.input, 1));
        // Read afresh for each case, because the pass is shared by the table and the cases that
        // apply move the index on.
        const u32 next_before = pass.NextImage();
        // Set to the opposite of what is expected, so that a value left over from the case before
        // can't satisfy the check.
        DebugStateInstance.fsr_applied = c.dispatches == 0;
        CommandSpy spy;
        const vk::ImageView returned = Render(input, c.output, MakeSettings(c.upscale, c.rcas));
        EXPECT_EQ(spy.dispatches.size(), c.dispatches);
        EXPECT_EQ(DebugStateInstance.fsr_applied, c.dispatches != 0);
        if (c.dispatches == 0) {
            // A refused frame must leave no trace: the same view back, no barrier, and the set's
            // turn not used up.
            EXPECT_EQ(returned, *input.view);
            EXPECT_EQ(spy.image_barriers, 0u);
            EXPECT_EQ(pass.NextImage(), next_before);
            continue;
        }
        EXPECT_EQ(returned, *pass.ImageSets()[next_before].output_image_view);
        EXPECT_EQ(pass.NextImage(), (next_before + 1) % 3);
        EXPECT_EQ(pass.OutputSize(), c.output);
        // Entry, exit, and the hand-over between the passes.
        EXPECT_EQ(spy.image_barriers, c.dispatches == 2 ? 4u : 2u);
    }
}

// The expected constants come from a Python model run once for the whole table. It prints one line
// per case in the order of its arguments, so the loop below must walk the cases in that same
// order.
TEST_F(FsrPassTest, UpsamplingConstantsAndGroupsMatchTheModel) {
    struct Case {
        vk::Extent2D input;
        vk::Extent2D output;
    };
    const Case cases[] = {
        {{1920, 1080}, {1920, 1080}}, {{1280, 720}, {1920, 1080}}, {{1, 1}, {1, 1}},
        {{7, 5}, {33, 17}},           {{1600, 900}, {2560, 1440}},
    };
    std::string arguments;
    for (const Case& c : cases) {
        arguments += fmt::format(" {} {} {} {}", c.input.width, c.input.height, c.output.width,
                                 c.output.height);
    }
    FILE* model =
        popen(fmt::format("python3 {}{}",
                          ZyrnTest::SourcePath("tests/video_core/renderer_vulkan/host_passes/"
                                               "easu_constants_model.py"),
                          arguments)
                  .c_str(),
              "r");
    ASSERT_NE(model, nullptr);
    std::string lines;
    std::array<char, 512> buffer;
    while (fgets(buffer.data(), buffer.size(), model) != nullptr) {
        lines += buffer.data();
    }
    // The lines read so far go into the message, to show how far the model got before it failed.
    ASSERT_EQ(pclose(model), 0) << lines;
    std::istringstream expected{lines};

    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{} -> {}x{}", c.input.width, c.input.height, c.output.width,
                                 c.output.height));
        // Sizes alone set the constants: a flat input serves, and the large
        // cases are only recorded.
        const TestImage input =
            MakeInput(Half4, c.input,
                      std::vector<f32>(std::size_t{c.input.width} * c.input.height * 4, 0.5f));
        CommandSpy spy;
        // Submits the outputs below 64 wide, here the 1 x 1 and 33 x 17 ones; the spy sees the
        // commands in either case.
        Render(input, c.output, MakeSettings(true, true), false, c.output.width < 64);
        ASSERT_EQ(spy.pushes.size(), 2u);
        ASSERT_EQ(spy.pushes[0].size(), 20u);
        std::string words;
        // The first 16 of the 20 words are the upsampling constants. They are written as eight hex
        // digits each, followed by the group counts in x and y, and compared as text, so the
        // spacing must match the model's line exactly.
        for (u32 i = 0; i < 16; ++i) {
            words += fmt::format("{:08x} ", spy.pushes[0][i]);
        }
        std::string model_line;
        std::getline(expected, model_line);
        EXPECT_EQ(words + fmt::format("{} {}", spy.dispatches[0][0], spy.dispatches[0][1]),
                  model_line);
        for (const auto& dispatch : spy.dispatches) {
            EXPECT_EQ(dispatch[2], 1u);
        }
        if (c.input == c.output) {
            // Scale 1, no offset.
            EXPECT_EQ(spy.pushes[0][0], std::bit_cast<u32>(1.0f));
            // The constants are compared as bits, so the zeros that follow stand for +0.0 and
            // would not match -0.0.
            EXPECT_EQ(spy.pushes[0][1], std::bit_cast<u32>(1.0f));
            EXPECT_EQ(spy.pushes[0][2], 0u);
            EXPECT_EQ(spy.pushes[0][3], 0u);
        }
        // Both passes cover the same output size, so their group counts must agree.
        EXPECT_EQ(spy.dispatches[1], spy.dispatches[0]);
    }
}

// Push word 0 holds the sharpness as a float and word 1 the same value as a half, stored twice.
// For 2 stops that is 0.25, whose half is 0x3400, giving 0x34003400. At 20 stops 2^-20 is the
// subnormal half 0x0010, and at 40 stops the half is zero while the float is not.
TEST_F(FsrPassTest, SharpnessIsTwoToMinusStopsWithATruncatedHalfInBothHalves) {
    // Strengths 100 and 0 give 0 and 2 stops; the others reach a rounded
    // value, the saturation above 65504, a subnormal half and zero.
    struct Case {
        f32 stops;
        f32 sharpness;
    };
    const Case cases[] = {
        {FsrPass::Settings::RcasStopsFromStrength(100), 1.0f},
        {FsrPass::Settings::RcasStopsFromStrength(0), 0.25f},
        {FsrPass::Settings::RcasStopsFromStrength(75), std::exp2(-0.5f)},
        {0.3f, std::exp2(-0.3f)},
        {-16.0f, 65536.0f},
        {-16.5f, std::exp2(16.5f)},
        {20.0f, std::exp2(-20.0f)},
        {40.0f, std::exp2(-40.0f)},
    };
    const TestImage input = MakeInput(Half4, {4, 4}, RandomTexels({4, 4}, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stops);
        CommandSpy spy;
        Render(input, {4, 4}, MakeSettings(false, true, c.stops));
        ASSERT_EQ(spy.pushes.size(), 2u);
        // The upsampling pass pushes first even at equal sizes, so the sharpening constants are
        // the second push.
        const std::vector<u32>& rcas = spy.pushes[1];
        EXPECT_EQ(std::bit_cast<f32>(rcas[0]), c.sharpness);
        const u32 half = ZyrnTest::HalfTowardZero(c.sharpness);
        EXPECT_EQ(rcas[1], half | (half << 16));
        // Word 16, the squaring flag, is among these and stays 0 because these frames aren't HDR.
        for (u32 i = 2; i < 20; ++i) {
            EXPECT_EQ(rcas[i], 0u) << "word " << i;
        }
    }
    // Strength runs linearly from 2 stops at 0 to 0 stops at 100, so 75 gives 0.5. Strengths
    // outside 0 to 100 fall back to 0.5 and are not clamped to the nearer end.
    EXPECT_EQ(FsrPass::Settings::RcasStopsFromStrength(0), 2.0f);
    EXPECT_EQ(FsrPass::Settings::RcasStopsFromStrength(100), 0.0f);
    EXPECT_EQ(FsrPass::Settings::RcasStopsFromStrength(75), 0.5f);
    EXPECT_EQ(FsrPass::Settings::RcasStopsFromStrength(101), 0.5f);
    EXPECT_EQ(FsrPass::Settings::RcasStopsFromStrength(-1), 0.5f);
}

// Word 16 of the push constants asks a pass to square its result. If both passes did so, 0.5 would
// end up as 0.0625 instead of 0.25, so the flag must move to whichever pass runs last.
TEST_F(FsrPassTest, HdrSquaresOnTheLastPassOnly) {
    const std::vector<f32> flat(8 * 8 * 4, 0.5f);
    for (const bool rcas : {true, false}) {
        SCOPED_TRACE(rcas ? "EASU and RCAS" : "EASU alone");
        CommandSpy spy;
        const std::vector<f32> out = Filter(flat, {8, 8}, {16, 16}, MakeSettings(true, rcas), true);
        ASSERT_EQ(spy.pushes.size(), rcas ? 2u : 1u);
        EXPECT_EQ(spy.pushes[0][16], rcas ? 0u : 1u);
        if (rcas) {
            EXPECT_EQ(spy.pushes[1][16], 1u);
        }
        // Squared once: 0.5 becomes 0.25 (up to RCAS's 16-bit rounding),
        // alpha stays 1.
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_NEAR(out[i], i % 4 == 3 ? 1.0f : 0.25f, 1e-3) << "value " << i;
        }
    }
}

// A size change can't rebuild all sets at once, because earlier frames may still be using the
// others. Each set is rebuilt when its own turn comes.
TEST_F(FsrPassTest, SetsAreRemadeOneFramePerSetAfterASizeChange) {
    const TestImage input = MakeInput(Half4, {8, 8}, RandomTexels({8, 8}, 3));
    const auto settings = MakeSettings(true, true);
    // Three frames build each set once at 16 x 16 and bring the turn back to set 0.
    for (u32 frame = 0; frame < 3; ++frame) {
        Render(input, {16, 16}, settings);
    }
    ASSERT_EQ(pass.NextImage(), 0u);
    // A frame that does not apply leaves the order alone.
    Render(input, {8, 16}, settings);
    EXPECT_EQ(pass.NextImage(), 0u);
    // One more frame at the old size, so that the change below falls in the middle of the round:
    // the sets are then rebuilt in the order 1, 2, 0.
    Render(input, {16, 16}, settings);
    ASSERT_EQ(pass.NextImage(), 1u);

    // Started after the first frames, so the count covers the views made for the new size alone.
    CommandSpy spy;
    for (u32 frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const u32 set = (1 + frame) % 3;
        Render(input, {24, 20}, settings);
        EXPECT_EQ(spy.views_created, 2 * (frame + 1)) << "one set, two views, per frame";
        EXPECT_EQ(pass.ImageSets()[set].output_image.CreateInfo().extent,
                  (vk::Extent3D{24, 20, 1}));
        EXPECT_EQ(pass.ImageSets()[set].intermediary_image.CreateInfo().extent,
                  (vk::Extent3D{24, 20, 1}));
        // Sets whose turn has not come must still be marked. After frame 0, which rebuilt set 1,
        // these are sets 2 and 0.
        for (u32 later = frame + 1; later < 3; ++later) {
            EXPECT_TRUE(pass.ImageSets()[(1 + later) % 3].needs_recreate);
        }
    }
    // A second round at the same size finds each set already rebuilt, so the count stays at 6.
    for (u32 frame = 0; frame < 3; ++frame) {
        Render(input, {24, 20}, settings);
    }
    EXPECT_EQ(spy.views_created, 6u) << "no set is remade twice";
}

TEST_F(FsrPassTest, FlatInputStaysFlat) {
    // These values are exact in halves, so any difference in the result comes from the filter and
    // not from storing the input.
    const std::array<f32, 4> colour{0.25f, 0.625f, 0.875f, 1.0f};
    std::vector<f32> flat(6 * 5 * 4);
    for (std::size_t i = 0; i < flat.size(); ++i) {
        flat[i] = colour[i % 4];
    }
    for (const bool rcas : {true, false}) {
        SCOPED_TRACE(rcas ? "EASU and RCAS" : "EASU alone");
        const std::vector<f32> out = Filter(flat, {6, 5}, {19, 13}, MakeSettings(true, rcas));
        ASSERT_EQ(out.size(), 19u * 13 * 4);
        for (u32 c = 0; c < 4; ++c) {
            // Every pixel alike. EASU's clamp keeps the colour exact; RCAS's
            // 16-bit resolve may round it by one unit in the last place.
            const f32 tolerance = rcas && c < 3 ? std::ldexp(colour[c], -10) : 0.0f;
            EXPECT_NEAR(out[c], colour[c], tolerance) << "channel " << c;
            for (std::size_t i = c; i < out.size(); i += 4) {
                // Compared with the first pixel, whose value has just been checked against the
                // colour, so an error that varies across the picture fails even if it is within
                // the tolerance.
                ASSERT_EQ(out[i], out[c]) << "value " << i;
            }
        }
    }
}

// The upsampling filter could overshoot at edges, so its result is clamped to the range of the
// nearest texels. Sharpening is left off, as it may go beyond that range.
TEST_F(FsrPassTest, UpsampledPixelsStayWithinTheirFourNearestTexels) {
    struct Case {
        vk::Extent2D input;
        vk::Extent2D output;
    };
    for (const Case& c : {Case{{8, 8}, {16, 16}}, Case{{7, 5}, {17, 11}}, Case{{5, 9}, {23, 30}}}) {
        SCOPED_TRACE(fmt::format("{}x{} -> {}x{}", c.input.width, c.input.height, c.output.width,
                                 c.output.height));
        const std::vector<f32> in = RandomTexels(c.input, 4);
        const std::vector<f32> out = Filter(in, c.input, c.output, MakeSettings(true, false));
        const auto texel = [&](s64 x, s64 y, u32 channel) {
            // Positions outside the picture repeat its edge. The coordinates are signed because
            // the left and upper neighbours of the first pixels are at -1.
            x = std::clamp<s64>(x, 0, c.input.width - 1);
            y = std::clamp<s64>(y, 0, c.input.height - 1);
            return in[(y * c.input.width + x) * 4 + channel];
        };
        for (u32 y = 0; y < c.output.height; ++y) {
            for (u32 x = 0; x < c.output.width; ++x) {
                // Input position of the output pixel's centre, texel centres
                // at integers; the four nearest are its floor and the next.
                // Where the position is all but an integer, the shader's
                // rounding may pick either neighbour: both count.
                constexpr f64 Eps = 1e-4;
                // From 8 to 16 wide, output x 0 lies at 0.5 * 8 / 16 - 0.5 = -0.25, between texels
                // -1 and 0. From 7 to 17 wide, output x 8 lies at exactly 3, so the margin widens
                // the range to texels 2 to 4.
                const f64 px = (x + 0.5) * c.input.width / c.output.width - 0.5;
                const f64 py = (y + 0.5) * c.input.height / c.output.height - 0.5;
                const s64 x0 = static_cast<s64>(std::floor(px - Eps));
                const s64 x1 = static_cast<s64>(std::floor(px + Eps)) + 1;
                const s64 y0 = static_cast<s64>(std::floor(py - Eps));
                const s64 y1 = static_cast<s64>(std::floor(py + Eps)) + 1;
                for (u32 channel = 0; channel < 3; ++channel) {
                    // The texels are within 0 to 1, so these starting values give way to the first
                    // one read.
                    f32 low = 1.0f, high = 0.0f;
                    for (s64 ty = y0; ty <= y1; ++ty) {
                        for (s64 tx = x0; tx <= x1; ++tx) {
                            low = std::min(low, texel(tx, ty, channel));
                            high = std::max(high, texel(tx, ty, channel));
                        }
                    }
                    const f32 result = out[(std::size_t{y} * c.output.width + x) * 4 + channel];
                    ASSERT_GE(result, low) << x << "," << y << " channel " << channel;
                    ASSERT_LE(result, high) << x << "," << y << " channel " << channel;
                }
                // The input's alpha is 1 throughout and must come out exactly so.
                ASSERT_EQ(out[(std::size_t{y} * c.output.width + x) * 4 + 3], 1.0f);
            }
        }
    }
}

TEST_F(FsrPassTest, SharpeningKeepsExtremeInputsInRange) {
    // Lone black and white pixels in grey, and random black and white.
    std::vector<f32> in(12 * 12 * 4, 0.5f);
    std::mt19937 random{5};
    for (u32 i = 0; i < 12 * 12; ++i) {
        // Kind 0 is black, 1 is white, and 2 and 3 leave the pixel grey, so about half of the
        // picture stays at 0.5.
        const u32 kind = random() % 4;
        for (u32 c = 0; c < 3; ++c) {
            in[i * 4 + c] = kind == 0 ? 0.0f : kind == 1 ? 1.0f : in[i * 4 + c];
        }
        in[i * 4 + 3] = 1.0f;
    }
    // Makes the pixel at 5, 5 black whatever was drawn for it.
    in[(5 * 12 + 5) * 4 + 0] = in[(5 * 12 + 5) * 4 + 1] = in[(5 * 12 + 5) * 4 + 2] = 0.0f;
    for (const vk::Extent2D output : {vk::Extent2D{12, 12}, vk::Extent2D{30, 27}}) {
        // 0 stops is a sharpness of 1, the strongest that a strength setting can ask for. Equal
        // sizes are run as well as a larger output.
        const std::vector<f32> out = Filter(in, {12, 12}, output, MakeSettings(true, true, 0.0f));
        for (std::size_t i = 0; i < out.size(); ++i) {
            // A NaN fails this comparison as well, so a division by zero in the shader would not
            // slip through.
            ASSERT_GE(out[i], 0.0f) << "value " << i;
            ASSERT_LE(out[i], 1.0f) << "value " << i;
        }
    }
}

// At 40 stops the sharpness is 2^-40, too small to alter a half, so the second pass must return
// its input bit for bit. The comparison allows no tolerance and includes alpha.
TEST_F(FsrPassTest, SharpeningAtManyStopsLeavesTheUpsampledPicture) {
    const std::vector<f32> in = RandomTexels({9, 9}, 6);
    const std::vector<f32> easu = Filter(in, {9, 9}, {20, 20}, MakeSettings(true, false));
    const std::vector<f32> both = Filter(in, {9, 9}, {20, 20}, MakeSettings(true, true, 40.0f));
    EXPECT_EQ(both, easu);
}

// Neither pass may favour an axis: filtering and then swapping x and y must match swapping first.
// Input and output are square because Transposed takes a single side length.
TEST_F(FsrPassTest, TransposedInputGivesTransposedOutput) {
    // Halves: a few units in the last place of sums accumulated in another order.
    constexpr f32 Tolerance = 4.0f / 1024.0f;
    const std::vector<f32> in = RandomTexels({10, 10}, 7);
    // Side 10 equals the input, so the upsampling has scale 1 there; side 24 puts output pixels
    // between texels.
    for (const u32 out_side : {10u, 24u}) {
        const auto settings = MakeSettings(true, true);
        const std::vector<f32> out = Filter(in, {10, 10}, {out_side, out_side}, settings);
        const std::vector<f32> out_t =
            Filter(Transposed(in, 10), {10, 10}, {out_side, out_side}, settings);
        const std::vector<f32> expected = Transposed(out, out_side);
        for (std::size_t i = 0; i < out_t.size(); ++i) {
            ASSERT_NEAR(out_t[i], expected[i], Tolerance) << "value " << i << ", side " << out_side;
        }
    }
}

} // namespace
