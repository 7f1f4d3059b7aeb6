// The swapchain's choices over what a surface reports.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_swapchain_choice.h"

namespace {

using vk::ColorSpaceKHR;
using vk::Format;
using vk::PresentModeKHR;

// With vsync on the choice is Fifo whatever is offered. With vsync off the order is Mailbox, then
// Immediate, then Fifo, and the position in the offered list does not matter. Fifo is also the
// answer to an empty list, since Vulkan requires every surface to support it. The word is the name
// that the swapchain's vsync marker prints in its log line.
TEST(SwapchainChoice, PresentModeForVsync) {
    struct Case {
        bool vsync;
        std::vector<PresentModeKHR> offered;
        PresentModeKHR mode;
        std::string_view word;
    };
    const std::vector<Case> cases{
        {true, {PresentModeKHR::eMailbox, PresentModeKHR::eImmediate, PresentModeKHR::eFifo},
         PresentModeKHR::eFifo, "Fifo"},
        {true, {}, PresentModeKHR::eFifo, "Fifo"},
        {false, {PresentModeKHR::eImmediate, PresentModeKHR::eMailbox}, PresentModeKHR::eMailbox,
         "Mailbox"},
        {false, {PresentModeKHR::eFifo, PresentModeKHR::eImmediate}, PresentModeKHR::eImmediate,
         "Immediate"},
        {false, {PresentModeKHR::eFifo, PresentModeKHR::eFifoRelaxed}, PresentModeKHR::eFifo,
         "Fifo"},
        {false, {}, PresentModeKHR::eFifo, "Fifo"},
    };
    for (const Case& test : cases) {
        const auto choice = Vulkan::ChoosePresentMode(test.offered, test.vsync);
        EXPECT_EQ(choice.mode, test.mode) << vk::to_string(test.mode);
        EXPECT_EQ(choice.word, test.word);
    }
}

// The first entry with an accepted UNORM format wins and keeps its own colour space, so the
// surface's order decides. In the second case the sRGB entry is skipped and the BGRA entry is
// taken with Display P3, although an RGBA entry with the plain sRGB colour space follows. A single
// undefined format leaves the choice to the swapchain, which then takes RGBA with the nonlinear
// sRGB space. When no entry fits, the result is empty.
TEST(SwapchainChoice, SdrFormat) {
    using F = vk::SurfaceFormatKHR;
    struct Case {
        std::vector<F> offered;
        std::optional<F> chosen;
    };
    const std::vector<Case> cases{
        {{{Format::eUndefined, ColorSpaceKHR::eExtendedSrgbLinearEXT}},
         F{Format::eR8G8B8A8Unorm, ColorSpaceKHR::eSrgbNonlinear}},
        {{{Format::eB8G8R8A8Srgb, ColorSpaceKHR::eSrgbNonlinear},
          {Format::eB8G8R8A8Unorm, ColorSpaceKHR::eDisplayP3NonlinearEXT},
          {Format::eR8G8B8A8Unorm, ColorSpaceKHR::eSrgbNonlinear}},
         F{Format::eB8G8R8A8Unorm, ColorSpaceKHR::eDisplayP3NonlinearEXT}},
        {{{Format::eR8G8B8A8Unorm, ColorSpaceKHR::eSrgbNonlinear},
          {Format::eB8G8R8A8Unorm, ColorSpaceKHR::eSrgbNonlinear}},
         F{Format::eR8G8B8A8Unorm, ColorSpaceKHR::eSrgbNonlinear}},
        // sRGB formats are never taken.
        {{{Format::eB8G8R8A8Srgb, ColorSpaceKHR::eSrgbNonlinear},
          {Format::eR8G8B8A8Srgb, ColorSpaceKHR::eSrgbNonlinear}},
         std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Vulkan::ChooseSdrFormat(test.offered), test.chosen);
    }
}

TEST(SwapchainChoice, Hdr10NeedsItsColourSpaceInTheSameEntry) {
    using F = vk::SurfaceFormatKHR;
    const std::vector<F> hdr10{{Format::eB8G8R8A8Unorm, ColorSpaceKHR::eSrgbNonlinear},
                               {Format::eA2B10G10R10UnormPack32, ColorSpaceKHR::eHdr10St2084EXT}};
    // Holds both the ten-bit format and the HDR10 colour space, but in different entries. Testing
    // the two separately over the whole list would wrongly accept this surface.
    const std::vector<F> split{{Format::eA2B10G10R10UnormPack32, ColorSpaceKHR::eSrgbNonlinear},
                               {Format::eB8G8R8A8Unorm, ColorSpaceKHR::eHdr10St2084EXT}};
    EXPECT_TRUE(Vulkan::OffersHdr10(hdr10));
    EXPECT_FALSE(Vulkan::OffersHdr10(split));
    EXPECT_FALSE(Vulkan::OffersHdr10({}));
}

// One image more than the minimum is requested, limited by the maximum. A maximum of 0 means no
// limit in Vulkan, so 2/0 gives 3, while 2/2 stays at 2 and 3/8 gives 4.
TEST(SwapchainChoice, ImageCount) {
    struct Case {
        u32 min;
        u32 max;
        u32 count;
    };
    for (const Case& test : {Case{2, 0, 3}, Case{2, 2, 2}, Case{3, 8, 4}, Case{1, 0, 2}}) {
        vk::SurfaceCapabilitiesKHR caps;
        caps.minImageCount = test.min;
        caps.maxImageCount = test.max;
        EXPECT_EQ(Vulkan::ChooseImageCount(caps), test.count) << test.min << "/" << test.max;
    }
}

TEST(SwapchainChoice, Extent) {
    vk::SurfaceCapabilitiesKHR caps;
    // This special extent means that the surface has no size of its own and takes that of the
    // swapchain, so the requested size is used after clamping.
    caps.currentExtent = vk::Extent2D{0xFFFFFFFF, 0xFFFFFFFF};
    caps.minImageExtent = vk::Extent2D{1, 200};
    caps.maxImageExtent = vk::Extent2D{3840, 2160};
    // Each axis is clamped by itself: 4000 drops to the maximum width 3840 and 100 rises to the
    // minimum height 200.
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 4000, 100), (vk::Extent2D{3840, 200}));
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 1280, 720), (vk::Extent2D{1280, 720}));
    // The surface's own size wins over the one asked for.
    caps.currentExtent = vk::Extent2D{800, 600};
    EXPECT_EQ(Vulkan::ChooseExtent(caps, 4000, 100), (vk::Extent2D{800, 600}));
}

