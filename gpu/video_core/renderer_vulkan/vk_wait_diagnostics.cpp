/*
 * Keeps a fixed table of wait sites in one process-wide object and adds each reported wait to the
 * row of its file and line. Record does not test the switch that Enabled reads, so that check
 * rests with the caller.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace Vulkan {

namespace {

constexpr std::string_view OtherSites = "other wait sites";

} // namespace

bool WaitDiagnostics::Enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZYRN_PERF_DIAG");
        return value != nullptr && value[0] == '1';
    }();
    return enabled;
}

WaitDiagnostics& WaitDiagnostics::Get() {
    static WaitDiagnostics diagnostics;
    return diagnostics;
}

void WaitDiagnostics::Record(const std::source_location& where, u64 submit_ns, u64 wait_ns) {
    const char* name = where.file_name() != nullptr ? where.file_name() : "";
    const std::string_view key{name};
    std::scoped_lock lock{mutex};
    // The search leaves out the last entry, so when none of the first 63 rows matches or is free
    // it yields end() - 1, the shared row. A free row is claimed by the same assignments that
    // rewrite a matching one.
    const auto site = std::find_if(entries.begin(), entries.end() - 1, [&](const Entry& entry) {
        return entry.calls == 0 ||
               (std::string_view{entry.name, entry.name_length} == key && entry.line == where.line());
    });
    Entry& entry = *site;
    if (site == entries.end() - 1) {
        entry.name = OtherSites.data();
        entry.name_length = OtherSites.size();
        entry.line = 0;
    } else {
        entry.name = name;
        entry.name_length = key.size();
        entry.line = where.line();
    }
    ++entry.calls;
    entry.submit_ns += submit_ns;
    entry.wait_ns += wait_ns;
    entry.max_wait_ns = std::max(entry.max_wait_ns, wait_ns);
}

} // namespace Vulkan
