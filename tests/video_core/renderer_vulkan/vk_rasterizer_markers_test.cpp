// Debug markers: the labels and colours that reach the driver with
// ZYRN_VK_MARKERS on, nothing with it off, and the draw-pipe drain every
// marker call makes on the command-processor thread either way. Each case
// runs in a child with its own switches.
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "vk_binding_fixture.h"

namespace ZyrnTest {
namespace vk_rasterizer_markers_test {

// The debug-label commands that reach the driver while it lives.
class LabelSpy {
public:
    // The name is a copy, because the driver call's string need only live as long as the call,
    // while the tests read the labels after Finish.
    struct Label {
        std::string kind; // "begin", "end" or "insert"
        std::string name;
        std::array<float, 4> color{};
    };

    // All three pointers are saved before any is replaced, and the destructor puts back the same
    // three. The device's table is shared, so a hook left behind would still be called by later
    // tests.
    LabelSpy() {
        next_begin = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT;
        next_end = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndDebugUtilsLabelEXT;
        next_insert = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdInsertDebugUtilsLabelEXT;
        labels.clear();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT = &Begin;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndDebugUtilsLabelEXT = &End;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdInsertDebugUtilsLabelEXT = &Insert;
    }
    ~LabelSpy() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdBeginDebugUtilsLabelEXT = next_begin;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdEndDebugUtilsLabelEXT = next_end;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdInsertDebugUtilsLabelEXT = next_insert;
    }
    LabelSpy(const LabelSpy&) = delete;
    LabelSpy& operator=(const LabelSpy&) = delete;

    static inline std::vector<Label> labels;

private:
    // Copies the text up to its terminator, so a name that the rasterizer failed to terminate
    // would show up as a longer string in the checks.
    static Label Of(const char* kind, const VkDebugUtilsLabelEXT* label) {
        return {kind,
                label->pLabelName,
                {label->color[0], label->color[1], label->color[2], label->color[3]}};
    }
    static VKAPI_ATTR void VKAPI_CALL Begin(VkCommandBuffer cmdbuf,
                                            const VkDebugUtilsLabelEXT* label) {
        labels.push_back(Of("begin", label));
        next_begin(cmdbuf, label);
    }
    static VKAPI_ATTR void VKAPI_CALL End(VkCommandBuffer cmdbuf) {
        // The end command carries no label structure, so its entry has an empty name and a zero
        // colour.
        labels.push_back({"end", "", {}});
        next_end(cmdbuf);
    }
    static VKAPI_ATTR void VKAPI_CALL Insert(VkCommandBuffer cmdbuf,
                                             const VkDebugUtilsLabelEXT* label) {
        labels.push_back(Of("insert", label));
        next_insert(cmdbuf, label);
    }
    static inline PFN_vkCmdBeginDebugUtilsLabelEXT next_begin = nullptr;
    static inline PFN_vkCmdEndDebugUtilsLabelEXT next_end = nullptr;
    static inline PFN_vkCmdInsertDebugUtilsLabelEXT next_insert = nullptr;
};

// A fixture name of its own lets the parent test select one case by the filter "MarkersChild." and
// the case's name.
class MarkersChild : public BindingTest {};

TEST_F(MarkersChild, LabelsAndColoursReachTheDriver) {
    // What this case expects depends on the environment switches that EachCaseInAChild sets, so it
    // has no meaning outside such a child.
    ZYRN_CHILD_ONLY();
    LabelSpy spy;
    // A game's name comes without a terminator, and may be longer than a
    // label holds: it is cut to 255 characters and terminated.
    const std::string long_name(300, 'n');
    // The view holds "shadow", but the next byte in memory is the "p" of "pass". Code that passed
    // the pointer straight on would give the driver the whole literal.
    const std::string_view unterminated = std::string_view{"shadowpass-and-more"}.substr(0, 6);
    rasterizer->ScopeMarkerBegin(unterminated, true);
    rasterizer->ScopedMarkerInsertColor("red", 0x80FF0000, true);
    rasterizer->ScopedMarkerInsert(long_name, false);
    rasterizer->ScopeMarkerEnd(true);
    scheduler->Finish();
    ASSERT_EQ(spy.labels.size(), 4u);
    EXPECT_EQ(spy.labels[0].kind, "begin");
    EXPECT_EQ(spy.labels[0].name, "shadow");
    // Begin takes no colour, and an all-zero colour is how Vulkan is told that a label has none.
    EXPECT_EQ(spy.labels[0].color, (std::array<float, 4>{}));
    EXPECT_EQ(spy.labels[1].kind, "insert");
    EXPECT_EQ(spy.labels[1].name, "red");
    // The colour word has alpha on top, then red, green and blue: 0x80FF0000 gives alpha 0x80, or
    // 128/255, red 0xFF, or 1, and zero for the others.
    EXPECT_EQ(spy.labels[1].color, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 128.0f / 255.0f}));
    EXPECT_EQ(spy.labels[2].name, std::string(255, 'n'));
    EXPECT_EQ(spy.labels[3].kind, "end");
}

