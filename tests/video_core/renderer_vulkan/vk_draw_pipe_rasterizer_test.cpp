/*
 * Checks what the rasterizer hands to the draw thread and shares with it: draw offsets, in-order
 * operations, constant-ring copies, pending GPU writes and the lifetime of submissions. The pipe
 * cases act as the producer by running lambdas on the command-processor thread. Several hold the
 * draw thread at a gate, so that queued work can be examined before it executes, and then open the
 * gate and drain. Those cases need a process started with the pipe on, so the last test runs each
 * of them by name in a child.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "support/child_process.h"
#include "video_core/renderer_vulkan/disabled_optimizations.h"
#include "video_core/renderer_vulkan/vk_binding_fixture.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "vk_pipeline_test_rig.h"

namespace ZyrnTest {
namespace vk_draw_pipe_rasterizer_test {

using Vulkan::VulkanRasterizer;

// The vertex offset comes from the register when that is not zero and otherwise from the user-data
// word the fetch shader names; the instance offset comes from the fetch shader alone.
TEST(DrawOffsets, RegisterFirstThenTheFetchShaderSlots) {
    struct Case {
        u32 indx_offset;
        bool fetch;
        s8 vertex_slot;
        s8 instance_slot;
        u32 vertex;
        u32 instance;
    };
    const std::array<u32, 4> user_data{10, 20, 30, 40};
    Shader::Info info{};
    info.user_data = user_data;
    AmdGpu::Regs regs{};
    // With the register at 0 and slots 1 and 2, the offsets are user-data words 20 and 30; with
    // the register at 7, the vertex offset is 7 and the instance offset still 30. A slot of -1
    // means none, and slots 9 and 12 lie past the four words; both give 0.
    for (const Case& c : {Case{7, false, 1, 2, 7, 0}, Case{0, false, 1, 2, 0, 0},
                          Case{0, true, 1, 2, 20, 30}, Case{7, true, 1, 2, 7, 30},
                          Case{0, true, -1, -1, 0, 0}, Case{0, true, 3, -1, 40, 0},
                          Case{0, true, 9, 12, 0, 0}}) {
        regs.reg_array[0xA102] = c.indx_offset;
        Shader::Gcn::FetchShaderData fetch{};
        fetch.vertex_base_sgpr = c.vertex_slot;
        fetch.instance_base_sgpr = c.instance_slot;
        const auto [vertex, instance] =
            VulkanRasterizer::GetDrawOffsets(regs, info, c.fetch ? &fetch : nullptr);
        EXPECT_EQ(vertex, c.vertex) << c.indx_offset << " " << int{c.vertex_slot};
        EXPECT_EQ(instance, c.instance) << int{c.instance_slot};
    }
    // An installed snapshot of this Info wins over its live words.
    const std::array<u32, 4> snapshot{11, 21, 31, 41};
    // The entry is found by the Info's address. Slots 0 and 1 then read 11 and 21 where the live
    // words hold 10 and 20.
    Shader::Info::ud_snapshots[0] = {&info, snapshot.data(), 4, nullptr, 0, 0};
    Shader::Info::num_ud_snapshots = 1;
    regs.reg_array[0xA102] = 0;
    Shader::Gcn::FetchShaderData fetch{};
    fetch.vertex_base_sgpr = 0;
    fetch.instance_base_sgpr = 1;
    EXPECT_EQ(VulkanRasterizer::GetDrawOffsets(regs, info, &fetch), std::make_pair(11u, 21u));
    // The table entry still points at locals of this test, so the count must return to 0 before
    // they go out of scope.
    Shader::Info::num_ud_snapshots = 0;
}

// The rasterizer with a draw pipe, whatever the CPU count.
class DrawPipeRasterizerChild : public BindingTest {
protected:
    // Runs f on the command-processor thread, the producer side of the pipe. The lambdas capture
    // locals by reference and the tests read the results straight afterwards, so this depends on
    // the call returning after f has finished.
    template <typename F>
    void OnStageA(F&& f) {
        liverpool->SendCommand<true>(std::forward<F>(f));
    }
};

// Shared between the test, stage A and stage B. The vectors are unlocked: stage B appends while it
// runs queued records, and an inline operation appends after a drain, so the two do not overlap.
// The gate is atomic because one thread opens it while another spins on it.
struct InOrderLog {
    std::vector<u32> order;
    std::vector<bool> on_stage_b;
    std::atomic<bool> gate_open{true};
};
// A global, because an in-order operation is a plain function that receives just the rasterizer
// and its payload bytes. It must be set before anything is posted and stay set until the pipe is
// drained.
InOrderLog* in_order_log = nullptr;

// Reads the first four bytes whatever the payload's size, so it serves the oversized payload too,
// and notes which thread ran it.
void AppendValue(Vulkan::Rasterizer&, const u8* data) {
    u32 value;
    std::memcpy(&value, data, 4);
    in_order_log->order.push_back(value);
    in_order_log->on_stage_b.push_back(Vulkan::DrawPipe::on_stage_b);
}

// Keeps the draw thread busy, and everything queued behind this record waiting. There is no
// timeout: draining on the command-processor thread with the gate shut, and nobody to open it,
// would hang.
void WaitAtGate(Vulkan::Rasterizer&, const u8*) {
    while (!in_order_log->gate_open.load()) {
        std::this_thread::yield();
    }
}

TEST_F(DrawPipeRasterizerChild, InOrderOperationsQueueOrRunInlineInOrder) {
    ZYRN_CHILD_ONLY();
    ASSERT_TRUE(rasterizer->UseDrawPipe());
    InOrderLog log;
    in_order_log = &log;
    const Vulkan::DrawPipe& pipe = *rasterizer->GetDrawPipe();
    // With this optimization disabled, RunInOrder runs the operation inline instead of queueing
    // it.
    const u64 writes = Core::OptimizationMask(Core::DisabledOptimization::InOrderWrites);
    // A payload as large as the largest packet leaves no room for the packet's own header.
    std::vector<u8> big(Vulkan::DrawPipe::MaxPacketBytes);
    std::vector<bool> queued;
    OnStageA([&] {
        // Shut before the operation is posted, or the draw thread could pass the gate before the
        // test has looked.
        log.gate_open = false;
        queued.push_back(rasterizer->RunInOrder(&WaitAtGate, nullptr, 0, writes));
        const u32 one = 1;
        queued.push_back(rasterizer->RunInOrder(&AppendValue, &one, 4, writes));
    });
    // Off the command-processor thread a drain returns at once.
    rasterizer->DrainDrawPipe(Vulkan::DrainReasonRasterizer, __LINE__, "test");
    EXPECT_TRUE(pipe.HasPendingRecords());
    EXPECT_TRUE(log.order.empty());
    // Opened before the next command, since the inline operations in it first wait for the queue
    // to empty.
    log.gate_open = true;
    OnStageA([&] {
        {
            // Limited to this block, so that the operations after it see the optimization on
            // again.
            DisabledOptimizations off{writes};
            const u32 two = 2;
            queued.push_back(rasterizer->RunInOrder(&AppendValue, &two, 4, writes));
        }
        // Too large for one packet: runs here after a drain.
        const u32 three = 3;
        std::memcpy(big.data(), &three, 4);
        queued.push_back(rasterizer->RunInOrder(&AppendValue, big.data(), static_cast<u32>(big.size()),
                                                writes));
        // Held at a gate, so that the drain below has to wait for the pipe.
        log.gate_open = false;
        // Not added to queued, whose five entries are the first gate and the values 1 to 4.
        EXPECT_TRUE(rasterizer->RunInOrder(&WaitAtGate, nullptr, 0, writes));
        const u32 four = 4;
        queued.push_back(rasterizer->RunInOrder(&AppendValue, &four, 4, writes));
        // The delay lets the drain below start waiting while the gate is still shut. The jthread
        // joins at the end of the lambda, after the drain has returned.
        std::jthread opener{[&log] {
            std::this_thread::sleep_for(std::chrono::milliseconds{200});
            log.gate_open = true;
        }};
        rasterizer->DrainDrawPipe(Vulkan::DrainReasonRasterizer, __LINE__, "test");
    });
    EXPECT_FALSE(pipe.HasPendingRecords());
    EXPECT_EQ(queued, (std::vector<bool>{true, true, false, false, true}));
    EXPECT_EQ(log.order, (std::vector<u32>{1, 2, 3, 4}));
    // Values 1 and 4 were queued and ran on the draw thread; 2 and 3 ran inline on the
    // command-processor thread, yet the order of posting is kept.
    EXPECT_EQ(log.on_stage_b, (std::vector<bool>{true, false, false, true}));
    EXPECT_GE(pipe.drain_count[Vulkan::DrainReasonRasterizer], 1u);
    in_order_log = nullptr;
}

TEST_F(DrawPipeRasterizerChild, SmallReadOnlyBuffersAreCopiedIntoTheRing) {
    ZYRN_CHILD_ONLY();
    Vulkan::ConstantRing& ring = *rasterizer->GetConstantRing();
    const u64 gpu_written = GuestStart + 0x80000;
    // A shader write of the range, as far as the buffer cache knows.
    rasterizer->GetBufferCache().ObtainBuffer(gpu_written, 256, true, false);
    ASSERT_TRUE(rasterizer->GetBufferCache().IsRegionGpuModified(gpu_written, 256));
    Shader::Info info = StageInfo(Shader::SwStage::Fragment, 1);
    // Eight words, so the flat buffer's copy is 32 bytes whatever its sharp says.
    info.flat_user_data = {5, 6, 7, 8, 9, 10, 11, 12};
    // Leaves 100 bytes up to the end of the mapped window, so a 1000-byte buffer here must be cut
    // to 100.
    const u64 tail = GuestStart + GuestWindow - 100;
    const struct {
        AmdGpu::Buffer sharp;
        Shader::BufferKind kind;
        bool written;
    } resources[] = {
        {BufferSharp(GuestStart + 0x1000, 0, 16384), Shader::BufferKind::Guest, false},
        {BufferSharp(GuestStart + 0x9000, 0, 16385), Shader::BufferKind::Guest, false},
        {BufferSharp(GuestStart + 0x20000, 16, 4), Shader::BufferKind::Guest, false},
        {BufferSharp(0, 16, 4), Shader::BufferKind::Flatbuf, false},
        {BufferSharp(GuestStart + 0x30000, 0, 256), Shader::BufferKind::Guest, true},
        {BufferSharp(gpu_written, 0, 256), Shader::BufferKind::Guest, false},
        {BufferSharp(tail, 0, 1000), Shader::BufferKind::Guest, false},
        {BufferSharp(0, 0, 64), Shader::BufferKind::Guest, false},
    };
    for (const auto& r : resources) {
        ASSERT_TRUE(info.buffers.push_back(InlineBuffer(r.sharp, r.kind, r.written)));
    }
    boost::container::static_vector<VulkanRasterizer::RingBinding, 40> list;
    OnStageA([&] { rasterizer->CollectRingBindings(info, nullptr, list); });
    struct Expected {
        u32 index;
        u32 size;
        u64 address;
    };
    // Buffer 0 is exactly at the limit of 16384 bytes and buffer 1 one byte over it. Buffer 2 has
    // 16 * 4 = 64 bytes, buffer 3 is the flat buffer and buffer 6 is cut at the window's end.
    // Buffers 4, 5 and 7 are left out because the shader writes the first, the GPU has modified
    // the second and the third has no address.
    const Expected expected[] = {
        {0, 16384, GuestStart + 0x1000}, {2, 64, GuestStart + 0x20000}, {3, 32, 0}, {6, 100, tail}};
    ASSERT_EQ(list.size(), std::size(expected));
    for (u32 i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].buffer_index, expected[i].index);
        EXPECT_EQ(list[i].size, expected[i].size);
        EXPECT_EQ(list[i].guest_address, expected[i].address);
        const u8* const copy = ring.Mapped() + list[i].ring_offset;
        // The flat buffer has no guest address; its source is the Info's own vector.
        const void* const source = expected[i].address != 0
                                       ? reinterpret_cast<const void*>(expected[i].address)
                                       : static_cast<const void*>(info.flat_user_data.data());
        EXPECT_EQ(std::memcmp(copy, source, list[i].size), 0) << "binding " << i;
    }
    // With the copies switched off nothing is collected by a post.
    OnStageA([&] {
        DisabledOptimizations off{Core::OptimizationMask(Core::DisabledOptimization::ConstantRingCopies)};
        // An unmoved write position shows that the post put nothing into the ring.
        const u64 position = ring.WritePosition();
        EXPECT_TRUE(rasterizer->PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr));
        EXPECT_EQ(ring.WritePosition(), position);
        rasterizer->DrainDrawPipe(Vulkan::DrainReasonRasterizer, __LINE__, "test");
    });
}

// While a record that carries ring copies executes, those buffers bind the
// constant ring at the copies' offsets, with push-data offset 0 and no
// bound-buffer record; the others, and every buffer bound outside a record,
// bind through the buffer cache.
TEST_F(DrawPipeRasterizerChild, AnExecutingRecordBindsItsRingCopies) {
    ZYRN_CHILD_ONLY();
    const vk::Buffer ring = rasterizer->GetConstantRing()->GetBuffer().Handle();
    Shader::Info info = StageInfo(Shader::SwStage::Fragment, 1);
    info.flat_user_data = {5, 6, 7, 8};
    // The address is deliberately off by 0x10: the ring copy must bind with push offset 0 however
    // the guest address is aligned.
    ASSERT_TRUE(info.buffers.push_back(InlineBuffer(BufferSharp(GuestStart + 0x1010, 0, 256))));
    ASSERT_TRUE(info.buffers.push_back(InlineBuffer(BufferSharp(GuestStart + 0x9000, 0, 16385))));
    ASSERT_TRUE(info.buffers.push_back(
        InlineBuffer(BufferSharp(0, 16, 4), Shader::BufferKind::Flatbuf)));
    const std::array<Shader::Info*, 6> stages{nullptr, nullptr, nullptr, nullptr, &info, nullptr};
    boost::container::static_vector<VulkanRasterizer::RingBinding, 40> list;
    OnStageA([&] { rasterizer->CollectRingBindings(info, nullptr, list); });
    // The first and third buffers; the 16385-byte one between them is too large, so list[1]
    // belongs to the third descriptor write.
    ASSERT_EQ(list.size(), 2u);

    Vulkan::RegisterMirror executing;
    // Sets up by hand what the draw thread has installed while it executes a record. The entry
    // points into list, which has to stay unchanged until Bind is done.
    executing.stage_bindings[0] = {&info, list.data(), static_cast<u32>(list.size())};
    executing.num_stages = 1;
    Vulkan::RegisterMirror::executing = &executing;
    ASSERT_TRUE(Bind(stages));
    // Taken back at once, since it points to a local and the second Bind below must see no
    // executing record.
    Vulkan::RegisterMirror::executing = nullptr;
    ASSERT_EQ(Writes().size(), 3u);
    const vk::DescriptorBufferInfo& copied = *Writes()[0].pBufferInfo;
    EXPECT_EQ(copied.buffer, ring);
    EXPECT_EQ(copied.offset, list[0].ring_offset);
    EXPECT_EQ(copied.range, 256u);
    EXPECT_EQ(PushOffset(0), 0);
    EXPECT_NE(Writes()[1].pBufferInfo->buffer, ring) << "too large for a copy";
    const vk::DescriptorBufferInfo& flat = *Writes()[2].pBufferInfo;
    EXPECT_EQ(flat.buffer, ring);
    EXPECT_EQ(flat.offset, list[1].ring_offset);
    EXPECT_EQ(flat.range, 16u);
    ASSERT_EQ(rasterizer->bound_buffers.size(), 1u) << "only the buffer-cache binding";
    EXPECT_EQ(rasterizer->bound_buffers[0].size, 16385u);
    RecordThroughPipeline(stages);

    ASSERT_TRUE(Bind(stages));
    EXPECT_NE(Writes()[0].pBufferInfo->buffer, ring) << "outside a record";
    EXPECT_NE(Writes()[2].pBufferInfo->buffer, ring);
}

// The written buffer stays a pending GPU write until stage B has executed
// the draw that writes it.
TEST_F(DrawPipeRasterizerChild, AWrittenBufferIsPendingUntilItsDrawExecuted) {
    ZYRN_CHILD_ONLY();
    InOrderLog log;
    in_order_log = &log;
    Shader::Info info = StageInfo(Shader::SwStage::Fragment, 1);
    const u64 address = GuestStart + 0x30000;
    ASSERT_TRUE(info.buffers.push_back(
        InlineBuffer(BufferSharp(address, 0, 256), Shader::BufferKind::Guest, true)));
    RecordThroughPipeline({nullptr, nullptr, nullptr, nullptr, &info, nullptr});
    // A draw's pipeline is a graphics pipeline; this one, of the fragment
    // stage alone, is never handed to the driver, and stage B skips its draw
    // for want of a vertex stage.
    std::array<const Shader::Info*, Vulkan::NumStages> infos{};
    infos[static_cast<std::size_t>(Shader::SwStage::Fragment)] = &info;
    const std::array<Shader::RuntimeInfo, Vulkan::NumStages> runtime_infos{};
    const std::array<vk::ShaderModule, Vulkan::NumStages> modules{};
    Vulkan::GraphicsPipeline::SerializationSupport serialization;
    std::optional<Vulkan::GraphicsPipeline> draw_pipeline;
    {
        // Pipelines are stored under the game's serial.
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->serial = "CUSA00001";
        game->initialized = true;
        const DispatchRecorder no_driver{false};
        draw_pipeline.emplace(GetInstance(), *scheduler, *desc_heap, profile,
                              Vulkan::GraphicsPipelineKey{}, vk::PipelineCache{}, infos,
                              runtime_infos, std::nullopt, modules, serialization, false);
    }
    // Each starts with the opposite of the expected value, so a lambda that never ran would fail
    // the test.
    bool before = true, pending = false, after = true;
    OnStageA([&] {
        before = rasterizer->PendingWriteOverlaps(address, 4);
        // With the draw thread held at the gate, the draw posted next cannot execute before the
        // overlap is checked.
        log.gate_open = false;
        rasterizer->RunInOrder(&WaitAtGate, nullptr, 0, 0);
        EXPECT_TRUE(rasterizer->PostDraw(&*draw_pipeline, nullptr, false, 0, nullptr, nullptr));
        // Asks about the last byte of the 256-byte buffer, so a range recorded too short would be
        // noticed.
        pending = rasterizer->PendingWriteOverlaps(address + 255, 1);
        log.gate_open = true;
        // Returns after the draw has executed; from then on the range must no longer count as
        // pending.
        rasterizer->DrainDrawPipe(Vulkan::DrainReasonRasterizer, __LINE__, "test");
        after = rasterizer->PendingWriteOverlaps(address, 256);
    });
    EXPECT_FALSE(before);
    EXPECT_TRUE(pending);
    EXPECT_FALSE(after);
    in_order_log = nullptr;
}

// A submission that ends while packets are still queued keeps its prepared
// draws, which those packets point into, until the draw thread has passed
// them; the next submission end lets them go. All on the command-processor
// thread, which drains the pipe between the commands it is sent.
TEST_F(DrawPipeRasterizerChild, ASubmissionOutlivesItsEndWhileItsPacketsAreQueued) {
    ZYRN_CHILD_ONLY();
    Vulkan::DrawPreparation& prep = *rasterizer->GetDrawPreparation();
    if (prep.NumWorkers() == 0) {
        GTEST_SKIP() << "draw preparation is off";
    }
    InOrderLog log;
    in_order_log = &log;
    const std::array<u32, 2> words{0xC0001000, 0}; // one NOP
    // Watches the submission without keeping it alive, so that expiry shows when the last owner
    // lets go.
    std::weak_ptr<const Vulkan::DrawPreparation::Submission> kept;
    // Ends the submission, then ends empty ones until the scanner has passed
    // it and the preparation no longer holds it.
    const auto end_submission = [&] {
        rasterizer->RetireSubmission();
        prep.EndSubmission();
        // Waits up to about five seconds, ending another empty submission on each round because
        // that is when passed submissions are collected.
        for (int i = 0; i < 5000 && !prep.GetQueueState().queued.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
            prep.EndSubmission();
        }
        return prep.GetQueueState().queued.empty();
    };
    bool collected = false;
    bool kept_while_queued = false;
    bool released_after = false;
    OnStageA([&] {
        // Moved into the queue two lines down, so the test itself holds no reference that would
        // falsify the result.
        std::shared_ptr<Vulkan::DrawPreparation::Submission> submission = prep.Build(words);
        kept = submission;
        prep.Enqueue(0, std::move(submission));
        prep.BeginSubmission(0, liverpool->RegisterFile(), liverpool->RegisterHash());
        log.gate_open = false;
        // Posted after the submission has begun, which makes it a packet the submission must wait
        // for; the shut gate keeps it queued.
        rasterizer->RunInOrder(&WaitAtGate, nullptr, 0, 0);
        collected = end_submission();
        kept_while_queued = !kept.expired();
        log.gate_open = true;
        rasterizer->DrainDrawPipe(Vulkan::DrainReasonRasterizer, __LINE__, "test");
        // The drain alone frees nothing: the release happens at a submission end that follows it.
        end_submission();
        // A preparation worker may still hold it for a moment.
        for (int i = 0; i < 5000 && !kept.expired(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        released_after = kept.expired();
    });
    // Must hold before the next check means anything, since a submission still in the scanner's
    // queue would be alive for that reason alone.
    ASSERT_TRUE(collected) << "the scanner never passed the submission";
    EXPECT_TRUE(kept_while_queued) << "freed while its packets were queued";
    EXPECT_TRUE(released_after) << "kept after the draw thread passed it";
    in_order_log = nullptr;
}

// The environment setting turns the pipe on whatever the CPU count. A case added to the fixture
// has to be named here too, or no child runs it.
TEST(DrawPipeRasterizer, EachCaseInAChildWithAPipe) {
    for (const char* name : {"InOrderOperationsQueueOrRunInlineInOrder",
                             "SmallReadOnlyBuffersAreCopiedIntoTheRing",
                             "AWrittenBufferIsPendingUntilItsDrawExecuted",
                             "AnExecutingRecordBindsItsRingCopies",
                             "ASubmissionOutlivesItsEndWhileItsPacketsAreQueued"}) {
        const ChildResult result = RunTestInChild(
            std::string{"DrawPipeRasterizerChild."} + name, {{"ZYRN_DRAW_PIPE", "1"}});
        EXPECT_EQ(result.exit_code, 0) << name << ":\n" << result.output;
    }
}

} // namespace vk_draw_pipe_rasterizer_test
} // namespace ZyrnTest
