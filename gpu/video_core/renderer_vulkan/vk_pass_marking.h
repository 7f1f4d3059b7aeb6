// Pass marking: what labels a render pass for the GPU profiler, and the
// format names its texts and the scene diagnostics print.
#pragma once

#include <array>
#include <string>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// The shape of a pass a profiler label stands for; hashed as its 112 bytes.
// Word 0: render area (width low, height high); 1, 2: vertex and fragment
// program hashes; 3: depth format; 4-11: colour formats plus 1; 12, 13: 0.
struct PassKey {
    std::array<u64, 14> words{};
};
static_assert(sizeof(PassKey) == 112);

// The label id of a pass: XXH3 (64 bits, no seed) of the key's bytes.
u64 PassLabel(const PassKey& key);

// The bindings' name of the format without its prefix ("R8G8B8A8Unorm"),
// or "invalid ( <hex> )" for a value without one.
std::string FormatName(vk::Format format);

} // namespace Vulkan
