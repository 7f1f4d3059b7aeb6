/*
 * Breaks a read-only text into lines, maps the pointer to a place in it and paints the selection
 * behind it. Each frame SelectableText wraps the text, reserves the room, loads anchor and caret
 * from the window's storage, updates them from mouse and keyboard, stores them and paints.
 * Positions are byte offsets into the whole text, and BoundaryAt picks them at UTF-8 character
 * boundaries. Widths come from the `measure` callback; the binary searches need them not to shrink
 * as a piece grows.
 */
#include "ui/selectable_text.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>

#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::ui {

namespace {

using Measure = std::function<float(std::string_view)>;

// In UTF-8 the bytes after a character's first have the form 10xxxxxx, which the mask tests.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the character after the one at `at` begins.
std::size_t NextCharacter(std::string_view text, std::size_t at) {
    // Advances by one byte at least, so loops built on it end even on malformed text.
    for (++at; at < text.size() && IsContinuationByte(text[at]); ++at) {
    }
    return at;
}

// The character boundaries after `begin` up to `end`, `end` last.
std::vector<std::size_t> CharacterEnds(std::string_view text, std::size_t begin, std::size_t end) {
    std::vector<std::size_t> ends;
    for (std::size_t at = begin; at < end;) {
        // Capped so that a character reaching past `end` can't carry the range beyond it.
        at = std::min(NextCharacter(text, at), end);
        ends.push_back(at);
    }
    return ends;
}

// The end of the longest run from `begin` to at most `end` no wider than
// `width`, one character at least.
std::size_t FittingEnd(std::string_view text, std::size_t begin, std::size_t end, float width,
                       const Measure& measure) {
    // `begin` must lie before `end`: an empty range would leave no first element to return below.
    const std::vector<std::size_t> ends = CharacterEnds(text, begin, end);
    // Binary search, so a long word takes few measurements. With characters 10 wide and a width of
    // 25, "abcd" passes at 10 and 20 and fails at 30, giving the end of "ab".
    const auto too_wide = std::ranges::partition_point(ends, [&](std::size_t at) {
        return measure(text.substr(begin, at - begin)) <= width;
    });
    return too_wide == ends.begin() ? ends.front() : *(too_wide - 1);
}

// Breaks the paragraph [begin, end), which holds no line feed, into lines.
void BreakParagraph(std::string_view text, std::size_t begin, std::size_t end, float width,
                    const Measure& measure, std::vector<TextLine>& lines) {
    const auto blanks_end = [&](std::size_t at) {
        while (at < end && text[at] == ' ') {
            ++at;
        }
        return at;
    };
    const auto word_end = [&](std::size_t at) {
        while (at < end && text[at] != ' ') {
            ++at;
        }
        return at;
    };
    std::size_t start = begin;
    while (true) {
        // Whole words while they fit.
        std::size_t fit = start;
        // Measures from the line's start, so the blanks between words count. With characters 10
        // wide and a width of 50, "aa bb cc" gives "aa bb" and then "cc".
        for (std::size_t word = blanks_end(start); word < end; word = blanks_end(fit)) {
            const std::size_t after = word_end(word);
            if (measure(text.substr(start, after - start)) > width) {
                break;
            }
            fit = after;
        }
        // Either no word is left or the first one is too wide. The former happens only on a
        // paragraph's first line, as the loop returns below once the rest is blank.
        if (fit == start) {
            const std::size_t word = blanks_end(start);
            if (word == end) {
                // An empty or blank paragraph still takes its line.
                lines.push_back({start, end});
                return;
            }
            // A word wider than the line: as much of it as fits.
            fit = FittingEnd(text, start, word_end(word), width, measure);
        }
        lines.push_back({start, fit});
        // `fit` lies past `start` here, so each round advances. After a split word there are no
        // blanks to skip, and its remainder may share the next line with the words that follow.
        start = blanks_end(fit);
        if (start == end) {
            return;
        }
    }
}

// The character boundary of `line` nearest to `x` points from its start.
std::size_t BoundaryAt(std::string_view text, const TextLine& line, float x,
                       const Measure& measure) {
    if (x <= 0.0f) {
        return line.begin;
    }
    const std::vector<std::size_t> ends = CharacterEnds(text, line.begin, line.end);
    const auto width_to = [&](std::size_t at) {
        return measure(text.substr(line.begin, at - line.begin));
    };
    const auto past =
        std::ranges::partition_point(ends, [&](std::size_t at) { return width_to(at) < x; });
    // `x` lies beyond the line's last character, or the line is empty.
    if (past == ends.end()) {
        return line.end;
    }
    const std::size_t before = past == ends.begin() ? line.begin : *(past - 1);
    // With characters 10 wide, x = 14 is 4 from one boundary and 6 from the next and takes the
    // former; at 15 the tie goes to the later one.
    return x - width_to(before) < width_to(*past) - x ? before : *past;
}

} // namespace

