// Device bring-up on lavapipe with the validation layer on.
#include <array>
#include <cstdio>
#include <set>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace {

using ZyrnTest::VulkanInstanceTest;

// The optional device extensions the renderer asks for, as the driver names them.
constexpr std::array OptionalExtensions{
    "VK_KHR_maintenance5",
    "VK_KHR_pipeline_binary",
    "VK_KHR_maintenance8",
    "VK_EXT_attachment_feedback_loop_layout",
    "VK_EXT_attachment_feedback_loop_dynamic_state",
    "VK_EXT_depth_range_unrestricted",
    "VK_EXT_extended_dynamic_state3",
    "VK_EXT_custom_border_color",
    "VK_EXT_depth_clip_control",
    "VK_EXT_depth_clip_enable",
    "VK_EXT_vertex_input_dynamic_state",
    "VK_EXT_primitive_topology_list_restart",
    "VK_AMD_shader_explicit_vertex_parameter",
    "VK_KHR_fragment_shader_barycentric",
    "VK_EXT_provoking_vertex",
    "VK_EXT_shader_stencil_export",
    "VK_AMD_shader_image_load_store_lod",
    "VK_AMD_gcn_shader",
    "VK_AMD_shader_trinary_minmax",
    "VK_NV_framebuffer_mixed_samples",
    "VK_AMD_mixed_attachment_samples",
    "VK_EXT_shader_atomic_float",
    "VK_EXT_shader_atomic_float2",
    "VK_KHR_workgroup_memory_explicit_layout",
    "VK_EXT_image_2d_view_of_3d",
    "VK_EXT_image_view_min_lod",
    "VK_EXT_memory_budget",
    "VK_KHR_compute_shader_derivatives",
    "VK_VALVE_shader_mixed_float_dot_product",
    "VK_KHR_shader_clock",
};

// The device extensions vulkaninfo reports for the first device.
std::set<std::string> VulkaninfoExtensions() {
    // Stays empty when the pipe can't be opened or the tool prints nothing usable, so callers have
    // to treat an empty set as "unknown" and not as "no extensions".
    std::set<std::string> names;
    FILE* pipe = popen("vulkaninfo 2>/dev/null", "r");
    if (!pipe) {
        return names;
    }
    bool in_list = false;
    std::array<char, 512> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe)) {
        const std::string line{buffer.data()};
        if (line.rfind("Device Extensions:", 0) == 0) {
            // Once names has been filled, a further header leaves in_list false, so the extensions
            // of a second device are not mixed in.
            in_list = names.empty();
            continue;
        }
        if (!in_list) {
            continue;
        }
        const auto start = line.find_first_not_of(" \t");
        // An extension line carries a colon before its revision, so a blank line or one without a
        // colon marks the end of the list.
        if (start == std::string::npos || line.find(':') == std::string::npos) {
            in_list = false;
            continue;
        }
        // The name runs from the first non-blank character to the next space or colon: a tab
        // followed by "VK_KHR_swapchain : extension revision 70" gives start 1 and the 16
        // characters of "VK_KHR_swapchain".
        names.insert(line.substr(start, line.find_first_of(" :", start) - start));
    }
    pclose(pipe);
    return names;
}

// Gives the offset of the first occurrence, or npos when the text is absent. The tests use it both
// for presence and for order.
std::size_t Position(const std::string& log, const std::string& text) {
    return log.find(text);
}

TEST_F(VulkanInstanceTest, LogsDeviceIdentityInOrder) {
    const std::string& log = BringUpLog();
    const auto& instance = GetInstance();
    // Entries are matched as substrings, so the last two can stop early: the patch number after
    // "1.3." and the list of extensions are left open.
    const std::array<std::string, 6> lines{
        "GPU_Vendor: " + instance.GetVendorName(),
        "GPU_Model: " + std::string{instance.GetProperties().deviceName.data()},
        "GPU_Integrated: No",
        "GPU_Vulkan_Driver: " + instance.GetVendorName() + " " + instance.GetDriverVersionName(),
        "GPU_Vulkan_Version: 1.3.",
        "GPU_Vulkan_Extensions: ",
    };
    std::size_t previous = 0;
    for (const std::string& line : lines) {
        const std::size_t at = Position(log, line);
        // This has to stop the test, because npos is the largest size_t and, once stored in
        // previous, would make each later order check fail as well.
        ASSERT_NE(at, std::string::npos) << line << "\n" << log;
        // Each search starts at the beginning of the log, so the order compared is that of first
        // occurrences. With previous at 0 the first line may stand anywhere.
        EXPECT_GE(at, previous) << line;
        previous = at;
    }
    EXPECT_EQ(instance.GetVendorName(), "llvmpipe");
    EXPECT_EQ(instance.GetDriverId(), vk::DriverId::eMesaLlvmpipe);
    EXPECT_NE(Position(log, "Found 1 physical devices"), std::string::npos);
    EXPECT_NE(Position(log, "Physical device subgroup size 8"), std::string::npos);
}

