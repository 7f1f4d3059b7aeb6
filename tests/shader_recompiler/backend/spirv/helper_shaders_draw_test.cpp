// The generated helper shaders drawn on lavapipe under the validation layers:
// rectangle and quad lists through the auxiliary tessellation shaders between
// a GLSL vertex and fragment shader, compared with a CPU rasterisation, and
// the discard fragment shader seen through the depth it lets through. Also a
// translated vertex and fragment shader pair, whose interfaces the layers
// match, with the vertex stage's position fix-ups and the fragment stage's
// coordinate scaling against the CPU.
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/aux_tess_frag.h"
#include "shader_recompiler/backend/spirv/aux_tess_vert.h"
#include "shader_recompiler/backend/spirv/clip_distances_vert.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_aux_tess.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/motion_vectors.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Shader::Backend::SPIRV {
namespace {

using namespace ZyrnTest;
using VideoCore::Image;
using Texel = std::array<float, 4>;

constexpr u32 Size = 64; // target width and height in pixels
constexpr float ClearDepth = 1.0f;
constexpr float DrawnDepth = 0.5f;

struct Stage {
    vk::ShaderStageFlagBits stage;
    std::span<const u32> code;
};

// How the vertex buffer's floats are read: attribute i at location i, vec2
// first, vec4 after.
struct VertexLayout {
    u32 num_vec4;
    u32 Stride() const {
        return (2 + 4 * num_vec4) * sizeof(float);
    }
};

constexpr VertexLayout ListLayout{1}; // position, flat pair
constexpr VertexLayout ClipLayout{3}; // position, three vectors

// The fragment shader's inputs: 0 interpolated, 3 flat with a default
// (carried), 5 an interpolated default (not carried).
HwFragmentRuntimeInfo FragmentInputs() {
    HwFragmentRuntimeInfo info{};
    info.num_interp = 3;
    info.inputs[0] = {0, false, false, 0};
    info.inputs[1] = {3, true, true, 0};
    info.inputs[2] = {5, true, false, 0};
    return info;
}

class HelperShaderDrawTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        auto [result, created] = GetInstance().GetDevice().createPipelineLayoutUnique({});
        ASSERT_EQ(result, vk::Result::eSuccess);
        layout = std::move(created);
    }
    void TearDown() override {
        scheduler->Finish();
        for (const vk::ImageView view : views) {
            GetInstance().GetDevice().destroyImageView(view);
        }
        pipelines.clear();
        layout.reset();
        RuntimeTest::TearDown();
    }

    // A pipeline of `stages` drawing into an RGBA32F colour target, or, with
    // `depth`, into a D32 depth target only (depth test LESS, writes on);
    // with no resources unless `pipeline_layout` is given.
    vk::Pipeline MakePipeline(std::initializer_list<Stage> stages, vk::PrimitiveTopology topology,
                              u32 patch_vertices, VertexLayout vertex_layout, bool depth,
                              vk::PipelineLayout pipeline_layout = {}, u32 color_location = 0) {
        const vk::Device device = GetInstance().GetDevice();
        std::vector<vk::PipelineShaderStageCreateInfo> stage_infos;
        std::vector<vk::ShaderModule> modules;
        for (const Stage& stage : stages) {
            modules.push_back(Vulkan::CompileSPV(stage.code, device));
            stage_infos.push_back({{}, stage.stage, modules.back(), "main"});
        }
        const vk::VertexInputBindingDescription binding{0, vertex_layout.Stride()};
        std::vector<vk::VertexInputAttributeDescription> attributes{
            {0, 0, vk::Format::eR32G32Sfloat, 0}};
        for (u32 i = 0; i < vertex_layout.num_vec4; ++i) {
            attributes.push_back({i + 1, 0, vk::Format::eR32G32B32A32Sfloat,
                                  static_cast<u32>((2 + 4 * i) * sizeof(float))});
        }
        const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, binding, attributes};
        const vk::PipelineInputAssemblyStateCreateInfo input_assembly{{}, topology, false};
        const vk::PipelineTessellationStateCreateInfo tessellation{{}, patch_vertices};
        const vk::PipelineViewportStateCreateInfo viewport{};
        vk::PipelineRasterizationStateCreateInfo rasterization{};
        rasterization.cullMode = vk::CullModeFlagBits::eNone;
        rasterization.lineWidth = 1.0f;
        const vk::PipelineMultisampleStateCreateInfo multisample{};
        const vk::PipelineDepthStencilStateCreateInfo depth_stencil{
            {}, depth, depth, vk::CompareOp::eLess};
        vk::PipelineColorBlendAttachmentState blend{};
        blend.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                               vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
        // The colour target sits at `color_location`; the attachments before
        // it are unused.
        const u32 color_count = depth ? 0u : color_location + 1;
        const std::vector<vk::PipelineColorBlendAttachmentState> blends(color_count, blend);
        const vk::PipelineColorBlendStateCreateInfo color_blend{
            {}, false, vk::LogicOp::eCopy, color_count, blends.data()};
        const std::array dynamic_states{vk::DynamicState::eViewportWithCount,
                                        vk::DynamicState::eScissorWithCount};
        const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
        std::vector<vk::Format> color_formats(color_count, vk::Format::eUndefined);
        if (!depth) {
            color_formats.back() = vk::Format::eR32G32B32A32Sfloat;
        }
        const vk::PipelineRenderingCreateInfo rendering{
            0, color_count, color_formats.data(),
            depth ? vk::Format::eD32Sfloat : vk::Format::eUndefined};
        const bool tessellated = patch_vertices != 0;
        const vk::GraphicsPipelineCreateInfo info{{},
                                                  stage_infos,
                                                  &vertex_input,
                                                  &input_assembly,
                                                  tessellated ? &tessellation : nullptr,
                                                  &viewport,
                                                  &rasterization,
                                                  &multisample,
                                                  &depth_stencil,
                                                  &color_blend,
                                                  &dynamic,
                                                  pipeline_layout ? pipeline_layout : *layout,
                                                  nullptr,
                                                  0,
                                                  nullptr,
                                                  0,
                                                  &rendering};
        auto [result, pipeline] = device.createGraphicsPipelineUnique(nullptr, info);
        for (const vk::ShaderModule module : modules) {
            device.destroyShaderModule(module);
        }
        EXPECT_EQ(result, vk::Result::eSuccess);
        return *pipelines.emplace_back(std::move(pipeline));
    }

    Image* ColorTarget() {
        Image* image = MakeImage(ColorInfo(Size, Size, 1, 1, vk::Format::eR32G32B32A32Sfloat));
        runtime->Transit(image, vk::ImageLayout::eColorAttachmentOptimal,
                         vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                         vk::AccessFlagBits2::eColorAttachmentWrite);
        runtime->FlushBarriers();
        return image;
    }

    Image* DepthTarget() {
        VideoCore::ImageInfo info = ColorInfo(Size, Size, 1, 1, vk::Format::eD32Sfloat);
        info.properties.depth = 1;
        Image* image = MakeImage(info);
        runtime->Transit(image, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                         vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                             vk::PipelineStageFlagBits2::eLateFragmentTests,
                         vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                             vk::AccessFlagBits2::eDepthStencilAttachmentWrite);
        runtime->FlushBarriers();
        return image;
    }

    // Draws `vertices` (floats laid out as the pipeline reads them) into a
    // target cleared to zero colour or to ClearDepth; `bind` binds the
    // pipeline's resources.
    void Draw(vk::Pipeline pipeline, const std::vector<float>& vertices, VertexLayout vertex_layout,
              Image* target, const std::function<void(vk::CommandBuffer)>& bind = {},
              u32 color_location = 0) {
        const bool depth = target->info.properties.depth;
        std::vector<u8> bytes(vertices.size() * sizeof(float));
        std::memcpy(bytes.data(), vertices.data(), bytes.size());
        const VideoCore::Buffer* vertex_buffer = Upload(bytes);
        const vk::ImageView view = View(*target);

        Vulkan::RenderState state{};
        if (depth) {
            state.depth_stencil_view = view;
            state.depth_stencil_layout =
                static_cast<u32>(vk::ImageLayout::eDepthStencilAttachmentOptimal);
            state.depth_clear_value = ClearDepth;
            state.has_depth = true;
            state.depth_load_op = static_cast<u8>(vk::AttachmentLoadOp::eClear);
        } else {
            state.color_attachments[color_location].image_view = view;
            state.color_attachments[color_location].image_layout =
                static_cast<u32>(vk::ImageLayout::eColorAttachmentOptimal);
            state.color_attachments[color_location].clear = 1;
            state.num_color_attachments = static_cast<u16>(color_location + 1);
        }
        state.width = Size;
        state.height = Size;
        state.layers = 1;
        scheduler->BeginRendering(state);
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        if (bind) {
            bind(cmdbuf);
        }
        cmdbuf.setViewportWithCount(vk::Viewport{0.0f, 0.0f, Size, Size, 0.0f, 1.0f});
        cmdbuf.setScissorWithCount(vk::Rect2D{{0, 0}, {Size, Size}});
        cmdbuf.bindVertexBuffers(0, vertex_buffer->Handle(), vk::DeviceSize{0});
        const u32 floats_per_vertex = vertex_layout.Stride() / sizeof(float);
        cmdbuf.draw(static_cast<u32>(vertices.size()) / floats_per_vertex, 1, 0, 0);
        scheduler->EndRendering();
    }

    // Level 0 of a target, four floats per pixel for colour, one for depth.
    std::vector<float> Read(Image* target) {
        const u32 floats = target->info.properties.depth ? 1 : 4;
        const vk::ImageAspectFlags aspect = target->info.properties.depth
                                                ? vk::ImageAspectFlagBits::eDepth
                                                : vk::ImageAspectFlagBits::eColor;
        const vk::BufferImageCopy region{0, 0, 0, {aspect, 0, 0, 1}, {}, {Size, Size, 1}};
        const u64 size = u64{Size} * Size * floats * sizeof(float);
        VideoCore::Buffer* out = MakeBuffer(size, VideoCore::MemoryType::HostCached);
        runtime->DownloadImage(target, out, {&region, 1});
        const std::vector<u8> bytes = FinishAndRead(*out);
        std::vector<float> values(bytes.size() / sizeof(float));
        std::memcpy(values.data(), bytes.data(), bytes.size());
        return values;
    }

    // The colour image of aux_tess.vert, the control shader `control` with
    // patches of `patch_vertices`, the evaluation shader and aux_tess.frag.
    std::vector<float> DrawTessellated(AuxShaderType control, u32 patch_vertices,
                                       const std::vector<float>& vertices) {
        const HwFragmentRuntimeInfo fs_info = FragmentInputs();
        const std::vector<u32> tcs = EmitAuxilaryTessShader(control, fs_info);
        const std::vector<u32> tes = EmitAuxilaryTessShader(AuxShaderType::PassthroughTes, fs_info);
        const vk::Pipeline pipeline =
            MakePipeline({{vk::ShaderStageFlagBits::eVertex, aux_tess_vert},
                          {vk::ShaderStageFlagBits::eTessellationControl, tcs},
                          {vk::ShaderStageFlagBits::eTessellationEvaluation, tes},
                          {vk::ShaderStageFlagBits::eFragment, aux_tess_frag}},
                         vk::PrimitiveTopology::ePatchList, patch_vertices, ListLayout, false);
        Image* target = ColorTarget();
        Draw(pipeline, vertices, ListLayout, target);
        return Read(target);
    }

    // The depth image of triangles through clip_distances.vert and the
    // discard shader for `outputs`.
    std::vector<float> DrawDiscarding(const std::array<OutputMap, MaxOutputMaps>& outputs,
                                      const std::vector<float>& vertices) {
        const std::vector<u32> fragment = EmitDiscardFragmentShader(outputs);
        const vk::Pipeline pipeline =
            MakePipeline({{vk::ShaderStageFlagBits::eVertex, clip_distances_vert},
                          {vk::ShaderStageFlagBits::eFragment, fragment}},
                         vk::PrimitiveTopology::eTriangleList, 0, ClipLayout, true);
        Image* target = DepthTarget();
        Draw(pipeline, vertices, ClipLayout, target);
        return Read(target);
    }

