/*
 * Builds the error dialog's record by looking up three keys in the given language and copying the
 * error text unchanged, so the record owns its strings.
 */
#include "app/error_modal.h"

namespace Launcher::app {

ErrorModal TranslatedErrorModal(i18n::Language language, std::string_view title_key,
                                std::string_view summary_key, std::string_view hint_key,
                                std::string_view details) {
    return {.title = std::string{i18n::tr(language, title_key)},
            .summary = std::string{i18n::tr(language, summary_key)},
            .details = std::string{details},
            .hint = std::string{i18n::tr(language, hint_key)}};
}

} // namespace Launcher::app
