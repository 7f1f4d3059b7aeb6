// Camera motion on lavapipe under synchronisation validation: which blocks
// become the camera, when the cameras are ready, the motion pass against a
// Python model of known geometry (camera_motion_model.py, in doubles: each
// pixel's world point projected with the previous camera), the object-motion
// override, and the debug overlay's pictures, skips and printout.
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <immintrin.h>

#include "camera_block.h"
#include "disabled_optimizations.h"
#include "support/child_process.h"
#include "support/command_output.h"
#include "support/stderr_capture.h"
#include "support/tree_paths.h"
#include "texture_cache/texture_cache_fixture.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_command_count.h"
#include "video_core/renderer_vulkan/vk_draw_spy.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"

namespace ZyrnTest {
namespace vk_camera_motion_test {

using Vulkan::CameraMotion;

// Checks the camera-motion code on a real device by feeding it hand-written camera blocks and
// depth images and comparing what it keeps, writes and prints. A test writes a block to guest
// memory, offers it with OnConstants and ends the frame with OnDisplayPass; two such frames in a
// row give the current and previous cameras that the motion pass and the overlay need. Pictures
// are compared with values computed in the test or with a Python model whose output Model parses.
// State carries over between frames, so the order of calls within a test matters. Tests that
// depend on environment switches or on once-per-process output run in child processes, each
// started by a parent test that checks the exit code.
constexpr vk::ImageLayout General = vk::ImageLayout::eGeneral;
constexpr auto ComputeStage = vk::PipelineStageFlagBits2::eComputeShader;
// The two block addresses lie 0x1000 bytes apart, more than the 864 bytes of a block, so writing
// one never changes the other.
constexpr u64 BlockAddress = GuestStart + 0x10000;
constexpr u64 SecondBlockAddress = GuestStart + 0x11000;
constexpr u64 FrameAddress = GuestStart + 0x100000;
constexpr u64 DepthAddress = GuestStart + 0x800000;
// Exactly representable in half precision, so a texel that the pass leaves alone reads back as 7
// and cannot be mistaken for the zero motion of a camera at rest.
constexpr float Sentinel = 7.0f;

// The target attribute lets the F16C intrinsic compile here without enabling that instruction set
// for the whole file; the CPU that runs the test must still have it.
[[gnu::target("f16c")]] float FromHalf(u16 bits) {
    return _cvtsh_ss(bits);
}

// The 0 selects rounding to nearest. For example, 7.0 becomes 0x4700, which FromHalf turns back
// into exactly 7.0.
[[gnu::target("f16c")]] u16 ToHalf(float value) {
    return _cvtss_sh(value, 0);
}

// The text holds the bits of a float, not its decimal value: "3f800000" gives 1.0. Passing bits
// keeps the model's inputs exact, with no rounding through decimal text. std::stoul throws when
// the word does not start with a hexadecimal number.
float FromHex(const std::string& text) {
    return std::bit_cast<float>(static_cast<u32>(std::stoul(text, nullptr, 16)));
}

// The model's lines, each split into words.
class Model {
public:
    // Runs the script once and keeps all its output. The arguments go into the command unquoted,
    // so "reprojection turn" reaches the script as two words. An empty line stays in the list as
    // an empty vector, which is why readers of `lines` test for emptiness before they look at the
    // first word.
    explicit Model(const std::string& args) {
        std::istringstream text{CommandOutput(fmt::format(
            "python3 '{}' {}",
            SourcePath("tests/video_core/renderer_vulkan/camera_motion_model.py"), args))};
        std::string line;
        while (std::getline(text, line)) {
            std::istringstream words{line};
            std::vector<std::string>& split = lines.emplace_back();
            for (std::string word; words >> word;) {
                split.push_back(word);
            }
        }
    }
    // The words after `key` (and `name`, when given) of the first such line.
    std::vector<std::string> Values(const std::string& key, const std::string& name = {}) const {
        // A line's second word is read only when a name is asked for, so each line with that key
        // must then have one. The returned words start at index 1 without a name and at index 2
        // with one.
        for (const std::vector<std::string>& line : lines) {
            if (!line.empty() && line[0] == key && (name.empty() || line[1] == name)) {
                return {line.begin() + (name.empty() ? 1 : 2), line.end()};
            }
        }
        // ADD_FAILURE marks the test as failed but does not stop it. The caller gets an empty list
        // and has to check the count before indexing.
        ADD_FAILURE() << "the model gave no " << key << " " << name;
        return {};
    }
    // Expects 28 words: 12 for the view rows, 12 for the inverse view rows and 4 for the
    // projection. Any other count fails the test and returns a block with its default values, so
    // no word is read past the end.
    CameraBlock Camera(const std::string& name) const {
        const std::vector<std::string> v = Values("camera", name);
        CameraBlock block;
        if (v.size() != 28) {
            ADD_FAILURE() << "camera " << name << " has " << v.size() << " values";
            return block;
        }
        // Both matrices are stored row by row, four words to a row. Index 7, for example, is row
        // 1, column 3: v[7] for the view and v[19] for the inverse view.
        for (u32 i = 0; i < 12; ++i) {
            block.view[i / 4][i % 4] = FromHex(v[i]);
            block.inverse_view[i / 4][i % 4] = FromHex(v[12 + i]);
        }
        for (u32 i = 0; i < 4; ++i) {
            block.proj[i] = FromHex(v[24 + i]);
        }
        return block;
    }
    // A count other than two gives a pair of zeros; a missing key has by then already been
    // reported by Values.
    std::array<float, 2> Pair(const std::string& key) const {
        const std::vector<std::string> v = Values(key);
        return v.size() == 2 ? std::array{FromHex(v[0]), FromHex(v[1])} : std::array{0.0f, 0.0f};
    }
    // Turns hexadecimal words into the bytes to upload, in the machine's own byte order. On x86
    // the word ff804020 becomes the bytes 20 40 80 ff, so for a colour the lowest byte is the
    // first channel.
    std::vector<u8> Words(const std::string& key, const std::string& name = {}) const {
        std::vector<u8> bytes;
        for (const std::string& word : Values(key, name)) {
            const u32 value = static_cast<u32>(std::stoul(word, nullptr, 16));
            bytes.resize(bytes.size() + 4);
            std::memcpy(bytes.data() + bytes.size() - 4, &value, 4);
        }
        return bytes;
    }

