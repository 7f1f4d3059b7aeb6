// The render-pass begin on lavapipe: attachments, layouts, clears, render
// area and the render-state memo; pass labels for the GPU profiler, their
// ids checked with xxhsum; scene-pass reduction and upscaler redirection
// with the scene targets and the upscaler set up by the tests.
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "core/runtime.h"
#include "engine_state.h"
#include "support/stderr_capture.h"
#include "texture_cache/guest_descriptors.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_pass_marking.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "disabled_optimizations.h"
#include "vk_draw_state_rig.h"

namespace ZyrnTest {
namespace vk_rasterizer_render_pass_test {

using Vulkan::RenderState;
using Vulkan::VulkanRasterizer;
namespace Reg = Vulkan::Reg;
using namespace DepthControlFields;

// Indexes into reg_array for the two clear values. The depth one holds the bits of a float, the
// stencil one a plain integer.
constexpr u32 DbStencilClear = 0xA00A;
constexpr u32 DbDepthClear = 0xA00B;
constexpr u32 RenderDepthClear = 1u << 0;
constexpr u32 RenderStencilClear = 1u << 1;

// Compares padding bytes as well, so a served state equals a built one only when it is a whole
// copy. This also relies on unused fields being zero rather than left unset.
bool SameBytes(const RenderState& a, const RenderState& b) {
    return std::memcmp(&a, &b, sizeof(RenderState)) == 0;
}

// RenderState keeps its layouts as plain numbers; the cast gives them back their type, so failures
// print a name.
vk::ImageLayout LayoutOf(u32 value) {
    return static_cast<vk::ImageLayout>(value);
}

// Small targets of 64 x 64 texels one MiB apart; large ones (1920 x 1080
// and the like) in a second window.
class RenderPassTest : public DrawStateTest {
protected:
    // The large window begins where the small one ends. Colour targets lie 4 MiB apart, and a 1920
    // x 1080 target with one byte a texel needs about 2 MiB. Indexes below 16 end before the depth
    // surface at 64 MiB.
    static constexpr u64 BigStart = GuestStart + GuestWindow;
    static constexpr u64 BigWindow = 96ull << 20;
    static constexpr u64 DepthAddress = GuestStart + (12ull << 20);
    static constexpr u64 HtileAddress = GuestStart + (14ull << 20);
    static constexpr u64 BigDepthAddress = BigStart + (64ull << 20);

    // Slot 0 starts one MiB in, which leaves the first MiB free; the feedback-loop test puts a
    // buffer there. Slot 7 starts at 8 MiB, below the CMasks at 10 MiB.
    static u64 TargetAddress(u32 n) {
        return GuestStart + (n + 1) * (1ull << 20);
    }
    static u64 CmaskAddress(u32 n) {
        return GuestStart + (10ull << 20) + n * 0x1000;
    }
    static u64 BigAddress(u32 n) {
        return BigStart + n * (4ull << 20);
    }

    // The extra window is mapped first and then announced through the map hook, since surfaces at
    // addresses in it are looked up later. Colour output is switched on because with mode 0 a pass
    // has no colour targets.
    void SetUp() override {
        DrawStateTest::SetUp();
        ASSERT_TRUE(StandinEngine::MapGuest(BigStart, BigWindow, true));
        StandinEngine::Hooks().map(BigStart, BigWindow);
        Regs().reg_array[Reg::CbColorControl] = 1u << 4; // normal colour output
    }
    void TearDown() override {
        // Cleared ahead of the base's teardown, so nothing done there can mark a pass through a
        // profiler that a test owned.
        Vulkan::GpuProfiler::instance_ptr = nullptr;
        DrawStateTest::TearDown();
    }

    // A zero address or CMask means the slot's default, so a test cannot ask for a zero one here.
    // Mask bits are added and not removed: slot 2 adds 0xF00, and slots set earlier stay enabled.
    void SetColor(u32 n, ColorFields fields = {}) {
        if (fields.address == 0) {
            fields.address = TargetAddress(n);
        }
        if (fields.cmask == 0) {
            fields.cmask = CmaskAddress(n);
        }
        Regs().color_buffers[n] = ColorTarget(fields);
        Regs().reg_array[Reg::CbTargetMask] |= 0xFu << (4 * n);
    }
    // A linear 1920 x 1080 R8 target, or `width` x `height`.
    void SetBigColor(u32 n, u32 width = 1920, u32 height = 1080) {
        // The pitch and the slice are in texels, and R8 has one byte each, so the slice is simply
        // width times height. The linear layout keeps the image at exactly the size asked for.
        SetColor(n, {.address = BigAddress(n),
                     .pitch = width,
                     .slice = width * height,
                     .format = AmdGpu::DataFormat::Format8,
                     .linear_general = true});
    }
    // When z_read is zero both depth bases take the default, so a z_write given alone is replaced
    // too. The HTile base register counts in units of 256 bytes, hence the shift by 8.
    void SetDepth(u32 control = ZEnable | ZWrite | ZFunc(Less), DepthFields fields = {}) {
        if (fields.z_read == 0) {
            fields.z_read = fields.z_write = DepthAddress;
        }
        Regs().depth_buffer = DepthTarget(fields);
        Regs().reg_array[Reg::DbDepthControl] = control;
        Regs().reg_array[Reg::DbHtileDataBase] = static_cast<u32>(HtileAddress >> 8);
    }
    // A 16-bit depth surface with the same extent as SetBigColor's default, which lets both be
    // attached to one pass.
    void SetBigDepth() {
        SetDepth(ZEnable | ZWrite | ZFunc(Less),
                 {.z_format = AmdGpu::DepthBuffer::ZFormat::Z16,
                  .z_read = BigDepthAddress,
                  .z_write = BigDepthAddress,
                  .pitch = 1920,
                  .height = 1080,
                  .slice = 1920 * 1080});
    }
    // `real` stays false where a test only looks at the state. The one test that binds the
    // pipeline and draws with it passes true.
    Vulkan::GraphicsPipeline& Pipeline(u32 mrt_mask, bool real = false) {
        return MakePipeline(DrawKey(mrt_mask), real);
    }
    VideoCore::TextureCache& Cache() {
        return rasterizer->GetTextureCache();
    }
    VideoCore::Image& ImageOf(Common::SlotId id) {
        return Cache().GetImage(id);
    }
    // Needs a PrepareRenderState before it, which fills color_targets from the registers.
    VideoCore::Image& ColorImage(u32 n) {
        return ImageOf(rasterizer->color_targets[n].image_id);
    }

