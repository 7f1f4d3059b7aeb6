/*
 * Checks how a pipeline's BindResources puts descriptor writes and push constants into the
 * scheduler's command stream, on two roads: a set pushed with the commands, or a set taken from
 * the descriptor heap. Some tests run a real compute shader and read its buffers back; others
 * catch the Vulkan calls in a DispatchRecorder and look at their arguments. A pipeline is built
 * around the scheduler current at that moment, so a test that wants another recording mode calls
 * MakeScheduler first. With a recorder thread the commands may run later, so results are read only
 * after a finish or sync.
 */
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <cstdint>
#include "shaders/bind_store_comp.h"

#include "core/runtime.h"
#include "shader_recompiler/push_data.h"
#include "video_core/renderer_vulkan/vk_descriptor_layout.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "vk_pipeline_test_rig.h"
#include "disabled_optimizations.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;
using ZyrnTest::MakeInfo;

constexpr vk::DeviceSize BufferBytes = 256;

// A small host-visible, coherent storage buffer.
struct HostBuffer {
    // Leaves the buffer bound, mapped and zeroed, so a test can read what the shader stored
    // straight through `data` once the work has finished. Coherent memory needs no invalidate
    // before that read.
    HostBuffer(vk::Device device_, const vk::PhysicalDeviceMemoryProperties& memory)
        : device{device_} {
        vk::BufferCreateInfo info;
        info.size = BufferBytes;
        info.usage = vk::BufferUsageFlagBits::eStorageBuffer;
        buffer = device.createBufferUnique(info).value;
        const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(*buffer);
        const auto wanted =
            vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
        u32 type = 0;
        // Takes the first memory type that the buffer allows and that has both wanted flags. The
        // loop has no upper bound because Vulkan guarantees such a type for ordinary buffers like
        // this one.
        while (!((requirements.memoryTypeBits >> type) & 1) ||
               (memory.memoryTypes[type].propertyFlags & wanted) != wanted) {
            ++type;
        }
        // The required size may be larger than BufferBytes, so the allocation goes by the
        // requirements and not by the constant.
        memory_handle = device.allocateMemoryUnique({requirements.size, type}).value;
        (void)device.bindBufferMemory(*buffer, *memory_handle, 0);
        data = static_cast<u32*>(device.mapMemory(*memory_handle, 0, BufferBytes).value);
        // New device memory has undefined contents; the zeroes are what lets a test tell an
        // untouched buffer from a written one.
        std::memset(data, 0, BufferBytes);
    }

    // Members are destroyed in reverse order: the memory is freed first, which also ends the
    // mapping, then the buffer. `data` points into that mapping and must not be used after the
    // HostBuffer is gone.
    vk::Device device;
    vk::UniqueBuffer buffer;
    vk::UniqueDeviceMemory memory_handle;
    u32* data;
};

using ZyrnTest::DisabledOptimizations;

class BindResourcesTest : public ZyrnTest::PipelineTest {
protected:
    void TearDown() override {
        module.reset(); // before the device goes
        PipelineTest::TearDown();
    }

    // A pipeline over the two-buffer store shader, its set pushed or taken
    // from the heap.
    std::unique_ptr<Vulkan::Pipeline> MakePipeline(bool compute, bool push) {
        // Only the compute flavour gets a real Vulkan pipeline and can be dispatched. The graphics
        // flavour stops at its layout, which is enough for tests that look at bind and push calls.
        auto pipeline = std::make_unique<Vulkan::Pipeline>(GetInstance(), *scheduler, *desc_heap,
                                                           profile, vk::PipelineCache{}, compute);
        const vk::Device device = GetInstance().GetDevice();
        info = MakeInfo(compute ? SwStage::Compute : SwStage::Vertex,
                        compute ? HwStage::Compute : HwStage::Vertex, 0x77, 2);
        // The pipeline keeps a pointer to the fixture's single `info`. A later MakePipeline call
        // overwrites it, so build the next pipeline only when the earlier one is no longer in use.
        pipeline->infos[static_cast<std::size_t>(info.sw_stage)] = &info;
        // The last argument picks the road: with 32 the two bindings become push descriptors, with
        // 0 they go to the heap. The first test asserts this outcome through
        // uses_push_descriptors.
        auto layout = Vulkan::CreateDescSetLayout(device, pipeline->infos, "compute",
                                                  push ? 32 : 0);
        pipeline->desc_set_layout = std::move(layout.layout);
        pipeline->uses_push_descriptors = layout.uses_push_descriptors;
        vk::PushConstantRange range;
        range.stageFlags = pipeline->PushStages();
        range.size = Shader::PushData::SizeBytes;
        // The create info wants the address of a plain handle, so the handle is copied into a
        // local that lives until the layout is created.
        const vk::DescriptorSetLayout set_layout = *pipeline->desc_set_layout;
        vk::PipelineLayoutCreateInfo layout_info;
        layout_info.setLayoutCount = 1;
        layout_info.pSetLayouts = &set_layout;
        layout_info.pushConstantRangeCount = 1;
        layout_info.pPushConstantRanges = &range;
        pipeline->pipeline_layout = device.createPipelineLayoutUnique(layout_info).value;
        if (compute) {
            // Replaces the module of an earlier pipeline. Vulkan needs a shader module only while
            // pipelines are created from it, so finished pipelines are not affected.
            module = Module(bind_store_comp);
            vk::ComputePipelineCreateInfo create_info;
            create_info.stage.stage = vk::ShaderStageFlagBits::eCompute;
            create_info.stage.module = *module;
            create_info.stage.pName = "main";
            create_info.layout = *pipeline->pipeline_layout;
            pipeline->pipeline = device.createComputePipelineUnique({}, create_info).value;
        }
        return pipeline;
    }

