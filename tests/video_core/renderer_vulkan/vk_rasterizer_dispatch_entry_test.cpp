// The command processor's dispatch entries over a real command processor and
// a compute program assembled by llvm-mc: counted once, posted to the draw
// pipe or recorded at once, and dropped without a compute pipeline. Each
// road runs in a child with its own ZYRN_DRAW_PIPE.
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "shim/zyrn_settings.h"
#include "gcn_assemble.h"
#include "support/child_process.h"
#include "video_core/amdgpu/packet_builder.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "vk_binding_fixture.h"

namespace ZyrnTest {
namespace vk_rasterizer_dispatch_entry_test {

// What reached vkCmdDispatch and vkCmdDispatchIndirect while it lives, and
// on which thread: the draw pipe and the recorder call them from their own.
class Dispatches {
public:
    struct Call {
        std::array<u32, 3> groups{};
        VkBuffer buffer = VK_NULL_HANDLE;
        u64 offset = 0;
        std::thread::id thread{};
    };
    Dispatches() {
        next_direct = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch;
        next_indirect = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatchIndirect;
        calls.clear();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch = &Direct;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatchIndirect = &Indirect;
    }
    ~Dispatches() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch = next_direct;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatchIndirect = next_indirect;
    }
    Dispatches(const Dispatches&) = delete;
    Dispatches& operator=(const Dispatches&) = delete;

    static std::vector<Call> Calls() {
        std::scoped_lock lock{mutex};
        return calls;
    }
    static bool AnyOn(std::thread::id thread) {
        std::scoped_lock lock{mutex};
        for (const Call& call : calls) {
            if (call.thread == thread) {
                return true;
            }
        }
        return false;
    }

    static inline std::vector<Call> calls;

private:
    static VKAPI_ATTR void VKAPI_CALL Direct(VkCommandBuffer cmdbuf, u32 x, u32 y, u32 z) {
        {
            std::scoped_lock lock{mutex};
            calls.push_back({{x, y, z}, VK_NULL_HANDLE, 0, std::this_thread::get_id()});
        }
        next_direct(cmdbuf, x, y, z);
    }
    static VKAPI_ATTR void VKAPI_CALL Indirect(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                               VkDeviceSize offset) {
        {
            std::scoped_lock lock{mutex};
            calls.push_back({{}, buffer, offset, std::this_thread::get_id()});
        }
        next_indirect(cmdbuf, buffer, offset);
    }
    static inline std::mutex mutex;
    static inline PFN_vkCmdDispatch next_direct = nullptr;
    static inline PFN_vkCmdDispatchIndirect next_indirect = nullptr;
};

class DispatchEntryChild : public BindingTest {
protected:
    static constexpr u64 Code = GuestStart + 0x40000;
    static constexpr u64 Commands = GuestStart + 0x50000;
    static constexpr u64 Arguments = GuestStart + 0x60000;
    static constexpr u64 Hash = 0xD15;