std::vector<TextLine> WrapLines(std::string_view text, float width, const Measure& measure) {
    std::vector<TextLine> lines;
    for (std::size_t begin = 0;;) {
        const std::size_t feed = text.find('\n', begin);
        const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
        BreakParagraph(text, begin, end, width, measure, lines);
        // True only when no feed was found. A text ending in a feed therefore gets an empty last
        // line, and an empty text one line, so the result is never empty.
        if (end == text.size()) {
            return lines;
        }
        begin = end + 1;
    }
}

void SelectableText(std::string_view id, std::string_view text, float size, Colour colour,
                    Colour selection, int min_rows) {
    const Measure measure = [size](std::string_view piece) { return TextSize(size, piece).x; };
    const float width = std::max(AvailableWidth(), 1.0f);
    const std::vector<TextLine> lines = WrapLines(text, width, measure);
    // ImGui gives an empty string the height of one line.
    const float line_height = TextSize(size, "").y;
    // `min_rows` must not be negative, as it is compared as an unsigned size.
    const auto rows = static_cast<float>(std::max<std::size_t>(lines.size(), min_rows));
    const Response response = Allocate(id, {width, rows * line_height}, Sense::Click);
    const ImVec2 origin = response.rect.min;
    if (response.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    }

    // The selection runs from the anchor to the caret (byte offsets), kept
    // with the window; it answers the keyboard once the text was pressed on.
    ImGuiStorage& storage = *ImGui::GetStateStorage();
    const ImGuiID anchor_key = SubId(response.id, "anchor");
    const ImGuiID caret_key = SubId(response.id, "caret");
    const ImGuiID focus_key = SubId(response.id, "focused");
    const auto kept = [&](ImGuiID key) {
        // The text may have become shorter since the offsets were stored, so they are held within
        // it.
        return std::min<std::size_t>(static_cast<std::size_t>(std::max(storage.GetInt(key), 0)),
                                     text.size());
    };
    std::size_t anchor = kept(anchor_key);
    std::size_t caret = kept(caret_key);
    bool focused = storage.GetBool(focus_key);
    const ImGuiIO& io = ImGui::GetIO();
    const auto under_pointer = [&] {
        // Clamping sends a pointer above the text to the first line, and one below it or in the
        // padding rows to the last, so a drag may leave the text. At line height 20, an offset of
        // 45 is row 2.
        const float row = std::floor((io.MousePos.y - origin.y) / line_height);
        const std::size_t index = static_cast<std::size_t>(
            std::clamp(row, 0.0f, static_cast<float>(lines.size() - 1)));
        return BoundaryAt(text, lines[index], io.MousePos.x - origin.x, measure);
    };
    // The IsItem queries refer to the last item submitted, so no other may come between Allocate
    // and here. A press on the text has to be tested before the general click below, which it also
    // satisfies.
    if (ImGui::IsItemActivated()) {
        caret = under_pointer();
        if (!io.KeyShift || !focused) {
            anchor = caret;
        }
        focused = true;
    } else if (ImGui::IsItemActive()) {
        caret = under_pointer();
    } else if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        // A press elsewhere only stops the keyboard; the selection stays stored and painted.
        focused = false;
    }
    if (focused && io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_A), false)) {
        anchor = 0;
        caret = text.size();
    }
    // Ordered after Ctrl+A has acted, since the caret may lie before the anchor. An empty
    // selection leaves the clipboard as it was.
    const std::size_t low = std::min(anchor, caret);
    const std::size_t high = std::max(anchor, caret);
    if (focused && io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false) &&
        low < high) {
        // Taken from the whole text, so it includes the blanks and line feeds that belong to no
        // line.
        ImGui::SetClipboardText(std::string{text.substr(low, high - low)}.c_str());
    }
    storage.SetInt(anchor_key, static_cast<int>(anchor));
    storage.SetInt(caret_key, static_cast<int>(caret));
    storage.SetBool(focus_key, focused);

    const float blank = measure(" ");
    for (std::size_t row = 0; row < lines.size(); ++row) {
        const TextLine& line = lines[row];
        const float top = origin.y + static_cast<float>(row) * line_height;
        // With lines [0, 5) and [6, 8), a selection from 3 to 7 covers 3 to 5 plus a blank on the
        // first and 6 to 7 on the second.
        const std::size_t from = std::max(low, line.begin);
        const std::size_t to = std::min(high, line.end);
        // A selection going on past the line's end shows the blank or line
        // feed it takes with it.
        const bool through_end = low <= line.end && high > line.end;
        if (from < to || through_end) {
            const float left = measure(text.substr(line.begin, from - line.begin));
            const float right = measure(text.substr(line.begin, to - line.begin)) +
                                (through_end ? blank : 0.0f);
            FillRect({{origin.x + left, top}, {origin.x + right, top + line_height}}, 0.0f,
                     selection);
        }
        // Painted after the selection, so that the glyphs lie on top of it.
        Text({origin.x, top}, size, colour, text.substr(line.begin, line.end - line.begin));
    }
}

} // namespace Launcher::ui