    HostBuffer NewBuffer() {
        return HostBuffer{GetInstance().GetDevice(), GetInstance().GetMemoryProperties()};
    }

    // dstSet stays null: pushed sets ignore it, and on the heap road BindResources fills it in.
    // The write borrows `infos`, which must stay alive until BindResources has returned.
    static vk::WriteDescriptorSet Write(u32 binding, const vk::DescriptorBufferInfo* infos,
                                        u32 count = 1) {
        vk::WriteDescriptorSet write;
        write.dstBinding = binding;
        write.descriptorCount = count;
        write.descriptorType = vk::DescriptorType::eStorageBuffer;
        write.pBufferInfo = infos;
        return write;
    }

    void Dispatch(const Vulkan::Pipeline& pipeline) {
        // The lambda may run later on the recorder thread, so it captures the raw handle by value
        // and not the Pipeline reference. The pipeline itself must still live until the scheduler
        // has finished.
        const vk::Pipeline handle = *pipeline.pipeline;
        scheduler->Record([handle](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
            cmdbuf.dispatch(1, 1, 1);
        });
    }

    Shader::Info info;
    vk::UniqueShaderModule module;
};

// Runs the store shader on both roads, with and without a recorder thread, and spoils the caller's
// arrays between BindResources and the dispatch. A binding that was read late would show up in the
// wrong buffer or with the wrong value.
TEST_F(BindResourcesTest, DispatchSeesTheBindingsAsTheyWereAtTheCall) {
    for (const bool recorder_thread : {false, true}) {
        for (const bool push : {true, false}) {
            SCOPED_TRACE(testing::Message() << "recorder " << recorder_thread << ", push " << push);
            MakeScheduler(recorder_thread);
            const auto pipeline = MakePipeline(true, push);
            ASSERT_EQ(pipeline->uses_push_descriptors, push);
            HostBuffer first = NewBuffer(), second = NewBuffer(), stray = NewBuffer();
            std::array<vk::DescriptorBufferInfo, 2> infos{{{*first.buffer, 0, BufferBytes},
                                                           {*second.buffer, 0, BufferBytes}}};
            std::vector<vk::WriteDescriptorSet> writes{Write(0, &infos[0]), Write(1, &infos[1])};
            Shader::PushData push_data{};
            // Word 0 is expected in the buffer at binding 0 and word 1 in the buffer at binding 1.
            push_data.words[0] = 111;
            push_data.words[1] = 222;
            pipeline->BindResources(writes, push_data);
            // The caller refills everything for its next draw at once.
            infos[0].buffer = infos[1].buffer = *stray.buffer;
            // Both writes now name binding 1 and both infos name `stray`, so a late read of the
            // caller's data would leave 999 in `stray` instead of 0.
            writes[0].dstBinding = 1;
            push_data.words.fill(999);
            Dispatch(*pipeline);
            // Waits for the GPU before the mapped data is read and before the buffers and the
            // pipeline are destroyed at the end of the iteration.
            scheduler->Finish();
            EXPECT_EQ(first.data[0], 111u);
            EXPECT_EQ(second.data[0], 222u);
            EXPECT_EQ(stray.data[0], 0u);
        }
    }
}

