// The wait profile of the frame statistics: the command scheduler's GPU-tick
// wait sites, most expensive first, printed and cleared once per summary.
#pragma once

#include <string_view>

namespace Vulkan {
class WaitDiagnostics;
}

namespace Libraries::VideoOut {

// The part of a source path after its last '/' or '\', all of it when it
// has neither.
std::string_view WaitSiteFileName(std::string_view path);

// Copies and clears `table` under its mutex, then prints one line per site
// that waited, sorted by submit plus wait time, largest first.
void PrintWaitProfile(Vulkan::WaitDiagnostics& table);

} // namespace Libraries::VideoOut
