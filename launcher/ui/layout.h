// Layout pieces: a text label at a size, horizontal rows and a vertical
// scroll area that is at most a given height and shrinks to its content.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "ui/colour.h"
#include "ui/geometry.h"
#include "ui/painter.h"

namespace Launcher::ui {

// `text` as it is (never formatted, never an id) at `size` in `style`;
// takes its size in the layout.
Rect Label(std::string_view text, float size, Colour colour, TextStyle style = TextStyle::Body);
// The same with the text's size already measured (TextSize).
Rect Label(std::string_view text, float size, Colour colour, ImVec2 extent,
           TextStyle style = TextStyle::Body);

// Takes `extent` at the cursor for something nothing points at or reads
// the hover of (labels, pictures, rows of such, frames). The toolkit's
// Dummy without the clipping and hover tests that only such readers need:
// pages take a few hundred of these each frame.
void TakeSpace(ImVec2 extent);

// The width left on the current line: up to the inner edge of the frame
// the cursor is in, else up to the window's edge.
float AvailableWidth();

// `text` as Label sets it, broken into lines at word boundaries to fit
// AvailableWidth.
Rect WrappedLabel(std::string_view text, float size, Colour colour,
                  TextStyle style = TextStyle::Body);

// Puts the next widget to the right of the previous one, `gap` apart.
void NextInRow(float gap);

// A horizontal row placed against the left or right edge of the room left,
// or centred in it. Its width is the last frame's (the first frame places
// it at the left).
class Row {
public:
    enum class Align : std::uint8_t { Left, Right, Centre };

    Row(std::string_view id, Align align);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

private:
    ImGuiID width_key;
};

// A busy indicator `size` wide in the opaque `colour`: eight dots round a
// circle, the brightest one turning once a second. Asks for repaints while
// shown.
void Spinner(float size, Colour colour);

// A rectangle of the current window that lays out what is made while it
// lives as a child window of its size would: content starts at its corner,
// the room (the toolkit's content region, so AvailableWidth too) ends at its
// edges, what is drawn is clipped to it and its ids are its own. It is no
// window of its own, so it draws in the window's order: the pages' fixed
// bands and corners open several every frame.
class Region {
public:
    Region(std::string_view id, const Rect& rect);
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    // The innermost open region's rectangle.
    static Rect Current();

private:
    Rect rect;
    Rect work_rect;      // the window's, while the region is open
    Rect content_region; // the window's, while the region is open
    const Region* outer;
};

// Equal columns across the room, laid out as the toolkit's stretched
// tables lay them (widths, spacing, padding, each column's clip and the
// room it reports), without a table's draw channels to merge. Next() moves
// into the next column; the columns take their row's space when they end.
class Columns {
public:
    static constexpr int MaxColumns = 4;

    Columns(std::string_view id, int count);
    ~Columns();
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;

    void Next();

private:
    struct Column {
        float work_min;
        float work_max;
        float clip_min;
        float clip_max;
        float content_max = 0.0f; // how far its contents reached
        // Its draw command and first index; whether it drew in that one
        // command without reaching past its clip.
        int first_command = 0;
        int first_index = 0;
        bool fits = false;
    };

    void EndCell();

    ImGuiID id;
    int count;
    int current = -1;
    ImVec2 start;
    float width;       // the row's
    float row_bottom;
    float padding_y;
    Column columns[MaxColumns];
    // The window's layout state while the columns are open.
    Rect work_rect;
    Rect content_region;
    ImVec4 clip;
    ImVec2 max_before;
    float columns_offset;
    float item_width;
};

// A child window at the cursor, `size` big (0 on an axis: the room left
// there), that clips and lays out what is made while it lives; `flags` as
// the toolkit's child windows take them. Pages open several every frame, so
// its name is put together directly instead of being formatted.
class ChildRegion {
public:
    ChildRegion(std::string_view id, ImVec2 size, ImGuiWindowFlags flags = 0);
    ~ChildRegion();
    ChildRegion(const ChildRegion&) = delete;
    ChildRegion& operator=(const ChildRegion&) = delete;
};

// A vertical scroll area: at most `max_height` high (and no higher than the
// room left), as high as its content when that is less.
class ScrollArea {
public:
    ScrollArea(std::string_view id, float max_height);
    ~ScrollArea();
    ScrollArea(const ScrollArea&) = delete;
    ScrollArea& operator=(const ScrollArea&) = delete;

private:
    ImGuiID content_key;
    std::optional<ChildRegion> region;
};

} // namespace Launcher::ui
