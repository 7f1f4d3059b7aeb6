// Draw recording on lavapipe under validation: the commands each recording
// road leaves (direct, recorder synchronised by bit 4, deferred into
// chunks), the second pass, displayed-frame starts, the viewport jitter,
// and indirect draws against the same draw made directly.
#include <unistd.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_block.h"
#include "common/zyrn_stats.h"
#include "disabled_optimizations.h"
#include "support/child_process.h"
#include "texture_cache/guest_descriptors.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "vk_draw_spy.h"
#include "vk_draw_state_rig.h"

namespace ZyrnTest {
namespace vk_rasterizer_draw_test {

namespace Reg = Vulkan::Reg;
using Core::DisabledOptimization;
using Core::OptimizationMask;

u32 Word(float value) {
    return std::bit_cast<u32>(value);
}
u32 Corner(u32 x, u32 y) {
    return (x & 0xFFFF) | (y << 16);
}

constexpr u32 Graphics = VK_PIPELINE_BIND_POINT_GRAPHICS;

// A 64 x 64 colour target drawn with the full-screen triangle.
class DrawRecordTest : public DrawStateTest {
protected:
    static constexpr u64 TargetAddress = GuestStart + (1ull << 20);
    static constexpr u64 ArgumentAddress = GuestStart + (4ull << 20);
    static constexpr u64 IndexAddress = GuestStart + (6ull << 20);

    void SetUp() override {
        DrawStateTest::SetUp();
        auto& r = Regs().reg_array;
        r[Reg::CbColorControl] = 1u << 4;
        Regs().color_buffers[0] = ColorTarget({.address = TargetAddress});
        r[Reg::CbTargetMask] = 0xF;
        r[Reg::PaScScreenScissorBr] = Corner(64, 64);
        r[Reg::PaScWindowScissorBr] = Corner(0x7FFF, 0x7FFF);
        r[Reg::PaScGenericScissorBr] = Corner(64, 64);
        const std::array<float, 6> viewport{32.0f, 32.0f, 32.0f, 32.0f, 0.5f, 0.5f};
        for (u32 i = 0; i < 6; ++i) {
            r[Reg::PaClVportXscale0 + i] = Word(viewport[i]);
        }
        r[Reg::PaClVteCntl] = 0x3F;
        r[Reg::VgtPrimitiveType] = 4;
        SetCount(3, 1);
        spy.emplace();
    }
    void TearDown() override {
        spy.reset();
        DrawStateTest::TearDown();
    }
    // 16-bit indices at IndexAddress; guest memory starts as zeros.
    void SetIndexBuffer() {
        auto& r = Regs().reg_array;
        r[Reg::VgtDmaBase] = static_cast<u32>(IndexAddress);
        r[Reg::VgtDmaBaseHi] = static_cast<u32>(IndexAddress >> 32);
        r[Reg::VgtDmaIndexType] = 0;
    }
    void SetCount(u32 count, u32 instances) {
        Regs().reg_array[Reg::VgtNumIndices] = count;
        Regs().reg_array[Reg::VgtNumInstances] = instances;
    }
    Vulkan::GraphicsPipeline& Plain() {
        return MakePipeline(DrawKey(0b1), true);
    }
    Vulkan::GraphicsPipeline& Squared() {
        constexpr u32 MinSrcDstColor = (1u << 30) | 2 | (2 << 5) | (8 << 8);
        Vulkan::GraphicsPipelineKey key = DrawKey(0b1);
        key.blend_controls[0] = MinSrcDstColor;
        return MakePipeline(key, true);
    }
    static std::string Bind(vk::Pipeline pipeline) {
        return "bind " + std::to_string(Graphics) + " " +
               std::to_string(reinterpret_cast<u64>(static_cast<VkPipeline>(pipeline)));
    }
    // The bind and draw commands recorded so far, after the recorder replayed.
    std::vector<std::string> Recorded() {
        scheduler->SyncRecording();
        return spy->Take();
    }

