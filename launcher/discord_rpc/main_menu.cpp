/*
 * Replaces whatever is shown with the main-menu activity by posting two commands to the worker.
 */
#include "discord_rpc/main_menu.h"

#include "discord_rpc/presence_constants.h"
#include "discord_rpc/presence_texts.h"

namespace Launcher::discord_rpc {

void show_main_menu(const PresenceSender& sender, std::string_view language_code) {
    const i18n::Language language = i18n::detect_language(language_code);
    PresenceState activity = LauncherActivity();
    activity.details = GameTitle;
    activity.state = InLanguage(MainMenuText, language);
    activity.small_text = std::string{MainMenuSummary};
    // Goes first: while a game is still followed, a poll could overwrite the menu activity with
    // in-game texts.
    sender.Send(GameStopped{});
    sender.Send(SetActivity{std::move(activity)});
}

} // namespace Launcher::discord_rpc