TEST_F(MarkersChild, NothingIsRecordedWithMarkersOff) {
    ZYRN_CHILD_ONLY();
    LabelSpy spy;
    // Both origins are tried, since a marker from the game and one from the emulator must be
    // equally silent.
    for (const bool guest : {false, true}) {
        rasterizer->ScopeMarkerBegin("scope", guest);
        rasterizer->ScopedMarkerInsertColor("red", 0x80FF0000, guest);
        rasterizer->ScopedMarkerInsert("label", guest);
        rasterizer->ScopeMarkerEnd(guest);
    }
    scheduler->Finish();
    EXPECT_TRUE(spy.labels.empty());
}

// The vector has no lock. Posted jobs append to it and the test reads it after a marker call, so
// it relies on the very drain under test; the gate is atomic because another thread opens it while
// a job spins.
struct PipeLog {
    std::vector<u32> order;
    std::atomic<bool> gate_open{false};
};
// Jobs are plain function pointers and cannot capture, so they find the log through this global.
// It must be set before the first job is posted.
PipeLog* pipe_log = nullptr;

// The payload arrives as raw bytes, and memcpy reads it without assuming any alignment.
void Append(Vulkan::Rasterizer&, const u8* data) {
    u32 value;
    std::memcpy(&value, data, sizeof(value));
    pipe_log->order.push_back(value);
}

// Holds up the jobs behind it, so the Append posted next cannot have run by luck when the marker
// call starts.
void WaitAtGate(Vulkan::Rasterizer&, const u8*) {
    while (!pipe_log->gate_open.load()) {
        std::this_thread::yield();
    }
}

// With markers off, each marker call still waits for everything posted
// before it on the command-processor thread.
TEST_F(MarkersChild, EveryMarkerCallDrainsThePipeWithMarkersOff) {
    ZYRN_CHILD_ONLY();
    // Without the draw pipe there would be no queue to drain, and the case would pass without
    // proving anything.
    ASSERT_TRUE(rasterizer->UseDrawPipe());
    LabelSpy spy;
    PipeLog log;
    pipe_log = &log;
    const std::array<void (*)(Vulkan::VulkanRasterizer&), 4> calls{
        [](Vulkan::VulkanRasterizer& r) { r.ScopeMarkerBegin("scope", true); },
        [](Vulkan::VulkanRasterizer& r) { r.ScopeMarkerEnd(true); },
        [](Vulkan::VulkanRasterizer& r) { r.ScopedMarkerInsert("label", false); },
        [](Vulkan::VulkanRasterizer& r) { r.ScopedMarkerInsertColor("red", 1, true); },
    };
    // The log is not emptied between turns, so after call i it must hold i + 1 entries: one after
    // the first marker call, four after the last.
    for (u32 i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<u32> seen;
        log.gate_open = false;
        // The gate is shut before this thread starts, and the jthread joins at the end of the
        // turn, so a late opening cannot leak into the next one. The 200 ms give a marker call
        // that does not wait time to return with an entry missing.
        std::jthread opener{[&log] {
            std::this_thread::sleep_for(std::chrono::milliseconds{200});
            log.gate_open = true;
        }};
        // The lambda uses locals by reference and fills `seen`, which is read straight after, so
        // the command has to be complete when this returns.
        liverpool->SendCommand<true>([&] {
            rasterizer->RunInOrder(&WaitAtGate, nullptr, 0, 0);
            rasterizer->RunInOrder(&Append, &i, sizeof(i), 0);
            calls[i](*rasterizer);
            // Copied right after the marker call, on the same thread; a later look could find an
            // entry that arrived after the call had already returned.
            seen = log.order;
        });
        EXPECT_EQ(seen.size(), i + 1) << "the marker call returned before the pipe drained";
    }
    EXPECT_TRUE(spy.labels.empty());
    pipe_log = nullptr;
}

// Starts each case above by name in a process with its own environment. The child's output is
// printed on failure, since its test messages appear nowhere else.
TEST(Markers, EachCaseInAChild) {
    struct Case {
        const char* name;
        EnvChanges env;
    };
    const Case cases[]{
        {"LabelsAndColoursReachTheDriver", {{"ZYRN_VK_MARKERS", "1"}}},
        {"NothingIsRecordedWithMarkersOff", {{"ZYRN_VK_MARKERS", "0"}}},
        {"EveryMarkerCallDrainsThePipeWithMarkersOff",
         {{"ZYRN_VK_MARKERS", "0"}, {"ZYRN_DRAW_PIPE", "1"}}},
    };
    for (const Case& c : cases) {
        const ChildResult result = RunTestInChild(std::string{"MarkersChild."} + c.name, c.env);
        EXPECT_EQ(result.exit_code, 0) << c.name << ":\n" << result.output;
    }
}

} // namespace vk_rasterizer_markers_test
} // namespace ZyrnTest
