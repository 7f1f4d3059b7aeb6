// Render-state preparation: the depth-stencil use rule as a truth table, the
// target-table hash against a Python model, and the colour and depth slots,
// memos, bound images, G-buffer and scene hooks, begin signature and
// squaring pass of a rasterizer on lavapipe.
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/runtime.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "support/tree_paths.h"
#include "texture_cache/guest_descriptors.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "disabled_optimizations.h"
#include "vk_draw_state_rig.h"

namespace ZyrnTest {
namespace vk_rasterizer_render_state_test {

using Vulkan::DepthStencilUse;
using Vulkan::VulkanRasterizer;
namespace Reg = Vulkan::Reg;

using namespace DepthControlFields;

// Each row is written into a zeroed register block, DepthStencilUse::From condenses it, and four
// of its answers are compared. Depth counts as needed when it is written, when bounds are tested,
// or when colour is not written regardless of the test's outcome. Less with colour on both fail
// and pass therefore needs no buffer, while Less with colour on fail only does.
TEST(DepthStencilUse, FollowsTheRegistersAsATruthTable) {
    struct Case {
        const char* what;
        // Goes into DB_DEPTH_CONTROL. Both buffers default to present, so a row names one only to
        // take it away.
        u32 control;
        bool depth = true;   // a depth buffer with a format and a read base
        bool stencil = true; // a stencil buffer likewise
        u32 stencil_ops = 0; // DB_STENCIL_CONTROL
        u32 write_mask = 0;  // front STENCILWRITEMASK
        u32 write_mask_bf = 0;
        u32 render_override = 0;
        u32 render_control = 0;
        // Has no default, so a row that left it out would silently expect false. Designated
        // initialisers must follow the order of these members, so a new field belongs where the
        // rows can still list it in order.
        bool needed;
        // Expected true only when ZEnable is set and a depth buffer exists. Bounds testing alone
        // leaves it false although the buffer is needed.
        bool depth_test = false;
    };
    // The next five constants are bits of DB_RENDER_OVERRIDE, and the last one, Resummarize, is a
    // bit of DB_RENDER_CONTROL. A dirty, limit or resummarize bit makes the buffer needed only
    // together with the matching valid bit and a present buffer; forced valid alone does nothing.
    constexpr u32 ForceZLimit = 1u << 19;
    constexpr u32 ForceZDirty = 1u << 27;
    constexpr u32 ForceStencilDirty = 1u << 28;
    constexpr u32 ForceZValid = 1u << 29;
    constexpr u32 ForceStencilValid = 1u << 30;
    constexpr u32 Resummarize = 1u << 4;
    const Case cases[]{
        {.what = "nothing enabled", .control = 0, .needed = false},
        {.what = "depth test",
         .control = ZEnable | ZFunc(Less),
         .needed = true,
         .depth_test = true},
        {.what = "always passes, colour kept",
         .control = ZEnable | ZFunc(Always),
         .needed = false,
         .depth_test = true},
        {.what = "always passes, colour dropped",
         .control = ZEnable | ZFunc(Always) | NoColorWritesOnDepthPass,
         .needed = true,
         .depth_test = true},
        {.what = "never, colour on fail",
         .control = ZEnable | ZFunc(Never) | ColorWritesOnDepthFail | NoColorWritesOnDepthPass,
         .needed = false,
         .depth_test = true},
        {.what = "less, colour on fail and pass",
         .control = ZEnable | ZFunc(Less) | ColorWritesOnDepthFail,
         .needed = false,
         .depth_test = true},
        {.what = "less, colour on fail only",
         .control = ZEnable | ZFunc(Less) | ColorWritesOnDepthFail | NoColorWritesOnDepthPass,
         .needed = true,
         .depth_test = true},
        {.what = "always, writes",
         .control = ZEnable | ZFunc(Always) | ZWrite,
         .needed = true,
         .depth_test = true},
        {.what = "depth test without a buffer",
         .control = ZEnable | ZFunc(Less) | ZWrite,
         .depth = false,
         .needed = false},
        {.what = "bounds without the test", .control = BoundsEnable, .needed = true},
        {.what = "bounds without a buffer",
         .control = BoundsEnable,
         .depth = false,
         .needed = false},
        {.what = "stencil always, no write mask",
         .control = StencilEnable | StencilFunc(Always),
         .stencil_ops = 0x222,
         .needed = false},
        {.what = "stencil always, writes",
         .control = StencilEnable | StencilFunc(Always),
         .stencil_ops = 0x020,
         .write_mask = 0xFF,
         .needed = true},
        {.what = "stencil always, keeps",
         .control = StencilEnable | StencilFunc(Always),
         .write_mask = 0xFF,
         .needed = false},
        {.what = "stencil less", .control = StencilEnable | StencilFunc(Less), .needed = true},
        {.what = "stencil less without a stencil buffer",
         .control = StencilEnable | StencilFunc(Less),
         .stencil = false,
         .needed = false},
        {.what = "back face tests",
         .control = StencilEnable | Backface | StencilFunc(Always) | StencilFuncBf(Less),
         .needed = true},
        {.what = "back face ignored without backface",
         .control = StencilEnable | StencilFunc(Always) | StencilFuncBf(Less),
         .needed = false},
        {.what = "back face writes",
         .control = StencilEnable | Backface | StencilFunc(Always) | StencilFuncBf(Always),
         .stencil_ops = 0x1000,
         .write_mask_bf = 1,
         .needed = true},
        {.what = "forced valid alone",
         .control = 0,
         .render_override = ForceZValid,
         .needed = false},
        {.what = "forced valid and dirty",
         .control = 0,
         .render_override = ForceZValid | ForceZDirty,
         .needed = true},
        {.what = "forced valid, resummarize",
         .control = 0,
         .render_override = ForceZValid,
         .render_control = Resummarize,
         .needed = true},
        {.what = "forced valid, limit summary",
         .control = 0,
         .render_override = ForceZValid | ForceZLimit,
         .needed = true},
        {.what = "limit summary without forced valid",
         .control = 0,
         .render_override = ForceZLimit,
         .needed = false},
        {.what = "forced valid without depth",
         .control = 0,
         .depth = false,
         .render_override = ForceZValid | ForceZDirty,
         .needed = false},
        {.what = "stencil forced dirty and valid",
         .control = 0,
         .render_override = ForceStencilDirty | ForceStencilValid,
         .needed = true},
        {.what = "stencil forced dirty only",
         .control = 0,
         .render_override = ForceStencilDirty,
         .needed = false},
        {.what = "stencil forced without stencil",
         .control = 0,
         .stencil = false,
         .render_override = ForceStencilDirty | ForceStencilValid,
         .needed = false},
    };
    // One block serves every row. It is cleared at the start of each row so that bits set by an
    // earlier row cannot decide a later one.
    auto regs = std::make_unique<AmdGpu::Regs>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *regs = {};
        // An absent buffer is expressed by a read base of 0. A row with depth set to false gets
        // z_read 0 and must come back with depth_present false, whatever its control bits ask for.
        regs->depth_buffer = DepthTarget({.stencil = c.stencil,
                                          .z_read = c.depth ? 0x1000ull : 0ull,
                                          .stencil_read = c.stencil ? 0x2000ull : 0ull});
        regs->reg_array[Reg::DbDepthControl] = c.control;
        regs->reg_array[Reg::DbStencilControl] = c.stencil_ops;
        // The write mask sits at bit 16, so 0xFF becomes 0xFF0000. A stencil write needs both a
        // non-zero mask and an operation that changes the value: operations 0x222 with mask 0 are
        // not needed, nor is mask 0xFF with operations 0, but 0x020 with 0xFF is.
        regs->reg_array[Reg::DbStencilRefMask] = c.write_mask << 16;
        regs->reg_array[Reg::DbStencilRefMaskBf] = c.write_mask_bf << 16;
        regs->reg_array[Reg::DbRenderOverride] = c.render_override;
        regs->reg_array[Reg::DbRenderControl] = c.render_control;
        const DepthStencilUse use = DepthStencilUse::From(*regs);
        EXPECT_EQ(use.needed, c.needed);
        EXPECT_EQ(use.depth_test, c.depth_test);
        EXPECT_EQ(use.depth_present, c.depth);
        EXPECT_EQ(use.stencil_present, c.stencil);
    }
}

// Checks the C++ hash against a separate Python implementation: the same keys are hashed here and,
// as lines of hex, by the script, and the two index lists must agree in value and order.
TEST(TargetTable, IndexMatchesTheModel) {
    // A fixed seed gives the same 200 keys on every run, so a mismatch can be reproduced.
    std::mt19937_64 random{105};
    const std::string path = ::testing::TempDir() + "target_keys.txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::vector<u32> indices;
    for (u32 i = 0; i < 200; ++i) {
        VulkanRasterizer::TargetKey key;
        // Alternates the two lengths, 100 keys of each. Only the first length bytes are filled and
        // exported, so the model can take nothing but those into account.
        key.length = i % 2 == 0 ? 68 : 56; // colour and depth keys
        for (u32 b = 0; b < key.length; ++b) {
            // Keeps the low byte of each 64-bit random value.
            key.bytes[b] = static_cast<u8>(random());
        }
        indices.push_back(VulkanRasterizer::TargetTableIndex(key));
        std::string hex;
        for (u32 b = 0; b < key.length; ++b) {
            hex += fmt::format("{:02x}", key.bytes[b]);
        }
        std::fprintf(file, "%s\n", hex.c_str());
    }
    // Closing flushes the buffered lines; the shell command below opens the file by path and would
    // otherwise see a truncated list.
    std::fclose(file);
    const std::string command =
        fmt::format("python3 {} < {}",
                    ZyrnTest::SourcePath("tests/video_core/renderer_vulkan/target_table_model.py"),
                    path);
    // popen succeeds as soon as the shell starts. A missing interpreter or a failing script
    // therefore shows up only in the status returned by pclose.
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<u32> expected;
    unsigned value = 0;
    // Reading stops at end of output or at the first text that is not a number, so short or
    // garbled output makes the vectors differ in length and fails the comparison.
    while (std::fscanf(pipe, "%u", &value) == 1) {
        expected.push_back(value);
    }
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(indices, expected);
}

// Targets of 64 x 64 texels, one MiB apart in guest memory.
class RenderStateTest : public DrawStateTest {
protected:
    // Slot 0 lies 1 MiB above GuestStart and slot 7 lies 8 MiB above it. Tests also pass numbers
    // such as 5 or 6 to get an address that their colour slots do not use.
    static u64 TargetAddress(u32 n) {
        return GuestStart + (n + 1) * (1ull << 20);
    }
    // At 12 MiB this is clear of the eight default colour addresses, so a depth image never shares
    // memory with a colour one.
    static constexpr u64 DepthAddress = GuestStart + (12ull << 20);