    // Prepares the targets and builds the render state, as the draw does.
    RenderState Begin(const Vulkan::GraphicsPipeline& pipeline) {
        // PrepareRenderState looks up the targets and BeginRendering builds from those records, so
        // the order is fixed. The caller must finish with Open, or with ResetBindings if the pass
        // is never opened, before the next draw.
        EXPECT_TRUE(rasterizer->PrepareRenderState(pipeline));
        return rasterizer->BeginRendering(&pipeline);
    }
    // Opens the state's scope the way the draw recording does, then ends
    // the draw.
    void Open(const RenderState& state) {
        // Pending barriers go out before the scope opens, since a barrier that a draw needs for
        // its buffers cannot in general be recorded inside a rendering scope.
        if (rasterizer->buffer_access_pending) {
            runtime->FlushBarriers();
        }
        scheduler->BeginRendering(state);
        rasterizer->ResetBindings(false);
    }
    RenderState Draw(const Vulkan::GraphicsPipeline& pipeline) {
        const RenderState state = Begin(pipeline);
        Open(state);
        return state;
    }
};

// Each case draws once (the scope left open), changes something, then
// draws again with the same pipeline and registers.
TEST_F(RenderPassTest, MemoServesTheOpenPassUntilAnInputChanges) {
    SetColor(0);
    SetColor(1);
    SetDepth();
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b11);
    struct Case {
        const char* what;
        std::function<void()> between;
        bool hit;
        std::function<void()> after = [] {};
    };
    // A hit needs the scope still open and every input of the pass unchanged. Another image in the
    // cache is a miss even though this draw's own targets are the same, and so is a target that
    // the draw also samples, because its layout would differ.
    const Case cases[]{
        {"nothing between", [] {}, true},
        {"a dispatch ended the scope", [this] { scheduler->EndRendering(); },
         false},
        {"depth clear enabled",
         [this] { Regs().reg_array[Reg::DbRenderControl] = RenderDepthClear; },
         false, [this] { Regs().reg_array[Reg::DbRenderControl] = 0; }},
        {"another image registered",
         [this] {
             VideoCore::TextureCache::ImageDesc other{
                 VideoCore::ImageInfo{ColorTarget({.address = TargetAddress(5)}), {}},
                 VideoCore::ImageViewInfo{ColorTarget({.address = TargetAddress(5)})},
                 VideoCore::TextureCache::BindingType::RenderTarget};
             ASSERT_TRUE(Cache().FindImage(other, false));
         },
         false},
        {"a target sampled by the draw",
         [this] { ColorImage(1).binding.texture_bound = 1; }, false},
        {"depth writes switched off",
         [this] { Regs().reg_array[Reg::DbDepthControl] = ZEnable | ZFunc(Less); },
         false, [this] { SetDepth(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The `after` of the previous case has restored the registers, so this draw leaves a valid
        // memo and an open scope to start from.
        const RenderState first = Draw(pipeline);
        ASSERT_TRUE(rasterizer->render_memo.valid);
        // The targets are prepared before the change, so the memo test in BeginRendering itself
        // has to notice it.
        ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
        c.between();
        const u64 hits = rasterizer->memo_hits;
        const u64 misses = rasterizer->memo_misses;
        // A pending clear of slot 0's layer must survive a hit.
        rasterizer->pending_fast_clears[CmaskAddress(0)] = 0b10;
        // Set to false by hand, so the check after a hit shows that the memo path does not ask for
        // a flush.
        rasterizer->buffer_access_pending = false;
        const RenderState second = rasterizer->BeginRendering(&pipeline);
        EXPECT_EQ(rasterizer->memo_hits - hits, c.hit ? 1u : 0u);
        EXPECT_EQ(rasterizer->memo_misses - misses, c.hit ? 0u : 1u);
        if (c.hit) {
            EXPECT_TRUE(SameBytes(first, second));
            EXPECT_FALSE(rasterizer->buffer_access_pending);
        }
        EXPECT_EQ(rasterizer->pending_fast_clears[CmaskAddress(0)], 0b10u);
        rasterizer->pending_fast_clears.clear();
        // The second state is opened too, because the next case begins with a draw that expects to
        // follow a finished one.
        Open(second);
        c.after();
    }
}

// A motion pipeline's pass gets the object-motion image in slot 7, cleared by
// the frame's first such pass and loaded by later ones; a pass memoised for a
// pipeline without the motion target is never reused for one with it, even
// when nothing else of the two differs.
TEST_F(RenderPassTest, MotionPassesTakeSlot7AndNoPlainMemo) {
    SetColor(0);
    Vulkan::GraphicsPipeline& plain = Pipeline(0b1);
    // The key differs from the plain one in this field alone, so nothing else can explain a miss
    // between the two pipelines.
    Vulkan::GraphicsPipelineKey key = DrawKey(0b1);
    key.motion_target = 1;
    Vulkan::GraphicsPipeline& motion = MakePipeline(key, false);
    const Vulkan::ObjectMotion& object_motion = rasterizer->GetObjectMotion();

    // Leaves a valid memo for the same target and registers. The first motion pass would wrongly
    // hit it if the motion target were not part of the comparison.
    Draw(plain);
    ASSERT_TRUE(rasterizer->render_memo.valid);
    struct Pass {
        const Vulkan::GraphicsPipeline* pipeline;
        bool hit;
        u32 clear; // slot 7's, for a motion pass
    };
    // The first motion pass clears and so is not memoised, the second loads and is, and the third
    // hits. The plain pass then misses, because the memo now belongs to the motion pipeline.
    for (const Pass pass : {Pass{&motion, false, 1}, Pass{&motion, false, 0},
                            Pass{&motion, true, 0}, Pass{&plain, false, 0}}) {
        const bool is_motion = pass.pipeline == &motion;
        SCOPED_TRACE(testing::Message() << (is_motion ? "motion" : "plain") << " hit " << pass.hit);
        const u64 hits = rasterizer->memo_hits;
        const RenderState state = Draw(*pass.pipeline);
        EXPECT_EQ(rasterizer->memo_hits - hits, pass.hit ? 1u : 0u);
        const RenderState::ColorAttachment& slot = state.color_attachments[7];
        if (is_motion) {
            // The count runs up to the highest slot in use, so slot 7 makes it eight although one
            // game target is attached.
            EXPECT_EQ(state.num_color_attachments, 8);
            EXPECT_EQ(slot.image_view, *object_motion.image_view);
            EXPECT_EQ(LayoutOf(slot.image_layout), vk::ImageLayout::eColorAttachmentOptimal);
            EXPECT_EQ(slot.clear, pass.clear);
            // The motion image has the width of the 64-texel target it is rendered beside.
            EXPECT_EQ(object_motion.image_width, 64u);
        } else {
            EXPECT_EQ(state.num_color_attachments, 1);
            EXPECT_FALSE(slot.image_view);
        }
    }
    scheduler->EndRendering();
    scheduler->Finish();
}

TEST_F(RenderPassTest, AFastClearClearsOnceAndIsNotMemoised) {
    SetColor(0);
    SetColor(1);
    Regs().color_buffers[0].clear_word0 = 0x80402010;
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b11);
    // Layer 0 pending for slot 0; layer 1 pending too, which this view does not render.
    rasterizer->pending_fast_clears[CmaskAddress(0)] = 0b11;

    // The view covers layer 0, so one bit of the CMask's two is consumed and slot 1, with nothing
    // pending, loads as usual.
    const RenderState cleared = Draw(pipeline);
    EXPECT_EQ(cleared.color_attachments[0].clear, 1u);
    EXPECT_EQ(cleared.color_attachments[1].clear, 0u);
    const vk::ClearColorValue expected =
        Vulkan::LiverpoolToVK::ColorBufferClearValue(Regs().color_buffers[0]);
    // The whole union is compared, so the test does not depend on which numeric type the target's
    // format uses.
    EXPECT_EQ(std::memcmp(&cleared.color_attachments[0].clear_value.color, &expected,
                          sizeof(expected)),
              0);
    EXPECT_EQ(rasterizer->pending_fast_clears[CmaskAddress(0)], 0b10u) << "layer 0 consumed";
    // A memo of this state would clear again on the next hit and wipe out what the draws in
    // between had rendered.
    EXPECT_FALSE(rasterizer->render_memo.valid);

    // The next draw builds again, loads, and may be memoised.
    const u64 misses = rasterizer->memo_misses;
    // The bit for layer 0 is gone and no memo is left, so this counts as a miss and builds a
    // loading pass.
    const RenderState loaded = Draw(pipeline);
    EXPECT_EQ(rasterizer->memo_misses, misses + 1);
    EXPECT_EQ(loaded.color_attachments[0].clear, 0u);
    const vk::ClearValue zero{};
    // A loading attachment must carry a zero clear value, not the target's colour; otherwise equal
    // passes would differ in their bytes.
    EXPECT_EQ(std::memcmp(&loaded.color_attachments[0].clear_value, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(rasterizer->render_memo.valid);
    scheduler->EndRendering();
    scheduler->Finish();
}

class FeedbackLoopTest : public RenderPassTest {
protected:
    // Builds the pass with a target that is also bound as a texture, and checks the layout, the
    // flush before it and that neither of two such draws leaves or uses a memo.
    void SampleOwnTarget(vk::ImageLayout loop) {
        SetColor(0);
        Vulkan::GraphicsPipeline& pipeline = Pipeline(0b1);
        ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
        // A buffer write not yet flushed: the build flushes before its transition.
        const auto [buffer, offset] = rasterizer->GetBufferCache().ObtainBuffer(
            GuestStart, 256, false, false);
        // Declares a compute write without a barrier for it. IsBufferAccessed stays true until the
        // barriers are flushed, which lets the test see whether the build did so.
        runtime->AccessBuffer(buffer, offset, 256, vk::PipelineStageFlagBits2::eComputeShader,
                              vk::AccessFlagBits2::eShaderWrite);
        ASSERT_TRUE(runtime->IsBufferAccessed(buffer, offset, 256, false));
        // Stands in for the texture binding step of a real draw, which comes between preparing the
        // targets and building the pass.
        ColorImage(0).binding.texture_bound = 1;

        const RenderState state = rasterizer->BeginRendering(&pipeline);
        EXPECT_FALSE(runtime->IsBufferAccessed(buffer, offset, 256, false)) << "flushed first";
        EXPECT_EQ(LayoutOf(state.color_attachments[0].image_layout), loop);
        // The veto keeps the finished state from being stored, since its layout holds for this
        // draw's bindings alone.
        EXPECT_TRUE(rasterizer->memo_veto);
        EXPECT_FALSE(rasterizer->render_memo.valid);
        Open(state);

        // The same draw again is a miss once more.
        ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
        // Ending the previous draw dropped the binding mark, so it is set again to make this the
        // same draw.
        ColorImage(0).binding.texture_bound = 1;
        const u64 misses = rasterizer->memo_misses;
        Open(rasterizer->BeginRendering(&pipeline));
        EXPECT_EQ(rasterizer->memo_misses, misses + 1);
        scheduler->EndRendering();
        scheduler->Finish();
    }
};

// Lavapipe has the layout extension without its dynamic-state partner, so
// the device does not enable it and the loop takes the general layout.
TEST_F(FeedbackLoopTest, ADrawSamplingItsOwnTargetUsesTheFeedbackLoopLayout) {
    // The layout is chosen by what the device has enabled, so the test holds both with and without
    // the extension.
    SampleOwnTarget(GetInstance().IsAttachmentFeedbackLoopSupported()
                        ? vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT
                        : vk::ImageLayout::eGeneral);
}

// Bit 44 or a frame capture in progress: every call builds in full, the
// counts stay, and the report test is still made.
TEST_F(RenderPassTest, WithTheMemoOffEveryCallIsAFullBuildAndUncounted) {
    SetColor(0);
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b1);
    const bool stats = ZyrnStats::enabled;
    ZyrnStats::enabled = true;
    // The first turn switches the memo off by the optimisation mask, the second by the capture
    // state with an empty mask, so each switch is shown to work alone.
    for (const bool capture : {false, true}) {
        SCOPED_TRACE(capture ? "capture" : "bit 44");
        // Drawn with the memo still on, so that a valid memo exists for the switch to ignore.
        Draw(pipeline);
        ASSERT_TRUE(rasterizer->render_memo.valid);
        const u64 hits = rasterizer->memo_hits;
        const u64 misses = rasterizer->memo_misses;
        // Holds the mask for the rest of the turn; the next turn's first draw needs the memo back.
        DisabledOptimizations off{
            capture ? 0 : Core::OptimizationMask(Core::DisabledOptimization::RenderStateMemo)};
        Vulkan::FrameCapture::state = capture ? 1 : 0;
        for (int draw = 0; draw < 3; ++draw) {
            // A pending clear shows that each call is a full build.
            rasterizer->pending_fast_clears[CmaskAddress(0)] = 1;
            const RenderState state = Draw(pipeline);
            EXPECT_EQ(state.color_attachments[0].clear, 1u);
            // Switching the memo off must also drop it, or a state from before the switch could be
            // served once it is on again.
            EXPECT_FALSE(rasterizer->render_memo.valid);
        }
        Vulkan::FrameCapture::state = 0;
        EXPECT_EQ(rasterizer->memo_hits, hits);
        EXPECT_EQ(rasterizer->memo_misses, misses);
    }
    // Uncounted calls still test the sum: at its mark each one reports.
    rasterizer->memo_hits = 0x3FFFF;
    rasterizer->memo_misses = 0;
    {
        DisabledOptimizations off{
            Core::OptimizationMask(Core::DisabledOptimization::RenderStateMemo)};
        Draw(pipeline);
    }
    ZyrnStats::enabled = stats;
    EXPECT_NE(Log().find("Render state memo: 262143 hits, 0 misses"), std::string::npos) << Log();
    // The report resets both counters and this call is not counted, so the sum stays at zero; a
    // counted call would leave it at one.
    EXPECT_EQ(rasterizer->memo_hits + rasterizer->memo_misses, 0u);
    scheduler->EndRendering();
}

TEST_F(RenderPassTest, TheMemoReportComesEvery262143CountedCalls) {
    SetColor(0);
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b1);
    const bool saved = ZyrnStats::enabled;
    ZyrnStats::enabled = true;
    // 262,140 hits and 3 misses make 262,143, so the next call reports before it does anything
    // else.
    rasterizer->memo_hits = 262'140;
    rasterizer->memo_misses = 3;
    // Each of the seven counters gets a different number, so a swapped pair in the report text
    // would be caught. The 5 is the count of scene proxies sampled.
    rasterizer->texture_set_stats = {7, 8, 1, 2, 3, 4, 5};
    Draw(pipeline);
    EXPECT_NE(Log().find("Render state memo: 262140 hits, 3 misses; texture sets: 7 hits, 8 "
                         "misses\n  texture set misses: other key 1, generation 2, image check 3, "
                         "other 4\n  scene proxies sampled directly: 5 bindings\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(rasterizer->memo_hits + rasterizer->memo_misses, 1u) << "counted after the report";
    // The report also empties the texture-set counters, so each one covers the time since the
    // last.
    const VulkanRasterizer::TextureSetStats& t = rasterizer->texture_set_stats;
    EXPECT_EQ((std::array<u64, 7>{t.hits, t.misses, t.miss_other_key, t.miss_generation,
                                  t.miss_image_check, t.miss_other, t.scene_proxies_sampled}),
              (std::array<u64, 7>{}));

    // 262,142 more calls end right before the next report.
    ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
    // One preparation serves all the calls, since nothing changes and the pass from the first draw
    // stays open. That draw was the single miss, so the sum reaches 262,142 + 1 = 262,143 without
    // a report.
    for (u32 call = 0; call < 262'142; ++call) {
        rasterizer->BeginRendering(&pipeline);
    }
    EXPECT_EQ(rasterizer->memo_hits, 262'142u);
    EXPECT_EQ(rasterizer->memo_misses, 1u);
    // Counts the report lines by searching on from one character past each match.
    const auto reports = [&] {
        u32 count = 0;
        const std::string log = Log();
        for (auto at = log.find("Render state memo:"); at != std::string::npos;
             at = log.find("Render state memo:", at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_EQ(reports(), 1u);
    // This call finds the sum at its mark and reports once more; the line must show the counts as
    // they stood before the call.
    rasterizer->BeginRendering(&pipeline);
    EXPECT_EQ(reports(), 2u);
    EXPECT_NE(Log().find("Render state memo: 262142 hits, 1 misses"), std::string::npos);
    rasterizer->ResetBindings(false);
    ZyrnStats::enabled = saved;
}

TEST_F(RenderPassTest, DepthLayoutFollowsStencilTestAndDepthWrites) {
    struct Case {
        bool stencil;
        u32 control;
        vk::ImageLayout layout;
    };
    using L = vk::ImageLayout;
    // Depth is writable in the layout when depth writes are on, and stencil when its test is on.
    // With writes on and the stencil test off the combined writable layout is used. Without a
    // stencil surface the depth-only layouts apply, even with StencilEnable set, as the last row
    // shows.
    const Case cases[]{
        {true, ZEnable | ZWrite | ZFunc(Less), L::eDepthStencilAttachmentOptimal},
        {true, ZEnable | ZFunc(Less), L::eDepthStencilReadOnlyOptimal},
        {true, StencilEnable | ZEnable | ZWrite | ZFunc(Less), L::eDepthStencilAttachmentOptimal},
        {true, StencilEnable | ZEnable | ZFunc(Less), L::eDepthReadOnlyStencilAttachmentOptimal},
        {false, ZEnable | ZWrite | ZFunc(Less), L::eDepthAttachmentOptimal},
        {false, StencilEnable | ZEnable | ZFunc(Less), L::eDepthReadOnlyOptimal},
    };
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("stencil {} control {:#x}", c.stencil, c.control));
        // Surfaces with and without stencil get addresses one MiB apart, so a case of one kind
        // does not find the image made for the other.
        const u64 address = c.stencil ? DepthAddress : DepthAddress + (1ull << 20);
        SetDepth(c.control, {.stencil = c.stencil,
                             .z_read = address,
                             .stencil_read = c.stencil ? HtileAddress + 0x10000 : 0,
                             .z_write = address,
                             .stencil_write = c.stencil ? HtileAddress + 0x10000 : 0});
        const RenderState state = Begin(pipeline);
        ASSERT_TRUE(rasterizer->depth_target.image_id);
        EXPECT_EQ(LayoutOf(state.depth_stencil_layout), c.layout);
        EXPECT_EQ(state.has_stencil, c.stencil);
        Open(state);
    }
    scheduler->EndRendering();
    scheduler->Finish();
}

TEST_F(RenderPassTest, DepthClearsOnlyWhenEnabledTestedAndWrittenOrPendingStencilOnlyByBit) {
    struct Case {
        const char* what;
        u32 render_control;
        u32 control;
        bool htile_pending;
        bool depth_clears;
        bool stencil_clears;
    };
    // A register clear needs the clear bit, the depth test and depth writes together, while a
    // pending HTile clear takes effect even with writes off. The stencil clear depends on its own
    // bit and not on the HTile.
    const Case cases[]{
        {"clear, test and write", RenderDepthClear, ZEnable | ZWrite | ZFunc(Less), false, true,
         false},
        {"clear without write", RenderDepthClear, ZEnable | ZFunc(Less), false, false, false},
        {"clear without test", RenderDepthClear, ZWrite | BoundsEnable, false, false, false},
        {"pending HTile", 0, ZEnable | ZFunc(Less), true, true, false},
        {"stencil clear bit", RenderStencilClear, ZEnable | ZFunc(Less), false, false, true},
        {"pending HTile never clears stencil", 0, ZEnable | ZWrite | ZFunc(Less), true, true,
         false},
    };
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetDepth(c.control, {.stencil = true,
                             .z_read = DepthAddress,
                             .stencil_read = HtileAddress + 0x10000,
                             .z_write = DepthAddress,
                             .stencil_write = HtileAddress + 0x10000});
        Regs().reg_array[Reg::DbRenderControl] = c.render_control;
        // The clear values are set in every case, also where nothing clears, so the checks below
        // can show that an unused value is left out of the state.
        Regs().reg_array[DbDepthClear] = std::bit_cast<u32>(0.25f);
        Regs().reg_array[DbStencilClear] = 0x5A;
        if (c.htile_pending) {
            // Bit 0 stands for layer 0, the one that the depth view renders.
            rasterizer->pending_fast_clears[HtileAddress] = 1;
        }
        const RenderState state = Begin(pipeline);
        // One means clear and zero means load. A loading aspect has a clear value of zero although
        // the register holds 0.25 or 0x5A.
        EXPECT_EQ(state.depth_load_op, c.depth_clears ? 1 : 0);
        EXPECT_EQ(state.depth_clear_value, c.depth_clears ? 0.25f : 0.0f);
        EXPECT_EQ(state.stencil_load_op, c.stencil_clears ? 1 : 0);
        EXPECT_EQ(state.stencil_clear_value, c.stencil_clears ? 0x5Au : 0u);
        EXPECT_TRUE(state.has_depth);
        EXPECT_TRUE(state.has_stencil);
        if (c.htile_pending) {
            EXPECT_EQ(rasterizer->pending_fast_clears[HtileAddress], 0u) << "consumed";
        }
        // The lookup above may have added an empty entry to the map; clearing it starts the next
        // case without pending clears.
        rasterizer->pending_fast_clears.clear();
        Open(state);
    }
    scheduler->EndRendering();
    scheduler->Finish();
}

TEST_F(RenderPassTest, AttachmentCountRenderAreaAndLayers) {
    // No target at all: the device's largest area and one layer.
    {
        // With nothing attached there is no image to take an area from, so the device limits stand
        // in, narrowed to the 16 bits that the state has for each side.
        const RenderState state = Begin(Pipeline(0));
        const vk::PhysicalDeviceLimits& limits = GetInstance().GetProperties().limits;
        EXPECT_EQ(state.num_color_attachments, 0);
        EXPECT_EQ(state.width, static_cast<u16>(limits.maxFramebufferWidth));
        EXPECT_EQ(state.height, static_cast<u16>(limits.maxFramebufferHeight));
        EXPECT_EQ(state.layers, 1);
        rasterizer->ResetBindings(false);
    }
    // Mask 0b0101: three entries, slot 1 empty; entries past the count zero.
    SetColor(0);
    SetColor(2);
    {
        const RenderState state = Begin(Pipeline(0b101));
        EXPECT_EQ(state.num_color_attachments, 3);
        EXPECT_TRUE(state.color_attachments[0].image_view);
        // An unused attachment must be zero throughout, not just have no view, because the
        // scheduler's and the memo's states are compared and copied whole.
        const RenderState::ColorAttachment zero{};
        for (u32 n : {1u, 3u, 7u}) {
            EXPECT_EQ(std::memcmp(&state.color_attachments[n], &zero, sizeof(zero)), 0) << n;
        }
        EXPECT_TRUE(state.color_attachments[2].image_view);
        EXPECT_EQ(state.width, 64);
        EXPECT_EQ(state.height, 64);
        rasterizer->ResetBindings(false);
    }

    // A colour view at level 2 of a 1920 x 1080 image narrows to 480 x 270;
    // a depth target of that size is not shifted.
    VideoCore::TextureCache::ImageDesc mipped{
        VideoCore::ImageInfo{Texture({.tile_mode = AmdGpu::TileMode::DisplayLinearAligned,
                                      .width = 1920,
                                      .height = 1080,
                                      .last_level = 2,
                                      .address = BigAddress(0)}),
                             Resource()},
        {}, VideoCore::TextureCache::BindingType::RenderTarget};
    mipped.view_info.base_level = 2;
    const Common::SlotId mipped_id = Cache().FindImage(mipped, false);
    ASSERT_TRUE(mipped_id);
    // A last level of 2 means three levels, 0 to 2, so the level 2 view set below exists.
    ASSERT_EQ(ImageOf(mipped_id).info.levels, 3u);
    SetBigDepth();
    Vulkan::GraphicsPipeline& one = Pipeline(0b1);
    // Prepared first and replaced afterwards: PrepareRenderState fills the record of slot 0 from
    // the registers and would overwrite one put there earlier.
    ASSERT_TRUE(rasterizer->PrepareRenderState(one));
    rasterizer->color_targets[0] = {mipped_id, mipped};
    rasterizer->color_targets[0].desc.view_info.base_level = 2;
    const RenderState state = rasterizer->BeginRendering(&one);
    // Shifting by the view's level gives 1920 >> 2 = 480 and 1080 >> 2 = 270. The depth surface is
    // larger, so the pass takes the smaller colour extent.
    EXPECT_EQ(state.width, 480);
    EXPECT_EQ(state.height, 270);
    rasterizer->ResetBindings(false);

    // Mode 0 drops the colour target even though the pipeline still writes slot 0, which leaves
    // the depth surface to set the area.
    Regs().reg_array[Reg::CbColorControl] = 0; // no colour: the depth target alone
    const RenderState depth_only = Begin(one);
    EXPECT_EQ(depth_only.width, 1920);
    EXPECT_EQ(depth_only.height, 1080);
    EXPECT_EQ(depth_only.layers, 1);
    rasterizer->ResetBindings(false);
}

TEST_F(RenderPassTest, AReplacedColourImageIsFoundAgain) {
    SetColor(0);
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b1);
    ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
    const Common::SlotId id = rasterizer->color_targets[0].image_id;
    // Tells the build that the image found during preparation may no longer be the right one for
    // its address.
    ColorImage(0).binding.needs_rebind = 1;
    const std::size_t bound = rasterizer->bound_images.size();
    const RenderState state = rasterizer->BeginRendering(&pipeline);
    EXPECT_FALSE(rasterizer->PassRefused());
    // All ones cannot match a real cache generation, so the target memo counts as stale and the
    // next preparation does a full lookup.
    EXPECT_EQ(rasterizer->target_memos[0].generation, ~u64{0}) << "looked up again next draw";
    // The image found again is added to the list of bound images, even when it turns out to be the
    // same one and so is listed twice.
    ASSERT_EQ(rasterizer->bound_images.size(), bound + 1);
    EXPECT_EQ(rasterizer->bound_images.back(), rasterizer->color_targets[0].image_id);
    EXPECT_EQ(rasterizer->color_targets[0].image_id, id) << "the cache still has it";
    EXPECT_TRUE(state.color_attachments[0].image_view);
    rasterizer->ResetBindings(false);
}

// Game input the system cannot render: logged, the draw refused, nothing begun.
TEST_F(RenderPassTest, UnsupportedTargetsRefuseTheDraw) {
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* line;
    };
    const Case cases[]{
        {"colour target also written as storage",
         [this] {
             // Both marks are needed: a target that is merely sampled gets a feedback-loop layout,
             // but one that the draw also writes as storage is refused.
             ColorImage(0).binding.texture_bound = 1;
             ColorImage(0).binding.written_while_bound = 1;
         },
         "Having image both as storage and render target is unsupported"},
        {"depth view over two levels",
         [this] { rasterizer->depth_target.desc.view_info.level_count = 2; },
         "Assertion Failed!"},
        {"depth image replaced",
         [this] {
             ImageOf(rasterizer->depth_target.image_id).binding.needs_rebind = 1;
         },
         "Assertion Failed!"},
        {"a re-found image would be the 65th",
         [this] {
             ColorImage(0).binding.needs_rebind = 1;
             // Fills the list to its limit, which leaves no room for the entry that looking the
             // colour image up again would add.
             while (rasterizer->bound_images.size() < VulkanRasterizer::MaxBoundImages) {
                 rasterizer->bound_images.push_back(rasterizer->color_targets[0].image_id);
             }
         },
         "More than 64 images bound to one draw or dispatch; skipped"},
    };
    SetColor(0);
    SetDepth();
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
        // Each fault is put in after a successful preparation, so it is the build that must detect
        // it.
        c.spoil();
        StderrCapture capture;
        const RenderState state = rasterizer->BeginRendering(&pipeline);
        EXPECT_TRUE(rasterizer->PassRefused());
        EXPECT_NE(capture.Text().find(c.line), std::string::npos) << capture.Text();
        // A refused pass leaves neither a memo nor attachments, so a later draw cannot be served a
        // half-built state.
        EXPECT_FALSE(rasterizer->render_memo.valid);
        EXPECT_EQ(state.num_color_attachments, 0);
        rasterizer->ResetBindings(false);
        // The second case changed the record directly. It is put back here so that a preparation
        // which keeps the record does not carry two levels into the next case.
        rasterizer->depth_target.desc.view_info.level_count = 1;
    }
    // The next draw renders.
    EXPECT_TRUE(Begin(pipeline).color_attachments[0].image_view);
    EXPECT_FALSE(rasterizer->PassRefused());
    rasterizer->ResetBindings(false);
}

// Two colour targets and depth, a fast-cleared target and a draw sampling
// its own target, recorded and run under the validation layer.
TEST_F(RenderPassTest, PassesRunCleanUnderValidation) {
    SetColor(0);
    SetColor(1);
    SetDepth();
    Regs().color_buffers[1].clear_word0 = 0xFF00FF00;
    Vulkan::GraphicsPipelineKey key = DrawKey(0b11);
    // Dynamic rendering requires the pipeline's depth format to match that of the attachment, so
    // the key names the format of the surface set above.
    key.depth_stencil = static_cast<u8>(AmdGpu::DepthBuffer::ZFormat::Z32Float);
    Vulkan::GraphicsPipeline& pipeline = MakePipeline(key, true);
    // Goes through one draw in the renderer's order: targets, bindings, build, dynamic state,
    // barriers, scope, commands. An ASSERT in here leaves the lambda and not the test.
    const auto draw = [&](bool sample_own) {
        ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
        if (sample_own) {
            VideoCore::Image& image = ColorImage(0);
            image.binding.texture_bound = 1;
            // Moves the target to the layout of a sampled image first, as binding the texture
            // would, so the build has a real transition to get right.
            runtime->Transit(&image, vk::ImageLayout::eGeneral,
                             vk::PipelineStageFlagBits2::eAllCommands,
                             vk::AccessFlagBits2::eShaderRead);
        }
        const RenderState state = rasterizer->BeginRendering(&pipeline);
        ASSERT_FALSE(rasterizer->PassRefused());
        rasterizer->UpdateDynamicState(pipeline, false);
        // The draw needs these barriers, and they must be recorded before BeginRendering opens the
        // scope.
        if (rasterizer->buffer_access_pending) {
            runtime->FlushBarriers();
        }
        scheduler->BeginRendering(state);
        // The pipeline handle is captured by value, since the scheduler may run the lambda after
        // this call has returned.
        scheduler->Record([handle = *pipeline.pipeline](vk::CommandBuffer cmdbuf) {
            // The fixed-function state the registers of this test leave unset.
            const vk::Viewport viewport{0.0f, 0.0f, 64.0f, 64.0f, 0.0f, 1.0f};
            const vk::Rect2D scissor{{0, 0}, {64, 64}};
            const std::array<float, 4> constants{};
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
            cmdbuf.setViewportWithCount(1, &viewport);
            cmdbuf.setScissorWithCount(1, &scissor);
            cmdbuf.setBlendConstants(constants.data());
            cmdbuf.setVertexInputEXT(0, nullptr, 0, nullptr);
            // One triangle from three vertex indexes with no vertex input, so no buffers have to
            // be bound.
            cmdbuf.draw(3, 1, 0, 0);
        });
        rasterizer->ResetBindings(false);
    };
    draw(false);
    draw(false); // a memo hit
    rasterizer->pending_fast_clears[CmaskAddress(1)] = 1;
    // The pass has to end here: while it is open the next draw would hit the memo, which does not
    // look at pending clears.
    scheduler->EndRendering();
    draw(false); // slot 1 cleared
    draw(true);
    draw(false);
    scheduler->EndRendering();
    scheduler->Finish();
    // Makes sure that the sequence really went through the memo, so that the validation result
    // covers a served state too.
    EXPECT_GE(rasterizer->memo_hits, 1u);
    // Read after Finish, so that messages from recording and from submission are both in the log.
    EXPECT_FALSE(HasValidationError(Log())) << Log();
}

// --- Pass marking ---

class PassMarkingTest : public RenderPassTest {
protected:
    void SetUp() override {
        RenderPassTest::SetUp();
        // Made after the base's setup, which creates the scheduler it needs. It is not yet the
        // active instance, so a test can draw first with profiling off.
        profiler = std::make_unique<Vulkan::GpuProfiler>(GetInstance(), *scheduler);
    }
    void TearDown() override {
        // Marking is switched off first, then the GPU finishes the timestamps it still has to
        // write, and only then does the profiler go. The base's teardown comes last, because the
        // profiler refers to the scheduler.
        Vulkan::GpuProfiler::instance_ptr = nullptr;
        scheduler->Finish();
        profiler.reset();
        RenderPassTest::TearDown();
    }
    // The number of timestamps in the current frame slot, which grows by one for each pass marked.
    u32 Timestamps() const {
        return profiler->counts[profiler->slot];
    }
    // Builds, marks and opens the pass as the draw recording does.
    RenderState MarkedDraw(const Vulkan::GraphicsPipeline& pipeline) {
        const RenderState state = Begin(pipeline);
        // Marked after the build, which gives the area and the targets, and before the scope
        // opens, so the timestamp falls ahead of the pass's own work.
        rasterizer->MarkPass(&pipeline, state);
        Open(state);
        return state;
    }

    std::unique_ptr<Vulkan::GpuProfiler> profiler;
};

TEST_F(PassMarkingTest, OneTimestampPerNewPassAndOneTextPerLabel) {
    SetColor(0);
    SetDepth();
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b1);

    // Profiling off: nothing at all.
    MarkedDraw(pipeline);
    EXPECT_TRUE(profiler->names.empty());
    EXPECT_EQ(Timestamps(), 0u);

    Vulkan::GpuProfiler::instance_ptr = profiler.get();
    // The unmarked pass is still open, and a draw that continues it would not be marked; ending it
    // makes the next draw start a new pass.
    scheduler->EndRendering();
    MarkedDraw(pipeline);
    ASSERT_EQ(profiler->names.size(), 1u);
    ASSERT_EQ(Timestamps(), 1u);
    const u64 label = profiler->labels[profiler->slot].back();
    // The text has the area, one format for each colour slot, the depth format and the hashes of
    // the two stages; 0x10 and 0x20 are those of the test pipelines.
    EXPECT_EQ(profiler->names.at(label),
              "pass 64x64 [R8G8B8A8Unorm ] depth D32Sfloat vs 0000000000000010 ps "
              "0000000000000020");

    // A draw continuing the open pass adds nothing.
    MarkedDraw(pipeline);
    MarkedDraw(pipeline);
    EXPECT_EQ(Timestamps(), 1u);

    // After a dispatch the same pass begins again: same label, text not rebuilt.
    profiler->names.at(label) = "kept";
    scheduler->EndRendering();
    MarkedDraw(pipeline);
    EXPECT_EQ(Timestamps(), 2u);
    EXPECT_EQ(profiler->labels[profiler->slot].back(), label);
    EXPECT_EQ(profiler->names.at(label), "kept");
    EXPECT_EQ(profiler->names.size(), 1u);

    // A clear does not enter the label either.
    rasterizer->pending_fast_clears[CmaskAddress(0)] = 1;
    scheduler->EndRendering();
    // Asserted so that the pass is known to clear; otherwise the equal label below would prove
    // nothing about clears.
    ASSERT_EQ(MarkedDraw(pipeline).color_attachments[0].clear, 1u);
    EXPECT_EQ(Timestamps(), 3u);
    EXPECT_EQ(profiler->labels[profiler->slot].back(), label);

    // An empty last slot inside the count keys as if left out of it: the
    // text built first stays.
    Regs().depth_buffer = {};
    Regs().reg_array[Reg::DbDepthControl] = 0;
    // The mask covers two slots but just slot 0 has a target, so the text shows "-" for the
    // second.
    Vulkan::GraphicsPipeline& two = Pipeline(0b11);
    scheduler->EndRendering();
    MarkedDraw(two);
    const u64 two_label = profiler->labels[profiler->slot].back();
    EXPECT_EQ(profiler->names.at(two_label),
              "pass 64x64 [R8G8B8A8Unorm - ] depth - vs 0000000000000010 ps 0000000000000020");
    scheduler->EndRendering();
    // With one slot in the mask the key has the same words, because an empty slot adds a zero like
    // an unused one. The label is found again and the text with the "-" stays, so there are two
    // names in all.
    MarkedDraw(pipeline);
    EXPECT_EQ(profiler->labels[profiler->slot].back(), two_label);
    EXPECT_EQ(profiler->names.size(), 2u);
}

TEST_F(PassMarkingTest, LabelIdsAreXxh3OfTheKeyBytes) {
    SetColor(0);
    SetColor(2);
    SetDepth();
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b101);
    // Slot 2 written with another format: its word holds that format plus 1.
    SetColor(2, {.format = AmdGpu::DataFormat::Format8});
    // The images are made (and uploaded) before profiling starts.
    Draw(pipeline);
    scheduler->EndRendering();
    Vulkan::GpuProfiler::instance_ptr = profiler.get();
    MarkedDraw(pipeline);
    ASSERT_EQ(Timestamps(), 1u);
    const u64 label = profiler->labels[profiler->slot].back();

