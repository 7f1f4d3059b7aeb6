// The stand-in engine as the launcher starts it:
//   <boot-linked.bin> --patches <patches.bin> --app0 <folder> --user <folder> --timeout 0
// It prints the stick scancodes it holds, writes what it was given (arguments,
// working folder, environment) to <user>/standin_dump.json, checks the magics
// of the two input files, starts its own log <user>/log/quarn_log.txt and
// then plays the script in ZYRN_STANDIN_SCRIPT: one step a line,
//   out:TEXT    TEXT and a line feed on standard output, written at once
//   err:TEXT    the same on standard error
//   log:TEXT    a line appended to the engine's log
//   sleep:MS    a pause
//   window      starts libzyrngpu, which opens the game window
//   exit:N      ends with status N
//   signal:N    ends by signal N
// Without an exit or signal step it ends with status 0. A wrong command line
// ends with status 2, a bad input file with 3, a bad script step with 4.
#pragma once

namespace StandinEngine {

// The command line has the launcher's shape: its second argument is "--patches".
bool IsLauncherCommandLine(int argc, char** argv);

[[noreturn]] void RunLauncherMode(int argc, char** argv);

} // namespace StandinEngine
