// Painting into the current toolkit window: filled and stroked rectangles,
// discs, circles, lines, text at a size and pictures. Every shape goes
// through one routine, which also appends it to the drawn-item record while
// one is being kept (tests and benchmarks read it).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "ui/colour.h"
#include "ui/geometry.h"

namespace Launcher::ui {

// The faces text is set in: the body face, its strong (bold) and italic
// faces, and the monospace face.
enum class TextStyle : std::uint8_t { Body, Strong, Italic, Monospace };
inline constexpr std::size_t TextStyleCount = 4;

// The font atlas's fonts of each style with the size each is baked at, by
// ascending size. Text of a style is set in its font of the size asked
// for, else of the next larger size (the largest when none is), scaled; a
// style without fonts is set in the window's current font, and so is body
// text while a font other than the default one is pushed.
struct TextFonts {
    const ImFontAtlas* atlas = nullptr; // the fonts': contexts with another set in their own
    std::array<std::vector<std::pair<float, ImFont*>>, TextStyleCount> by_style;
};

// The fonts texts are set in from now on (the fonts' atlas has been
// built). GUI thread only.
void SetTextFonts(TextFonts fonts);

enum class ItemKind : std::uint8_t {
    Fill,         // rectangle with corner radius
    Stroke,       // rectangle outline inside the edge, `width` wide
    Disc,         // filled circle in `rect`
    Circle,       // circle outline in `rect`, `width` wide
    Line,         // from rect.min to rect.max, `width` wide
    Text,         // `text` at rect.min, `width` is the text size, in `style`
    Image,        // `texture` over `rect`, tinted by `colour`
    Polygon,      // filled convex polygon through `points`; `rect` bounds it
};

// One painted shape, as the painter emits it.
struct Item {
    ItemKind kind;
    Rect rect;
    Colour colour;
    float radius = 0.0f;
    float width = 0.0f;
    std::string_view text;
    ImTextureID texture = nullptr;
    Rect uv{{0.0f, 0.0f}, {1.0f, 1.0f}}; // Image: the part of the texture shown
    std::span<const ImVec2> points;      // Polygon: its corners in order
    ImDrawFlags corners = 0;             // Fill: the rounded corners, 0 for all
    float wrap = 0.0f;                   // Text: the width lines break at, 0 for none
    TextStyle style = TextStyle::Body;   // Text: its face
};

// A painted shape kept by the record; its text is owned.
struct DrawnItem {
    ItemKind kind;
    Rect rect;
    Colour colour;
    float radius = 0.0f;
    float width = 0.0f;
    std::string text;
    ImTextureID texture = nullptr;
    Rect uv{{0.0f, 0.0f}, {1.0f, 1.0f}};
    std::vector<ImVec2> points;
    ImDrawFlags corners = 0;
    float wrap = 0.0f;
    TextStyle style = TextStyle::Body;

    Item View() const {
        return {kind, rect, colour, radius, width, text, texture, uv, points, corners, wrap, style};
    }
};

// Keeps every item painted while it exists (one at a time).
class DrawRecord {
public:
    DrawRecord();
    ~DrawRecord();
    DrawRecord(const DrawRecord&) = delete;
    DrawRecord& operator=(const DrawRecord&) = delete;

    std::vector<DrawnItem> items;
};

// Emits `item` into `list`, and into the record when one is kept.
void Paint(ImDrawList& list, const Item& item);

// The current window's painter.
void FillRect(const Rect& rect, float radius, Colour colour);
// The same with only the `corners` (ImDrawFlags_RoundCorners...) rounded.
void FillRect(const Rect& rect, float radius, Colour colour, ImDrawFlags corners);
void StrokeRect(const Rect& rect, float radius, float width, Colour colour);
void FillDisc(ImVec2 centre, float radius, Colour colour);
void StrokeCircle(ImVec2 centre, float radius, float width, Colour colour);
void Line(ImVec2 from, ImVec2 to, float width, Colour colour);
// A filled convex polygon through `points` in order.
void FillConvex(std::span<const ImVec2> points, Colour colour);
void Text(ImVec2 position, float size, Colour colour, std::string_view text,
          TextStyle style = TextStyle::Body);
// The same with the text's size already measured (TextSize).
void Text(ImVec2 position, float size, Colour colour, std::string_view text, ImVec2 extent,
          TextStyle style = TextStyle::Body);
void Image(ImTextureID texture, const Rect& rect, Colour tint);
// The part `uv` of the texture (coordinates 0 to 1) over `rect`.
void ImagePart(ImTextureID texture, const Rect& rect, const Rect& uv, Colour tint);

// The size of `text` set in `style` at `size`, as drawn (see DrawableText).
ImVec2 TextSize(float size, std::string_view text, TextStyle style = TextStyle::Body);
// The same broken into lines at word boundaries within `wrap` points.
ImVec2 WrappedTextSize(float size, std::string_view text, float wrap,
                       TextStyle style = TextStyle::Body);
// Measured sizes are kept while the fonts stay as they are: a rebuilt font
// atlas or new emoji glyphs measure texts differently, so whoever changes
// them calls this.
void ForgetTextSizes();
// `text` broken into lines within `wrap` points, `extent` as WrappedTextSize
// measured it.
void WrappedText(ImVec2 position, float size, Colour colour, std::string_view text, float wrap,
                 ImVec2 extent, TextStyle style = TextStyle::Body);
// `text` centred on `centre`.
void TextCentred(ImVec2 centre, float size, Colour colour, std::string_view text,
                 TextStyle style = TextStyle::Body);
// The same with the text's size already measured (TextSize).
void TextCentred(ImVec2 centre, float size, Colour colour, std::string_view text, ImVec2 extent,
                 TextStyle style = TextStyle::Body);

} // namespace Launcher::ui