    // Hooked once the device's entry points are loaded.
    std::optional<DrawSpy> spy;
};

TEST_F(DrawRecordTest, DirectDrawBindsAndDrawsWithTheRegisterCounts) {
    Vulkan::GraphicsPipeline& pipeline = Plain();
    SetCount(3, 0);
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    // No recorder: the commands are in the command buffer at once.
    EXPECT_EQ(spy->Take(), (std::vector<std::string>{Bind(*pipeline.pipeline), "draw 3 1 0 0"}));
}

// The second-pass pipeline draws the identical draw again.
TEST_F(DrawRecordTest, SecondPassPipelineBindsAndDrawsAgain) {
    Vulkan::GraphicsPipeline& pipeline = Squared();
    ASSERT_TRUE(pipeline.GetSquaringPipeline());
    SetCount(3, 2);
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_EQ(spy->Take(),
              (std::vector<std::string>{Bind(*pipeline.pipeline), "draw 3 2 0 0",
                                        Bind(pipeline.GetSquaringPipeline()), "draw 3 2 0 0"}));
}

// An indexed draw starts at index 0 with the register's vertex offset; its
// index offset moves the index-buffer binding instead, which then holds the
// indices from that one on.
TEST_F(DrawRecordTest, IndexedDrawStartsAtIndexZeroAndOffsetsTheBinding) {
    constexpr u32 VgtIndxOffset = 0xA102;
    Vulkan::GraphicsPipeline& pipeline = Plain();
    SetIndexBuffer();
    const std::array<u16, 8> indices{0, 1, 2, 0, 2, 1, 2, 0};
    std::memcpy(reinterpret_cast<void*>(IndexAddress), indices.data(), sizeof(indices));
    Regs().reg_array[VgtIndxOffset] = 4;
    rasterizer->DrawRecord(&pipeline, nullptr, true, 0);
    rasterizer->DrawRecord(&pipeline, nullptr, true, 5);
    const std::string bind = Bind(*pipeline.pipeline);
    EXPECT_EQ(spy->Take(),
              (std::vector<std::string>{bind, "indexed 3 1 0 4 0", bind, "indexed 3 1 0 4 0"}));
    scheduler->Finish();
    // Ranges this small are copied into the stream buffer.
    const VideoCore::StreamBuffer& stream = rasterizer->GetBufferCache().GetStreamBuffer();
    const auto bindings = spy->TakeIndexBindings();
    ASSERT_EQ(bindings.size(), 2u);
    for (u32 draw = 0; draw < 2; ++draw) {
        SCOPED_TRACE(draw);
        ASSERT_EQ(bindings[draw].first, static_cast<VkBuffer>(stream.Handle()));
        std::array<u16, 3> bound;
        std::memcpy(bound.data(), stream.MappedData().data() + bindings[draw].second,
                    sizeof(bound));
        const u32 first = draw == 0 ? 0 : 5;
        EXPECT_EQ(bound, (std::array<u16, 3>{indices[first], indices[first + 1],
                                             indices[first + 2]}));
    }
}

// Every draw packet is counted, whatever becomes of the draw.
TEST_F(DrawRecordTest, EveryDrawIsCountedEvenWhenDropped) {
    DisabledOptimizations no_pipe{OptimizationMask(DisabledOptimization::DrawPipe)};
    Regs().reg_array[Reg::VgtPrimitiveType] = 0; // no primitive: the filter drops it
    const u64 draws = ZyrnStats::draws.load();
    rasterizer->Draw(false, 0, nullptr);
    rasterizer->Draw(true, 0, nullptr);
    EXPECT_EQ(ZyrnStats::draws.load(), draws + 2);
    EXPECT_TRUE(spy->Take().empty());
}

class DeferredDrawRecordTest : public DrawRecordTest {
protected:
    bool Deferred() const override {
        return true;
    }
};

TEST_F(DeferredDrawRecordTest, DrawWaitsInTheChunkForTheRecorder) {
    Vulkan::GraphicsPipeline& pipeline = Squared();
    // The first draw uploads its target, which records directly.
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    Recorded();
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_FALSE(scheduler->IsRecordingDirect());
    EXPECT_TRUE(spy->Take().empty());
    EXPECT_EQ(Recorded(),
              (std::vector<std::string>{Bind(*pipeline.pipeline), "draw 3 1 0 0",
                                        Bind(pipeline.GetSquaringPipeline()), "draw 3 1 0 0"}));
}

TEST_F(DeferredDrawRecordTest, Bit4SynchronisesAndRecordsDirectly) {
    Vulkan::GraphicsPipeline& pipeline = Squared();
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    Recorded();
    DisabledOptimizations bits{OptimizationMask(DisabledOptimization::DeferredRecording)};
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    // In the command buffer without a sync: the draw did not wait in a chunk.
    EXPECT_EQ(spy->Take(),
              (std::vector<std::string>{Bind(*pipeline.pipeline), "draw 3 1 0 0",
                                        Bind(pipeline.GetSquaringPipeline()), "draw 3 1 0 0"}));
}

// A chunk without room for the draw command is closed: the command opens
// a fresh chunk, and the recorder replays both in order.
TEST_F(DeferredDrawRecordTest, FullChunkPutsTheDrawAtTheStartOfAFreshOne) {
    using Command = Vulkan::RecordChunk::TypedCommand<Vulkan::DrawCommand>;
    constexpr u64 CommandBytes = (sizeof(Command) + 7) & ~u64{7};
    constexpr u64 HeaderBytes = sizeof(Vulkan::RecordChunk::CommandBase);
    // A filler that leaves less room than one draw command.
    constexpr u64 FillerBytes = Vulkan::RecordChunk::PayloadSize - CommandBytes + 8;
    struct Filler {
        std::array<u8, FillerBytes - HeaderBytes - 8> bytes;
        std::vector<const void*>* seen;
        void operator()(vk::CommandBuffer) const {
            seen->push_back(this);
        }
    };
    spy->forward = false;
    const vk::Pipeline handle = *Plain().pipeline;
    std::vector<const void*> seen;
    auto filler = std::make_unique<Filler>();
    filler->seen = &seen;
    scheduler->Record(*filler);
    scheduler->Record(Vulkan::DrawCommand{.indexed = 0,
                                          .count = 3,
                                          .instance_count = 1,
                                          .vertex_offset = 0,
                                          .first_instance = 0,
                                          .pipeline = handle,
                                          .second_pass = {}});
    scheduler->Record([&seen](vk::CommandBuffer) {
        seen.push_back(nullptr);
    });
    struct Marker {
        std::vector<const void*>* seen;
        void operator()(vk::CommandBuffer) const {
            seen->push_back(this);
        }
    };
    scheduler->Record(Marker{&seen});
    EXPECT_EQ(Recorded().size(), 2u);
    ASSERT_EQ(seen.size(), 3u);
    // The filler sits at the old chunk's start; the draw command comes
    // right before the two markers, outside the old chunk.
    const auto old_chunk = reinterpret_cast<std::uintptr_t>(seen[0]) - HeaderBytes;
    const auto marker_command = reinterpret_cast<std::uintptr_t>(seen[2]) - HeaderBytes;
    const u64 lambda_bytes = 24; // header and one captured reference
    const auto draw_command = marker_command - CommandBytes - lambda_bytes;
    EXPECT_TRUE(draw_command + CommandBytes <= old_chunk ||
                draw_command >= old_chunk + Vulkan::RecordChunk::PayloadSize);
}

} // namespace vk_rasterizer_draw_test
} // namespace ZyrnTest

