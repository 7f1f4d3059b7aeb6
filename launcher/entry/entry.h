// The entry of zyrn-launcher: finds the base folder, points the launcher log
// at it, writes the start banner and runs one mode chosen by the command
// line: settings (apply the stored settings), play (start the game and wait
// for it) or the launcher window.
#pragma once

#include <span>
#include <string>

namespace Launcher::launcher {

enum class Mode { Settings, Play, Window };

// "--apply-settings" anywhere gives settings mode, else "-p", "--start" or
// "--play" play mode, else the window. Whole arguments, compared byte for
// byte; every other argument is ignored.
Mode ChooseMode(std::span<const std::string> args);

// Runs the launcher on the process's arguments (the program path first) and
// returns the process exit status. Call once, on the main thread, before any
// other launcher thread exists.
int main(int argc, char** argv);

} // namespace Launcher::launcher