    std::vector<std::vector<std::string>> lines;
};

// Starts from a colour description and marks it as depth. Any format other than D32Sfloat is also
// marked as having stencil, which suits the D24UnormS8Uint case of the overlay tests.
VideoCore::ImageInfo DepthInfo(u32 width, u32 height,
                               vk::Format format = vk::Format::eD32Sfloat) {
    VideoCore::ImageInfo info = ColorInfo(width, height, 1, 1, format);
    info.properties.depth = 1;
    info.properties.stencil = format != vk::Format::eD32Sfloat;
    return info;
}

std::vector<u8> FloatBytes(const std::vector<float>& values) {
    std::vector<u8> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Owns the CameraMotion under test and, where a test makes one, the ObjectMotion it points to.
// Tests read and set the members of both directly, so they can check or force a state without
// going through a whole frame.
class CameraMotionTest : public TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        motion.emplace(GetInstance(), *scheduler, Cache(), *runtime);
    }
    void TearDown() override {
        // The order matters. The GPU has to finish before pipelines and views that its commands
        // use are destroyed; `motion` goes before `object_motion` because it may hold a raw
        // pointer to it; and the views go before the base class takes down what they were made
        // from.
        scheduler->Finish();
        motion.reset();
        object_motion.reset();
        views.clear();
        TextureCacheTest::TearDown();
    }

    // Offers `block` as the running frame's camera block, then ends the frame.
    void Frame(const CameraBlock& block) {
        // The block must be in guest memory before OnConstants is given its address. The display
        // pass gets an empty slot, so it ends the frame without running the overlay even when the
        // debug switch is on.
        WriteCameraBlock(BlockAddress, block);
        motion->OnConstants(BlockAddress);
        motion->OnDisplayPass({});
    }
    // Two frames whose blocks are `previous` and `current`: the cameras are valid.
    void Cameras(const CameraBlock& previous, const CameraBlock& current) {
        // The order decides the roles: the block of the second frame is the current camera and
        // that of the first has moved to the previous one. Both display passes have run by then,
        // so a scene depth given earlier is gone and has to be given again.
        Frame(previous);
        Frame(current);
        // The assertion only leaves this helper, not the calling test. The extra parentheses keep
        // the comma inside the braces from splitting the macro's arguments.
        ASSERT_EQ(motion->history_valid, (std::array{true, true}));
    }

    vk::ImageView ViewOf(VideoCore::Image& image, vk::ImageAspectFlags aspect) {
        // Covers the first mip level and the first layer only. `views` owns the handle, and the
        // plain handle returned stays valid until TearDown clears that list; growth of the vector
        // moves the owners but not the Vulkan object.
        auto [result, view] = GetInstance().GetDevice().createImageViewUnique(
            {{}, image.backing->image.Handle(), vk::ImageViewType::e2D,
             image.backing->image.CreateInfo().format, {}, {aspect, 0, 1, 0, 1}});
        EXPECT_EQ(result, vk::Result::eSuccess);
        return *views.emplace_back(std::move(view));
    }
    void UploadTo(VideoCore::Image& image, const std::vector<u8>& bytes,
                  vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
        // A row length and image height of 0 tell Vulkan that the buffer is tightly packed, so
        // `bytes` must hold width x height texels without padding. One aspect is copied at a time,
        // and a depth image needs eDepth in place of the default.
        const vk::BufferImageCopy region{
            0, 0, 0, {aspect, 0, 0, 1}, {}, {image.info.size.width, image.info.size.height, 1}};
        runtime->UploadImage(&image, Upload(bytes), {&region, 1});
    }
    // A depth image and an R16G16 float motion image of the size, with the
    // depth given and the motion all Sentinel.
    struct PassImages {
        VideoCore::Image* depth;
        VideoCore::Image* motion;
        vk::ImageView depth_view;
        vk::ImageView motion_view;
    };
    PassImages MakePassImages(u32 width, u32 height, const std::vector<float>& depth) {
        PassImages images{};
        images.depth = MakeImage(DepthInfo(width, height));
        images.motion = MakeImage(ColorInfo(width, height, 1, 1, vk::Format::eR16G16Sfloat));
        UploadTo(*images.depth, FloatBytes(depth), vk::ImageAspectFlagBits::eDepth);
        // Each pixel takes four bytes, two halves. The loop advances by two bytes and so fills
        // both motion components. Widening `width` to 64 bits first keeps the product from
        // wrapping in 32 bits.
        std::vector<u8> sentinel(u64{width} * height * 4);
        for (u64 i = 0; i < sentinel.size(); i += 2) {
            const u16 half = ToHalf(Sentinel);
            std::memcpy(&sentinel[i], &half, 2);
        }
        UploadTo(*images.motion, sentinel);
        images.depth_view = ViewOf(*images.depth, vk::ImageAspectFlagBits::eDepth);
        images.motion_view = ViewOf(*images.motion, vk::ImageAspectFlagBits::eColor);
        return images;
    }
    // Runs the motion pass as the upscaler records it; the motion per pixel.
    std::vector<std::array<float, 2>> RunPass(PassImages& images, u32 width, u32 height) {
        // The depth is to be sampled and the motion written as a storage image, so each gets its
        // own access. Transit is followed by FlushBarriers so that the barriers are in the command
        // buffer before the dispatch that relies on them.
        runtime->Transit(images.depth, General, ComputeStage,
                         vk::AccessFlagBits2::eShaderSampledRead);
        runtime->Transit(images.motion, General, ComputeStage,
                         vk::AccessFlagBits2::eShaderStorageWrite);
        runtime->FlushBarriers();
        motion->RecordMotion(scheduler->CommandBuffer(), images.depth_view, images.motion_view,
                             width, height);
        // Reads back the whole image, not just the width x height that the pass was given. That
        // lets a caller see texels beyond the frame's edge, and the result is indexed by the
        // image's full width.
        const u32 full_width = images.motion->info.size.width;
        const u32 full_height = images.motion->info.size.height;
        const std::vector<u8> bytes = ReadLevel(*images.motion, 0, full_width, full_height);
        std::vector<std::array<float, 2>> result(u64{full_width} * full_height);
        for (u64 i = 0; i < result.size(); ++i) {
            u16 halves[2];
            std::memcpy(halves, &bytes[i * 4], 4);
            result[i] = {FromHalf(halves[0]), FromHalf(halves[1])};
        }
        return result;
    }

    // An image of the texture cache, for the overlay.
    Common::SlotId Place(u64 address, const VideoCore::ImageInfo& info) {
        TextureCache::ImageDesc desc = LinearDesc(address, info.size.width, info.size.height, 1,
                                                  1, info.pixel_format);
        desc.info.properties = info.properties;
        // The binding type follows the depth flag of `info`, so the same helper places both the
        // scene depth and the frame that the overlay draws on. The check that a Vulkan image
        // exists comes before any upload to the slot.
        desc.type = info.properties.depth ? TextureCache::BindingType::DepthTarget
                                          : TextureCache::BindingType::RenderTarget;
        const Common::SlotId id = Find(desc);
        EXPECT_TRUE(id && ImageOf(id).HasVulkanImage());
        return id;
    }

