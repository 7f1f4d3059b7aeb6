// Object motion drawn on lavapipe: a hand-written consumer of the vertex
// contract (GLSL vertex stage reading the records by device address, fragment
// stage writing colour attachment 7) draws with the records PrepareDraw
// wrote, into the image Attach put in slot 7. The positions buffer and the
// image are read back and compared with the positions the CPU computes.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "shaders/object_motion_consumer_frag.h"
#include "shaders/object_motion_consumer_vert.h"

#include "video_core/renderer_vulkan/object_motion_readback.h"
#include "video_core/renderer_vulkan/vk_check.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace vk_object_motion_draw_test {

using Vulkan::ObjectMotion;
namespace Motion = Vulkan::Motion;

constexpr u32 Size = 32;
constexpr float MotionScale = Size / 2.0f; // pixels per clip-space unit
constexpr u32 BaseVertex = 5;
constexpr float InstanceStep = 0.8f;
constexpr std::array<std::array<float, 2>, 3> Corners{
    {{-0.6f, -0.6f}, {0.0f, -0.6f}, {-0.6f, 0.0f}}};

// The consumer's push constants.
struct Push {
    u64 params_address;
    u64 positions_address;
    std::array<float, 2> offset;
    std::array<float, 2> motion_scale;
    u32 record;
    u32 base_vertex;
    float instance_step;
};

using Texel = ZyrnTest::MotionTexel;

// One triangle of the scene: its corners moved by `offset`, `instances`
// copies InstanceStep apart.
struct Object {
    u64 vs_hash;
    std::array<float, 2> offset;
    u32 instances;

    Motion::Draw Draw() const {
        return {.vs_hash = vs_hash,
                .vb_hash = 0x7B7B,
                .index_address = 0,
                .index_hash = 0,
                .index_count = 3,
                .instance_count = instances,
                .first_instance = 0,
                .first_vertex = BaseVertex,
                .vertex_count = 3};
    }
    // The clip position the consumer computes for vertex v of instance i.
    Texel Position(u32 v, u32 i) const {
        return {Corners[v][0] + offset[0] + InstanceStep * static_cast<float>(i),
                Corners[v][1] + offset[1], 0.5f, 1.0f};
    }
    // Whether the centre of pixel (x, y) lies inside a copy by at least
    // `margin` (negative: outside every copy by at least -margin).
    bool Covers(u32 x, u32 y, float margin) const {
        const float cx = (static_cast<float>(x) + 0.5f) / MotionScale - 1.0f;
        const float cy = (static_cast<float>(y) + 0.5f) / MotionScale - 1.0f;
        for (u32 i = 0; i < instances; ++i) {
            const float u = cx - (Corners[0][0] + offset[0] + InstanceStep * static_cast<float>(i));
            const float w = cy - (Corners[0][1] + offset[1]);
            if (u >= margin && w >= margin && u + w <= 0.6f - margin * 1.5f) {
                return true;
            }
        }
        return false;
    }
};

