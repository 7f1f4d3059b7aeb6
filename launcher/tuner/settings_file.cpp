/*
 * Reads a settings file whole and sorts the outcome into absent, unreadable, not UTF-8 or good,
 * from which the second function picks an editor's starting text.
 */
#include "tuner/settings_file.h"

#include "platform/read_file.h"
#include "text/unicode.h"

namespace Launcher::tuner {

SettingsFile ReadSettingsFile(const std::filesystem::path& path) {
    SettingsFile file;
    std::error_code ignored;
    // With an error code passed, a failed lookup yields false instead of throwing, so it counts as
    // no regular file.
    file.regular = std::filesystem::is_regular_file(path, ignored);
    if (!file.regular) {
        return file;
    }
    file.error = Platform::ReadRegularFile(path, file.text);
    if (!file.error && !Text::IsValidUtf8(file.text)) {
        file.error = std::make_error_code(std::errc::illegal_byte_sequence);
    }
    return file;
}

std::string ReadTextToEdit(const std::filesystem::path& path, std::string_view default_text) {
    SettingsFile file = ReadSettingsFile(path);
    if (!file.regular) {
        return std::string{default_text};
    }
    // The encoding error is set after a successful read, so the text is there.
    const bool read = !file.error || file.error == std::errc::illegal_byte_sequence;
    return read ? std::move(file.text) : std::string{};
}

} // namespace Launcher::tuner
