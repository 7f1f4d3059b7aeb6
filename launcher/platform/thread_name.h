// Naming the launcher's long-lived threads, so that they can be told apart in
// a debugger, top or /proc.
#pragma once

#include <string_view>

namespace Launcher::Platform {

// Names the calling thread; the name is cut to the 15 bytes that Linux keeps.
void SetCurrentThreadName(std::string_view name);

} // namespace Launcher::Platform
