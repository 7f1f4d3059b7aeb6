// Device bring-up failures and hidden features, made on lavapipe by the test
// layer: each case runs the bring-up in a child process with the layer on.
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/assertion.h"
#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using ZyrnTest::WithTestLayer;

// The exit code a child leaves after an assertion stop. It differs from the 1 of an ordinary gtest
// failure, so a case cannot pass because the child merely failed a check.
constexpr int AssertionExitStatus = 23;

// The child: a full bring-up with validation on. The parent checks its
// output for validation errors.
TEST(VulkanBringUpChild, CreateInstance) {
    ZYRN_CHILD_ONLY();
    // The instance is destroyed at the end of the test, so the output the parent reads covers
    // teardown as well as bring-up.
    Vulkan::Instance instance{-1, true};
}

// The expected text is an ECMAScript pattern, so literal dots are escaped. Since a dot does not
// match a line break there, [^]* is used to skip over whole lines and [^\n]* to stay within one.
struct FailureCase {
    const char* name;
    ZyrnTest::EnvChanges env;
    const char* expected; // regular expression over the child's output
};

// Each case runs the same child with one layer setting, then checks four things: the exit code,
// the message, the final stop line and the absence of validation errors.
TEST(VulkanBringUpFailure, StopsWithAClearLine) {
    // The numbers given to the layer are VkResult values: -9 is ErrorIncompatibleDriver, -1
    // ErrorOutOfHostMemory and -3 ErrorInitializationFailed, which the messages must name. In the
    // missing-extension case two names are hidden, but only VK_EXT_vertex_attribute_divisor may be
    // named as required.
    const std::vector<FailureCase> cases{
        {"instance creation fails",
         {{"ZYRN_TEST_LAYER_INSTANCE_RESULT", "-9"}},
         "Assertion Failed!\nFailed to create instance: ErrorIncompatibleDriver"},
        {"debug messenger creation fails",
         {{"ZYRN_TEST_LAYER_MESSENGER_RESULT", "-1"}},
         "Assertion Failed!\nFailed to create debug callback: ErrorOutOfHostMemory"},
        {"missing required extension",
         {{"ZYRN_TEST_LAYER_HIDE_EXTENSIONS", "VK_KHR_maintenance4,VK_EXT_vertex_attribute_divisor"}},
         "Enabling extension: VK_KHR_swapchain[^]*Enabling extension: VK_KHR_push_descriptor[^]*"
         "Assertion Failed!\nRequired Vulkan extension unavailable: "
         "VK_EXT_vertex_attribute_divisor"},
        {"device-extension query fails",
         {{"ZYRN_TEST_LAYER_EXTENSIONS_RESULT", "-1"}},
         "<Error> [^\n]*Could not query supported extensions: ErrorOutOfHostMemory[^]*"
         "<Critical> [^\n]*No extensions supported by device\\.[^]*"
         "Assertion Failed!\nFailed to bring up the Vulkan device"},
        {"no device extensions",
         {{"ZYRN_TEST_LAYER_HIDE_EXTENSIONS", "*"}},
         "<Critical> [^\n]*No extensions supported by device\\.[^]*"
         "Assertion Failed!\nFailed to bring up the Vulkan device"},
        {"no queue family",
         {{"ZYRN_TEST_LAYER_NO_QUEUES", "1"}},
         "<Critical> [^\n]*Physical device reported no queues\\.[^]*"
         "Assertion Failed!\nFailed to bring up the Vulkan device"},
        {"no graphics family",
         {{"ZYRN_TEST_LAYER_NO_GRAPHICS", "1"}},
         "<Critical> [^\n]*Unable to find graphics and/or present queues\\.[^]*"
         "Assertion Failed!\nFailed to bring up the Vulkan device"},
        {"device creation fails",
         {{"ZYRN_TEST_LAYER_DEVICE_RESULT", "-3"}},
         "<Critical> [^\n]*Failed to create device: ErrorInitializationFailed[^]*"
         "Assertion Failed!\nFailed to bring up the Vulkan device"},
        {"device below Vulkan 1.3",
         {{"ZYRN_TEST_LAYER_API_MINOR", "2"}},
         "Assertion Failed!\nVulkan 1\\.3 is required, but only 1\\.2 is supported by device!"},
    };
    for (const FailureCase& test : cases) {
        const auto result =
            ZyrnTest::RunTestInChild("VulkanBringUpChild.CreateInstance", WithTestLayer(test.env));
        EXPECT_EQ(result.exit_code, AssertionExitStatus) << test.name << "\n" << result.output;
        // Searches rather than matches, because loader and test output surround the expected
        // lines.
        EXPECT_TRUE(std::regex_search(result.output, std::regex{test.expected}))
            << test.name << "\n" << result.output;
        EXPECT_NE(result.output.find("STOP: GPU library assertion failed"), std::string::npos)
            << test.name;
        // The loader reports an injected device-creation failure at error
        // severity itself, so only the layer's verdict counts here.
        EXPECT_EQ(result.output.find("Validation Error"), std::string::npos)
            << test.name << "\n" << result.output;
    }
}

