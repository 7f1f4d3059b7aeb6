// A texture cache that holds no image and no metadata surface and never has
// a readback pending, for buffer caches that run without one.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "video_core/buffer_cache/texture_cache_services.h"

namespace StandinEngine {

class NoTextureCache final : public VideoCore::TextureCacheServices {
public:
    bool ResolveReadbacks(u64, u64, bool, VideoCore::ReadbackSource) override {
        return false;
    }
    std::optional<MetaDataInfo> FindSurfaceMeta(u64) override {
        return std::nullopt;
    }
    u64 Generation() const override {
        return 0;
    }
    Common::SlotId FindImageFromRange(u64, u64, bool) override {
        return {};
    }
    VideoCore::Image& GetImage(Common::SlotId) override {
        std::fprintf(stderr, "no texture cache: there is no image to get\n");
        std::abort();
    }
    void TouchImage(VideoCore::Image&) override {}
    bool TileImage(VideoCore::Image&, std::span<const vk::BufferImageCopy>,
                   const VideoCore::Buffer*, u64) override {
        return false;
    }
};

} // namespace StandinEngine
