// A game settings file read for editing, and how its switches are written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace Launcher::tuner {

struct SettingsFile {
    bool regular = false;  // the path names a regular file (links followed)
    std::string text;      // its content, when read
    std::error_code error; // set when a regular file cannot be read as UTF-8 text
};

SettingsFile ReadSettingsFile(const std::filesystem::path& path);

// The text to edit: the file's bytes, kept as they are where they are not
// UTF-8, since the editors change only the lines of their own keys and so
// one bad byte costs no other line; `default_text` when there is no regular
// file; empty when it cannot be read.
std::string ReadTextToEdit(const std::filesystem::path& path, std::string_view default_text);

inline std::string_view OneZero(bool on) {
    return on ? "1" : "0";
}

inline std::string_view TrueFalse(bool on) {
    return on ? "true" : "false";
}

} // namespace Launcher::tuner