    std::optional<CameraMotion> motion;
    // Must outlive its use by `motion`, which keeps only a pointer to it.
    std::optional<Vulkan::ObjectMotion> object_motion;
    std::vector<vk::UniqueImageView> views;
};

// Blocks differing from a valid one in one field; the field's edge values.
TEST_F(CameraMotionTest, AcceptsOnlyTheCameraBlock) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        CameraBlock block;
        bool taken;
    };
    // Fields that are not named keep the defaults of CameraBlock, and the first case shows that
    // these are accepted. The reciprocal cases bracket the tolerance around 1/3000: 3e-7 off is
    // still taken, 4e-7 off is not. The NaN cases catch a test written so that an unordered
    // comparison lets the value through.
    const Case cases[] = {
        {"valid", {}, true},
        {"far 2999.99", {.far_plane = 2999.99f}, false},
        {"far NaN", {.far_plane = NaN}, false},
        {"width 63.9", {.width = 63.9f}, false},
        {"height 63.9", {.height = 63.9f}, false},
        {"width NaN", {.width = NaN}, false},
        {"width 64", {.width = 64.0f, .height = 64.0f}, true},
        {"reciprocal 1/3000 + 3e-7", {.inverse_far = 1.0f / 3000.0f + 3e-7f}, true},
        {"reciprocal 1/3000 + 4e-7", {.inverse_far = 1.0f / 3000.0f + 4e-7f}, false},
        {"reciprocal NaN", {.inverse_far = NaN}, false},
    };
    // Gives each case its own P00: the first block has 2, the second 3, and the tenth 11. A
    // refused block leaves the camera of an earlier case in place, whose P00 is different, so
    // equality shows that this very block was taken.
    float p00 = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the frame of the case before. Without it the first accepted block would leave
        // `constants_seen` set, and later cases would be judged as second blocks of one frame.
        motion->OnDisplayPass({});
        CameraBlock block = c.block;
        block.proj[0] = p00 += 1.0f;
        WriteCameraBlock(BlockAddress, block);
        motion->OnConstants(BlockAddress);
        EXPECT_EQ(motion->constants_seen, c.taken);
        EXPECT_EQ(motion->current_camera.proj[0] == p00, c.taken);
    }
}

// The first block of a frame is taken; the one before it becomes the
// previous camera, for the first block ever the zero camera.
TEST_F(CameraMotionTest, TakesTheFirstBlockOfAFrame) {
    // The two matrices get different values in different places, so a mix-up of view and inverse
    // view, or a copy of only part of the block, shows in the comparisons below.
    CameraBlock first{.proj = {1.5f, 2.0f, 1.0001f, -0.10001f}};
    first.view[0][3] = 4.0f;
    first.inverse_view[1][3] = -3.0f;
    WriteCameraBlock(BlockAddress, first);
    WriteCameraBlock(SecondBlockAddress, {.proj = {9.0f, 9.0f, 1.0001f, -0.10001f}});
    motion->OnConstants(BlockAddress);
    motion->OnConstants(SecondBlockAddress);
    EXPECT_EQ(motion->current_camera.proj, first.proj);
    EXPECT_EQ(motion->current_camera.view, first.view);
    EXPECT_EQ(motion->current_camera.inverse_view, first.inverse_view);
    EXPECT_EQ(motion->previous_camera.proj, (Vulkan::Float4{}));
    // Already true before the display pass: taking a block updates the cameras at once, with the
    // current one valid and the previous one not yet.
    EXPECT_EQ(motion->history_valid, (std::array{true, false}));

    // Opens a new frame, in which the block refused a moment ago is the first and therefore taken;
    // the camera with P00 1.5 moves to the previous place.
    motion->OnDisplayPass({});
    motion->OnConstants(SecondBlockAddress);
    EXPECT_EQ(motion->previous_camera.proj, first.proj);
    EXPECT_EQ(motion->previous_camera.view, first.view);
    EXPECT_EQ(motion->current_camera.proj[0], 9.0f);
    EXPECT_EQ(motion->history_valid, (std::array{true, true}));
}

// Addresses whose 864 bytes are not all guest memory are not read.
TEST_F(CameraMotionTest, IgnoresBlocksOutsideGuestMemory) {
    // The last four bytes of the window are readable, and 3000 is stored there, but the other 860
    // bytes of a block at this address would lie outside. Reading just one word would succeed, so
    // the refusal has to come from checking the whole range. The other two addresses start outside
    // the window.
    const u64 last_word = GuestStart + GuestWindow - 4;
    const float far_plane = 3000.0f;
    std::memcpy(reinterpret_cast<void*>(last_word), &far_plane, 4);
    for (const u64 address : {last_word, GuestStart + GuestWindow + 0x1000, u64{0x1000}}) {
        motion->OnConstants(address);
        EXPECT_FALSE(motion->constants_seen) << std::hex << address;
    }
}

// The cameras are ready after two frames in a row with a block; a frame
// without one, or a block with P00 or P11 zero, makes them wait again.
TEST_F(CameraMotionTest, ReadinessFollowsTheFrames) {
    const Common::SlotId depth{3};
    struct Step {
        const char* what;
        bool block;
        float p11;
        bool ready;                // before the frame's display pass
        std::array<bool, 2> valid; // current, previous; after it
    };
    // Each step continues from the state the one before it left. In "a frame without a block" the
    // cameras are still ready until the display pass, which then clears both flags. With P11 zero
    // the bad camera is current and the good one previous, giving {false, true}; one frame later
    // the bad one is previous, giving {true, false}, and only the next good block makes both
    // valid.
    const Step steps[] = {
        {"no block", false, 1.0f, false, {false, false}},
        {"first block", true, 1.0f, false, {true, false}},
        {"second block", true, 1.0f, true, {true, true}},
        {"third block", true, 1.0f, true, {true, true}},
        {"a frame without a block", false, 1.0f, true, {false, false}},
        {"one block again", true, 1.0f, false, {true, false}},
        {"two in a row", true, 1.0f, true, {true, true}},
        {"P11 zero", true, 0.0f, false, {false, true}},
        {"after it", true, 1.0f, false, {true, false}},
        {"and again", true, 1.0f, true, {true, true}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The depth is only a slot number here and no image stands behind it. It is given each
        // frame so that the last check of the loop shows the display pass dropping it.
        motion->OnGBufferPass(depth);
        if (step.block) {
            WriteCameraBlock(BlockAddress, {.proj = {1.0f, step.p11, 1.0001f, -0.10001f}});
            motion->OnConstants(BlockAddress);
        }
        EXPECT_EQ(motion->Ready(), step.ready);
        motion->OnDisplayPass({});
        EXPECT_EQ(motion->history_valid, step.valid);
        EXPECT_FALSE(motion->constants_seen);
        EXPECT_FALSE(motion->SceneDepth());
    }
}

TEST_F(CameraMotionTest, LogsTheRenderSizeWhenItChanges) {
    // The size is cut to whole pixels before it is compared: 1280.7 becomes 1280, equals the size
    // already logged and prints nothing. Three frames therefore give two lines.
    StdoutCapture out;
    for (const auto [width, height] : {std::pair{1280.0f, 720.0f}, std::pair{1280.7f, 720.0f},
                                       std::pair{1920.0f, 1080.0f}}) {
        Frame({.width = width, .height = height});
    }
    EXPECT_EQ(out.Text(), "Camera motion: scene render size 1280x720\n"
                          "Camera motion: scene render size 1920x1080\n");
    EXPECT_EQ(motion->logged_render_size, (CameraMotion::RenderSize{1920, 1080}));
}

TEST_F(CameraMotionTest, CameraParametersForTheUpscalers) {
    // The previous view turns x into z and moves by (0, 0, 3); the current
    // camera stands at (0, 1, 2): a current point's previous depth is y + 4.
    const CameraBlock previous{.view = {{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 3}}},
                               .proj = {2.0f, 3.0f, 1.0f, -0.5f}};
    const CameraBlock current{.inverse_view = {{{1, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 2}}},
                              .proj = {1.5f, 1.0f, 1.0001f, -0.10001f}};
    Cameras(previous, current);
    // With P11 = 1 the tangent of half the angle is 1, so the half angle is 45 degrees and the
    // whole one pi / 2. The near plane follows from the last two projection values: 0.10001 /
    // 1.0001 = 0.1.
    EXPECT_FLOAT_EQ(motion->VerticalFov(), std::numbers::pi_v<float> / 2);
    EXPECT_FLOAT_EQ(motion->Near(), 0.1f);
    const Vulkan::TaaDepthParams taa = motion->TaaDepthParameters();
    EXPECT_EQ(taa.proj, current.proj);
    EXPECT_EQ(taa.prev_proj, previous.proj);
    // This is the third row of the previous view, (0, 1, 0, 3), multiplied by the current inverse
    // view. The last element is 1 x 1 + 0 x 2 + 3 = 4. Leaving out either camera's translation
    // would give 3 or 1.
    EXPECT_EQ(taa.previous_z, (Vulkan::Float4{0.0f, 1.0f, 0.0f, 4.0f}));
}

