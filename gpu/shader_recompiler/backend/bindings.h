// The running counters with which the backend numbers the descriptors and
// user-data words of a pipeline's stages. One record is handed to the
// emission of each stage in turn, so the stages get consecutive numbers.
#pragma once

#include <type_traits>

#include "common/types.h"

namespace Shader::Backend {

struct Bindings {
    u32 unified{};   // next binding number of descriptor set 0
    u32 buffer{};    // next buffer number, as in "ssbo_{}"
    u32 user_data{}; // next user-data slot of the push-constant block
};
static_assert(std::is_trivially_copyable_v<Bindings>);

} // namespace Shader::Backend