private:
    vk::ImageView View(const Image& image) {
        const vk::ImageAspectFlags aspect = image.info.properties.depth
                                                ? vk::ImageAspectFlagBits::eDepth
                                                : vk::ImageAspectFlagBits::eColor;
        const vk::ImageViewCreateInfo info{{},
                                           image.backing->image.Handle(),
                                           vk::ImageViewType::e2D,
                                           image.info.pixel_format,
                                           {},
                                           {aspect, 0, 1, 0, 1}};
        const auto [result, view] = GetInstance().GetDevice().createImageView(info);
        EXPECT_EQ(result, vk::Result::eSuccess);
        return views.emplace_back(view);
    }

    vk::UniquePipelineLayout layout;
    std::vector<vk::UniquePipeline> pipelines;
    std::vector<vk::ImageView> views;
};

// ---- Rectangle and quad lists ----

struct Point {
    float x;
    float y;
};

// One rectangle of the expected image: pixels whose centre lies inside
// [x0, x1) x [y0, y1) show the affine colour and the primitive's flat pair.
struct Rect {
    float x0, y0, x1, y1;
    std::array<float, 2> flat;
};

// What aux_tess.vert and aux_tess.frag make of the rectangles, on the CPU.
std::vector<float> Rasterise(std::span<const Rect> rects) {
    std::vector<float> image(Size * Size * 4, 0.0f);
    for (const Rect& rect : rects) {
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                const float cx = static_cast<float>(x) + 0.5f;
                const float cy = static_cast<float>(y) + 0.5f;
                if (cx < rect.x0 || cx >= rect.x1 || cy < rect.y0 || cy >= rect.y1) {
                    continue;
                }
                float* texel = &image[(y * Size + x) * 4];
                texel[0] = cx / Size;
                texel[1] = cy / Size;
                texel[2] = rect.flat[0];
                texel[3] = rect.flat[1];
            }
        }
    }
    return image;
}