// The object-motion target is handed out only while object motion is on,
// and as an image only when it holds this frame's motion at that size.
TEST_F(CameraMotionTest, ObjectMotionAccessors) {
    EXPECT_FALSE(motion->ObjectMotionView()) << "no object motion";
    EXPECT_FALSE(motion->ObjectMotionImage(64, 36));
    object_motion.emplace(GetInstance(), *scheduler);
    motion->object_motion = &*object_motion;
    object_motion->enabled = true;
    // From here the view is available, since it depends only on the switch and the image. The
    // image accessor asks for more: the written flag of this frame and an exact match of both
    // width and height, which is why 64x37 is refused as well as 96x54.
    object_motion->EnsureImage(64, 36);
    const vk::Image target = object_motion->image->Handle();
    EXPECT_EQ(motion->ObjectMotionView(), *object_motion->image_view);
    EXPECT_FALSE(motion->ObjectMotionImage(64, 36)) << "not written this frame";
    object_motion->written_this_frame = true;
    EXPECT_EQ(motion->ObjectMotionImage(64, 36), target);
    EXPECT_FALSE(motion->ObjectMotionImage(96, 54));
    EXPECT_FALSE(motion->ObjectMotionImage(64, 37));
    object_motion->enabled = false;
    EXPECT_FALSE(motion->ObjectMotionView());
    EXPECT_FALSE(motion->ObjectMotionImage(64, 36));
}

// The parameter is the name of a camera movement. It is passed to the model as an argument and
// also ends the test's name, so it has to be valid in both places.
class ReprojectionTest : public CameraMotionTest,
                         public ::testing::WithParamInterface<const char*> {};