// The control for the cases above: with the layer loaded and nothing injected the child must
// succeed, so their failures come from the settings and not from the layer itself.
TEST(VulkanBringUpFailure, LayerAloneLeavesBringUpWorking) {
    const auto result = ZyrnTest::RunTestInChild("VulkanBringUpChild.CreateInstance",
                                                 WithTestLayer({}));
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

// Child: a device offering VK_EXT_memory_budget (made up by the test layer).
TEST(VulkanBringUpChild, MemoryBudgetExtension) {
    ZYRN_CHILD_ONLY();
    // These two figures must equal the ones the parent test below hands to the layer.
    constexpr u64 Budget = 1536_MiB;
    constexpr u64 Usage = 512_MiB;
    const Vulkan::Instance instance{-1, true};
    ASSERT_TRUE(instance.IsMemoryBudgetSupported());
    // Not an integrated GPU: an eighth of the driver's budget is kept back.
    EXPECT_EQ(instance.GetTotalMemoryBudget(), Budget - Budget / 8);
    EXPECT_EQ(instance.GetDeviceMemoryUsage(), Usage);
    // The current budget is the driver's figure in full, without the eighth held back above.
    EXPECT_EQ(instance.GetDeviceMemoryBudgetNow(), Budget);
}

// The layer takes budget and usage in bytes, separated by a comma: 1610612736,536870912. The child
// compares the values; the parent adds that the extension was enabled and that validation stayed
// quiet.
TEST(VulkanBringUpBudget, DriverBudgetIsUsedWithTheExtension) {
    const auto result = ZyrnTest::RunTestInChild(
        "VulkanBringUpChild.MemoryBudgetExtension",
        WithTestLayer({{"ZYRN_TEST_LAYER_MEMORY_BUDGET",
                        std::to_string(1536_MiB) + "," + std::to_string(512_MiB)}}));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("Enabling extension: VK_EXT_memory_budget"), std::string::npos);
    EXPECT_FALSE(ZyrnTest::HasValidationError(result.output)) << result.output;
}

// Child: a device whose features the test layer hides, named by
// HIDDEN_FEATURES: a core, a Vulkan 1.2 and a Vulkan 1.3 one.
TEST(VulkanBringUpChild, HiddenFeatures) {
    ZYRN_CHILD_ONLY();
    const Vulkan::Instance instance{-1, true};
    // Only the presence of the variable counts, not its content, so this one child serves both the
    // hiding run and the control run.
    const bool hidden = std::getenv("ZYRN_TEST_LAYER_HIDE_FEATURES") != nullptr;
    EXPECT_EQ(static_cast<bool>(instance.GetFeatures().vertexPipelineStoresAndAtomics), !hidden);
    EXPECT_EQ(static_cast<bool>(instance.GetVulkan12Features().shaderFloat16), !hidden);
    EXPECT_EQ(static_cast<bool>(instance.GetVulkan13Features().shaderIntegerDotProduct), !hidden);
    // Hiding by name must leave other members of the same feature structures alone.
    EXPECT_TRUE(instance.GetFeatures().fragmentStoresAndAtomics) << "its neighbour stays";
    EXPECT_TRUE(instance.GetVulkan13Features().dynamicRendering);
}

