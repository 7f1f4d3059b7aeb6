#include "ui/painter.h"

#include <algorithm>
#include <cfloat>
#include <unordered_map>

#include "ui/emoji_text.h"

namespace Launcher::ui {

namespace {

DrawRecord* active_record = nullptr; // GUI thread only

ImDrawList& CurrentList() {
    return *ImGui::GetWindowDrawList();
}

} // namespace

std::uint32_t ToToolkit(Colour colour) {
    if (colour.a == 0) {
        return 0;
    }
    const auto unmultiply = [a = colour.a](std::uint8_t channel) -> std::uint32_t {
        const std::uint32_t value = (channel * 255u + a / 2u) / a;
        return value > 255u ? 255u : value;
    };
    return IM_COL32(unmultiply(colour.r), unmultiply(colour.g), unmultiply(colour.b), colour.a);
}

DrawRecord::DrawRecord() {
    IM_ASSERT(active_record == nullptr);
    active_record = this;
}

DrawRecord::~DrawRecord() {
    active_record = nullptr;
}

void Paint(ImDrawList& list, const Item& item) {
    if (active_record != nullptr) {
        active_record->items.push_back({item.kind, item.rect, item.colour, item.radius, item.width,
                                        std::string{item.text}, item.texture, item.uv,
                                        {item.points.begin(), item.points.end()}, item.corners,
                                        item.wrap});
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
        list.AddRect(inner.min, inner.max, colour, item.radius > half ? item.radius - half : 0.0f,
                     0, item.width);
        break;
    }
    case ItemKind::Disc:
        list.AddCircleFilled(r.Centre(), r.Width() * 0.5f, colour);
        break;
    case ItemKind::Circle:
        list.AddCircle(r.Centre(), r.Width() * 0.5f, colour, 0, item.width);
        break;
    case ItemKind::Line:
        list.AddLine(r.min, r.max, colour, item.width);
        break;
    case ItemKind::Text: {
        const std::string_view shown = DrawableText(item.text);
        list.AddText(ImGui::GetFont(), item.width, r.min, colour, shown.data(),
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
    Rect bounds{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
    for (const ImVec2& point : points) {
        bounds.min = {std::min(bounds.min.x, point.x), std::min(bounds.min.y, point.y)};
        bounds.max = {std::max(bounds.max.x, point.x), std::max(bounds.max.y, point.y)};
    }
    Paint(CurrentList(),
          {.kind = ItemKind::Polygon, .rect = bounds, .colour = colour, .points = points});
}

ImVec2 TextSize(float size, std::string_view text) {
    const std::string_view shown = DrawableText(text);
    return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, shown.data(),
                                           shown.data() + shown.size());
}

void Text(ImVec2 position, float size, Colour colour, std::string_view text) {
    Text(position, size, colour, text, TextSize(size, text));
}

void Text(ImVec2 position, float size, Colour colour, std::string_view text, ImVec2 extent) {
    Paint(CurrentList(), {.kind = ItemKind::Text,
                          .rect = Rect::FromSize(position, extent),
                          .colour = colour,
                          .width = size,
                          .text = text});
}

ImVec2 WrappedTextSize(float size, std::string_view text, float wrap) {
    // Pages lay out the same long descriptions every frame: their sizes are
    // kept by font, size, width and text.
    static std::unordered_map<std::string, ImVec2> measured; // GUI thread only
    static std::string key;                                  // GUI thread only
    constexpr std::size_t MeasuredKept = 512;
    ImFont* font = ImGui::GetFont();
    key.assign(reinterpret_cast<const char*>(&font), sizeof(font))
        .append(reinterpret_cast<const char*>(&size), sizeof(size))
        .append(reinterpret_cast<const char*>(&wrap), sizeof(wrap))
        .append(text);
    if (const auto found = measured.find(key); found != measured.end()) {
        return found->second;
    }
    if (measured.size() >= MeasuredKept) {
        measured.clear();
    }
    const std::string_view shown = DrawableText(text);
    const ImVec2 extent =
        font->CalcTextSizeA(size, FLT_MAX, wrap, shown.data(), shown.data() + shown.size());
    measured.emplace(key, extent);
    return extent;
}

void WrappedText(ImVec2 position, float size, Colour colour, std::string_view text, float wrap,
                 ImVec2 extent) {
    Paint(CurrentList(), {.kind = ItemKind::Text,
                          .rect = Rect::FromSize(position, extent),
                          .colour = colour,
                          .width = size,
                          .text = text,
                          .wrap = wrap});
}

void TextCentred(ImVec2 centre, float size, Colour colour, std::string_view text) {
    TextCentred(centre, size, colour, text, TextSize(size, text));
}

void TextCentred(ImVec2 centre, float size, Colour colour, std::string_view text, ImVec2 extent) {
    Text({centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f}, size, colour, text, extent);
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
