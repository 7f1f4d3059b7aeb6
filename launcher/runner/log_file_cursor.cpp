#include "runner/log_file_cursor.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace Launcher::runner {
namespace {

// Room for a read of new text after a held-back partial line.
constexpr std::size_t BufferBytes = 2 * LogFileCursor::MaxLineBytes;

// The length of the piece an over-long line is cut into: MaxLineBytes, or
// less so that no UTF-8 sequence is cut in two.
std::size_t OverlongPiece(const char* text) {
    constexpr std::size_t cut = LogFileCursor::MaxLineBytes;
    for (std::size_t back = 1; back <= 4; ++back) {
        const auto byte = static_cast<unsigned char>(text[cut - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? cut - back : cut;
    }
    return cut;
}

} // namespace

LogFileCursor::LogFileCursor(std::filesystem::path path_)
    : path{std::move(path_)}, buffer{std::make_unique<char[]>(BufferBytes)} {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        offset = static_cast<std::uint64_t>(status.st_size);
    }
}

LogFileCursor::~LogFileCursor() = default;

bool LogFileCursor::ReadNewLines(const LineSink& sink) {
    // Most passes find nothing new: a file that did not grow at the last
    // read is looked at by its size first, which spares opening it. One that
    // grew is opened at once.
    if (!growing && !SizeShowsNewBytes()) {
        return true;
    }
    // Non-blocking, so that a pipe put in the file's place cannot hold the
    // follower in open().
    const Platform::UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (!file.Valid()) {
        growing = false;
        return true;
    }
    const std::uint64_t start = offset;
    bool going_on = ReadLines(file.Get(), sink);
    if (going_on && growing && offset == start) {
        // Nothing past the offset, so the file may have shrunk below it.
        struct stat status {};
        if (::fstat(file.Get(), &status) == 0 &&
            static_cast<std::uint64_t>(status.st_size) < offset) {
            offset = 0;
            going_on = ReadLines(file.Get(), sink);
        }
    }
    growing = offset != start;
    return going_on;
}

bool LogFileCursor::SizeShowsNewBytes() {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size < offset) {
        offset = 0; // truncated or replaced
    }
    return !S_ISREG(status.st_mode) || size != offset;
}

bool LogFileCursor::ReadLines(int file, const LineSink& sink) {
    char* const data = buffer.get();
    std::size_t filled = 0; // bytes in the buffer, from the file position `offset`
    for (bool at_end = false; !at_end;) {
        const std::size_t room = BufferBytes - filled;
        const ssize_t got = ::pread(file, data + filled, room, static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read error ends the reading as the end of the file does; a short
        // read is the end of what has been written so far.
        at_end = got <= 0 || static_cast<std::size_t>(got) < room;
        filled += got > 0 ? static_cast<std::size_t>(got) : 0;

        std::size_t taken = 0;
        if (const void* last_feed = ::memrchr(data, '\n', filled)) {
            taken = static_cast<std::size_t>(static_cast<const char*>(last_feed) - data) + 1;
            if (!sink({data, taken})) {
                return false;
            }
        }
        while (filled - taken >= MaxLineBytes) {
            const std::size_t piece = OverlongPiece(data + taken);
            if (!sink({data + taken, piece})) {
                return false;
            }
            taken += piece;
        }
        offset += taken;
        std::memmove(data, data + taken, filled - taken);
        filled -= taken;
    }
    return true;
}

} // namespace Launcher::runner
