// Following a log file that another process appends to: each read opens the
// file, takes the whole lines added since the last read and closes it again,
// so nothing is held open between reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace Launcher::runner {

class LogFileCursor {
public:
    // A run of this many bytes without a line feed counts as a line, so a
    // writer that never ends its lines cannot make every read start over.
    static constexpr std::size_t MaxLineBytes = 64 * 1024;

    // Receives whole lines, several at a time: each ends with a line feed,
    // except an over-long line cut at MaxLineBytes. Returns false to stop.
    using LineSink = std::function<bool(std::string_view lines)>;

    // Starts at the file's current end (its start when it does not exist):
    // what the file held before is not this run's.
    explicit LogFileCursor(std::filesystem::path path);
    ~LogFileCursor();
    LogFileCursor(const LogFileCursor&) = delete;
    LogFileCursor& operator=(const LogFileCursor&) = delete;

    // Hands over the lines appended since the last read. A last line still
    // without its line feed stays for the next read. A file that cannot be
    // opened is skipped; one that shrank is read again from its start.
    // False when the sink stopped the reading.
    bool ReadNewLines(const LineSink& sink);

private:
    // False when the file is missing or shows nothing past the offset; resets
    // the offset of a file that shrank.
    bool SizeShowsNewBytes();
    // Hands over the whole lines from the offset to the end of the open file.
    bool ReadLines(int file, const LineSink& sink);

    std::filesystem::path path;
    std::uint64_t offset = 0; // file position just past the last line handed over
    bool growing = false;     // the last read handed over lines
    std::unique_ptr<char[]> buffer;
};

} // namespace Launcher::runner
