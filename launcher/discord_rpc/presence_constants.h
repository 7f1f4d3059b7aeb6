// What identifies the launcher at the chat service, where its pictures live,
// and the package ids under which the chat clients keep their sockets.
#pragma once

#include <string_view>

#include "config/launcher_config.h"

namespace Launcher::discord_rpc {

// The launcher's application at the chat service; the configuration's
// `discord_client_id` defaults to the same value, but nothing reads that.
inline constexpr std::string_view ApplicationId = config::BuiltInDiscordClientId;

inline constexpr std::string_view GameTitle = "Skarvald III: Remastered";

// The large picture is the application's icon on the chat service's content
// host: https://<host>/app-icons/<application id>/<icon hash>.png.
inline constexpr std::string_view ContentHost = "cdn.discordapp.com";
inline constexpr std::string_view IconHash = "7c1e4f0a9b3d52e86f14a0c9d7b2e35a";

// The small picture is the launcher's logo, a raw file of its repository.
inline constexpr std::string_view RawFileHost = "raw.githubusercontent.com";
inline constexpr std::string_view LogoPath = "/halvex/zyrn_launcher/main/zyrn.png";

// Flatpak application ids of the two clients whose sockets are looked for.
inline constexpr std::string_view DiscordFlatpakId = "com.discordapp.Discord";
inline constexpr std::string_view VesktopFlatpakId = "dev.vencord.Vesktop";

} // namespace Launcher::discord_rpc
