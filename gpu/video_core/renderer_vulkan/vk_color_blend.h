// Colour blend state of a graphics pipeline from its key. Guest MIN/MAX blends
// scale both operands by their factors, which Vulkan's MIN/MAX ignore: blends
// with an exact equivalent are rewritten, those that become exact when the
// result is squared are kept and marked for the squaring pass (a second
// pipeline drawn over the result that multiplies each such channel by
// itself), and the rest are approximated with a warning.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

struct ColorBlendSetup {
    std::array<vk::PipelineColorBlendAttachmentState, NumColorAttachments> attachments{};
    // The squaring pass's states: DST_COLOR / DST_ALPHA on squared channels,
    // ONE elsewhere, so untouched channels and attachments keep their value.
    std::array<vk::PipelineColorBlendAttachmentState, NumColorAttachments> squaring{};
    u32 num_attachments = 0;
    bool logic_op_enable = false;
    vk::LogicOp logic_op = vk::LogicOp::eCopy;
    bool needs_squaring = false;
};

// `logic_op_feature`: the device's logicOp feature. `dynamic_write_mask`:
// the colour write mask is dynamic state (all channels in the pipeline).
ColorBlendSetup TranslateColorBlend(const GraphicsPipelineKey& key, bool logic_op_feature,
                                    bool dynamic_write_mask);

// The guest number format (bits 6-9) and data format (bits 0-5) of a key's
// colour-buffer entry.
u32 ColorBufferNumberFormat(const std::array<u8, 8>& entry);
u32 ColorBufferDataFormat(const std::array<u8, 8>& entry);

} // namespace Vulkan
