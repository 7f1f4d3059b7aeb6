// Vulkan::SceneTargets: rendering the scene at another resolution than the
// game asks for. Until scene rendering is built the layer is never enabled:
// it holds no targets and the rasterizer and runtime leave images as they are.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
class Image;
struct ImageViewInfo;
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Runtime;
class Scheduler;

class SceneTargets {
public:
    SceneTargets(const Instance&, Scheduler&, Runtime&, VideoCore::TextureCache&) {}

    bool Enabled() const {
        return false;
    }
    // Read by texture sets to tell their scene redirects apart.
    u64 Generation() const {
        return 0;
    }
    // The scene targets' size; none without targets.
    u32 Width() const {
        return 0;
    }
    u32 Height() const {
        return 0;
    }

    // A scene-resolution view standing for the image when it is sampled.
    struct Proxy {
        vk::ImageView view;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        bool found = false;
    };
    Proxy SampleProxy(VideoCore::Image&, const VideoCore::ImageViewInfo&) {
        return {};
    }
    // Whether the image's proxy is current for the levels.
    bool ProxyCurrent(const VideoCore::Image&, u32, u32) const {
        return false;
    }
    // Readies the image's proxy for sampling; the layout it is then in.
    vk::ImageLayout PrepareSample(VideoCore::Image&, u32) {
        return vk::ImageLayout::eGeneral;
    }
};

} // namespace Vulkan