namespace ZyrnTest {
namespace vk_rasterizer_draw_test {

// Every draw into a display buffer starts a displayed frame while a camera
// motion switch is on; a changed upscaler configuration resets object motion.
TEST_F(DrawRecordTest, DisplayBufferDrawsStartDisplayedFrames) {
    Vulkan::GraphicsPipeline& pipeline = Plain();
    Vulkan::CameraMotion& camera = rasterizer->GetCameraMotion();
    Vulkan::TemporalUpscaler& upscaler = rasterizer->GetUpscaler();
    Vulkan::ObjectMotion& motion = rasterizer->GetObjectMotion();
    camera.debug_overlay = false;
    camera.motion_generation = true;
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_EQ(motion.frame, 0u) << "not a display buffer yet";

    Vulkan::FrameCapture::AddDisplayBuffer(TargetAddress);
    const u64 frames = ZyrnStats::gpu_frames.load();
    upscaler.jitter = {0.25f, -0.5f};
    for (int draw = 0; draw < 2; ++draw) {
        rasterizer->scene_pass = true;
        rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
        EXPECT_FALSE(rasterizer->scene_pass);
    }
    EXPECT_EQ(motion.frame, 2u);
    EXPECT_EQ(motion.serial, 2u);
    EXPECT_EQ(ZyrnStats::gpu_frames.load(), frames + 2);
    EXPECT_EQ(camera.jitter, (std::array<float, 2>{0.25f, -0.5f}));
    EXPECT_EQ(camera.previous_jitter, (std::array<float, 2>{0.25f, -0.5f}));

    upscaler.configuration_changed = true;
    upscaler.jitter_off = true;
    camera.history_valid = {true, true};
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_EQ(motion.serial, 2u + 2 + 1);
    EXPECT_EQ(camera.history_valid, (std::array<bool, 2>{false, false}));
    EXPECT_EQ(camera.previous_jitter, (std::array<float, 2>{0.25f, -0.5f}));
    EXPECT_EQ(camera.jitter, (std::array<float, 2>{0.0f, 0.0f}));

    camera.motion_generation = false;
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_EQ(motion.frame, 3u) << "both camera switches off";
    camera.debug_overlay = true;
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_EQ(motion.frame, 4u);
}

class DrawRecordChild : public DrawRecordTest {};

// ZYRN_SCENE_DEBUG names a trigger file: the first frame start after it
// appears deletes it and turns the switch on; the next turns it off.
TEST_F(DrawRecordChild, SceneDebugTriggerFile) {
    ZYRN_CHILD_ONLY();
    const char* trigger = std::getenv("ZYRN_SCENE_DEBUG");
    ASSERT_NE(trigger, nullptr);
    Vulkan::GraphicsPipeline& pipeline = Plain();
    rasterizer->GetCameraMotion().motion_generation = true;
    Vulkan::FrameCapture::AddDisplayBuffer(TargetAddress);
    for (const bool create : {true, false, true}) {
        if (create) {
            std::ofstream{trigger} << "on\n";
        }
        rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
        EXPECT_EQ(rasterizer->scene_diagnostics, create);
        EXPECT_EQ(rasterizer->GetSceneTargets().debug_frame, create);
        EXPECT_NE(::access(trigger, F_OK), 0);
    }
}

TEST(DrawRecordScene, DebugSwitchFollowsTheTriggerFile) {
    const std::string trigger = ::testing::TempDir() + "zyrn-scene-trigger";
    ::unlink(trigger.c_str());
    const ChildResult result =
        RunTestInChild("DrawRecordChild.SceneDebugTriggerFile", {{"ZYRN_SCENE_DEBUG", trigger}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// The display pass ends the frame on its own colour target: the overlay
// paints the 64 x 64 display target, not the 32 x 32 one the draw before it
// rendered into (which it would refuse for differing from the depth).
TEST_F(DrawRecordChild, OverlayPaintsTheDisplayPassTarget) {
    ZYRN_CHILD_ONLY();
    constexpr u64 DepthAddress = GuestStart + (8ull << 20);
    constexpr u64 SmallAddress = GuestStart + (2ull << 20);
    constexpr u64 BlockAddress = GuestStart + (12ull << 20);
    Vulkan::CameraMotion& camera = rasterizer->GetCameraMotion();
    ASSERT_TRUE(camera.debug_overlay);
    Regs().depth_buffer = DepthTarget({.z_read = DepthAddress, .z_write = DepthAddress});
    Regs().reg_array[Reg::DbDepthControl] = DepthControlFields::ZEnable |
                                            DepthControlFields::ZWrite |
                                            DepthControlFields::ZFunc(DepthControlFields::Less);
    // The pipeline has no depth attachment: the draws are captured, not sent.
    spy->forward = false;
    Vulkan::GraphicsPipeline& pipeline = Plain();
    WriteCameraBlock(BlockAddress, {});
    camera.OnConstants(BlockAddress);
    camera.OnDisplayPass({});
    camera.OnConstants(BlockAddress);

    Regs().color_buffers[0] = ColorTarget({.address = SmallAddress, .pitch = 32, .slice = 32 * 32});
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    camera.OnGBufferPass(rasterizer->depth_target.image_id);
    ASSERT_TRUE(camera.Ready());

    Regs().color_buffers[0] = ColorTarget({.address = TargetAddress});
    Vulkan::FrameCapture::AddDisplayBuffer(TargetAddress);
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_EQ(camera.overlay_frame_index, 1u) << "the overlay ran";
    EXPECT_EQ(Log().find("overlay skipped"), std::string::npos) << Log();
    EXPECT_FALSE(camera.SceneDepth()) << "the frame ended";
}

TEST(DrawRecordScene, OverlayPaintsTheDisplayPassTarget) {
    const ChildResult result = RunTestInChild("DrawRecordChild.OverlayPaintsTheDisplayPassTarget",
                                              {{"ZYRN_DEBUG_MOTION", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// The upscaler's jitter moves scene-depth draws, except small full-screen
// ones; a depth target that is not the scene depth gets none.
TEST_F(DrawRecordTest, JitterOnSceneDepthDrawsExceptSmallOnes) {
    constexpr u64 DepthAddress = GuestStart + (8ull << 20);
    Regs().depth_buffer = DepthTarget({.z_read = DepthAddress, .z_write = DepthAddress});
    Regs().reg_array[Reg::DbDepthControl] = DepthControlFields::ZEnable |
                                            DepthControlFields::ZWrite |
                                            DepthControlFields::ZFunc(DepthControlFields::Less);
    // The pipeline has no depth attachment: the draws are captured, not sent.
    spy->forward = false;
    // No displayed-frame starts, which would forget the scene depth: the
    // display-buffer list is the process's, and other tests fill it.
    rasterizer->GetCameraMotion().debug_overlay = false;
    rasterizer->GetCameraMotion().motion_generation = false;
    Vulkan::GraphicsPipeline& pipeline = Plain();
    Vulkan::TemporalUpscaler& upscaler = rasterizer->GetUpscaler();
    upscaler.enabled = true;
    upscaler.jitter = {0.125f, -0.25f};
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    const Common::SlotId depth = rasterizer->depth_target.image_id;
    ASSERT_TRUE(depth);
    EXPECT_EQ(rasterizer->raster_offset, (std::array<float, 2>{0.0f, 0.0f})) << "not scene depth";
    rasterizer->GetCameraMotion().OnGBufferPass(depth);
    struct JitterCase {
        u32 count;
        u32 instances;
        bool jitter_off;
        bool jittered;
    };
    for (const JitterCase c : {JitterCase{6, 1, false, false}, JitterCase{6, 2, false, true},
                               JitterCase{7, 1, false, true}, JitterCase{3, 0, false, false},
                               JitterCase{36, 1, true, false}}) {
        SCOPED_TRACE(c.count);
        SetCount(c.count, c.instances);
        upscaler.jitter_off = c.jitter_off;
        rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
        const std::array<float, 2> none{0.0f, 0.0f};
        EXPECT_EQ(rasterizer->raster_offset, c.jittered ? upscaler.jitter : none);
    }
    // An indirect draw's size is unknown: jittered even where the counts are small.
    SetCount(6, 1);
    upscaler.jitter_off = false;
    using IndirectDraw = Vulkan::VulkanRasterizer::IndirectDraw;
    rasterizer->DrawIndirectRecord(&pipeline, false, IndirectDraw{ArgumentAddress, 0, 16, 1});
    EXPECT_EQ(rasterizer->raster_offset, upscaler.jitter);
    upscaler.enabled = false;
    SetCount(36, 1);
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_EQ(rasterizer->raster_offset, (std::array<float, 2>{0.0f, 0.0f}));
    spy->Take();
}

} // namespace vk_rasterizer_draw_test
} // namespace ZyrnTest

namespace ZyrnTest {
namespace vk_rasterizer_draw_test {

class IndirectDrawTest : public DrawRecordTest {
protected:
    using IndirectDraw = Vulkan::VulkanRasterizer::IndirectDraw;

    void WriteArguments(u64 address, std::span<const u32> words) {
        std::memcpy(reinterpret_cast<void*>(address), words.data(), words.size_bytes());
    }
    // The colour target's pixels after everything recorded so far.
    std::vector<u8> ReadTarget() {
        scheduler->EndRendering();
        VideoCore::Image& image =
            rasterizer->GetTextureCache().GetImage(rasterizer->color_targets[0].image_id);
        runtime->Transit(&image, vk::ImageLayout::eTransferSrcOptimal,
                         vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead,
                         std::nullopt);
        runtime->FlushBarriers();
        const vk::Device device = GetInstance().GetDevice();
        constexpr u32 Bytes = 64 * 64 * 4;
        const vk::UniqueBuffer buffer =
            device.createBufferUnique({{}, Bytes, vk::BufferUsageFlagBits::eTransferDst}).value;
        const auto needs = device.getBufferMemoryRequirements(*buffer);
        const auto memory = GetInstance().GetPhysicalDevice().getMemoryProperties();
        u32 type = 0;
        const auto wanted =
            vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
        while (type < memory.memoryTypeCount &&
               (((needs.memoryTypeBits >> type) & 1) == 0 ||
                (memory.memoryTypes[type].propertyFlags & wanted) != wanted)) {
            ++type;
        }
        const vk::UniqueDeviceMemory backing =
            device.allocateMemoryUnique({needs.size, type}).value;
        EXPECT_EQ(device.bindBufferMemory(*buffer, *backing, 0), vk::Result::eSuccess);
        const vk::BufferImageCopy copy{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {64, 64, 1}};
        scheduler->CommandBuffer().copyImageToBuffer(
            image.backing->image.Handle(), vk::ImageLayout::eTransferSrcOptimal, *buffer, copy);
        scheduler->Finish();
        std::vector<u8> pixels(Bytes);
        void* mapped = device.mapMemory(*backing, 0, Bytes).value;
        std::memcpy(pixels.data(), mapped, Bytes);
        device.unmapMemory(*backing);
        return pixels;
    }
    // Draws into the top-left quarter of a fresh target at `target`.
    void UseTarget(u64 target) {
        Regs().color_buffers[0] = ColorTarget({.address = target});
        const std::array<float, 6> quarter{16.0f, 16.0f, 16.0f, 16.0f, 0.5f, 0.5f};
        for (u32 i = 0; i < 6; ++i) {
            Regs().reg_array[Reg::PaClVportXscale0 + i] = Word(quarter[i]);
        }
    }
};

// The same draw made directly and from arguments the GPU reads renders the
// same pixels; zero instances in the arguments draw nothing.
TEST_F(IndirectDrawTest, IndirectDrawRendersAsTheDirectDraw) {
    Vulkan::GraphicsPipeline& pipeline = Plain();
    UseTarget(GuestStart + (1ull << 20));
    SetCount(3, 1);
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    const std::vector<u8> direct = ReadTarget();

    UseTarget(GuestStart + (2ull << 20));
    SetCount(999, 7); // not read by an indirect draw
    const std::array<u32, 4> arguments{3, 1, 0, 0};
    WriteArguments(ArgumentAddress, arguments);
    rasterizer->DrawIndirectRecord(&pipeline, false, IndirectDraw{ArgumentAddress, 0, 16, 1});
    const std::vector<u8> indirect = ReadTarget();
    EXPECT_EQ(indirect, direct);
    EXPECT_EQ(direct[0], 255u) << "the quarter is drawn";
    EXPECT_EQ(direct[(63 * 64 + 63) * 4], 0u) << "the rest is not";

    UseTarget(GuestStart + (3ull << 20));
    const std::array<u32, 4> no_instances{3, 0, 0, 0};
    WriteArguments(ArgumentAddress + 64, no_instances);
    rasterizer->DrawIndirectRecord(&pipeline, false, IndirectDraw{ArgumentAddress + 64, 0, 16, 1});
    EXPECT_EQ(ReadTarget(), std::vector<u8>(64 * 64 * 4, 0));
    const std::string bind = Bind(*pipeline.pipeline);
    EXPECT_EQ(spy->Take(), (std::vector<std::string>{bind, "draw 3 1 0 0", bind, "indirect 1 16",
                                                     bind, "indirect 1 16"}));
}

// Which indirect command each kind of draw records.
TEST_F(IndirectDrawTest, CommandFollowsIndexingAndCountWord) {
    Vulkan::GraphicsPipeline& plain = Plain();
    Vulkan::GraphicsPipeline& squared = Squared();
    SetIndexBuffer();
    const std::array<u32, 5 * 8> zeros{};
    WriteArguments(ArgumentAddress, zeros);
    const u64 count_word = ArgumentAddress + 0x1000;
    const std::array<u32, 1> count{2};
    WriteArguments(count_word, count);
    struct KindCase {
        const char* name;
        Vulkan::GraphicsPipeline* pipeline;
        bool indexed;
        IndirectDraw draw;
        std::vector<std::string> commands;
    };
    const std::string bind = Bind(*plain.pipeline);
    const std::vector<KindCase> cases{
        {"single", &plain, false, {ArgumentAddress, 0, 16, 1}, {bind, "indirect 1 16"}},
        {"single indexed",
         &plain,
         true,
         {ArgumentAddress, 0, 20, 1},
         {bind, "indexed indirect 1 20"}},
        {"multi with count",
         &plain,
         false,
         {ArgumentAddress, count_word, 16, 8},
         {bind, "indirect count 8 16"}},
        {"multi indexed with count",
         &plain,
         true,
         {ArgumentAddress, count_word, 20, 8},
         {bind, "indexed indirect count 8 20"}},
        {"multi without count",
         &plain,
         false,
         {ArgumentAddress, 0, 16, 8},
         {bind, "indirect 8 16"}},
        {"second pass",
         &squared,
         false,
         {ArgumentAddress, 0, 16, 1},
         {Bind(*squared.pipeline), "indirect 1 16", Bind(squared.GetSquaringPipeline()),
          "indirect 1 16"}},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        rasterizer->DrawIndirectRecord(c.pipeline, c.indexed, c.draw);
        EXPECT_EQ(Recorded(), c.commands);
    }
}

// A single indirect draw reads one record and no byte more: records that
// end where guest memory ends are drawn.
TEST_F(IndirectDrawTest, SingleIndirectDrawReadsOneRecord) {
    Vulkan::GraphicsPipeline& pipeline = Plain();
    SetIndexBuffer();
    const u64 end = GuestStart + GuestWindow;
    const std::string bind = Bind(*pipeline.pipeline);
    rasterizer->DrawIndirectRecord(&pipeline, false, IndirectDraw{end - 16, 0, 16, 1});
    EXPECT_EQ(Recorded(), (std::vector<std::string>{bind, "indirect 1 16"}));
    rasterizer->DrawIndirectRecord(&pipeline, true, IndirectDraw{end - 20, 0, 20, 1});
    EXPECT_EQ(Recorded(), (std::vector<std::string>{bind, "indexed indirect 1 20"}));
}

// Arguments Vulkan or the guest memory cannot take drop the draw before
// anything is bound; one log line per refused stride value.
TEST_F(IndirectDrawTest, BadArgumentsDropTheDraw) {
    Vulkan::GraphicsPipeline& pipeline = Plain();
    const u64 unmapped = GuestStart + GuestWindow;
    for (const IndirectDraw& draw : {
             IndirectDraw{ArgumentAddress, 0, 12, 4},         // stride below a record
             IndirectDraw{ArgumentAddress, 0, 18, 2},         // not a multiple of 4
             IndirectDraw{ArgumentAddress, 0, 16, 0},         // no records
             IndirectDraw{ArgumentAddress, 0, 0x80000000, 3}, // more than 4 GiB
             IndirectDraw{ArgumentAddress, 0, 0x80000000, 2}, // 4 GiB: 0 in 32 bits
             IndirectDraw{unmapped - 8, 0, 16, 1},            // runs past guest memory
             IndirectDraw{ArgumentAddress, unmapped, 16, 4},  // count word not guest memory
         }) {
        SCOPED_TRACE(::testing::Message() << draw.size << " x " << draw.count);
        rasterizer->DrawIndirectRecord(&pipeline, false, draw);
        EXPECT_TRUE(Recorded().empty());
        EXPECT_TRUE(rasterizer->bound_images.empty());
    }
    rasterizer->DrawIndirectRecord(&pipeline, false, IndirectDraw{ArgumentAddress, 0, 12, 4});
    const std::string log = Log();
    const std::string line = "Indirect draw with stride 12";
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos);
    EXPECT_NE(log.find("Indirect draw with stride 18"), std::string::npos);
    EXPECT_NE(log.find("2 records of stride 2147483648 span 4294967296 bytes"), std::string::npos);
}

class DeferredIndirectDrawTest : public IndirectDrawTest {
protected:
    bool Deferred() const override {
        return true;
    }
};

// The second pass on the deferred road and on the road bit 4 takes.
TEST_F(DeferredIndirectDrawTest, SecondPassOnEveryRecordingRoad) {
    Vulkan::GraphicsPipeline& pipeline = Squared();
    const std::vector<std::string> twice{Bind(*pipeline.pipeline), "indirect 1 16",
                                         Bind(pipeline.GetSquaringPipeline()), "indirect 1 16"};
    const IndirectDraw draw{ArgumentAddress, 0, 16, 1};
    // The first draw uploads its target, which records directly.
    rasterizer->DrawIndirectRecord(&pipeline, false, draw);
    Recorded();
    rasterizer->DrawIndirectRecord(&pipeline, false, draw);
    EXPECT_TRUE(spy->Take().empty()) << "waits in the chunk";
    EXPECT_EQ(Recorded(), twice);
    DisabledOptimizations bits{OptimizationMask(DisabledOptimization::DeferredRecording)};
    rasterizer->DrawIndirectRecord(&pipeline, false, draw);
    EXPECT_EQ(spy->Take(), twice) << "recorded at once";
}

} // namespace vk_rasterizer_draw_test
} // namespace ZyrnTest

namespace ZyrnTest {
namespace vk_rasterizer_draw_test {

// A draw whose bindings are refused releases its targets: left bound, they
// would fill the bound-image list until every later draw is refused.
TEST_F(DrawRecordTest, RefusedBindingsLeaveNothingBound) {
    Vulkan::GraphicsPipeline& pipeline = Plain();
    auto& vertex =
        const_cast<Shader::Info&>(*pipeline.infos[static_cast<u32>(Shader::SwStage::Vertex)]);
    const auto mask = vertex.user_data_mask;
    vertex.user_data_mask = 1u << 20; // a user-data register past the push block
    for (u32 draw = 0; draw < Vulkan::VulkanRasterizer::MaxBoundImages + 2; ++draw) {
        rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
        ASSERT_TRUE(rasterizer->bound_images.empty()) << draw;
    }
    EXPECT_TRUE(spy->Take().empty());
    vertex.user_data_mask = mask;
    rasterizer->DrawRecord(&pipeline, nullptr, false, 0);
    EXPECT_EQ(spy->Take(), (std::vector<std::string>{Bind(*pipeline.pipeline), "draw 3 1 0 0"}));
}

} // namespace vk_rasterizer_draw_test
} // namespace ZyrnTest
