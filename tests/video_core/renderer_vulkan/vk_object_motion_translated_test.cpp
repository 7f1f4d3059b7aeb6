// A guest vertex shader assembled by llvm-mc, translated by the recompiler as
// a motion pipeline's vertex stage, stores its positions into the entries
// PrepareDraw's record gives it; the CPU computes what the shader exports.
#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "shader_recompiler/push_data.h"
#include "support/child_process.h"
#include "video_core/renderer_vulkan/object_motion_readback.h"
#include "video_core/renderer_vulkan/vk_check.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "vk_shader_program_fixture.h"

namespace ZyrnTest {
namespace vk_object_motion_translated_test {

// x = s0 + vertex / 2, y = s1 + instance / 2: no resources, so the pipeline
// needs only the push data.
constexpr const char* MovingSource = "v_cvt_f32_u32 v4, v0\n"
                                     "v_mul_f32 v4, 0.5, v4\n"
                                     "v_add_f32 v4, s0, v4\n"
                                     "v_cvt_f32_u32 v5, v3\n"
                                     "v_mul_f32 v5, 0.5, v5\n"
                                     "v_add_f32 v5, s1, v5\n"
                                     "v_mov_b32 v6, 0.5\n"
                                     "v_mov_b32 v7, 1.0\n"
                                     "exp pos0 v4, v5, v6, v7 done\n"
                                     "s_endpgm";
// The key the stage is placed under, repeated as vs_hash in PrepareDraw so that the draw names the
// same shader.
constexpr u64 MovingHash = 0x3070;
constexpr float BaseX = -0.75f;
constexpr float BaseY = 0.25f;
// Nonzero on purpose of the arithmetic: the shader sees vertex numbers 3 to 8, while the stored
// entries are still counted from 0.
constexpr u32 FirstVertex = 3;
constexpr u32 Vertices = 6; // two triangles
constexpr u32 Instances = 2;
// The test writes the record number here itself, because it issues the draw directly on the
// command buffer.
constexpr u32 MotionDrawIndexWord = 30; // of the push data
constexpr u32 VgprCompCountShift = 24;  // in SPI_SHADER_PGM_RSRC1_VS

class ObjectMotionTranslatedChild : public ShaderProgramTest {};

// Run with ZYRN_OBJECT_MOTION_ALL=1: a vertex shader without buffers is a
// motion candidate only then.
TEST_F(ObjectMotionTranslatedChild, GuestVertexShaderFillsItsEntries) {
    ZYRN_CHILD_ONLY();
    Vulkan::ObjectMotion tracker{GetInstance(), *scheduler};
    ASSERT_TRUE(tracker.enabled) << Log();
    const std::vector<u32> code = AssembleGcn(MovingSource);
    ASSERT_FALSE(code.empty());
    // Code, program registers and targets all have to be in place before RefreshGraphicsKey, which
    // builds the selection from them.
    Place(VsCode, code, MovingHash);
    PointStage(VsProgram, VsCode, 2);
    // The field value 3 goes in at bit 24, giving 0x03000000. Without it the shader's v3 would not
    // be set up with the instance number that y depends on.
    Reg(VsProgram + 2) = 3u << VgprCompCountShift; // v3 holds the instance
    // These two registers carry s0 and s1 as raw float bits. The same values go into the push data
    // further down, which is what the draw itself supplies.
    Reg(VsProgram + 4) = std::bit_cast<u32>(BaseX);
    Reg(VsProgram + 5) = std::bit_cast<u32>(BaseY);
    MotionTargets();
    ASSERT_TRUE(cache->RefreshGraphicsKey(*selection)) << Log();
    // Guards the rest of the test: the module must be the motion variant, or it would have no
    // entries to store into.
    ASSERT_TRUE(selection->object_motion);
    const vk::ShaderModule vertex = selection->modules[static_cast<u32>(SwStage::Vertex)];
    ASSERT_TRUE(vertex);

    // The vertex stage alone, with the push data it reads.
    const vk::Device device = GetInstance().GetDevice();
    // Covers the entire push data block, so that both the user data words and the record number
    // lie inside the range the shader may read.
    const vk::PushConstantRange range{vk::ShaderStageFlagBits::eVertex, 0,
                                      Shader::PushData::SizeBytes};
    const auto layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, {}, range}),
                                      "create the vertex stage's layout");
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eVertex, vertex, "main"};
    // No attachments, since nothing is drawn to. The structure is still chained in because the
    // pipeline is created without a render pass.
    const vk::PipelineRenderingCreateInfo rendering{};
    // Left empty because the shader works only from the vertex and instance numbers and fetches no
    // attributes.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{{},
                                                            vk::PrimitiveTopology::eTriangleList};
    vk::PipelineRasterizationStateCreateInfo raster{};
    // Discarding every primitive before rasterization lets the pipeline do without a fragment
    // stage and leave the viewport, multisample, depth and blend states null. The vertex stage
    // still runs, and its stores are all the test looks at.
    raster.rasterizerDiscardEnable = true;
    raster.lineWidth = 1.0f;
    vk::GraphicsPipelineCreateInfo info{{}, stage, &vertex_input, &assembly, nullptr, nullptr,
                                        &raster};
    info.layout = *layout;
    info.pNext = &rendering;
    const auto pipeline = Vulkan::Check(device.createGraphicsPipelineUnique({}, info),
                                        "create the vertex stage's pipeline");

    // Describes the same draw that is recorded below: not indexed, so the index address and hash
    // are zero, and 6 vertices by 2 instances, which makes 12 entries. The counts and first vertex
    // must agree with the draw call, or the stores would not line up with the entries read back.
    const u32 record = tracker.PrepareDraw({.vs_hash = MovingHash,
                                            .vb_hash = 1,
                                            .index_address = 0,
                                            .index_hash = 0,
                                            .index_count = Vertices,
                                            .instance_count = Instances,
                                            .first_instance = 0,
                                            .first_vertex = FirstVertex,
                                            .vertex_count = Vertices});
    // Zero would mean that the draw was given no record, and the shader would have no place to
    // store its positions.
    ASSERT_NE(record, 0u);
    Shader::PushData push{};
    push.words[Shader::PushData::UserDataWord] = std::bit_cast<u32>(BaseX);
    push.words[Shader::PushData::UserDataWord + 1] = std::bit_cast<u32>(BaseY);
    push.words[MotionDrawIndexWord] = record;
    Vulkan::RenderState state;
    // Clears the state as raw bytes, padding included, before the few fields that matter are set.
    std::memset(static_cast<void*>(&state), 0, sizeof(state));
    state.width = 1;
    state.height = 1;
    state.layers = 1;
    scheduler->BeginRendering(state);
    const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, *pipeline);
    cmdbuf.pushConstants(*layout, vk::ShaderStageFlagBits::eVertex, 0, sizeof(push), &push);
    // The arguments are vertex count, instance count, first vertex and first instance, in that
    // order.
    cmdbuf.draw(Vertices, Instances, FirstVertex, 0);
    scheduler->EndRendering();

    ObjectMotionReadback readback{GetInstance(), *scheduler};
    // The record number indexes the tracker's records, and store_base is where this draw's run of
    // entries starts.
    const u32 base = tracker.records[record].store_base;
    const std::vector<MotionTexel> entries =
        readback.Positions(tracker, base, Vertices * Instances);
    for (u32 i = 0; i < Instances; ++i) {
        for (u32 v = 0; v < Vertices; ++v) {
            SCOPED_TRACE(testing::Message() << "vertex " << v << " instance " << i);
            // For vertex 0 of instance 0, x = -0.75 + 0.5 * 3 = 0.75 and y = 0.25. All the values
            // are multiples of 0.25, which a float holds exactly, so they can be compared without
            // a tolerance.
            const MotionTexel want{BaseX + 0.5f * static_cast<float>(FirstVertex + v),
                                   BaseY + 0.5f * static_cast<float>(i), 0.5f, 1.0f};
            // Entries run through the vertices of one instance before the next: vertex 2 of
            // instance 1 is entry 2 + 1 * 6 = 8. The index starts at 0 although the vertex numbers
            // start at 3.
            EXPECT_EQ(entries[v + i * Vertices], want);
        }
    }
    // The pipeline and its layout are destroyed on return, and Vulkan requires the GPU to be done
    // with them by then.
    scheduler->Finish();
}

// Starts the fixture test above in a child process, so that the variable is set for that run
// alone. A failed check there shows up as a nonzero exit code, with the child's output attached.
TEST(ObjectMotionTranslated, GuestVertexShaderFillsItsEntries) {
    const ChildResult result =
        RunTestInChild("ObjectMotionTranslatedChild.GuestVertexShaderFillsItsEntries",
                       {{"ZYRN_OBJECT_MOTION_ALL", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

} // namespace vk_object_motion_translated_test
} // namespace ZyrnTest
