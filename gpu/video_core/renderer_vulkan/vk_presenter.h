// The presenter, reduced to its place in the start-up order until the
// presentation subsystem provides the real one: the graphics driver creates
// it on the game window with the command processor, and it keeps both. It
// brings up no renderer, so no rasterizer attaches to the command processor,
// which then runs as in null-GPU mode.
#pragma once

namespace AmdGpu {
class Liverpool;
}
namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

class Presenter {
public:
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool);

private:
    Frontend::WindowSDL& window;
    AmdGpu::Liverpool* liverpool;
};

} // namespace Vulkan
