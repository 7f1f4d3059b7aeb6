/*
 * Turns calls for shapes and text into ImGui draw commands, and keeps measured text sizes between
 * frames. The shape functions each build an Item and hand it to Paint, which copies it into the
 * active record, if there is one, and then draws it. Text whose extent the caller doesn't supply
 * goes through MeasuredSize first: it tries a table indexed by the text's address, then a hash
 * map, and only then asks the font. The record pointer, the fonts and the kept sizes are globals
 * without locks, used from the GUI thread.
 */
#include "ui/painter.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/emoji_text.h"

namespace Launcher::ui {

namespace {

// Set by DrawRecord's constructor and cleared by its destructor; Paint copies items into it while
// it isn't null.
DrawRecord* active_record = nullptr; // GUI thread only
TextFonts text_fonts;                // GUI thread only

// The font `style` is set in at `size`. Body text keeps a font pushed in
// place of the default one (a family of its own, such as the display font).
ImFont* FontFor(TextStyle style, float size) {
    const ImGuiIO& io = ImGui::GetIO();
    const auto& baked = text_fonts.by_style[static_cast<std::size_t>(style)];
    // Fonts of another atlas can't be used here, as their glyphs lie in a texture this context
    // doesn't draw text from.
    if (baked.empty() || text_fonts.atlas != io.Fonts ||
        (style == TextStyle::Body && ImGui::GetFont() != io.FontDefault)) {
        return ImGui::GetFont();
    }
    // The first font baked at `size` or larger, so glyphs are scaled down rather than up where
    // possible: with 14, 18 and 24 baked, 16 gets the 18 font and 30 gets the 24 one. The search
    // relies on ascending sizes.
    const auto larger = std::ranges::lower_bound(baked, size, {}, &std::pair<float, ImFont*>::first);
    return larger == baked.end() ? baked.back().second : larger->second;
}

ImDrawList& CurrentList() {
    return *ImGui::GetWindowDrawList();
}

// A text as measured: in which font, at which size, broken at which width
// (0: not broken).
struct MeasuredKey {
    const ImFont* font;
    float size;
    float wrap;
    std::string_view text;
};

// The owning form of MeasuredKey, stored in the map so that an entry outlives the caller's text.
struct MeasuredText {
    const ImFont* font;
    float size;
    float wrap;
    std::string text;
};

// Hashes both key forms alike; with `is_transparent` here and in MeasuredEqual, a lookup by
// MeasuredKey builds no std::string.
struct MeasuredHash {
    using is_transparent = void;
    std::size_t operator()(const MeasuredKey& key) const {
        std::size_t hash = std::hash<std::string_view>{}(key.text);
        for (const std::size_t part : {std::bit_cast<std::uintptr_t>(key.font),
                                       std::size_t{std::bit_cast<std::uint32_t>(key.size)},
                                       std::size_t{std::bit_cast<std::uint32_t>(key.wrap)}}) {
            hash ^= part + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
        }
        return hash;
    }
    // Goes through the overload above because an entry hashed differently from its MeasuredKey
    // would not be found.
    std::size_t operator()(const MeasuredText& text) const {
        return (*this)(MeasuredKey{text.font, text.size, text.wrap, text.text});
    }
};

struct MeasuredEqual {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return a.font == b.font && a.size == b.size && a.wrap == b.wrap &&
               std::string_view{a.text} == std::string_view{b.text};
    }
};

using MeasuredSizes = std::unordered_map<MeasuredText, ImVec2, MeasuredHash, MeasuredEqual>;

// The size last measured for a text at one place in memory. Most texts the
// pages measure stay where they are from frame to frame (captions,
// constants, members), so they are found by their place and confirmed by
// comparing their bytes with the measured copy, without hashing them.
struct PlacedText {
    const char* data = nullptr;
    std::size_t length = 0;
    const ImFont* font = nullptr;
    float size = 0.0f;
    float wrap = 0.0f;
    const std::string* measured = nullptr; // the copy in the memory's map
    ImVec2 extent;
};

constexpr std::size_t PlacesKept = 1024; // a power of two

// Two keys that fall on the same place overwrite each other there; the one pushed out is still
// found through the map.
std::size_t PlaceOf(const MeasuredKey& key) {
    std::uint64_t mixed = std::bit_cast<std::uintptr_t>(key.text.data()) ^
                          (std::uint64_t{key.text.size()} << 40) ^
                          std::bit_cast<std::uint32_t>(key.size) ^
                          (std::uint64_t{std::bit_cast<std::uint32_t>(key.wrap)} << 20);
    mixed *= 0x9E3779B97F4A7C15ull;
    // The multiplication carries low bits upwards, so the top ones are the best mixed. The shift
    // leaves 10 of them, 0 to 1023: more than 1024 places would need a smaller shift too.
    return static_cast<std::size_t>(mixed >> 54) & (PlacesKept - 1);
}

// The pages measure the same texts every frame: their sizes are kept for
// the font atlas they were measured with. A font pointer is only a key while
// its atlas lives: a toolkit context going away or the fonts being rebuilt
// empties the memory. GUI thread only.
struct TextSizes {
    const ImFontAtlas* atlas = nullptr;
    std::vector<ImGuiContext*> watched; // contexts whose end empties the memory
    ImGuiContext* last_context = nullptr; // watched, and the atlas's context
    MeasuredSizes sizes;
    // The pointers survive growth of the map, since an unordered_map's elements don't move on a
    // rehash.
    std::array<PlacedText, PlacesKept> places{}; // point into `sizes`

