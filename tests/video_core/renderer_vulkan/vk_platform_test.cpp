// Instance layers, instance extensions, layer settings and the debug
// callback. Switches read once per process are tested in child processes.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "common/emulator_settings.h"
#include "common/path_util.h"
#include "video_core/renderer_vulkan/vk_host.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using Frontend::WindowSystemType;

// Copies the C strings into std::string, so the tests compare text, not pointer addresses. The
// order is kept, which makes the equality checks below sensitive to the order in which extensions
// and layers are listed.
std::vector<std::string> Names(const std::vector<const char*>& names) {
    return {names.begin(), names.end()};
}

// The loader's global entry points come with the first instance.
class PlatformTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each TEST_F, so the instance exists before the test body
    // starts and is destroyed after it ends. The extension and layer queries in those bodies rely
    // on that.
    PlatformTest() : instance{false, false} {}
    Vulkan::Instance instance;
};

// The expected lists are exact, order included: the window system's own surface extension, then
// VK_KHR_surface, then VK_EXT_debug_utils when the second argument is true. They also assume that
// ZYRN_HDR is not switched on in this process, because that would make VK_EXT_swapchain_colorspace
// a candidate as well.
TEST_F(PlatformTest, InstanceExtensionsPerWindowSystem) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Names(Vulkan::GetInstanceExtensions(WindowSystemType::Headless, true)),
              (V{"VK_KHR_surface", "VK_EXT_debug_utils"}));
    EXPECT_EQ(Names(Vulkan::GetInstanceExtensions(WindowSystemType::X11, false)),
              (V{"VK_KHR_xlib_surface", "VK_KHR_surface"}));
    EXPECT_EQ(Names(Vulkan::GetInstanceExtensions(WindowSystemType::Wayland, true)),
              (V{"VK_KHR_wayland_surface", "VK_KHR_surface", "VK_EXT_debug_utils"}));

    // Started after the three ordinary queries, so the text searched below comes from the
    // unsupported window system alone.
    ZyrnTest::StderrCapture capture;
    // The cast produces a value meant to match no handled window system. Such a value is reported
    // as an error but does not abort the query: the generic surface extension is still returned.
    EXPECT_EQ(Names(Vulkan::GetInstanceExtensions(static_cast<WindowSystemType>(7), false)),
              (V{"VK_KHR_surface"}));
    EXPECT_NE(capture.Text().find("<Error> vk_platform.cpp"), std::string::npos);
    EXPECT_NE(capture.Text().find("Presentation not supported on this platform"),
              std::string::npos);
}

// Depends on the machine's layers: validation has to be installed and crash diagnostic has to be
// absent. A requested layer that the loader does not list is logged by name and dropped, and the
// other requested layer still comes back.
TEST_F(PlatformTest, UnavailableLayersAreLeftOut) {
    ZyrnTest::StderrCapture capture;
    EXPECT_EQ(Names(Vulkan::GetInstanceLayers(true, true)),
              (std::vector<std::string>{"VK_LAYER_KHRONOS_validation"}));
    EXPECT_NE(capture.Text().find("Requested layer VK_LAYER_LUNARG_crash_diagnostic is not available"),
              std::string::npos);
    // With both requests off the list is empty even though the validation layer is installed, so
    // installed layers are not added unasked.
    EXPECT_TRUE(Vulkan::GetInstanceLayers(false, false).empty());
}

// The table is checked by position: entries 0 to 9 belong to the validation layer, 10 and 11 to
// crash diagnostics. Inserting or reordering a setting means changing these indices too.
TEST(LayerSettings, ValidationAndCrashDiagnosticTable) {
    const auto settings = Vulkan::GetLayerSettings();
    // The two synchronisation rows take their expected value from the emulator settings at run
    // time, so the test holds whichever way that option is set. The other rows are fixed.
    const std::vector<std::pair<std::string_view, bool>> validation{
        {"validate_core", true},
        {"validate_sync", EmulatorSettingsImpl::IsVkValidationSyncEnabled()},
        {"syncval_submit_time_validation", EmulatorSettingsImpl::IsVkValidationSyncEnabled()},
        {"gpuav_enable", false},
        {"gpuav_descriptor_checks", false},
        {"gpuav_buffers_validation", false},
        {"gpuav_indirect_draws_buffers", false},
        {"gpuav_indirect_dispatches_buffers", false},
        {"gpuav_indirect_trace_rays_buffers", false},
        {"gpuav_buffer_copies", false},
    };
    for (std::size_t i = 0; i < validation.size(); ++i) {
        EXPECT_STREQ(settings[i].pLayerName, "VK_LAYER_KHRONOS_validation");
        // One side is a string_view, so this compares characters, not the addresses of two
        // literals.
        EXPECT_EQ(settings[i].pSettingName, validation[i].first);
        EXPECT_EQ(settings[i].type, VK_LAYER_SETTING_TYPE_BOOL32_EXT);
        EXPECT_EQ(settings[i].valueCount, 1u);
        // pValues is an untyped pointer whose element type is given by the `type` field. For
        // BOOL32 it must be read as a 32-bit VkBool32; a C++ bool would look at part of the value.
        EXPECT_EQ(*static_cast<const VkBool32*>(settings[i].pValues),
                  validation[i].second ? VK_TRUE : VK_FALSE)
            << validation[i].first;
    }
    EXPECT_STREQ(settings[10].pLayerName, "lunarg_crash_diagnostic");
    EXPECT_STREQ(settings[10].pSettingName, "output_path");
    EXPECT_EQ(settings[10].type, VK_LAYER_SETTING_TYPE_STRING_EXT);
    // For a string setting pValues points to an array of C string pointers, so the cast needs one
    // more level of indirection than the boolean rows.
    EXPECT_EQ(*static_cast<const char* const*>(settings[10].pValues),
              Common::FS::GetUserPathString(Common::FS::PathType::Log));
    EXPECT_STREQ(settings[11].pSettingName, "sync_after_commands");
    EXPECT_EQ(*static_cast<const VkBool32*>(settings[11].pValues), VK_TRUE);
}

