// The copy program's replacement: its plan on the CPU (copies, batches, merge
// limit, kernel shape) and, on lavapipe over stand-in guest memory, the bytes
// it leaves in the destination against a CPU memcpy model of the control
// list, with the kernel dispatches and transfer copies it records.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/text_count.h"
#include "video_core/renderer_vulkan/disabled_optimizations.h"
#include "video_core/renderer_vulkan/vk_binding_fixture.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"

namespace ZyrnTest {
namespace vk_shader_hle_test {

namespace CopyShader = Vulkan::CopyShader;

// One control list entry, counted in elements of the buffers' stride. The last element is
// inclusive, so a copy is (last + 1) * stride bytes long. The destination comes first here, while
// vk::BufferCopy puts the source first.
struct Entry {
    u32 dst;
    u32 src;
    u32 last;
};

// Packs the entries into the 12-byte records that the replacement reads: destination at byte 0,
// source at 4, last element at 8.
std::vector<u8> EntryBytes(const std::vector<Entry>& entries) {
    std::vector<u8> bytes(entries.size() * 12);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(bytes.data() + 12 * i, &entries[i].dst, 4);
        std::memcpy(bytes.data() + 12 * i + 4, &entries[i].src, 4);
        std::memcpy(bytes.data() + 12 * i + 8, &entries[i].last, 4);
    }
    return bytes;
}

TEST(CopyShaderPlan, ControlEntriesBecomeCopiesWrappingAt32Bits) {
    struct Case {
        Entry entry;
        u32 stride;
        vk::BufferCopy copy;
    };
    // With stride 16, {5, 2, 3} reads from 2 * 16 = 32, writes to 5 * 16 = 80 and copies 4 * 16 =
    // 64 bytes. A last element of 0xFFFFFFFF wraps to a count of 0, an empty copy. 0x10000001 * 16
    // is 2^32 + 16, which wraps to a source offset of 0x10. An empty copy still yields an element
    // in the list.
    for (const Case& c : {
             Case{{5, 2, 3}, 16, {32, 80, 64}},
             Case{{0, 0, 0xFFFFFFFF}, 16, {0, 0, 0}},
             Case{{0x1000'0000, 0x1000'0001, 0}, 16, {0x10, 0, 16}},
             Case{{7, 9, 1}, 0, {0, 0, 0}},
         }) {
        // The vector starts with one copy in it, so a result of two shows that AppendCopies adds
        // to the list instead of replacing it.
        std::vector<vk::BufferCopy> copies{{1, 2, 3}};
        const std::vector<u8> bytes = EntryBytes({c.entry});
        CopyShader::AppendCopies(bytes, c.stride, copies);
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(copies[1], c.copy) << c.entry.dst << " " << c.entry.src << " " << c.entry.last;
    }
}

// Batch sizes from splitting the whole list.
std::vector<std::size_t> BatchSizes(const std::vector<vk::BufferCopy>& copies, u64 limit) {
    std::vector<std::size_t> sizes;
    std::span<const vk::BufferCopy> rest{copies};
    // The loop ends only because NextBatch takes at least one copy from a non-empty list, even a
    // copy longer than the limit. A count of 0 would make it run forever.
    while (!rest.empty()) {
        const CopyShader::Batch batch = CopyShader::NextBatch(rest, limit);
        sizes.push_back(batch.count);
        rest = rest.subspan(batch.count);
    }
    return sizes;
}

TEST(CopyShaderPlan, BatchSpansStayWithinTheMergeLimit) {
    constexpr u64 Limit = 65536;
    struct Case {
        const char* name;
        std::vector<vk::BufferCopy> copies; // source, destination, size
        u64 limit;
        std::vector<std::size_t> sizes;
    };
    // A batch is a run of neighbouring copies whose source span and destination span both fit the
    // limit, the limit itself included. {0, 0, 16} and {65520, 65520, 16} span exactly 65536 bytes
    // and stay together. In "never reordered" the first and third copies would fit, but the one
    // between them keeps them apart. With limit 0 only the two empty copies at offset 4 share a
    // batch, as their span is 0 bytes.
    const Case cases[] = {
        {"exactly the limit", {{0, 0, 16}, {65520, 65520, 16}}, Limit, {2}},
        {"one byte over", {{0, 0, 16}, {65536, 65536, 16}}, Limit, {1, 1}},
        {"destination too far", {{0, 0, 16}, {16, 1_MiB, 16}}, Limit, {1, 1}},
        {"never reordered", {{0, 0, 16}, {100000, 0, 16}, {16, 16, 16}}, Limit, {1, 1, 1}},
        {"a long copy alone", {{0, 0, 16}, {16, 16, 70000}, {16, 16, 16}}, Limit, {1, 1, 1}},
        {"limit 0", {{0, 0, 4}, {0, 0, 4}, {4, 4, 0}, {4, 4, 0}}, 0, {1, 1, 2}},
        {"backwards", {{4096, 4096, 16}, {0, 0, 16}}, 4112, {2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BatchSizes(c.copies, c.limit), c.sizes) << c.name;
    }
    // The spans are half-open and cover the lowest start to the highest end, whatever the order of
    // the copies. The sources 4096..4112 and 0..16 give 0..4112, the destinations 8192..8208 and
    // 9000..9016 give 8192..9016.
    const std::vector<vk::BufferCopy> two{{4096, 8192, 16}, {0, 9000, 16}};
    const CopyShader::Batch batch = CopyShader::NextBatch(two, Limit);
    EXPECT_EQ(batch.src_begin, 0u);
    EXPECT_EQ(batch.src_end, 4112u);
    EXPECT_EQ(batch.dst_begin, 8192u);
    EXPECT_EQ(batch.dst_end, 9016u);
}

// The C library's conversion is the oracle; values past the largest taken are clamped.
TEST(CopyShaderPlan, MergeLimitTexts) {
    // The text counts KiB and the result is in bytes, so with no text the limit is 64 KiB.
    EXPECT_EQ(CopyShader::MergeLimitFor(nullptr), 65536u);
    for (const char* text : {"0", "64", " +12abc", "abc", "", "4194303", "-0", "0009"}) {
        EXPECT_EQ(CopyShader::MergeLimitFor(text), std::strtoull(text, nullptr, 10) * 1024)
            << text;
    }
    // 4194303 KiB is the largest whole number of KiB whose byte count fits in 32 bits. The clamp
    // has to come before the multiplication: 18014398509481984 is 2^54, and times 1024 it would
    // wrap to 0 in 64 bits. strtoull turns "-1" into its largest value, so that is clamped too.
    for (const char* text : {"4194304", "-1", "99999999999999999999999", "18014398509481984"}) {
        EXPECT_EQ(CopyShader::MergeLimitFor(text), 4194303u * 1024) << text;
    }
}

TEST(CopyShaderPlan, KernelTakesEnoughWholeWordCopiesWithinTheDeviceLimits) {
    // Small limits put each boundary within reach of short lists: ten groups, 1024-byte ranges and
    // offsets aligned to 64.
    vk::PhysicalDeviceLimits limits{};
    limits.minStorageBufferOffsetAlignment = 64;
    limits.maxComputeWorkGroupCount = std::array<u32, 3>{10, 1, 1};
    limits.maxStorageBufferRange = 1024;
    std::vector<vk::BufferCopy> eight;
    // Sources rise from 100 to 184 while destinations fall from 700 to 280, so the lowest
    // destination belongs to the last copy and a range taken from the first copy alone would be
    // wrong.
    for (u64 i = 0; i < 8; ++i) {
        eight.push_back({100 + 12 * i, 700 - 60 * i, 12});
    }
    const auto ranges = CopyShader::KernelRangesFor(eight, limits);
    ASSERT_TRUE(ranges.has_value());
    EXPECT_EQ(ranges->src_offset, 64u) << "the lowest source offset, aligned down";
    // The size is measured from the aligned offset, not from the first byte copied: the last
    // source ends at 196, so the range is 196 - 64 = 132 bytes. For the destination, 280 aligns
    // down to 256 and the range is 712 - 256 = 456 bytes.
    EXPECT_EQ(ranges->src_size, 100 + 12 * 7 + 12 - 64u);
    EXPECT_EQ(ranges->dst_offset, 256u);
    EXPECT_EQ(ranges->dst_size, 712 - 256u);

    struct Case {
        const char* name;
        std::vector<vk::BufferCopy> copies;
        bool taken;
    };
    // Swaps one copy of the accepted list for another, so that a refusal can be put down to that
    // copy.
    const auto with = [&eight](std::size_t index, vk::BufferCopy copy) {
        std::vector<vk::BufferCopy> copies = eight;
        copies[index] = copy;
        return copies;
    };
    // Each copy needs a work group of its own, so ten copies use up the x limit of 10 and an
    // eleventh goes over it.
    std::vector<vk::BufferCopy> ten = eight;
    ten.resize(10, vk::BufferCopy{0, 0, 4});
    std::vector<vk::BufferCopy> eleven = ten;
    eleven.push_back({0, 0, 4});
    // Eight copies are the fewest the kernel takes, and offsets and sizes must be multiples of 4.
    // For the range cases, a source copy at 1084 ends at 1088, and 1088 - 64 is just the 1024
    // allowed; one word further makes 1028. The destination at 1276 ends at 1280, and 1280 - 256
    // is again 1024.
    const Case cases[] = {
        {"seven", {eight.begin(), eight.end() - 1}, false},
        {"size 6", with(5, {4, 8, 6}), false},
        {"source offset 2", with(5, {2, 8, 12}), false},
        {"destination offset 9", with(5, {4, 9, 12}), false},
        {"an empty copy", with(0, {4, 8, 0}), true},
        {"as many copies as groups", ten, true},
        {"more copies than groups", eleven, false},
        // The other copies' ranges start at 64 and 256.
        {"a source range of 1024", with(0, {1084, 8, 4}), true},
        {"a source range of 1028", with(0, {1088, 8, 4}), false},
        {"a destination range of 1024", with(0, {4, 1276, 4}), true},
        {"a destination range of 1028", with(0, {4, 1280, 4}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CopyShader::KernelRangesFor(c.copies, limits).has_value(), c.taken) << c.name;
    }
}

// Logs the calls of one Vulkan command made through the default dispatcher
// while it lives, passing each on to the driver.
template <auto Entry,
          typename Pfn = std::remove_reference_t<decltype(VULKAN_HPP_DEFAULT_DISPATCHER.*Entry)>>
class CommandLog;

// Matches commands that return void and takes their parameter types from the function pointer. The
// hook is a plain function with no object to refer to, so its state is static, one set per
// command. Keep only one log of a command alive at a time: a second would save Log itself as next,
// and Log would then call itself without end.
template <auto Entry, typename... Args>
class CommandLog<Entry, void(VKAPI_PTR*)(Args...)> {
public:
    CommandLog() {
        // The driver's function is saved before the entry is replaced, so Log has something to
        // call from its first use.
        next = VULKAN_HPP_DEFAULT_DISPATCHER.*Entry;
        calls.clear();
        VULKAN_HPP_DEFAULT_DISPATCHER.*Entry = &Log;
    }
    ~CommandLog() {
        VULKAN_HPP_DEFAULT_DISPATCHER.*Entry = next;
    }
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    // Hands over the calls logged so far and leaves the list empty, so a second Take returns only
    // later calls. Arguments are kept by value: a pointer among them, such as the region array of
    // vkCmdCopyBuffer, may no longer be valid here, and the tests read only the counts.
    std::vector<std::tuple<Args...>> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(calls, {});
    }

private:
    static VKAPI_ATTR void VKAPI_CALL Log(Args... args) {
        {
            // The lock covers the list alone and is released before the driver is called.
            std::scoped_lock lock{mutex};
            calls.emplace_back(args...);
        }
        next(args...);
    }

    static inline std::mutex mutex;
    static inline std::vector<std::tuple<Args...>> calls;
    static inline void(VKAPI_PTR* next)(Args...) = nullptr;
};

using DispatchLog = CommandLog<&vk::DispatchLoaderDynamic::vkCmdDispatch>;
using CopyLog = CommandLog<&vk::DispatchLoaderDynamic::vkCmdCopyBuffer>;

// Fixture that calls the replacement directly, with no pipeline. SetUp fills source and
// destination with different patterns and gets both into the buffer cache. Replace then runs one
// control list to completion, and ReadDestination and Model give the GPU's bytes and the expected
// ones to compare.
class CopyShaderHle : public BindingTest {
protected:
    static constexpr u64 Control = GuestStart;
    static constexpr u64 Source = GuestStart + 4_MiB;
    static constexpr u64 Destination = GuestStart + 8_MiB;
    static constexpr u64 Span = 2_MiB;

    void SetUp() override {
        BindingTest::SetUp();
        for (u64 i = 0; i < Span; ++i) {
            // i * 7 alone repeats every 256 bytes. Adding i / 251 breaks that up, so a copy that
            // is off by 256 bytes also shows as a mismatch.
            reinterpret_cast<u8*>(Source)[i] = static_cast<u8>(i * 7 + i / 251);
            reinterpret_cast<u8*>(Destination)[i] = static_cast<u8>(0xA5 ^ (i / 3));
        }
        info = StageInfo(Shader::SwStage::Compute, CopyShader::ProgramHash);
        SetBuffers(Control, 12, Source, 4, Destination, 4);
        // Both sides are uploaded now, so that the copies the tests log are
        // the replacement's own.
        auto& cache = rasterizer->GetBufferCache();
        ASSERT_NE(cache.ObtainBuffer(Source, Span, true, false).first, nullptr);
        ASSERT_NE(cache.ObtainBuffer(Destination, Span, true, false).first, nullptr);
        runtime->FlushBarriers();
        scheduler->Finish();
    }
    // A failed ASSERT leaves the profiler test before its own reset, with instance_ptr aimed at a
    // local that is gone. Clearing it here comes before the base class tears down the renderer.
    void TearDown() override {
        Vulkan::GpuProfiler::instance_ptr = nullptr;
        BindingTest::TearDown();
    }

    // The order of the pushes is the binding order: control list, source, destination. The list is
    // emptied first, so a test can call this again to change the descriptors.
    void SetBuffers(u64 control, u32 control_stride, u64 source, u32 source_stride,
                    u64 destination, u32 destination_stride) {
        info.buffers = {};
        ASSERT_TRUE(info.buffers.push_back(InlineBuffer(BufferSharp(control, control_stride, 1))));
        ASSERT_TRUE(info.buffers.push_back(InlineBuffer(BufferSharp(source, source_stride, 1))));
        ASSERT_TRUE(
            info.buffers.push_back(InlineBuffer(BufferSharp(destination, destination_stride, 1))));
    }

    // Writes the control list, replaces one dispatch of that many groups and
    // waits for the GPU.
    bool Replace(const std::vector<Entry>& entries) {
        const std::vector<u8> bytes = EntryBytes(entries);
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (!bytes.empty()) {
            std::memcpy(reinterpret_cast<void*>(Control), bytes.data(), bytes.size());
        }
        AmdGpu::ComputeProgram program{};
        // The x group count tells the replacement how many entries to read. The list is written at
        // Control even when a test's descriptor points elsewhere.
        program.dim_x = static_cast<u32>(entries.size());
        const bool handled = Vulkan::ExecuteShaderHLE(info, regs, program, *rasterizer);
        runtime->FlushBarriers();
        scheduler->Finish();
        return handled;
    }

    // The destination bytes as the GPU holds them now.
    std::vector<u8> ReadDestination(u64 offset, u64 size) {
        // The cache's buffer may hold the range at an offset, so the copy starts at the offset
        // returned with it. This records GPU work of its own, so the tests take their logs or end
        // them before calling it.
        const auto [buffer, at] = rasterizer->GetBufferCache().ObtainBuffer(
            Destination + offset, static_cast<u32>(size), false, false);
        EXPECT_NE(buffer, nullptr);
        auto* readback = MakeBuffer(size, VideoCore::MemoryType::HostCached);
        const vk::BufferCopy region{at, 0, size};
        runtime->CopyBuffer(buffer, readback, {&region, 1});
        return FinishAndRead(*readback);
    }

    // The destination after the entries' copies, made one after another on the CPU.
    static std::vector<u8> Model(const std::vector<Entry>& entries, u32 stride, u64 base,
                                 u64 size) {
        const u8* const destination = reinterpret_cast<const u8*>(Destination + base);
        std::vector<u8> bytes(destination, destination + size);
        for (const Entry& e : entries) {
            // Unsigned 32-bit arithmetic wraps just as the plan's does, so a last element of
            // 0xFFFFFFFF gives a length of 0. Offsets count from base, and size must reach past
            // the last byte the entries write.
            const u32 dst = e.dst * stride;
            const u32 src = e.src * stride;
            const u32 length = (e.last + 1) * stride;
            std::memcpy(bytes.data() + dst, reinterpret_cast<const u8*>(Source) + src, length);
        }
        return bytes;
    }

    Shader::Info info;
};

// Batches of every kind in one dispatch: kernel (8 copies, one of them
// empty), transfer (7 copies, one empty), and, with stride 2, a batch with a
// 6-byte copy (transfer) and one in whole words (kernel).
struct Plan {
    u32 stride;
    std::vector<Entry> entries;
    std::vector<u32> groups;         // kernel dispatches
    std::vector<u32> regions;        // transfer copies
    std::vector<u32> regions_only;   // transfer copies with the kernel switched off
};

std::vector<Plan> MixedPlans() {
    // The first eight entries span less than 1 KiB and make a kernel batch of 8 groups; the empty
    // copy keeps its group. A transfer leaves empty copies out, hence 7 regions for that batch
    // with the kernel off, and 6 for the seven entries that follow.
    Plan words{4, {}, {8}, {6}, {7, 6}};
    for (u32 i = 0; i < 8; ++i) {
        words.entries.push_back({i * 20, i * 16 + 3, i == 5 ? 0xFFFFFFFFu : 15 - i});
    }
    for (u32 i = 0; i < 7; ++i) {
        // 128 KiB further on both sides: a batch of its own.
        words.entries.push_back({32768 + i * 8, 32768 + i * 9, i == 2 ? 0xFFFFFFFFu : 3});
    }
    // With stride 2, entry 4 copies 3 * 2 = 6 bytes, which is not whole words and sends its entire
    // batch to a transfer. The second eight copy 12 bytes each from byte 200000 on, too far away
    // to merge, and go to the kernel.
    Plan halves{2, {}, {8}, {8}, {8, 8}};
    for (u32 i = 0; i < 8; ++i) {
        halves.entries.push_back({i * 10, i * 12, i == 4 ? 2u : 3u});
    }
    for (u32 i = 0; i < 8; ++i) {
        halves.entries.push_back({100000 + i * 10, 100000 + i * 12, 5});
    }
    return {words, halves};
}

// Gives the tests that are started by name in a child process a suite name of their own.
class CopyShaderHleChild : public CopyShaderHle {};

// Under synchronisation validation (see the test below).
TEST_F(CopyShaderHleChild, DestinationEqualsTheCpuModel) {
    ZYRN_CHILD_ONLY();
    // Each plan ends below 256 KiB, the furthest at byte 200152, so the four runs take 1 MiB of
    // the 2 MiB filled by SetUp.
    u64 base = 0; // each run writes its own part of the destination
    for (const bool transfer_only : {false, true}) {
        for (const Plan& plan : MixedPlans()) {
            SCOPED_TRACE(fmt::format("stride {}, transfer only {}", plan.stride, transfer_only));
            SetBuffers(Control, 12, Source, plan.stride, Destination + base, plan.stride);
            std::vector<u32> groups;
            std::vector<u32> regions;
            {
                // The logs and the switch last only for this block, so the readback below is not
                // counted as one of the replacement's transfers.
                DispatchLog dispatches;
                CopyLog transfers;
                std::optional<DisabledOptimizations> off;
                if (transfer_only) {
                    off.emplace(Core::OptimizationMask(Core::DisabledOptimization::CopyKernel));
                }
                ASSERT_TRUE(Replace(plan.entries));
                for (const auto& call : dispatches.Take()) {
                    // Element 0 of a logged call is the command buffer, so the group counts are
                    // elements 1 to 3. For a buffer copy, element 3 is the region count.
                    groups.push_back(std::get<1>(call));
                    EXPECT_EQ(std::get<2>(call), 1u);
                    EXPECT_EQ(std::get<3>(call), 1u);
                }
                for (const auto& call : transfers.Take()) {
                    regions.push_back(std::get<3>(call));
                }
            }
            EXPECT_EQ(groups, transfer_only ? std::vector<u32>{} : plan.groups);
            EXPECT_EQ(regions, transfer_only ? plan.regions_only : plan.regions);
            EXPECT_EQ(ReadDestination(base, 256_KiB),
                      Model(plan.entries, plan.stride, base, 256_KiB));
            base += 256_KiB;
        }
    }
}

// The validation layer takes its settings when the Vulkan instance is created, so synchronisation
// validation needs a fresh process. The child's output is printed if it fails.
TEST(CopyShaderHleSync, DestinationEqualsTheCpuModel) {
    const ChildResult result =
        RunTestInChild("CopyShaderHleChild.DestinationEqualsTheCpuModel",
                       {{"VK_LAYER_ENABLES",
                         "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

TEST_F(CopyShaderHle, OtherProgramsAndUnusableDescriptorsAreDispatchedAsUsual) {
    // Eight copies of 16 bytes would be enough for the kernel, so the empty logs below come from
    // the refusals and not from a list with nothing to do.
    const std::vector<Entry> eight(8, Entry{0, 0, 3});
    DispatchLog dispatches;
    CopyLog transfers;
    // False tells the caller to dispatch the program itself, so nothing may have been recorded by
    // then. The first three cases each depart in one respect from a setup that is accepted.
    info.pgm_hash = 0x1234;
    EXPECT_FALSE(Replace(eight)) << "another program";
    info.pgm_hash = CopyShader::ProgramHash;
    SetBuffers(Control, 12, Source, 4, Destination, 8);
    EXPECT_FALSE(Replace(eight)) << "unequal strides";
    SetBuffers(Control, 8, Source, 4, Destination, 4);
    EXPECT_FALSE(Replace(eight)) << "control stride 8";
    info.buffers = {};
    EXPECT_FALSE(Replace(eight)) << "no descriptors: unresolved, stride 0";
    EXPECT_TRUE(dispatches.Take().empty());
    EXPECT_TRUE(transfers.Take().empty());
}

TEST_F(CopyShaderHle, NothingToCopyOrUnmappedInputIsHandledWithoutCopies) {
    DispatchLog dispatches;
    CopyLog transfers;
    EXPECT_TRUE(Replace({})) << "group count 0";
    // The control list runs past the guest window: the dispatch is dropped.
    SetBuffers(GuestStart + GuestWindow - 12 * 7, 12, Source, 4, Destination, 4);
    // Only seven of the eight 12-byte entries fit before the end of the window. The result is
    // still true, so the caller does not run the program instead.
    EXPECT_TRUE(Replace(std::vector<Entry>(8, Entry{0, 0, 3})));
    EXPECT_TRUE(dispatches.Take().empty());
    EXPECT_TRUE(transfers.Take().empty());

    // A batch whose source runs past the window is dropped, the next one is made.
    SetBuffers(Control, 12, GuestStart + GuestWindow - 4096, 4, Destination, 4);
    // The source begins 4096 bytes before the window's end, and the first entry reads from 1100 *
    // 4 = 4400, beyond it. Its destination at byte 80000 is more than 64 KiB from the second
    // entry's, so the two fall into separate batches and the second can still be made.
    const std::vector<Entry> entries{{20000, 1100, 1}, {0, 0, 1}};
    EXPECT_TRUE(Replace(entries));
    EXPECT_TRUE(dispatches.Take().empty());
    const auto copies = transfers.Take();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(std::get<3>(copies[0]), 1u);
    const std::vector<u8> bytes = ReadDestination(0, 8);
    EXPECT_EQ(std::memcmp(bytes.data(), reinterpret_cast<const void*>(GuestStart + GuestWindow - 4096),
                          8),
              0);
}

// One work group per copy, as many as the device allows in one dispatch.
TEST_F(CopyShaderHle, AsManyCopiesAsTheGroupCountLimitInOneDispatch) {
    const u32 max_groups = GetInstance().GetProperties().limits.maxComputeWorkGroupCount[0];
    ASSERT_LE(max_groups, 1u << 20);
    DispatchLog dispatches;
    CopyLog transfers;
    // The copies before the last write the same first word. Only the last entry writes the second
    // word, so comparing 8 bytes shows that the final work group ran.
    std::vector<Entry> entries(max_groups, Entry{0, 0, 0});
    entries.back() = {1, 1, 0};
    ASSERT_TRUE(Replace(entries));
    const auto groups = dispatches.Take();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(std::get<1>(groups[0]), max_groups);
    EXPECT_TRUE(transfers.Take().empty());
    const std::vector<u8> bytes = ReadDestination(0, 8);
    EXPECT_EQ(std::memcmp(bytes.data(), reinterpret_cast<const void*>(Source), 8), 0);
}

TEST_F(CopyShaderHle, ProfilerLabelIsEnteredOnceAndStampsEachKernelBatch) {
    Vulkan::GpuProfiler profiler{GetInstance(), *scheduler};
    Vulkan::GpuProfiler::instance_ptr = &profiler;
    std::vector<Entry> eight;
    for (u32 i = 0; i < 8; ++i) {
        eight.push_back({i * 4, i * 4, 3});
    }
    ASSERT_TRUE(Replace(eight));
    ASSERT_TRUE(profiler.names.contains(0xC0B1));
    EXPECT_EQ(profiler.names[0xC0B1], "copy shader HLE: barrier + dispatch");
    // The changed name would be overwritten if the second replacement entered the label again.
    profiler.names[0xC0B1] = "renamed";
    ASSERT_TRUE(Replace(eight));
    EXPECT_EQ(profiler.names[0xC0B1], "renamed") << "an id already there is left alone";
    // Each Replace makes one kernel batch of eight adjoining 16-byte copies, so two calls leave
    // two stamps.
    EXPECT_EQ(std::ranges::count(profiler.labels[profiler.slot], u64{0xC0B1}), 2);
    Vulkan::GpuProfiler::instance_ptr = nullptr;
}

// Run by the test below with the switches it sets: with trace logging, one
// line per batch; with a merge limit of 0, no two copies share a batch.
TEST_F(CopyShaderHleChild, ThreeBatches) {
    ZYRN_CHILD_ONLY();
    // Only the variable's presence is tested here; the parent sets it to 0.
    const bool limit_zero = std::getenv("ZYRN_COPY_MERGE_KB") != nullptr;
    std::vector<Entry> entries;
    for (u32 i = 0; i < 8; ++i) {
        entries.push_back({i * 4, i * 4, 3});
    }
    // These start at bytes 262144 and 524288, each too far from the copies before it for the 64
    // KiB default. The batches are therefore 8 * 16 = 128, 32 and 8 bytes long, the first for the
    // kernel and the others too few in copies for it. With limit 0 the ten copies become ten
    // transfers, as no batch reaches eight.
    entries.push_back({65536, 65536, 7});
    entries.push_back({131072, 131072, 1});
    DispatchLog dispatches;
    CopyLog transfers;
    ASSERT_TRUE(Replace(entries));
    EXPECT_EQ(dispatches.Take().size(), limit_zero ? 0u : 1u);
    EXPECT_EQ(transfers.Take().size(), limit_zero ? 10u : 2u);
    EXPECT_EQ(ReadDestination(0, 1_MiB), Model(entries, 4, 0, 1_MiB));
    const std::string log = Log();
    if (limit_zero) {
        EXPECT_EQ(CountOf(log, "HLE buffer copy"), 0u) << "no trace line below trace level";
        return;
    }
    EXPECT_EQ(CountOf(log, "HLE buffer copy: src_size = "), 3u);
    // The text before each number and the newline after it pin down the whole value, so the line
    // for 128 is not also counted for 8.
    for (const char* sizes : {"128, dst_size = 128\n", "32, dst_size = 32\n", "8, dst_size = 8\n"}) {
        EXPECT_EQ(CountOf(log, std::string{"ExecuteCopyShaderHLE: HLE buffer copy: src_size = "} +
                                   sizes),
                  1u)
            << sizes;
    }
}

TEST(CopyShaderHleSwitches, TraceLinePerBatchAndMergeLimitZero) {
    // Each run sets one switch: the trace run keeps the default merge limit, and the limit run
    // stays below trace level, which is why its child expects no trace lines.
    for (const EnvChanges& env : {EnvChanges{{"ZYRN_GPU_LOG", "trace"}},
                                  EnvChanges{{"ZYRN_COPY_MERGE_KB", "0"}}}) {
        const ChildResult result = RunTestInChild("CopyShaderHleChild.ThreeBatches", env);
        EXPECT_EQ(result.exit_code, 0) << env.begin()->first << "\n" << result.output;
    }
}

} // namespace vk_shader_hle_test
} // namespace ZyrnTest
