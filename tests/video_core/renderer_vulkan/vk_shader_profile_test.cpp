/*
 * Checks the shader profile that BuildShaderProfile derives from device properties, in three ways.
 * On a real device, the output of vulkaninfo is parsed into a report and serves as an independent
 * source for the expected values. For single rules, FakeDevice supplies a zeroed property set, a
 * test changes the one or two fields it is about, and the resulting profile is compared with fixed
 * answers. For the environment switch, a parent test starts a reporting test in a child process
 * per case and looks for its line in the captured output.
 */
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"
#include "vk_test_instance.h"

namespace {

using Vulkan::BuildShaderProfile;
using Vulkan::ShaderProfileSource;

// vulkaninfo's "name = value" lines, first occurrence of each name, and the
// names of the extensions it lists; the two viewport dimensions follow their
// "count = 2" line.
struct VulkanInfoReport {
    // Values stay as the printed text; Flag and Number convert them on lookup. The viewport size
    // is stored under the made-up keys maxViewportDimensions[0] and [1].
    std::map<std::string, std::string> values;
    // Only the presence of a key counts: the stored bool is true for each listed extension, and
    // Extension asks with contains.
    std::map<std::string, bool> extensions;

    static VulkanInfoReport Run() {
        VulkanInfoReport report;
        FILE* pipe = popen("vulkaninfo 2>/dev/null", "r");
        // A failed start gives an empty report, the same result as a command that prints nothing,
        // so the caller has to check values before relying on it.
        if (pipe == nullptr) {
            return report;
        }
        std::string text;
        char buffer[4096];
        // fgets returns at most 4095 characters a call, so a longer line arrives in pieces.
        // Joining everything first and splitting afterwards keeps such lines whole.
        while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            text += buffer;
        }
        pclose(pipe);
        std::istringstream lines(text);
        std::string line;
        int viewport_lines = 0;
        while (std::getline(lines, line)) {
            const auto first = line.find_first_not_of(" \t");
            if (first == std::string::npos) {
                continue;
            }
            line = line.substr(first);
            // This must come before the pattern checks: the lines after the count hold a bare
            // number without " = " and would otherwise be dropped. With viewport_lines at 2 the
            // index is 0 (width), and at 1 it is 1 (height).
            if (viewport_lines > 0) {
                report.values.emplace(fmt::format("maxViewportDimensions[{}]", 2 - viewport_lines),
                                      line);
                --viewport_lines;
                continue;
            }
            // The contains check keeps a later device's block from restarting the countdown, so
            // both dimensions come from the same, first block.
            if (line.starts_with("maxViewportDimensions: count = 2") &&
                !report.values.contains("maxViewportDimensions[0]")) {
                viewport_lines = 2;
                continue;
            }
            if (line.starts_with("VK_") && line.find(": extension revision") != std::string::npos) {
                // Cuts the name at the first space or colon: "VK_KHR_shader_clock : extension
                // revision 1" is stored as "VK_KHR_shader_clock".
                report.extensions[line.substr(0, line.find_first_of(" :"))] = true;
                continue;
            }
            const auto equals = line.find(" = ");
            if (equals == std::string::npos) {
                continue;
            }
            std::string name = line.substr(0, equals);
            // Names are padded to align the equals signs, and the search for " = " removes just
            // one of those spaces. "shaderInt8   = true" first gives "shaderInt8  ", which this
            // trims to "shaderInt8".
            name = name.substr(0, name.find_last_not_of(' ') + 1);
            // emplace leaves an existing entry alone, which is what keeps the first occurrence.
            // The 3 skips the " = " itself.
            report.values.emplace(name, line.substr(equals + 3));
        }
        return report;
    }

    // A missing name records a failure and then reads as false, so the remaining checks still run.
    // Only the exact text "true" counts as set.
    bool Flag(const std::string& name) const {
        const auto it = values.find(name);
        EXPECT_NE(it, values.end()) << name;
        return it != values.end() && it->second == "true";
    }
    u64 Number(const std::string& name) const {
        const auto it = values.find(name);
        EXPECT_NE(it, values.end()) << name;
        // Base 0 lets stoull take decimal as well as 0x-prefixed text, and it stops at the first
        // character that is not a digit. A missing name yields the largest u64 after the failure
        // is recorded; text without a leading number throws.
        return it != values.end() ? std::stoull(it->second, nullptr, 0) : ~u64{0};
    }
    bool Extension(const std::string& name) const {
        return extensions.contains(name);
    }
};

