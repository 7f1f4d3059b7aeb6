/*
 * Builds the picture fields shared by the menu and in-game activities, and converts wall-clock
 * times to the whole seconds that activities carry.
 */
#include "discord_rpc/presence_command.h"

#include <fmt/format.h>

#include "discord_rpc/presence_constants.h"

namespace Launcher::discord_rpc {

PresenceState LauncherActivity() {
    return {
        .large_image =
            fmt::format("https://{}/app-icons/{}/{}.png", ContentHost, ApplicationId, IconHash),
        .large_text = std::string{GameTitle},
        .small_image = fmt::format("https://{}{}", RawFileHost, LogoPath),
    };
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point now) {
    // Floor rounds down, so half a second before 1970 gives -1, which becomes 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

} // namespace Launcher::discord_rpc
