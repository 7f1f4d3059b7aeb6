// What the layer's tests share: a device with validation, the layer's back
// end over it, images in the general layout filled from and read back as
// bytes, and one-shot submissions.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image.h"
#include "../vk_test_instance.h"

namespace ZyrnTest {

// An image with its memory, in the general layout from its creation on.
struct GpuImage {
    VideoCore::UniqueImage image;
    vk::Format format;
    u32 width;
    u32 height;
};

// Bytes of one texel of the formats the tests use.
u32 BytesPerTexel(vk::Format format);

class FfxTest : public VulkanInstanceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    vk::Device Device() {
        return GetInstance().GetDevice();
    }
    // The layer's device over the test's, with `values`.
    Vulkan::Ffx::Device LayerDevice(const std::array<u32, Vulkan::Ffx::DeviceValueCount>& values);
    // A back end with room for four contexts over scratch memory the fixture owns.
    Vulkan::Ffx::Backend& LayerBackend() {
        return backend;
    }

    // Records with `record` into a fresh command buffer, submits it and waits.
    void Run(const std::function<void(vk::CommandBuffer)>& record);

    GpuImage MakeImage(vk::Format format, u32 width, u32 height, vk::ImageUsageFlags usage);
    // An image as a shared resource description asks for it.
    GpuImage MakeShared(const Vulkan::Ffx::SharedResourceDescription& shared);
    // Replaces level 0 with `bytes`, tightly packed rows.
    void Upload(const GpuImage& image, std::span<const u8> bytes);
    std::vector<u8> Download(vk::Image image, vk::Format format, u32 width, u32 height);
    std::vector<u8> Download(const GpuImage& image) {
        return Download(image.image.Handle(), image.format, image.width, image.height);
    }
    // `image` as the layer's resource.
    static Vulkan::Ffx::Resource ResourceOf(const GpuImage& image,
                                            Vulkan::Ffx::ResourceState state = 0);

private:
    vk::UniqueCommandPool pool;
    std::unique_ptr<std::byte, void (*)(void*)> scratch{nullptr, nullptr};
    Vulkan::Ffx::Backend backend;
};

// Little-endian values to bytes and back.
template <typename T>
std::vector<u8> Bytes(std::span<const T> values) {
    std::vector<u8> bytes(values.size_bytes());
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}
template <typename T>
std::vector<T> Values(std::span<const u8> bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

} // namespace ZyrnTest
