/*
 * Supplies the device fixture's conversions from its real Vulkan objects to the portable
 * interface's records, and drops injected results after each test.
 */
#include "portable_rig.h"

#include "video_core/renderer_vulkan/ffx/ffx_fault_injection.h"

namespace ZyrnTest {

// Injected results go first, so that one left by a test does not reach the base teardown or the
// next test.
void PortableTest::TearDown() {
    Vulkan::Ffx::ClearInjectedResults();
    FfxTest::TearDown();
}

FfxVkPortableDeviceDescription PortableTest::DeviceDescription(u32 any_memory_type) {
    FfxVkPortableDeviceDescription description{};
    description.size = sizeof(description);
    description.instance = GetInstance().GetInstance();
    description.physical_device = GetInstance().GetPhysicalDevice();
    description.device = Device();
    description.get_device_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    description.queue = GetInstance().GetGraphicsQueue();
    description.queue_family_index = GetInstance().GetGraphicsQueueFamilyIndex();
    // The other backend values stay zero from the initialisation above.
    description.backend_values[0] = any_memory_type;
    description.interface_version = 1;
    return description;
}

FfxVkPortableResourceDescription PortableTest::RecordOf(const GpuImage& image, u32 state_index) {
    // Format, extent and usage are read from the image itself, so the record cannot disagree with
    // it.
    FfxVkPortableResourceDescription record =
        ResourceRecord(image.image.Handle(), static_cast<VkFormat>(image.format), image.width,
                       image.height,
                       static_cast<VkImageUsageFlags>(image.image.CreateInfo().usage));
    record.state_index = state_index;
    return record;
}

} // namespace ZyrnTest
