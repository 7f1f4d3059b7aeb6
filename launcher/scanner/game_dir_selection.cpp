#include "scanner/game_dir_selection.h"

#include "app/artwork.h"
#include "app/launcher_app.h"
#include "i18n/i18n.h"
#include "scanner/game_dir_check.h"
#include "scanner/start_scripts.h"
#include "text/unicode.h"

namespace Launcher::scanner {

void apply_game_dir(app::LauncherApp& app, const std::filesystem::path& folder,
                    app::TextureFactory& gui) {
    app.config.game_dir = Text::ReplaceInvalidUtf8(folder.native());
    // The scripts get the same text: a run.sh that is not UTF-8 could no
    // longer be read to write the settings.
    update_start_scripts(app.base_dir, app.config.game_dir);
    static_cast<void>(app.config.save(app.base_dir));
    app.game_dir_valid = is_valid_game_dir(app.config.game_dir);
    app::load_artwork(app, gui);
    app.scan_found_nothing = false;
    app.status_is_error = !app.game_dir_valid;
    app.status_message =
        std::string{i18n::tr(app.ui_language, app.game_dir_valid ? "game_valid" : "game_invalid")};
}

} // namespace Launcher::scanner