// A lower-case 'y' or 't' or the digit '1' in first place means on, and the rest is ignored, which
// is why "1abc" passes. The test is case sensitive: "Yes" and "True" are off, as is the empty
// string.
TEST(HostSwitches, FirstCharacterDecides) {
    for (const char* on : {"1", "y", "t", "yes", "true", "1abc"}) {
        EXPECT_TRUE(Vulkan::Host::IsSwitchOn(on)) << on;
    }
    for (const char* off : {"Yes", "0", "", "n", "True"}) {
        EXPECT_FALSE(Vulkan::Host::IsSwitchOn(off)) << off;
    }
    // Null is what getenv returns for an unset variable, so its result can be passed straight in
    // and an unset switch reads as off.
    EXPECT_FALSE(Vulkan::Host::IsSwitchOn(nullptr));
}

// Child: checks whether VK_EXT_swapchain_colorspace is asked for without a window.
TEST(PlatformChild, ColorspaceRequested) {
    ZYRN_CHILD_ONLY();
    const Vulkan::Instance instance{false, false};
    // Opened after the instance is built, so messages from the bring-up cannot be mistaken for the
    // answer of the query below.
    ZyrnTest::StderrCapture capture;
    const auto names = Names(Vulkan::GetInstanceExtensions(WindowSystemType::Headless, false));
    // Asked for: either enabled or named as unavailable by the loader.
    const bool requested =
        std::ranges::find(names, "VK_EXT_swapchain_colorspace") != names.end() ||
        capture.Text().find("Candidate instance extension VK_EXT_swapchain_colorspace is not "
                            "available") != std::string::npos;
    // The parent passes its expectation through the mere presence of this variable. Its value is
    // not looked at, so setting it to "0" would still mean that the request is expected.
    EXPECT_EQ(requested, std::getenv("ZYRN_TEST_EXPECT_COLORSPACE") != nullptr);
}

// Each value needs a process of its own because the switch is read once per process. For "Yes" the
// parent leaves the expectation variable out, the child finds no request, and false equals false
// lets it pass.
TEST(PlatformHdr, SwitchRequestsColorspaceEvenWithoutWindow) {
    struct Case {
        // nullopt stands for an unset variable, which is a different case from one set to the
        // empty string.
        std::optional<std::string> value;
        bool requested;
    };
    for (const Case& test : {Case{"yes", true}, Case{"1", true}, Case{"true", true},
                             Case{"Yes", false}, Case{"0", false}, Case{"", false},
                             Case{std::nullopt, false}}) {
        ZyrnTest::EnvChanges env{{"ZYRN_HDR", test.value}};
        if (test.requested) {
            // Added for the positive cases alone, since the child tests whether the variable
            // exists and not what it holds.
            env["ZYRN_TEST_EXPECT_COLORSPACE"] = "1";
        }
        // The string must match the suite and test name of the child test above; renaming one
        // means renaming the other.
        const auto result = ZyrnTest::RunTestInChild("PlatformChild.ColorspaceRequested", env);
        EXPECT_EQ(result.exit_code, 0) << test.value.value_or("(unset)") << "\n" << result.output;
    }
}

// Child: a bring-up with validation asked for, whatever layers exist.
TEST(PlatformChild, BringUpWithValidation) {
    ZYRN_CHILD_ONLY();
    const Vulkan::Instance instance{-1, true};
    // The child checks no more than that a device came up. Which layers were found or missing is
    // judged by the parent tests from the child's output.
    EXPECT_TRUE(instance.GetDevice());
}

