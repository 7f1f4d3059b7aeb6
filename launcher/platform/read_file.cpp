#include "platform/read_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "text/unicode.h"

namespace Launcher::Platform {

namespace {
constexpr std::size_t ReadChunkBytes = 64 * 1024;

std::error_code LastError() {
    return {errno, std::system_category()};
}

// Reads from the descriptor's position until the end of the file or until
// `max_bytes` have been read, straight into the string's storage, which
// starts at `expected` bytes (what the file's size promises) and grows when
// the file holds more.
std::error_code ReadUpTo(int fd, std::size_t max_bytes, std::size_t expected,
                         std::string& content) {
    // One byte beyond what is expected, so that the read which finds the end
    // needs no larger string.
    content.resize(std::min(max_bytes, std::max(expected + 1, ReadChunkBytes)));
    std::size_t done = 0;
    while (done < max_bytes) {
        if (done == content.size()) {
            content.resize(std::min(max_bytes, 2 * content.size()));
        }
        const ssize_t got = ::read(fd, content.data() + done, content.size() - done);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            content.resize(done);
            return LastError();
        }
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    return {};
}

constexpr std::size_t Unlimited = std::numeric_limits<std::size_t>::max();

// Opens a path that must name a regular file (links followed) and gives its
// status. Non-blocking so that opening a pipe returns at once; reads of a
// regular file are unaffected by the flag.
std::error_code OpenRegular(const std::filesystem::path& path, UniqueFd& file, struct stat& info) {
    file.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.Valid()) {
        return LastError();
    }
    if (::fstat(file.Get(), &info) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                          : std::errc::invalid_argument);
    }
    return {};
}

} // namespace

std::error_code ReadWholeFile(const std::filesystem::path& path, std::string& content) {
    content.clear();
    const UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.Valid()) {
        return LastError();
    }
    // Kernel files show the size 0; the string then grows as they are read.
    struct stat info {};
    const std::size_t expected =
        ::fstat(file.Get(), &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    return ReadUpTo(file.Get(), Unlimited, expected, content);
}

std::error_code ReadRegularFile(const std::filesystem::path& path, std::string& content) {
    return ReadRegularFileHead(path, Unlimited, content);
}

std::error_code ReadRegularFileHead(const std::filesystem::path& path, std::size_t max_bytes,
                                    std::string& content) {
    content.clear();
    UniqueFd file;
    struct stat info {};
    if (const std::error_code error = OpenRegular(path, file, info)) {
        return error;
    }
    return ReadUpTo(file.Get(), max_bytes, static_cast<std::size_t>(info.st_size), content);
}

std::error_code ReadRegularFileTail(const std::filesystem::path& path, std::size_t max_bytes,
                                    std::string& content) {
    content.clear();
    UniqueFd file;
    struct stat info {};
    if (const std::error_code error = OpenRegular(path, file, info)) {
        return error;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t start = size > max_bytes ? size - max_bytes : 0;
    if (::lseek(file.Get(), static_cast<off_t>(start), SEEK_SET) < 0) {
        return LastError();
    }
    return ReadUpTo(file.Get(), max_bytes, size - start, content);
}

std::optional<std::string> ReadTextLossy(const std::filesystem::path& path) {
    std::string content;
    if (ReadWholeFile(path, content)) {
        return std::nullopt;
    }
    return Text::ReplaceInvalidUtf8(content);
}

std::optional<std::string> ReadUtf8File(const std::filesystem::path& path) {
    std::string content;
    if (ReadRegularFile(path, content) || !Text::IsValidUtf8(content)) {
        return std::nullopt;
    }
    return content;
}

} // namespace Launcher::Platform