class ShaderProfileDeviceTest : public ZyrnTest::VulkanInstanceTest {};

// The report keeps the first value printed for each name, so the comparison holds only when the
// fixture's device is the one vulkaninfo prints first.
TEST_F(ShaderProfileDeviceTest, MatchesVulkaninfo) {
    const VulkanInfoReport info = VulkanInfoReport::Run();
    // Fatal on purpose: without values, the at() lookups further down would throw.
    ASSERT_FALSE(info.values.empty()) << "vulkaninfo printed nothing";
    constexpr u32 SparsePageBits = 16;
    const Shader::Profile p =
        BuildShaderProfile(Vulkan::ShaderProfileSourceOf(GetInstance()), SparsePageBits);

    EXPECT_EQ(p.max_viewport_width, info.Number("maxViewportDimensions[0]"));
    EXPECT_EQ(p.max_viewport_height, info.Number("maxViewportDimensions[1]"));
    EXPECT_EQ(p.max_shared_memory_size, info.Number("maxComputeSharedMemorySize"));
    // SPIR-V packs its version as the bytes 0, major, minor, 0, so this is version 1.6. It is a
    // fixed expectation and does not come from the report.
    EXPECT_EQ(p.supported_spirv, 0x00010600u);
    EXPECT_EQ(p.subgroup_size, info.Number("subgroupSize"));
    EXPECT_EQ(p.pipeline_cache_value, SparsePageBits);
    EXPECT_EQ(p.bda_page_bits, SparsePageBits);

    const std::pair<bool, const char*> flags[] = {
        {p.support_int8, "shaderInt8"},
        {p.support_int16, "shaderInt16"},
        {p.support_int64, "shaderInt64"},
        {p.support_float16, "shaderFloat16"},
        {p.supports_float64, "shaderFloat64"},
        {p.support_fp16_denorm_preserve, "shaderDenormPreserveFloat16"},
        {p.support_fp16_denorm_flush, "shaderDenormFlushToZeroFloat16"},
        {p.support_fp16_round_to_zero, "shaderRoundingModeRTZFloat16"},
        {p.support_fp32_denorm_preserve, "shaderDenormPreserveFloat32"},
        {p.support_fp32_denorm_flush, "shaderDenormFlushToZeroFloat32"},
        {p.support_fp32_round_to_zero, "shaderRoundingModeRTZFloat32"},
        {p.support_fp64_denorm_preserve, "shaderDenormPreserveFloat64"},
        {p.support_fp64_denorm_flush, "shaderDenormFlushToZeroFloat64"},
        {p.support_fp64_round_to_zero, "shaderRoundingModeRTZFloat64"},
        {p.support_fp16_signed_zero_nan_preserve, "shaderSignedZeroInfNanPreserveFloat16"},
        {p.support_fp32_signed_zero_nan_preserve, "shaderSignedZeroInfNanPreserveFloat32"},
        {p.support_fp64_signed_zero_nan_preserve, "shaderSignedZeroInfNanPreserveFloat64"},
        {p.supports_buffer_int64_atomics, "shaderBufferInt64Atomics"},
        {p.supports_shared_int64_atomics, "shaderSharedInt64Atomics"},
        {p.supports_image_read_without_format, "shaderStorageImageReadWithoutFormat"},
    };
    for (const auto& [value, name] : flags) {
        EXPECT_EQ(value, info.Flag(name)) << name;
    }
    // Any setting other than NONE counts as support, so independence for 32-bit floats only is
    // enough. at() throws if the name is missing, which ends the test as failed.
    const auto independent = [&](const char* name) {
        return info.values.at(name) != "SHADER_FLOAT_CONTROLS_INDEPENDENCE_NONE";
    };
    EXPECT_EQ(p.support_separate_denorm_behavior, independent("denormBehaviorIndependence"));
    EXPECT_EQ(p.support_separate_rounding_mode, independent("roundingModeIndependence"));

    // Optional extensions are enabled whenever the device offers them.
    const bool float2 = info.Extension("VK_EXT_shader_atomic_float2");
    // The extension is tested first because && then skips Flag, which would record a failure for a
    // name that vulkaninfo does not print when the extension is absent. The checks below rely on
    // the same order.
    EXPECT_EQ(p.supports_buffer_fp32_atomic_min_max,
              float2 && info.Flag("shaderBufferFloat32AtomicMinMax"));
    EXPECT_EQ(p.supports_image_fp32_atomic_min_max,
              float2 && info.Flag("shaderImageFloat32AtomicMinMax"));
    EXPECT_EQ(p.supports_shader_clock,
              info.Extension("VK_KHR_shader_clock") && info.Flag("shaderSubgroupClock"));
    EXPECT_EQ(p.supports_workgroup_explicit_memory_layout,
              info.Extension("VK_KHR_workgroup_memory_explicit_layout") &&
                  info.Flag("workgroupMemoryExplicitLayout16BitAccess"));
    EXPECT_EQ(p.supports_shader_stencil_export, info.Extension("VK_EXT_shader_stencil_export"));
    EXPECT_EQ(p.supports_image_load_store_lod,
              info.Extension("VK_AMD_shader_image_load_store_lod"));
    EXPECT_EQ(p.supports_amd_gcn_shader, info.Extension("VK_AMD_gcn_shader"));
    EXPECT_EQ(p.supports_amd_trinary_minmax, info.Extension("VK_AMD_shader_trinary_minmax"));
    const bool amd_explicit = info.Extension("VK_AMD_shader_explicit_vertex_parameter");
    EXPECT_EQ(p.supports_amd_shader_explicit_vertex_parameter, amd_explicit);
    // The AMD extension takes precedence: a device that lists both is expected to report the KHR
    // path as unsupported.
    EXPECT_EQ(p.supports_fragment_shader_barycentric,
              !amd_explicit && info.Extension("VK_KHR_fragment_shader_barycentric"));

    const std::string driver = info.values.at("driverID");
    const bool nvidia = driver == "DRIVER_ID_NVIDIA_PROPRIETARY";
    EXPECT_EQ(p.needs_buffer_offsets, info.Number("minStorageBufferOffsetAlignment") > 4);
    EXPECT_EQ(p.is_nvidia_proprietary, nvidia);
    // Compares with the profile's own barycentric flag rather than the extension, so the AMD
    // precedence above carries over.
    EXPECT_EQ(p.supports_nvidia_barycentrics, nvidia && p.supports_fragment_shader_barycentric);
    EXPECT_FALSE(p.unorm_export_bias);
    EXPECT_FALSE(p.lower_left_origin_mode);
}

