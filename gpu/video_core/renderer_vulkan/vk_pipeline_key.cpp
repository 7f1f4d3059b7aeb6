#include "video_core/renderer_vulkan/vk_pipeline_key.h"

#include <xxhash.h>

namespace Vulkan {

u64 GraphicsPipelineKey::Hash() const {
    return XXH3_64bits(this, sizeof(*this));
}

} // namespace Vulkan