void ExpectImage(const std::vector<float>& drawn, const std::vector<float>& expected) {
    ASSERT_EQ(drawn.size(), expected.size());
    u32 wrong = 0;
    for (u32 pixel = 0; pixel < Size * Size; ++pixel) {
        for (u32 c = 0; c < 4; ++c) {
            const float got = drawn[pixel * 4 + c];
            const float want = expected[pixel * 4 + c];
            if (std::fabs(got - want) > 1e-4f && ++wrong <= 8) {
                ADD_FAILURE() << "pixel (" << pixel % Size << ", " << pixel / Size << ") channel "
                              << c << ": " << got << ", expected " << want;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

void AddVertex(std::vector<float>& vertices, Point point, std::array<float, 2> flat) {
    vertices.insert(vertices.end(), {point.x, point.y, flat[0], flat[1], 0.0f, 0.0f});
}

TEST_F(HelperShaderDrawTest, RectangleListsDrawTheirImpliedCorner) {
    struct Case {
        std::array<Point, 3> vertices;
        Rect rect;
    };
    const Case cases[] = {
        // The corner is vertex 1; the fourth corner is (10, 20).
        {{{{10, 10}, {30, 10}, {30, 20}}}, {10, 10, 30, 20, {0.5f, 0.75f}}},
        // Corner vertex 0, the other winding.
        {{{{4, 40}, {4, 60}, {24, 40}}}, {4, 40, 24, 60, {0.125f, 0.25f}}},
        // Corner vertex 2.
        {{{{40, 5}, {60, 20}, {60, 5}}}, {40, 5, 60, 20, {1.0f, 2.0f}}},
        // Corner vertex 1, sharing x with vertex 0 and y with vertex 2.
        {{{{34, 50}, {34, 30}, {62, 30}}}, {34, 30, 62, 50, {3.0f, 4.0f}}},
    };
    std::vector<float> vertices;
    std::vector<Rect> rects;
    for (const Case& c : cases) {
        for (const Point point : c.vertices) {
            AddVertex(vertices, point, c.rect.flat);
        }
        rects.push_back(c.rect);
    }
    ExpectImage(DrawTessellated(AuxShaderType::RectListTcs, 3, vertices), Rasterise(rects));
}

TEST_F(HelperShaderDrawTest, QuadListsDrawTheirQuads) {
    // Quads a, b, c, d around their rectangle, starting at each corner and in
    // both directions; a wrong order of control points draws a bow tie.
    const std::vector<Rect> rects = {
        {2, 2, 20, 12, {0.5f, 0.25f}},
        {30, 2, 62, 20, {1.0f, 0.0f}},
        {2, 30, 26, 62, {0.0f, 1.0f}},
        {36, 36, 60, 58, {2.0f, 3.0f}},
    };
    std::vector<float> vertices;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const Rect& r = rects[i];
        std::array<Point, 4> corners{{{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}}};
        if (i % 2 == 1) {
            std::swap(corners[1], corners[3]);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            AddVertex(vertices, corners[(k + i) % 4], r.flat);
        }
    }
    ExpectImage(DrawTessellated(AuxShaderType::QuadListTcs, 4, vertices), Rasterise(rects));
}

// ---- Discard fragment shader ----

constexpr u32 Cell = 8;               // the target is an 8 x 8 grid of cells

// Adds cell `index` as two triangles whose vertices all carry `vectors`.
void AddCell(std::vector<float>& vertices, u32 index, const std::array<Texel, 3>& vectors) {
    const float x0 = static_cast<float>(index % (Size / Cell) * Cell);
    const float y0 = static_cast<float>(index / (Size / Cell) * Cell);
    const float x1 = x0 + Cell;
    const float y1 = y0 + Cell;
    for (const Point point : {Point{x0, y0}, Point{x1, y0}, Point{x0, y1}, Point{x1, y0},
                              Point{x1, y1}, Point{x0, y1}}) {
        vertices.insert(vertices.end(), {point.x, point.y});
        for (const Texel& vector : vectors) {
            vertices.insert(vertices.end(), vector.begin(), vector.end());
        }
    }
}

TEST_F(HelperShaderDrawTest, NegativeClipDistancesDemoteTheirFragments) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    // Clip distances in components 0 and 2 of vector 1 and component 3 of
    // vector 2; component 1 of vector 0 is a cull distance.
    std::array<OutputMap, MaxOutputMaps> outputs{};
    outputs[0][1] = Output::CullDist0;
    outputs[1][0] = Output::ClipDist0;
    outputs[1][2] = Output::ClipDist1;
    outputs[2][3] = Output::ClipDist2;
    struct Case {
        std::array<Texel, 3> vectors;
        bool kept;
    };
    // Every vertex of a cell carries the same values, which interpolation
    // keeps (infinities are left out: lavapipe interpolates them into NaN).
    const Case cases[] = {
        {{{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, true},
        {{{{0, 0, 0, 0}, {0.0f, 0, -0.0f, 0}, {0, 0, 0, -0.0f}}}, true},
        {{{{0, 0, 0, 0}, {NaN, 0, NaN, 0}, {0, 0, 0, NaN}}}, true},
        {{{{0, 0, 0, 0}, {1.0f, 0, -0.5f, 0}, {0, 0, 0, 1}}}, false},
        {{{{0, 0, 0, 0}, {-0.5f, 0, 1.0f, 0}, {0, 0, 0, 1}}}, false},
        {{{{0, 0, 0, 0}, {1.0f, 0, 1.0f, 0}, {0, 0, 0, -1e30f}}}, false},
        // Negative values outside the clip-distance components count for nothing.
        {{{{-1, -1, -1, -1}, {1.0f, -1, 1.0f, -1}, {-1, -1, -1, 0.25f}}}, true},
        {{{{0, 0, 0, 0}, {1.0f, 0, 1.0f, 0}, {0, 0, 0, -1e-20f}}}, false},
    };
    std::vector<float> vertices;
    for (u32 i = 0; i < std::size(cases); ++i) {
        AddCell(vertices, i, cases[i].vectors);
    }
    const std::vector<float> depths = DrawDiscarding(outputs, vertices);
    for (u32 i = 0; i < std::size(cases); ++i) {
        const u32 x0 = i % (Size / Cell) * Cell;
        const u32 y0 = i / (Size / Cell) * Cell;
        u32 kept = 0;
        for (u32 y = y0; y < y0 + Cell; ++y) {
            for (u32 x = x0; x < x0 + Cell; ++x) {
                kept += depths[y * Size + x] == DrawnDepth ? 1 : 0;
            }
        }
        EXPECT_EQ(kept, cases[i].kept ? Cell * Cell : 0u) << "cell " << i;
    }
    EXPECT_EQ(depths[Size * Size - 1], ClearDepth) << "a cell no case covers";
}

TEST_F(HelperShaderDrawTest, WithoutClipDistancesEveryFragmentIsKept) {
    std::array<OutputMap, MaxOutputMaps> outputs{};
    outputs[0][0] = Output::CullDist1;
    outputs[1][3] = Output::PointSize;
    std::vector<float> vertices;
    AddCell(vertices, 0, {{{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}}});
    const std::vector<float> depths = DrawDiscarding(outputs, vertices);
    for (u32 y = 0; y < Cell; ++y) {
        for (u32 x = 0; x < Cell; ++x) {
            EXPECT_EQ(depths[y * Size + x], DrawnDepth) << x << ", " << y;
        }
    }
}

// ---- A translated vertex and fragment shader ----

using IR::Attribute;
using IR::Opcode;
using IR::Value;

constexpr float GuestZ = -0.5f;
// Screen-space corners; pixel centres never lie on an edge.
constexpr std::array<Point, 3> Corners{{{8.0f, 8.0f}, {40.5f, 8.0f}, {8.0f, 40.5f}}};

bool InsideCorners(float cx, float cy) {
    return cx >= 8.0f && cy >= 8.0f && cx + cy <= 48.5f;
}

// The vertex shader reads component c of vertex v from buffer c and writes
// it to the position and to parameter 0. Its guest position is in screen
// space with the clip-space depth range -w..w: the epilogue maps depth to
// 0..w, then x and y to clip space through the push data's scale and offset
// and half the host's largest viewport, which is the target's size here.
class TranslatedDrawTest : public HelperShaderDrawTest {
protected:
    TranslatedDrawTest() {
        profile.max_viewport_width = Size;
        profile.max_viewport_height = Size;
        push[static_cast<u32>(PushData::XScale)] = std::bit_cast<u32>(1.0f);
        push[static_cast<u32>(PushData::YScale)] = std::bit_cast<u32>(1.0f);
    }

    std::vector<u32> VertexShader(bool object_motion) {
        ShaderProgram vertex;
        vertex.SetStage(HwStage::Vertex, SwStage::Vertex);
        vertex.runtime.vs_info.emulate_depth_minus_one_to_one = true;
        vertex.runtime.vs_info.clip_disable = true;
        vertex.runtime.vs_info.object_motion = object_motion;
        vertex.info.attribute_loads[static_cast<std::size_t>(Attribute::VertexId)] = 1;
        vertex.info.attribute_stores[static_cast<std::size_t>(Attribute::Position0)] = 0xF;
        vertex.info.attribute_stores[static_cast<std::size_t>(Attribute::Param0)] = 0xF;
        for (u32 c = 0; c < 4; ++c) {
            EXPECT_TRUE(vertex.info.buffers.push_back({.type_mask = IR::Type::F32}));
        }
        IR::Block* const block = vertex.NewBlock();
        vertex.Append(block, Opcode::Prologue);
        IR::Inst* const index = vertex.Append(
            block, Opcode::GetAttributeU32, {Value{Attribute::VertexId}, Value{u32{0}}});
        for (u32 c = 0; c < 4; ++c) {
            IR::Inst* const component =
                vertex.Append(block, Opcode::LoadBufferF32, {Value{c}, Value{index}});
            vertex.Append(block, Opcode::SetAttribute,
                          {Value{Attribute::Position0}, Value{component}, Value{c}});
            vertex.Append(block, Opcode::SetAttribute,
                          {Value{Attribute::Param0}, Value{component}, Value{c}});
        }
        vertex.Append(block, Opcode::Epilogue);
        vertex.AddBlockNode(block);
        vertex.AddNode(IR::AbstractSyntaxNode::Type::Return);
        return vertex.EmitChecked(profile, bindings);
    }

    // A fragment shader whose block `body` fills between its prologue and
    // epilogue.
    template <typename Body>
    std::vector<u32> FragmentShader(const std::function<void(ShaderProgram&)>& setup,
                                    Body&& body) {
        ShaderProgram fragment;
        fragment.SetStage(HwStage::Fragment, SwStage::Fragment);
        setup(fragment);
        IR::Block* const block = fragment.NewBlock();
        fragment.Append(block, Opcode::Prologue);
        body(fragment, block);
        fragment.Append(block, Opcode::Epilogue);
        fragment.AddBlockNode(block);
        fragment.AddNode(IR::AbstractSyntaxNode::Type::Return);
        return fragment.EmitChecked(profile, bindings);
    }

    // Draws the corners through `vs` and `fs` into a colour target at
    // `color_location`, with the vertex buffers of the corners and `push`.
    std::vector<float> DrawCorners(std::span<const u32> vs, std::span<const u32> fs,
                                   u32 color_location) {
        const vk::Device device = GetInstance().GetDevice();
        std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
        for (u32 b = 0; b < 4; ++b) {
            layout_bindings.push_back(
                {b, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eVertex});
        }
        auto [set_layout_result, set_layout] =
            device.createDescriptorSetLayoutUnique({{}, layout_bindings});
        EXPECT_EQ(set_layout_result, vk::Result::eSuccess);
        const vk::PushConstantRange push_range{
            vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eFragment, 0, 128};
        auto [layout_result, pipeline_layout] =
            device.createPipelineLayoutUnique({{}, 1, &*set_layout, 1, &push_range});
        EXPECT_EQ(layout_result, vk::Result::eSuccess);
        const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eStorageBuffer, 4};
        auto [pool_result, pool] = device.createDescriptorPoolUnique(
            {vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, 1, pool_size});
        EXPECT_EQ(pool_result, vk::Result::eSuccess);
        auto [sets_result, sets] = device.allocateDescriptorSetsUnique({*pool, *set_layout});
        EXPECT_EQ(sets_result, vk::Result::eSuccess);
        for (u32 c = 0; c < 4; ++c) {
            std::vector<float> values;
            for (const Point& corner : Corners) {
                values.push_back(std::array{corner.x, corner.y, GuestZ, 1.0f}[c]);
            }
            std::vector<u8> bytes(values.size() * sizeof(float));
            std::memcpy(bytes.data(), values.data(), bytes.size());
            const vk::DescriptorBufferInfo buffer{Upload(bytes)->Handle(), 0, VK_WHOLE_SIZE};
            device.updateDescriptorSets(
                vk::WriteDescriptorSet{*sets[0], c, 0, vk::DescriptorType::eStorageBuffer, {},
                                       buffer},
                {});
        }
        const vk::Pipeline pipeline = MakePipeline(
            {{vk::ShaderStageFlagBits::eVertex, vs}, {vk::ShaderStageFlagBits::eFragment, fs}},
            vk::PrimitiveTopology::eTriangleList, 0, ListLayout, false, *pipeline_layout,
            color_location);
        Image* target = ColorTarget();
        // The vertex buffer the pipeline declares; the shaders read their own.
        const std::vector<float> unused(3 * ListLayout.Stride() / sizeof(float), 0.0f);
        Draw(
            pipeline, unused, ListLayout, target,
            [&](vk::CommandBuffer cmdbuf) {
                cmdbuf.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0,
                                          *sets[0], {});
                cmdbuf.pushConstants(*pipeline_layout, push_range.stageFlags, 0,
                                     static_cast<u32>(sizeof(push)), push.data());
            },
            color_location);
        return Read(target);
    }

    // The expected image: `inside(cx, cy)` at pixels inside the corners.
    static std::vector<float> Expected(const std::function<Texel(float, float)>& inside) {
        std::vector<float> expected(Size * Size * 4, 0.0f);
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                const float cx = static_cast<float>(x) + 0.5f;
                const float cy = static_cast<float>(y) + 0.5f;
                if (InsideCorners(cx, cy)) {
                    const Texel texel = inside(cx, cy);
                    std::copy(texel.begin(), texel.end(), &expected[(y * Size + x) * 4]);
                }
            }
        }
        return expected;
    }

    Profile profile = LavapipeProfile();
    Bindings bindings{};
    std::array<u32, 32> push{};
};

