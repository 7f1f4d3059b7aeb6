#include <array>
#include <string_view>

#include "app/launcher_app.h"
#include "tuner/apply_preset.h"

namespace Launcher::app {

namespace {

// Indexed by i18n::Language.
constexpr std::array<std::string_view, i18n::LanguageCount> SavedTexts{
    "Tüm ayarlar ve yapılandırma başarıyla kaydedildi & uygulandı!",
    "All settings and configuration saved & applied successfully!",
    "Alle Einstellungen und Konfigurationen erfolgreich gespeichert & angewendet!",
    "¡Todos los ajustes y configuración guardados y aplicados con éxito!",
};

} // namespace

void LauncherApp::save_settings() {
    static_cast<void>(presence_tx.Send(discord_rpc::SetEnabled{config.discord_rpc_enabled}));
    std::error_code error = tuner::apply_preset(base_dir, config);
    if (!error) {
        // A configuration that did not reach the disk would be lost at the
        // next start while the window said it was saved.
        error = config.save(base_dir);
    }
    if (error) {
        status_message = "Error: " + error.message();
        status_is_error = true;
        return;
    }
    status_message = std::string{SavedTexts[static_cast<std::size_t>(ui_language)]};
    status_is_error = false;
}

} // namespace Launcher::app
