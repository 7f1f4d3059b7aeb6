// Fixed-function passes on lavapipe under validation: which register states
// a draw is filtered for, fast-clear elimination over the CMask's slice bits,
// the resolve and the depth-stencil override copy, and the address checks
// that keep the passes away from lookups of surfaces that are not there.
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "texture_cache/guest_descriptors.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_command_count.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "vk_draw_state_rig.h"

namespace ZyrnTest {
namespace vk_rasterizer_filter_test {

namespace Reg = Vulkan::Reg;
using Desc = VideoCore::TextureCache::ImageDesc;
using BindingType = VideoCore::TextureCache::BindingType;

// The override copy needs a dirty and a valid bit for the same aspect: in the table below, the two
// dirty bits alone or the two valid bits alone leave the draw to go ahead, while ForceZ or
// ForceStencil replaces it with a copy.
constexpr u32 ForceZDirty = 1u << 27;
constexpr u32 ForceStencilDirty = 1u << 28;
constexpr u32 ForceZValid = 1u << 29;
constexpr u32 ForceStencilValid = 1u << 30;
constexpr u32 ForceZ = ForceZDirty | ForceZValid;
constexpr u32 ForceStencil = ForceStencilDirty | ForceStencilValid;

// Builds a CbColorControl value with the mode from bit 4 upwards and the other bits zero, so
// Mode(2) is 0x20.
constexpr u32 Mode(u32 mode) {
    return mode << 4;
}

// The colour of every vkCmdClearColorImage while it lives.
class ClearSpy {
public:
    // The driver's pointer is saved before it is replaced, since Clear forwards to it. Both it and
    // the list are static, so one spy may live at a time: a second would save Clear itself as the
    // next function, and the call would never end.
    ClearSpy() {
        next = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdClearColorImage;
        colors.clear();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdClearColorImage = &Clear;
    }
    ~ClearSpy() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdClearColorImage = next;
    }
    ClearSpy(const ClearSpy&) = delete;
    ClearSpy& operator=(const ClearSpy&) = delete;

    // Static because Vulkan calls a plain function with no user pointer. It outlives the spy, so
    // the constructor empties it.
    static inline std::vector<std::array<float, 4>> colors;

private:
    // Notes the colour through the float member of the union and then passes the call on, so the
    // clear is still recorded and the validation layer sees it.
    static VKAPI_ATTR void VKAPI_CALL Clear(VkCommandBuffer cmdbuf, VkImage image,
                                            VkImageLayout layout, const VkClearColorValue* color,
                                            u32 count, const VkImageSubresourceRange* ranges) {
        colors.push_back({color->float32[0], color->float32[1], color->float32[2],
                          color->float32[3]});
        next(cmdbuf, image, layout, color, count, ranges);
    }
    static inline PFN_vkCmdClearColorImage next = nullptr;
};

class FilterTest : public DrawStateTest {
protected:
    // The surfaces stand one MiB apart. A 64 x 64 target of four bytes a texel takes 16,384 bytes,
    // so none reaches into the next.
    static constexpr u64 Target0 = GuestStart + (1ull << 20);
    static constexpr u64 Target1 = GuestStart + (2ull << 20);
    static constexpr u64 Cmask = GuestStart + (3ull << 20);
    static constexpr u64 DepthRead = GuestStart + (4ull << 20);
    static constexpr u64 DepthWrite = GuestStart + (5ull << 20);
    static constexpr u64 StencilRead = GuestStart + (6ull << 20);
    static constexpr u64 StencilWrite = GuestStart + (7ull << 20);

