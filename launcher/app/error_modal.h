// The error dialog's record: a failed launch or download, in the UI language,
// with the raw error text as details.
#pragma once

#include <string>
#include <string_view>

#include "i18n/i18n.h"

namespace Launcher::app {

struct ErrorModal {
    std::string title;
    std::string summary;
    std::string details;
    std::string hint;

    bool operator==(const ErrorModal&) const = default;
};

// The record with the translations of three keys and the error text.
ErrorModal TranslatedErrorModal(i18n::Language language, std::string_view title_key,
                                std::string_view summary_key, std::string_view hint_key,
                                std::string_view details);

} // namespace Launcher::app