// The fragment shader writes FragCoord x, y (scaled from the scene size to
// the full frame; an unset size counts as the full frame), z and parameter
// 0's w.
TEST_F(TranslatedDrawTest, PositionsAreFixedAndFragCoordScaled) {
    constexpr u32 SceneSizeDword = 31; // the last member, at byte 124
    const std::vector<u32> vs = VertexShader(false);
    const std::vector<u32> fs = FragmentShader(
        [](ShaderProgram& fragment) {
            fragment.runtime.fs_info.num_interp = 1;
            fragment.info.param_qualifiers[0] = {Qualifier::Smooth, Qualifier::None};
            fragment.info.attribute_loads[static_cast<std::size_t>(Attribute::FragCoord)] = 0xF;
            fragment.info.attribute_stores[static_cast<std::size_t>(Attribute::RenderTarget0)] =
                0xF;
            // Number format Float (7) in bits 6-9 of the export description.
            fragment.runtime.fs_info.color_buffers[0] = {(7 << 6) & 0xFF, 7 >> 2};
        },
        [](ShaderProgram& fragment, IR::Block* block) {
            for (u32 c = 0; c < 4; ++c) {
                const Attribute source = c < 3 ? Attribute::FragCoord : Attribute::Param0;
                IR::Inst* const value = fragment.Append(
                    block, Opcode::GetAttribute, {Value{source}, Value{c}, Value{u32{0}}});
                fragment.Append(block, Opcode::SetAttribute,
                                {Value{Attribute::RenderTarget0}, Value{value}, Value{c}});
            }
        });
    ASSERT_EQ(bindings.unified, 4u);
    struct Scene {
        u32 width;
        u32 height;
        float x_scale;
        float y_scale;
    };
    for (const Scene scene : {Scene{32, 16, 1920.0f / 32, 1080.0f / 16}, Scene{0, 0, 1.0f, 1.0f},
                              Scene{960, 540, 2.0f, 2.0f}}) {
        SCOPED_TRACE(scene.width);
        push[SceneSizeDword] = scene.width | scene.height << 16;
        ExpectImage(DrawCorners(vs, fs, 0), Expected([&](float cx, float cy) {
                        return Texel{cx * scene.x_scale, cy * scene.y_scale,
                                     (GuestZ + 1.0f) * 0.5f, 1.0f};
                    }));
    }
}

