/*
 * Draws through the post-processing pass and compares the pixels with models computed on the CPU,
 * first for colour and then for bilinear stretching. A draw makes a target, records and submits
 * the pass, and reads the target back. A further fixture chains the FSR pass and post-processing
 * over changing frame sizes. Two tests run that fixture in a child process with different
 * environment variables and judge it by its exit code, one of them also by its output.
 */
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "common/emulator_settings.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "host_pass_rig.h"

namespace {

using Vulkan::HostPasses::FsrPass;
using Vulkan::HostPasses::PostProcessingPass;
using ZyrnTest::CommandSpy;
using ZyrnTest::TestImage;

constexpr vk::Format Float4 = vk::Format::eR32G32B32A32Sfloat;
// Allowance for values that went through the GPU; the CPU figures in the colour table are held to
// 1e-6 instead.
constexpr f64 Tolerance = 1e-3;

// The sRGB transfer functions of IEC 61966-2-1 in double precision, the
// encoding's exponent 1 / 2.4 generalised to 1 / (3.4 - gamma).
f64 DecodeSrgb(f64 x) {
    // The lower branch is a straight line near black: 0.04 gives 0.04 / 12.92 = 0.003096, which is
    // under Encode's threshold and so returns to 0.04 at gamma 1.
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}
f64 Encode(f64 x, f64 gamma) {
    // Gamma 1 gives the standard curve with exponent 1 / 2.4. Gamma 2 halves the slope near black,
    // so 0.002 becomes 0.002 * 12.92 / 2 = 0.01292, and raises the exponent to 1 / 1.4. Gamma has
    // to stay below 3.4, where the exponent's divisor reaches zero.
    return x <= 0.0031308 ? x * 12.92 / gamma : 1.055 * std::pow(x, 1.0 / (3.4 - gamma)) - 0.055;
}

// The frame borrows the target's handles without owning them, so the target must outlive it and
// the work that uses it.
Vulkan::Frame FrameOf(const TestImage& target) {
    Vulkan::Frame frame;
    frame.width = target.size.width;
    frame.height = target.size.height;
    frame.image = target.image.Handle();
    frame.image_view = *target.view;
    return frame;
}

class PostProcessingPassTest : public ZyrnTest::HostPassTest {
protected:
    void SetUp() override {
        HostPassTest::SetUp();
        pass.Create(Device(), Float4);
    }
    void TearDown() override {
        // The fixture's destructor runs after TearDown, so what the pass holds is dropped here by
        // assigning an empty one, ahead of the base class.
        pass = PostProcessingPass{};
        HostPassTest::TearDown();
    }

    // The frame drawn from `input`, read back as RGBA floats.
    std::vector<f32> Draw(const TestImage& input, vk::Extent2D frame_size,
                          PostProcessingPass::Settings settings) {
        const TestImage target = MakeTarget(frame_size);
        Vulkan::Frame frame = FrameOf(target);
        Run([&](vk::CommandBuffer cmd) {
            pass.Render(cmd, *input.view, input.size, frame, settings);
        });
        // MakeTarget hands over the image in COLOR_ATTACHMENT_OPTIMAL, so reading it as eGeneral
        // relies on Render having moved it there.
        return Read(target.image.Handle(), Float4, frame_size, vk::ImageLayout::eGeneral);
    }