    void SetUp() override {
        DrawStateTest::SetUp();
        // A draw without a primitive type is filtered whatever its mode, so the tests start from a
        // valid type and the table below sets zero where it means to.
        Regs().reg_array[Reg::VgtPrimitiveType] = 4; // triangle list
    }
    VideoCore::TextureCache& Cache() {
        return rasterizer->GetTextureCache();
    }
    // Runs the filter after checking that the pure test agrees with it.
    bool Filter() {
        // The pure test is asked first, because FilterDraw may record a pass and change the cache;
        // in the other order the two would judge different states. Finish then submits what was
        // recorded, so validation covers it.
        const bool passes = rasterizer->FilterDrawPasses();
        const bool drawn = rasterizer->FilterDraw();
        EXPECT_EQ(passes, drawn);
        scheduler->Finish();
        return drawn;
    }
    // A depth-stencil surface pair that an override copies from read to write.
    void SetOverride(u32 mode, u32 render_override, bool same_bases = false) {
        // With same_bases the read and write addresses match for both depth and stencil. Nothing
        // is left to copy then, and the draw must go through even with the force bits set.
        Regs().reg_array[Reg::CbColorControl] = Mode(mode);
        Regs().reg_array[Reg::DbRenderOverride] = render_override;
        Regs().depth_buffer =
            DepthTarget({.stencil = true,
                         .z_read = DepthRead,
                         .stencil_read = StencilRead,
                         .z_write = same_bases ? DepthRead : DepthWrite,
                         .stencil_write = same_bases ? StencilRead : StencilWrite});
    }
};

TEST_F(FilterTest, DrawsAreFilteredByModePrimitiveTypeAndOverride) {
    struct Case {
        const char* what;
        u32 mode;
        u32 primitive;
        u32 render_override;
        bool same_bases;
        bool drawn;
    };
    // The override rows differ in one input at a time: ForceZ with mode 0 and separate bases is a
    // copy, so nothing is drawn, but making the bases equal or setting mode 1 lets the same draw
    // through.
    const Case cases[]{
        {"normal colour", 1, 4, 0, false, true},
        {"colour disabled, no override", 0, 4, 0, false, true},
        {"fast clear without a fast-cleared target", 2, 4, 0, false, false},
        {"fmask decompression", 5, 4, 0, false, false},
        {"resolve without targets", 3, 4, 0, false, false},
        {"no primitive type", 1, 0, 0, false, false},
        {"depth override, colour disabled", 0, 4, ForceZ, false, false},
        {"stencil override, colour disabled", 0, 4, ForceStencil, false, false},
        {"depth override with equal bases", 0, 4, ForceZ, true, true},
        {"depth override with colour on", 1, 4, ForceZ, false, true},
        {"dirty without valid", 0, 4, ForceZDirty | ForceStencilDirty, false, true},
        {"valid without dirty", 0, 4, ForceZValid | ForceStencilValid, false, true},
    };
    // Each turn rewrites the mode, the override, the depth surface and the primitive type, so no
    // row depends on the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetOverride(c.mode, c.render_override, c.same_bases);
        Regs().reg_array[Reg::VgtPrimitiveType] = c.primitive;
        EXPECT_EQ(Filter(), c.drawn);
    }
}

// FindRenderTarget records the CMask with every slice bit set, as a fill of
// the CMask surface does; the elimination clears the target once and takes
// the bits of the slices it covered.
TEST_F(FilterTest, FastClearEliminationClearsOncePerPendingSlice) {
    // The view starts at slice 0 and ends at slice 3, so the elimination takes four bits:
    // 0xFFFFFFFF without 0xF leaves 0xFFFFFFF0.
    const AmdGpu::ColorBuffer target = ColorTarget(
        {.address = Target0, .slice_max = 3, .fast_clear = true, .cmask = Cmask});
    Regs().color_buffers[0] = target;
    Regs().color_buffers[0].clear_word0 = 0xFF336699;
    Regs().reg_array[Reg::CbColorControl] = Mode(2);

    ClearSpy clears;
    // False means that no draw follows, not that nothing happened: the elimination has done its
    // work in place of the draw.
    EXPECT_FALSE(Filter());
    ASSERT_TRUE(Cache().FindSurfaceMeta(Cmask));
    EXPECT_EQ(Cache().FindSurfaceMeta(Cmask)->clear_value, 0xFFFFFFF0u);
    ASSERT_EQ(clears.colors.size(), 1u);
    // The expected colour comes from the same conversion as the renderer's, so this checks that
    // slot 0's clear words reach the command, not the conversion itself.
    const vk::ClearColorValue expected =
        Vulkan::LiverpoolToVK::ColorBufferClearValue(Regs().color_buffers[0]);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(clears.colors[0][i], expected.float32[i]);
    }

    // Slice 0 has no pending clear any more.
    EXPECT_FALSE(Filter());
    // The CMask's remaining bits belong to slices outside the view; they neither trigger another
    // clear nor get lost.
    EXPECT_EQ(clears.colors.size(), 1u);
    EXPECT_EQ(Cache().FindSurfaceMeta(Cmask)->clear_value, 0xFFFFFFF0u);
}

TEST_F(FilterTest, FastClearWithoutTheTargetsFlagRecordsNothing) {
    // A CMask address is given on purpose: the target's fast-clear flag decides, and an address
    // alone must not start an elimination.
    Regs().color_buffers[0] =
        ColorTarget({.address = Target0, .fast_clear = false, .cmask = Cmask});
    Regs().reg_array[Reg::CbColorControl] = Mode(2);
    const u64 generation = Cache().Generation();
    ClearSpy clears;
    EXPECT_FALSE(Filter());
    EXPECT_TRUE(clears.colors.empty());
    EXPECT_FALSE(Cache().FindSurfaceMeta(Cmask));
    EXPECT_EQ(Cache().Generation(), generation) << "no image was looked up";
}

