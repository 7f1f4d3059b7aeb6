// The buffer cache's image pass over the real texture cache, built the way
// the rasterizer builds the pair: a texel buffer over a render target takes
// the target's texels in guest layout, one over its depth target's HTile the
// fill value, and one over an image the GPU never wrote its guest bytes.
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/texture_cache/texture_cache_fixture.h"

namespace texel_buffer_image_test {

using namespace ZyrnTest;
using BindingType = TextureCache::BindingType;

// Large enough for the arena road: smaller reads are copied from guest memory.
constexpr u32 Side = 128;
constexpr u32 Levels = 2;

class TexelBufferImageTest : public BufferCacheTest {
protected:
    // Each cache holds the other's address, as in the rasterizer.
    struct Caches {
        Caches(TexelBufferImageTest& test, const Vulkan::Instance& instance)
            : buffers{instance, *test.scheduler, *test.runtime, nullptr, textures,
                      *test.pages->manager},
              textures{instance, *test.scheduler, *test.runtime, nullptr, buffers,
                       *test.pages->manager} {}
        VideoCore::BufferCache buffers;
        VideoCore::TextureCache textures;
    };

    void SetUp() override {
        BufferCacheTest::SetUp();
        caches.emplace(*this, GetInstance());
        scheduler->SetSubmitHook([this](Vulkan::SubmitInfo& info) {
            runtime->FlushBarriers();
            caches->buffers.SubmitPendingArenaBinds(info);
        });
    }
    void TearDown() override {
        scheduler->Finish();
        scheduler->SetSubmitHook({});
        caches.reset();
        BufferCacheTest::TearDown();
    }

    // The image the description stands for, bound as `binding` (which
    // brings it up to date with guest memory), then given `bytes` as its
    // texels by the GPU.
    Common::SlotId ImageWith(TextureCache::ImageDesc desc, BindingType binding,
                             const std::vector<u8>& bytes) {
        const Common::SlotId id = caches->textures.FindImage(desc, false);
        EXPECT_TRUE(id);
        desc.type = binding;
        if (binding == BindingType::RenderTarget) {
            caches->textures.FindRenderTarget(id, desc);
        } else if (binding == BindingType::DepthTarget) {
            caches->textures.FindDepthTarget(id, desc);
        } else {
            caches->textures.PrepareImage(id);
        }
        VideoCore::Image& image = caches->textures.GetImage(id);
        std::vector<vk::BufferImageCopy> regions;
        for (u32 level = 0; level < image.info.levels; ++level) {
            regions.push_back(VideoCore::GuestLevelCopy(image, level));
        }
        runtime->UploadImage(&image, Upload(bytes), regions);
        return id;
    }
    // The arena bytes of a texel buffer the GPU reads over the range.
    std::vector<u8> TexelBuffer(u64 address, u32 size) {
        const auto [buffer, offset] = caches->buffers.ObtainBuffer(address, size, false, true);
        EXPECT_NE(buffer, nullptr);
        return Read(*buffer, offset, size);
    }

    std::optional<Caches> caches;
};

TEST_F(TexelBufferImageTest, RenderTargetsAndHTileReachTheBuffer) {
    const u64 address = GuestStart + 1_MiB;
    const TextureCache::ImageDesc desc = LinearDesc(address, Side, Side, Levels);
    const u32 size = desc.info.guest_size;
    const std::vector<u8> texels = Pattern(size);
    ASSERT_NE(texels, GuestBytes(address, size));
    ImageWith(desc, BindingType::RenderTarget, texels);
    EXPECT_EQ(TexelBuffer(address, size), texels);

    // An image the GPU never wrote: the buffer keeps the guest bytes.
    const u64 texture = GuestStart + 3_MiB;
    ImageWith(LinearDesc(texture, Side, Side, Levels), BindingType::Texture, texels);
    EXPECT_EQ(TexelBuffer(texture, size), GuestBytes(texture, size));

    // A depth target's HTile surface takes the fill value.
    TextureCache::ImageDesc depth = LinearDesc(GuestStart + 2_MiB, Side, Side);
    depth.info.htile_address = GuestStart + 4_MiB;
    ImageWith(depth, BindingType::DepthTarget, Pattern(depth.info.guest_size));
    std::vector<u8> filled(32_KiB);
    for (u64 i = 0; i < filled.size(); i += 4) {
        const u32 word = VideoCore::BufferCache::HTileFillValue;
        std::memcpy(filled.data() + i, &word, 4);
    }
    EXPECT_EQ(TexelBuffer(depth.info.htile_address, 32_KiB), filled);
}

} // namespace texel_buffer_image_test