    // Runs a graphics submission that points the compute program at
    // `address` (0: none) with 64-wide groups and, with `dispatch`, ends with
    // a direct dispatch of 2 x 3 x 1 groups.
    void Submit(u64 address, bool dispatch) {
        using AmdGpu::PM4ItOpcode;
        // Every dispatch finds its pipeline, however long compiling takes.
        ZyrnSettings::Get()->async_shaders.store(false);
        std::vector<u32> dcb = MakeSetRegs(PM4ItOpcode::SetShReg, 0x207, {64, 1, 1});
        const std::vector<u32> program =
            MakeSetRegs(PM4ItOpcode::SetShReg, 0x20C,
                        {static_cast<u32>(address >> 8), static_cast<u32>(address >> 40)});
        dcb.insert(dcb.end(), program.begin(), program.end());
        if (dispatch) {
            const std::vector<u32> packet = MakePacket(PM4ItOpcode::DispatchDirect, {2, 3, 1, 1});
            dcb.insert(dcb.end(), packet.begin(), packet.end());
        }
        std::memcpy(reinterpret_cast<void*>(Commands), dcb.data(), dcb.size() * 4);
        SubmitAndWait({reinterpret_cast<const u32*>(Commands), dcb.size()});
    }
    // Places `s_endpgm` with the trailer the pipeline cache looks for.
    bool PlaceProgram() {
        const std::vector<u32> code = AssembleGcn("s_endpgm");
        if (code.empty()) {
            return false;
        }
        const u32 bytes = static_cast<u32>(code.size() * 4);
        const std::array<u32, 6> trailer{0x5362724F, 0x07726468, bytes << 8, 0,
                                         static_cast<u32>(Hash), 0};
        std::memcpy(reinterpret_cast<void*>(Code), code.data(), bytes);
        std::memcpy(reinterpret_cast<void*>(Code + bytes), trailer.data(), sizeof(trailer));
        return true;
    }
    template <typename F>
    void OnStageA(F&& f) {
        liverpool->SendCommand<true>(std::forward<F>(f));
    }
    u64 Posted() const {
        const Vulkan::DrawPipe* pipe = rasterizer->GetDrawPipe();
        return pipe != nullptr ? pipe->posted : 0;
    }
};

// Without a pipe: recorded at once with the program's group counts, the
// indirect arguments read at address + offset.
TEST_F(DispatchEntryChild, WithoutThePipeDispatchesAreRecordedAtOnce) {
    ZYRN_CHILD_ONLY();
    ASSERT_EQ(rasterizer->GetDrawPipe(), nullptr);
    if (!PlaceProgram()) {
        GTEST_SKIP() << "llvm-mc-14 is not installed";
    }
    const std::array<u32, 3> groups{4, 1, 2};
    std::memcpy(reinterpret_cast<void*>(Arguments + 0x40), groups.data(), sizeof(groups));
    const u64 counted = ZyrnStats::dispatches.load();
    Dispatches spy;
    Submit(Code, true);
    OnStageA([&] { rasterizer->DispatchIndirect(Arguments, 0x40, 12); });
    OnStageA([&] { scheduler->Finish(); }); // on the thread that records
    EXPECT_EQ(ZyrnStats::dispatches.load() - counted, 1u) << "indirect dispatches are not counted";
    ASSERT_EQ(spy.calls.size(), 2u);
    EXPECT_EQ(spy.calls[0].groups, (std::array<u32, 3>{2, 3, 1}));
    VideoCore::StreamBuffer& stream = rasterizer->GetBufferCache().GetStreamBuffer();
    ASSERT_EQ(spy.calls[1].buffer, static_cast<VkBuffer>(stream.Handle()));
    std::array<u32, 3> read{};
    std::memcpy(read.data(), stream.MappedData().data() + spy.calls[1].offset, sizeof(read));
    EXPECT_EQ(read, groups);
}

// With the pipe: each dispatch is posted once, nothing is recorded on the
// command-processor thread, and the draw thread records both, the indirect
// one reading its group counts at address + offset.
TEST_F(DispatchEntryChild, WithThePipeDispatchesArePosted) {
    ZYRN_CHILD_ONLY();
    ASSERT_TRUE(rasterizer->UseDrawPipe());
    if (!PlaceProgram()) {
        GTEST_SKIP() << "llvm-mc-14 is not installed";
    }
    const std::array<u32, 3> groups{4, 1, 2};
    std::memcpy(reinterpret_cast<void*>(Arguments + 0x40), groups.data(), sizeof(groups));
    const u64 counted = ZyrnStats::dispatches.load();
    u64 posted_direct = 0;
    u64 posted_indirect = 0;
    u64 posted_before = 0;
    std::thread::id command_thread{};
    Dispatches spy;
    OnStageA([&] { posted_before = Posted(); });
    Submit(Code, true);
    OnStageA([&] {
        command_thread = std::this_thread::get_id();
        posted_direct = Posted();
        rasterizer->DispatchIndirect(Arguments, 0x40, 12);
        posted_indirect = Posted();
        rasterizer->DrainDrawPipe(Vulkan::DrainReasonRasterizer, __LINE__, "test");
    });
    OnStageA([&] { scheduler->Finish(); }); // on the thread that records
    EXPECT_EQ(posted_direct - posted_before, 1u);
    EXPECT_EQ(posted_indirect - posted_direct, 1u);
    EXPECT_EQ(ZyrnStats::dispatches.load() - counted, 1u);
    EXPECT_FALSE(Dispatches::AnyOn(command_thread)) << "nothing recorded on this thread";
    const std::vector<Dispatches::Call> calls = Dispatches::Calls();
    ASSERT_EQ(calls.size(), 2u) << "the draw thread records what was posted";
    EXPECT_EQ(calls[0].groups, (std::array<u32, 3>{2, 3, 1}));
    VideoCore::StreamBuffer& stream = rasterizer->GetBufferCache().GetStreamBuffer();
    ASSERT_EQ(calls[1].buffer, static_cast<VkBuffer>(stream.Handle()));
    std::array<u32, 3> read{};
    std::memcpy(read.data(), stream.MappedData().data() + calls[1].offset, sizeof(read));
    EXPECT_EQ(read, groups);
}

// The pipeline cache has no pipeline for a program at address 0: counted,
// then dropped on either road.
TEST_F(DispatchEntryChild, WithoutAPipelineDispatchesAreDropped) {
    ZYRN_CHILD_ONLY();
    const u64 counted = ZyrnStats::dispatches.load();
    u64 posted = 0;
    OnStageA([&] { posted = Posted(); });
    Dispatches spy;
    Submit(0, true);
    OnStageA([&] {
        rasterizer->DispatchIndirect(Arguments, 0, 12);
        rasterizer->DrainDrawPipe(Vulkan::DrainReasonRasterizer, __LINE__, "test");
    });
    OnStageA([&] { scheduler->Finish(); }); // on the thread that records
    EXPECT_EQ(ZyrnStats::dispatches.load() - counted, 1u);
    EXPECT_EQ(Posted(), posted);
    EXPECT_TRUE(spy.calls.empty());
}

TEST(DispatchEntry, EachRoadInAChild) {
    struct Case {
        const char* name;
        const char* pipe;
    };
    const Case cases[]{
        {"WithoutThePipeDispatchesAreRecordedAtOnce", "0"},
        {"WithThePipeDispatchesArePosted", "1"},
        {"WithoutAPipelineDispatchesAreDropped", "0"},
        {"WithoutAPipelineDispatchesAreDropped", "1"},
    };
    for (const Case& c : cases) {
        const ChildResult result = RunTestInChild(std::string{"DispatchEntryChild."} + c.name,
                                                  {{"ZYRN_DRAW_PIPE", c.pipe}});
        EXPECT_EQ(result.exit_code, 0) << c.name << " pipe " << c.pipe << ":\n" << result.output;
    }
}

} // namespace vk_rasterizer_dispatch_entry_test
} // namespace ZyrnTest
