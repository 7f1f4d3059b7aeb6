#include "platform/read_file.h"

#include <array>
#include <cerrno>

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

std::error_code ReadToEnd(int fd, std::string& content) {
    std::array<char, ReadChunkBytes> chunk{};
    while (true) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got == 0) {
            return {};
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        content.append(chunk.data(), static_cast<std::size_t>(got));
    }
}
} // namespace

std::error_code ReadWholeFile(const std::filesystem::path& path, std::string& content) {
    content.clear();
    const UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.Valid()) {
        return LastError();
    }
    return ReadToEnd(file.Get(), content);
}

std::error_code ReadRegularFile(const std::filesystem::path& path, std::string& content) {
    content.clear();
    // Non-blocking so that opening a pipe returns at once; reads of a regular
    // file are unaffected by the flag.
    const UniqueFd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (!file.Valid()) {
        return LastError();
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory
                                                          : std::errc::invalid_argument);
    }
    // One allocation for the whole file rather than a copy per doubling; a
    // file that grows meanwhile is still read to its end.
    content.reserve(static_cast<std::size_t>(info.st_size));
    return ReadToEnd(file.Get(), content);
}

std::optional<std::string> ReadTextLossy(const std::filesystem::path& path) {
    std::string content;
    if (ReadWholeFile(path, content)) {
        return std::nullopt;
    }
    return Text::ReplaceInvalidUtf8(content);
}

} // namespace Launcher::Platform
