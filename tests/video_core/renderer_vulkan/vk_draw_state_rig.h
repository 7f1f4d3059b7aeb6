// What the rasterizer's per-draw tests share: a rasterizer over stand-in
// guest memory whose draws read a register file the test owns, pipelines
// built from hand-made keys, and a recorder in the Vulkan dispatcher that
// captures every draw-state command with the values it carries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guest_memory.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"
#include "vk_pipeline_test_rig.h"

namespace ZyrnTest {

// One command as the driver received it: its name, its numeric arguments
// (enums, flags, counts and floats in order, arrays flattened), the buffer
// handles it names and the addresses of the arrays it points at.
struct DrawCommand {
    std::string name;
    std::vector<double> values;
    std::vector<u64> handles;
    std::vector<const void*> arrays;
};

// Captures the dynamic-state, vertex-input and buffer-binding commands
// while it lives; with `forward` they also reach the driver (and the
// validation layer). The feedback-loop command is always captured only.
class DrawCommandRecorder {
public:
    explicit DrawCommandRecorder(bool forward = true);
    ~DrawCommandRecorder();
    DrawCommandRecorder(const DrawCommandRecorder&) = delete;
    DrawCommandRecorder& operator=(const DrawCommandRecorder&) = delete;

    // The commands named `name`, in order.
    std::vector<DrawCommand> Named(const std::string& name) const;

    std::vector<DrawCommand> commands;
    bool forward;

private:
    vk::DispatchLoaderDynamic saved;
    PFN_vkCmdSetAttachmentFeedbackLoopEnableEXT saved_feedback_loop;
};

class DrawStateTest : public PipelineTest {
protected:
    static constexpr u64 GuestStart = StandinEngine::GuestBase;
    static constexpr u64 GuestWindow = 16ull << 20;

    void SetUp() override;
    void TearDown() override;

    // Recording through chunks with a recorder thread, else directly.
    virtual bool Deferred() const {
        return false;
    }

    // A pipeline of `key` from a plain vertex and a solid fragment stage;
    // `real` ones reach the driver, the others get null handles. A fetch
    // shader reads its descriptors from `vertex_user_data`.
    Vulkan::GraphicsPipeline& MakePipeline(const Vulkan::GraphicsPipelineKey& key, bool real,
                                           std::optional<Shader::Gcn::FetchShaderData> fetch = {},
                                           std::span<const u32> vertex_user_data = {});

    AmdGpu::Regs& Regs() {
        return *regs;
    }
    Vulkan::DynamicState& State() {
        return scheduler->CurrentDynamicState();
    }

    std::unique_ptr<AmdGpu::Regs> regs;
    std::optional<Vulkan::Runtime> runtime;
    std::unique_ptr<Vulkan::VulkanRasterizer> rasterizer;

private:
    struct Built {
        Shader::Info vertex;
        Shader::Info fragment;
        std::array<u32, Shader::MaxUserData> user_data{};
        vk::UniqueShaderModule vertex_module;
        vk::UniqueShaderModule fragment_module;
        Vulkan::GraphicsPipeline::SerializationSupport record;
        std::unique_ptr<Vulkan::GraphicsPipeline> pipeline;
    };
    std::vector<std::unique_ptr<Built>> pipelines;
};

// DB_DEPTH_CONTROL fields as the guest GPU lays them out.
namespace DepthControlFields {
constexpr u32 StencilEnable = 1u << 0;
constexpr u32 ZEnable = 1u << 1;
constexpr u32 ZWrite = 1u << 2;
constexpr u32 BoundsEnable = 1u << 3;
constexpr u32 Backface = 1u << 7;
constexpr u32 ColorWritesOnDepthFail = 1u << 30;
constexpr u32 NoColorWritesOnDepthPass = 1u << 31;
constexpr u32 ZFunc(u32 func) {
    return func << 4;
}
constexpr u32 StencilFunc(u32 func) {
    return func << 8;
}
constexpr u32 StencilFuncBf(u32 func) {
    return func << 20;
}
constexpr u32 Never = 0;
constexpr u32 Less = 1;
constexpr u32 Always = 7;
} // namespace DepthControlFields

// A key with one R8G8B8A8 attachment per bit of `mrt_mask`, triangle lists.
Vulkan::GraphicsPipelineKey DrawKey(u32 mrt_mask);

} // namespace ZyrnTest
