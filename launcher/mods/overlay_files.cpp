/*
 * Deletes trees and copies single files through open descriptors, passing data in chunks. Removal
 * opens the parent folder, then descends recursively, each level naming its entries relative to
 * the folder it holds open. Copying checks the source, creates a new destination, streams the
 * content and sets the permission bits last. Calls share no state, and only copying reports
 * failure.
 */
#include "mods/overlay_files.h"

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace Launcher::mods {
namespace {

constexpr std::size_t CopyChunkBytes = 256 * 1024;
// Leaves out the set-user-ID, set-group-ID and sticky bits: a source mode of 04755 gives 0755.
constexpr mode_t PermissionBits = 0777;
constexpr mode_t PrivateFileMode = 0600;

using Platform::UniqueFd;

// The names in the open folder, read before anything in it is removed.
std::vector<std::string> ListNames(int folder_fd) {
    std::vector<std::string> names;
    // closedir also closes the descriptor behind the listing, so it gets a duplicate and the
    // caller's stays open for the removals.
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) {
        return names;
    }
    DIR* const listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

// Removes the entry `name` of the folder open as `parent_fd`. Everything is
// addressed relative to an open folder, so a link met on the way is only
// ever unlinked.
void RemoveAt(int parent_fd, const char* name) {
    // Linux answers EISDIR for a real folder, the one case that goes on; a link to a folder is
    // already gone here.
    if (::unlinkat(parent_fd, name, 0) == 0 || errno != EISDIR) {
        return;
    }
    {
        // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the unlink
        // attempt.
        const UniqueFd folder{
            ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (!folder.Valid()) {
            return;
        }
        for (const std::string& child : ListNames(folder.Get())) {
            RemoveAt(folder.Get(), child.c_str());
        }
    }
    ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A write may take less than asked: 100000 of 262144 bytes leaves 162144 for the next
        // pass.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool CopyContent(int source_fd, int destination_fd) {
    std::vector<char> chunk(CopyChunkBytes);
    while (true) {
        const ssize_t got = ::read(source_fd, chunk.data(), chunk.size());
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (!WriteAll(destination_fd, chunk.data(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

} // namespace

void RemoveTreeNoFollow(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    const UniqueFd parent_fd{::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (parent_fd.Valid()) {
        RemoveAt(parent_fd.Get(), path.filename().c_str());
    }
}

bool CopyFileExclusive(const std::filesystem::path& source,
                       const std::filesystem::path& destination) {
    const UniqueFd input{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    // Checked on the open descriptor, so the file examined is the one copied.
    if (!input.Valid() || ::fstat(input.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const UniqueFd output{::open(destination.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 PrivateFileMode)};
    if (!output.Valid()) {
        return false;
    }
    // fchmod is not subject to the umask, so the bits arrive exactly. O_EXCL proved the file new,
    // so the unlink on failure removes only this call's own file.
    if (!CopyContent(input.Get(), output.Get()) ||
        ::fchmod(output.Get(), info.st_mode & PermissionBits) != 0) {
        ::unlink(destination.c_str());
        return false;
    }
    return true;
}

} // namespace Launcher::mods