// A device that does not exist: every flag below is set only by a test.
ShaderProfileSource FakeDevice(vk::DriverId driver) {
    ShaderProfileSource source{};
    // Zero-filling leaves the feature flags off; 4 is the largest alignment that does not yet call
    // for buffer offsets.
    source.limits.minStorageBufferOffsetAlignment = 4;
    source.driver_id = driver;
    return source;
}

TEST(ShaderProfile, StorageOffsetAlignmentAboveFourNeedsOffsets) {
    for (const auto& [alignment, expected] :
         {std::pair{4u, false}, std::pair{16u, true}, std::pair{256u, true}}) {
        ShaderProfileSource source = FakeDevice(vk::DriverId::eMesaLlvmpipe);
        source.limits.minStorageBufferOffsetAlignment = alignment;
        EXPECT_EQ(BuildShaderProfile(source, 12).needs_buffer_offsets, expected) << alignment;
    }
}

// A guest wave has 64 lanes. A subgroup of 32 splits it in two and needs the barriers, while 64
// holds it whole, so the switch lies between those two cases.
TEST(ShaderProfile, SharedMemoryBarriersWhereAGuestWaveSpansSubgroups) {
    for (const auto& [subgroup, expected] : {std::pair{8u, true}, std::pair{32u, true},
                                             std::pair{64u, false}, std::pair{128u, false}}) {
        ShaderProfileSource source = FakeDevice(vk::DriverId::eMesaLlvmpipe);
        source.vk11_props.subgroupSize = subgroup;
        EXPECT_EQ(BuildShaderProfile(source, 12).needs_shared_memory_barriers, expected)
            << subgroup;
    }
}

