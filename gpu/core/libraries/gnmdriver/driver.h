// The two long-lived objects of the GPU side, created by the graphics
// driver's registration and visible to the other libraries of the process,
// and the driver's GPU-idle handler.
#pragma once

#include <memory>

#include "core/platform.h"

namespace AmdGpu {
class Liverpool;
}
namespace Vulkan {
class Presenter;
}

// Set by Libraries::GnmDriver::RegisterLib; kept until process exit.
extern std::unique_ptr<AmdGpu::Liverpool> liverpool;
extern std::unique_ptr<Vulkan::Presenter> presenter;

namespace Libraries::GnmDriver {

// Reopens the submission gate: runs on the thread that raises GpuIdle.
void OnGpuIdle(Platform::InterruptId id);

} // namespace Libraries::GnmDriver
