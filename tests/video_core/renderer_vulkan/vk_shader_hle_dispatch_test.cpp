// A direct dispatch of the copy program is carried out by the replacement:
// the program's pipeline is neither bound nor dispatched; any other program,
// and an indirect dispatch of the copy program, are dispatched as usual.
#include <array>
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "shaders/bind_store_comp.h"
#include "video_core/renderer_vulkan/vk_command_count.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_shader_hle.h"
#include "vk_draw_state_rig.h"

namespace ZyrnTest {
namespace vk_shader_hle_dispatch_test {

// Fixture that puts a three-entry control list, a source and a destination in guest memory, each 1
// MiB apart, and builds a real compute pipeline under a hash the test picks. The shader module and
// the buffers are the same for each hash, so a difference in the recorded commands comes from the
// hash or from the kind of dispatch.
class CopyProgramDispatch : public DrawStateTest {
protected:
    static constexpr u64 Control = GuestStart + (1ull << 20);
    static constexpr u64 Source = GuestStart + (2ull << 20);
    static constexpr u64 Destination = GuestStart + (3ull << 20);
    static constexpr u64 Arguments = GuestStart + (4ull << 20);

    // Finish waits for the GPU before the pipeline and its module are destroyed, since submitted
    // work may still use them. stage_cs points into this fixture, so it is cleared before the
    // members go away.
    void TearDown() override {
        Vulkan::VulkanRasterizer::stage_cs = nullptr;
        scheduler->Finish();
        pipeline.reset();
        module.reset();
        DrawStateTest::TearDown();
    }

    void SetBuffer(u32 i, u64 address, u32 stride) {
        // The cast from four zero words gives the fields not set below a defined value of zero.
        auto sharp = std::bit_cast<AmdGpu::Buffer>(std::array<u32, 4>{});
        sharp.base_address = address;
        sharp.stride = stride;
        sharp.num_records = 256;
        Shader::BufferResource& resource = info.buffers[i];
        resource = {};
        resource.sharp_dwords = std::bit_cast<std::array<u32, 4>>(sharp);
        resource.kind = Shader::BufferKind::Guest;
        // Binding 2 is the destination, the one buffer marked as written.
        resource.written = i == 2;
    }

    void MakeProgram(u64 hash) {
        info = MakeInfo(Shader::SwStage::Compute, Shader::HwStage::Compute, hash, 3);
        SetBuffer(0, Control, 12);
        SetBuffer(1, Source, 4);
        SetBuffer(2, Destination, 4);
        module = Module(bind_store_comp);
        pipeline = std::make_unique<Vulkan::ComputePipeline>(
            GetInstance(), *scheduler, *desc_heap, profile, vk::PipelineCache{},
            Vulkan::ComputePipelineKey{hash}, info, *module, record, false);
        program.reg_array[Vulkan::Cs::NumThreadX] = 64;
        program.dim_x = 3;
        program.dim_y = 1;
        program.dim_z = 1;
        Vulkan::VulkanRasterizer::stage_cs = &program;
        // Each entry is destination, source and last element, counted in the 4-byte stride. {16,
        // 8, 3} thus copies (3 + 1) * 4 = 16 bytes from offset 32 to offset 64. The three entries
        // match dim_x = 3, one per group.
        const u32 entries[9] = {0, 0, 0, 4, 4, 1, 16, 8, 3};
        std::memcpy(reinterpret_cast<void*>(Control), entries, sizeof(entries));
    }

    Shader::Info info;
    vk::UniqueShaderModule module;
    Vulkan::ComputePipeline::SerializationSupport record;
    std::unique_ptr<Vulkan::ComputePipeline> pipeline;
    AmdGpu::ComputeProgram program{};
};

TEST_F(CopyProgramDispatch, TheCopyProgramIsReplacedOthersAreDispatched) {
    struct Case {
        u64 hash;
        u32 dispatches;
        u32 binds;
        u32 copies;
    };
    for (const Case& c : {Case{Vulkan::CopyShader::ProgramHash, 0, 0, 1}, Case{0xC0FFEE, 1, 1, 0}}) {
        MakeProgram(c.hash);
        // The counters are built after MakeProgram and anew for each case, so neither the
        // pipeline's creation nor the previous case adds to them.
        CommandCount<&vk::DispatchLoaderDynamic::vkCmdDispatch> dispatches;
        CommandCount<&vk::DispatchLoaderDynamic::vkCmdBindPipeline> binds;
        CommandCount<&vk::DispatchLoaderDynamic::vkCmdCopyBuffer> copies;
        rasterizer->DispatchRecord(pipeline.get());
        runtime->FlushBarriers();
        scheduler->Finish();
        EXPECT_EQ(dispatches.Value(), c.dispatches) << std::hex << c.hash;
        EXPECT_EQ(binds.Value(), c.binds) << std::hex << c.hash;
        // Three copies, one batch below the kernel's size: one transfer
        // copy (the buffer cache may add uploads of its own).
        EXPECT_GE(copies.Value(), c.copies) << std::hex << c.hash;
        // The next MakeProgram overwrites info and module, which this pipeline was built from, so
        // the pipeline goes first. Finish above has already waited for its work.
        Vulkan::VulkanRasterizer::stage_cs = nullptr;
        pipeline.reset();
    }
}

// Indirect dispatches are never offered to the replacement.
TEST_F(CopyProgramDispatch, AnIndirectDispatchOfTheCopyProgramRunsTheProgram) {
    MakeProgram(Vulkan::CopyShader::ProgramHash);
    // Three consecutive words, the x, y and z group counts, are what vkCmdDispatchIndirect reads
    // from its buffer. They ask for the same 3 x 1 x 1 groups as the program's own dimensions.
    const std::array<u32, 3> groups{3, 1, 1};
    std::memcpy(reinterpret_cast<void*>(Arguments), groups.data(), sizeof(groups));
    CommandCount<&vk::DispatchLoaderDynamic::vkCmdDispatchIndirect> dispatches;
    CommandCount<&vk::DispatchLoaderDynamic::vkCmdBindPipeline> binds;
    rasterizer->DispatchIndirectRecord(pipeline.get(), Arguments, sizeof(groups));
    runtime->FlushBarriers();
    scheduler->Finish();
    EXPECT_EQ(dispatches.Value(), 1u);
    EXPECT_EQ(binds.Value(), 1u);
}

} // namespace vk_shader_hle_dispatch_test
} // namespace ZyrnTest