TEST_F(VulkanInstanceTest, DeviceAndQueueComeUp) {
    const auto& instance = GetInstance();
    EXPECT_TRUE(instance.GetDevice());
    EXPECT_TRUE(instance.GetGraphicsQueue());
    // One queue serves both drawing and presenting on this device.
    EXPECT_EQ(instance.GetGraphicsQueue(), instance.GetPresentQueue());
    EXPECT_NE(instance.GetAllocator(), nullptr);
    EXPECT_EQ(instance.GetGraphicsQueueFamilyIndex(), 0u);
    EXPECT_TRUE(instance.GetDevice().waitIdle() == vk::Result::eSuccess);
    EXPECT_EQ(instance.GetPipelineBinaryKey().keySize, 0u);
}

TEST_F(VulkanInstanceTest, EnablesEveryOfferedOptionalExtension) {
    const std::set<std::string> offered = VulkaninfoExtensions();
    // Without this check a missing tool would leave expected empty, and the final comparison would
    // blame the renderer for the extensions it enabled.
    ASSERT_FALSE(offered.empty()) << "vulkaninfo reported no device extensions";
    std::set<std::string> expected;
    for (const char* name : OptionalExtensions) {
        if (offered.contains(name)) {
            expected.insert(name);
        }
    }
    // The layout extension is kept only with its dynamic-state partner.
    if (!offered.contains("VK_EXT_attachment_feedback_loop_dynamic_state")) {
        expected.erase("VK_EXT_attachment_feedback_loop_layout");
    }
    std::set<std::string> enabled;
    for (const char* name : GetInstance().GetEnabledExtensions()) {
        enabled.insert(name);
    }
    for (const char* required : {"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                                 "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"}) {
        // On a set, erase returns how many elements it removed, so this proves the required
        // extension was enabled and also takes it out. Only optional ones should remain for the
        // comparison below.
        EXPECT_EQ(enabled.erase(required), 1u) << required;
    }
    // Equality works in both directions: an offered extension that was not enabled fails, and so
    // does an enabled one that is neither required nor in OptionalExtensions.
    EXPECT_EQ(enabled, expected);
}

TEST_F(VulkanInstanceTest, FeedbackLoopLayoutWithoutDynamicStateIsLeftOut) {
    const std::set<std::string> offered = VulkaninfoExtensions();
    // The case needs a driver that offers the layout extension without its partner. An empty
    // result from VulkaninfoExtensions also ends here as a skip.
    if (!offered.contains("VK_EXT_attachment_feedback_loop_layout") ||
        offered.contains("VK_EXT_attachment_feedback_loop_dynamic_state")) {
        GTEST_SKIP() << "the device does not offer the layout extension alone";
    }
    const std::string& log = BringUpLog();
    // The log reports the layout extension as being enabled even though it is absent from the
    // final list: it is accepted first and dropped once its partner turns out to be unavailable.
    EXPECT_NE(Position(log, "Enabling extension: VK_EXT_attachment_feedback_loop_layout"),
              std::string::npos);
    EXPECT_NE(Position(log, "Extension VK_EXT_attachment_feedback_loop_dynamic_state unavailable."),
              std::string::npos);
    EXPECT_FALSE(GetInstance().IsAttachmentFeedbackLoopSupported());
    for (const char* name : GetInstance().GetEnabledExtensions()) {
        EXPECT_STRNE(name, "VK_EXT_attachment_feedback_loop_layout");
    }
}

TEST_F(VulkanInstanceTest, ReadsFeaturesAndBudgetOfTheCpuDevice) {
    const auto& instance = GetInstance();
    EXPECT_TRUE(instance.GetVulkan13Features().dynamicRendering);
    EXPECT_TRUE(instance.IsExtendedDynamicState3Supported());
    EXPECT_FALSE(instance.IsMemoryBudgetSupported());
    // One device-local heap on a device that is not integrated: an eighth is kept back.
    const u64 heap = instance.GetMemoryProperties().memoryHeaps[0].size;
    // The amount kept back is capped at 1 GiB. A 4 GiB heap keeps back 512 MiB and leaves 3.5 GiB,
    // while a 16 GiB heap keeps back 1 GiB, not 2, and leaves 15 GiB.
    EXPECT_EQ(instance.GetTotalMemoryBudget(), heap - std::min<u64>(heap / 8, 1_GiB));
    EXPECT_NE(Position(BringUpLog(), "Block Texel View support: "), std::string::npos);
}

TEST_F(VulkanInstanceTest, AnswersFormatQueriesForTheExtraFormats) {
    const auto& instance = GetInstance();
    EXPECT_TRUE(instance.IsFormatSupported(vk::Format::eB8G8R8A8Unorm,
                                           vk::FormatFeatureFlagBits2::eColorAttachment));
    EXPECT_TRUE(instance.IsFormatSupported(vk::Format::eD24UnormS8Uint,
                                           vk::FormatFeatureFlagBits2::eDepthStencilAttachment));
    // eUndefined counts as supported whatever features are asked for, the same rule that the guest
    // format check below applies to its rows.
    EXPECT_TRUE(instance.IsFormatSupported(vk::Format::eUndefined,
                                           vk::FormatFeatureFlagBits2::eStorageImage));
}

// Every guest-format row's Vulkan format is in the table with what the device
// reports, and exactly the rows the device falls short on were warned about.
TEST_F(VulkanInstanceTest, ChecksEveryGuestFormatAgainstTheDevice) {
    const auto& instance = GetInstance();
    // Checks one table and returns how many of its rows should have been warned about. The kind
    // and the two field names only serve to rebuild the log text, so surface and depth rows can
    // share the code.
    const auto check_rows = [&](std::span<const Vulkan::GuestFormatRow> rows, const char* kind,
                                const char* first_name, const char* second_name) {
        std::size_t warned = 0;
        for (const Vulkan::GuestFormatRow& row : rows) {
            // Stays empty for eUndefined, which is not a format the driver can be asked about.
            vk::FormatFeatureFlags2 has{};
            if (row.vk_format != vk::Format::eUndefined) {
                vk::FormatProperties3 properties3;
                vk::FormatProperties2 properties2;
                // The link must be in place before the query, since the driver fills properties3
                // only by following pNext.
                properties2.pNext = &properties3;
                instance.GetPhysicalDevice().getFormatProperties2(row.vk_format, &properties2);
                // Image and buffer features are merged, so a row is satisfied when each wanted
                // feature is present on either side.
                has = properties3.optimalTilingFeatures | properties3.bufferFeatures;
                EXPECT_EQ(instance.GetFormatFeatureFlags(row.vk_format), has)
                    << vk::to_string(row.vk_format);
            }
            // A row passes only if none of its wanted bits is missing. If it wants sampling and
            // storage and the device reports sampling alone, the masked value differs from
            // row.flags and the row is unsupported.
            const bool supported =
                row.vk_format == vk::Format::eUndefined || (has & row.flags) == row.flags;
            EXPECT_EQ(instance.IsFormatSupported(row.vk_format, row.flags), supported);
            // Must match the renderer's warning character for character, including the order of
            // the fields. The mask with ~has leaves just the wanted features that the device
            // lacks.
            const std::string line = fmt::format(
                "{} format {}={}, {}={} is not fully supported (vk_format={}, missing features={})",
                kind, first_name, row.first, second_name, row.second,
                vk::to_string(row.vk_format), vk::to_string(row.flags & ~has));
            // Tested both ways: an unsupported row without its warning fails, and so does a
            // supported row that was warned about.
            EXPECT_EQ(Position(BringUpLog(), line) != std::string::npos, !supported) << line;
            warned += supported ? 0 : 1;
        }
        return warned;
    };
    const auto surface = Vulkan::GuestSurfaceFormatRows();
    const auto depth = Vulkan::GuestDepthFormatRows();
    // Equal counts guard against rows lost on the way from the LiverpoolToVK tables, which the
    // loop over the rows alone could not notice.
    ASSERT_EQ(surface.size(), Vulkan::LiverpoolToVK::SurfaceFormats().size());
    ASSERT_EQ(depth.size(), Vulkan::LiverpoolToVK::DepthFormats().size());
    const std::size_t warned = check_rows(surface, "Surface", "data_format", "number_format") +
                               check_rows(depth, "Depth", "z_format", "stencil_format");
    // The CPU device lacks some of the features the guest formats want.
    EXPECT_GT(warned, 0u);
}

} // namespace
