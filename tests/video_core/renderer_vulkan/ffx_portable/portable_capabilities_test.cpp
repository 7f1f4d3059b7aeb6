// The capability query against vulkaninfo's profile of the same device, on
// lavapipe as it is and made to report Vulkan 1.1 by the test layer.
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/command_output.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"
#include "portable_rig.h"

namespace ZyrnTest {
namespace PortableCapabilitiesTests {

#define ZYRN_PORTABLE_CAPABILITY_FIELDS(X)                                                         \
    X(size)                                                                                        \
    X(api_version)                                                                                 \
    X(driver_version)                                                                              \
    X(vendor_id)                                                                                   \
    X(device_id)                                                                                   \
    X(subgroup_size)                                                                               \
    X(min_subgroup_size)                                                                           \
    X(max_subgroup_size)                                                                           \
    X(compute_queue)                                                                               \
    X(subgroup_operations)                                                                         \
    X(subgroup_size_control)                                                                       \
    X(compute_full_subgroups)                                                                      \
    X(shader_float16)                                                                              \
    X(shader_int8)                                                                                 \
    X(storage_buffer_8bit_access)                                                                  \
    X(uniform_and_storage_buffer_8bit_access)                                                      \
    X(integer_dot_product)                                                                         \
    X(accelerated_signed_8bit_dot_product)                                                         \
    X(timeline_semaphores)                                                                         \
    X(synchronization2)                                                                            \
    X(required_formats)                                                                            \
    X(upscaling_supported)                                                                         \
    X(frame_generation_supported)                                                                  \
    X(int8_path_supported)

using Fields = std::map<std::string, s64>;

// Expands the field list into one assignment per name, so the item size becomes fields["size"] =
// capabilities.size. A record field missing from the list is not compared at all, so a new one has
// to be added there as well as to the record.
Fields FieldsOf(const FfxVkPortableDeviceCapabilities& capabilities) {
    Fields fields;
#define ZYRN_PORTABLE_CAPABILITY_ENTRY(name) fields[#name] = capabilities.name;
    ZYRN_PORTABLE_CAPABILITY_FIELDS(ZYRN_PORTABLE_CAPABILITY_ENTRY)
#undef ZYRN_PORTABLE_CAPABILITY_ENTRY
    return fields;
}

// "name value" lines after `prefix`.
Fields ParseFields(const std::string& text, const std::string& prefix) {
    Fields fields;
    std::istringstream lines{text};
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 can only match at the start of the line, so this is
        // a starts-with test. It drops the test runner's and the layers' own lines from a child's
        // output, and an empty prefix lets every line through.
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        std::istringstream words{line.substr(prefix.size())};
        std::string name;
        s64 value = 0;
        // Both reads must succeed, so blank lines and lines whose second word is not a number are
        // passed over without an error. A name seen twice keeps its last value. With the prefix
        // "caps ", the line "caps api_version 4198400" gives api_version the value 4198400.
        if (words >> name >> value) {
            fields[name] = value;
        }
    }
    return fields;
}

// What the model works out from vulkaninfo's profile of the first device,
// taken to report `api_version` when given.
Fields ModelFields(std::optional<u32> api_version = std::nullopt) {
    // Has to stay in scope until the model has read the profile written inside it.
    const TempDir dir;
    const std::string profile = (dir.Path() / "profile.json").string();
    CommandOutput("vulkaninfo --json -o " + profile + " > /dev/null 2>&1");
    std::string command =
        "python3 " +
        SourcePath("tests/video_core/renderer_vulkan/ffx_portable/portable_capabilities_model.py") +
        " " + profile;
    if (api_version) {
        // The packed version goes over as a decimal number: Vulkan 1.1.0 is (1 << 22) + (1 << 12)
        // = 4198400.
        command += " " + std::to_string(*api_version);
    }
    return ParseFields(CommandOutput(command), "");
}

using PortableCapabilitiesTest = PortableTest;

TEST_F(PortableCapabilitiesTest, MatchVulkaninfo) {
    FfxVkPortableDeviceCapabilities capabilities{};
    capabilities.size = sizeof(capabilities);
    // The size must be filled in before the call, since the query refuses a record that claims to
    // be shorter than the full one.
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(GetInstance().GetPhysicalDevice(),
                                                   &capabilities),
              FFX_VK_PORTABLE_SUCCESS);
    // Comparing whole maps makes a failure print both sides, and catches missing names as well as
    // differing values.
    EXPECT_EQ(FieldsOf(capabilities), ModelFields());
    // Lavapipe has every format, subgroup operation and feature upscaling needs.
    EXPECT_EQ(capabilities.upscaling_supported, 1u);
}

