// The library's diagnostics: one formatted line per message on standard
// error, filtered by a threshold read once from ZYRN_GPU_LOG.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace spdlog {
// Only the level enumeration of a logging library is used; higher is more severe.
enum class level : int {
    trace = 0,
    debug = 1,
    info = 2,
    warn = 3,
    err = 4,
    critical = 5,
};
} // namespace spdlog

namespace Common::Log {

// Log classes: the dot-separated names of the areas that log.
namespace Class {
inline constexpr std::string_view Common = "Common";
inline constexpr std::string_view Common_Filesystem = "Common.Filesystem";
inline constexpr std::string_view Common_Memory = "Common.Memory";
inline constexpr std::string_view Config = "Config";
inline constexpr std::string_view Core = "Core";
inline constexpr std::string_view Debug = "Debug";
inline constexpr std::string_view Frontend = "Frontend";
inline constexpr std::string_view ImGui = "ImGui";
inline constexpr std::string_view Kernel_Event = "Kernel.Event";
inline constexpr std::string_view Lib_AvPlayer = "Lib.AvPlayer";
inline constexpr std::string_view Lib_GnmDriver = "Lib.GnmDriver";
inline constexpr std::string_view Lib_SaveDataDialog = "Lib.SaveDataDialog";
inline constexpr std::string_view Lib_VideoOut = "Lib.VideoOut";
inline constexpr std::string_view Render = "Render";
inline constexpr std::string_view Render_Recompiler = "Render.Recompiler";
inline constexpr std::string_view Render_Vulkan = "Render.Vulkan";
} // namespace Class

// True when a message of `level` passes the process-wide threshold. The
// threshold is fixed by the first call; afterwards this is one comparison.
bool ShouldLog(spdlog::level level);

// Writes one line "GPU [class] <Level> file:line function: message" to
// standard error. Does not test the threshold; callers test first.
void Write(std::string_view log_class, spdlog::level level, const char* file, int line,
           const char* function, std::string&& message);

} // namespace Common::Log

// The message is formatted only when the level passes the threshold.
#define ZYRN_LOG(log_class, lvl, ...)                                                          \
    do {                                                                                       \
        if (::Common::Log::ShouldLog(lvl)) {                                                   \
            ::Common::Log::Write(::Common::Log::Class::log_class, lvl, __FILE__, __LINE__,     \
                                 __func__, ::fmt::format(__VA_ARGS__));                        \
        }                                                                                      \
    } while (0)

#define LOG_TRACE(log_class, ...) ZYRN_LOG(log_class, ::spdlog::level::trace, __VA_ARGS__)
#define LOG_DEBUG(log_class, ...) ZYRN_LOG(log_class, ::spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(log_class, ...) ZYRN_LOG(log_class, ::spdlog::level::info, __VA_ARGS__)
#define LOG_WARNING(log_class, ...) ZYRN_LOG(log_class, ::spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(log_class, ...) ZYRN_LOG(log_class, ::spdlog::level::err, __VA_ARGS__)
#define LOG_CRITICAL(log_class, ...) ZYRN_LOG(log_class, ::spdlog::level::critical, __VA_ARGS__)