    // Both are emptied together: `places` points at strings owned by `sizes` and would dangle if
    // only the map were cleared.
    void Clear() {
        sizes.clear();
        places.fill({});
    }
};

// Bounds the memory when texts keep changing: a miss with this many entries held empties
// everything rather than evicting single entries.
constexpr std::size_t TextSizesKept = 4096;

TextSizes text_sizes; // GUI thread only

// Runs as ImGui shuts `context` down. A later context may be allocated at the same address, so the
// pointer is dropped from `watched`, to get a hook of its own, and from `last_context`, to not
// pass for the old one.
void ForgetOnShutdown(ImGuiContext* context, ImGuiContextHook*) {
    std::erase(text_sizes.watched, context);
    text_sizes.last_context = nullptr;
    ForgetTextSizes();
}

// The memory, emptied first when the current context's fonts are not the
// ones it holds sizes of.
TextSizes& CurrentTextSizes() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    // Every measurement asks: the common case is the context of the last.
    if (context == text_sizes.last_context && text_sizes.atlas == context->IO.Fonts) {
        return text_sizes;
    }
    // One hook per context; without this check, switching between contexts would keep adding more.
    if (std::ranges::find(text_sizes.watched, context) == text_sizes.watched.end()) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = ForgetOnShutdown;
        ImGui::AddContextHook(context, &hook);
        text_sizes.watched.push_back(context);
    }
    text_sizes.last_context = context;
    if (text_sizes.atlas != context->IO.Fonts) {
        // Comes before the assignment because ForgetTextSizes sets `atlas` to null.
        ForgetTextSizes();
        text_sizes.atlas = context->IO.Fonts;
    }
    return text_sizes;
}

// The size of `text` in `style`, broken at `wrap` (0: not broken).
ImVec2 MeasuredSize(float size, std::string_view text, float wrap, TextStyle style) {
    // Fetched before the lookup, as it may empty the places read below.
    TextSizes& memory = CurrentTextSizes();
    const ImFont* font = FontFor(style, size);
    const MeasuredKey key{font, size, wrap, text};
    PlacedText& place = memory.places[PlaceOf(key)];
    // An equal address proves little, since a buffer can be rewritten or reused, so the bytes are
    // compared as well. Empty text skips memcmp because its data pointer may be null.
    if (place.data == text.data() && place.length == text.size() && place.font == font &&
        place.size == size && place.wrap == wrap &&
        (text.empty() || std::memcmp(place.measured->data(), text.data(), text.size()) == 0)) {
        return place.extent;
    }
    auto found = memory.sizes.find(key);
    if (found == memory.sizes.end()) {
        if (memory.sizes.size() >= TextSizesKept) {
            // `place` stays a valid reference, as Clear resets the array's elements where they
            // are; `found` is set again by the emplace.
            memory.Clear();
        }
        // Measures the text as drawn but keeps it under the text as given, so a hit also saves the
        // DrawableText call.
        const std::string_view shown = DrawableText(text);
        const ImVec2 extent =
            font->CalcTextSizeA(size, FLT_MAX, wrap, shown.data(), shown.data() + shown.size());
        found = memory.sizes.emplace(MeasuredText{font, size, wrap, std::string{text}}, extent).first;
    }
    // Points at the map's own copy, not at the caller's text. This runs on a map hit too, so that
    // a text that has moved is found by its new address next time.
    place = {text.data(), text.size(), font, size, wrap, &found->first.text, found->second};
    return found->second;
}

} // namespace