// The pass against the model, within 1e-3 pixel; without translation the
// sky does not move, under rotation it moves by the rotation alone.
TEST_P(ReprojectionTest, MatchesTheModel) {
    const Model model{fmt::format("reprojection {}", GetParam())};
    const std::vector<std::string> depth_words = model.Values("depth");
    const std::vector<std::string> motion_values = model.Values("motion");
    const std::vector<std::string> sky = model.Values("sky");
    constexpr u32 Width = 64;
    constexpr u32 Height = 36;
    // These are assertions because the loops below index the lists without further checks: 64 x 36
    // is 2304 pixels, with one depth word, one sky flag and two motion values each. Depths are
    // float bits in hexadecimal, motions are decimal numbers.
    ASSERT_EQ(depth_words.size(), Width * Height);
    ASSERT_EQ(motion_values.size(), 2 * Width * Height);
    ASSERT_EQ(sky.size(), Width * Height);
    std::vector<float> depth;
    for (const std::string& word : depth_words) {
        depth.push_back(FromHex(word));
    }
    Cameras(model.Camera("previous"), model.Camera("current"));
    // The jitters are set on the members after both frames have ended, so ending a frame cannot
    // change them before the pass reads them.
    motion->jitter = model.Pair("jitter");
    motion->previous_jitter = model.Pair("previous_jitter");
    PassImages images = MakePassImages(Width, Height, depth);
    const std::vector<std::array<float, 2>> result = RunPass(images, Width, Height);

    const bool translation_only = std::string{GetParam()} == "translate";
    u32 moving_sky = 0;
    u32 mismatches = 0;
    for (u32 i = 0; i < Width * Height; ++i) {
        const double x = std::stod(motion_values[2 * i]);
        const double y = std::stod(motion_values[2 * i + 1]);
        if (std::abs(result[i][0] - x) > 1e-3 || std::abs(result[i][1] - y) > 1e-3) {
            // Every mismatch is counted but only the first five are printed, which keeps a wholly
            // wrong picture from filling the log with 2304 messages.
            if (++mismatches <= 5) {
                ADD_FAILURE() << fmt::format("pixel ({}, {}): ({}, {}), the model ({}, {})",
                                             i % Width, i / Width, result[i][0], result[i][1],
                                             x, y);
            }
        }
        if (sky[i] == "1") {
            if (translation_only) {
                EXPECT_LT(std::abs(result[i][0]) + std::abs(result[i][1]), 1e-3) << i;
            }
            // Counts from the model's motion, not the pass's, to make sure that the scene puts the
            // sky to the test: under "turn" some sky pixel must move by more than 0.1 pixel in x,
            // under "translate" none may.
            moving_sky += std::abs(x) > 0.1 ? 1 : 0;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(moving_sky > 0, !translation_only);
}

INSTANTIATE_TEST_SUITE_P(Cameras, ReprojectionTest, ::testing::Values("translate", "turn"),
                         [](const auto& info) { return std::string{info.param}; });

// Width 1281 takes 161 groups across; nothing is written from x = 1281 on.
TEST_F(CameraMotionTest, PassStopsAtTheFrameEdge) {
    // The last of the 161 groups, each 8 pixels wide, covers x = 1280 to 1287, all inside this
    // 1288-wide image. A pass that ignored the frame's width would therefore overwrite the
    // sentinel there, instead of having its writes fall outside the image unnoticed.
    constexpr u32 Width = 1288;
    constexpr u32 Height = 8;
    // Two equal cameras give zero motion everywhere, so a written texel reads 0 and an untouched
    // one 7.
    Cameras({}, {});
    PassImages images = MakePassImages(Width, Height, std::vector<float>(Width * Height, 0.98f));
    DrawSpy spy{true};
    const std::vector<std::array<float, 2>> result = RunPass(images, 1281, Height);
    EXPECT_EQ(spy.Take(), (std::vector<std::string>{"dispatch 161 1 1"}));
    for (u32 y = 0; y < Height; ++y) {
        // Starts at 1279, the last pixel of the group before, to check both sides of the group
        // border as well as the frame's edge.
        for (u32 x = 1279; x < Width; ++x) {
            const float expected = x < 1281 ? 0.0f : Sentinel;
            EXPECT_NEAR(result[y * Width + x][0], expected, 1e-3) << x << ", " << y;
        }
    }
}

// Object motion replaces the camera's where it covers more than 0.99 of the
// pixel at the scene's depth with finite motion.
TEST_F(CameraMotionTest, ObjectMotionReplacesCameraMotionWhereItMatches) {
    constexpr u32 Width = 8;
    constexpr u32 Height = 2;
    constexpr float Depth = 0.98f; // threshold (1.0001 - 0.98) x 0.01 = 2.01e-4
    constexpr float Inf = std::numeric_limits<float>::infinity();
    struct Texel {
        std::array<float, 4> object; // motion x, y, coverage, depth
        bool taken;
    };
    // Each texel fails or passes for one reason. Depths 1e-4 off on either side are within 2.01e-4
    // and taken, 3e-4 is too far; coverage 0.995 is enough and 0.98 is not; NaN in x and infinity
    // in y are refused separately. The last texel is what an area without any object looks like.
    const std::array<Texel, Width> texels{{
        {{5.0f, -3.0f, 1.0f, Depth}, true},
        {{7.0f, 2.0f, 0.995f, Depth + 1e-4f}, true},
        {{6.0f, 1.0f, 0.995f, Depth + 3e-4f}, false},
        {{std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, Depth}, false},
        {{2.0f, Inf, 1.0f, Depth}, false},
        {{4.0f, 4.0f, 0.98f, Depth}, false},
        {{3.0f, 3.0f, 0.995f, Depth - 1e-4f}, true},
        {{0.0f, 0.0f, 0.0f, 0.0f}, false},
    }};
    Cameras({}, {});
    object_motion.emplace(GetInstance(), *scheduler);
    object_motion->enabled = true;
    motion->object_motion = &*object_motion;
    object_motion->EnsureImage(Width, Height);
    const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
    const vk::ImageMemoryBarrier2 to_attachment{
        vk::PipelineStageFlagBits2::eNone,
        vk::AccessFlagBits2::eNone,
        vk::PipelineStageFlagBits2::eColorAttachmentOutput,
        vk::AccessFlagBits2::eColorAttachmentWrite,
        vk::ImageLayout::eUndefined,
        vk::ImageLayout::eColorAttachmentOptimal,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        object_motion->image->Handle(),
        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    // The old contents may be discarded, as the clear below sets every texel. The transition has
    // to come before rendering begins, because the attachment is declared to be in this layout.
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_attachment});
    const vk::RenderingAttachmentInfo attachment{*object_motion->image_view,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 vk::ResolveModeFlagBits::eNone,
                                                 {},
                                                 vk::ImageLayout::eUndefined,
                                                 vk::AttachmentLoadOp::eClear,
                                                 vk::AttachmentStoreOp::eStore,
                                                 vk::ClearColorValue{}};
    // The load operation clears the target to zero, so the second row keeps coverage 0 and has to
    // fall back to the camera's motion.
    cmdbuf.beginRendering({{}, {{0, 0}, {Width, Height}}, 1, 0, attachment});
    for (u32 x = 0; x < Width; ++x) {
        // Clearing a one-pixel rectangle writes exact float values, NaN and infinity included,
        // into a chosen texel without needing a graphics pipeline.
        const vk::ClearAttachment clear{vk::ImageAspectFlagBits::eColor, 0,
                                        vk::ClearColorValue{texels[x].object}};
        cmdbuf.clearAttachments(clear, vk::ClearRect{{{static_cast<s32>(x), 0}, {1, 1}}, 0, 1});
    }
    cmdbuf.endRendering();
    // The barrier and the rendering above were recorded by hand, so the object's own record of the
    // layout and of this frame's writing must be brought in line with them. With a stale layout, a
    // later transition would name the wrong old layout.
    object_motion->image_layout = vk::ImageLayout::eColorAttachmentOptimal;
    object_motion->written_this_frame = true;

    // All three runs share these images. The object motion left by the first run must be replaced
    // by zero in the second, so a pixel that the pass skipped would show.
    PassImages images = MakePassImages(Width, Height, std::vector<float>(Width * Height, Depth));
    struct Run {
        const char* what;
        bool written;
        bool enabled;
    };
    for (const Run run : {Run{"this frame's object motion", true, true},
                          Run{"not written this frame", false, true},
                          Run{"object motion off", true, false}}) {
        SCOPED_TRACE(run.what);
        object_motion->written_this_frame = run.written;
        object_motion->enabled = run.enabled;
        const std::vector<std::array<float, 2>> result = RunPass(images, Width, Height);
        for (u32 i = 0; i < Width * Height; ++i) {
            // Only the first row was given object motion; every pixel of the second expects the
            // camera's zero motion in all runs.
            const bool taken = i < Width && texels[i].taken && run.written && run.enabled;
            const std::array<float, 2> expected =
                taken ? std::array{texels[i].object[0], texels[i].object[1]}
                      : std::array{0.0f, 0.0f};
            EXPECT_NEAR(result[i][0], expected[0], 1e-3) << i;
            EXPECT_NEAR(result[i][1], expected[1], 1e-3) << i;
        }
    }
}

// The lowest set bit decides, and the mode is its number minus 19: bits 20 and 22 together give 1,
// bits 22 and 23 give 3. The neighbours 19 and 24 do not count, so a mask with only these gives 0.
TEST(CameraMotionOverlayMode, FirstSetBitOf20To23) {
    const auto bit = [](u32 n) { return u64{1} << n; };
    struct Case {
        u64 mask;
        u32 mode;
    };
    for (const Case c : {Case{0, 0}, Case{bit(20), 1}, Case{bit(21), 2}, Case{bit(22), 3},
                         Case{bit(23), 4}, Case{bit(20) | bit(22), 1},
                         Case{bit(21) | bit(23), 2}, Case{bit(22) | bit(23), 3},
                         Case{bit(19) | bit(24), 0}}) {
        EXPECT_EQ(Vulkan::OverlayViewMode(c.mask), c.mode) << std::hex << c.mask;
    }
}

// Construction: the switches from the environment, the pipelines built and
// the overlay's line, one child per environment.
class CameraMotionConstructionChild : public VulkanInstanceTest {};

TEST_F(CameraMotionConstructionChild, Report) {
    ZYRN_CHILD_ONLY();
    // The expected state arrives as one string in the environment, so a single test body serves
    // all the cases of SwitchesFromTheEnvironment, and a difference prints the whole state at
    // once.
    const char* expected = std::getenv("ZYRN_TEST_EXPECTED_STATE");
    ASSERT_NE(expected, nullptr);
    Vulkan::Scheduler scheduler{GetInstance(), false};
    Vulkan::Runtime runtime{GetInstance(), scheduler};
    auto pages = std::make_unique<RecordingPageManager>(GuestStart, GuestWindow);
    RecordingTextureCache textures;
    VideoCore::BufferCache buffers{GetInstance(), scheduler, runtime, nullptr, textures,
                                   *pages->manager, nullptr};
    VideoCore::TextureCache cache{GetInstance(), scheduler, runtime,
                                  nullptr,       buffers,   *pages->manager};
    // Created after the caches and just before the camera, so that pipelines built by the other
    // objects are not counted.
    const CommandCount<&vk::DispatchLoaderDynamic::vkCreateComputePipelines> pipelines;
    const CameraMotion camera{GetInstance(), scheduler, cache, runtime};
    // An overlay buffer that was not created is reported as size 0.
    const auto size = [&](u32 i) {
        return camera.overlay_frames[i] ? camera.overlay_frames[i]->SizeBytes() : 0;
    };
    EXPECT_EQ(fmt::format("debug {:d} generation {:d} pipelines {} motion {:d} overlay {:d} "
                          "buffers {} {}",
                          camera.debug_overlay, camera.motion_generation, pipelines.Value(),
                          static_cast<bool>(camera.motion_pipeline),
                          static_cast<bool>(camera.overlay_pipeline), size(0), size(1)),
              expected);
    EXPECT_EQ(Log().find("GPU: camera motion debug overlay on\n") != std::string::npos,
              camera.debug_overlay);
    // All work has to be finished before the locals above are destroyed at the end of the test.
    scheduler.Finish();
}

TEST(CameraMotionConstruction, SwitchesFromTheEnvironment) {
    struct Case {
        std::optional<std::string> upscaler;
        std::optional<std::string> debug;
        const char* state;
    };
    // An unset variable and an empty or "0" debug value leave the overlay off; "1" and "10" turn
    // it on. Only the exact word "none" stops motion generation, "None" does not. The pipeline
    // count is the sum of the two features: 0 for neither, 1 for either alone, 2 for both.
    const Case cases[] = {
        {std::nullopt, std::nullopt,
         "debug 0 generation 1 pipelines 1 motion 1 overlay 0 buffers 0 0"},
        {"none", "0", "debug 0 generation 0 pipelines 0 motion 0 overlay 0 buffers 0 0"},
        {"None", "", "debug 0 generation 1 pipelines 1 motion 1 overlay 0 buffers 0 0"},
        {"none", "1",
         "debug 1 generation 0 pipelines 1 motion 0 overlay 1 buffers 33177600 33177600"},
        {"fsr3", "10",
         "debug 1 generation 1 pipelines 2 motion 1 overlay 1 buffers 33177600 33177600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        const ChildResult result = RunTestInChild(
            "CameraMotionConstructionChild.Report",
            {{"ZYRN_UPSCALER", c.upscaler}, {"ZYRN_DEBUG_MOTION", c.debug},
             {"ZYRN_TEST_EXPECTED_STATE", c.state}});
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
}

// The overlay's tests need ZYRN_DEBUG_MOTION=1 at construction and a fresh
// process for its once-per-process skip report and run counter.
class CameraMotionOverlayChild : public CameraMotionTest {
protected:
    void SetUp() override {
        CameraMotionTest::SetUp();
        ASSERT_TRUE(motion->debug_overlay);
    }
    // The frame after one overlay run over `pattern`, with `bits` in the mask.
    std::vector<u8> RunOverlay(Common::SlotId frame, const std::vector<u8>& pattern,
                               u64 bits = 0) {
        // The pattern is uploaded afresh for each run, because the overlay writes into the same
        // image and the last result would otherwise become the input. The inner block ends the
        // life of `mode` right after the overlay, so the mask bits do not reach the readback.
        UploadTo(ImageOf(frame), pattern);
        {
            const DisabledOptimizations mode{bits};
            motion->Overlay(frame);
        }
        const VideoCore::ImageInfo& info = ImageOf(frame).info;
        return ReadLevel(ImageOf(frame), 0, info.size.width, info.size.height);
    }
};

u64 ModeBits(u32 mode) {
    // Mode 1 sets a second, higher bit so that the choice of the lowest one is tested in a real
    // run as well. `mode` must be 0 to 4, as it indexes the array directly.
    constexpr std::array<u64, 5> Bits{0, (1ull << 20) | (1ull << 22), 1ull << 21, 1ull << 22,
                                      1ull << 23};
    return Bits[mode];
}

// Six runs against the model: the first reads the zero-filled buffer, each
// later one the frame the run before it was given; modes 1 to 4 chosen by
// the mask (mode 1 with bits 20 and 22).
TEST_F(CameraMotionOverlayChild, MatchesTheModel) {
    ZYRN_CHILD_ONLY();
    const Model model{"overlay"};
    constexpr u32 Width = 64;
    constexpr u32 Height = 36;
    const Common::SlotId depth = Place(DepthAddress, DepthInfo(Width, Height));
    const Common::SlotId frame = Place(FrameAddress, ColorInfo(Width, Height));
    UploadTo(ImageOf(depth), model.Words("depth"), vk::ImageAspectFlagBits::eDepth);
    Cameras(model.Camera("previous"), model.Camera("current"));
    motion->jitter = model.Pair("jitter");
    motion->previous_jitter = model.Pair("previous_jitter");
    // Has to come after Cameras, whose display passes drop the scene depth. The runs below call
    // Overlay directly and end no frame, so this one call serves all six.
    motion->OnGBufferPass(depth);

    u32 run_index = 0;
    // Goes through the lines itself because there are several "run" lines, and Values would return
    // the first one each time.
    for (const std::vector<std::string>& line : model.lines) {
        if (line.empty() || line[0] != "run") {
            continue;
        }
        SCOPED_TRACE(fmt::format("run {} in mode {}", ++run_index, line[1]));
        // A line holds the word "run", the mode, the pattern's name and one word per pixel: 3 +
        // 2304 = 2307. The assertion protects the indexing below.
        ASSERT_EQ(line.size(), 3 + Width * Height);
        const u32 mode = static_cast<u32>(std::stoul(line[1]));
        const std::vector<u8> result =
            RunOverlay(frame, model.Words("pattern", line[2]), ModeBits(mode));
        u32 mismatches = 0;
        for (u32 i = 0; i < Width * Height; ++i) {
            const std::string& expected = line[3 + i];
            // The model marks with "-" a pixel for which it gives no expected colour.
            if (expected == "-") {
                continue;
            }
            const u32 word = static_cast<u32>(std::stoul(expected, nullptr, 16));
            for (u32 c = 0; c < 4; ++c) {
                // Channel 0 is the lowest byte of the word. A difference of one step out of 255 is
                // allowed for rounding between the model's doubles and the GPU's floats.
                const int want = (word >> (8 * c)) & 0xFF;
                if (std::abs(result[i * 4 + c] - want) > 1 && ++mismatches <= 5) {
                    ADD_FAILURE() << fmt::format("pixel ({}, {}) channel {}: {}, the model {}",
                                                 i % Width, i / Width, c, result[i * 4 + c],
                                                 want);
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }
    // Guards against a model output without run lines, for which the loop would compare nothing
    // and still pass.
    EXPECT_EQ(run_index, 6u);
}

// Without motion and jitter change the second run shows the words the
// first was given, at the same pixels; the views go after the GPU's tick.
TEST_F(CameraMotionOverlayChild, SecondRunReadsTheFirstRunsWords) {
    ZYRN_CHILD_ONLY();
    constexpr u32 Width = 24;
    constexpr u32 Height = 16;
    const Common::SlotId depth = Place(DepthAddress, DepthInfo(Width, Height));
    const Common::SlotId frame = Place(FrameAddress, ColorInfo(Width, Height));
    std::vector<float> depths(Width * Height, 0.98f);
    // One sky pixel among the surface, so that the lookup is also checked at the far depth.
    depths[5] = 1.0f;
    UploadTo(ImageOf(depth), FloatBytes(depths), vk::ImageAspectFlagBits::eDepth);
    Cameras({}, {});
    // Equal but not zero: the jitter is present in both frames, and only its change, here none,
    // may shift the lookup.
    motion->jitter = motion->previous_jitter = {0.25f, -0.25f};
    motion->OnGBufferPass(depth);

    const std::vector<u8> first = Pattern(Width * Height * 4);
    std::vector<u8> second = first;
    // XOR with a value other than zero changes every byte, so no channel of the second frame
    // equals that of the first and a picture showing the wrong frame cannot pass.
    for (u8& byte : second) {
        byte ^= 0x5A;
    }
    {
        // The commands just recorded still use the two views that the run made. They may be
        // destroyed only once the GPU has passed them, which takes both Finish and the processing
        // of the pending operations.
        const CommandCount<&vk::DispatchLoaderDynamic::vkDestroyImageView> destroyed;
        UploadTo(ImageOf(frame), first);
        motion->Overlay(frame);
        EXPECT_EQ(destroyed.Value(), 0u) << "before the GPU's tick";
        scheduler->Finish();
        scheduler->PopPendingOperations();
        EXPECT_EQ(destroyed.Value(), 2u);
    }
    // Mode 3 shows the colour of the stored frame, so red, green and blue come from the first
    // upload while alpha stays that of the second.
    const std::vector<u8> result = RunOverlay(frame, second, ModeBits(3));
    for (u32 i = 0; i < Width * Height; ++i) {
        for (u32 c = 0; c < 3; ++c) {
            EXPECT_EQ(result[i * 4 + c], first[i * 4 + c]) << i;
        }
        EXPECT_EQ(result[i * 4 + 3], second[i * 4 + 3]) << i;
    }
}

// Mode 0: sky takes (0, 0, 0.3), a surface at rest (0.5, 0.5, 0.5) and one
// that moved by (64, 0) pixels (1, 0.5, 0.5), each mixed 3 to 1 over the frame.
TEST_F(CameraMotionOverlayChild, TintsOfModeZero) {
    ZYRN_CHILD_ONLY();
    constexpr u32 Width = 16;
    constexpr u32 Height = 8;
    const CameraBlock still{};
    const float p22 = still.proj[2];
    const float p23 = still.proj[3];
    // A wall at view depth 5 and a sky row: a shift of 40 / P00 in x moves
    // the wall by eight NDC units, 64 pixels of this frame.
    std::vector<float> depths(Width * Height, p22 + p23 / 5.0f);
    for (u32 x = 0; x < Width; ++x) {
        depths[x] = 1.0f;
    }
    const Common::SlotId depth = Place(DepthAddress, DepthInfo(Width, Height));
    const Common::SlotId frame = Place(FrameAddress, ColorInfo(Width, Height));
    UploadTo(ImageOf(depth), FloatBytes(depths), vk::ImageAspectFlagBits::eDepth);
    motion->OnGBufferPass(depth);
    const std::vector<u8> colors = Pattern(Width * Height * 4);
    const float shift = 40.0f / still.proj[0];
    CameraBlock moved{};
    moved.view[0][3] = shift;
    moved.inverse_view[0][3] = -shift;
    struct Case {
        const char* what;
        CameraBlock previous;
        float wall_red;
    };
    for (const Case& c : {Case{"at rest", still, 0.5f}, Case{"moved by 64", moved, 1.0f}}) {
        SCOPED_TRACE(c.what);
        Cameras(c.previous, still);
        // Cameras ended two frames, and each display pass dropped the depth, so it has to be given
        // again for this case.
        motion->OnGBufferPass(depth);
        const std::vector<u8> result = RunOverlay(frame, colors);
        for (u32 i = 0; i < Width * Height; ++i) {
            const bool sky = i < Width;
            const std::array<float, 3> tint =
                sky ? std::array{0.0f, 0.0f, 0.3f} : std::array{c.wall_red, 0.5f, 0.5f};
            for (u32 ch = 0; ch < 3; ++ch) {
                // For a colour byte of 100 on the wall at rest: 100 x 0.25 + 0.5 x 255 x 0.75 =
                // 120.6, and the result may differ from that by 1.
                const float want = (colors[i * 4 + ch] / 255.0f * 0.25f + tint[ch] * 0.75f);
                EXPECT_NEAR(result[i * 4 + ch], want * 255.0f, 1.0) << i << " " << ch;
            }
            EXPECT_EQ(result[i * 4 + 3], colors[i * 4 + 3]) << i;
        }
    }
}

// The display pass runs the overlay only with the switch on, a frame and a
// ready camera.
TEST_F(CameraMotionOverlayChild, RunsAtReadyDisplayPasses) {
    ZYRN_CHILD_ONLY();
    const Common::SlotId depth = Place(DepthAddress, DepthInfo(16, 8));
    const Common::SlotId frame = Place(FrameAddress, ColorInfo(16, 8));
    struct Case {
        const char* what;
        bool ready;
        bool debug;
        bool with_frame;
        bool runs;
    };
    for (const Case c : {Case{"ready", true, true, true, true},
                         Case{"cameras not ready", false, true, true, false},
                         Case{"switch off", true, false, true, false},
                         Case{"no frame", true, true, false, false}}) {
        SCOPED_TRACE(c.what);
        // Two frames without a block make both cameras invalid, whatever the case before left
        // behind. The Frame call then supplies one valid camera, and only the ready cases add the
        // second block that completes the pair.
        motion->OnDisplayPass({});
        motion->OnDisplayPass({});
        Frame({});
        if (c.ready) {
            WriteCameraBlock(BlockAddress, {});
            motion->OnConstants(BlockAddress);
        }
        motion->OnGBufferPass(depth);
        motion->debug_overlay = c.debug;
        // The index moves on when the overlay runs and stays put when it does not, so comparing it
        // tells whether the display pass ran the overlay without reading back a picture.
        const u32 index = motion->overlay_frame_index;
        motion->OnDisplayPass(c.with_frame ? frame : Common::SlotId{});
        EXPECT_EQ(motion->overlay_frame_index != index, c.runs);
    }
}

// One report per process of why the overlay cannot run; a later frame that
// qualifies runs without another.
TEST_F(CameraMotionOverlayChild, ReportsOneSkip) {
    ZYRN_CHILD_ONLY();
    const char* skip_case = std::getenv("ZYRN_TEST_OVERLAY_SKIP");
    ASSERT_NE(skip_case, nullptr);
    struct Case {
        std::string name;
        VideoCore::ImageInfo depth;
        VideoCore::ImageInfo frame;
        const char* line;
    };
    // Each case breaks one condition: the depth format, equal sizes, the frame format, or the size
    // limit. At four bytes a pixel, 4096 x 2048 needs 33554432 bytes, more than the 33177600 of an
    // overlay buffer. The reported size is the frame's, so the "sizes" line does not mention
    // 32x18.
    const Case cases[] = {
        {"d24s8", DepthInfo(64, 36, vk::Format::eD24UnormS8Uint), ColorInfo(64, 36),
         "Camera motion: overlay skipped (depth D24UnormS8Uint, frame R8G8B8A8Unorm 64x36)\n"},
        {"sizes", DepthInfo(32, 18), ColorInfo(64, 36),
         "Camera motion: overlay skipped (depth D32Sfloat, frame R8G8B8A8Unorm 64x36)\n"},
        {"format", DepthInfo(64, 36), ColorInfo(64, 36, 1, 1, vk::Format::eB8G8R8A8Unorm),
         "Camera motion: overlay skipped (depth D32Sfloat, frame B8G8R8A8Unorm 64x36)\n"},
        {"large", DepthInfo(4096, 2048), ColorInfo(4096, 2048),
         "Camera motion: overlay skipped (depth D32Sfloat, frame R8G8B8A8Unorm 4096x2048)\n"},
    };
    const Case* chosen = nullptr;
    for (const Case& c : cases) {
        chosen = c.name == skip_case ? &c : chosen;
    }
    ASSERT_NE(chosen, nullptr) << skip_case;
    const Common::SlotId depth = Place(DepthAddress, chosen->depth);
    const Common::SlotId frame = Place(FrameAddress, chosen->frame);
    // The offset is 32 MiB, the size of a 4096x2048 image at four bytes a pixel, so each good
    // image starts where the large one of its own kind would end.
    const Common::SlotId good_depth = Place(DepthAddress + 0x2000000, DepthInfo(16, 8));
    const Common::SlotId good_frame = Place(FrameAddress + 0x2000000, ColorInfo(16, 8));
    Cameras({}, {});
    // Starts only after Cameras, whose first frame prints the render size; that line would
    // otherwise end up in the compared text.
    StdoutCapture out;
    motion->OnGBufferPass(depth);
    for (int run = 0; run < 3; ++run) {
        motion->Overlay(frame);
    }
    // A skipped run does not advance the index, so the good pair below is the first real run and
    // brings it to 1.
    EXPECT_EQ(motion->overlay_frame_index, 0u);
    motion->OnGBufferPass(good_depth);
    motion->Overlay(good_frame);
    EXPECT_EQ(motion->overlay_frame_index, 1u);
    EXPECT_EQ(out.Text(), chosen->line);
}

class CameraMotionOverlaySkip : public ::testing::TestWithParam<const char*> {};

// Every case gets its own process, since the report comes once per process and a second case in
// the same one would print nothing.
TEST_P(CameraMotionOverlaySkip, ReportedOncePerProcess) {
    const ChildResult result =
        RunTestInChild("CameraMotionOverlayChild.ReportsOneSkip",
                       {{"ZYRN_DEBUG_MOTION", "1"}, {"ZYRN_TEST_OVERLAY_SKIP", GetParam()}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraMotionOverlaySkip,
                         ::testing::Values("d24s8", "sizes", "format", "large"),
                         [](const auto& info) { return std::string{info.param}; });

// The 200th run prints the cameras, formatted as Python's % formats them;
// the 199 before it print nothing.
TEST_F(CameraMotionOverlayChild, PrintsTheCamerasEvery200thRun) {
    ZYRN_CHILD_ONLY();
    const Model model{"log"};
    // The script runs a second time to get the raw text: Model splits lines into words and would
    // lose the spacing and line breaks that are compared here.
    const std::string output = CommandOutput(fmt::format(
        "python3 '{}' log", SourcePath("tests/video_core/renderer_vulkan/camera_motion_model.py")));
    const std::size_t text = output.find("text\n");
    ASSERT_NE(text, std::string::npos) << output;
    // The expected printout is everything after the marker line; 5 is the length of "text" and its
    // line break.
    const std::string expected = output.substr(text + 5);
    const Common::SlotId depth = Place(DepthAddress, DepthInfo(8, 8));
    const Common::SlotId frame = Place(FrameAddress, ColorInfo(8, 8));
    Cameras(model.Camera("previous"), model.Camera("current"));
    motion->OnGBufferPass(depth);
    {
        // This capture ends with its block, before the next one starts, so the silence of the
        // first 199 runs and the text of the 200th are checked separately.
        StdoutCapture out;
        for (int run = 1; run < 200; ++run) {
            motion->Overlay(frame);
            // Retires the finished work at runs 50, 100 and 150, so that what the runs leave
            // pending does not pile up over all 199.
            if (run % 50 == 0) {
                RetireGpuWork();
            }
        }
        EXPECT_EQ(out.Text(), "");
    }
    StdoutCapture out;
    motion->Overlay(frame);
    EXPECT_EQ(out.Text(), expected);
}

class CameraMotionOverlay : public ::testing::TestWithParam<const char*> {};

// Runs the named test in a process where the debug switch is set before the fixture is
// constructed. ReportsOneSkip is not in the list below because it also needs the variable that
// selects its case, which CameraMotionOverlaySkip supplies.
TEST_P(CameraMotionOverlay, InAChild) {
    const ChildResult result = RunTestInChild(
        std::string{"CameraMotionOverlayChild."} + GetParam(), {{"ZYRN_DEBUG_MOTION", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Runs, CameraMotionOverlay,
                         ::testing::Values("MatchesTheModel", "SecondRunReadsTheFirstRunsWords",
                                           "TintsOfModeZero", "RunsAtReadyDisplayPasses",
                                           "PrintsTheCamerasEvery200thRun"),
                         [](const auto& info) { return std::string{info.param}; });

} // namespace vk_camera_motion_test
} // namespace ZyrnTest
