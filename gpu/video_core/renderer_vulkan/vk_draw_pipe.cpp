#include "video_core/renderer_vulkan/vk_draw_pipe.h"

namespace Vulkan {

thread_local bool DrawPipe::on_stage_b = false;

} // namespace Vulkan
