// A texture-cache stand-in for benchmarks of the buffer cache: no image
// ever has a readback pending.
#pragma once

#include "video_core/buffer_cache/image_readbacks.h"

namespace ZyrnBench {

class NoImageReadbacks final : public VideoCore::ImageReadbacks {
public:
    bool ResolveReadbacks(u64, u64, bool, VideoCore::ReadbackSource) override {
        return false;
    }
};

} // namespace ZyrnBench
