// The trophy watcher's view of the game log: the first of zyrn_log.txt,
// out/zyrn_log.txt and zyrn-linux/zyrn_log.txt under the base folder that
// exists, read from where the last read ended. What the log held when the
// reader was made is never read; a log that shrank or was replaced by
// another candidate is read from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace Launcher::trophy {

class TrophyLogReader {
public:
    // A run of this many bytes without a line feed counts as a line.
    static constexpr std::size_t MaxLineBytes = 64 * 1024;

    explicit TrophyLogReader(std::filesystem::path base);
    ~TrophyLogReader();
    TrophyLogReader(const TrophyLogReader&) = delete;
    TrophyLogReader& operator=(const TrophyLogReader&) = delete;

    // Hands over the new lines that hold the word "trophy" in any letter
    // case (no other line can report an unlock), without their line feed
    // and carriage return. A last line without a line feed waits until the
    // log has not grown for a whole call, so that a line the writer has cut
    // in two is read whole; then it counts as a line, short of a UTF-8
    // sequence still incomplete at its end.
    void ReadTrophyLines(const std::function<void(std::string_view line)>& sink);

private:
    struct Candidate {
        std::size_t index;
        std::uint64_t size;
    };
    std::optional<Candidate> CurrentLog() const;
    // Hands over the trophy lines of `text`, which ends with a line feed.
    static void HandLines(std::string_view text,
                          const std::function<void(std::string_view line)>& sink);

    std::filesystem::path base;
    std::size_t index = 0;   // the candidate read last
    std::uint64_t offset = 0; // just past the last byte handed over
    // The log's size at the last call when a line without a line feed was
    // left at its end.
    std::optional<std::uint64_t> waiting_size;
    std::unique_ptr<char[]> buffer;
};

} // namespace Launcher::trophy
