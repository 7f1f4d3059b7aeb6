/*
 * Checks how the resources a shader declares turn into descriptor bindings, a descriptor set
 * layout and a compute pipeline. Slots builds the per-stage pointer array that the gathering and
 * layout functions take, and ExpectBindings compares the gathered bindings, in order and field by
 * field, with a written table. The binding and subgroup tests call plain functions; the layout and
 * pipeline tests run on fixtures that supply a Vulkan device. The pipeline test sends the
 * pipeline's own infos through the same gathering, so a built pipeline is held to the same
 * numbering.
 */
#include <array>

#include <gtest/gtest.h>

#include <cstdint>
#include "shaders/pipeline_resources_comp.h"

#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_descriptor_layout.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "vk_pipeline_test_rig.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;
using ZyrnTest::AddPerMipImage;
using ZyrnTest::MakeInfo;

// Has to be above the largest sw_stage value passed in, since Slots indexes with it unchecked.
constexpr std::size_t NumSlots = 6;

// Places each info at the index given by its sw_stage, whatever the order of the arguments; stages
// not named stay null. The array only borrows the infos, so they must outlive it, and a second
// info of one stage would replace the first.
std::array<const Shader::Info*, NumSlots> Slots(std::initializer_list<const Shader::Info*> infos) {
    std::array<const Shader::Info*, NumSlots> slots{};
    for (const Shader::Info* info : infos) {
        slots[static_cast<std::size_t>(info->sw_stage)] = info;
    }
    return slots;
}

struct Expected {
    u32 binding;
    vk::DescriptorType type;
    u32 count;
    vk::ShaderStageFlagBits stage;
};

// The size check comes first because the loop indexes got by the length of want. A failing ASSERT
// leaves only this helper; the calling test goes on.
void ExpectBindings(const Vulkan::DescSetBindings& got, std::initializer_list<Expected> want) {
    ASSERT_EQ(got.bindings.size(), want.size());
    std::size_t i = 0;
    for (const Expected& e : want) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.bindings[i].binding, e.binding);
        EXPECT_EQ(got.bindings[i].descriptorType, e.type);
        EXPECT_EQ(got.bindings[i].descriptorCount, e.count);
        EXPECT_EQ(got.bindings[i].stageFlags, vk::ShaderStageFlags{e.stage});
        EXPECT_EQ(got.bindings[i].pImmutableSamplers, nullptr);
        ++i;
    }
}

using Type = vk::DescriptorType;
using Stage = vk::ShaderStageFlagBits;

// The vertex info is passed first, yet the fragment stage takes bindings 0 to 2 for its buffer,
// image and sampler, and the two vertex buffers follow at 3 and 4.
TEST(DescSetLayoutBindings, FragmentStageComesFirstAndEachStageSeesOnlyItsOwn) {
    const Shader::Info vs = MakeInfo(SwStage::Vertex, HwStage::Vertex, 1, 2);
    const Shader::Info fs = MakeInfo(SwStage::Fragment, HwStage::Fragment, 2, 1, 1, 1);
    const auto got = Vulkan::GatherDescSetBindings(Slots({&vs, &fs}));
    ExpectBindings(got, {{0, Type::eStorageBuffer, 1, Stage::eFragment},
                         {1, Type::eSampledImage, 1, Stage::eFragment},
                         {2, Type::eSampler, 1, Stage::eFragment},
                         {3, Type::eStorageBuffer, 1, Stage::eVertex},
                         {4, Type::eStorageBuffer, 1, Stage::eVertex}});
    EXPECT_EQ(got.num_descriptors, 5u);
}

// A binding number advances by the descriptor count of the one before it. Levels 2 to 5 make 5 - 2
// + 1 = 4 descriptors at binding 1, so the next image lands on 5 and the sampler on 6, for 1 + 4 +
// 1 + 1 = 7 in all.
TEST(DescSetLayoutBindings, ImageKindsAndPerMipLevelCounts) {
    Shader::Info cs = MakeInfo(SwStage::Compute, HwStage::Compute, 1);
    Shader::ImageResource written{};
    written.is_written = true;
    ASSERT_TRUE(cs.images.push_back(written));
    AddPerMipImage(cs, 2, 5);
    // A descriptor whose last level lies below its base counts one level.
    AddPerMipImage(cs, 5, 2);
    ASSERT_TRUE(cs.samplers.push_back({}));
    const auto got = Vulkan::GatherDescSetBindings(Slots({&cs}));
    ExpectBindings(got, {{0, Type::eStorageImage, 1, Stage::eCompute},
                         {1, Type::eSampledImage, 4, Stage::eCompute},
                         {5, Type::eSampledImage, 1, Stage::eCompute},
                         {6, Type::eSampler, 1, Stage::eCompute}});
    EXPECT_EQ(got.num_descriptors, 7u);
}

