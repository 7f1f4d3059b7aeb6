#include "discord_rpc/game_files.h"

#include <algorithm>
#include <array>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/read_file.h"
#include "text/unicode.h"

namespace Launcher::discord_rpc {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 2> SaveFolders{"user/savedata", "zyrn-linux/user/savedata"};
constexpr std::array<std::string_view, 2> GameLogs{"zyrn_log.txt", "zyrn-linux/zyrn_log.txt"};
// The game's own folder inside a user folder, looked at before the user folder itself.
constexpr std::string_view GameSaveFolder = "CUSA10000";
constexpr std::string_view SaveFolderSuffix = ".sce_sys";
constexpr std::string_view SystemSaveFolderPrefix = "USERDATA";
constexpr std::size_t MinSaveFolderNameBytes = 8;
constexpr std::string_view ParamFile = "param.bin";

// The save record's two fields in param.bin.
constexpr std::size_t SubtitleOffset = 128;
constexpr std::size_t DetailOffset = 256;
constexpr std::size_t FieldBytes = 128;

// Both log markers hold it: lines without it are not looked at.
constexpr std::string_view WadMark = "WAD";
constexpr std::string_view StatsMarker = "WAD_STATS: WAD ";
constexpr std::string_view PathMarker = "/WAD/PS4_LE/";
// Archive names in the path form that are no levels.
constexpr std::array<std::string_view, 2> NonLevelArchives{"REGION", "DEPENDENCYGRAPH"};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

UniqueDir OpenDir(const fs::path& path) {
    return UniqueDir{::opendir(path.c_str())};
}

// The entry names of an open folder but "." and "..", in byte order.
std::vector<std::string> EntryNames(DIR* dir) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    std::ranges::sort(names);
    return names;
}

bool IsSaveFolderName(std::string_view name) {
    return name.size() >= MinSaveFolderNameBytes && name.ends_with(SaveFolderSuffix) &&
           !name.starts_with(SystemSaveFolderPrefix) && Text::IsValidUtf8(name);
}

