// The activity the launcher shows while no game is followed.
#pragma once

#include <string_view>

#include "discord_rpc/presence_command.h"

namespace Launcher::discord_rpc {

// Posts GameStopped, then the main-menu activity in the language of
// `language_code`. Failed sends are ignored.
void show_main_menu(const PresenceSender& sender, std::string_view language_code);

} // namespace Launcher::discord_rpc
