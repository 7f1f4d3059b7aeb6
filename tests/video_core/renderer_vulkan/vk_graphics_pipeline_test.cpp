/*
 * Builds graphics pipelines from hand-made keys and small prebuilt shaders, then checks what
 * reached Vulkan and what the serialization record kept. A test fills a Stages object, constructs
 * the pipeline through the fixture's Build, and compares the creation calls held by a
 * DispatchRecorder with the expected stages, blend state, vertex input and dynamic states. The
 * recorder has to exist before the build it observes. Cases that need a device without certain
 * extensions run as a second test in a child process whose layer hides them. The last test is
 * separate from pipelines and covers the directory chosen for pipeline binaries.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstdint>
#include "shaders/pipeline_attribute_vert.h"
#include "shaders/pipeline_buffers_vert.h"
#include "shaders/pipeline_clip_vert.h"
#include "shaders/pipeline_patch_tesc.h"
#include "shaders/pipeline_plain_vert.h"
#include "shaders/pipeline_resources_frag.h"
#include "shaders/pipeline_solid_frag.h"

#include "shader_recompiler/backend/spirv/emit_spirv_aux_tess.h"
#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "common/elf_info.h"
#include "common/singleton.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_store.h"
#include "vk_pipeline_test_rig.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;
using Stage = vk::ShaderStageFlagBits;
using AuxShaderType = Shader::Backend::SPIRV::AuxShaderType;
using ZyrnTest::MakeInfo;

constexpr u32 PrimTriangleList = 4;
constexpr u32 PrimRectList = 0x11;
constexpr u32 PrimQuadList = 0x13;
// The primitive constants all fit below bit 5, so OR-ing this in keeps the two fields apart: a
// rect list gives 0x11 | 0x40 = 0x51.
constexpr u32 PolygonFill = 2 << 5;
// Colour-buffer entries: data format in bits 0-5, number format in 6-9.
constexpr u32 Rgba8Unorm = 10;
// The number format crosses the byte boundary: 10 | (9 << 6) is 0x24A, so a colour-buffer entry
// needs more than eight bits and MakeKey has to store it in two bytes.
constexpr u32 Rgba8Srgb = 10 | (9 << 6);
constexpr u32 Rgba32Float = 14 | (7 << 6);
constexpr u32 Bc1Unorm = 35;
// The fields combine to 0x40000842. Only the squaring test passes this; the other tests leave the
// blend control at MakeKey's default of 0.
constexpr u32 MinSrcDstColor = (1u << 30) | 2 | (2 << 5) | (8 << 8);

// Turns a stage into an index for the six-element arrays in Stages, so infos, modules and runtime
// infos of one stage share a position. The enumerator's value must be below 6, because the arrays
// are indexed without a bounds check.
constexpr std::size_t Slot(SwStage stage) {
    return static_cast<std::size_t>(stage);
}

// Gives the smallest key the tests share: one colour attachment, one sample, all four channels
// written and no blending unless asked for. Tests change single fields on the returned copy, such
// as the write mask or the patch size, so a new default here affects every pipeline they build.
Vulkan::GraphicsPipelineKey MakeKey(u32 primitive, u32 color_buffer = Rgba8Unorm,
                                    u32 blend = 0) {
    Vulkan::GraphicsPipelineKey key{};
    key.raster = static_cast<u16>(primitive | PolygonFill);
    key.num_color_attachments = 1;
    // The entry is split low byte first. Rgba8Srgb, 0x24A, becomes 0x4A here and 0x02 in the next
    // byte, while Rgba8Unorm leaves that second byte at 0.
    key.color_buffers[0][0] = static_cast<u8>(color_buffer);
    key.color_buffers[0][1] = static_cast<u8>(color_buffer >> 8);
    key.blend_controls[0] = blend;
    // One bit per channel with red lowest: 0xF writes all four, and the write-mask tests replace
    // it with 0x3 to keep red and green only.
    key.write_masks[0] = 0xF;
    key.cb_shader_mask = 0xF;
    key.rop3 = 0xCC;
    key.num_samples = 1;
    key.depth_samples = 1;
    return key;
}

// The stages of one pipeline: their descriptions, modules and runtime infos.
struct Stages {
    // An empty optional means the stage is absent. The runtime infos have no such marker, so a
    // test can set fragment runtime state without having a fragment shader.
    std::array<std::optional<Shader::Info>, 6> infos;
    // The unique handles own the modules and make Stages move-only. The modules are destroyed with
    // it, so it has to stay alive while a pipeline is being built from their raw handles.
    std::array<vk::UniqueShaderModule, 6> modules;
    std::array<Shader::RuntimeInfo, 6> runtime{};
    std::optional<Shader::Gcn::FetchShaderData> fetch;

    // The pointers refer into this object's own optionals, with null for absent stages. They stop
    // being valid when the Stages object is destroyed or the optional they point at is reset, so
    // they are fetched freshly for each build.
    std::array<const Shader::Info*, 6> InfoPointers() const {
        std::array<const Shader::Info*, 6> pointers{};
        for (std::size_t i = 0; i < infos.size(); ++i) {
            pointers[i] = infos[i] ? &*infos[i] : nullptr;
        }
        return pointers;
    }
    // Slots without a module yield null handles, in the same order as InfoPointers, so the two
    // arrays can be read side by side.
    std::array<vk::ShaderModule, 6> ModuleHandles() const {
        std::array<vk::ShaderModule, 6> handles{};
        for (std::size_t i = 0; i < modules.size(); ++i) {
            handles[i] = *modules[i];
        }
        return handles;
    }
};

// Supplies the stage sets, the build call and the expected dynamic-state lists on top of the
// device, scheduler and descriptor heap that the base fixture provides.
class GraphicsPipelineTest : public ZyrnTest::PipelineTest {
protected:
    // Fills the description and the module of one slot together, so the two cannot disagree about
    // whether a stage is present. The hash is what later shows up in debug names: 0x10 for a
    // vertex stage becomes vs_0x0000000000000010. The resource counts must match what the shader
    // code declares.
    void Add(Stages& stages, SwStage sw, HwStage hw, std::span<const u32> code, u64 hash,
             u32 buffers = 0, u32 images = 0, u32 samplers = 0) {
        stages.infos[Slot(sw)] = MakeInfo(sw, hw, hash, buffers, images, samplers);
        stages.modules[Slot(sw)] = Module(code);
    }

    Stages VertexFragment() {
        Stages stages;
        Add(stages, SwStage::Vertex, HwStage::Vertex, pipeline_plain_vert, 0x10);
        Add(stages, SwStage::Fragment, HwStage::Fragment, pipeline_solid_frag, 0x20);
        return stages;
    }

    // The record works in both directions. An ordinary build writes into it, whereas with rebuild
    // set the constructor takes its state from it. The pipeline cache handle is null, so no cache
    // is shared between builds.
    std::unique_ptr<Vulkan::GraphicsPipeline> Build(
        const Vulkan::GraphicsPipelineKey& key, const Stages& stages,
        Vulkan::GraphicsPipeline::SerializationSupport& record, bool rebuild = false) {
        const auto modules = stages.ModuleHandles();
        return std::make_unique<Vulkan::GraphicsPipeline>(
            GetInstance(), *scheduler, *desc_heap, profile, key, vk::PipelineCache{},
            stages.InfoPointers(), stages.runtime, stages.fetch, modules, record, rebuild);
    }

    // The order is part of the expectation, because the tests compare whole vectors with ==. A
    // state that moves within the pipeline's list has to move here too.
    std::vector<vk::DynamicState> BaseDynamicStates() const {
        return {vk::DynamicState::eViewportWithCount,  vk::DynamicState::eScissorWithCount,
                vk::DynamicState::eBlendConstants,     vk::DynamicState::eDepthTestEnable,
                vk::DynamicState::eDepthWriteEnable,   vk::DynamicState::eDepthCompareOp,
                vk::DynamicState::eDepthBiasEnable,    vk::DynamicState::eDepthBias,
                vk::DynamicState::eStencilTestEnable,  vk::DynamicState::eStencilReference,
                vk::DynamicState::eStencilCompareMask, vk::DynamicState::eStencilWriteMask,
                vk::DynamicState::eStencilOp,          vk::DynamicState::eCullMode,
                vk::DynamicState::eFrontFace,          vk::DynamicState::eRasterizerDiscardEnable,
                vk::DynamicState::eLineWidth,          vk::DynamicState::ePrimitiveRestartEnable};
    }

    // The dynamic states this device adds after the 18 fixed ones.
    std::vector<vk::DynamicState> ExpectedDynamicStates(bool has_vertex_bindings) {
        // Appends in the order the pipeline is expected to use: depth bounds, colour write mask,
        // then vertex input. Each addition depends on what the device reports, so the same tests
        // hold on devices with different features.
        std::vector<vk::DynamicState> states = BaseDynamicStates();
        const Vulkan::Instance& instance = GetInstance();
        if (instance.GetFeatures().depthBounds) {
            states.push_back(vk::DynamicState::eDepthBoundsTestEnable);
            states.push_back(vk::DynamicState::eDepthBounds);
        }
        if (instance.IsExtendedDynamicState3Supported() &&
            instance.GetExtendedDynamicState3Features().extendedDynamicState3ColorWriteMask) {
            states.push_back(vk::DynamicState::eColorWriteMaskEXT);
        }
        if (instance.IsVertexInputDynamicStateSupported()) {
            // Full dynamic vertex input already covers strides, so the separate stride state is
            // expected only without it, and then only if the pipeline has bindings. With dynamic
            // vertex input the argument has no effect.
            states.push_back(vk::DynamicState::eVertexInputEXT);
        } else if (has_vertex_bindings) {
            states.push_back(vk::DynamicState::eVertexInputBindingStride);
        }
        return states;
    }

    // Two attributes read from user-data descriptors: location 0 per vertex,
    // location 1 per instance by step rate 0.
    void AddFetchShader(Stages& stages) {
        // The vertex stage must already have been added, since its info is dereferenced below
        // without a check. Both descriptors share a format and differ in stride, 16 and 32, which
        // lets the tests tell which descriptor each binding came from.
        AmdGpu::Buffer buffer{};
        buffer.stride = 16;
        buffer.data_format = static_cast<u64>(AmdGpu::DataFormat::Format32_32_32_32);
        buffer.num_format = static_cast<u64>(AmdGpu::NumberFormat::Float);
        std::memcpy(user_data.data(), &buffer, sizeof(buffer));
        buffer.stride = 32;
        // The second descriptor starts at dword 4, right after the four dwords of the first. That
        // offset has to equal the table_dword of attribute 1 below.
        std::memcpy(user_data.data() + 4, &buffer, sizeof(buffer));
        stages.infos[Slot(SwStage::Vertex)]->user_data = user_data;
        stages.fetch = Shader::Gcn::FetchShaderData{};
        stages.fetch->attributes.push_back({.attribute_index = 0, .table_sgpr = 104,
                                            .table_dword = 0, .index_vgpr = 0});
        stages.fetch->attributes.push_back({.attribute_index = 1, .table_sgpr = 104,
                                            .table_dword = 4, .index_vgpr = 1});
        // This is the rate that attribute 1 steps by, and the tests expect it back as a divisor of
        // 3 on binding 1.
        stages.runtime[Slot(SwStage::Vertex)].vs_sw_info.step_rate_0 = 3;
    }

    // A vertex stage reading the fetch shader's two attributes.
    Stages AttributeStages() {
        Stages stages;
        Add(stages, SwStage::Vertex, HwStage::Vertex, pipeline_attribute_vert, 0x10);
        Add(stages, SwStage::Fragment, HwStage::Fragment, pipeline_solid_frag, 0x20);
        // Has to follow the vertex Add, which creates the info that receives the user data.
        AddFetchShader(stages);
        return stages;
    }

    std::array<u32, 16> user_data{};
};

TEST_F(GraphicsPipelineTest, RectAndQuadListsGetGeneratedTessellationStages) {
    struct Case {
        u32 primitive;
        AuxShaderType control;
        u32 control_points;
    };
    // A rectangle is given by three corners and a quad by four, hence patches of 3 and 4 control
    // points. The evaluation shader is the same passthrough for both.
    for (const Case c : {Case{PrimRectList, AuxShaderType::RectListTcs, 3},
                         Case{PrimQuadList, AuxShaderType::QuadListTcs, 4}}) {
        SCOPED_TRACE(c.primitive);
        const Stages stages = VertexFragment();
        Vulkan::GraphicsPipeline::SerializationSupport record;
        ZyrnTest::DispatchRecorder recorder;
        const auto pipeline = Build(MakeKey(c.primitive), stages, record);
        EXPECT_TRUE(pipeline->pipeline);
        ASSERT_EQ(recorder.graphics.size(), 1u);
        const auto& created = recorder.graphics[0];
        // The generated stages are expected between vertex and fragment, although neither has a
        // slot filled in Stages.
        EXPECT_EQ(created.stages, (std::vector<Stage>{Stage::eVertex, Stage::eTessellationControl,
                                                      Stage::eTessellationEvaluation,
                                                      Stage::eFragment}));
        EXPECT_EQ(created.patch_control_points, c.control_points);
        const auto& fs_runtime = stages.runtime[Slot(SwStage::Fragment)].fs_info;
        // Emitting the shader again with the same runtime info must give identical words, which
        // shows both that the right type was chosen and that the record holds exactly what was
        // emitted.
        EXPECT_EQ(record.aux_tcs_spirv,
                  Shader::Backend::SPIRV::EmitAuxilaryTessShader(c.control, fs_runtime));
        EXPECT_EQ(record.aux_tes_spirv, Shader::Backend::SPIRV::EmitAuxilaryTessShader(
                                            AuxShaderType::PassthroughTes, fs_runtime));
        EXPECT_TRUE(ZyrnTest::PassesSpirvVal(record.aux_tcs_spirv));
        EXPECT_TRUE(ZyrnTest::PassesSpirvVal(record.aux_tes_spirv));
        // A pixel shader is present here, so no discard shader is generated.
        EXPECT_TRUE(record.discard_fs_spirv.empty());
    }
}

TEST_F(GraphicsPipelineTest, HullWithoutDomainGetsNoEvaluationStageOnTriangleLists) {
    Stages stages = VertexFragment();
    Add(stages, SwStage::TessellationControl, HwStage::Hull, pipeline_patch_tesc, 0x30);
    Vulkan::GraphicsPipeline::SerializationSupport record;
    // Vulkan refuses a control stage without an evaluation stage: the
    // description is only recorded.
    ZyrnTest::DispatchRecorder recorder{false};
    Vulkan::GraphicsPipelineKey key = MakeKey(PrimTriangleList);
    // With a real hull shader on a triangle list the patch size comes from the key, unlike the
    // rect and quad cases, where the primitive type decides it.
    key.patch_control_points = 3;
    // The returned pipeline is dropped at once. The checks below use only the recorder and the
    // record, which live on.
    Build(key, stages, record);
    ASSERT_EQ(recorder.graphics.size(), 1u);
    EXPECT_EQ(recorder.graphics[0].stages,
              (std::vector<Stage>{Stage::eVertex, Stage::eTessellationControl, Stage::eFragment}));
    EXPECT_EQ(recorder.graphics[0].patch_control_points, 3u);
    EXPECT_TRUE(record.aux_tcs_spirv.empty());
    EXPECT_TRUE(record.aux_tes_spirv.empty());
}

TEST_F(GraphicsPipelineTest, DiscardStageStandsInForAMissingPixelShaderUnderClipEmulation) {
    for (const bool emulation : {false, true}) {
        SCOPED_TRACE(emulation);
        Stages stages;
        Add(stages, SwStage::Vertex, HwStage::Vertex, pipeline_clip_vert, 0x10);
        // The flag belongs to the fragment runtime info even though no fragment stage was added.
        // Only this value differs between the two passes of the loop.
        stages.runtime[Slot(SwStage::Fragment)].fs_info.clip_distance_emulation = emulation;
        auto& outputs = stages.runtime[Slot(SwStage::Vertex)].vs_info.outputs;
        // Routes the first component of output 0 to clip distance 0 and leaves the others unused.
        // The same mapping is passed to the emitter below to get the expected discard shader.
        outputs[0] = {Shader::Output::ClipDist0, Shader::Output::None, Shader::Output::None,
                      Shader::Output::None};
        Vulkan::GraphicsPipeline::SerializationSupport record;
        ZyrnTest::DispatchRecorder recorder;
        const auto pipeline = Build(MakeKey(PrimTriangleList), stages, record);
        ASSERT_EQ(recorder.graphics.size(), 1u);
        if (!emulation) {
            // Without emulation a missing pixel shader simply leaves a vertex-only pipeline.
            EXPECT_EQ(recorder.graphics[0].stages, std::vector<Stage>{Stage::eVertex});
            EXPECT_TRUE(record.discard_fs_spirv.empty());
            continue;
        }
        EXPECT_EQ(recorder.graphics[0].stages,
                  (std::vector<Stage>{Stage::eVertex, Stage::eFragment}));
        EXPECT_EQ(record.discard_fs_spirv,
                  Shader::Backend::SPIRV::EmitDiscardFragmentShader(outputs));
        EXPECT_TRUE(ZyrnTest::PassesSpirvVal(record.discard_fs_spirv));
    }
}

TEST_F(GraphicsPipelineTest, SquaringPassForScaledMinOnUnormAndSrgbOnly) {
    struct Case {
        u32 color_buffer;
        bool squaring;
    };
    for (const Case c : {Case{Rgba8Unorm, true}, Case{Rgba8Srgb, true}, Case{Rgba32Float, false}}) {
        SCOPED_TRACE(c.color_buffer);
        const Stages stages = VertexFragment();
        Vulkan::GraphicsPipeline::SerializationSupport record;
        ZyrnTest::DispatchRecorder recorder;
        ZyrnTest::StderrCapture capture;
        // Both the recorder and the capture are already active at this point, so creation calls
        // and the warning from this constructor are seen.
        const auto pipeline =
            Build(MakeKey(PrimTriangleList, c.color_buffer, MinSrcDstColor), stages, record);
        const std::string log = capture.Text();
        EXPECT_EQ(static_cast<bool>(pipeline->GetSquaringPipeline()), c.squaring);
        // The squaring pipeline is created after the main one, so it is found at index 1 and the
        // float case stops at one creation.
        ASSERT_EQ(recorder.graphics.size(), c.squaring ? 2u : 1u);
        const std::string squaring_name =
            "Graphics Pipeline fs_0x0000000000000020,vs_0x0000000000000010 squaring pass";
        EXPECT_EQ(std::ranges::count(recorder.names, squaring_name), c.squaring ? 1 : 0);
        // The warning and the squaring pass exclude each other: a format that gets the pass logs
        // nothing about it, and the float format gets only the message.
        EXPECT_EQ(log.find("Scaled MIN/MAX blend") != std::string::npos, !c.squaring) << log;
        if (c.squaring) {
            const auto& squaring = recorder.graphics[1].blend_attachments.at(0);
            // Vulkan ignores blend factors for MIN and MAX, so the scaling needs a pass of its
            // own. A destination factor of the destination colour multiplies the stored value by
            // itself: 0.5 contributes 0.25.
            EXPECT_EQ(squaring.dstColorBlendFactor, vk::BlendFactor::eDstColor);
            EXPECT_EQ(squaring.dstAlphaBlendFactor, vk::BlendFactor::eDstAlpha);
            EXPECT_FALSE(recorder.graphics[1].logic_op);
            // Only the blend state differs.
            EXPECT_EQ(recorder.graphics[1].stages, recorder.graphics[0].stages);
            EXPECT_EQ(recorder.graphics[1].dynamic_states, recorder.graphics[0].dynamic_states);
        }
    }
}

TEST_F(GraphicsPipelineTest, NamesTheLayoutAndPipelineAfterItsStages) {
    const Stages stages = VertexFragment();
    Vulkan::GraphicsPipeline::SerializationSupport record;
    ZyrnTest::DispatchRecorder recorder;
    const auto pipeline = Build(MakeKey(PrimTriangleList), stages, record);
    // The fragment stage comes before the vertex stage, and each hash is padded to 16 hex digits.
    EXPECT_EQ(pipeline->GetDebugString(), "fs_0x0000000000000020,vs_0x0000000000000010");
    // Comparing the whole list also fixes the order, layout before pipeline, and shows that
    // nothing else gets a name during the build.
    EXPECT_EQ(recorder.names,
              (std::vector<std::string>{
                  "Graphics PipelineLayout fs_0x0000000000000020,vs_0x0000000000000010",
                  "Graphics Pipeline fs_0x0000000000000020,vs_0x0000000000000010"}));
    EXPECT_FALSE(pipeline->is_compute);
    EXPECT_FALSE(pipeline->GetSquaringPipeline());
}

TEST_F(GraphicsPipelineTest, ResourcesOfBothStagesInOneSetUnderValidation) {
    Stages stages;
    // The counts describe two buffers for the vertex stage and, below, one buffer, one image and
    // one sampler for the fragment stage: five resources that have to get along in a single set.
    Add(stages, SwStage::Vertex, HwStage::Vertex, pipeline_buffers_vert, 0x10, 2);
    Add(stages, SwStage::Fragment, HwStage::Fragment, pipeline_resources_frag, 0x20, 1, 1, 1);
    Vulkan::GraphicsPipeline::SerializationSupport record;
    const auto pipeline = Build(MakeKey(PrimTriangleList), stages, record);
    EXPECT_TRUE(pipeline->pipeline);
    EXPECT_TRUE(pipeline->uses_push_descriptors);
}

TEST_F(GraphicsPipelineTest, DepthAndStencilAttachmentsUnderValidation) {
    // Bits 0-1 depth format (3: 32-bit float), bit 2 stencil.
    for (const u8 depth_stencil : {u8{3}, u8{3 | 4}, u8{4}}) {
        // The cast makes the trace print a number, since a u8 would be streamed as a character.
        // The values are 3 for depth only, 7 for both and 4 for stencil only.
        SCOPED_TRACE(static_cast<int>(depth_stencil));
        const Stages stages = VertexFragment();
        Vulkan::GraphicsPipelineKey key = MakeKey(PrimTriangleList);
        key.depth_stencil = depth_stencil;
        Vulkan::GraphicsPipeline::SerializationSupport record;
        const auto pipeline = Build(key, stages, record);
        EXPECT_TRUE(pipeline->pipeline);
    }
}

TEST_F(GraphicsPipelineTest, DynamicVertexInputLeavesTheRecordEmpty) {
    if (!GetInstance().IsVertexInputDynamicStateSupported()) {
        GTEST_SKIP() << "the device has no dynamic vertex input";
    }
    Stages stages = AttributeStages();
    Vulkan::GraphicsPipeline::SerializationSupport record;
    ZyrnTest::DispatchRecorder recorder;
    const auto pipeline = Build(MakeKey(PrimTriangleList), stages, record);
    ASSERT_EQ(recorder.graphics.size(), 1u);
    EXPECT_FALSE(recorder.graphics[0].has_vertex_input);
    EXPECT_EQ(recorder.graphics[0].dynamic_states, ExpectedDynamicStates(false));
    // The vertex layout is supplied at draw time on this path, so there is nothing to serialize
    // for it.
    EXPECT_TRUE(record.vertex_attributes.empty());
    EXPECT_TRUE(record.vertex_bindings.empty());

    // The rasterizer's per-draw form of the same input.
    Vulkan::VertexInputList<vk::VertexInputAttributeDescription2EXT> attributes;
    Vulkan::VertexInputList<vk::VertexInputBindingDescription2EXT> bindings;
    Vulkan::VertexInputList<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
    Vulkan::VertexInputList<AmdGpu::Buffer> buffers;
    // The two numbers are step rates. The 3 comes back as the divisor of binding 1, while 5 must
    // not appear, because neither attribute steps by the second rate.
    pipeline->GetVertexInputs(attributes, bindings, divisors, buffers, 3, 5);
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(attributes[1].location, 1u);
    EXPECT_EQ(attributes[1].binding, 1u);
    EXPECT_EQ(attributes[1].format, vk::Format::eR32G32B32A32Sfloat);
    EXPECT_EQ(bindings[0].inputRate, vk::VertexInputRate::eVertex);
    EXPECT_EQ(bindings[0].divisor, 1u);
    EXPECT_EQ(bindings[1].inputRate, vk::VertexInputRate::eInstance);
    EXPECT_EQ(bindings[1].stride, 32u);
    EXPECT_EQ(bindings[1].divisor, 3u);
    // The dynamic binding description carries its divisor itself, so the separate divisor list
    // stays empty. The static path below does need that list.
    EXPECT_TRUE(divisors.empty());
    EXPECT_EQ(buffers.size(), 2u);
}

// With the dynamic vertex input hidden by the test layer.
TEST_F(GraphicsPipelineTest, StaticVertexInputComesFromTheFetchShader) {
    // The hidden extension is passed as a layer setting to a separate process, so the device used
    // by the tests in this one keeps its features. The name must match the child test exactly.
    const auto child = ZyrnTest::RunTestInChild(
        "GraphicsPipelineChild.StaticVertexInput",
        ZyrnTest::WithTestLayer(
            {{"ZYRN_TEST_LAYER_HIDE_EXTENSIONS", "VK_EXT_vertex_input_dynamic_state"}}));
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

// A suite of its own gives the child tests a distinct name to be started by, while they keep all
// helpers of the parent fixture.
class GraphicsPipelineChild : public GraphicsPipelineTest {};

TEST_F(GraphicsPipelineChild, StaticVertexInput) {
    ZYRN_CHILD_ONLY();
    // Confirms that the hiding worked. Otherwise the build would take the dynamic path and the
    // checks below would say nothing about the static one.
    ASSERT_FALSE(GetInstance().IsVertexInputDynamicStateSupported());
    Stages stages = AttributeStages();
    Vulkan::GraphicsPipeline::SerializationSupport record;
    ZyrnTest::DispatchRecorder recorder;
    const auto pipeline = Build(MakeKey(PrimTriangleList), stages, record);
    ASSERT_EQ(recorder.graphics.size(), 1u);
    const auto& created = recorder.graphics[0];
    EXPECT_TRUE(created.has_vertex_input);
    ASSERT_EQ(created.vertex_bindings.size(), 2u);
    EXPECT_EQ(created.vertex_bindings[0].stride, 16u);
    EXPECT_EQ(created.vertex_bindings[1].inputRate, vk::VertexInputRate::eInstance);
    // Only the instanced binding gets a divisor entry; binding 0 advances per vertex and has none.
    ASSERT_EQ(created.vertex_divisors.size(), 1u);
    EXPECT_EQ(created.vertex_divisors[0].binding, 1u);
    EXPECT_EQ(created.vertex_divisors[0].divisor, 3u);
    EXPECT_EQ(record.vertex_attributes.size(), 2u);
    EXPECT_EQ(created.dynamic_states, ExpectedDynamicStates(true));

    // Without a fetch shader there is nothing to bind and no stride to set.
    const Stages plain = VertexFragment();
    Vulkan::GraphicsPipeline::SerializationSupport plain_record;
    Build(MakeKey(PrimTriangleList), plain, plain_record);
    // The recorder is still the one from above, so the count includes the first pipeline and this
    // one is at index 1.
    ASSERT_EQ(recorder.graphics.size(), 2u);
    EXPECT_TRUE(recorder.graphics[1].vertex_bindings.empty());
    EXPECT_EQ(recorder.graphics[1].dynamic_states, ExpectedDynamicStates(false));
    // A 33rd attribute cannot be held: the constructor throws, and what it
    // built so far is released (the layer reports leaks at device teardown).
    Stages crowded;
    Add(crowded, SwStage::Vertex, HwStage::Vertex, pipeline_attribute_vert, 0x10);
    AddFetchShader(crowded);
    // Growing from 2 to 33 entries adds 31 copies of the first attribute, one more than the 32
    // that fit.
    crowded.fetch->attributes.resize(33, crowded.fetch->attributes[0]);
    Vulkan::GraphicsPipeline::SerializationSupport crowded_record;
    EXPECT_ANY_THROW(Build(MakeKey(PrimTriangleList), crowded, crowded_record));
    // The count is unchanged, so the exception came before any pipeline creation was recorded.
    EXPECT_EQ(recorder.graphics.size(), 2u);
}

// With the dynamic colour write mask and depth-clip control hidden.
TEST_F(GraphicsPipelineTest, WithoutDynamicWriteMaskOrClipControl) {
    const auto child = ZyrnTest::RunTestInChild(
        "GraphicsPipelineChild.StaticWriteMask",
        ZyrnTest::WithTestLayer({{"ZYRN_TEST_LAYER_HIDE_EXTENSIONS",
                                  "VK_EXT_extended_dynamic_state3,VK_EXT_depth_clip_control"}}));
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

TEST_F(GraphicsPipelineChild, StaticWriteMask) {
    ZYRN_CHILD_ONLY();
    ASSERT_FALSE(GetInstance().IsExtendedDynamicState3Supported());
    const Stages stages = VertexFragment();
    Vulkan::GraphicsPipelineKey key = MakeKey(PrimTriangleList);
    key.write_masks[0] = 0x3;
    Vulkan::GraphicsPipeline::SerializationSupport record;
    ZyrnTest::DispatchRecorder recorder;
    Build(key, stages, record);
    ASSERT_EQ(recorder.graphics.size(), 1u);
    const auto& created = recorder.graphics[0];
    EXPECT_TRUE(created.has_depth_stencil);
    EXPECT_FALSE(created.has_depth_clip_control);
    // Without the dynamic state the mask has to be fixed in the pipeline: 0x3 from the key becomes
    // red and green.
    EXPECT_EQ(created.blend_attachments.at(0).colorWriteMask,
              vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG);
    EXPECT_EQ(std::ranges::count(created.dynamic_states, vk::DynamicState::eColorWriteMaskEXT), 0);
}

TEST_F(GraphicsPipelineTest, OnThisDeviceTheWriteMaskIsDynamic) {
    const Stages stages = VertexFragment();
    Vulkan::GraphicsPipelineKey key = MakeKey(PrimTriangleList);
    key.write_masks[0] = 0x3;
    Vulkan::GraphicsPipeline::SerializationSupport record;
    ZyrnTest::DispatchRecorder recorder;
    Build(key, stages, record);
    const auto& created = recorder.graphics.at(0);
    EXPECT_EQ(created.dynamic_states, ExpectedDynamicStates(false));
    // Where the mask is dynamic, the pipeline itself carries all four channels although the key
    // asks for 0x3, as Vulkan ignores the fixed value then. The check is conditional because a
    // device may lack the feature.
    if (std::ranges::count(created.dynamic_states, vk::DynamicState::eColorWriteMaskEXT) == 1) {
        EXPECT_EQ(created.blend_attachments.at(0).colorWriteMask,
                  vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                      vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA);
    }
    EXPECT_EQ(created.has_depth_clip_control, GetInstance().IsDepthClipControlSupported());
}

TEST_F(GraphicsPipelineTest, UnrenderableColourFormatIsWarnedAboutAndKept) {
    const Stages stages = VertexFragment();
    Vulkan::GraphicsPipeline::SerializationSupport record;
    // The driver must not see an attachment it cannot render to.
    ZyrnTest::DispatchRecorder recorder{false};
    ZyrnTest::StderrCapture capture;
    Build(MakeKey(PrimTriangleList, Bc1Unorm), stages, record);
    const std::string log = capture.Text();
    const vk::Format format = recorder.graphics.at(0).color_formats.at(0);
    // Establishes the premise of the test: the warning is only expected on a device that cannot
    // render to this format. The format is read from the recorded description, which also shows
    // that it was kept and not replaced.
    EXPECT_FALSE(GetInstance().IsFormatSupported(format,
                                                 vk::FormatFeatureFlagBits2::eColorAttachment));
    EXPECT_NE(log.find("color buffer format " + vk::to_string(format) +
                       " does not support COLOR_ATTACHMENT_BIT"),
              std::string::npos)
        << log;
}

TEST_F(GraphicsPipelineTest, RebuildTakesEverythingFromTheRecordAndEmitsNothing) {
    const Stages stages = VertexFragment();
    Vulkan::GraphicsPipeline::SerializationSupport record;
    // This first build only serves to fill the record with the rect-list shaders.
    Build(MakeKey(PrimRectList), stages, record);
    ASSERT_FALSE(record.aux_tcs_spirv.empty());
    // A quad-list key rebuilt from a rect-list record: an emitter would give
    // the quad-list control shader, the record holds the rect-list one.
    record.multisample_state.minSampleShading = 0.25f;
    const auto quad_tcs = Shader::Backend::SPIRV::EmitAuxilaryTessShader(
        AuxShaderType::QuadListTcs, stages.runtime[Slot(SwStage::Fragment)].fs_info);
    // If both control shaders were equal, the rebuild could not show which source it had used.
    ASSERT_NE(quad_tcs, record.aux_tcs_spirv);
    // The record is passed by mutable reference, so a copy is needed to detect changes made by the
    // rebuild.
    const auto stored = record;
    // Created after the first build and after the stage modules, so it sees only what the rebuild
    // does.
    ZyrnTest::DispatchRecorder recorder;
    Build(MakeKey(PrimQuadList), stages, record, true);
    ASSERT_EQ(recorder.graphics.size(), 1u);
    // A quarter is exact in binary floating point, so plain equality is enough. MakeKey sets no
    // such value, which leaves the record as its source.
    EXPECT_EQ(recorder.graphics[0].multisample.minSampleShading, 0.25f);
    // Only the two stored tessellation modules are created, control before evaluation, even though
    // the key now names a quad list.
    EXPECT_EQ(recorder.modules,
              (std::vector<std::vector<u32>>{stored.aux_tcs_spirv, stored.aux_tes_spirv}));
    EXPECT_EQ(record.aux_tcs_spirv, stored.aux_tcs_spirv);
}

TEST(PipelineBinaryDirectory, OnlyAPlainSerialBecomesAPathComponent) {
    auto* game = Common::Singleton<Common::ElfInfo>::Instance();
    game->initialized = true;
    game->serial = "CUSA-00001_x";
    const std::filesystem::path dir = Vulkan::PipelineBinaryDirectory();
    // The serial names the parent directory, so the path ends in CUSA-00001_x/pipeline-binaries.
    // Hyphen and underscore are accepted.
    EXPECT_EQ(dir.filename(), "pipeline-binaries");
    EXPECT_EQ(dir.parent_path().filename(), "CUSA-00001_x");
    ZyrnTest::StderrCapture capture;
    // Path separators of either kind, parent references and spaces all lead to an empty path,
    // which stands for no storage.
    for (const char* serial : {"", "../../etc", "CUSA 1", "CUSA/1", "CUSA\\1"}) {
        SCOPED_TRACE(serial);
        game->serial = serial;
        EXPECT_TRUE(Vulkan::PipelineBinaryDirectory().empty());
    }
    const std::string log = capture.Text();
    const auto first = log.find("pipeline binaries are not stored");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching from one past the first match shows that the five rejected serials together
    // produce a single message.
    EXPECT_EQ(log.find("pipeline binaries are not stored", first + 1), std::string::npos) << log;
}

} // namespace
