#include "shader_recompiler/info.h"

namespace Shader {

thread_local std::array<UserDataSnapshot, MaxUserDataSnapshots> Info::ud_snapshots{};
thread_local u32 Info::num_ud_snapshots = 0;

} // namespace Shader
