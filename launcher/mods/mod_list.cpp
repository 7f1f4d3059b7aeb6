/*
 * Builds the mod list by reading each mod folder's metadata and files, then sorting the records.
 * scan_mods hands the entries that IsModFolder accepts to ReadModInfo, which fills one ModInfo in
 * a fixed order: the folder name as default title, then mod.json, then a README only while the
 * description is still empty. The helpers write straight into that record, so a source that is
 * missing or malformed leaves what was there before.
 */
#include "mods/mod_list.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/strict_json.h"
#include "mods/mod_folder.h"
#include "platform/read_file.h"
#include "text/unicode.h"

namespace Launcher::mods {
namespace {

constexpr std::string_view ModJsonName = "mod.json";
constexpr std::array<std::string_view, 4> ReadmeNames{"README.txt", "readme.txt", "README.md",
                                                      "readme.md"};
constexpr std::array<std::string_view, 6> NonContentSuffixes{".txt", ".md",  ".json",
                                                             ".jpg", ".png", ".ini"};
constexpr std::size_t MaxSampleFiles = 3;
constexpr std::size_t ReadmeDescriptionCodePoints = 220;

constexpr std::string_view ModNamePrefix = "Mod Name :";
constexpr std::string_view AuthorPrefix = "Author :";
constexpr std::string_view DescriptionPrefix = "Description :";
constexpr std::string_view VersionPrefix = "Version :";

// The file as text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> ReadText(const std::filesystem::path& path) {
    std::string content;
    if (Platform::ReadRegularFile(path, content) || !Text::IsValidUtf8(content)) {
        return std::nullopt;
    }
    return content;
}

void ApplyModJson(const std::filesystem::path& folder, ModInfo& info) {
    const auto text = ReadText(folder / ModJsonName);
    if (!text) {
        return;
    }
    const auto json = config::ParseStrictJson(*text);
    if (!json || !json->is_object()) {
        return;
    }
    const std::array<std::pair<std::string_view, std::string*>, 4> members{{
        {"name", &info.name},
        {"author", &info.author},
        {"version", &info.version},
        {"description", &info.description},
    }};
    // Each member is taken on its own: a missing one, or a non-string such as "version": 2, keeps
    // the field's value, while an empty string does overwrite it.
    for (const auto& [key, field] : members) {
        const auto member = json->find(key);
        if (member != json->end() && member->is_string()) {
            *field = member->get<std::string>();
        }
    }
}

// The trimmed text after `prefix` when the line begins with it.
std::optional<std::string> ValueAfter(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) {
        return std::nullopt;
    }
    return std::string{Text::TrimUnicodeWhitespace(line.substr(prefix.size()))};
}

// Labels must match exactly, with the space before the colon: "Version : v2" gives "v2", while
// "Version: v2" matches nothing. For author, description and version the last matching line wins,
// even over an author or version from mod.json.
void ApplyReadmeLine(std::string_view line, ModInfo& info) {
    if (line.starts_with(ModNamePrefix)) {
        // The first title wins, and mod.json's wins over every README line.
        if (info.name == info.folder) {
            // The prefix was matched just above, so the optional holds a value here.
            info.name = *ValueAfter(line, ModNamePrefix);
        }
    } else if (auto author = ValueAfter(line, AuthorPrefix)) {
        info.author = std::move(*author);
    } else if (auto description = ValueAfter(line, DescriptionPrefix)) {
        info.description = std::move(*description);
    } else if (auto version = ValueAfter(line, VersionPrefix)) {
        info.version = std::move(*version);
    }
}

void ApplyReadme(const std::filesystem::path& folder, ModInfo& info) {
    std::optional<std::string> text;
    // The first name that reads as valid UTF-8 is used, so an unreadable README.txt still lets
    // README.md have its turn.
    for (const std::string_view name : ReadmeNames) {
        if ((text = ReadText(folder / name))) {
            break;
        }
    }
    if (!text) {
        return;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        // The search gives npos on a last line without a break, so the end is clamped before 1 is
        // added to it. For "ab\ncd" the end is 2 and 3 bytes go, then the end is 2 again and the
        // remaining 2 bytes go.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        ApplyReadmeLine(Text::TrimUnicodeWhitespace(line), info);
    }
    // With no description line, or an empty one, the start of the whole README stands in, label
    // lines included.
    if (info.description.empty()) {
        info.description = Text::PrefixCodePoints(*text, ReadmeDescriptionCodePoints);
    }
}

ModInfo ReadModInfo(const std::filesystem::path& folder,
                    const std::vector<std::string>& disabled_mods) {
    ModInfo info;
    info.folder = ModFolderName(folder);
    info.name = info.folder;
    ApplyModJson(folder, info);
    // A description from mod.json keeps the README closed altogether, so its title, author and
    // version are not read either.
    if (info.description.empty()) {
        ApplyReadme(folder, info);
    }
    count_mod_files(folder, info.file_count, info.sample_files);
    // The folder name is tested, not the display name, which metadata may have changed.
    info.enabled = !IsDisabled(info.folder, disabled_mods);
    return info;
}

bool IsContentFile(const std::string& name) {
    const std::string lowered = Text::ToLowerUnicode(name);
    return std::ranges::none_of(NonContentSuffixes,
                                [&](std::string_view suffix) { return lowered.ends_with(suffix); });
}

} // namespace

void count_mod_files(const std::filesystem::path& folder, std::uint64_t& count,
                     std::vector<std::string>& sample_files) {
    ForEachFileOnce(folder, [&](const std::filesystem::path& path) {
        const std::string name = path.filename().native();
        if (IsContentFile(name)) {
            ++count;
            if (sample_files.size() < MaxSampleFiles) {
                sample_files.push_back(Text::ReplaceInvalidUtf8(name));
            }
        }
    });
}

std::vector<ModInfo> scan_mods(const std::filesystem::path& base_dir,
                               const std::vector<std::string>& disabled_mods) {
    // Each mod with its sort key: the name lower-cased, compared as bytes.
    std::vector<std::pair<std::string, ModInfo>> keyed;
    std::error_code error;
    for (std::filesystem::directory_iterator it{mods_dir(base_dir), error}, end;
         !error && it != end; it.increment(error)) {
        if (IsModFolder(it->path())) {
            ModInfo mod = ReadModInfo(it->path(), disabled_mods);
            // std::move is only a cast here: the record is moved when the pair is built, after the
            // key has been computed from its name.
            keyed.emplace_back(Text::ToLowerUnicode(mod.name), std::move(mod));
        }
    }
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, ModInfo>::first);
    std::vector<ModInfo> mods;
    mods.reserve(keyed.size());
    for (auto& entry : keyed) {
        mods.push_back(std::move(entry.second));
    }
    return mods;
}

} // namespace Launcher::mods
