// How many descriptors an image resource takes in a descriptor set; the
// SPIR-V backend numbers its bindings and the pipelines build their layouts
// by the same count.
#pragma once

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

// One per mip level of `image` with MipMode::Dynamic, else one. A descriptor
// whose last level lies below its base counts one.
inline u32 ImageBindingCount(MipMode mip_mode, const AmdGpu::Image& image) {
    if (mip_mode != MipMode::Dynamic || image.base_level > image.last_level) {
        return 1;
    }
    return static_cast<u32>(image.last_level - image.base_level + 1);
}

} // namespace Shader