class ObjectMotionDrawTest : public ZyrnTest::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(GetInstance(), false);
        tracker = std::make_unique<ObjectMotion>(GetInstance(), *scheduler);
        ASSERT_TRUE(tracker->enabled) << Log();
        readback.emplace(GetInstance(), *scheduler);
        MakePipeline();
    }
    void TearDown() override {
        scheduler->Finish();
        tracker.reset();
        readback.reset();
        draw_pipeline.reset();
        layout.reset();
        scheduler.reset();
        VulkanInstanceTest::TearDown();
    }

    vk::UniqueShaderModule Module(std::span<const u32> code) {
        return Vulkan::Check(GetInstance().GetDevice().createShaderModuleUnique(
                                 {{}, code.size() * sizeof(u32), code.data()}),
                             "create a test shader module");
    }

    void MakePipeline() {
        const vk::Device device = GetInstance().GetDevice();
        const vk::PushConstantRange range{
            vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment, 0, sizeof(Push)};
        layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, {}, range}),
                               "create the consumer's layout");
        const auto vertex = Module(object_motion_consumer_vert);
        const auto fragment = Module(object_motion_consumer_frag);
        const std::array stages{
            vk::PipelineShaderStageCreateInfo{
                {}, vk::ShaderStageFlagBits::eVertex, *vertex, "main"},
            vk::PipelineShaderStageCreateInfo{
                {}, vk::ShaderStageFlagBits::eFragment, *fragment, "main"},
        };
        std::array<vk::Format, 8> formats{};
        formats[7] = ObjectMotion::ImageFormat;
        const vk::PipelineRenderingCreateInfo rendering{0, formats};
        const vk::PipelineVertexInputStateCreateInfo vertex_input{};
        const vk::PipelineInputAssemblyStateCreateInfo assembly{
            {}, vk::PrimitiveTopology::eTriangleList};
        const vk::Viewport viewport{0.0f, 0.0f, Size, Size, 0.0f, 1.0f};
        const vk::Rect2D scissor{{0, 0}, {Size, Size}};
        const vk::PipelineViewportStateCreateInfo viewports{{}, viewport, scissor};
        vk::PipelineRasterizationStateCreateInfo raster{};
        raster.lineWidth = 1.0f;
        const vk::PipelineMultisampleStateCreateInfo multisample{};
        std::array<vk::PipelineColorBlendAttachmentState, 8> blends{};
        for (auto& blend : blends) {
            blend.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                   vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
        }
        const vk::PipelineColorBlendStateCreateInfo blend{{}, false, {}, blends};
        vk::GraphicsPipelineCreateInfo info{{},       stages,     &vertex_input, &assembly,
                                            nullptr,  &viewports, &raster,       &multisample,
                                            nullptr,  &blend,     nullptr,       *layout};
        info.pNext = &rendering;
        draw_pipeline = Vulkan::Check(device.createGraphicsPipelineUnique({}, info),
                                      "create the consumer pipeline");
    }

    // Prepares `object` and draws it in a motion pass of its own.
    void DrawPass(const Object& object) {
        const u32 record = tracker->PrepareDraw(object.Draw());
        ASSERT_NE(record, 0u);
        Vulkan::RenderState state;
        std::memset(static_cast<void*>(&state), 0, sizeof(state));
        state.width = Size;
        state.height = Size;
        state.layers = 1;
        tracker->Attach(state, Size, Size);
        scheduler->BeginRendering(state);
        const Push push{
            .params_address = tracker->record_buffer.DeviceAddress(),
            .positions_address = tracker->positions_buffer.DeviceAddress(),
            .offset = object.offset,
            .motion_scale = {MotionScale, MotionScale},
            .record = record,
            .base_vertex = BaseVertex,
            .instance_step = InstanceStep,
        };
        scheduler->Record([pipeline = *draw_pipeline, layout = *layout, push,
                           instances = object.instances](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
            cmdbuf.pushConstants(layout,
                                 vk::ShaderStageFlagBits::eVertex |
                                     vk::ShaderStageFlagBits::eFragment,
                                 0, sizeof(push), &push);
            cmdbuf.draw(3, instances, BaseVertex, 0);
        });
        scheduler->EndRendering();
    }

    // Every pixel well inside one of `objects` holds its texel, every pixel
    // well outside all of them zero; pixels at edges are not judged.
    void ExpectImage(const std::vector<Texel>& image, const std::vector<Object>& objects,
                     const std::vector<Texel>& texels) {
        u32 judged = 0;
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                std::optional<Texel> expected;
                bool near_edge = false;
                for (std::size_t k = 0; k < objects.size(); ++k) {
                    if (objects[k].Covers(x, y, 0.05f)) {
                        expected = texels[k];
                    } else if (objects[k].Covers(x, y, -0.05f)) {
                        near_edge = true;
                    }
                }
                if (!expected && near_edge) {
                    continue;
                }
                const Texel want = expected.value_or(Texel{});
                const Texel& got = image[y * Size + x];
                for (u32 c = 0; c < 4; ++c) {
                    ASSERT_NEAR(got[c], want[c], 1e-4f) << "pixel " << x << "," << y << " [" << c
                                                       << "]";
                }
                ++judged;
            }
        }
        EXPECT_GT(judged, Size * Size / 2);
    }

    void ExpectPositions(const std::vector<Texel>& entries, const Object& object) {
        for (u32 i = 0; i < object.instances; ++i) {
            for (u32 v = 0; v < 3; ++v) {
                const Texel want = object.Position(v, i);
                for (u32 c = 0; c < 4; ++c) {
                    EXPECT_FLOAT_EQ(entries[v + 3 * i][c], want[c])
                        << "vertex " << v << " instance " << i << " [" << c << "]";
                }
            }
        }
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<ObjectMotion> tracker;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline draw_pipeline;
    std::optional<ZyrnTest::ObjectMotionReadback> readback;
};

// Frame 0 stores a two-instance triangle; frame 1 draws it moved, and a new
// triangle in a second pass; frame 2 draws only the new one, unmoved. Each
// frame's positions land in its half, the moved triangle's pixels carry the
// motion back to frame 0, the second pass keeps the first one's pixels, and a
// new frame's first pass clears the image.
TEST_F(ObjectMotionDrawTest, ConsumerCapturesPositionsAndWritesMotion) {
    const Object first{1, {0.0f, 0.125f}, 2};
    const Object moved{1, {-0.25f, 0.25f}, 2};
    const Object other{2, {0.9f, -0.4f}, 1};
    constexpr float Depth = 0.5f;

    DrawPass(first);
    EXPECT_EQ(tracker->records[1].mode, Motion::StoreCurrent);
    ExpectImage(readback->Image(*tracker, Size, Size), {first}, {{0.0f, 0.0f, 0.0f, Depth}});

    tracker->OnFrameStart();
    DrawPass(moved);
    DrawPass(other);
    const Motion::DrawParams& moved_record = tracker->records[ObjectMotion::MaxDrawsPerFrame + 1];
    EXPECT_EQ(moved_record.mode, Motion::StoreCurrent | Motion::ReadPrevious);
    EXPECT_EQ(moved_record.history_base, 1u);
    EXPECT_EQ(moved_record.store_base, ObjectMotion::VertexCapacity + 1);
    const Texel motion{(first.offset[0] - moved.offset[0]) * MotionScale,
                       (first.offset[1] - moved.offset[1]) * MotionScale, 1.0f, Depth};
    ExpectImage(readback->Image(*tracker, Size, Size), {moved, other},
                {motion, {0.0f, 0.0f, 0.0f, Depth}});
    ExpectPositions(readback->Positions(*tracker, 1, 6), first);
    ExpectPositions(readback->Positions(*tracker, ObjectMotion::VertexCapacity + 1, 6), moved);
    ExpectPositions(readback->Positions(*tracker, ObjectMotion::VertexCapacity + 7, 3), other);

    tracker->OnFrameStart();
    DrawPass(other);
    ExpectImage(readback->Image(*tracker, Size, Size), {other}, {{0.0f, 0.0f, 1.0f, Depth}});
}

} // namespace vk_object_motion_draw_test
