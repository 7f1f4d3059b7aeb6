// The sound and the desktop notification of a trophy unlock. Each runs its
// program on a detached thread of its own that waits for it, so neither the
// watcher nor the window ever waits for an outside program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "trophy/trophy_catalog.h"

namespace Launcher::trophy {

// Plays user/custom_trophy/trophy.wav under `base` when it is a regular file,
// else the carried pop sound, written once to the user's runtime folder.
void play_unlock_sound(const std::filesystem::path& base);

// Shows the desktop notification of trophy `id` in the language of
// `language` ("tr", "de", "es", anything else English), with the first
// icon found of user/custom_trophy/TROPnnn.PNG,
// launcher/assets/trophies/TROPnnn.PNG and launcher/assets/<grade>.png under
// `base`, else the carried icon written once to the user's runtime folder.
void spawn_notification(const std::filesystem::path& base, std::uint32_t id,
                        const TrophyDefinition& entry, std::string_view language);

// Runs the first of pw-play, paplay and aplay that can be started on `path`
// and waits for it; the others are not tried once one has started.
void sound_thread(std::filesystem::path path);

// Runs notify-send with the icon, title and body and waits for it.
void notify_thread(std::string icon, std::string title, std::string body);

// The notification's title and body.
std::string notification_title(TrophyGrade grade, std::string_view language);
std::string notification_body(const TrophyDefinition& entry, std::string_view language);

} // namespace Launcher::trophy