// Divides the alpha back out of the channels, as ImGui takes colours that aren't premultiplied.
std::uint32_t ToToolkit(Colour colour) {
    // Avoids a division by zero; Paint reads 0 as nothing to draw.
    if (colour.a == 0) {
        return 0;
    }
    const auto unmultiply = [a = colour.a](std::uint8_t channel) -> std::uint32_t {
        // Adding half of `a` rounds to the nearest value: 64 at alpha 128 gives (16320 + 64) / 128
        // = 128. A channel above its alpha would pass 255, so it is capped before it can spill
        // into the neighbouring bits.
        const std::uint32_t value = (channel * 255u + a / 2u) / a;
        return value > 255u ? 255u : value;
    };
    return IM_COL32(unmultiply(colour.r), unmultiply(colour.g), unmultiply(colour.b), colour.a);
}

DrawRecord::DrawRecord() {
    IM_ASSERT(active_record == nullptr);
    active_record = this;
}

// Clears the pointer rather than restoring an earlier record, which is why the constructor asserts
// that there is none.
DrawRecord::~DrawRecord() {
    active_record = nullptr;
}

void Paint(ImDrawList& list, const Item& item) {
    if (active_record != nullptr) {
        // Recorded before the colour test, so fully transparent items appear in the record though
        // nothing is drawn for them. Text and points are copied because the item only views the
        // caller's memory.
        active_record->items.push_back({item.kind, item.rect, item.colour, item.radius, item.width,
                                        std::string{item.text}, item.texture, item.uv,
                                        {item.points.begin(), item.points.end()}, item.corners,
                                        item.wrap, item.style});
    }
    const ImU32 colour = ToToolkit(item.colour);
    if (colour == 0) {
        return;
    }
    const Rect& r = item.rect;
    switch (item.kind) {
    case ItemKind::Fill:
        list.AddRectFilled(r.min, r.max, colour, item.radius, item.corners);
        break;
    case ItemKind::Stroke: {
        // The stroke's centre line runs half its width inside the edge.
        const float half = item.width * 0.5f;
        const Rect inner = r.Expand(-half);
        // Width 2 and radius 8 give a centre line inset by 1 with radius 7, which keeps the outer
        // corner at 8. A radius of half the width or less ends up square.
        list.AddRect(inner.min, inner.max, colour, item.radius > half ? item.radius - half : 0.0f,
                     0, item.width);
        break;
    }
    case ItemKind::Disc:
        list.AddCircleFilled(r.Centre(), r.Width() * 0.5f, colour);
        break;
    case ItemKind::Circle:
        // The width isn't taken off the radius, as it is for Stroke; the 0 lets ImGui choose the
        // number of segments.
        list.AddCircle(r.Centre(), r.Width() * 0.5f, colour, 0, item.width);
        break;
    case ItemKind::Line:
        // The corners are the two ends as given, so `min` may lie right of or below `max`.
        list.AddLine(r.min, r.max, colour, item.width);
        break;
    case ItemKind::Text: {
        const std::string_view shown = DrawableText(item.text);
        // The font is looked up again here, so the recorded extent fits only if the same font is
        // pushed now as when the text was measured.
        list.AddText(FontFor(item.style, item.width), item.width, r.min, colour, shown.data(),
                     shown.data() + shown.size(), item.wrap);
        break;
    }
    case ItemKind::Image:
        list.AddImage(item.texture, r.min, r.max, item.uv.min, item.uv.max, colour);
        break;
    case ItemKind::Polygon:
        list.AddConvexPolyFilled(item.points.data(), static_cast<int>(item.points.size()), colour);
        break;
    }
}

void FillRect(const Rect& rect, float radius, Colour colour) {
    FillRect(rect, radius, colour, 0);
}

void FillRect(const Rect& rect, float radius, Colour colour, ImDrawFlags corners) {
    Paint(CurrentList(), {.kind = ItemKind::Fill,
                          .rect = rect,
                          .colour = colour,
                          .radius = radius,
                          .corners = corners});
}

