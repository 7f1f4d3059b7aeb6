// The text format of zyrn.ini: the rules by which each key is read into the
// settings record, the fixed order and form in which Save writes them, and
// the replacement of the file on disk. The launcher reads and writes the
// same file, so the form is kept byte for byte.
#pragma once

#include <string>
#include <string_view>

struct ZyrnSettings;

namespace ZyrnSettingsFile {

// The first line of every written file.
inline constexpr std::string_view Header = "# zyrn settings (in-game menu: Insert / R3+L2)";

// Applies one key=value pair by the rule of its key; an unknown key (compared
// whole and case-sensitive) is ignored.
void Apply(ZyrnSettings& settings, std::string_view key, const char* value);

// Reads the file at `path` line by line into `settings`. False when the file
// cannot be opened; the record is then untouched.
bool Read(ZyrnSettings& settings, const char* path);

// The whole file text for `settings`: the header and every key in order.
std::string Format(const ZyrnSettings& settings);

// Replaces the file at `path` with `text` through a temporary file in the same
// folder, so the file is always either the old or the new text in full.
// False, with the old file left as it was, when any step fails.
bool Replace(const std::string& path, std::string_view text);

} // namespace ZyrnSettingsFile