TEST_F(BindResourcesTest, BindPointsStageFlagsAndRoads) {
    struct Case {
        bool compute;
        bool push;
        vk::PipelineBindPoint bind_point;
        vk::ShaderStageFlags stages;
    };
    // 0x1F is the five classic graphics stages: vertex 1, tessellation control 2, tessellation
    // evaluation 4, geometry 8 and fragment 16.
    const Case cases[] = {
        {true, true, vk::PipelineBindPoint::eCompute, vk::ShaderStageFlagBits::eCompute},
        {true, false, vk::PipelineBindPoint::eCompute, vk::ShaderStageFlagBits::eCompute},
        {false, true, vk::PipelineBindPoint::eGraphics, vk::ShaderStageFlags{0x1F}},
        {false, false, vk::PipelineBindPoint::eGraphics, vk::ShaderStageFlags{0x1F}},
    };
    HostBuffer a = NewBuffer(), b = NewBuffer();
    const std::array<vk::DescriptorBufferInfo, 2> infos{{{*a.buffer, 0, BufferBytes},
                                                         {*b.buffer, 0, BufferBytes}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "compute " << c.compute << ", push " << c.push);
        const auto pipeline = MakePipeline(c.compute, c.push);
        // Must exist before BindResources is called, or its calls would not be caught. A new one
        // for each case starts the lists empty.
        ZyrnTest::DispatchRecorder recorder;
        // Rebuilt for each case because the heap road writes dstSet into the caller's list.
        std::vector<vk::WriteDescriptorSet> writes{Write(0, &infos[0]), Write(1, &infos[1])};
        pipeline->BindResources(writes, {});
        ASSERT_EQ(recorder.push_constants.size(), 1u);
        EXPECT_EQ(recorder.push_constants[0], c.stages);
        if (c.push) {
            ASSERT_EQ(recorder.pushed_sets.size(), 1u);
            EXPECT_EQ(recorder.pushed_sets[0].bind_point, c.bind_point);
            EXPECT_EQ(recorder.pushed_sets[0].writes.size(), 2u);
            EXPECT_TRUE(recorder.bound_sets.empty());
        } else {
            // Every write of the caller's list now names the bound set.
            ASSERT_EQ(recorder.bound_sets.size(), 1u);
            EXPECT_EQ(recorder.bound_sets[0].first, c.bind_point);
            EXPECT_TRUE(recorder.bound_sets[0].second);
            for (const auto& write : writes) {
                EXPECT_EQ(write.dstSet, recorder.bound_sets[0].second);
            }
            EXPECT_TRUE(recorder.pushed_sets.empty());
        }

        // An empty list pushes only the constants.
        std::vector<vk::WriteDescriptorSet> none;
        // The constants count rises from 1 to 2, while pushed and bound sets together stay at the
        // 1 left by the first call.
        pipeline->BindResources(none, {});
        EXPECT_EQ(recorder.push_constants.size(), 2u);
        EXPECT_EQ(recorder.pushed_sets.size() + recorder.bound_sets.size(), 1u);
        // The commands name the pipeline's layout: run them before it goes.
        scheduler->Finish();
    }
}

// A deferred push has to copy the writes and the descriptor infos they point to. For a write with
// count 0 there is nothing to copy, so its pointers must come through unchanged and unread;
// reading 0x1000 or 0x2000 would most likely crash.
TEST_F(BindResourcesTest, DeferredCopyKeepsPointersOfZeroCountWrites) {
    MakeScheduler(true);
    const auto pipeline = MakePipeline(true, true);
    HostBuffer a = NewBuffer();
    vk::DescriptorBufferInfo info{*a.buffer, 0, BufferBytes};
    // Pointers that must never be read: the write counts no descriptors.
    const auto* unread_buffers = reinterpret_cast<const vk::DescriptorBufferInfo*>(0x1000);
    const auto* unread_images = reinterpret_cast<const vk::DescriptorImageInfo*>(0x2000);
    std::vector<vk::WriteDescriptorSet> writes{Write(0, &info), Write(1, unread_buffers, 0)};
    writes[1].pImageInfo = unread_images;
    ZyrnTest::DispatchRecorder recorder;
    recorder.forward_pushes = false; // a zero-count write is not valid Vulkan
    pipeline->BindResources(writes, {});
    scheduler->SyncRecording();
    // Hands over the pending commands, then syncs so that the recorder's lists are filled before
    // they are looked at.
    scheduler->KickRecording(true);
    scheduler->SyncRecording();
    ASSERT_EQ(recorder.pushed_sets.size(), 1u);
    const auto& pushed = recorder.pushed_sets[0];
    // Both the write array and the info of write 0 must be copies, at other addresses than the
    // caller's, but with the same buffer handle inside.
    EXPECT_NE(pushed.array, writes.data());
    ASSERT_EQ(pushed.writes.size(), 2u);
    EXPECT_NE(pushed.writes[0].pBufferInfo, &info);
    ASSERT_EQ(pushed.first_buffer_infos.size(), 1u);
    EXPECT_EQ(pushed.first_buffer_infos[0].buffer, *a.buffer);
    EXPECT_EQ(pushed.writes[1].pBufferInfo, unread_buffers);
    EXPECT_EQ(pushed.writes[1].pImageInfo, unread_images);
    EXPECT_EQ(pushed.writes[1].pTexelBufferView, nullptr);
}