class DescSetLayoutTest : public ZyrnTest::VulkanInstanceTest {};

// The comparison is strict: limit - 1 buffers are pushed and limit buffers are not. An empty
// layout is pushed under a positive limit but not under a limit of 0.
TEST_F(DescSetLayoutTest, PushedOnlyBelowTheLimit) {
    const vk::Device device = GetInstance().GetDevice();
    const u32 limit = GetInstance().GetPushDescriptorProperties().maxPushDescriptors;
    // Keeps limit - 1 above zero, so the first case stays different from the one without buffers.
    ASSERT_GT(limit, 1u);
    struct Case {
        u32 buffers;
        u32 limit;
        bool push;
    };
    const Case cases[] = {
        {limit - 1, limit, true}, {limit, limit, false}, {0, limit, true}, {0, 0, false},
        {1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buffers << " buffers, limit " << c.limit);
        const Shader::Info cs = MakeInfo(SwStage::Compute, HwStage::Compute, 1, c.buffers);
        // The limit is an argument, not read from the device, which lets the zero-limit cases run
        // on any device.
        const auto layout = Vulkan::CreateDescSetLayout(device, Slots({&cs}), "compute", c.limit);
        EXPECT_TRUE(layout.layout);
        EXPECT_EQ(layout.uses_push_descriptors, c.push);
    }
}

// 64 itself is enough, and a false first argument refuses even then.
TEST(SubgroupSizeChoice, AskedForOnlyWhereTheDeviceReaches64) {
    EXPECT_TRUE(Vulkan::UseSubgroupSize64(true, 64));
    EXPECT_TRUE(Vulkan::UseSubgroupSize64(true, 128));
    EXPECT_FALSE(Vulkan::UseSubgroupSize64(true, 32));
    EXPECT_FALSE(Vulkan::UseSubgroupSize64(false, 64));
}

using ComputePipelineTest = ZyrnTest::PipelineTest;

TEST_F(ComputePipelineTest, BuildsItsLayoutAndPipelineUnderValidation) {
    Shader::Info cs = MakeInfo(SwStage::Compute, HwStage::Compute, 0x1234, 2);
    AddPerMipImage(cs, 0, 3);
    ASSERT_TRUE(cs.samplers.push_back({}));
    const auto module = Module(pipeline_resources_comp);
    Vulkan::ComputePipeline::SerializationSupport record;
    // Both values of the rebuild flag must give the same bindings, debug names and subgroup
    // choice.
    for (const bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild);
        // Made before the pipeline so that it sees the creation calls, and anew in each pass so
        // that its lists hold one pipeline's entries.
        ZyrnTest::DispatchRecorder recorder;
        const Vulkan::ComputePipeline pipeline{GetInstance(), *scheduler, *desc_heap, profile,
                                               {}, {0x42}, cs, *module, record, rebuild};
        EXPECT_TRUE(pipeline.pipeline);
        EXPECT_TRUE(pipeline.pipeline_layout);
        EXPECT_TRUE(pipeline.uses_push_descriptors); // 7 descriptors, lavapipe pushes 32
        EXPECT_TRUE(pipeline.is_compute);
        EXPECT_EQ(pipeline.GetKey().value, 0x42u);
        // The pipeline keeps the address of the caller's info, so cs has to outlive it.
        EXPECT_EQ(pipeline.infos[5], &cs);
        EXPECT_EQ(pipeline.GetDebugString(), "cs_0x0000000000001234");
        ExpectBindings(Vulkan::GatherDescSetBindings(pipeline.infos),
                       {{0, Type::eStorageBuffer, 1, Stage::eCompute},
                        {1, Type::eStorageBuffer, 1, Stage::eCompute},
                        {2, Type::eSampledImage, 4, Stage::eCompute},
                        {6, Type::eSampler, 1, Stage::eCompute}});
        EXPECT_EQ(recorder.names, (std::vector<std::string>{
                                      "Compute PipelineLayout cs_0x0000000000001234",
                                      "Compute Pipeline cs_0x0000000000001234"}));
        // lavapipe's largest subgroup is 8: no fixed size is asked for.
        ASSERT_EQ(recorder.compute_subgroup_size.size(), 1u);
        EXPECT_FALSE(recorder.compute_subgroup_size[0][0]);
    }
}

} // namespace
