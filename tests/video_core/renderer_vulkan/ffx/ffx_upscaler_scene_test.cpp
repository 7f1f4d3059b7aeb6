// What the upscaler's formulas do not decide, on a scene the test renders
// itself at the jittered sample positions: a sharp disc, a dark rectangle in
// front, a ramp and a ripple. Errors are RMSEs against the scene rendered at
// the output size, beside those of a bilinear upscale of the unjittered
// render.
#include <cmath>
#include <numbers>

#include "video_core/renderer_vulkan/ffx/ffx_upscaler.h"
#include "ffx_rig.h"
#include "../host_passes/host_pass_rig.h"

namespace ZyrnTest {
namespace UpscalerSceneTests {

namespace Ffx = Vulkan::Ffx;

// Both axes scale by 1.5, so a shift of 2 render pixels is 3 output pixels.
constexpr u32 RenderWidth = 64;
constexpr u32 RenderHeight = 36;
constexpr u32 OutputWidth = 96;
constexpr u32 OutputHeight = 54;
// Render pixels per frame of whatever moves.
constexpr f32 Speed = 2.0f;

// Smaller depths are nearer: the rectangle lies at 0.3, the disc at 0.5, and this is the farthest.
constexpr f32 BackgroundDepth = 0.8f;
// Scene returns this colour unblended, which lets a test recognise the rectangle by comparing red
// exactly.
constexpr f32 RectangleColor[3] = {0.04f, 0.04f, 0.06f};

struct Texel {
    f32 rgb[3];
    f32 depth;
    bool in_rectangle;
};

// The scene at (u, v) in [0, 1), the rectangle moved right by
// `rectangle_shift` and everything by `scene_shift`, both in render pixels.
Texel Scene(f32 u, f32 v, f32 rectangle_shift, f32 scene_shift) {
    // Moving the sample point left moves the picture right. A scene shift of 2 pixels is 2 / 64 =
    // 0.03125 of the width. The rectangle's own shift comes on top, so it moves along with the
    // scene as well.
    u -= scene_shift / RenderWidth;
    const f32 ru = u - rectangle_shift / RenderWidth;
    // Tested first because the rectangle covers the disc and the background.
    if (ru >= 0.55f && ru < 0.8f && v >= 0.15f && v < 0.6f) {
        return {{RectangleColor[0], RectangleColor[1], RectangleColor[2]}, 0.3f, true};
    }
    // Scaling u by 64 / 36 measures both distances in picture heights, which keeps the disc round:
    // its radius is 0.18 * 36 = 6.48 render pixels.
    const f32 aspect = static_cast<f32>(RenderWidth) / RenderHeight;
    const f32 du = (u - 0.3f) * aspect;
    const f32 dv = v - 0.45f;
    if (du * du + dv * dv < 0.18f * 0.18f) {
        return {{0.95f, 0.8f, 0.2f}, 0.5f, false};
    }
    Texel t{{0.15f + 0.7f * u, 0.25f + 0.5f * v, 0.6f - 0.4f * u}, BackgroundDepth, false};
    // The ripple has 11 waves across the width, about 5.8 render pixels each, and so holds detail
    // that a low resolution keeps badly.
    if (v > 0.7f) {
        const f32 ripple = 0.25f * std::sin(2.0f * std::numbers::pi_v<f32> * 11.0f * u) *
                           std::sin(2.0f * std::numbers::pi_v<f32> * 7.0f * v);
        for (f32& c : t.rgb) {
            c += ripple;
        }
    }
    return t;
}

// Mirrors the digits of `index` behind the point. Index 6 in base 2 is 110, which becomes 0.011 =
// 0.375. Index 0 gives 0, and the result stays below 1.
f32 Halton(u32 index, u32 base) {
    f32 result = 0.0f;
    f32 fraction = 1.0f;
    for (; index > 0; index /= base) {
        fraction /= static_cast<f32>(base);
        result += fraction * static_cast<f32>(index % base);
    }
    return result;
}

// With `true_vectors` off the content still moves but the vectors say it stands still.
struct Motion {
    bool scene = false;     // everything moves
    bool rectangle = false; // the rectangle moves over a still background
    bool true_vectors = true;
};

// One render-size frame, row by row. The rectangle mask is for the tests and is not uploaded.
struct Frame {
    std::vector<f32> color; // RGBA
    std::vector<f32> depth;
    std::vector<u16> motion; // RG halves
    std::vector<bool> rectangle;
};

// Frame `index` at the render size, texel i sampled at i + 0.5 - jitter.
Frame Render(u32 index, f32 jx, f32 jy, const Motion& motion) {
    const f32 step = static_cast<f32>(index) * Speed;
    const f32 rectangle_shift = motion.rectangle ? step : 0.0f;
    const f32 scene_shift = motion.scene ? step : 0.0f;
    Frame frame;
    for (u32 y = 0; y < RenderHeight; ++y) {
        for (u32 x = 0; x < RenderWidth; ++x) {
            const Texel t = Scene((x + 0.5f - jx) / RenderWidth, (y + 0.5f - jy) / RenderHeight,
                                  rectangle_shift, scene_shift);
            frame.color.insert(frame.color.end(), {t.rgb[0], t.rgb[1], t.rgb[2], 1.0f});
            frame.depth.push_back(t.depth);
            frame.rectangle.push_back(t.in_rectangle);
            // When only the rectangle moves, the background texels keep zero motion, including
            // those just uncovered.
            const bool moves = motion.scene || (motion.rectangle && t.in_rectangle);
            // Motion points back to where the texel was.
            const f32 mx = moves && motion.true_vectors && index > 0 ? -Speed : 0.0f;
            // The vectors are in render pixels, as the shifts are. Frame 0 has no earlier position
            // and gets zero.
            frame.motion.insert(frame.motion.end(), {HalfNearest(mx), HalfNearest(0.0f)});
        }
    }
    return frame;
}

// The scene at the output size, pixel centres.
std::vector<f32> Native(u32 index, const Motion& motion) {
    // `index` and the shifts mean the same as in Render, so the result is the reference for the
    // frame of that index.
    const f32 step = static_cast<f32>(index) * Speed;
    std::vector<f32> rgb;
    for (u32 y = 0; y < OutputHeight; ++y) {
        for (u32 x = 0; x < OutputWidth; ++x) {
            const Texel t = Scene((x + 0.5f) / OutputWidth, (y + 0.5f) / OutputHeight,
                                  motion.rectangle ? step : 0.0f, motion.scene ? step : 0.0f);
            rgb.insert(rgb.end(), {t.rgb[0], t.rgb[1], t.rgb[2]});
        }
    }
    return rgb;
}

// The unjittered render upscaled bilinearly, the border repeated.
std::vector<f32> Bilinear(u32 index, const Motion& motion) {
    const Frame frame = Render(index, 0.0f, 0.0f, motion);
    // Takes signed coordinates, because the filter reaches one texel past the border: column -1
    // reads column 0.
    const auto load = [&](s32 x, s32 y, u32 c) {
        x = std::clamp<s32>(x, 0, RenderWidth - 1);
        y = std::clamp<s32>(y, 0, RenderHeight - 1);
        return frame.color[(y * RenderWidth + x) * 4 + c];
    };
    std::vector<f32> rgb;
    for (u32 y = 0; y < OutputHeight; ++y) {
        for (u32 x = 0; x < OutputWidth; ++x) {
            // Output pixel 0 lands at 0.5 * 64 / 96 - 0.5 = -0.167, between columns -1 and 0 with
            // a weight of 0.833 for the second. That is why floor is used; a plain cast would
            // round towards 0.
            const f32 tx = (x + 0.5f) * RenderWidth / OutputWidth - 0.5f;
            const f32 ty = (y + 0.5f) * RenderHeight / OutputHeight - 0.5f;
            const s32 kx = static_cast<s32>(std::floor(tx));
            const s32 ky = static_cast<s32>(std::floor(ty));
            const f32 fx = tx - kx;
            const f32 fy = ty - ky;
            for (u32 c = 0; c < 3; ++c) {
                const f32 top = std::lerp(load(kx, ky, c), load(kx + 1, ky, c), fx);
                const f32 bottom = std::lerp(load(kx, ky + 1, c), load(kx + 1, ky + 1, c), fx);
                rgb.push_back(std::lerp(top, bottom, fy));
            }
        }
    }
    return rgb;
}

// Both spans need the same length and at least one value, since the length of `a` sets the loop
// and the divisor. The three colour channels weigh the same.
f64 Rmse(std::span<const f32> a, std::span<const f32> b) {
    f64 sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += (f64{a[i]} - b[i]) * (f64{a[i]} - b[i]);
    }
    return std::sqrt(sum / static_cast<f64>(a.size()));
}

// Keeps one upscaler and one set of images for a test, through which Upscale feeds frames in order
// and returns the last result.
class UpscalerSceneTest : public FfxTest {
protected:
    void SetUp() override {
        FfxTest::SetUp();
        ASSERT_EQ(upscaler.Create({0, RenderWidth, RenderHeight, OutputWidth, OutputHeight,
                                   LayerBackend(), nullptr}),
                  Ffx::Status::Ok);
        Ffx::DilationSharedResources shared;
        ASSERT_EQ(upscaler.SharedResources(shared), Ffx::Status::Ok);
        const auto sampled = vk::ImageUsageFlagBits::eSampled;
        // Upscale finds the images by position: 0 to 2 are the shared ones, 3 colour, 4 depth, 5
        // motion vectors and 6 the output. A new image belongs at the end.
        images.emplace_back(MakeShared(shared.dilated_depth));
        images.emplace_back(MakeShared(shared.dilated_motion_vectors));
        images.emplace_back(MakeShared(shared.reconstructed_previous_depth));
        images.emplace_back(
            MakeImage(vk::Format::eR32G32B32A32Sfloat, RenderWidth, RenderHeight, sampled));
        images.emplace_back(MakeImage(vk::Format::eD32Sfloat, RenderWidth, RenderHeight, sampled));
        images.emplace_back(
            MakeImage(vk::Format::eR16G16Sfloat, RenderWidth, RenderHeight, sampled));
        images.emplace_back(MakeImage(vk::Format::eR16G16B16A16Sfloat, OutputWidth, OutputHeight,
                                      vk::ImageUsageFlagBits::eStorage));
    }
    void TearDown() override {
        (void)Device().waitIdle();
        // The upscaler is a member and outlives TearDown, so it is destroyed by hand while the
        // device and the back end are still there. The images and then the base class follow.
        EXPECT_EQ(upscaler.Destroy(), Ffx::Status::Ok);
        images.clear();
        FfxTest::TearDown();
    }

