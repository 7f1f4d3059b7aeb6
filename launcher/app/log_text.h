// A log text as the log viewers show it: the text and an index of its
// lines, built once when the text is replaced, so that a frame only touches
// the lines it draws. The index keeps the start of every 64th line, which
// keeps it small and quick to build even for logs of hundreds of megabytes.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Launcher::app {

inline constexpr std::size_t LinesPerCheckpoint = 64;

// Lines end at line feeds; a text ending in one has an empty last line.
struct LineIndex {
    std::size_t lines = 1;
    std::vector<std::size_t> checkpoints; // the start of lines 0, 64, 128, ...
};

LineIndex IndexLines(std::string_view text);

// Line `index` (below `index.lines`) of `text` without its line feed.
std::string_view LineAt(std::string_view text, const LineIndex& index, std::size_t line);

class LogText {
public:
    LogText() : index{IndexLines({})} {}
    LogText(std::string text_) : text{std::move(text_)}, index{IndexLines(text)} {}
    // Replaces the text whole and indexes it again.
    LogText& operator=(std::string replacement) {
        text = std::move(replacement);
        index = IndexLines(text);
        return *this;
    }

    const std::string& Text() const { return text; }
    std::size_t LineCount() const { return index.lines; }
    std::string_view Line(std::size_t line) const { return LineAt(text, index, line); }

    friend bool operator==(const LogText& log, std::string_view other) { return log.text == other; }
    friend std::ostream& operator<<(std::ostream& out, const LogText& log) { return out << log.text; }

private:
    std::string text;
    LineIndex index;
};

} // namespace Launcher::app
