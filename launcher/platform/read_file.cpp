#include "platform/read_file.h"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "text/unicode.h"

namespace Launcher::Platform {

namespace {
constexpr std::size_t ReadChunkBytes = 64 * 1024;
} // namespace

std::error_code ReadWholeFile(const std::filesystem::path& path, std::string& content) {
    content.clear();
    const UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!file.Valid()) {
        return {errno, std::system_category()};
    }
    std::array<char, ReadChunkBytes> chunk{};
    while (true) {
        const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
        if (got == 0) {
            return {};
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::system_category()};
        }
        content.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

std::optional<std::string> ReadTextLossy(const std::filesystem::path& path) {
    std::string content;
    if (ReadWholeFile(path, content)) {
        return std::nullopt;
    }
    return Text::ReplaceInvalidUtf8(content);
}

} // namespace Launcher::Platform
