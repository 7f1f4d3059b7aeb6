// Vulkan::SceneTargets: rendering the scene at another resolution than the
// game asks for. Until scene rendering is built the layer is never enabled:
// it holds no targets and the rasterizer and runtime leave images as they are.
#pragma once

#include "common/types.h"

namespace VideoCore {
class TextureCache;
}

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
};

} // namespace Vulkan
