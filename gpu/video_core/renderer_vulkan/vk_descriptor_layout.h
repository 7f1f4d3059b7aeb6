// The one descriptor set of a pipeline: every buffer, image and sampler of
// every present stage, numbered in stage slot order (fragment first), each
// visible to its own stage only. Small sets are pushed; larger ones come from
// the descriptor heap.
#pragma once

#include <span>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

struct DescSetBindings {
    boost::container::small_vector<vk::DescriptorSetLayoutBinding, 32> bindings;
    u32 num_descriptors = 0; // the next free binding number
};

// The bindings of `infos` (indexed by Shader::SwStage; null for an absent
// stage). Per-mip-level images read their descriptor from the stage's user
// data now, through the calling thread's snapshot when one is installed.
DescSetBindings GatherDescSetBindings(std::span<const Shader::Info* const> infos);

struct DescSetLayout {
    vk::UniqueDescriptorSetLayout layout;
    bool uses_push_descriptors = false;
};

// Creates the layout of `infos`, pushed when it holds fewer descriptors than
// `max_push_descriptors` (the device's limit, 0 without push descriptors).
// `kind` ("graphics" or "compute") names the pipeline in the failure line; a
// failure ends the process.
DescSetLayout CreateDescSetLayout(vk::Device device, std::span<const Shader::Info* const> infos,
                                  std::string_view kind, u32 max_push_descriptors);

} // namespace Vulkan
