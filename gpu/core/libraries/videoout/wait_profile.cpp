/*
 * Prints and empties the table of GPU wait sites; copying and clearing happen under one lock, so
 * no count is lost between them, and the slower sorting and printing work on the copy.
 */
#include "core/libraries/videoout/wait_profile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace Libraries::VideoOut {

// The result points into the caller's text. "src/a.cpp" has its slash at 3, so the name starts at
// 4; a path ending in a separator gives an empty name.
std::string_view WaitSiteFileName(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void PrintWaitProfile(Vulkan::WaitDiagnostics& table) {
    using Entry = Vulkan::WaitDiagnostics::Entry;
    std::array<Entry, Vulkan::WaitDiagnostics::NumEntries> sites;
    {
        std::scoped_lock lock{table.mutex};
        sites = table.entries;
        table.entries = {};
    }
    std::sort(sites.begin(), sites.end(), [](const Entry& a, const Entry& b) {
        return a.submit_ns + a.wait_ns > b.submit_ns + b.wait_ns;
    });
    for (const Entry& site : sites) {
        if (site.calls == 0) {
            continue;
        }
        const std::string_view file = WaitSiteFileName({site.name, site.name_length});
        // The precision limits the name, as a string_view need not end in a zero byte. Times turn
        // from nanoseconds into milliseconds: 2500000 prints as 2.500.
        std::printf("Wait profile: %.*s:%u; %u calls, CPU submit %.3f ms, semaphore wait %.3f "
                    "ms, max wait %.3f ms\n",
                    static_cast<int>(file.size()), file.data(), site.line, site.calls,
                    static_cast<double>(site.submit_ns) / 1e6,
                    static_cast<double>(site.wait_ns) / 1e6,
                    static_cast<double>(site.max_wait_ns) / 1e6);
    }
}

} // namespace Libraries::VideoOut