TEST(VulkanBringUpFeatures, TheTestLayerHidesTheFeaturesItIsGiven) {
    const std::string named =
        "vertexPipelineStoresAndAtomics,shaderFloat16,shaderIntegerDotProduct";
    // The run with an empty optional is the control: there the child expects all three features to
    // be present, which shows that the first run really took something away.
    for (const std::optional<std::string>& list : {std::optional<std::string>{named},
                                                   std::optional<std::string>{}}) {
        const auto result =
            ZyrnTest::RunTestInChild("VulkanBringUpChild.HiddenFeatures",
                                     WithTestLayer({{"ZYRN_TEST_LAYER_HIDE_FEATURES", list}}));
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_FALSE(ZyrnTest::HasValidationError(result.output)) << result.output;
    }
    // A name no feature structure has stops the device's bring-up.
    const auto misspelt = ZyrnTest::RunTestInChild(
        "VulkanBringUpChild.HiddenFeatures",
        WithTestLayer({{"ZYRN_TEST_LAYER_HIDE_FEATURES", "shaderFloat61"}}));
    // Any failing exit will do here, since the message checked next carries the reason.
    EXPECT_NE(misspelt.exit_code, 0);
    EXPECT_NE(misspelt.output.find("test layer: no device feature is named shaderFloat61"),
              std::string::npos)
        << misspelt.output;
}

// Puts a substitute loader in front through LD_LIBRARY_PATH, without the test layer. The version
// check on the instance must stop the child before a device comes into play.
TEST(VulkanLoaderVersion, OlderThan13Stops) {
    const char* loader_dir = std::getenv("ZYRN_FAKE_LOADER_DIR");
    // Stops here if the test environment does not name the directory; a null pointer must not go
    // into the child's variables.
    ASSERT_NE(loader_dir, nullptr);
    // The answer "absent" has to be reported as version 1.0, while "fail" has to stop with the
    // query's own error and not with a version complaint.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"2", "Vulkan 1\\.3 is required, but only 1\\.2 is supported by instance!"},
        {"absent", "Vulkan 1\\.3 is required, but only 1\\.0 is supported by instance!"},
        {"fail", "Failed to query Vulkan API version: ErrorOutOfHostMemory"},
    };
    for (const auto& [answer, expected] : cases) {
        const auto result = ZyrnTest::RunTestInChild(
            "VulkanBringUpChild.CreateInstance",
            {{"LD_LIBRARY_PATH", loader_dir}, {"ZYRN_FAKE_LOADER_VERSION", answer}});
        EXPECT_EQ(result.exit_code, AssertionExitStatus) << answer << "\n" << result.output;
        EXPECT_TRUE(std::regex_search(result.output, std::regex{"Assertion Failed!\n" + expected}))
            << answer << "\n"
            << result.output;
    }
}

// Tools are logged in the order reported. A failing tool query, here -2 for
// ErrorOutOfDeviceMemory, is logged as well but does not stop bring-up, so the child still exits
// with 0.
TEST(VulkanBringUpTools, AttachedToolsAreLogged) {
    const auto listed = ZyrnTest::RunTestInChild(
        "VulkanBringUpChild.CreateInstance",
        WithTestLayer({{"ZYRN_TEST_LAYER_TOOLS", "First Tool,Second Tool"}}));
    EXPECT_EQ(listed.exit_code, 0) << listed.output;
    EXPECT_TRUE(std::regex_search(listed.output,
                                  std::regex{"Attached debugging tool: First Tool\n[^]*"
                                             "Attached debugging tool: Second Tool\n"}))
        << listed.output;

    const auto failed = ZyrnTest::RunTestInChild(
        "VulkanBringUpChild.CreateInstance",
        WithTestLayer({{"ZYRN_TEST_LAYER_TOOLS_RESULT", "-2"}}));
    EXPECT_EQ(failed.exit_code, 0) << failed.output;
    EXPECT_NE(failed.output.find("Could not get Vulkan tool properties: ErrorOutOfDeviceMemory"),
              std::string::npos)
        << failed.output;
}

TEST(VulkanBringUpFailure, DeviceIndexMustBeBelowTheCount) {
    // Index 1 is the first one out of range with a single device. The message contains the count,
    // so this test relies on exactly one device being present.
    EXPECT_ASSERTION_STOP(Vulkan::Instance(1, false),
                          "Assertion Failed!\nInvalid physical device index 1 provided when only "
                          "1 devices exist");
    // Declared before the instance and therefore destroyed after it, so its lifetime spans the
    // instance's teardown too.
    ZyrnTest::ValidationCheck check;
    const Vulkan::Instance last{0, true};
    EXPECT_EQ(last.GetPhysicalDevice(), last.GetPhysicalDevices().back());
}

} // namespace