    Vulkan::PassKey key;
    // Word 0 packs the width below the height; then come the two stage hashes, the depth format
    // and the colour slots. Colour formats are stored plus one, so that zero can mean an empty
    // slot, as slot 1 is here.
    key.words = {64ull | 64ull << 32,
                 0x10,
                 0x20,
                 static_cast<u64>(vk::Format::eD32Sfloat),
                 static_cast<u64>(vk::Format::eR8G8B8A8Unorm) + 1,
                 0,
                 static_cast<u64>(vk::Format::eR8Unorm) + 1};
    const std::string path = ::testing::TempDir() + "pass_key.bin";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The 112 bytes are fourteen 64-bit words. The seven not listed above are zero and are hashed
    // too, since the label covers the whole array and not just the slots in use.
    ASSERT_EQ(std::fwrite(key.words.data(), 1, sizeof(key.words), file), 112u);
    std::fclose(file);
    // The xxhsum tool gives an answer that does not depend on the program's own hash code; it must
    // be on the search path.
    std::FILE* pipe = popen(("xxhsum -H3 " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256]{};
    ASSERT_NE(std::fgets(line, sizeof(line), pipe), nullptr);
    EXPECT_EQ(pclose(pipe), 0);
    const std::string text{line};
    // The digest follows the last "= " on the line, so the search runs from the end and is not
    // misled by the file's path.
    const auto equals = text.rfind("= ");
    ASSERT_NE(equals, std::string::npos) << text;
    EXPECT_EQ(std::stoull(text.substr(equals + 2), nullptr, 16), label) << text;
    EXPECT_EQ(Vulkan::PassLabel(key), label);
    EXPECT_EQ(profiler->names.at(label),
              "pass 64x64 [R8G8B8A8Unorm - R8Unorm ] depth D32Sfloat vs 0000000000000010 ps "
              "0000000000000020");
}

TEST_F(PassMarkingTest, TextsForEmptyListsMissingTargetsAndNoFragmentStage) {
    Vulkan::GpuProfiler::instance_ptr = profiler.get();
    SetDepth();
    Vulkan::GraphicsPipeline& depth_only = Pipeline(0);
    // A null entry is how a pipeline without a fragment stage looks; its hash is then printed as
    // zero.
    depth_only.infos[static_cast<u32>(Shader::SwStage::Fragment)] = nullptr;
    MarkedDraw(depth_only);
    const u64 label = profiler->labels[profiler->slot].back();
    EXPECT_EQ(profiler->names.at(label),
              "pass 64x64 [] depth D32Sfloat vs 0000000000000010 ps 0000000000000000");

    // A slot beyond the count never contributes, even with an image in its record.
    Regs().depth_buffer = {};
    Regs().reg_array[Reg::DbDepthControl] = 0;
    SetColor(0);
    SetColor(1);
    Vulkan::GraphicsPipeline& two = Pipeline(0b11);
    Vulkan::GraphicsPipeline& one = Pipeline(0b1);
    // Preparing the two-target pipeline fills the record of slot 1. The one-target pass below
    // leaves that record as it is, and the count alone must keep it out of the label.
    ASSERT_TRUE(rasterizer->PrepareRenderState(two));
    rasterizer->ResetBindings(false);
    scheduler->EndRendering();
    MarkedDraw(one);
    ASSERT_TRUE(rasterizer->color_targets[1].image_id);
    EXPECT_EQ(profiler->names.at(profiler->labels[profiler->slot].back()),
              "pass 64x64 [R8G8B8A8Unorm ] depth - vs 0000000000000010 ps 0000000000000020");

    EXPECT_EQ(rasterizer->DescribeTargetImage(Common::SlotId{}), "-");
    EXPECT_EQ(rasterizer->DescribeTargetImage(rasterizer->color_targets[0].image_id),
              fmt::format("{:#x} 64x64 R8G8B8A8Unorm", TargetAddress(0)));
    EXPECT_EQ(Vulkan::FormatName(vk::Format::eD32SfloatS8Uint), "D32SfloatS8Uint");
    EXPECT_EQ(Vulkan::FormatName(vk::Format::eUndefined), "Undefined");
    // An unknown format number gets a printable name as well, so a strange target cannot break the
    // label.
    EXPECT_EQ(Vulkan::FormatName(static_cast<vk::Format>(0x7ABC)), "invalid ( 7abc )");
}

// --- Scene passes and redirection ---

// Scene raster 1280 x 720: the 1920 x 1080 and 960 x 540 targets get proxies.
class ScenePassTest : public RenderPassTest {
protected:
    // An invented handle that marks the upscaler's image. It must not reach the driver, so the
    // tests of this fixture look at the built state and never open the pass.
    static inline const vk::ImageView TargetView =
        std::bit_cast<vk::ImageView>(reinterpret_cast<VkImageView>(0x6000));

