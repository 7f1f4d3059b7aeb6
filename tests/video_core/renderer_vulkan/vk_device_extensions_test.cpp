// Extension choice and the device-create chain against fake devices.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/assertion.h"
#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_device_extensions.h"

namespace {

using Vulkan::DeviceExtensionChoice;
using Vulkan::DeviceFeatures;

// The order matters: the tests expect the enabled names in this sequence, and the list is also
// what a FakeDevice offers from the start.
const std::vector<std::string> Required{"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                        "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"};

// Input and output of one extension probe. A fresh object passes the required checks, so a test
// only changes the name or feature it is about.
class FakeDevice {
public:
    // The probe stops when a required robustness feature is off, so these are set before a test
    // clears one.
    FakeDevice() {
        features.robustness2.robustBufferAccess2 = VK_TRUE;
        features.robustness2.robustImageAccess2 = VK_TRUE;
        features.robustness2.nullDescriptor = VK_TRUE;
    }
    // Appends to the required names and returns the object so that calls can be chained. To take a
    // required name away, a test assigns available directly.
    FakeDevice& Offer(std::vector<std::string> names) {
        available.insert(available.end(), names.begin(), names.end());
        return *this;
    }
    // The capture is live before the probe starts, so log holds the lines of this probe; a second
    // call replaces them.
    DeviceExtensionChoice Probe() {
        ZyrnTest::StderrCapture capture;
        DeviceExtensionChoice choice = Vulkan::ProbeDeviceExtensions(available, features);
        log = capture.Text();
        return choice;
    }
    // Compares text, not addresses: name is a std::string, so == reads the characters behind the
    // enabled pointer.
    bool Enabled(const DeviceExtensionChoice& choice, const std::string& name) const {
        for (const char* enabled : choice.names) {
            if (name == enabled) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> available = Required;
    DeviceFeatures features;
    std::string log;
};

TEST(DeviceExtensions, MissingRequiredExtensionStops) {
    FakeDevice device;
    // Only the divisor extension is left out. The expected text has the two names before it in
    // Required enabled first, then the stop, so the required list is walked in order.
    device.available = {"VK_KHR_swapchain", "VK_KHR_push_descriptor", "VK_EXT_robustness2"};
    EXPECT_ASSERTION_STOP(Vulkan::ProbeDeviceExtensions(device.available, device.features),
                          "Enabling extension: VK_KHR_swapchain.*"
                          "Enabling extension: VK_KHR_push_descriptor.*"
                          "Assertion Failed!\nRequired Vulkan extension unavailable: "
                          "VK_EXT_vertex_attribute_divisor");
}

TEST(DeviceExtensions, MissingRobustnessFeatureStops) {
    FakeDevice device;
    // All required extensions are still offered, so the stop can only come from the cleared
    // feature bit.
    device.features.robustness2.robustImageAccess2 = VK_FALSE;
    EXPECT_ASSERTION_STOP(Vulkan::ProbeDeviceExtensions(device.available, device.features),
                          "Required Vulkan feature unavailable: robustImageAccess2");
}

// The size check shows that nothing optional slipped in, and it also keeps the indexing below
// within choice.names.
TEST(DeviceExtensions, RequiredOnlyDeviceEnablesRequiredInOrder) {
    FakeDevice device;
    const auto choice = device.Probe();
    ASSERT_EQ(choice.names.size(), Required.size());
    for (std::size_t i = 0; i < Required.size(); ++i) {
        EXPECT_EQ(choice.names[i], Required[i]);
    }
    EXPECT_NE(device.log.find("Extension VK_KHR_shader_clock unavailable."), std::string::npos);
}

// The layout extension is of use only together with the dynamic-state one. When it is offered
// alone the log still says it is being enabled, but it is missing from the final names, so the log
// line is no proof that an extension was chosen.
TEST(DeviceExtensions, FeedbackLoopLayoutNeedsDynamicState) {
    FakeDevice alone;
    alone.Offer({"VK_EXT_attachment_feedback_loop_layout"});
    const auto without = alone.Probe();
    EXPECT_FALSE(without.flags.attachment_feedback_loop);
    EXPECT_FALSE(alone.Enabled(without, "VK_EXT_attachment_feedback_loop_layout"));
    EXPECT_NE(alone.log.find("Enabling extension: VK_EXT_attachment_feedback_loop_layout"),
              std::string::npos);
    EXPECT_NE(alone.log.find("Extension VK_EXT_attachment_feedback_loop_dynamic_state unavailable."),
              std::string::npos);

    FakeDevice pair;
    // Offered in the opposite order to the probe's log above, which must not matter.
    pair.Offer({"VK_EXT_attachment_feedback_loop_dynamic_state",
                "VK_EXT_attachment_feedback_loop_layout"});
    const auto with = pair.Probe();
    EXPECT_TRUE(with.flags.attachment_feedback_loop);
    EXPECT_TRUE(pair.Enabled(with, "VK_EXT_attachment_feedback_loop_layout"));
    EXPECT_TRUE(pair.Enabled(with, "VK_EXT_attachment_feedback_loop_dynamic_state"));
}

// With both on offer the AMD extension wins, and the barycentric one is not even mentioned in the
// log, neither as enabled nor as unavailable.
TEST(DeviceExtensions, ExplicitVertexParameterSkipsBarycentric) {
    FakeDevice device;
    device.Offer({"VK_AMD_shader_explicit_vertex_parameter", "VK_KHR_fragment_shader_barycentric"});
    const auto choice = device.Probe();
    EXPECT_TRUE(choice.flags.amd_shader_explicit_vertex_parameter);
    EXPECT_FALSE(choice.flags.fragment_shader_barycentric);
    EXPECT_EQ(device.log.find("VK_KHR_fragment_shader_barycentric"), std::string::npos);
}

// Both extensions are offered in each case and only the feature bits vary. The maintenance5 flag
// follows its extension alone and stays set with the feature off, while pipeline_binary needs both
// bits; when one is missing, its name does not reach the log.
TEST(DeviceExtensions, PipelineBinaryNeedsMaintenance5AndBothFeatures) {
    struct Case {
        bool maintenance5_feature;
        bool binaries_feature;
        bool enabled;
    };
    for (const Case test : {Case{true, false, false}, Case{false, true, false},
                            Case{true, true, true}}) {
        FakeDevice device;
        device.Offer({"VK_KHR_maintenance5", "VK_KHR_pipeline_binary"});
        device.features.maintenance5.maintenance5 = test.maintenance5_feature;
        device.features.pipeline_binary.pipelineBinaries = test.binaries_feature;
        const auto choice = device.Probe();
        EXPECT_TRUE(choice.flags.maintenance5);
        EXPECT_EQ(choice.flags.pipeline_binary, test.enabled);
        EXPECT_EQ(device.log.find("VK_KHR_pipeline_binary") != std::string::npos, test.enabled);
    }
}

// Offering the extension is not enough: the flag follows the feature bit in both directions.
TEST(DeviceExtensions, MixedFloatDotProductNeedsTheFeature) {
    for (const bool feature : {false, true}) {
        FakeDevice device;
        device.Offer({"VK_VALVE_shader_mixed_float_dot_product"});
        device.features.shader_mixed_float_dot_product.shaderMixedFloatDotProductFloat16AccFloat32 =
            feature;
        EXPECT_EQ(device.Probe().flags.shader_mixed_float_dot_product, feature);
    }
}

// An enabled extension gets a line for its feature even when the value is 0, as for
// image2DViewOf3D, which is left unset here. An extension that was not offered gets no feature
// line.
TEST(DeviceExtensions, FeatureLinesFollowEnabledExtensions) {
    FakeDevice device;
    device.Offer({"VK_KHR_shader_clock", "VK_EXT_image_2d_view_of_3d"});
    device.features.shader_clock.shaderSubgroupClock = VK_TRUE;
    // The choice is dropped on purpose; the probe is run for the log it leaves in device.
    device.Probe();
    EXPECT_NE(device.log.find("- shaderSubgroupClock: 1"), std::string::npos);
    EXPECT_NE(device.log.find("- image2DViewOf3D: 0"), std::string::npos);
    EXPECT_EQ(device.log.find("- extendedDynamicState3ColorWriteMask"), std::string::npos);
}

// Lists the sType of each record along pNext. This works for any Vulkan structure chain because
// each record begins with sType and pNext, the layout of VkBaseInStructure. A null head gives an
// empty list.
std::vector<VkStructureType> ChainTypes(const void* head) {
    std::vector<VkStructureType> types;
    for (auto* record = static_cast<const VkBaseInStructure*>(head); record;
         record = record->pNext) {
        types.push_back(record->sType);
    }
    return types;
}

// With no flags set six records remain. Three flags then add four records, since
// attachment_feedback_loop brings both a layout and a dynamic-state record. The custom border
// colour record sits between the 1.3 and robustness records, so the order is fixed by the chain
// and not by the flags.
TEST(DeviceCreateChain, UnlinksRecordsOfDisabledExtensions) {
    DeviceFeatures queried;
    const Vulkan::DeviceCreateChain bare{queried, {}};
    EXPECT_EQ(ChainTypes(bare.Head()),
              (std::vector<VkStructureType>{
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT,
              }));

    Vulkan::DeviceExtensionFlags flags;
    flags.custom_border_color = true;
    flags.attachment_feedback_loop = true;
    flags.shader_clock = true;
    const Vulkan::DeviceCreateChain some{queried, flags};
    EXPECT_EQ(ChainTypes(some.Head()),
              (std::vector<VkStructureType>{
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_FEATURES_EXT,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR,
              }));
}

// A feature is requested only if the device reports it and the renderer wants it: geometryShader
// passes both, fullDrawIndexUint32 is reported but not wanted, and customBorderColorWithoutFormat
// is not reported.
TEST(DeviceCreateChain, EnablesOnlyFeaturesTheDeviceReports) {
    DeviceFeatures queried;
    queried.custom_border_color.customBorderColors = VK_TRUE;
    queried.custom_border_color.customBorderColorWithoutFormat = VK_FALSE;
    queried.features.features.geometryShader = VK_TRUE;
    queried.features.features.fullDrawIndexUint32 = VK_TRUE; // not one the renderer uses
    Vulkan::DeviceExtensionFlags flags;
    flags.custom_border_color = true;
    const Vulkan::DeviceCreateChain chain{queried, flags};
    const auto* core = static_cast<const VkPhysicalDeviceFeatures2*>(chain.Head());
    EXPECT_TRUE(core->features.geometryShader);
    EXPECT_FALSE(core->features.fullDrawIndexUint32);
    // Starts at the Vulkan 1.1 record; three steps lead past 1.2 and 1.3 to the border colour
    // record. A new record placed before it in the chain changes this count.
    const void* record = core->pNext;
    for (int i = 0; i < 3; ++i) {
        record = static_cast<const VkBaseInStructure*>(record)->pNext;
    }
    const auto* border = static_cast<const VkPhysicalDeviceCustomBorderColorFeaturesEXT*>(record);
    // The cast above is unchecked, so the type is asserted before the typed fields are read.
    ASSERT_EQ(border->sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
    EXPECT_TRUE(border->customBorderColors);
    EXPECT_FALSE(border->customBorderColorWithoutFormat);
}

} // namespace
