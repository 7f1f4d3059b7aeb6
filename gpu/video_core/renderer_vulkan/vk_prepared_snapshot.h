// What a draw-preparation worker resolves of a draw besides its pipeline: the
// descriptors of every stage's resources and the draw's vertex input, by the
// same rules the binding code applies at draw time, so that prepared and
// live results are interchangeable.
#pragma once

#include <span>

#include "common/types.h"

namespace AmdGpu {
struct Image;
struct Regs;
} // namespace AmdGpu

namespace Shader {
struct ImageResource;
struct Info;
namespace Gcn {
struct VertexAttribute;
}
} // namespace Shader

namespace Vulkan {

class PreparationArena;
struct PreparedStage;
struct PreparedVertexInput;

// The key of the image-descriptor cache: the resolved descriptor with the
// resource's array, depth and storage flags. Prepared and live binds must
// hash alike, so both use this function.
u64 ImageDescriptorHash(const AmdGpu::Image& image, const Shader::ImageResource& resource);

// Resolves the image, sampler and buffer descriptors of `info`'s resources
// from its user data into the arena and points `stage` at them.
void BuildStageSnapshot(const Shader::Info& info, PreparedStage& stage, PreparationArena& arena);

// Resolves the vertex input of the fetch attributes of `vertex_info` with the
// step rates of `regs` into the arena. An attribute without a host format
// leaves `input` as it was, except that `valid` is cleared.
void BuildVertexInputSnapshot(const Shader::Info& vertex_info,
                              std::span<const Shader::Gcn::VertexAttribute> attributes,
                              const AmdGpu::Regs& regs, PreparedVertexInput& input,
                              PreparationArena& arena);

} // namespace Vulkan
