// Surface creation on an X11 window under Xvfb.
#include <gtest/gtest.h>

#include "support/assertion.h"
#include "video_core/renderer_vulkan/sdl_test_window.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

TEST(VulkanSurface, CreatedOnAnX11Window) {
    const ZyrnTest::SdlTestWindow window;
    ASSERT_EQ(window.Info().type, Frontend::WindowSystemType::X11) << window.Error();
    // Declared before the instance so that it is destroyed after it: messages from instance
    // destruction still reach the log that its destructor checks.
    ZyrnTest::ValidationCheck check;
    const Vulkan::Instance instance{window.Info(), -1, true, false};
    const VkSurfaceKHR surface = Vulkan::CreateSurface(instance.GetInstance(), window.Info());
    ASSERT_NE(surface, VK_NULL_HANDLE);
    // A created surface is not enough for presenting; the queue family used for graphics must also
    // support it.
    const auto [result, supported] = instance.GetPhysicalDevice().getSurfaceSupportKHR(
        instance.GetGraphicsQueueFamilyIndex(), surface);
    EXPECT_EQ(result, vk::Result::eSuccess);
    EXPECT_TRUE(supported);
    // The surface is a raw handle that nothing here owns, and it must be destroyed before its
    // instance.
    instance.GetInstance().destroySurfaceKHR(surface);
    EXPECT_NE(check.Log().find("Enabled instance extensions: VK_KHR_xlib_surface, VK_KHR_surface"),
              std::string::npos);
}

TEST(VulkanSurface, InstanceOnTheGameWindow) {
    // Takes the same path as the test above, but the instance gets the window object itself and
    // the surface is made from that window's own system info.
    Frontend::WindowSDL window{320, 240, "zyrn test"};
    ZyrnTest::ValidationCheck check;
    const Vulkan::Instance instance{window, -1, true, false};
    const VkSurfaceKHR surface = Vulkan::CreateSurface(instance.GetInstance(), window.GetWindowInfo());
    ASSERT_NE(surface, VK_NULL_HANDLE);
    instance.GetInstance().destroySurfaceKHR(surface);
    EXPECT_NE(check.Log().find("Enabled instance extensions: VK_KHR_xlib_surface, VK_KHR_surface"),
              std::string::npos);
}

TEST(VulkanSurface, UnsupportedWindowSystemStops) {
    const Vulkan::Instance instance{false, false};
    // The default-constructed info names no window system that surface creation supports, so the
    // call ends in its unreachable branch.
    Frontend::WindowSystemInfo headless;
    EXPECT_ASSERTION_STOP(Vulkan::CreateSurface(instance.GetInstance(), headless),
                          "Presentation not supported on this platform.*Unreachable code!");
}

TEST(VulkanSurface, X11WithoutSurfaceExtensionStops) {
    const ZyrnTest::SdlTestWindow window;
    // Confirms that the window really is X11; otherwise the stop below could come from the
    // unsupported window system branch and not from the missing extension.
    ASSERT_EQ(window.Info().type, Frontend::WindowSystemType::X11) << window.Error();
    // A headless instance has no VK_KHR_xlib_surface.
    const Vulkan::Instance instance{false, false};
    EXPECT_ASSERTION_STOP(Vulkan::CreateSurface(instance.GetInstance(), window.Info()),
                          "Failed to initialize Xlib surface.*Unreachable code!");
}

} // namespace