    void SetUp() override {
        RenderPassTest::SetUp();
        // The raster is two thirds of 1920 x 1080, so a proxy of a full-size target is 1280 x 720
        // and one of a 960 x 540 target is 640 x 360.
        ASSERT_TRUE(Scene().SetSize({1280, 720}));
        Upscaler().raster_scaling = true;
        // The counter is static and limits the number of reports, so what an earlier test reported
        // would otherwise use up this one's share.
        VulkanRasterizer::unredirected_reports = 0;
    }
    Vulkan::SceneTargets& Scene() {
        return rasterizer->GetSceneTargets();
    }
    // Whether the view is one of a scene proxy's.
    bool IsProxyView(vk::ImageView view) {
        for (const auto& [key, entry] : Scene().entries) {
            for (const Vulkan::SceneTargets::Entry::View& made : entry->views) {
                if (*made.view == view) {
                    return true;
                }
            }
        }
        return false;
    }
    Vulkan::TemporalUpscaler& Upscaler() {
        return rasterizer->GetUpscaler();
    }
    // The raster size as the shaders receive it, with the width in the low 16 bits and the height
    // above. Zero means that the pass is not reduced.
    u32 SceneSize() const {
        return rasterizer->PushData().words[Shader::PushData::SceneSizeWord];
    }
    // The scene pass: five 1920 x 1080 colour targets and depth.
    RenderState ScenePass() {
        for (u32 n = 0; n < 5; ++n) {
            SetBigColor(n);
        }
        SetBigDepth();
        // The mask 0x1F is slots 0 to 4. The state is built and the draw ended without opening the
        // scope; what stays behind is scene_pass, which lets later passes be reduced.
        const RenderState state = Begin(Pipeline(0x1F));
        rasterizer->ResetBindings(false);
        return state;
    }
};

TEST_F(ScenePassTest, FiveTargetsAndAnEligibleDepthStartTheSceneAndReduceIt) {
    for (u32 n = 0; n < 4; ++n) {
        SetBigColor(n);
    }
    SetBigColor(7);
    SetBigDepth();
    // The mask 0x8F is slots 0 to 3 and slot 7: five targets by count, but not the five that start
    // the scene, so the pass keeps its full size.
    Begin(Pipeline(0x8F));
    rasterizer->ResetBindings(false);
    EXPECT_FALSE(rasterizer->scene_pass) << "slot 7 does not count";
    EXPECT_EQ(SceneSize(), 0u);

    const bool stats = ZyrnStats::enabled;
    // The draw counters move only while statistics are on, so they are switched on around the one
    // pass under test.
    ZyrnStats::enabled = true;
    const u64 reduced_draws = ZyrnStats::reduced_draws.load();
    const u64 scene_draws = ZyrnStats::scene_draws.load();
    const RenderState state = ScenePass();
    ZyrnStats::enabled = stats;
    EXPECT_EQ(ZyrnStats::reduced_draws.load(), reduced_draws + 1);
    EXPECT_EQ(ZyrnStats::scene_draws.load(), scene_draws + 1);
    EXPECT_TRUE(rasterizer->scene_pass);
    // 1280 + 720 * 65536, the same packing that the shaders unpack.
    EXPECT_EQ(SceneSize(), 1280u | 720u << 16);
    EXPECT_EQ(state.width, 1280);
    EXPECT_EQ(state.height, 720);
    for (u32 n = 0; n < 5; ++n) {
        EXPECT_TRUE(IsProxyView(state.color_attachments[n].image_view)) << n;
    }
    EXPECT_TRUE(IsProxyView(state.depth_stencil_view));
    // The scale maps the game's full-size coordinates onto the raster: 1280/1920 and 720/1080 are
    // both two thirds.
    EXPECT_FLOAT_EQ(rasterizer->raster_scale[0], 1280.0f / 1920.0f);
    EXPECT_FLOAT_EQ(rasterizer->raster_scale[1], 720.0f / 1080.0f);

    // Scene diagnostics tell why.
    rasterizer->scene_diagnostics = true;
    // The reason is logged while a pass is built, so the scene pass is repeated with diagnostics
    // on.
    ScenePass();
    EXPECT_NE(Log().find("Scene pass: reduced 1 pass vs 00000010 ps 00000020 mrt 0x1f samples 1 "
                         "raster_scaling true: [R8Unorm 1920x1080 eligible true bound 0 rebind 0 "
                         "level 0 layer 0]"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find(" depth [D16Unorm 1920x1080 eligible true]\n"), std::string::npos);
}

// After the scene pass, two 960 x 540 targets share a proxy of half the
// raster size: the pass renders at the proxy size and carries the raster
// size. A raster size past 16 bits keeps the pass at full size.
TEST_F(ScenePassTest, AReducedPassRendersAtItsProxySizeAndCarriesTheRasterSize) {
    // Reduction applies once a scene pass has been seen, so the smaller targets come after one.
    ScenePass();
    ASSERT_TRUE(rasterizer->scene_pass);
    for (u32 n = 0; n < 2; ++n) {
        SetColor(n, {.address = BigAddress(14 + n),
                     .pitch = 960,
                     .slice = 960 * 540,
                     .format = AmdGpu::DataFormat::Format8,
                     .linear_general = true});
    }
    Regs().depth_buffer = {};
    Regs().reg_array[Reg::DbDepthControl] = 0;
    Vulkan::GraphicsPipeline& two = Pipeline(0b11);
    RenderState state = Begin(two);
    EXPECT_EQ(SceneSize(), 1280u | 720u << 16);
    // The proxies are 960 * 2/3 = 640 by 540 * 2/3 = 360, and the render area follows them. The
    // push word and the scale still describe the 1280 x 720 raster.
    EXPECT_EQ(state.width, 640);
    EXPECT_EQ(state.height, 360);
    EXPECT_TRUE(IsProxyView(state.color_attachments[1].image_view));
    EXPECT_FLOAT_EQ(rasterizer->raster_scale[0], 1280.0f / 1920.0f);
    EXPECT_FLOAT_EQ(rasterizer->raster_scale[1], 720.0f / 1080.0f);
    rasterizer->ResetBindings(false);

    // 0x10000 is one more than the largest width that fits the 16-bit half of the push word. The
    // pass must stay at full size rather than carry a width cut to zero.
    ASSERT_TRUE(Scene().SetSize({0x10000, 720}));
    state = Begin(two);
    EXPECT_EQ(SceneSize(), 0u);
    EXPECT_EQ(state.width, 960);
    EXPECT_FALSE(IsProxyView(state.color_attachments[0].image_view));
    EXPECT_EQ(rasterizer->raster_scale, (std::array<float, 2>{1.0f, 1.0f}));
    rasterizer->ResetBindings(false);
}

TEST_F(ScenePassTest, TargetsThatCannotShareAProxyKeepThePassAtFullSize) {
    ScenePass();
    ASSERT_TRUE(rasterizer->scene_pass);
    // A 1920 x 1080 image with three levels, for a view at level 1.
    VideoCore::TextureCache::ImageDesc mipped{
        VideoCore::ImageInfo{Texture({.tile_mode = AmdGpu::TileMode::DisplayLinearAligned,
                                      .width = 1920,
                                      .height = 1080,
                                      .last_level = 2,
                                      .address = BigAddress(10)}),
                             Resource()},
        {}, VideoCore::TextureCache::BindingType::RenderTarget};
    const Common::SlotId mipped_id = Cache().FindImage(mipped, false);
    ASSERT_TRUE(mipped_id);
    // Two layers, for a view at layer 1.
    SetColor(5, {.address = BigAddress(12),
                 .pitch = 1920,
                 .slice = 1920 * 1080,
                 .slice_start = 1,
                 .slice_max = 1,
                 .format = AmdGpu::DataFormat::Format8});

    struct Case {
        const char* what;
        u32 mask;
        std::function<void()> spoil;
        bool reduced;
        u16 width = 1920; // at full size
    };
    // The targets at different levels cannot share an area: level 1 of the 1920-wide image is 960
    // wide, so the pass at full size narrows to 960. The last row's mask 0b100001 is slots 0 and
    // 5, where slot 5 is the layer 1 view.
    const Case cases[]{
        {"two eligible targets", 0b11, [] {}, true},
        {"a target also sampled",
         0b11, [this] { ColorImage(1).binding.texture_bound = 1; }, false},
        {"targets at different levels", 0b11,
         [&] {
             rasterizer->color_targets[1] = {mipped_id, mipped};
             rasterizer->color_targets[1].desc.view_info.base_level = 1;
         },
         false, 960},
        {"a view at layer 1", 0b100001, [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (u32 n = 0; n < 2; ++n) {
            SetBigColor(n);
        }
        Regs().depth_buffer = {};
        Regs().reg_array[Reg::DbDepthControl] = 0;
        // Prepared anew for each case, which also replaces the record that the level case writes
        // by hand.
        ASSERT_TRUE(rasterizer->PrepareRenderState(Pipeline(c.mask)));
        c.spoil();
        const RenderState state = rasterizer->BeginRendering(&Pipeline(c.mask));
        // A pass is reduced as a whole or not at all: the push word, the area and the view of slot
        // 0 change together.
        EXPECT_EQ(SceneSize(), c.reduced ? (1280u | 720u << 16) : 0u);
        EXPECT_EQ(state.width, c.reduced ? 1280 : c.width);
        EXPECT_EQ(IsProxyView(state.color_attachments[0].image_view), c.reduced);
        rasterizer->ResetBindings(false);
    }

    // A multisampled pipeline is not reduced either.
    SetBigColor(0);
    Vulkan::GraphicsPipelineKey key = DrawKey(0b1);
    // The target could have a proxy, so the four samples are what rules the reduction out.
    key.num_samples = 4;
    const RenderState state = Begin(MakePipeline(key, false));
    EXPECT_EQ(SceneSize(), 0u);
    EXPECT_EQ(state.width, 1920);
    rasterizer->ResetBindings(false);
}

TEST_F(ScenePassTest, WithBit47EveryColourRecordCounts) {
    ScenePass();
    // Record 5 still names a 960 x 540 image, whose proxy is 640 x 360.
    SetBigColor(5, 960, 540);
    // Slot 5 is in this mask so that its record gets filled; the passes below leave it out, and
    // the record remains.
    ASSERT_TRUE(rasterizer->PrepareRenderState(Pipeline(0b100001)));
    const Common::SlotId half = rasterizer->color_targets[5].image_id;
    rasterizer->ResetBindings(false);
    SetBigColor(0);
    Regs().depth_buffer = {};
    Regs().reg_array[Reg::DbDepthControl] = 0;
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all ? "bit 47 set" : "bit 47 clear");
        DisabledOptimizations walk{
            all ? Core::OptimizationMask(Core::DisabledOptimization::SceneEligibilityAllSlots)
                : 0};
        ASSERT_TRUE(rasterizer->PrepareRenderState(Pipeline(0b1)));
        // Makes sure that the leftover record is still there, since the two turns would otherwise
        // not differ.
        ASSERT_EQ(rasterizer->color_targets[5].image_id, half);
        rasterizer->BeginRendering(&Pipeline(0b1));
        // Counting slot 5 as well brings in a proxy of 640 x 360 next to slot 0's 1280 x 720, and
        // two sizes cannot share a pass, so it is not reduced. Counting the pipeline's slot alone,
        // it is.
        EXPECT_EQ(SceneSize() != 0, !all);
        rasterizer->ResetBindings(false);
    }
}

TEST_F(ScenePassTest, RedirectionsAcceptedOnlyWhereThePassCanTakeThem) {
    Vulkan::TemporalUpscaler& upscaler = Upscaler();
    upscaler.enabled = true;
    // With raster scaling off no proxies come into play, so the view, the area and the scale seen
    // below come from the redirection.
    upscaler.raster_scaling = false;
    Regs().reg_array[Reg::PaClVteCntl] = 0b101; // x and y scale on
    // A viewport scale is half the extent, so 480 and -270 describe 960 x 540, with y pointing up.
    // This is not full HD, so the scale is taken from the image's own size.
    Regs().reg_array[Reg::PaClVportXscale0] = std::bit_cast<u32>(480.0f);
    Regs().reg_array[Reg::PaClVportXscale0 + 2] = std::bit_cast<u32>(-270.0f);

    // Depth only: accepted with the target's area, scaled by the image's size.
    SetBigDepth();
    ASSERT_TRUE(rasterizer->PrepareRenderState(Pipeline(0)));
    // The id is known only once the targets are prepared, so the redirection is set between the
    // two steps.
    upscaler.depth_redirect_id = rasterizer->depth_target.image_id;
    upscaler.depth_target = {TargetView, vk::ImageLayout::eGeneral, 2560, 1440, 1};
    RenderState state = rasterizer->BeginRendering(&Pipeline(0));
    EXPECT_EQ(state.depth_stencil_view, TargetView);
    EXPECT_EQ(LayoutOf(state.depth_stencil_layout), vk::ImageLayout::eGeneral);
    EXPECT_EQ(state.width, 2560);
    EXPECT_EQ(state.height, 1440);
    // The redirected image is 2560 wide and the depth image it replaces 1920, so the scale is
    // above one.
    EXPECT_FLOAT_EQ(rasterizer->raster_scale[0], 2560.0f / 1920.0f);
    rasterizer->ResetBindings(false);

    // Depth beside a colour target that is not redirected: undone, reported.
    SetColor(0);
    Vulkan::GraphicsPipeline& one = Pipeline(0b1);
    // The depth redirection is still set, but one area cannot serve both the large depth and the
    // 64 x 64 colour target. The pass falls back to the original view, area and scale together.
    state = Begin(one);
    EXPECT_NE(state.depth_stencil_view, TargetView);
    EXPECT_TRUE(state.depth_stencil_view);
    EXPECT_EQ(state.width, 64);
    EXPECT_EQ(rasterizer->raster_scale, (std::array<float, 2>{1.0f, 1.0f}));
    EXPECT_NE(Log().find("Upscaler: pass not redirected (color no: "), std::string::npos) << Log();
    rasterizer->ResetBindings(false);
    // Both the redirection and the report counter are put back, so the colour part below starts
    // from nothing.
    upscaler.depth_redirect_id = {};
    Regs().depth_buffer = {};
    Regs().reg_array[Reg::DbDepthControl] = 0;
    VulkanRasterizer::unredirected_reports = 0;

    // Slot 0 of a two-target pass: undone, reported eight times at most.
    SetColor(0);
    SetColor(1);
    Vulkan::GraphicsPipeline& two = Pipeline(0b11);
    ASSERT_TRUE(rasterizer->PrepareRenderState(two));
    const Common::SlotId color = rasterizer->color_targets[0].image_id;
    rasterizer->ResetBindings(false);
    upscaler.color_redirect_id = color;
    upscaler.color_target = {TargetView, vk::ImageLayout::eGeneral, 1280, 720, 1};
    const std::string report = fmt::format(
        "Upscaler: pass not redirected (color yes: {:#x} 64x64 R8G8B8A8Unorm, depth no: -, 2 "
        "targets)\n",
        TargetAddress(0));
    // Ten draws against a limit of eight: each must be undone correctly, also the last two, which
    // are no longer reported.
    for (int draw = 0; draw < 10; ++draw) {
        state = Begin(two);
        EXPECT_NE(state.color_attachments[0].image_view, TargetView);
        EXPECT_TRUE(state.color_attachments[0].image_view);
        // Undoing has to restore the layout along with the view, since the redirected target came
        // with the general layout.
        EXPECT_EQ(LayoutOf(state.color_attachments[0].image_layout),
                  vk::ImageLayout::eColorAttachmentOptimal);
        EXPECT_EQ(state.width, 64);
        EXPECT_EQ(rasterizer->raster_scale, (std::array<float, 2>{1.0f, 1.0f}));
        rasterizer->ResetBindings(false);
    }
    u32 reports = 0;
    const std::string log = Log();
    // The full text is searched for, so a report with another reason or target would not be
    // counted.
    for (auto at = log.find(report); at != std::string::npos; at = log.find(report, at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 8u) << log;
}

TEST_F(ScenePassTest, RasterScaleOfARedirectedHalfSizeTarget) {
    Vulkan::TemporalUpscaler& upscaler = Upscaler();
    upscaler.enabled = true;
    upscaler.raster_scaling = false;
    SetBigColor(0, 960, 540);
    Vulkan::GraphicsPipeline& one = Pipeline(0b1);
    ASSERT_TRUE(rasterizer->PrepareRenderState(one));
    // The registers stay the same for the whole table, so the id taken here is the one each case
    // finds again.
    upscaler.color_redirect_id = rasterizer->color_targets[0].image_id;
    upscaler.color_target = {TargetView, vk::ImageLayout::eGeneral, 1280, 720, 1};
    rasterizer->ResetBindings(false);

    struct Case {
        const char* what;
        u32 primitive;
        u32 vte;
        float x_scale;
        float y_scale;
        std::array<float, 2> scale;
    };
    // The scale depends on the space the game draws in. A rectangle list without viewport scaling
    // and a 1920 x 1080 viewport count as full HD, although the target is 960 wide; otherwise the
    // target's size divides. The y scale of -540.2 means 1080.4 lines, so a small deviation is
    // still full HD.
    const Case cases[]{
        {"rectangle list, no viewport scaling", Vulkan::PrimRectList, 0, 0.0f, 0.0f,
         {1280.0f / 1920.0f, 720.0f / 1080.0f}},
        {"viewport not full HD", 4, 0b101, 480.0f, -270.0f, {1280.0f / 960.0f, 720.0f / 540.0f}},
        {"full-HD viewport", 4, 0b101, 960.0f, -540.2f, {1280.0f / 1920.0f, 720.0f / 1080.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Regs().reg_array[Reg::VgtPrimitiveType] = c.primitive;
        Regs().reg_array[Reg::PaClVteCntl] = c.vte;
        Regs().reg_array[Reg::PaClVportXscale0] = std::bit_cast<u32>(c.x_scale);
        Regs().reg_array[Reg::PaClVportXscale0 + 2] = std::bit_cast<u32>(c.y_scale);
        const RenderState state = Begin(one);
        // All three cases are redirected with the same area; the scale is the one thing that
        // changes.
        EXPECT_EQ(state.color_attachments[0].image_view, TargetView);
        EXPECT_EQ(state.width, 1280);
        EXPECT_EQ(state.height, 720);
        EXPECT_FLOAT_EQ(rasterizer->raster_scale[0], c.scale[0]);
        EXPECT_FLOAT_EQ(rasterizer->raster_scale[1], c.scale[1]);
        rasterizer->ResetBindings(false);
    }
}

TEST_F(ScenePassTest, AReducedPassKeepsItsAreaAndScaleAndItsProxyDepth) {
    ScenePass();
    Vulkan::TemporalUpscaler& upscaler = Upscaler();
    upscaler.enabled = true;

    // One target redirected and accepted: the reduced finish has the last word.
    SetBigColor(0);
    Vulkan::GraphicsPipeline& one = Pipeline(0b1);
    ASSERT_TRUE(rasterizer->PrepareRenderState(one));
    upscaler.color_redirect_id = rasterizer->color_targets[0].image_id;
    upscaler.color_target = {TargetView, vk::ImageLayout::eGeneral, 2560, 1440, 1};
    // Reduction and redirection both apply to this pass. The view comes from the upscaler, but the
    // area is the raster's 1280 x 720 and not the 2560 x 1440 of the target.
    RenderState state = rasterizer->BeginRendering(&one);
    EXPECT_EQ(state.color_attachments[0].image_view, TargetView);
    EXPECT_EQ(state.width, 1280);
    EXPECT_EQ(state.height, 720);
    EXPECT_FLOAT_EQ(rasterizer->raster_scale[0], 1280.0f / 1920.0f);
    EXPECT_EQ(SceneSize(), 1280u | 720u << 16);
    rasterizer->ResetBindings(false);
    // Removed before the scene pass, which uses the same slot 0 surface and would otherwise have
    // its colour redirected as well.
    upscaler.color_redirect_id = {};

    // The scene pass with its depth redirected cannot take it: depth stays the proxy.
    for (u32 n = 0; n < 5; ++n) {
        SetBigColor(n);
    }
    SetBigDepth();
    Vulkan::GraphicsPipeline& scene = Pipeline(0x1F);
    ASSERT_TRUE(rasterizer->PrepareRenderState(scene));
    // The depth is offered on its own, while the five colour targets keep their proxies, so the
    // pass cannot accept it.
    upscaler.depth_redirect_id = rasterizer->depth_target.image_id;
    upscaler.depth_target = {TargetView, vk::ImageLayout::eGeneral, 2560, 1440, 1};
    state = rasterizer->BeginRendering(&scene);
    // Undoing the redirection returns to the proxy and not to the game's full-size depth image,
    // which would not match the reduced colour targets.
    EXPECT_TRUE(IsProxyView(state.depth_stencil_view));
    EXPECT_EQ(state.width, 1280);
    rasterizer->ResetBindings(false);
}

} // namespace vk_rasterizer_render_pass_test
} // namespace ZyrnTest
