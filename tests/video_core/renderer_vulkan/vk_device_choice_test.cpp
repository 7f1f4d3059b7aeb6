/*
 * Checks which physical device is picked from a ranked list and how a packed driver version is
 * turned into text. Both are plain functions over values, so no Vulkan device is needed.
 */
#include <vector>

#include <gtest/gtest.h>

#include "support/assertion.h"
#include "video_core/renderer_vulkan/vk_device_choice.h"

namespace {

using Vulkan::PhysicalDeviceRank;

// Versions are packed with the major number from bit 22, the minor from bit 12 and the patch
// below; V13 is 1.3.280.
constexpr u32 V12 = (1u << 22) | (2u << 12);
constexpr u32 V13 = (1u << 22) | (3u << 12) | 280;

struct ChoiceCase {
    const char* name;
    std::vector<PhysicalDeviceRank> devices;
    std::size_t chosen;
};

TEST(PhysicalDeviceChoice, OrdersByVersionThenTypeThenHeap) {
    const PhysicalDeviceRank discrete12{V12, true, false, 8_GiB};
    const PhysicalDeviceRank integrated13{V13, false, false, 2_GiB};
    const PhysicalDeviceRank discrete8{V13, true, false, 8_GiB};
    const PhysicalDeviceRank discrete16{V13, true, false, 16_GiB};
    const PhysicalDeviceRank cpu_large{V13, false, true, 64_GiB};
    // The last field of a case is the index of the winner, and a tie goes to the lower index. A
    // heap of ~0ull would read as -1 if compared signed and lose to 8 GiB.
    const std::vector<ChoiceCase> cases{
        {"single device", {discrete12}, 0},
        {"1.3 before discrete", {discrete12, integrated13}, 1},
        {"larger heap, 8 first", {discrete8, discrete16}, 1},
        {"larger heap, 16 first", {discrete16, discrete8}, 0},
        {"integrated before CPU despite heap", {cpu_large, integrated13}, 1},
        {"identical devices keep order", {discrete16, discrete16}, 0},
        {"no device-local heap loses", {{V13, true, false, 0}, discrete8}, 1},
        {"heaps compare unsigned", {discrete8, {V13, true, false, ~0ull}}, 1},
    };
    for (const ChoiceCase& test : cases) {
        EXPECT_EQ(Vulkan::ChoosePhysicalDevice(test.devices), test.chosen) << test.name;
    }
}

// The driver id selects the bit split. Id 4 uses fields of 10, 8, 8 and 6 bits, so all ones give
// 1023.255.255.63; id 5 splits once at bit 14.
TEST(DriverVersionName, DecodesPerDriver) {
    EXPECT_EQ(Vulkan::DriverVersionName(4, (554u << 22) + (45u << 14)), "554.45.0.0");
    EXPECT_EQ(Vulkan::DriverVersionName(5, (101u << 14) + 597), "101.597");
    EXPECT_EQ(Vulkan::DriverVersionName(13, (1u << 22) + (3u << 12) + 280), "1.3.280");
    EXPECT_EQ(Vulkan::DriverVersionName(4, 0xffffffffu), "1023.255.255.63");
}

} // namespace
