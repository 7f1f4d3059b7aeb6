// Which GPUs the machine shows, for the GPU-offload variables of a launch.
// Both tests ask "lspci" on every call and are false when it does not answer.
#pragma once

namespace Launcher::system {

// An Intel and an AMD GPU controller are both listed, on one line or two.
bool has_hybrid_gpu();

// Some GPU controller is an NVIDIA one.
bool has_nvidia_gpu();

} // namespace Launcher::system
