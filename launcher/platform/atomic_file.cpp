#include "platform/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace Launcher::Platform {
namespace {

constexpr int MaxNameAttempts = 16;
constexpr mode_t NewFileMode = 0666;

std::error_code LastError() {
    return {errno, std::system_category()};
}

// The lock of one file, created on first use and kept for the process's life
// (the launcher rewrites only a handful of files).
std::mutex& FileLock(const std::filesystem::path& path) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks; // guarded by registry_mutex
    std::error_code error;
    std::filesystem::path key = std::filesystem::absolute(path, error);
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

} // namespace

std::error_code WriteFileAtomically(const std::filesystem::path& path, std::string_view content) {
    static std::atomic<unsigned> name_counter{0};
    std::scoped_lock file_lock{FileLock(path)};

    // A name unique to this process and call, so writers in other processes
    // never share a temporary file.
    std::filesystem::path temporary;
    UniqueFd fd;
    for (int attempt = 0; attempt < MaxNameAttempts && !fd.Valid(); ++attempt) {
        temporary = path;
        temporary += fmt::format(".tmp-{}-{}", ::getpid(), name_counter.fetch_add(1));
        fd.Reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NewFileMode));
        if (!fd.Valid() && errno != EEXIST) {
            return LastError();
        }
    }
    if (!fd.Valid()) {
        return std::make_error_code(std::errc::file_exists);
    }

    std::error_code error = WriteAll(fd.Get(), content);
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

} // namespace Launcher::Platform
