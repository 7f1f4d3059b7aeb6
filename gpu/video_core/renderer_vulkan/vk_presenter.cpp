#include "video_core/renderer_vulkan/vk_presenter.h"

#include "common/emulator_settings.h"
#include "common/logging/log.h"

namespace Vulkan {

Presenter::Presenter(Frontend::WindowSDL& window_, AmdGpu::Liverpool* liverpool_)
    : window{window_}, liverpool{liverpool_} {
    if (EmulatorSettingsImpl::IsNullGPU()) {
        LOG_INFO(Render_Vulkan, "Null GPU: the command processor runs without a rasterizer");
    } else {
        LOG_WARNING(Render_Vulkan, "No renderer yet: the command processor runs without a "
                                   "rasterizer");
    }
}

} // namespace Vulkan