    // Colour output has to be on, because with CB_COLOR_CONTROL at 0 preparation leaves the
    // examined colour slots empty.
    void SetUp() override {
        DrawStateTest::SetUp();
        Regs().reg_array[Reg::CbColorControl] = 1u << 4; // normal colour output
    }
    // Fills slot n and opens its four bits in the target mask; slot 2 adds 0xF00. Mask bits are
    // only ever added, so a test drops a slot through the pipeline's mask or by clearing the
    // nibble itself. Address 0 means the slot's default, so a base of 0 has to be written to the
    // register directly.
    void SetColor(u32 n, ColorFields fields = {}) {
        if (fields.address == 0) {
            fields.address = TargetAddress(n);
        }
        Regs().color_buffers[n] = ColorTarget(fields);
        Regs().reg_array[Reg::CbTargetMask] |= 0xFu << (4 * n);
    }
    // A depth buffer the draw tests and writes.
    void SetDepth() {
        // Read and write base are the same address. No stencil is requested, which is why the
        // signature test expects stencil_present to be 0.
        Regs().depth_buffer = DepthTarget({.z_read = DepthAddress, .z_write = DepthAddress});
        Regs().reg_array[Reg::DbDepthControl] = ZEnable | ZWrite | ZFunc(Less);
    }
    // Bit n of the mask stands for colour slot n. The second argument is false here, whereas the
    // squaring tests pass true because they compare real pipeline handles.
    Vulkan::GraphicsPipeline& Pipeline(u32 mrt_mask) {
        return MakePipeline(DrawKey(mrt_mask), false);
    }
    VideoCore::TextureCache& Cache() {
        return rasterizer->GetTextureCache();
    }
    VideoCore::Image& ImageOf(Common::SlotId id) {
        return Cache().GetImage(id);
    }
    // Prepares, checks every bound target is marked, then settles the draw.
    void Draw(Vulkan::GraphicsPipeline& pipeline) {
        // A failed ASSERT leaves only this helper: the calling test carries on, and the bindings
        // are not reset.
        ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
        for (const Common::SlotId id : rasterizer->bound_images) {
            EXPECT_TRUE(ImageOf(id).binding.target_bound);
        }
        // Empties bound_images and clears the images' binding flags but leaves the ids in
        // color_targets and depth_target, which the tests read after the draw. A test that wants
        // to look at the list itself has to call PrepareRenderState directly.
        rasterizer->ResetBindings(false);
    }
};

// Each row sets up three good slots, spoils slot 1 or the colour output, and prepares once. The
// examined range ends at the highest bit of the pipeline's mask: with 0b101 slot 1 is visited and
// emptied, while slots 3 to 7 are not touched.
TEST_F(RenderStateTest, SlotsFollowTheRegistersAndTheMrtMask) {
    struct Case {
        const char* what;
        void (*spoil)(AmdGpu::Regs&); // makes slot 1 unused
        u32 mrt_mask;
        std::array<bool, 3> used;
    };
    const Case cases[]{
        {"all used", [](AmdGpu::Regs&) {}, 0b111, {true, true, true}},
        {"target mask nibble 0",
         [](AmdGpu::Regs& r) {
             // Clears the second nibble, turning 0xFFF into 0xF0F.
             r.reg_array[Reg::CbTargetMask] &= ~0xF0u;
         },
         0b111,
         {true, false, true}},
        {"format 0",
         [](AmdGpu::Regs& r) {
             // Zeroes the five-bit format field at bits 2 to 6 of the info register and leaves the
             // rest of slot 1 valid.
             r.color_buffers[1].info &= ~(0x1Fu << 2);
         },
         0b111,
         {true, false, true}},
        {"base 0",
         [](AmdGpu::Regs& r) {
             r.color_buffers[1].base_address = 0;
         },
         0b111,
         {true, false, true}},
        {"not in the mask", [](AmdGpu::Regs&) {}, 0b101, {true, false, true}},
        {"colour output off",
         [](AmdGpu::Regs& r) {
             // Affects all slots at once: the buffers, the target mask and the pipeline mask stay
             // valid, yet none of the three is used.
             r.reg_array[Reg::CbColorControl] = 0;
         },
         0b111,
         {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (u32 n = 0; n < 3; ++n) {
            SetColor(n);
        }
        // Together with SetColor above, this undoes whatever the previous row spoiled.
        Regs().reg_array[Reg::CbColorControl] = 1u << 4;
        c.spoil(Regs());
        // Slots the draw does not examine keep what they held.
        for (auto& slot : rasterizer->color_targets) {
            // The marker id separates three outcomes: a used slot gets a real id, an examined but
            // unused one gets an empty id, and an unexamined one still holds 1234.
            slot.image_id = Common::SlotId{1234};
        }
        ASSERT_TRUE(rasterizer->PrepareRenderState(Pipeline(c.mrt_mask)));
        std::vector<Common::SlotId> expected_bound;
        for (u32 n = 0; n < 3; ++n) {
            const Common::SlotId id = rasterizer->color_targets[n].image_id;
            EXPECT_EQ(static_cast<bool>(id), c.used[n]) << "slot " << n;
            if (c.used[n]) {
                // Collected in slot order, because bound_images must list the same ids in the same
                // order with no entry for unused slots.
                expected_bound.push_back(id);
                EXPECT_TRUE(ImageOf(id).binding.target_bound);
                EXPECT_EQ(ImageOf(id).info.guest_address, TargetAddress(n));
            }
        }
        for (u32 n = 3; n < 8; ++n) {
            EXPECT_EQ(rasterizer->color_targets[n].image_id.index, 1234u);
        }
        EXPECT_FALSE(rasterizer->depth_target.image_id);
        EXPECT_EQ(std::vector<Common::SlotId>(rasterizer->bound_images.begin(),
                                              rasterizer->bound_images.end()),
                  expected_bound);
        rasterizer->ResetBindings(false);
        EXPECT_TRUE(rasterizer->bound_images.empty());
        for (const Common::SlotId id : expected_bound) {
            // Compares the whole binding word, so a reset that cleared target_bound but left
            // another flag set would fail too.
            EXPECT_EQ(std::bit_cast<u32>(ImageOf(id).binding), 0u);
        }
    }

    // A mask of 0 examines no slot at all.
    for (auto& slot : rasterizer->color_targets) {
        slot.image_id = Common::SlotId{1234};
    }
    ASSERT_TRUE(rasterizer->PrepareRenderState(Pipeline(0)));
    for (const auto& slot : rasterizer->color_targets) {
        EXPECT_EQ(slot.image_id.index, 1234u);
    }
    EXPECT_TRUE(rasterizer->bound_images.empty());
}

// A slot's desc shows where an id came from: a memo hit leaves it, a table
// hit copies the entry's desc, a texture-cache lookup builds it anew.
TEST_F(RenderStateTest, TargetsComeFromTheSlotMemoTheSharedTableOrTheCache) {
    // Planted in base_level as a tracer. A freshly built desc has 0 there, so 77 after a draw
    // means that the desc was kept or copied.
    constexpr u32 Poison = 77;
    // All bits set is the generation of a memo that holds nothing.
    constexpr u64 Invalid = ~u64{0};
    SetColor(0);
    Vulkan::GraphicsPipeline& one = Pipeline(0b1);
    auto& slot0 = rasterizer->color_targets[0];
    auto& memo0 = rasterizer->target_memos[0];

    // The first lookup creates the image: the generation moves, nothing is kept.
    Draw(one);
    const Common::SlotId id = slot0.image_id;
    ASSERT_TRUE(id);
    EXPECT_EQ(memo0.generation, Invalid);
    // The second finds it without a registration and keeps it.
    Draw(one);
    EXPECT_EQ(slot0.image_id, id);
    EXPECT_EQ(memo0.generation, Cache().Generation());
    EXPECT_EQ(memo0.image_id, id);

    // From here on slot 0 carries the tracer; a memo hit must leave it in place.
    slot0.desc.view_info.base_level = Poison;
    // Zeroed to show that the short path does not skip the bookkeeping: even on a memo hit the
    // image has to be stamped with the current tick.
    ImageOf(id).last_gpu_tick = 0;
    Draw(one);
    EXPECT_EQ(slot0.image_id, id);
    EXPECT_EQ(slot0.desc.view_info.base_level, Poison) << "the memo answered";
    EXPECT_EQ(ImageOf(id).last_gpu_tick, scheduler->CurrentTick());

    // Slot 1 with the same registers: its memo is empty, the table answers.
    Regs().color_buffers[1] = Regs().color_buffers[0];
    Regs().reg_array[Reg::CbTargetMask] |= 0xF0;
    // Slot 1 now has the same registers and so the same key, which makes slot 0's memo key lead to
    // the entry that slot 1 will find. The tracer in that entry can reach slot 1 only by being
    // copied.
    const u32 index = VulkanRasterizer::TargetTableIndex(memo0.key);
    rasterizer->target_table[index].desc.view_info.base_level = Poison;
    Draw(Pipeline(0b11));
    EXPECT_EQ(rasterizer->color_targets[1].image_id, id);
    EXPECT_EQ(rasterizer->color_targets[1].desc.view_info.base_level, Poison)
        << "the table answered";
    // A table hit also fills the slot's own memo.
    EXPECT_EQ(rasterizer->target_memos[1].generation, Cache().Generation());

    // Another image changes the generation: memo and table no longer count.
    VideoCore::TextureCache::ImageDesc other{
        VideoCore::ImageInfo{ColorTarget({.address = TargetAddress(5)}), {}},
        VideoCore::ImageViewInfo{ColorTarget({.address = TargetAddress(5)})},
        VideoCore::TextureCache::BindingType::RenderTarget};
    // Looks up an address that no colour register holds, so a new image is registered and the
    // generation moves without slot 0's registers changing.
    ASSERT_TRUE(Cache().FindImage(other, false));
    Draw(one);
    EXPECT_EQ(slot0.image_id, id);
    // Both slot 0's desc and the table entry still carried 77, so a 0 rules out either of them as
    // the source.
    EXPECT_EQ(slot0.desc.view_info.base_level, 0u) << "the cache answered";
    EXPECT_EQ(memo0.generation, Cache().Generation());

    // With the memos switched off every lookup reaches the cache, and the
    // memos are still refreshed.
    DisabledOptimizations off{Core::OptimizationMask(Core::DisabledOptimization::RenderTargetMemo)};
    // The first draw refreshes the memo, so the second would be a memo hit and keep 77 if the
    // switch were ignored. The tracer is planted again each time for that reason.
    for (int draw = 0; draw < 2; ++draw) {
        slot0.desc.view_info.base_level = Poison;
        Draw(one);
        EXPECT_EQ(slot0.desc.view_info.base_level, 0u);
        EXPECT_EQ(memo0.generation, Cache().Generation());
    }
}

TEST_F(RenderStateTest, DepthTargetOnlyWhenTheDrawUsesIt) {
    SetColor(0);
    SetDepth();
    Draw(Pipeline(0b1));
    const Common::SlotId depth = rasterizer->depth_target.image_id;
    ASSERT_TRUE(depth);
    EXPECT_EQ(ImageOf(depth).info.guest_address, DepthAddress);
    EXPECT_EQ(rasterizer->depth_target.desc.type,
              VideoCore::TextureCache::BindingType::DepthTarget);
    // Prepared without the helper, because Draw would empty the list before its order could be
    // checked.
    ASSERT_TRUE(rasterizer->PrepareRenderState(Pipeline(0b1)));
    ASSERT_EQ(rasterizer->bound_images.size(), 2u);
    EXPECT_EQ(rasterizer->bound_images[1], depth) << "colour first, then depth";
    rasterizer->ResetBindings(false);

    // The buffer is still set up and the test still enabled, but Always without writes cannot
    // change anything. The depth slot must be emptied rather than keep the id of the previous
    // draw.
    Regs().reg_array[Reg::DbDepthControl] = ZEnable | ZFunc(Always);
    Draw(Pipeline(0b1));
    EXPECT_FALSE(rasterizer->depth_target.image_id);
}

TEST_F(RenderStateTest, AFullBoundImageListSkipsTheDraw) {
    SetColor(0);
    Vulkan::GraphicsPipeline& pipeline = Pipeline(0b1);
    Draw(pipeline);
    const Common::SlotId id = rasterizer->color_targets[0].image_id;
    // The list starts empty after Draw. Appending one id over and over works because duplicates
    // each take a place, so MaxBoundImages appends fill it exactly and the next target has no
    // room.
    for (u32 i = 0; i < VulkanRasterizer::MaxBoundImages; ++i) {
        ASSERT_TRUE(rasterizer->AppendBoundImage(id));
    }
    StderrCapture capture;
    EXPECT_FALSE(rasterizer->PrepareRenderState(pipeline));
    EXPECT_NE(capture.Text().find("More than 64 images bound to one draw or dispatch; skipped"),
              std::string::npos);
    // A refused draw still has to be reset, otherwise the full list would be carried into the next
    // one.
    rasterizer->ResetBindings(false);
}

TEST_F(RenderStateTest, GBufferPassNeedsMotionTrackingFiveTargetsAndDepth) {
    for (u32 n = 0; n < 5; ++n) {
        SetColor(n);
    }
    SetDepth();
    Vulkan::CameraMotion& motion = rasterizer->GetCameraMotion();
    // Either flag is enough to enable tracking, so both are turned off first and then tried one at
    // a time.
    motion.debug_overlay = false;
    motion.motion_generation = false;
    Draw(Pipeline(0x1F));
    EXPECT_FALSE(rasterizer->gbuffer_pass) << "motion tracking off";
    motion.debug_overlay = true;
    Draw(Pipeline(0x1F));
    EXPECT_TRUE(rasterizer->gbuffer_pass) << "the debug overlay alone";
    motion.debug_overlay = false;
    motion.motion_generation = true;
    // All five colour registers are still set; only the pipeline's mask shrinks, to four slots.
    Draw(Pipeline(0xF));
    EXPECT_FALSE(rasterizer->gbuffer_pass) << "four targets";
    Draw(Pipeline(0x1F));
    EXPECT_TRUE(rasterizer->gbuffer_pass);
    // Recognising the pass also hands the depth image's id to the camera motion object.
    EXPECT_EQ(motion.SceneDepth(), rasterizer->depth_target.image_id);
    Regs().reg_array[Reg::DbDepthControl] = 0;
    Draw(Pipeline(0x1F));
    EXPECT_FALSE(rasterizer->gbuffer_pass) << "no depth target";
}

TEST_F(RenderStateTest, SceneHooksOfTheUpscaler) {
    constexpr u32 BlendEnable = 1u << 30;
    // A bit of the colour buffer's info register, not of the blend control; when set, it overrides
    // the blend enable.
    constexpr u32 BlendBypass = 1u << 16;
    Vulkan::CameraMotion& motion = rasterizer->GetCameraMotion();
    Vulkan::TemporalUpscaler& upscaler = rasterizer->GetUpscaler();
    // Must be on before the five-target draw below: without motion tracking that draw is not taken
    // as a G-buffer pass, and the scene depth that the later draws rely on is never set.
    motion.motion_generation = true;
    upscaler.SetActive(true);
    SetDepth();
    // A G-buffer pass names the scene depth.
    for (u32 n = 0; n < 5; ++n) {
        SetColor(n);
    }
    Draw(Pipeline(0x1F));
    const Common::SlotId depth = rasterizer->depth_target.image_id;
    ASSERT_EQ(motion.SceneDepth(), depth);

    // Scene colour: a half-float target of the depth's size.
    SetColor(0, {.address = TargetAddress(6),
                 .format = AmdGpu::DataFormat::Format16_16_16_16,
                 .number_type = 7});
    struct Case {
        const char* what;
        u32 indices;
        u32 instances;
        u32 blend;
        u32 info_bits;
        u32 depth_control;
        u32 composites;
        u32 blended;
    };
    // Every row is a scene draw and differs only in the counter it raises. A single instance of up
    // to 6 indices counts as a composite, even when blended; 7 indices or two instances do not.
    // The 300-index blended draw counts as blended only while blending is not bypassed and depth
    // is not written.
    const Case cases[]{
        {"small", 6, 1, 0, 0, ZEnable | ZFunc(Less), 1, 0},
        {"large", 7, 1, 0, 0, ZEnable | ZFunc(Less), 0, 0},
        {"instanced", 6, 2, 0, 0, ZEnable | ZFunc(Less), 0, 0},
        {"large blended", 300, 1, BlendEnable, 0, ZEnable | ZFunc(Less), 0, 1},
        {"small blended", 3, 1, BlendEnable, 0, ZEnable | ZFunc(Less), 1, 0},
        {"large, blend bypassed", 300, 1, BlendEnable, BlendBypass, ZEnable | ZFunc(Less), 0, 0},
        {"large blended, writes depth", 300, 1, BlendEnable, 0, ZEnable | ZWrite | ZFunc(Less), 0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Regs().reg_array[Reg::VgtNumIndices] = c.indices;
        Regs().reg_array[Reg::VgtNumInstances] = c.instances;
        Regs().reg_array[Reg::CbBlend0Control] = c.blend;
        // SetColor is not repeated per row, so the bypass bit of an earlier row has to be removed
        // before this row's bits go in.
        Regs().color_buffers[0].info = (Regs().color_buffers[0].info & ~BlendBypass) | c.info_bits;
        Regs().reg_array[Reg::DbDepthControl] = c.depth_control;
        // Clearing the id and both counters makes each row's expectations the result of exactly
        // one draw.
        upscaler.scene_color = {};
        upscaler.composite_draws = 0;
        upscaler.blended_scene_draws = 0;
        Draw(Pipeline(0b11));
        const Common::SlotId color = rasterizer->color_targets[0].image_id;
        EXPECT_EQ(upscaler.last_color_target, color);
        EXPECT_EQ(upscaler.scene_color, color);
        EXPECT_EQ(upscaler.composite_draws, c.composites);
        EXPECT_EQ(upscaler.blended_scene_draws, c.blended);
    }

    // Not a scene draw: three targets, or an eight-bit colour target.
    Regs().reg_array[Reg::VgtNumIndices] = 3;
    Regs().reg_array[Reg::VgtNumInstances] = 1;
    // Only the id is cleared. The composite counter is still 0 from the last row, so the final
    // check covers both draws that follow.
    upscaler.scene_color = {};
    SetColor(2);
    Draw(Pipeline(0b111));
    EXPECT_FALSE(upscaler.scene_color);
    // Puts slot 0 back to the default address and format, replacing the half-float target.
    SetColor(0);
    Draw(Pipeline(0b1));
    EXPECT_FALSE(upscaler.scene_color);
    EXPECT_EQ(upscaler.composite_draws, 0u);
}

TEST_F(RenderStateTest, BeginSignatureCondensesTargetsPipelineAndState) {
    SetColor(0);
    // Leaves a gap at slot 1 to show that the signature keeps slot positions instead of packing
    // the used targets together.
    SetColor(2);
    SetDepth();
    Vulkan::GraphicsPipelineKey key = DrawKey(0b101);
    // Only slot 2 is raised to 4 samples, so the expected list 1, 0, 4 shows that counts are kept
    // per slot and that unused slots report 0.
    key.color_samples[2] = 4;
    key.num_samples = 4;
    Vulkan::GraphicsPipeline& pipeline = MakePipeline(key, false);
    ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
    const auto signature = rasterizer->MakeBeginSignature(pipeline);
    const auto& slots = rasterizer->color_targets;
    EXPECT_EQ(signature.color_ids[0], static_cast<s32>(slots[0].image_id.index));
    // Unused slots hold -1 and a default view, so nothing left in the slot from earlier draws can
    // make two signatures differ.
    EXPECT_EQ(signature.color_ids[1], -1);
    EXPECT_EQ(signature.color_ids[2], static_cast<s32>(slots[2].image_id.index));
    for (u32 n = 3; n < 8; ++n) {
        EXPECT_EQ(signature.color_ids[n], -1);
    }
    EXPECT_EQ(signature.views[0], slots[0].desc.view_info);
    EXPECT_EQ(signature.views[1], VideoCore::ImageViewInfo{});
    // Entries 0 to 7 belong to the colour slots and entry 8 to depth.
    EXPECT_EQ(signature.views[8], rasterizer->depth_target.desc.view_info);
    EXPECT_EQ(signature.depth_id, static_cast<s32>(rasterizer->depth_target.image_id.index));
    EXPECT_EQ(signature.attachment_mask, 0b101u);
    EXPECT_EQ(signature.samples, 4u);
    EXPECT_EQ(signature.attachment_samples, (std::array<u8, 8>{1, 0, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(signature.texture_cache_generation, Cache().Generation());
    EXPECT_EQ(signature.depth_control, ZEnable | ZWrite | ZFunc(Less));
    EXPECT_EQ(signature.depth_present, 1);
    EXPECT_EQ(signature.stencil_present, 0);
    EXPECT_EQ(rasterizer->MakeBeginSignature(pipeline), signature) << "it changes nothing";

    // Restored before the next check, so that each inequality is caused by a single change.
    rasterizer->scene_pass = true;
    EXPECT_NE(rasterizer->MakeBeginSignature(pipeline), signature);
    rasterizer->scene_pass = false;
    // The signature holds the depth control register as it stands, so enabling stencil alters it
    // even though this draw has no stencil buffer.
    Regs().reg_array[Reg::DbDepthControl] |= StencilEnable;
    EXPECT_NE(rasterizer->MakeBeginSignature(pipeline), signature);
    rasterizer->ResetBindings(false);
}

// A real pipeline whose only attachment is blended with a scaled MIN.
class SquarePassTest : public RenderStateTest {
protected:
    Vulkan::GraphicsPipeline& Squared() {
        // Blend enable is bit 30, and the other fields start at bits 0, 5 and 8, which makes the
        // value 0x40000842.
        constexpr u32 MinSrcDstColor = (1u << 30) | 2 | (2 << 5) | (8 << 8);
        Vulkan::GraphicsPipelineKey key = DrawKey(0b1);
        key.blend_controls[0] = MinSrcDstColor;
        Vulkan::GraphicsPipeline& pipeline = MakePipeline(key, true);
        // Without this check a missing squaring pipeline would go unnoticed, since comparing one
        // null handle with another succeeds.
        EXPECT_TRUE(pipeline.GetSquaringPipeline());
        return pipeline;
    }
};

TEST_F(SquarePassTest, ReplaysUnlessTheDrawWritesDepthOrStencil) {
    Vulkan::GraphicsPipeline& squared = Squared();
    // A pipeline without the scaled MIN blend has nothing to square, so the answer is a null
    // handle.
    EXPECT_FALSE(rasterizer->SquarePass(MakePipeline(DrawKey(0b1), true)));
    struct Case {
        const char* what;
        u32 control;
        bool depth_buffer;
        bool squared;
    };
    // Writing depth blocks the replay only if a depth buffer is there to be written. StencilEnable
    // blocks it by itself, even with a depth read base of 0. The row named "no depth" does have a
    // buffer; it is the control word that is 0.
    for (const Case& c :
         {Case{"no depth", 0, true, true},
          Case{"depth test only", ZEnable | ZFunc(Less), true, true},
          Case{"depth writes", ZEnable | ZWrite | ZFunc(Less), true, false},
          Case{"depth writes, no buffer", ZEnable | ZWrite | ZFunc(Less), false, true},
          Case{"stencil", StencilEnable, false, false}}) {
        SCOPED_TRACE(c.what);
        Regs().depth_buffer = DepthTarget({.z_read = c.depth_buffer ? DepthAddress : 0});
        Regs().reg_array[Reg::DbDepthControl] = c.control;
        EXPECT_EQ(rasterizer->SquarePass(squared),
                  c.squared ? squared.GetSquaringPipeline() : vk::Pipeline{});
    }
}

// Its tests are run one per process by SwitchReadOncePerProcess, because both the switch and the
// one-time warning last as long as the process.
class SquarePassChild : public SquarePassTest {
protected:
    static constexpr const char* Warning =
        "Scaled MIN/MAX blend not squared: the draw writes depth or stencil";
};

// With the rule on: squared until a draw writes depth, then warned once.
TEST_F(SquarePassChild, On) {
    ZYRN_CHILD_ONLY();
    Vulkan::GraphicsPipeline& squared = Squared();
    EXPECT_EQ(rasterizer->SquarePass(squared), squared.GetSquaringPipeline());
    SetDepth();
    // Three refused draws must leave one line in the log; the second search starts just past the
    // first match to catch a repeat.
    for (int draw = 0; draw < 3; ++draw) {
        EXPECT_FALSE(rasterizer->SquarePass(squared));
    }
    const std::string log = Log();
    const auto first = log.find(Warning);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(Warning, first + 1), std::string::npos) << log;
}

TEST_F(SquarePassChild, Off) {
    ZYRN_CHILD_ONLY();
    Vulkan::GraphicsPipeline& squared = Squared();
    EXPECT_FALSE(rasterizer->SquarePass(squared));
    SetDepth();
    // With the rule off the answer is null before depth is considered, so even a draw that writes
    // depth logs no warning.
    EXPECT_FALSE(rasterizer->SquarePass(squared));
    EXPECT_EQ(Log().find(Warning), std::string::npos);
}

// Every value needs a child of its own, since a process that has read the switch keeps its first
// answer. An empty optional stands for an unset variable, which counts as on, as do "1" and "yes".
TEST(SquarePass, SwitchReadOncePerProcess) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>{"1"},
          std::optional<std::string>{"yes"}}) {
        const ChildResult on = RunTestInChild("SquarePassChild.On", {{"ZYRN_SQUARE_PASS", value}});
        EXPECT_EQ(on.exit_code, 0) << value.value_or("unset") << on.output;
    }
    // The second value begins with the digit zero, not a letter, and turns the rule off just as a
    // plain "0" does.
    for (const char* value : {"0", "0ff"}) {
        const ChildResult off =
            RunTestInChild("SquarePassChild.Off", {{"ZYRN_SQUARE_PASS", value}});
        EXPECT_EQ(off.exit_code, 0) << value << off.output;
    }
}

} // namespace vk_rasterizer_render_state_test
} // namespace ZyrnTest
