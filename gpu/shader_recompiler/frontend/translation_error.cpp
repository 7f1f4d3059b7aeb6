/*
 * Builds one text for both the critical log line and the exception, so what() returns the same
 * words the log received.
 */
#include "shader_recompiler/frontend/translation_error.h"

#include "common/logging/log.h"

namespace Shader {

void ThrowTranslationError(std::string_view headline, std::optional<std::string> message,
                           const char* file, int line, const char* function) {
    std::string text{headline};
    if (message) {
        text += '\n';
        text += *message;
    }
    // The level filter can drop only the log line; the throw below happens either way.
    if (Common::Log::ShouldLog(spdlog::level::critical)) {
        // Passes a copy, as the throw still needs text.
        Common::Log::Write(Common::Log::Class::Debug, spdlog::level::critical, file, line,
                           function, std::string{text});
    }
    throw TranslationError(text);
}

} // namespace Shader
