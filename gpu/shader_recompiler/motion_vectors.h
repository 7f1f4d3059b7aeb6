// The device addresses through which vertex shaders capture object motion.
// Vulkan::ObjectMotion publishes them when it is switched on and withdraws
// them when it goes; the pipeline cache chooses motion pipelines only while
// they are set, and the SPIR-V backend bakes them into the shaders it emits.
// Both are 0 when object motion is not being captured.
#pragma once

#include <atomic>

#include "common/types.h"

namespace Shader::MotionVectors {

// The position buffer: 16-byte slots, each one clip-space F32x4 position.
extern std::atomic<u64> positions_address;
// The per-draw parameter records, 32 bytes each (Vulkan::Motion::DrawParams),
// indexed by the push-data member "motion_param": base slot of the current
// positions, base slot of the previous positions, vertices per instance,
// flags (bit 0 write current, bit 1 read previous), base vertex, base
// instance, instance count, unused.
extern std::atomic<u64> params_address;

} // namespace Shader::MotionVectors
