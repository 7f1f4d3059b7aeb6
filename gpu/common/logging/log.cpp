/*
 * Filters messages by a severity threshold and prints the accepted ones to standard error. The
 * logging macro asks ShouldLog first, then passes the formatted text to Write, which forwards to
 * WriteFormatted; neither writer tests the threshold again. One process-wide lock keeps lines from
 * different threads apart.
 */
#include "common/logging/log.h"
#include "common/logging/log_formatted.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace Common::Log {
namespace {

// Indexed by the numeric level, so the order must match spdlog::level.
constexpr std::array<const char*, 6> LevelNames{"Trace", "Debug",   "Info",
                                                "Warning", "Error", "Critical"};

int ReadThreshold() {
    constexpr std::array<std::string_view, 6> Names{"trace", "debug", "info",
                                                    "warning", "error", "critical"};
    constexpr int Default = static_cast<int>(spdlog::level::warn);
    const char* value = std::getenv("ZYRN_GPU_LOG");
    if (value == nullptr) {
        return Default;
    }
    for (std::size_t i = 0; i < Names.size(); ++i) {
        // The match is exact and in lower case, and the index is the level: "error" gives 4, which
        // is err. "Error" matches nothing and leaves the default, warn.
        if (Names[i] == value) {
            return static_cast<int>(i);
        }
    }
    return Default;
}

// Constant-initialised, so that no first use allocates (fault handlers write
// lines), and with nothing to undo at exit: lines may be written from static
// destructors and other threads up to the moment the process ends.
static_assert(std::is_trivially_destructible_v<std::mutex>);
constinit std::mutex output_lock;

std::mutex& OutputLock() {
    return output_lock;
}

} // namespace

bool ShouldLog(spdlog::level level) {
    static const int threshold = ReadThreshold();
    return static_cast<int>(level) >= threshold;
}

void WriteFormatted(std::string_view log_class, spdlog::level level, const char* file, int line,
                    const char* function, std::string_view message) {
    const char* slash = std::strrchr(file, '/');
    const char* file_name = slash != nullptr ? slash + 1 : file;
    const auto index = static_cast<std::size_t>(level);
    const char* level_name = index < LevelNames.size() ? LevelNames[index] : "Unknown";
    // Taken only once the names are worked out, so that it is held just for the output. The views
    // need not end in a null, so they are printed by length.
    std::scoped_lock guard{OutputLock()};
    std::fprintf(stderr, "GPU [%.*s] <%s> %s:%d %s: %.*s\n", static_cast<int>(log_class.size()),
                 log_class.data(), level_name, file_name, line, function,
                 static_cast<int>(message.size()), message.data());
}

void Write(std::string_view log_class, spdlog::level level, const char* file, int line,
           const char* function, std::string&& message) {
    WriteFormatted(log_class, level, file, line, function, message);
}

} // namespace Common::Log
