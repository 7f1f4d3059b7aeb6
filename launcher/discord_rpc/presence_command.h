// What the rest of the launcher tells the rich-presence worker: the activity
// record a chat client shows, and the commands posted on the worker's
// channel. Posting never waits for the worker; a send after it has ended
// fails and is ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/channel.h"

namespace Launcher::discord_rpc {

// One activity as the chat client shows it.
struct PresenceState {
    std::optional<std::int64_t> start;      // Unix seconds the game started; none in the menus
    std::string details;                    // first line: mode, difficulty or the game title
    std::string state;                      // second line: area or status
    std::optional<std::string> large_image; // picture URLs and their tooltips
    std::optional<std::string> large_text;
    std::optional<std::string> small_image;
    std::optional<std::string> small_text;

    bool operator==(const PresenceState&) const = default;
};

// The commands, in this order.

// Becomes the current activity and is sent.
struct SetActivity {
    PresenceState activity;
};

// The game was started: the worker follows its files and sends the in-game
// activity.
struct GameStarted {
    std::filesystem::path base_dir; // the launcher's base folder
    std::string language;           // the UI language code as the configuration stores it
    std::int64_t started_at = 0;    // Unix seconds
    std::uint32_t target_fps = 0;   // 0: uncapped
    bool modded = false;            // at least one mod is enabled
};

// The game is no longer followed; nothing is sent.
struct GameStopped {};

// Switches sending on or off.
struct SetEnabled {
    bool enabled = true;
};

// The followed game's texts are rebuilt in this language code.
struct SetLanguage {
    std::string language;
};

// The client's activity is cleared and the worker ends.
struct Shutdown {};

using PresenceCommand =
    std::variant<SetActivity, GameStarted, GameStopped, SetEnabled, SetLanguage, Shutdown>;

using PresenceSender = Platform::ChannelSender<PresenceCommand>;
using PresenceReceiver = Platform::ChannelReceiver<PresenceCommand>;

// An activity with the launcher's two pictures and the game title as the
// large picture's tooltip; the caller fills in the rest.
PresenceState LauncherActivity();

// Whole Unix seconds of a wall-clock time, 0 for a time before 1970: the
// `started_at` of GameStarted.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point now);

} // namespace Launcher::discord_rpc