void StrokeRect(const Rect& rect, float radius, float width, Colour colour) {
    Paint(CurrentList(), {.kind = ItemKind::Stroke,
                          .rect = rect,
                          .colour = colour,
                          .radius = radius,
                          .width = width});
}

void FillDisc(ImVec2 centre, float radius, Colour colour) {
    Paint(CurrentList(),
          {.kind = ItemKind::Disc,
           .rect = {{centre.x - radius, centre.y - radius}, {centre.x + radius, centre.y + radius}},
           .colour = colour});
}

void StrokeCircle(ImVec2 centre, float radius, float width, Colour colour) {
    Paint(CurrentList(),
          {.kind = ItemKind::Circle,
           .rect = {{centre.x - radius, centre.y - radius}, {centre.x + radius, centre.y + radius}},
           .colour = colour,
           .width = width});
}

void Line(ImVec2 from, ImVec2 to, float width, Colour colour) {
    Paint(CurrentList(),
          {.kind = ItemKind::Line, .rect = {from, to}, .colour = colour, .width = width});
}

void FillConvex(std::span<const ImVec2> points, Colour colour) {
    // Starts inverted so that the first point sets both corners: (2, 5) and (8, 1) give (2, 1) to
    // (8, 5). Without points it stays inverted.
    Rect bounds{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
    for (const ImVec2& point : points) {
        bounds.min = {std::min(bounds.min.x, point.x), std::min(bounds.min.y, point.y)};
        bounds.max = {std::max(bounds.max.x, point.x), std::max(bounds.max.y, point.y)};
    }
    Paint(CurrentList(),
          {.kind = ItemKind::Polygon, .rect = bounds, .colour = colour, .points = points});
}

void SetTextFonts(TextFonts fonts) {
    text_fonts = std::move(fonts);
    // The sizes kept so far were measured with fonts chosen from the old set.
    ForgetTextSizes();
}

ImVec2 TextSize(float size, std::string_view text, TextStyle style) {
    return MeasuredSize(size, text, 0.0f, style);
}

void ForgetTextSizes() {
    text_sizes.Clear();
    // Makes the next measurement leave the short path in CurrentTextSizes and note the current
    // atlas again.
    text_sizes.atlas = nullptr;
}

void Text(ImVec2 position, float size, Colour colour, std::string_view text, TextStyle style) {
    Text(position, size, colour, text, TextSize(size, text, style), style);
}

void Text(ImVec2 position, float size, Colour colour, std::string_view text, ImVec2 extent,
          TextStyle style) {
    // The extent only fills the item's rect; drawing starts at the position and doesn't clip to
    // it.
    Paint(CurrentList(), {.kind = ItemKind::Text,
                          .rect = Rect::FromSize(position, extent),
                          .colour = colour,
                          .width = size,
                          .text = text,
                          .style = style});
}

ImVec2 WrappedTextSize(float size, std::string_view text, float wrap, TextStyle style) {
    return MeasuredSize(size, text, wrap, style);
}

void WrappedText(ImVec2 position, float size, Colour colour, std::string_view text, float wrap,
                 ImVec2 extent, TextStyle style) {
    // ImGui breaks the lines again while drawing, so `wrap` has to be the width that `extent` was
    // measured with.
    Paint(CurrentList(), {.kind = ItemKind::Text,
                          .rect = Rect::FromSize(position, extent),
                          .colour = colour,
                          .width = size,
                          .text = text,
                          .wrap = wrap,
                          .style = style});
}

void TextCentred(ImVec2 centre, float size, Colour colour, std::string_view text,
                 TextStyle style) {
    TextCentred(centre, size, colour, text, TextSize(size, text, style), style);
}

void TextCentred(ImVec2 centre, float size, Colour colour, std::string_view text, ImVec2 extent,
                 TextStyle style) {
    // A text of 40 by 16 centred on (100, 50) starts at (80, 42).
    Text({centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f}, size, colour, text, extent,
         style);
}

void Image(ImTextureID texture, const Rect& rect, Colour tint) {
    Paint(CurrentList(),
          {.kind = ItemKind::Image, .rect = rect, .colour = tint, .texture = texture});
}

void ImagePart(ImTextureID texture, const Rect& rect, const Rect& uv, Colour tint) {
    Paint(CurrentList(),
          {.kind = ItemKind::Image, .rect = rect, .colour = tint, .texture = texture, .uv = uv});
}

} // namespace Launcher::ui
