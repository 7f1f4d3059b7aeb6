/*
 * Locates the shader cache under a base folder and counts the files in it by extension. File
 * system errors are not reported: they steer the choice of folder or end the count.
 */
#include "updater/update_records.h"

#include <array>
#include <string_view>
#include <system_error>

namespace Launcher::updater {

namespace fs = std::filesystem;

fs::path cache_dir(const fs::path& base) {
    std::error_code error;
    // The test is on the user folder, not on cache, so the returned path may not exist yet.
    if (fs::is_directory(base / "zyrn-linux" / "user", error)) {
        return base / "zyrn-linux" / "user" / "cache";
    }
    return base / "user" / "cache";
}

std::uint64_t shader_cache_installed(const fs::path& base) {
    constexpr std::array<std::string_view, 3> CacheExtensions{".spv", ".key", ".meta"};
    std::error_code error;
    const fs::path cache = cache_dir(base);
    const fs::path game = fs::is_directory(cache / "CUSA10000", error) ? cache / "CUSA10000"
                                                                       : cache / "CUSA20000";
    std::uint64_t count = 0;
    // A folder that cannot be opened sets error at once and gives 0; an error while advancing ends
    // the loop with the count reached so far.
    for (fs::directory_iterator entry{game, error}, end; !error && entry != end;
         entry.increment(error)) {
        // The extension includes its point and is compared with case: a.spv counts, a.SPV does
        // not.
        const std::string extension = entry->path().extension().string();
        for (const std::string_view wanted : CacheExtensions) {
            count += extension == wanted ? 1 : 0;
        }
    }
    return count;
}

} // namespace Launcher::updater