// The vertex stage records its positions as it wrote them, before the
// fix-ups, and hands the previous frame's on; the fragment stage turns both
// into a motion vector at target 7. A vertex out of the record's range (its
// index below the base vertex wraps around) writes nothing and hands on its
// own position, flagged as no previous one.
TEST_F(TranslatedDrawTest, ObjectMotionIsCapturedAndBecomesMotionVectors) {
    constexpr u32 PreviousBase = 8;
    constexpr std::array<float, 2> Moved{3.0f, -2.0f};
    constexpr float FragmentZ = (GuestZ + 1.0f) * 0.5f;
    struct Case {
        const char* what;
        u32 flags;
        u32 base_vertex;
        bool writes;
        Texel motion;
    };
    const std::array<Case, 3> cases{{
        {"write and read", 3, 0, true, {Moved[0], Moved[1], 1.0f, FragmentZ}},
        {"read only", 2, 0, false, {Moved[0], Moved[1], 1.0f, FragmentZ}},
        {"below the base vertex", 3, 5, false, {0.0f, 0.0f, 0.0f, FragmentZ}},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Draw 0's record: current slots from 0, previous from 8, three
        // vertices per instance, no base instance, one instance.
        const std::vector<u32> record{0, PreviousBase, 3, c.flags, c.base_vertex, 0, 1, 0};
        std::vector<u8> record_bytes(record.size() * sizeof(u32));
        std::memcpy(record_bytes.data(), record.data(), record_bytes.size());
        std::vector<float> slots(16 * 4, 0.0f);
        for (u32 v = 0; v < Corners.size(); ++v) {
            const std::array<float, 4> previous{Corners[v].x + Moved[0],
                                                Corners[v].y + Moved[1], 0.75f, 1.0f};
            std::copy(previous.begin(), previous.end(), &slots[(PreviousBase + v) * 4]);
        }
        std::vector<u8> slot_bytes(slots.size() * sizeof(float));
        std::memcpy(slot_bytes.data(), slots.data(), slot_bytes.size());
        const VideoCore::Buffer* params = Upload(record_bytes);
        const VideoCore::Buffer* positions = Upload(slot_bytes);
        MotionVectors::params_address = params->BufferDeviceAddress();
        MotionVectors::positions_address = positions->BufferDeviceAddress();
        // Each case's shaders number their resources from binding 0 again,
        // as the set layout DrawCorners makes expects.
        bindings = {};
        const std::vector<u32> vs = VertexShader(true);
        const std::vector<u32> fs = FragmentShader(
            [](ShaderProgram& fragment) { fragment.runtime.fs_info.object_motion = true; },
            [](ShaderProgram&, IR::Block*) {});
        MotionVectors::params_address = 0;
        MotionVectors::positions_address = 0;

        // Interpolated with w = 1 the positions are the pixel centre and the
        // centre moved; the previous z carries "has a previous position".
        ExpectImage(DrawCorners(vs, fs, 7), Expected([&](float, float) { return c.motion; }));
        scheduler->Record([](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 to_copy{vk::PipelineStageFlagBits2::eVertexShader,
                                             vk::AccessFlagBits2::eShaderWrite, CopyStage,
                                             TransferRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_copy});
        });
        const std::vector<u8> captured = Download(*positions, slot_bytes.size());
        std::vector<float> captured_slots(slots.size());
        std::memcpy(captured_slots.data(), captured.data(), captured.size());
        for (u32 v = 0; v < Corners.size(); ++v) {
            SCOPED_TRACE(v);
            const std::array<float, 4> expected =
                c.writes ? std::array{Corners[v].x, Corners[v].y, GuestZ, 1.0f}
                         : std::array{0.0f, 0.0f, 0.0f, 0.0f};
            for (u32 k = 0; k < 4; ++k) {
                EXPECT_EQ(captured_slots[v * 4 + k], expected[k]);
            }
        }
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV
