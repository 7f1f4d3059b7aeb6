// Pipelines over modules the recompiler's backend emitted: the backend's
// binding numbers must be the ones the pipeline's layout gives, which the
// validation layers check against each module.
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_descriptor_layout.h"
#include "vk_pipeline_test_rig.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;
using Shader::IR::Type;

using TranslatedPipelineTest = ZyrnTest::PipelineTest;

// Takes one compute shader from its resource lists through the SPIR-V backend to a finished
// pipeline. The backend and the pipeline layout number the bindings separately, so the test
// compares their totals before it builds anything on the device.
TEST_F(TranslatedPipelineTest, ComputeModuleMatchesItsLayout) {
    ZyrnTest::ShaderProgram shader;
    shader.SetStage(HwStage::Compute, SwStage::Compute);
    for (u32 i = 0; i < 3; ++i) {
        ASSERT_TRUE(shader.info.buffers.push_back({.type_mask = Type::U32}));
    }
    AmdGpu::Image image{};
    image.type = static_cast<u64>(AmdGpu::ImageType::Color2D);
    image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format8_8_8_8);
    image.width = 15;
    image.height = 15;
    // Levels 0 to 2, so the dynamic mip mode below needs three descriptors for this one image.
    image.last_level = 2;
    Shader::ImageResource levels{};
    levels.sharp_dwords = ZyrnTest::ImageWords(image);
    levels.mip_mode = Shader::MipMode::Dynamic;
    ASSERT_TRUE(shader.info.images.push_back(levels));
    ASSERT_TRUE(shader.info.samplers.push_back({}));
    shader.MakeTrivialProgram();
    // Starts at zero and is advanced while the module is emitted; `unified` should end at 3 + 3 +
    // 1 = 7.
    Shader::Backend::Bindings bindings{};
    const std::vector<u32> code = shader.EmitChecked(ZyrnTest::LavapipeProfile(), bindings);
    // Stops here if the module is not valid SPIR-V, before the driver is given it.
    ASSERT_TRUE(ZyrnTest::PassesSpirvVal(code));

    // Slots are indexed by stage, and the unused ones stay null.
    std::array<const Shader::Info*, 6> infos{};
    infos[static_cast<std::size_t>(SwStage::Compute)] = &shader.info;
    // Three buffers, three levels, a sampler: the backend counted as far.
    EXPECT_EQ(Vulkan::GatherDescSetBindings(infos).num_descriptors, bindings.unified);

    const auto module = Module(code);
    // Passed to the constructor by reference, so it is declared ahead of the pipeline.
    Vulkan::ComputePipeline::SerializationSupport record;
    const Vulkan::ComputePipeline pipeline{GetInstance(), *scheduler, *desc_heap, profile,
                                           {},           {1},        shader.info, *module,
                                           record,       false};
    EXPECT_TRUE(pipeline.pipeline);
}

} // namespace
