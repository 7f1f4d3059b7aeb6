// Editors for the game's hand-editable settings files, held in memory as
// text: each changes the lines of one name and leaves every other line as it
// was, bytes that are not UTF-8 included. None of them fails.
#pragma once

#include <string>
#include <string_view>

namespace Launcher::tuner {

// Makes run.sh export `name` as `value`, double-quoted and escaped so the
// shell reads back exactly `value`: rewrites the first export line of the
// name in place, else adds one before the first "exec " or at the end. Line
// ends of other lines stay as they are. A value holding a line break is not
// written (the next edit would stop at it): the text stays, and a WARN line
// is logged.
void set_export(std::string& text, std::string_view name, std::string_view value);

// Removes every export line of `name`.
void remove_export(std::string& text, std::string_view name);

// Sets `key=value` in a key=value file: every line of the key is replaced,
// or the line is appended. Line ends become "\n", with none after the last.
void set_ini_value(std::string& text, std::string_view key, std::string_view value);

// Sets `key = value` in the TOML section `section` (`value` is written as
// given, quotes included): every line of the key in the section is replaced,
// else the line goes at the section's end, else a new section is appended.
// Line ends become "\n", with none after the last.
void set_toml_value(std::string& text, std::string_view section, std::string_view key,
                    std::string_view value);

} // namespace Launcher::tuner
