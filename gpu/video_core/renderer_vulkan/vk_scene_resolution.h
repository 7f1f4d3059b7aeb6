// Vulkan::SceneTargets: rendering the scene at another resolution than the
// game asks for. Until scene rendering is built the layer is never enabled:
// it holds no targets and the rasterizer and runtime leave images as they are.
#pragma once

#include "common/slot_vector.h"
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
    // The scene raster size; none without targets.
    u32 Width() const {
        return raster_width;
    }
    u32 Height() const {
        return raster_height;
    }

    // Whether the image may get a scene-resolution proxy; none may until a
    // user of the scene targets says which.
    bool Eligible(const VideoCore::Image& image) const {
        return eligible != nullptr && eligible(image);
    }
    // Eligible and of the scene's native size.
    bool EligibleScene(const VideoCore::Image& image) const;
    // The proxy size of the image at `level`: width in bits 0-31, height above.
    u64 ProxySize(const VideoCore::Image& image, u32 level) const;

    // The view and layout a reduced pass renders into in place of the image.
    struct ProxyAttachment {
        vk::ImageView view;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    };
    ProxyAttachment Attachment(Common::SlotId, const VideoCore::ImageViewInfo&) {
        ++attachments_made;
        return proxy_attachment;
    }

    u32 raster_width = 0;
    u32 raster_height = 0;
    bool (*eligible)(const VideoCore::Image&) = nullptr;
    ProxyAttachment proxy_attachment{};
    u32 attachments_made = 0;

    // A scene-resolution view standing for the image when it is sampled.
    struct Proxy {
        vk::ImageView view;
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        bool found = false;
    };
    Proxy SampleProxy(VideoCore::Image&, const VideoCore::ImageViewInfo&) {
        return {};
    }
    // Scene diagnostics, set at every frame start.
    bool diagnostics = false;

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
