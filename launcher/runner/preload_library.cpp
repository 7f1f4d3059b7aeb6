#include "runner/preload_library.h"

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/private_folder.h"
#include "platform/read_file.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CopyName = "zyrn_libinput.so";

// A path that LD_PRELOAD would split.
bool SplitsPreloadList(std::string_view path) {
    return path.find_first_of(" :") != std::string_view::npos;
}

struct CopyFolder {
    fs::path path;
    bool private_in_shared; // made by us with mode 0700 inside a shared folder
};

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string{value};
}

std::vector<CopyFolder> Candidates(const PreloadCopyPlaces& places) {
    std::vector<CopyFolder> folders;
    if (places.xdg_runtime_dir) {
        folders.push_back({*places.xdg_runtime_dir, false});
    }
    // A fixed name in a folder every user can write to could be taken by
    // someone else first; the user's own folder there is checked like any.
    folders.push_back({places.shared_temp / fmt::format("zyrn-{}", ::geteuid()), true});
    if (places.home) {
        folders.push_back({fs::path{*places.home} / ".local" / "share" / "zyrn", false});
    }
    return folders;
}

bool PrepareFolder(const CopyFolder& folder) {
    std::error_code ignored;
    if (folder.private_in_shared) {
        return Platform::MakePrivateFolder(folder.path);
    }
    fs::create_directories(folder.path, ignored);
    return Platform::IsPrivateFolder(folder.path);
}

// A link to the library, put in place under a temporary name so an existing
// entry is replaced, never followed.
bool LinkInPlace(const fs::path& library, const fs::path& destination) {
    static std::atomic<unsigned> counter{0};
    fs::path temporary = destination;
    temporary += fmt::format(".link-{}-{}", ::getpid(), counter.fetch_add(1));
    if (::symlink(library.c_str(), temporary.c_str()) != 0) {
        return false;
    }
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

PreloadCopyPlaces preload_copy_places() {
    return PreloadCopyPlaces{
        .xdg_runtime_dir = Environment("XDG_RUNTIME_DIR"),
        .home = Environment("HOME"),
    };
}

std::optional<fs::path> preload_library_path(const fs::path& base) {
    return preload_library_path(base, preload_copy_places());
}

std::optional<fs::path> preload_library_path(const fs::path& base,
                                             const PreloadCopyPlaces& places) {
    const fs::path library = base / "bin" / "lib" / "libzyrninput.so";
    std::error_code error;
    if (!fs::is_regular_file(library, error)) {
        return std::nullopt;
    }
    if (!SplitsPreloadList(library.native())) {
        return library;
    }
    std::string content;
    const bool readable = !Platform::ReadWholeFile(library, content);
    for (const CopyFolder& folder : Candidates(places)) {
        if (!folder.path.is_absolute() || SplitsPreloadList(folder.path.native()) ||
            !PrepareFolder(folder)) {
            continue;
        }
        // Written whole under a temporary name and renamed into place: the
        // copy never goes through what already stands at that name, and a game
        // still running from the old copy keeps it.
        const fs::path destination = folder.path / CopyName;
        if ((readable && !Platform::WriteFileAtomically(destination, content,
                                                        Platform::AtLink::ReplaceLink)) ||
            LinkInPlace(library, destination)) {
            return destination;
        }
    }
    return library;
}

} // namespace Launcher::runner
