#include "trophy/trophy_log_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "trophy/unlock_sources.h"

namespace Launcher::trophy {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> LogCandidates = {
    "zyrn_log.txt", "out/zyrn_log.txt", "zyrn-linux/zyrn_log.txt"};

// New log text is read this much at a time, after a held-back partial line.
constexpr std::size_t ChunkBytes = 1024 * 1024;
constexpr std::size_t BufferBytes = ChunkBytes + TrophyLogReader::MaxLineBytes;

std::string_view WithoutCarriageReturn(std::string_view line) {
    return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

// The length of a UTF-8 sequence cut short at the end of `text` (0 if none).
std::size_t IncompleteSequenceAtEnd(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;
        }
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

TrophyLogReader::TrophyLogReader(fs::path base_)
    : base{std::move(base_)}, buffer{std::make_unique<char[]>(BufferBytes)} {
    if (const auto current = CurrentLog()) {
        index = current->index;
        offset = current->size;
    }
}

TrophyLogReader::~TrophyLogReader() = default;

std::optional<TrophyLogReader::Candidate> TrophyLogReader::CurrentLog() const {
    for (std::size_t i = 0; i < LogCandidates.size(); ++i) {
        struct stat status {};
        if (::stat((base / LogCandidates[i]).c_str(), &status) == 0) {
            return Candidate{i, static_cast<std::uint64_t>(status.st_size)};
        }
    }
    return std::nullopt;
}

void TrophyLogReader::HandLines(std::string_view text,
                                const std::function<void(std::string_view line)>& sink) {
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t hit = FindTrophyWord(text, from);
        if (hit == std::string_view::npos) {
            return;
        }
        const std::size_t previous_feed = text.rfind('\n', hit);
        const std::size_t start =
            previous_feed == std::string_view::npos || previous_feed < from ? from
                                                                             : previous_feed + 1;
        const std::size_t end = text.find('\n', hit);
        sink(WithoutCarriageReturn(text.substr(start, end - start)));
        from = end + 1;
    }
}

void TrophyLogReader::ReadTrophyLines(const std::function<void(std::string_view line)>& sink) {
    const auto current = CurrentLog();
    if (!current) {
        return;
    }
    if (current->index != index || current->size < offset) {
        offset = 0;
        waiting_size.reset();
    }
    index = current->index;
    const std::uint64_t size = current->size;
    if (size <= offset) {
        return;
    }
    // Non-blocking, so that a pipe put in the log's place cannot hold the
    // watcher in open().
    const Platform::UniqueFd file{
        ::open((base / LogCandidates[index]).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (!file.Valid()) {
        return;
    }
    char* const data = buffer.get();
    std::size_t filled = 0; // bytes in the buffer, from the file position `offset`
    while (offset + filled < size) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(BufferBytes - filled, size - offset - filled));
        const ssize_t got = ::pread(file.Get(), data + filled, want,
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Unreadable, or shorter than its size said: what was handed
            // over stays read, the rest is tried at the next call.
            return;
        }
        filled += static_cast<std::size_t>(got);
        std::size_t taken = 0;
        if (const void* last_feed = ::memrchr(data, '\n', filled)) {
            taken = static_cast<std::size_t>(static_cast<const char*>(last_feed) - data) + 1;
            HandLines({data, taken}, sink);
        }
        if (filled - taken >= MaxLineBytes) {
            // No line feed for too long: the run so far counts as a line.
            const std::string_view run{data + taken, filled - taken};
            if (FindTrophyWord(run, 0) != std::string_view::npos) {
                sink(run);
            }
            taken = filled;
        }
        offset += taken;
        std::memmove(data, data + taken, filled - taken);
        filled -= taken;
    }
    if (filled == 0) {
        waiting_size.reset();
        return;
    }
    if (waiting_size != size) {
        waiting_size = size;
        return;
    }
    // The log has not grown for a whole call: its unterminated last line is
    // all the writer has to say.
    const std::string_view tail{data, filled};
    const std::size_t incomplete = IncompleteSequenceAtEnd(tail);
    // The start of a sequence alone holds no trophy and is passed over.
    const std::size_t whole = incomplete == filled ? filled : filled - incomplete;
    const std::string_view line = WithoutCarriageReturn(tail.substr(0, filled - incomplete));
    if (FindTrophyWord(line, 0) != std::string_view::npos) {
        sink(line);
    }
    offset += whole;
    waiting_size.reset();
}

} // namespace Launcher::trophy
