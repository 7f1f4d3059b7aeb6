/*
 * Finds the engine at fixed places under the base folder, or a named file anywhere in a folder
 * tree. The filesystem checks use their error-code forms, so an entry that cannot be examined
 * counts as no match instead of throwing.
 */
#include "runner/engine_binary.h"

namespace Launcher::runner {

namespace fs = std::filesystem;

std::optional<fs::path> find_engine_binary(const fs::path& base) {
    for (const fs::path& folder : {base / "bin", base / "out", base}) {
        for (const std::string_view name : EngineFileNames) {
            const fs::path candidate = folder / name;
            std::error_code error;
            if (fs::is_regular_file(candidate, error)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_file_recursive(const fs::path& folder, std::string_view name) {
    std::error_code error;
    fs::directory_iterator entries{folder, error};
    for (; !error && entries != fs::directory_iterator{}; entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        std::error_code ignored;
        if (entry.path().filename() == name && entry.is_regular_file(ignored)) {
            return entry.path();
        }
        // symlink_status does not follow links, so a link back to a parent folder cannot make the
        // recursion endless.
        if (entry.symlink_status(ignored).type() == fs::file_type::directory) {
            if (auto found = find_file_recursive(entry.path(), name)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

} // namespace Launcher::runner
