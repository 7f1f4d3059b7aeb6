// A texture cache on lavapipe under the validation layer, over the buffer
// cache fixture: stand-in guest memory of random bytes and a page manager
// that records the protection it asks for instead of applying it.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "video_core/buffer_cache/buffer_cache_fixture.h"
#include "video_core/texture_cache/texture_cache.h"

namespace ZyrnTest {

using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::TextureCache;

// A linear 2D surface at `address` whose levels follow each other tightly.
inline TextureCache::ImageDesc LinearDesc(u64 address, u32 width, u32 height, u32 levels = 1,
                                          u32 layers = 1,
                                          vk::Format format = vk::Format::eR8G8B8A8Unorm) {
    ImageInfo info = ColorInfo(width, height, levels, layers, format);
    info.guest_address = address;
    info.bits_per_block = 32;
    u32 offset = 0;
    for (u32 level = 0; level < levels; ++level) {
        const u32 w = std::max(width >> level, 1u);
        const u32 h = std::max(height >> level, 1u);
        info.mip_layout[level] = {w * h * 4 * layers, w, h, offset};
        offset += info.mip_layout[level].size;
    }
    info.guest_size = offset;
    return {info, {}, TextureCache::BindingType::Texture};
}

// A surface without a host format: an image with no Vulkan image, enough
// for the cache's bookkeeping.
inline TextureCache::ImageDesc FormatlessDesc(u64 address, u32 size) {
    TextureCache::ImageDesc desc = LinearDesc(address, 1, 1);
    desc.info.pixel_format = vk::Format::eUndefined;
    desc.info.guest_size = size;
    return desc;
}

class TextureCacheTest : public BufferCacheTest {
protected:
    void SetUp() override {
        BufferCacheTest::SetUp();
        MakeCache();
        textures_cache.emplace(GetInstance(), *scheduler, *runtime, nullptr, *cache,
                               *pages->manager);
    }
    void TearDown() override {
        scheduler->Finish();
        textures_cache.reset();
        BufferCacheTest::TearDown();
    }

    TextureCache& Cache() {
        return *textures_cache;
    }
    Image& ImageOf(Common::SlotId id) {
        return textures_cache->GetImage(id);
    }
    Common::SlotId Find(TextureCache::ImageDesc desc, bool exact_fmt = false) {
        return textures_cache->FindImage(desc, exact_fmt);
    }
    // Lets the GPU finish and runs the pending operations it released.
    void RetireGpuWork() {
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }

    // Start addresses of the 4 KiB pages whose last recorded protection
    // keeps CPU writes out.
    std::vector<u64> WatchedPages() const {
        std::map<u64, Core::MemoryPermission> last;
        for (const ProtectCall& call : pages->recorder->calls) {
            for (u64 page = call.addr; page < call.addr + call.size; page += 4_KiB) {
                last[page] = call.perms;
            }
        }
        std::vector<u64> watched;
        for (const auto& [page, perms] : last) {
            if (perms != Core::MemoryPermission::ReadWrite) {
                watched.push_back(page);
            }
        }
        return watched;
    }

    // `level` of a single-layer image (RGBA8 unless told the texel size),
    // copied out once the GPU is done.
    std::vector<u8> ReadLevel(Image& image, u32 level, u32 width, u32 height,
                              u32 texel_bytes = 4) {
        auto* const readback =
            MakeBuffer(u64{width} * height * texel_bytes, MemoryType::HostCached);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, level, 0, 1}, {}, {width, height, 1}};
        runtime->DownloadImage(&image, readback, {&region, 1});
        return FinishAndRead(*readback);
    }

    std::optional<TextureCache> textures_cache;
};

} // namespace ZyrnTest
