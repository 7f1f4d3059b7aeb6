/*
 * Both addresses start at 0, so nothing is captured until published.
 */
#include "shader_recompiler/motion_vectors.h"

namespace Shader::MotionVectors {

std::atomic<u64> positions_address{0};
std::atomic<u64> params_address{0};

} // namespace Shader::MotionVectors