    // Upscales frames 0 to `count` - 1 and returns the last output's RGB.
    std::vector<f32> Upscale(u32 count, const Motion& motion) {
        const GpuImage& color = images[3];
        const GpuImage& depth = images[4];
        const GpuImage& vectors = images[5];
        const GpuImage& output = images[6];
        // Every frame has to be dispatched even though just the last is read back, because the
        // history builds up over them.
        for (u32 index = 0; index < count; ++index) {
            // Starting at index + 1 skips Halton's 0, which would put both jitters at -0.5. Frame
            // 0 gets 0.5 - 0.5 = 0 and 0.333 - 0.5 = -0.167.
            const f32 jx = Halton(index + 1, 2) - 0.5f;
            const f32 jy = Halton(index + 1, 3) - 0.5f;
            const Frame frame = Render(index, jx, jy, motion);
            Upload(color, Bytes(std::span<const f32>{frame.color}));
            Upload(depth, Bytes(std::span<const f32>{frame.depth}));
            Upload(vectors, Bytes(std::span<const u16>{frame.motion}));
            Ffx::UpscaleDispatch d;
            d.color = ResourceOf(color);
            d.depth = ResourceOf(depth);
            d.motion_vectors = ResourceOf(vectors);
            d.output = ResourceOf(output, Ffx::ContentsUndefined);
            // On the first frame nothing worth keeping is in the shared images; afterwards they
            // carry the previous frame.
            const Ffx::ResourceState shared_state = index == 0 ? Ffx::ContentsUndefined : 0;
            d.dilated_depth = ResourceOf(images[0], shared_state);
            d.dilated_motion_vectors = ResourceOf(images[1], shared_state);
            d.reconstructed_previous_depth = ResourceOf(images[2], shared_state);
            d.jitter_x = jx;
            d.jitter_y = jy;
            d.render_width = RenderWidth;
            d.render_height = RenderHeight;
            d.upscale_width = OutputWidth;
            d.upscale_height = OutputHeight;
            // The reset lets a test call Upscale more than once: the second run does not start
            // from the history of the first.
            d.reset = index == 0;
            Run([&](vk::CommandBuffer cmd) {
                d.command_list = Ffx::MakeCommandList(cmd);
                EXPECT_EQ(upscaler.Dispatch(d), Ffx::Status::Ok);
            });
        }
        std::vector<f32> rgb;
        const std::vector<u16> halves = Values<u16>(Download(output));
        // Drops every fourth value, the alpha: 96 * 54 * 4 = 20736 halves become 15552 floats, the
        // layout and length that Native returns.
        for (std::size_t i = 0; i < halves.size(); ++i) {
            if (i % 4 != 3) {
                rgb.push_back(FromHalf(halves[i]));
            }
        }
        return rgb;
    }

