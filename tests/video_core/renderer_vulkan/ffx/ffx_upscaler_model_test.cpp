// The upscaler's passes against a Python model of their formulas, pixel by
// pixel, on small random frames: the model reads what the test hands the
// GPU and what the GPU's passes wrote.
#include <cmath>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "video_core/renderer_vulkan/ffx/ffx_upscaler.h"
#include "ffx_rig.h"
#include "../host_passes/host_pass_rig.h"

namespace ZyrnTest {
namespace UpscalerModelTests {

namespace Ffx = Vulkan::Ffx;

// The two axes scale by different ratios, 72 / 48 = 1.5 and 40 / 27 = 1.48, so swapping them
// somewhere would show.
constexpr u32 RenderWidth = 48;
constexpr u32 RenderHeight = 27;
constexpr u32 OutputWidth = 72;
constexpr u32 OutputHeight = 40;

// A small deterministic generator, so that a failure repeats.
class Random {
public:
    // The multiplication wraps modulo 2^64. The top 24 bits of the state, which an f32 holds
    // exactly, become a fraction in [0, 1): for Next(-3, 3), top bits of 0x800000 give 0.5 and so
    // 0.
    f32 Next(f32 lo, f32 hi) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return lo + (hi - lo) * static_cast<f32>(state >> 40) / static_cast<f32>(1u << 24);
    }

private:
    // The seed is fixed and RunContext makes a new generator, so contexts draw the same underlying
    // sequence.
    u64 state = 0x2545F4914F6CDD1Dull;
};

// One dispatch: its settings go to the upscaler and, in text, to the model. `name` ends the
// frame's header line.
struct FrameCase {
    const char* name;
    bool reset;
    bool reactive;
    bool sharpen;
    f32 sharpness;
    f32 pre_exposure;
    f32 jitter_x;
    f32 jitter_y;
    f32 scale_x;
    f32 scale_y;
};

// One frame's input in row order, tightly packed as Upload expects it.
struct Inputs {
    std::vector<f32> color;
    std::vector<f32> depth;
    std::vector<f32> motion; // as the half-float image holds it
    std::vector<u8> reactive;
    std::vector<u16> motion_halves;
};

// Pixels in the equal-depth patch skip the draw for depth, which shifts what later pixels get. The
// patch is fixed, so the values still repeat from run to run.
Inputs MakeInputs(Random& random, f32 color_max) {
    constexpr u32 n = RenderWidth * RenderHeight;
    Inputs in;
    for (u32 p = 0; p < n; ++p) {
        for (u32 c = 0; c < 4; ++c) {
            in.color.push_back(random.Next(0.0f, color_max));
        }
        const u32 x = p % RenderWidth;
        const u32 y = p / RenderWidth;
        // A patch of equal depths shows which of a tie the dilation takes.
        in.depth.push_back(x >= 10 && x < 16 && y >= 5 && y < 9 ? 0.25f : random.Next(0.2f, 0.9f));
        for (u32 c = 0; c < 2; ++c) {
            // The model gets the value after rounding to half, the same one the GPU reads; the
            // unrounded draw would differ from it.
            const u16 half = HalfNearest(random.Next(-3.0f, 3.0f));
            in.motion_halves.push_back(half);
            in.motion.push_back(FromHalf(half));
        }
        const f32 r = random.Next(0.0f, 1.0f);
        // About a fifth of the texels become exactly 0 and a tenth exactly 255. Those between are
        // truncated, so 0.5 gives 127.
        in.reactive.push_back(r < 0.2f ? 0 : r > 0.9f ? 255 : static_cast<u8>(r * 255.0f));
    }
    return in;
}

// Puts one span on one line, so the order of calls is the file's format and the model has to read
// in that order. Nine significant digits bring an f32 back exactly. A u8 would go out as a
// character here, not as a number.
template <typename T>
void WriteValues(std::ofstream& out, std::span<const T> values) {
    for (const T value : values) {
        if constexpr (std::is_floating_point_v<T>) {
            out << fmt::format("{:.9g} ", value);
        } else {
            out << value << ' ';
        }
    }
    out << '\n';
}

// Each dispatch leaves a record in the text file: the settings, the inputs as uploaded, then what
// the passes wrote to the shared images, the history and the output. The model is run on that file
// afterwards.
class UpscalerModelTest : public FfxTest {
protected:
    // Runs `frames` on a new upscaler with an output of `output_width` x
    // `output_height` and appends them to `out`.
    void RunContext(std::ofstream& out, u32 flags, f32 color_max, std::span<const FrameCase> frames,
                    u32 output_width = OutputWidth, u32 output_height = OutputHeight) {
        Ffx::Upscaler upscaler;
        ASSERT_EQ(upscaler.Create({flags, RenderWidth, RenderHeight, output_width, output_height,
                                   LayerBackend(), nullptr}),
                  Ffx::Status::Ok);
        // The upscaler says what size and format these images need, but the caller makes and keeps
        // them. They live across the loop because a frame may read what the last one left.
        Ffx::DilationSharedResources shared;
        ASSERT_EQ(upscaler.SharedResources(shared), Ffx::Status::Ok);
        const GpuImage dilated_depth = MakeShared(shared.dilated_depth);
        const GpuImage dilated_motion = MakeShared(shared.dilated_motion_vectors);
        const GpuImage previous_depth = MakeShared(shared.reconstructed_previous_depth);
        const auto sampled = vk::ImageUsageFlagBits::eSampled;
        const GpuImage color =
            MakeImage(vk::Format::eR32G32B32A32Sfloat, RenderWidth, RenderHeight, sampled);
        const GpuImage depth =
            MakeImage(vk::Format::eD32Sfloat, RenderWidth, RenderHeight, sampled);
        const GpuImage motion =
            MakeImage(vk::Format::eR16G16Sfloat, RenderWidth, RenderHeight, sampled);
        const GpuImage reactive =
            MakeImage(vk::Format::eR8Unorm, RenderWidth, RenderHeight, sampled);
        // Full floats keep the result from being rounded to a narrower format before the
        // comparison.
        const GpuImage output = MakeImage(vk::Format::eR32G32B32A32Sfloat, output_width,
                                          output_height, vk::ImageUsageFlagBits::eStorage);
        out << "context\n";
        Random random;
        bool first = true;
        for (const FrameCase& frame : frames) {
            const Inputs in = MakeInputs(random, color_max);
            Upload(color, Bytes(std::span<const f32>{in.color}));
            Upload(depth, Bytes(std::span<const f32>{in.depth}));
            Upload(motion, Bytes(std::span<const u16>{in.motion_halves}));
            Upload(reactive, in.reactive);

            Ffx::UpscaleDispatch d;
            d.color = ResourceOf(color);
            d.depth = ResourceOf(depth);
            d.motion_vectors = ResourceOf(motion);
            if (frame.reactive) {
                d.reactive = ResourceOf(reactive);
            }
            d.output = ResourceOf(output, Ffx::ContentsUndefined);
            // Nothing has been written to the shared images before the first dispatch; from the
            // second on, their contents have to be kept.
            d.dilated_depth = ResourceOf(dilated_depth, first ? Ffx::ContentsUndefined : 0);
            d.dilated_motion_vectors =
                ResourceOf(dilated_motion, first ? Ffx::ContentsUndefined : 0);
            d.reconstructed_previous_depth =
                ResourceOf(previous_depth, first ? Ffx::ContentsUndefined : 0);
            d.jitter_x = frame.jitter_x;
            d.jitter_y = frame.jitter_y;
            d.motion_vector_scale_x = frame.scale_x;
            d.motion_vector_scale_y = frame.scale_y;
            d.render_width = RenderWidth;
            d.render_height = RenderHeight;
            d.upscale_width = output_width;
            d.upscale_height = output_height;
            d.enable_sharpening = frame.sharpen;
            d.sharpness = frame.sharpness;
            d.pre_exposure = frame.pre_exposure;
            d.reset = frame.reset;
            // The command buffer exists only while Run records, so the dispatch has to happen in
            // here. A failed ASSERT leaves just this lambda; the test catches it later through
            // HasFailure.
            Run([&](vk::CommandBuffer cmd) {
                d.command_list = Ffx::MakeCommandList(cmd);
                ASSERT_EQ(upscaler.Dispatch(d), Ffx::Status::Ok);
            });

            // The sixth number says whether history counts: 0 for the context's first frame even
            // when its case has reset off, 0 again for the case "reset", 1 for the others.
            out << fmt::format(
                "frame {} {} {} {} {} {} {} {} {:.9g} {:.9g} {:.9g} {:.9g} {:.9g} "
                "{:.9g} {}\n",
                RenderWidth, RenderHeight, output_width, output_height,
                (flags & Ffx::UpscalerHighDynamicRange) ? 1 : 0, first || frame.reset ? 0 : 1,
                frame.reactive ? 1 : 0, frame.sharpen ? 1 : 0, frame.sharpness, frame.pre_exposure,
                frame.jitter_x, frame.jitter_y, frame.scale_x, frame.scale_y, frame.name);
            WriteValues(out, std::span<const f32>{in.color});
            WriteValues(out, std::span<const f32>{in.depth});
            WriteValues(out, std::span<const f32>{in.motion});
            // This line is there only when the header's reactive flag is 1, so the two conditions
            // must stay the same. Dividing by 255 gives what a shader reads from an R8 unorm
            // texel: 127 becomes 0.498.
            if (frame.reactive) {
                std::vector<f32> unorm;
                for (const u8 value : in.reactive) {
                    unorm.push_back(static_cast<f32>(value) / 255.0f);
                }
                WriteValues(out, std::span<const f32>{unorm});
            }
            // The temporary vector lives until the call ends, so the span over it stays valid
            // while it is written.
            WriteValues(out, std::span<const f32>{Values<f32>(Download(dilated_depth))});
            std::vector<f32> halves;
            for (const u16 half : Values<u16>(Download(dilated_motion))) {
                halves.push_back(FromHalf(half));
            }
            WriteValues(out, std::span<const f32>{halves});
            // These texels are taken as raw 32-bit integers, not as floats.
            WriteValues(out, std::span<const u32>{Values<u32>(Download(previous_depth))});
            // The history belongs to the upscaler and has no GpuImage here, so its format and size
            // are given by hand.
            WriteValues(out, std::span<const f32>{Values<f32>(
                                 Download(upscaler.LastHistory(), vk::Format::eR32G32B32A32Sfloat,
                                          output_width, output_height))});
            WriteValues(out, std::span<const f32>{Values<f32>(Download(output))});
            first = false;
        }
    }
};

// Three contexts are recorded into one file: standard range, high dynamic range with colours up to
// 4, and an output of 27 x 16. The script's exit status decides the test.
TEST_F(UpscalerModelTest, PassesMatchTheModel) {
    // Jitters keep c + jitter clear of texel edges, so that few pixels are
    // left to rounding.
    static constexpr FrameCase Standard[] = {
        {"first", false, false, false, 0.0f, 1.0f, 0.137f, -0.2069f, 1.0f, 1.0f},
        {"history", false, false, false, 0.0f, 1.0f, -0.291f, 0.1731f, 1.0f, 1.0f},
        {"reactive-scaled", false, true, false, 0.0f, 1.0f, 0.311f, 0.0593f, 0.5f, -2.0f},
        {"sharpened-exposed", false, false, true, 0.6f, 2.0f, -0.087f, -0.3307f, 1.0f, 1.0f},
        {"reset", true, false, false, 0.0f, 1.0f, 0.219f, 0.2906f, 1.0f, 1.0f},
    };
    static constexpr FrameCase HighDynamicRange[] = {
        {"hdr-first", false, false, false, 0.0f, 1.0f, 0.137f, -0.2069f, 1.0f, 1.0f},
        {"hdr-history", false, true, false, 0.0f, 1.5f, -0.291f, 0.1731f, 1.0f, 1.0f},
        {"hdr-sharpened", false, false, true, 1.0f, 1.0f, 0.311f, 0.0593f, 1.0f, 1.0f},
    };
    const TempDir dir;
    const std::string frames = (dir.Path() / "frames.txt").string();
    {
        // The stream closes at the end of this block, which flushes the file before the model
        // opens it.
        std::ofstream out{frames};
        RunContext(out, 0, 1.0f, Standard);
        RunContext(out, Ffx::UpscalerHighDynamicRange, 4.0f, HighDynamicRange);
        // An output below the render size.
        RunContext(out, 0, 1.0f, std::span{Standard}.first(3), 27, 16);
    }
    // An ASSERT inside RunContext returns from RunContext alone, so the test has to stop here
    // itself rather than run the model on an incomplete file.
    ASSERT_FALSE(HasFailure());
    FILE* model = popen(
        fmt::format("python3 {} {}",
                    SourcePath("tests/video_core/renderer_vulkan/ffx/upscaler_model.py"), frames)
            .c_str(),
        "r");
    ASSERT_NE(model, nullptr);
    std::string lines;
    std::array<char, 512> buffer;
    // Lines longer than the buffer arrive in pieces and are joined again. Reading to the end first
    // keeps the script from blocking on a full pipe.
    while (fgets(buffer.data(), buffer.size(), model) != nullptr) {
        lines += buffer.data();
    }
    // The status is 0 only if the script ran and exited with 0; a shell that finds no python3
    // fails here too. What the script printed becomes the message.
    EXPECT_EQ(pclose(model), 0) << lines;
}

} // namespace UpscalerModelTests
} // namespace ZyrnTest