bool Newer(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The newest file seen so far; a later one must be strictly newer.
class NewestFile {
public:
    // `path` gives the file's path, made only when it is the newest so far.
    template <typename PathMaker>
    void Consider(const struct stat& info, PathMaker&& path) {
        if (!S_ISREG(info.st_mode)) {
            return;
        }
        if (!newest || Newer(info.st_mtim, modified)) {
            newest = path();
            modified = info.st_mtim;
        }
    }
    std::optional<fs::path> Take() { return std::move(newest); }

private:
    std::optional<fs::path> newest;
    timespec modified{};
};

// The saves directly inside one folder.
void ConsiderSavesIn(const fs::path& folder, NewestFile& newest) {
    const UniqueDir dir = OpenDir(folder);
    if (!dir) {
        return;
    }
    const int dir_fd = ::dirfd(dir.get());
    std::string param; // "<save folder>/param.bin", its storage kept from save to save
    for (const std::string& name : EntryNames(dir.get())) {
        if (!IsSaveFolderName(name)) {
            continue;
        }
        param.assign(name).append("/").append(ParamFile);
        struct stat info {};
        if (::fstatat(dir_fd, param.c_str(), &info, 0) == 0) {
            newest.Consider(info, [&] { return folder / param; });
        }
    }
}

bool IsDirectory(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A field of param.bin: up to its first NUL, valid UTF-8, trimmed.
std::string FieldText(std::string_view bytes, std::size_t offset) {
    std::string_view field = bytes.substr(offset, FieldBytes);
    field = field.substr(0, field.find('\0'));
    const std::string valid = Text::ReplaceInvalidUtf8(field);
    return std::string{Text::TrimUnicodeWhitespace(valid)};
}

std::string_view FirstWord(std::string_view text) {
    const auto words = Text::SplitUnicodeWhitespace(text);
    return words.empty() ? std::string_view{} : words.front();
}

// The level code of one log line, if it names one.
std::optional<std::string> LevelCode(std::string_view raw_line) {
    const std::string valid = Text::ReplaceInvalidUtf8(raw_line);
    const std::string_view line = Text::TrimUnicodeWhitespace(valid);
    if (const std::size_t at = line.find(StatsMarker); at != std::string_view::npos) {
        const std::string_view word = FirstWord(line.substr(at + StatsMarker.size()));
        return word.empty() ? std::nullopt : std::optional<std::string>{word};
    }
    if (const std::size_t at = line.find(PathMarker); at != std::string_view::npos) {
        std::string_view name = line.substr(at + PathMarker.size());
        name = name.substr(0, name.find('.'));
        const std::string_view word = FirstWord(name);
        if (word.empty() || std::ranges::find(NonLevelArchives, word) != NonLevelArchives.end()) {
            return std::nullopt;
        }
        return std::string{word};
    }
    return std::nullopt;
}

} // namespace

std::vector<fs::path> CandidateBases(const fs::path& base_dir) {
    std::vector<fs::path> bases{base_dir};
    // "a/b/" has the parent "a", as "a/b" does.
    const fs::path trimmed = base_dir.has_filename() || !base_dir.has_relative_path()
                                 ? base_dir
                                 : base_dir.parent_path();
    if (trimmed.has_relative_path()) {
        bases.push_back(trimmed.parent_path());
    }
    std::error_code error;
    if (fs::path current = fs::current_path(error); !error) {
        bases.push_back(std::move(current));
    }
    return bases;
}

std::optional<fs::path> FindNewestSave(std::span<const fs::path> bases) {
    NewestFile newest;
    for (const fs::path& base : bases) {
        for (const std::string_view save_folder : SaveFolders) {
            const fs::path save_data = base / save_folder;
            const UniqueDir dir = OpenDir(save_data);
            if (!dir) {
                continue;
            }
            for (const std::string& user : EntryNames(dir.get())) {
                const fs::path user_folder = save_data / user;
                if (!IsDirectory(user_folder)) {
                    continue;
                }
                ConsiderSavesIn(user_folder / GameSaveFolder, newest);
                ConsiderSavesIn(user_folder, newest);
            }
        }
    }
    return newest.Take();
}

std::optional<SaveRecord> ReadSaveRecord(const fs::path& param_bin) {
    std::string bytes;
    if (Platform::ReadRegularFileHead(param_bin, SaveRecordBytes, bytes) ||
        bytes.size() < SaveRecordBytes) {
        return std::nullopt;
    }
    SaveRecord record{FieldText(bytes, SubtitleOffset), FieldText(bytes, DetailOffset)};
    if (record.subtitle.empty()) {
        return std::nullopt;
    }
    return record;
}

std::optional<fs::path> FindNewestLog(std::span<const fs::path> bases) {
    NewestFile newest;
    for (const fs::path& base : bases) {
        for (const std::string_view log : GameLogs) {
            const fs::path path = base / log;
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0) {
                newest.Consider(info, [&] { return path; });
            }
        }
    }
    return newest.Take();
}

std::vector<std::string> ReadWadList(const fs::path& log) {
    std::string tail;
    if (Platform::ReadRegularFileTail(log, LogTailBytes, tail)) {
        return {};
    }
    return WadListFromLog(tail);
}

std::vector<std::string> WadListFromLog(std::string_view text) {
    std::vector<std::string> wads;
    // Only lines holding the common mark can name a level; replacing bad
    // bytes never makes or breaks a line or an ASCII mark, so each such line
    // is decoded on its own.
    for (std::size_t at = text.find(WadMark); at != std::string_view::npos;
         at = text.find(WadMark, at)) {
        const std::size_t line_start = text.rfind('\n', at) + 1; // npos + 1 is 0
        const std::size_t line_end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(line_start, line_end - line_start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (auto code = LevelCode(line)) {
            wads.push_back(std::move(*code));
        }
        at = line_end; // the search goes on from the next line
    }
    return wads;
}

} // namespace Launcher::discord_rpc