TEST(ShaderProfile, AtomicFloatMinMaxNeedsTheEnabledExtension) {
    ShaderProfileSource source = FakeDevice(vk::DriverId::eMesaLlvmpipe);
    // Both feature bits are set while the extension flag stays off, so the bits alone must not
    // turn support on.
    source.atomic_float2.shaderBufferFloat32AtomicMinMax = VK_TRUE;
    source.atomic_float2.shaderImageFloat32AtomicMinMax = VK_TRUE;
    Shader::Profile profile = BuildShaderProfile(source, 12);
    EXPECT_FALSE(profile.supports_buffer_fp32_atomic_min_max);
    EXPECT_FALSE(profile.supports_image_fp32_atomic_min_max);

    // With the extension on, each feature bit decides for itself: buffer stays set and image is
    // cleared, which would expose a profile that mixes them up.
    source.extensions.shader_atomic_float2 = true;
    source.atomic_float2.shaderImageFloat32AtomicMinMax = VK_FALSE;
    profile = BuildShaderProfile(source, 12);
    EXPECT_TRUE(profile.supports_buffer_fp32_atomic_min_max);
    EXPECT_FALSE(profile.supports_image_fp32_atomic_min_max);
}

TEST(ShaderProfile, DriverQuirksFollowTheDriverIdentifier) {
    const auto nvidia = BuildShaderProfile(FakeDevice(vk::DriverId::eNvidiaProprietary), 12);
    EXPECT_TRUE(nvidia.needs_nvidia_or_driver_28_workaround);
    EXPECT_TRUE(nvidia.is_nvidia_proprietary);
    EXPECT_FALSE(nvidia.is_driver_28);

    // The cast builds the identifier from its raw number. This driver shares the workaround flag
    // with NVIDIA, but the two identity flags must exclude each other.
    const auto driver_28 = BuildShaderProfile(FakeDevice(static_cast<vk::DriverId>(28)), 12);
    EXPECT_TRUE(driver_28.needs_nvidia_or_driver_28_workaround);
    EXPECT_TRUE(driver_28.is_driver_28);
    EXPECT_FALSE(driver_28.is_nvidia_proprietary);

    ShaderProfileSource barycentric = FakeDevice(vk::DriverId::eNvidiaProprietary);
    barycentric.extensions.fragment_shader_barycentric = true;
    EXPECT_TRUE(BuildShaderProfile(barycentric, 12).supports_nvidia_barycentrics);
}

// Prints the interpolated-integer fix on an NVIDIA device with and without
// barycentrics and on another driver; ZYRN_INTERP_INT_FIX is set by the
// parent.
TEST(InterpIntFixChild, Report) {
    ZYRN_CHILD_ONLY();
    ShaderProfileSource nvidia = FakeDevice(vk::DriverId::eNvidiaProprietary);
    ShaderProfileSource nvidia_barycentric = nvidia;
    nvidia_barycentric.extensions.fragment_shader_barycentric = true;
    const ShaderProfileSource other = FakeDevice(vk::DriverId::eMesaLlvmpipe);
    // Each bool prints as 0 or 1, so the three digits line up with the expected strings in the
    // parent test. Changing the order or the prefix here means changing them there.
    std::printf("fix=%d%d%d\n", BuildShaderProfile(nvidia, 12).fix_interpolated_integers,
                BuildShaderProfile(nvidia_barycentric, 12).fix_interpolated_integers,
                BuildShaderProfile(other, 12).fix_interpolated_integers);
}

TEST(ShaderProfile, InterpIntFixFollowsTheSwitchElseTheDriver) {
    struct Case {
        // nullopt stands for a variable that is not set, which is a different case from "0".
        std::optional<std::string> value;
        const char* expected; // nvidia, nvidia with barycentrics, other driver
    };
    // Unset leaves the choice to the driver, and only NVIDIA without barycentrics gets 1, hence
    // 100. A set value overrides the driver for all three devices: "1" and "10" give 111, "0" and
    // "x1" give 000.
    const Case cases[] = {
        {std::nullopt, "fix=100"}, {"1", "fix=111"}, {"10", "fix=111"},
        {"0", "fix=000"},          {"", "fix=000"},  {"x1", "fix=000"},
    };
    for (const Case& c : cases) {
        const ZyrnTest::ChildResult result =
            ZyrnTest::RunTestInChild("InterpIntFixChild.Report", {{"ZYRN_INTERP_INT_FIX", c.value}});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        // Searches for a substring because the child's output also carries the test runner's own
        // lines.
        EXPECT_NE(result.output.find(c.expected), std::string::npos)
            << c.value.value_or("(unset)") << "\n" << result.output;
    }
}

} // namespace