    PostProcessingPass pass;
};

TEST_F(PostProcessingPassTest, ColourFollowsGammaSrgbInputAndHdr) {
    struct Case {
        f32 gamma;
        u32 hdr;
        u32 srgb_input;
        std::array<f32, 4> texel;
        std::array<f64, 4> expected;
    };
    // At gamma 1 an input of 0.5 gives 1.055 * 0.5^(1 / 2.4) - 0.055 = 0.735357. The last row has
    // 7 for `hdr`, so that any nonzero value, not just 1, must count as HDR.
    const Case cases[] = {
        // The standard curve, its ends, and alpha passed through.
        {1.0f, 0, 0, {0.5f, 1.0f, 0.0f, 0.3f}, {0.7353570, 1.0, 0.0, 0.3}},
        {1.2f, 0, 0, {0.5f, 0.5f, 0.5f, 1.0f}, {0.7148758, 0.7148758, 0.7148758, 1.0}},
        {2.0f, 0, 0, {0.002f, 0.002f, 0.002f, 0.5f}, {0.01292, 0.01292, 0.01292, 0.5}},
        // sRGB input decoded and encoded again.
        {1.0f, 0, 1, {0.5f, 0.2f, 0.9f, 0.7f}, {0.5, 0.2, 0.9, 0.7}},
        {1.0f, 0, 1, {0.01f, 0.04f, 1.0f, 0.0f}, {0.01, 0.04, 1.0, 0.0}},
        // HDR: untouched whatever gamma and sRGB input say.
        {1.8f, 1, 1, {0.5f, 2.5f, 0.001f, 0.25f}, {0.5, 2.5, 0.001, 0.25}},
        {1.0f, 7, 0, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1, 0.2, 0.3, 0.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("gamma {}, hdr {}, srgb {}", c.gamma, c.hdr, c.srgb_input));
        std::vector<f32> texels;
        // With sixteen equal texels the sampling position cannot affect the result, which leaves
        // colour as the only thing tested.
        for (u32 i = 0; i < 4 * 4; ++i) {
            texels.insert(texels.end(), c.texel.begin(), c.texel.end());
        }
        const TestImage input = MakeInput(Float4, {4, 4}, texels);
        const std::vector<f32> out = Draw(input, {4, 4}, {c.gamma, c.hdr, c.srgb_input});
        for (u32 channel = 0; channel < 4; ++channel) {
            // The table's figures agree with the formulas.
            f64 model = c.texel[channel];
            // Alpha, and every channel under HDR, keeps the texel's own value as its model.
            if (c.hdr == 0 && channel < 3) {
                model = Encode(c.srgb_input != 0 ? DecodeSrgb(model) : model, c.gamma);
            }
            EXPECT_NEAR(model, c.expected[channel], 1e-6) << "channel " << channel;
            for (u32 pixel = 0; pixel < 16; ++pixel) {
                ASSERT_NEAR(out[pixel * 4 + channel], c.expected[channel], Tolerance)
                    << "pixel " << pixel << ", channel " << channel;
            }
        }
    }
}

TEST_F(PostProcessingPassTest, SmallerInputIsStretchedWithItsEdgesRepeated) {
    constexpr vk::Extent2D In{1280, 720};
    constexpr vk::Extent2D Out{1920, 1080};
    // Smooth ramps, so that bilinear weights of limited precision stay well
    // inside the tolerance.
    std::vector<f32> texels(std::size_t{In.width} * In.height * 4);
    // Red depends on x alone and green on y alone, so a mistake along one axis shows in its own
    // channel; blue mixes both. Red runs from 0 in column 0 to 1 in column 1279.
    const auto source = [](f64 x, f64 y, u32 channel) {
        return channel == 0   ? x / 1279.0
               : channel == 1 ? y / 719.0
               : channel == 2 ? 0.5 + 0.25 * std::sin(x / 97.0 + y / 61.0)
                              : 1.0;
    };
    for (u32 y = 0; y < In.height; ++y) {
        for (u32 x = 0; x < In.width; ++x) {
            for (u32 c = 0; c < 4; ++c) {
                texels[(std::size_t{y} * In.width + x) * 4 + c] = static_cast<f32>(source(x, y, c));
            }
        }
    }
    const TestImage input = MakeInput(Float4, In, texels);
    // HDR passes the sampled colour through, leaving the geometry to check.
    const std::vector<f32> out = Draw(input, Out, {1.0f, 1, 0});
    const auto texel = [&](s64 x, s64 y, u32 c) {
        // Signed coordinates are needed because the left neighbour of the first pixel is column
        // -1, which clamps to column 0 as edge addressing does.
        x = std::clamp<s64>(x, 0, In.width - 1);
        y = std::clamp<s64>(y, 0, In.height - 1);
        return static_cast<f64>(texels[(y * In.width + x) * 4 + c]);
    };
    for (u32 y = 0; y < Out.height; ++y) {
        for (u32 x = 0; x < Out.width; ++x) {
            // Maps pixel centres onto texel centres. Pixel 0 lands at 0.5 * 1280 / 1920 - 0.5 =
            // -0.167 and pixel 1 at 0.5, halfway between texels 0 and 1.
            const f64 u = (x + 0.5) * In.width / Out.width - 0.5;
            const f64 v = (y + 0.5) * In.height / Out.height - 0.5;
            // Rounds down rather than toward zero: -0.167 must give texel -1 with weight 0.833 for
            // its right neighbour, where a bare cast would give texel 0 and a negative weight.
            const s64 x0 = static_cast<s64>(std::floor(u));
            const s64 y0 = static_cast<s64>(std::floor(v));
            const f64 a = u - x0, b = v - y0;
            for (u32 c = 0; c < 4; ++c) {
                const f64 expected =
                    (1 - a) * (1 - b) * texel(x0, y0, c) + a * (1 - b) * texel(x0 + 1, y0, c) +
                    (1 - a) * b * texel(x0, y0 + 1, c) + a * b * texel(x0 + 1, y0 + 1, c);
                ASSERT_NEAR(out[(std::size_t{y} * Out.width + x) * 4 + c], expected, Tolerance)
                    << x << "," << y << " channel " << c;
            }
        }
    }
    // The first and last columns and rows lie beyond the input's texel
    // centres: they repeat its edge.
    for (u32 y = 0; y < Out.height; y += 7) {
        // Row 0 maps to -0.167, which the clamp lifts to 0, the centre of the first input row.
        const f64 v = std::clamp((y + 0.5) * In.height / Out.height - 0.5, 0.0, 719.0);
        // The bound can be tight because both horizontal neighbours clamp to the same column, so
        // the filter weights cancel out. In the last column, pixel 1919 maps to 1279.17, and both
        // neighbours are column 1279.
        EXPECT_NEAR(out[(std::size_t{y} * Out.width) * 4 + 0], 0.0, 1e-6);
        EXPECT_NEAR(out[(std::size_t{y} * Out.width + Out.width - 1) * 4 + 0], 1.0, 1e-6);
        EXPECT_NEAR(out[(std::size_t{y} * Out.width) * 4 + 1], v / 719.0, Tolerance);
    }
}

// FSR then post-processing into a frame, each frame submitted on its own as
// the presenter does, over changing sizes; run in children under
// synchronisation validation and with host markers on.
class HostPassesChild : public ZyrnTest::HostPassTest {};

TEST_F(HostPassesChild, FramesOfChangingSizes) {
    ZYRN_CHILD_ONLY();
    FsrPass fsr;
    fsr.Create(Device(), GetInstance().GetAllocator(), 3);
    PostProcessingPass pp;
    pp.Create(Device(), Float4);
    // A fixed seed gives each run, in whichever child, the same texels.
    std::mt19937 random{9};
    std::vector<f32> texels(12 * 10 * 4);
    for (f32& value : texels) {
        value = static_cast<f32>(random() % 256) / 255.0f;
    }
    const TestImage input = MakeInput(vk::Format::eR16G16B16A16Sfloat, {12, 10}, texels);
    struct FrameCase {
        vk::Extent2D size;
        bool rcas;
    };
    // Sizes recur after others have come between, and RCAS changes at an unchanged size, so the
    // passes must cope with both growing and shrinking frames. 12 x 10 equals the input and 8 x 8
    // lies below it.
    const FrameCase frames[] = {{{24, 20}, true}, {{24, 20}, false}, {{24, 20}, true},
                                {{12, 10}, true}, {{31, 17}, true},  {{31, 17}, false},
                                {{8, 8}, true},   {{31, 17}, true},  {{24, 20}, true}};
    // Built after both Create calls and the upload, so that it counts only what the loop records.
    // Being declared last, it is destroyed first and restores the dispatcher before the passes go.
    CommandSpy spy;
    for (const FrameCase& f : frames) {
        const TestImage target = MakeTarget(f.size);
        Vulkan::Frame frame = FrameOf(target);
        Run([&](vk::CommandBuffer cmd) {
            const vk::ImageView view = fsr.Render(cmd, *input.view, input.size, f.size,
                                                  FsrPass::Settings{true, f.rcas, 0.5f}, false);
            pp.Render(cmd, view, input.size, frame, {1.0f, 0, 0});
        });
        // The pixels are ignored, but the barrier and copy put a reader behind the draw for
        // synchronisation validation to check.
        Read(target.image.Handle(), Float4, f.size, vk::ImageLayout::eGeneral);
    }
    // With markers: nine post-processing draws and eight FSR runs (8 x 8 is
    // smaller than the input).
    EXPECT_EQ(spy.labels_begun, EmulatorSettingsImpl::IsVkMarkersEnabled() ? 17u : 0u);
}

// The setting is passed in the environment of a new process, so the layer can see it when the
// child creates its instance. The name must match the fixture and test above. Hazards are searched
// for in the output as well, since the exit code need not reflect them.
TEST(HostPassesValidation, FramesOfChangingSizesHaveNoHazard) {
    const auto child = ZyrnTest::RunTestInChild(
        "HostPassesChild.FramesOfChangingSizes",
        {{"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
    EXPECT_FALSE(ZyrnTest::HasValidationError(child.output)) << child.output;
    EXPECT_EQ(child.output.find("SYNC-HAZARD"), std::string::npos) << child.output;
}

// The label count is compared inside the child, where a mismatch fails the test, so the exit code
// is enough here.
TEST(HostPassesValidation, HostMarkersLabelEachPassThatRecords) {
    const auto child = ZyrnTest::RunTestInChild("HostPassesChild.FramesOfChangingSizes",
                                                {{"ZYRN_VK_MARKERS", "1"}});
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

} // namespace