TEST(SwapchainChoice, TransformAndCompositeAlpha) {
    vk::SurfaceCapabilitiesKHR caps;
    caps.currentTransform = vk::SurfaceTransformFlagBitsKHR::eRotate90;
    caps.supportedTransforms = vk::SurfaceTransformFlagBitsKHR::eRotate90 |
                               vk::SurfaceTransformFlagBitsKHR::eIdentity;
    caps.supportedCompositeAlpha = vk::CompositeAlphaFlagBitsKHR::eOpaque |
                                   vk::CompositeAlphaFlagBitsKHR::ePreMultiplied;
    // Identity is preferred when supported, even though the surface currently reports a rotation
    // of 90 degrees.
    EXPECT_EQ(Vulkan::ChooseTransform(caps), vk::SurfaceTransformFlagBitsKHR::eIdentity);
    EXPECT_EQ(Vulkan::ChooseCompositeAlpha(caps), vk::CompositeAlphaFlagBitsKHR::eOpaque);
    // Removes the preferred choices to reach the fallbacks: without identity the current transform
    // is kept, and without opaque the composite alpha becomes inherit.
    caps.supportedTransforms = vk::SurfaceTransformFlagBitsKHR::eRotate90;
    caps.supportedCompositeAlpha = vk::CompositeAlphaFlagBitsKHR::ePostMultiplied;
    EXPECT_EQ(Vulkan::ChooseTransform(caps), vk::SurfaceTransformFlagBitsKHR::eRotate90);
    EXPECT_EQ(Vulkan::ChooseCompositeAlpha(caps), vk::CompositeAlphaFlagBitsKHR::eInherit);
}

} // namespace