    Ffx::Upscaler upscaler;
    std::vector<GpuImage> images;
};

// The jitter samples the still scene at 32 different offsets, and the accumulated result has to
// get below half the error of a single frame scaled up.
TEST_F(UpscalerSceneTest, StillSceneHalvesTheBilinearError) {
    const Motion still;
    const std::vector<f32> native = Native(31, still);
    const f64 upscaled = Rmse(Upscale(32, still), native);
    const f64 bilinear = Rmse(Bilinear(31, still), native);
    EXPECT_LE(upscaled, 0.5 * bilinear) << "upscaled " << upscaled << ", bilinear " << bilinear;
}

// By frame 7 the scene has moved 14 render pixels. True vectors must beat the bilinear upscale
// clearly; zero vectors must do worse than it, which shows that the first result depends on the
// motion and not on the scene being easy.
TEST_F(UpscalerSceneTest, MovingSceneNeedsItsMotion) {
    for (const bool true_vectors : {true, false}) {
        SCOPED_TRACE(true_vectors ? "true motion" : "zero motion");
        const Motion moving{.scene = true, .true_vectors = true_vectors};
        // Upscale(8) ends on frame 7, so the references are taken at 7. A mismatch would count the
        // scene's movement as error.
        const std::vector<f32> native = Native(7, moving);
        const f64 upscaled = Rmse(Upscale(8, moving), native);
        const f64 bilinear = Rmse(Bilinear(7, moving), native);
        if (true_vectors) {
            EXPECT_LT(upscaled, 0.6 * bilinear)
                << "upscaled " << upscaled << ", bilinear " << bilinear;
        } else {
            EXPECT_GT(upscaled, bilinear) << "upscaled " << upscaled << ", bilinear " << bilinear;
        }
    }
}

// The rectangle moves 3 output pixels to the right between frames 0 and 1 and uncovers a strip at
// its left edge. The history there still shows the rectangle, and the test checks that it does not
// linger in the output.
TEST_F(UpscalerSceneTest, RevealedBackgroundLosesTheForeground) {
    const Motion moving{.rectangle = true};
    const std::vector<f32> output = Upscale(2, moving);
    const std::vector<f32> before = Native(0, moving);
    const std::vector<f32> after = Native(1, moving);
    // This has to repeat the jitter Upscale gave frame 1: 0.25 - 0.5 = -0.25 and 0.667 - 0.5 =
    // 0.167. Otherwise the mask below would not match the texels the upscaler saw.
    const f32 jx = Halton(2, 2) - 0.5f;
    const f32 jy = Halton(2, 3) - 0.5f;
    const Frame frame = Render(1, jx, jy, moving);
    const auto rectangle_at = [&](s32 x, s32 y) {
        x = std::clamp<s32>(x, 0, RenderWidth - 1);
        y = std::clamp<s32>(y, 0, RenderHeight - 1);
        return frame.rectangle[y * RenderWidth + x];
    };
    u32 revealed = 0;
    for (u32 y = 0; y < OutputHeight; ++y) {
        for (u32 x = 0; x < OutputWidth; ++x) {
            const std::size_t p = (y * OutputWidth + x) * 3;
            // Background now and rectangle a frame ago; the bilinear colour
            // of this frame reaches no rectangle texel, but the
            // neighbourhood that clamps the history may.
            const f32 tx = (x + 0.5f) * RenderWidth / OutputWidth + jx - 0.5f;
            // Texel i was sampled at i + 0.5 - jitter, so a position s lies at index s + jitter -
            // 0.5.
            const f32 ty = (y + 0.5f) * RenderHeight / OutputHeight + jy - 0.5f;
            const s32 kx = static_cast<s32>(std::floor(tx));
            const s32 ky = static_cast<s32>(std::floor(ty));
            // Columns 53 to 55 are uncovered. Column 55 lies at tx = 36.25 and so touches texel
            // 37, which is in the rectangle, and is skipped; 53 and 54 are checked.
            if (after[p] == RectangleColor[0] || before[p] != RectangleColor[0] ||
                rectangle_at(kx, ky) || rectangle_at(kx + 1, ky) || rectangle_at(kx, ky + 1) ||
                rectangle_at(kx + 1, ky + 1)) {
                continue;
            }
            ++revealed;
            for (u32 c = 0; c < 3; ++c) {
                // The uncovered background has a red of about 0.54 against the rectangle's 0.04,
                // so roughly a fifth of the old colour left in a pixel would break the tolerance.
                EXPECT_NEAR(output[p + c], after[p + c], 0.1) << "(" << x << ", " << y << ")";
            }
        }
    }
    // Without this the test would pass if the conditions above skipped every pixel.
    EXPECT_GT(revealed, 0u);
}

} // namespace UpscalerSceneTests
} // namespace ZyrnTest