TEST_F(FilterTest, ResolveRecordsOneResolveFromTheMultisampledTarget) {
    // Two as a base-2 logarithm is four fragments, which matches the four samples given to the
    // backing image below.
    Regs().color_buffers[0] = ColorTarget({.address = Target0, .fragments_log2 = 2});
    Regs().color_buffers[1] = ColorTarget({.address = Target1});
    Regs().reg_array[Reg::CbColorControl] = Mode(3);
    Desc source{VideoCore::ImageInfo{Regs().color_buffers[0], {}},
                VideoCore::ImageViewInfo{Regs().color_buffers[0]}, BindingType::RenderTarget};
    // The source is looked up ahead of the filter so that its backing can be made multisampled;
    // vkCmdResolveImage requires a source with more than one sample.
    const Common::SlotId source_id = Cache().FindImage(source, true);
    ASSERT_TRUE(source_id);
    runtime->SetBackingSamples(&Cache().GetImage(source_id), 4, false);

    CommandCount<&vk::DispatchLoaderDynamic::vkCmdResolveImage> resolves;
    EXPECT_FALSE(Filter());
    EXPECT_EQ(resolves.Value(), 1u);
    // The destination is looked up after the filter, by its 16,384 bytes. The GpuModified flag
    // shows that the cache knows its newest contents are on the GPU and not in guest memory.
    const Common::SlotId dest_id = Cache().FindImageFromRange(Target1, 64 * 64 * 4, false);
    ASSERT_TRUE(dest_id);
    EXPECT_TRUE(Cache().GetImage(dest_id).flags & VideoCore::GpuModified);
}

// A target or depth base of zero is no surface: the pass is skipped with a
// log line before any lookup.
TEST_F(FilterTest, PassesWithAZeroAddressAreSkippedBeforeAnyLookup) {
    CommandCount<&vk::DispatchLoaderDynamic::vkCmdResolveImage> resolves;
    CommandCount<&vk::DispatchLoaderDynamic::vkCmdCopyImage> copies;
    const u64 generation = Cache().Generation();
    {
        // Slot 0 is a valid multisampled source, so the zeroed slot 1 is what stops the resolve.
        Regs().color_buffers[0] = ColorTarget({.address = Target0, .fragments_log2 = 2});
        Regs().color_buffers[1] = {};
        Regs().reg_array[Reg::CbColorControl] = Mode(3);
        StderrCapture capture;
        EXPECT_FALSE(Filter());
        EXPECT_NE(capture.Text().find("Resolve from 0x"), std::string::npos) << capture.Text();
    }
    {
        // A stencil-only override with no depth surface.
        Regs().reg_array[Reg::CbColorControl] = Mode(0);
        Regs().reg_array[Reg::DbRenderOverride] = ForceStencil;
        // The stencil addresses are valid but the depth addresses stay zero. The log line prints
        // the depth pair, hence "0x0 to 0x0", and the copy is skipped though stencil was asked
        // for.
        Regs().depth_buffer = DepthTarget({.z_format = AmdGpu::DepthBuffer::ZFormat::Invalid,
                                           .stencil = true,
                                           .stencil_read = StencilRead,
                                           .stencil_write = StencilWrite});
        StderrCapture capture;
        EXPECT_FALSE(Filter());
        EXPECT_NE(capture.Text().find("Depth-stencil copy from 0x0 to 0x0 skipped"),
                  std::string::npos)
            << capture.Text();
    }
    // The generation covers both blocks: a lookup that made an image, even one never copied, would
    // have changed it.
    EXPECT_EQ(Cache().Generation(), generation) << "no image was created";
    EXPECT_EQ(resolves.Value(), 0u);
    EXPECT_EQ(copies.Value(), 0u);
}

TEST_F(FilterTest, DepthOverrideCopiesTheReadSurfaceOntoTheWriteSurface) {
    SetOverride(0, ForceZ);
    Regs().reg_array[Reg::DbDepthView] = 0; // slice 0 only
    CommandCount<&vk::DispatchLoaderDynamic::vkCmdCopyImage> copies;
    EXPECT_FALSE(Filter());
    EXPECT_EQ(copies.Value(), 1u);
    // The surfaces are looked up by address after the copy. Two different ids show that it went
    // between two images and not within one.
    const Common::SlotId read = Cache().FindImageFromRange(DepthRead, 64 * 64 * 4, false);
    const Common::SlotId write = Cache().FindImageFromRange(DepthWrite, 64 * 64 * 4, false);
    ASSERT_TRUE(read);
    ASSERT_TRUE(write);
    EXPECT_NE(read, write);
    EXPECT_TRUE(Cache().GetImage(write).flags & VideoCore::GpuModified);
}

} // namespace vk_rasterizer_filter_test
} // namespace ZyrnTest
