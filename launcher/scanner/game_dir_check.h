// The test whether a folder holds the game: its executable, its description
// file and one of its module, data or language folders, under the letter
// cases the game's releases use.
#pragma once

#include <filesystem>

namespace Launcher::scanner {

// True when `folder` is a game folder: eboot.bin (else EBOOT.BIN) is a
// regular file of at least 1000000 bytes, the first of sce_sys/param.sfo,
// sce_sys/PARAM.SFO, SCE_SYS/param.sfo and SCE_SYS/PARAM.SFO that is a
// regular file has at least 100 bytes, and a module, EXEC, data or language
// folder exists. Links are followed.
bool is_valid_game_dir(const std::filesystem::path& folder);

} // namespace Launcher::scanner
