/*
 * Finds or makes directories that belong to this user alone. IsPrivateFolder is the test the free
 * functions rest on: UserRuntimeFolder applies it to the environment's folder and, through
 * MakePrivateFolder, to its fallback. PrivateFolder instead has mkdtemp pick a fresh name.
 */
#include "platform/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace Launcher::Platform {

namespace fs = std::filesystem;

bool IsPrivateFolder(const fs::path& folder) {
    struct stat info {};
    // lstat does not follow a link, so a link to a folder fails S_ISDIR. Mode 0755 passes, 0775
    // does not.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakePrivateFolder(const fs::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    // The result of mkdir is unused because an existing folder is fine; this test decides.
    return IsPrivateFolder(folder);
}

std::optional<fs::path> UserRuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        const fs::path folder{runtime};
        if (folder.is_absolute() && IsPrivateFolder(folder)) {
            return folder;
        }
    }
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) {
        return std::nullopt;
    }
    // A fixed name in a folder every user can write to could be taken by
    // someone else first: it is used only when it proves to be ours alone.
    const fs::path own = temp / fmt::format("zyrn-{}", ::geteuid());
    if (!MakePrivateFolder(own)) {
        return std::nullopt;
    }
    return own;
}

PrivateFolder::PrivateFolder(const fs::path& parent, std::string_view prefix) {
    std::error_code ignored;
    fs::create_directories(parent, ignored);
    std::string pattern = (parent / (std::string{prefix} + "XXXXXX")).string();
    // mkdtemp overwrites the six X in place, so pattern ends as the real path.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path = pattern;
    } else {
        error = std::error_code{errno, std::system_category()};
    }
}

void PrivateFolder::Remove() {
    if (!path.empty()) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        path.clear();
    }
}

} // namespace Launcher::Platform
