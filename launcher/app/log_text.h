// A log text as the log viewers show it: the text and where each of its
// lines starts, indexed once when the text is replaced, so a frame only
// touches the lines it draws.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Launcher::app {

class LogText {
public:
    LogText() { Index(); }
    LogText(std::string text_) : text{std::move(text_)} { Index(); }
    // Replaces the text whole and indexes it again.
    LogText& operator=(std::string replacement) {
        text = std::move(replacement);
        Index();
        return *this;
    }

    const std::string& Text() const { return text; }
    // Lines end at line feeds; a text ending in one has an empty last line.
    std::size_t LineCount() const { return starts.size(); }
    // Line `index` without its line feed.
    std::string_view Line(std::size_t index) const;

    friend bool operator==(const LogText& log, std::string_view other) { return log.text == other; }
    friend std::ostream& operator<<(std::ostream& out, const LogText& log) { return out << log.text; }

private:
    void Index();

    std::string text;
    std::vector<std::size_t> starts; // first byte of each line
};

// The offsets just past each line feed of `text`, after a leading 0.
void IndexLineStarts(std::string_view text, std::vector<std::size_t>& starts);

} // namespace Launcher::app
