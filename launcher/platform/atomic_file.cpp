#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace Launcher::Platform {
namespace {

namespace fs = std::filesystem;

constexpr int MaxNameAttempts = 16;
constexpr mode_t NewFileMode = 0666;
constexpr mode_t PermissionBits = 07777;
// As the kernel's own limit on a path's links.
constexpr int MaxLinkHops = 40;

std::error_code LastError() {
    return {errno, std::system_category()};
}

// The lock of one file, created on first use and kept for the process's life
// (the launcher rewrites only a handful of files). Never destroyed: detached
// threads (the trophy watcher) may still save while the process exits.
std::mutex& FileLock(const fs::path& path) {
    static std::mutex& registry_mutex = *new std::mutex;
    // guarded by registry_mutex
    static auto& locks = *new std::map<std::string, std::unique_ptr<std::mutex>>;
    std::error_code error;
    fs::path key = fs::absolute(path, error);
    if (error) {
        key = path;
    }
    std::scoped_lock lock{registry_mutex};
    auto& slot = locks[key.lexically_normal().string()];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

std::error_code WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Fills the freshly created temporary file, flushes it and renames it over
// `path`; the temporary file is removed when any of that fails.
std::error_code FinishReplacement(UniqueFd fd, const fs::path& temporary, const fs::path& path,
                                  std::string_view content, std::optional<mode_t> mode) {
    std::error_code error;
    if (mode && ::fchmod(fd.Get(), *mode) != 0) {
        error = LastError();
    }
    if (!error) {
        error = WriteAll(fd.Get(), content);
    }
    // Flushed before the rename, so a crash cannot leave an empty file in
    // place of the old one.
    if (!error && ::fsync(fd.Get()) != 0) {
        error = LastError();
    }
    if (::close(fd.Release()) != 0 && !error) {
        error = LastError();
    }
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = LastError();
    }
    if (error) {
        ::unlink(temporary.c_str());
    }
    return error;
}

} // namespace

std::error_code FollowLinks(const fs::path& path, fs::path& target) {
    target = path;
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return {};
        }
        std::error_code error;
        const fs::path next = fs::read_symlink(target, error);
        if (error) {
            return error;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

std::error_code WriteFileAtomically(const fs::path& path, std::string_view content,
                                    AtLink at_link) {
    static std::atomic<unsigned> name_counter{0};
    fs::path target = path;
    if (at_link == AtLink::ReplaceTarget) {
        if (const std::error_code error = FollowLinks(path, target)) {
            return error;
        }
    }
    std::scoped_lock file_lock{FileLock(target)};

    // A rename needs no right to the old file, but a plain write would: a
    // file this process may not write is refused, not replaced.
    std::optional<mode_t> kept_mode;
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return LastError();
        }
        kept_mode = info.st_mode & PermissionBits;
    }

    // A name unique to this process and call, so writers in other processes
    // never share a temporary file.
    fs::path temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < MaxNameAttempts && !fd.Valid(); ++attempt) {
        temporary = target;
        temporary += fmt::format(".tmp-{}-{}", ::getpid(), name_counter.fetch_add(1));
        fd.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode));
        if (!fd.Valid() && errno != EEXIST) {
            return LastError();
        }
    }
    if (!fd.Valid()) {
        return std::make_error_code(std::errc::file_exists);
    }
    return FinishReplacement(std::move(fd), temporary, target, content, kept_mode);
}

std::error_code ReplaceThroughFile(const fs::path& path, const fs::path& temporary,
                                   std::string_view content, mode_t mode) {
    // A file left at the name by an earlier run is stale; a link there is
    // removed, never written through.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
        return LastError();
    }
    UniqueFd fd{
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!fd.Valid()) {
        return LastError();
    }
    return FinishReplacement(std::move(fd), temporary, path, content, mode);
}

} // namespace Launcher::Platform
