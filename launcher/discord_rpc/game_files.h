// Finding and reading the game's files for the presence texts: the newest
// save's param.bin and the newest game log under each candidate base folder.
// Folders, entries and files that cannot be read are passed over.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discord_rpc/game_presence.h"

namespace Launcher::discord_rpc {

// The part of param.bin that holds the save record; nothing past it is read.
inline constexpr std::size_t SaveRecordBytes = 384;
// How much of the game log's end is read, whatever its size.
inline constexpr std::size_t LogTailBytes = 2 * 1024 * 1024;

// The base folder, its parent when it has one, and the working folder when
// it can be read.
std::vector<std::filesystem::path> CandidateBases(const std::filesystem::path& base_dir);

// The param.bin of the newest save (latest modification time; on a tie the
// one found first) among the saves of the bases' save folders. Entries of a
// folder are visited in byte order of their names.
std::optional<std::filesystem::path> FindNewestSave(std::span<const std::filesystem::path> bases);

// The save record of a param.bin. A file shorter than SaveRecordBytes, one
// that cannot be read or one with an empty subtitle gives none.
std::optional<SaveRecord> ReadSaveRecord(const std::filesystem::path& param_bin);

// The newest of the bases' game logs (same tie rule).
std::optional<std::filesystem::path> FindNewestLog(std::span<const std::filesystem::path> bases);

// The level codes in the log's last LogTailBytes, oldest first; none when it
// cannot be read.
std::vector<std::string> ReadWadList(const std::filesystem::path& log);

// The level codes of log text, in order. Bytes that are not UTF-8 read as
// U+FFFD.
std::vector<std::string> WadListFromLog(std::string_view text);

} // namespace Launcher::discord_rpc