// Checks the size estimate for a copied set, and that a set which may not fit in the rest of the
// current chunk is placed in a new one. The limit of 1728 bytes is the estimate of 704 plus 1024.
TEST_F(BindResourcesTest, CopyEstimateAndTheChunkItNeeds) {
    const std::array<vk::DescriptorBufferInfo, 5> infos{};
    const std::vector<vk::WriteDescriptorSet> sizes{Write(0, infos.data(), 3),
                                                    Write(3, infos.data(), 5)};
    EXPECT_EQ(Vulkan::PushCopyEstimate(sizes), 704u);

    // Free room after the push-constant command of exactly 1728 bytes keeps
    // the set in the chunk; any less (1720, as reservations are 8-byte
    // aligned) closes it first.
    for (const u64 free_after_constants : {u64{1728}, u64{1720}}) {
        SCOPED_TRACE(free_after_constants);
        MakeScheduler(true);
        const auto pipeline = MakePipeline(true, true);
        // Measure the push-constant command between two reservations.
        auto* const start = static_cast<u8*>(scheduler->ReserveRecordData(8));
        std::vector<vk::WriteDescriptorSet> none;
        pipeline->BindResources(none, {});
        auto* const after = static_cast<u8*>(scheduler->ReserveRecordData(8));
        // `after - start` covers the first 8-byte reservation and the command, so taking off 8
        // leaves the command alone. `used` adds the second reservation instead.
        const u64 command_bytes = after - start - 8;
        const u64 used = (after - start) + 8;
        ASSERT_EQ(command_bytes % 8, 0u);
        // Fill the chunk so that the next command leaves the wanted room.
        const u64 fill = Vulkan::RecordChunk::PayloadSize - used - command_bytes -
                         free_after_constants;
        ASSERT_NE(scheduler->ReserveRecordData(fill), nullptr);

        const std::vector<vk::DescriptorBufferInfo> buffers(8, vk::DescriptorBufferInfo{});
        std::vector<vk::WriteDescriptorSet> writes{Write(0, buffers.data(), 3),
                                                   Write(3, buffers.data() + 3, 5)};
        ZyrnTest::DispatchRecorder recorder;
        recorder.forward_pushes = false; // null buffers: only the placement is looked at
        pipeline->BindResources(writes, {});
        scheduler->KickRecording(true);
        scheduler->SyncRecording();
        ASSERT_EQ(recorder.pushed_sets.size(), 1u);
        const auto* array = reinterpret_cast<const u8*>(recorder.pushed_sets[0].array);
        // The copied array tells where the set went: inside the payload that begins at `start`, or
        // in another chunk.
        const bool same_chunk =
            array >= start && array < start + Vulkan::RecordChunk::PayloadSize;
        EXPECT_EQ(same_chunk, free_after_constants == 1728);
    }
}

// The mask is set only after the scheduler and pipeline exist, so BindResources itself has to make
// the switch. A direct push needs no copy, hence the caller's own array address is expected in the
// call.
TEST_F(BindResourcesTest, DisabledDeferralSwitchesToDirectRecording) {
    MakeScheduler(true);
    const auto pipeline = MakePipeline(true, true);
    ASSERT_FALSE(scheduler->IsRecordingDirect());
    HostBuffer a = NewBuffer(), b = NewBuffer();
    const std::array<vk::DescriptorBufferInfo, 2> infos{{{*a.buffer, 0, BufferBytes},
                                                         {*b.buffer, 0, BufferBytes}}};
    std::vector<vk::WriteDescriptorSet> writes{Write(0, &infos[0]), Write(1, &infos[1])};
    const DisabledOptimizations deferral{u64{1} << 4};
    ZyrnTest::DispatchRecorder recorder;
    pipeline->BindResources(writes, {});
    // Issued before BindResources returned, from the caller's own array.
    EXPECT_TRUE(scheduler->IsRecordingDirect());
    EXPECT_EQ(recorder.push_constants.size(), 1u);
    ASSERT_EQ(recorder.pushed_sets.size(), 1u);
    EXPECT_EQ(recorder.pushed_sets[0].array, writes.data());
    scheduler->Finish(); // before the buffers go
}

TEST_F(BindResourcesTest, DebugStringOfNoStagesIsEmpty) {
    // `infos` is left unfilled here, so there is no stage for the string to name.
    const Vulkan::Pipeline pipeline{GetInstance(), *scheduler, *desc_heap, profile, {}, false};
    EXPECT_EQ(pipeline.GetDebugString(), "");
}

} // namespace
