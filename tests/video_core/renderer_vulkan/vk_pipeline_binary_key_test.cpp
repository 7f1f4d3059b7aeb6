/*
 * Exercises the decision whether the pipeline binary disk cache is used, without a real driver.
 * Query hands QueryPipelineBinaryKey a lookup that returns fake entry points, and gathers the key
 * size, whether the driver was asked, and the log text. The tests set the fake's answer through
 * file-level variables before each call, so they must run one at a time within a process. A key
 * size of zero means that the cache is off.
 */
#include <cstring>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_key.h"

namespace {

constexpr u32 NvidiaProprietary = 4;
constexpr u32 MesaRadv = 3;

// What the fake driver answers to the global-key query.
VkResult fake_result = VK_SUCCESS;
// The fake is called through a plain function pointer and cannot capture anything, so its answer
// and its call count live at file level.
u32 fake_key_size = 16;
int key_queries = 0;

// Asks for a null create info, which in Vulkan requests the global key instead of the key of one
// pipeline. The whole key array is filled whatever size is reported, so a reported size beyond the
// array causes no overrun here.
VKAPI_ATTR VkResult VKAPI_CALL FakeGetPipelineKey(VkDevice, const VkPipelineCreateInfoKHR* info,
                                                  VkPipelineBinaryKeyKHR* key) {
    ++key_queries;
    EXPECT_EQ(info, nullptr);
    key->keySize = fake_key_size;
    std::memset(key->key, 0xab, sizeof(key->key));
    return fake_result;
}

// Gives the lookup a non-null address for every name other than the key query and the one reported
// missing.
VKAPI_ATTR void VKAPI_CALL FakeEntryPoint() {}

struct Outcome {
    u32 key_size;
    bool queried;
    std::string log;
};

Outcome Query(u32 driver_id, const char* switch_value, const char* missing = "") {
    // Reset for each call, so that the outcome speaks of this query alone.
    key_queries = 0;
    const Vulkan::DeviceProcLookup lookup = [missing](const char* name) -> PFN_vkVoidFunction {
        if (std::string_view{name} == missing) {
            return nullptr;
        }
        if (std::string_view{name} == "vkGetPipelineKeyKHR") {
            return reinterpret_cast<PFN_vkVoidFunction>(&FakeGetPipelineKey);
        }
        return &FakeEntryPoint;
    };
    // Has to exist before the query, since the message is written to standard error during it.
    ZyrnTest::StderrCapture capture;
    const VkPipelineBinaryKeyKHR key =
        Vulkan::QueryPipelineBinaryKey(lookup, VK_NULL_HANDLE, driver_id, switch_value);
    // Asking twice would also count as not queried: exactly one call is expected.
    return {key.keySize, key_queries == 1, capture.Text()};
}

constexpr const char* Enabled = "Pipeline binary disk cache enabled";
constexpr const char* Unavailable = "Pipeline binary cache unavailable; using normal compilation";

TEST(PipelineBinaryKey, SwitchAndDriverDecide) {
    fake_result = VK_SUCCESS;
    fake_key_size = 16;
    struct Case {
        const char* name;
        u32 driver_id;
        const char* switch_value;
        bool wanted;
    };
    // With no switch value the driver decides, and only the NVIDIA case is off. A given value
    // overrides that both ways: "1" turns the cache on for NVIDIA, "0" turns it off for RADV.
    // "Yes" is here to show that a word which merely sounds affirmative does not count.
    const Case cases[]{
        {"unset, other driver", MesaRadv, nullptr, true},
        {"unset, NVIDIA", NvidiaProprietary, nullptr, false},
        {"1 on NVIDIA", NvidiaProprietary, "1", true},
        {"true", MesaRadv, "true", true},
        {"0", MesaRadv, "0", false},
        {"no", MesaRadv, "no", false},
        {"Yes", MesaRadv, "Yes", false},
    };
    for (const Case& test : cases) {
        const Outcome outcome = Query(test.driver_id, test.switch_value);
        EXPECT_EQ(outcome.queried, test.wanted) << test.name;
        EXPECT_EQ(outcome.key_size, test.wanted ? 16u : 0u) << test.name;
        EXPECT_NE(outcome.log.find(test.wanted ? Enabled : Unavailable), std::string::npos)
            << test.name << "\n"
            << outcome.log;
    }
}

// One absent function is enough, even though the key query itself can be found: the driver is not
// asked at all.
TEST(PipelineBinaryKey, MissingEntryPointTurnsTheCacheOff) {
    fake_result = VK_SUCCESS;
    fake_key_size = 16;
    const Outcome outcome = Query(MesaRadv, nullptr, "vkReleaseCapturedPipelineDataKHR");
    EXPECT_FALSE(outcome.queried);
    EXPECT_EQ(outcome.key_size, 0u);
    EXPECT_NE(outcome.log.find(Unavailable), std::string::npos);
}

TEST(PipelineBinaryKey, UnusableAnswersTurnTheCacheOff) {
    struct Case {
        VkResult result;
        u32 size;
    };
    // Each case has a single reason to be refused: an empty key, an error with an otherwise usable
    // size, and a size one byte over the 32 that a Vulkan binary key can hold.
    for (const Case test : {Case{VK_SUCCESS, 0}, Case{VK_ERROR_OUT_OF_HOST_MEMORY, 16},
                            Case{VK_SUCCESS, 33}}) {
        fake_result = test.result;
        fake_key_size = test.size;
        const Outcome outcome = Query(MesaRadv, nullptr);
        EXPECT_TRUE(outcome.queried);
        EXPECT_EQ(outcome.key_size, 0u) << test.size;
        EXPECT_NE(outcome.log.find(Unavailable), std::string::npos) << outcome.log;
    }
    // The largest size that fits is still accepted, which pins the limit between 32 and 33.
    fake_result = VK_SUCCESS;
    fake_key_size = 32;
    EXPECT_EQ(Query(MesaRadv, nullptr).key_size, 32u);
}

} // namespace
