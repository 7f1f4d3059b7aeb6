// The game folder lines of the two start scripts users may run by hand:
// run.sh's DEFAULT_GAME_DIR line (inserted before its game line when it has
// none) and start-zyrn.sh's ZYRN_GAME_DIR export. The folder is always
// written as one double-quoted shell word, so no folder name can expand or
// run anything when a script is read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Launcher::scanner {

// The game folder as a double-quoted shell word: "$<variable>/" followed by
// the part below the base folder when the folder lies inside it (compared
// component by component), else the whole path; `\`, `"`, `$` and backquote
// escaped. Nothing when the text holds a control character, which could
// split the line it is written on.
std::optional<std::string> ScriptFolderWord(std::string_view game_dir,
                                            const std::filesystem::path& base,
                                            std::string_view variable);

// run.sh with `word` as the default game folder: the first DEFAULT_GAME_DIR=
// line replaced up to its line feed; without one, a SCRIPT_DIR line, the
// DEFAULT_GAME_DIR line and a blank line inserted before the first game line,
// whose head up to the first "}" then becomes
// "game=${ZYRN_GAME_DIR:-$DEFAULT_GAME_DIR}" wherever it occurs. Otherwise
// (or without the line feed or brace needed) unchanged.
std::string EditRunScript(std::string text, std::string_view word);

// start-zyrn.sh with its first "export ZYRN_GAME_DIR=" line (up to its line
// feed) keeping the environment's value and defaulting to `word`.
std::string EditStartScript(std::string text, std::string_view word);

// Writes the game folder into run.sh and then start-zyrn.sh in the base
// folder, each replaced whole keeping its mode; a script that is missing or
// no regular file is skipped, and when run.sh cannot be read as text or
// written, start-zyrn.sh is left alone. Reports nothing, except a folder
// whose path holds a control character, which leaves both scripts as they
// are with one WARN line.
void update_start_scripts(const std::filesystem::path& base, std::string_view game_dir);

} // namespace Launcher::scanner