TEST(PlatformLayers, MissingValidationLayerIsLoggedAndLeftOut) {
    const char* layer_dir = std::getenv("ZYRN_TEST_LAYER_DIR");
    // Must stop the test here: the pointer goes into the child's environment below, and building a
    // string from null is undefined.
    ASSERT_NE(layer_dir, nullptr);
    // Only the test layer is installed.
    const auto result = ZyrnTest::RunTestInChild(
        "PlatformChild.BringUpWithValidation",
        {{"XDG_DATA_DIRS", "/nonexistent"}, {"XDG_DATA_HOME", "/nonexistent"},
         {"VK_LAYER_PATH", layer_dir}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("Requested layer VK_LAYER_KHRONOS_validation is not available"),
              std::string::npos)
        << result.output;
    // The newline directly after the colon and space is the point of this check: it shows that the
    // list of enabled layers is empty, not just that the line was logged.
    EXPECT_NE(result.output.find("Enabled instance layers: \n"), std::string::npos);
    // With no validation layer enabled, the extension that would carry its settings must not turn
    // up in the output either.
    EXPECT_EQ(result.output.find("VK_EXT_layer_settings"), std::string::npos);
}

// Unlike the test above, VK_LAYER_PATH is removed as well, so the loader finds no layer at all.
// The query itself then succeeds with a count of zero, and the empty result is reported on the
// failure path, hence the odd-looking "Failed ... Success".
TEST(PlatformLayers, NoLayersAtAllLogsTheQueryLine) {
    const auto result = ZyrnTest::RunTestInChild(
        "PlatformChild.BringUpWithValidation",
        {{"XDG_DATA_DIRS", "/nonexistent"}, {"XDG_DATA_HOME", "/nonexistent"},
         {"VK_LAYER_PATH", std::nullopt}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("<Error> vk_platform.cpp"), std::string::npos);
    EXPECT_NE(result.output.find("Failed to query layer properties: Success"), std::string::npos)
        << result.output;
}

// Runs in this process and needs an installed validation layer. Missing settings support costs the
// settings, not the layer: the log must contain the notice and still list the layer as enabled.
TEST(PlatformLayers, LayerWithoutSettingsExtensionIsNamed) {
    ZyrnTest::ValidationCheck check;
    const Vulkan::Instance instance{-1, true};
    EXPECT_NE(check.Log().find("Settings for layer VK_LAYER_KHRONOS_validation not available."),
              std::string::npos);
    EXPECT_NE(check.Log().find("Enabled instance layers: VK_LAYER_KHRONOS_validation"),
              std::string::npos);
}

// Value initialisation leaves pNext, the counts and the object arrays at zero, so the callback
// sees a message without attachments. The struct stores the two pointers and not the text, so the
// strings must outlive it; the callers pass literals or null.
VkDebugUtilsMessengerCallbackDataEXT Message(const char* id, const char* text) {
    VkDebugUtilsMessengerCallbackDataEXT data{};
    data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
    data.pMessageIdName = id;
    data.pMessage = text;
    return data;
}

TEST(DebugCallback, LevelsFollowSeverity) {
    struct Case {
        VkDebugUtilsMessageSeverityFlagBitsEXT severity;
        const char* id;
        const char* expected; // null: not shown at the Info threshold
    };
    // Severities are logged one step lower than their names suggest: a warning comes out as Info,
    // and info and verbose messages fall below the Info threshold and disappear.
    const Case cases[]{
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, "VUID-a", "<Error> "},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT, "VUID-b", "<Info> "},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT, "VUID-c", nullptr},
        {VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT, "VUID-d", nullptr},
    };
    for (const Case& test : cases) {
        const auto data = Message(test.id, "text");
        ZyrnTest::StderrCapture capture;
        // Vulkan treats a VK_TRUE result as a request to abort the call that triggered the
        // message, so every severity must return VK_FALSE.
        EXPECT_EQ(Vulkan::DebugUtilsCallback(test.severity,
                                             VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data,
                                             nullptr),
                  VK_FALSE);
        const std::string log = capture.Text();
        if (test.expected) {
            EXPECT_NE(log.find(std::string{test.expected}), std::string::npos) << log;
            EXPECT_NE(log.find(std::string{"[Render.Vulkan]"}), std::string::npos) << log;
            // The identifier and the text are joined by a colon and a space, for example "VUID-a:
            // text".
            EXPECT_NE(log.find(std::string{test.id} + ": text"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

// Both strings are replaced by a placeholder when null. Vulkan allows a null message identifier,
// and formatting a null C string directly would be undefined.
TEST(DebugCallback, NullNameAndTextPrintAsNull) {
    const auto data = Message(nullptr, nullptr);
    ZyrnTest::StderrCapture capture;
    Vulkan::DebugUtilsCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                               VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT, &data, nullptr);
    EXPECT_NE(capture.Text().find("<null>: <null>"), std::string::npos) << capture.Text();
}

} // namespace