TEST_F(PortableCapabilitiesTest, RefuseNullsAndShortRecords) {
    FfxVkPortableDeviceCapabilities capabilities{};
    capabilities.size = sizeof(capabilities);
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(VK_NULL_HANDLE, &capabilities),
              FFX_VK_PORTABLE_ERROR_NULL);
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(GetInstance().GetPhysicalDevice(), nullptr),
              FFX_VK_PORTABLE_ERROR_NULL);
    // One byte short is the nearest wrong size, so this pins the limit itself.
    capabilities.size = sizeof(capabilities) - 1;
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(GetInstance().GetPhysicalDevice(),
                                                   &capabilities),
              FFX_VK_PORTABLE_ERROR_RECORD_SIZE);
    // Still zero from the initialisation above, which shows that the refusals left the version
    // unwritten.
    EXPECT_EQ(capabilities.api_version, 0u);
}

// Child: the first device of an instance with validation, which the test
// layer above it makes report Vulkan 1.1. Prints the record, then what
// creating contexts gives.
TEST(PortableCapabilitiesChild, Vulkan11Device) {
    ZYRN_CHILD_ONLY();
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &application;
    // The test layer needs a layer beneath it to pass physical-device calls on.
    const char* const validation = "VK_LAYER_KHRONOS_validation";
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = &validation;
    VkInstance instance = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    // Room for one handle yields the first device. With more devices present the call returns
    // VK_INCOMPLETE but still fills that handle, so the handle is what gets checked.
    u32 count = 1;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    vkEnumeratePhysicalDevices(instance, &count, &physical_device);
    ASSERT_NE(physical_device, VK_NULL_HANDLE);

    FfxVkPortableDeviceCapabilities capabilities{};
    capabilities.size = sizeof(capabilities);
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(physical_device, &capabilities),
              FFX_VK_PORTABLE_SUCCESS);
    for (const auto& [name, value] : FieldsOf(capabilities)) {
        // The "caps " prefix is what the parent filters on, so the two must change together. The
        // cast makes the argument match %lld whatever type s64 is.
        std::printf("caps %s %lld\n", name.c_str(), static_cast<long long>(value));
    }
    // Refused on the capabilities, before the device is used.
    FfxVkPortableDeviceDescription device{};
    device.size = sizeof(device);
    device.instance = instance;
    device.physical_device = physical_device;
    // Made-up but non-null values, so that a missing handle cannot be the reason for the refusal.
    device.device = StandIn<VkDevice>(0x200);
    device.get_device_proc_addr = StandIn<PFN_vkGetDeviceProcAddr>(0x300);
    device.interface_version = 1;
    const FfxVkPortableUpscaleCreateInfo upscale = UpscaleCreateInfo(64, 36, 96, 54);
    const FfxVkPortableFrameGenerationCreateInfo generation =
        FrameGenerationCreateInfo(64, 36, 96, 54);
    FfxVkPortableUpscaleContext upscale_context = nullptr;
    FfxVkPortableFrameGenerationContext generation_context = nullptr;
    // Prints the numeric result code under the "created " prefix, to be compared with the enum
    // values in the parent.
    std::printf("created upscale %d\n",
                ffxVkPortableUpscaleContextCreate(&device, &upscale, &upscale_context));
    std::printf("created generation %d\n", ffxVkPortableFrameGenerationContextCreate(
                                               &device, &generation, &generation_context));
    // Output to a pipe is held in a buffer, so it is pushed out before the instance is destroyed
    // and survives a crash there.
    std::fflush(stdout);
    vkDestroyInstance(instance, nullptr);
}

TEST(PortableCapabilities, Vulkan11DeviceReportsIdsAndFormatsOnly) {
    // The name must stay equal to the suite and test name of the child above, and the variable
    // sets the minor version the layer reports.
    const ChildResult child = RunTestInChild("PortableCapabilitiesChild.Vulkan11Device",
                                             WithTestLayer({{"ZYRN_TEST_LAYER_API_MINOR", "1"}}));
    ASSERT_EQ(child.exit_code, 0) << child.output;
    EXPECT_FALSE(HasValidationError(child.output)) << child.output;
    const Fields reported = ParseFields(child.output, "caps ");
    // The model is told the same version the layer reports, so both sides leave out what a 1.1
    // device cannot offer.
    EXPECT_EQ(reported, ModelFields(VK_MAKE_API_VERSION(0, 1, 1, 0))) << child.output;
    EXPECT_EQ(reported.at("required_formats"), 1u);
    // An exact map, so a missing line, an extra one or any other result code fails.
    EXPECT_EQ(ParseFields(child.output, "created "),
              (Fields{{"upscale", FFX_VK_PORTABLE_ERROR_UNSUPPORTED},
                      {"generation", FFX_VK_PORTABLE_ERROR_UNSUPPORTED}}))
        << child.output;
}

} // namespace PortableCapabilitiesTests
} // namespace ZyrnTest
