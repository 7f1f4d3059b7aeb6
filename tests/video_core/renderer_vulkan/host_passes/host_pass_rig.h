// What the host-pass tests share: a device with validation, one-shot command
// buffers, images filled from and read back as RGBA floats, and a spy on the
// commands the passes record.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image.h"
#include "../vk_test_instance.h"

namespace ZyrnTest {

// Binary32 to binary16 and back through the CPU's F16C instructions.
u16 HalfNearest(f32 value);
u16 HalfTowardZero(f32 value);
f32 FromHalf(u16 half);

// What the passes hand the driver while the spy lives.
class CommandSpy {
public:
    CommandSpy();
    ~CommandSpy();
    CommandSpy(const CommandSpy&) = delete;
    CommandSpy& operator=(const CommandSpy&) = delete;

    std::vector<std::array<u32, 3>> dispatches;
    std::vector<std::vector<u32>> pushes; // each push-constant block, as words
    std::vector<vk::Pipeline> bound_pipelines;
    u32 image_barriers = 0;
    u32 views_created = 0;
    u32 labels_begun = 0;

private:
    vk::DispatchLoaderDynamic saved;
};

// An image with its memory and a 2D colour view of level 0.
struct TestImage {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
    vk::Extent2D size;
    vk::Format format;
};

class HostPassTest : public VulkanInstanceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    vk::Device Device() {
        return GetInstance().GetDevice();
    }
    // Records with `record` into a fresh command buffer, submits it and
    // waits for it; with `submit` false the buffer is only recorded.
    void Run(const std::function<void(vk::CommandBuffer)>& record, bool submit = true);

    // A sampled image (RGBA16F or RGBA32F) holding `rgba`, row by row, left
    // in SHADER_READ_ONLY_OPTIMAL.
    TestImage MakeInput(vk::Format format, vk::Extent2D size, std::span<const f32> rgba);
    // An RGBA32F colour target in COLOR_ATTACHMENT_OPTIMAL, contents undefined.
    TestImage MakeTarget(vk::Extent2D size);
    // Level 0 of `image` (RGBA16F or RGBA32F, in `layout`, which it is
    // left in) as RGBA floats, row by row.
    std::vector<f32> Read(vk::Image image, vk::Format format, vk::Extent2D size,
                          vk::ImageLayout layout);

private:
    TestImage MakeImage(vk::Format format, vk::Extent2D size, vk::ImageUsageFlags usage);

    vk::UniqueCommandPool pool;
};

} // namespace ZyrnTest
