/*
 * Draws the trophy showcase each frame from the shared trophy state: a header, the overall
 * progress with counts per grade, a filter bar and a scrolled list of cards. draw_trophies_page
 * passes that state down, and the controls change the filter, search text and revealed ids in
 * place. Rows are laid out by CentredRow, which must know its height first, so texts are measured
 * before they are drawn. The filter bar runs before the list, so a new choice narrows the list in
 * the same frame. Function-local static buffers tie the drawing to one thread.
 */
#include "app/trophies_page.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/launcher_app.h"
#include "app/theme.h"
#include "i18n/i18n.h"
#include "text/unicode.h"
#include "trophy/announce.h"
#include "trophy/trophy_card.h"
#include "ui/emoji_text.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using trophy::TrophyFilter;
using trophy::TrophyGrade;
using ui::Colour;
using ui::Opaque;
using ui::Premultiplied;
using ui::TextStyle;

constexpr Colour White = Opaque(255, 255, 255);
constexpr Colour Golden = Opaque(255, 215, 80);
constexpr float ProgressBarMaxWidth = 600.0f;
// Also the least height of a card's row, since the row is as high as the taller of the picture and
// the text column.
constexpr float TrophyPictureSide = 56.0f;
constexpr float GradePictureSide = 22.0f;
// Shared by the row's reservation, the painted face and the toolkit's item width, which must agree
// for the face to lie under the text field.
constexpr float SearchFieldWidth = 200.0f;

// A text pair of the page: English, then Turkish.
struct PageText {
    std::string_view en;
    std::string_view tr;

    std::string_view In(bool turkish) const { return turkish ? tr : en; }
};

constexpr PageText BackText{"◀  Back", "◀  Geri Dön"};
constexpr PageText TitleText{"🏆  SKARVALD® III — TROPHIES SHOWCASE",
                             "🏆  SKARVALD® III — KUPA MERKEZİ"};
constexpr PageText TestText{"🔔 Test Notification", "🔔 Test Bildirimi"};
constexpr PageText ProgressText{"OVERALL TROPHY PROGRESS", "GENEL KUPA İLERLEMESİ"};
constexpr PageText MasteryText{"👑 100% PLATINUM MASTERY BADGE", "👑 %100 PLATİN USTALIK MÜHRÜ"};
constexpr PageText SearchHint{"🔍 Search trophies...", "🔍 Kupa Ara..."};
constexpr PageText SecretTitle{"🔒  Secret Trophy", "🔒  Gizli Kupa"};
constexpr PageText SecretDescription{
    "This is a secret trophy. Progress further in the game to reveal it.",
    "Gizli bir kupa. Oyunda ilerledikçe ayrıntıları ortaya çıkar."};
constexpr PageText UnlockedText{"✓  UNLOCKED", "✓  KAZANILDI"};
constexpr PageText HideText{"Hide", "Gizle"};
constexpr PageText ShowText{"👁️ Show Details", "👁️ Detayları Göster"};
constexpr PageText LockedText{"🔒  Locked", "🔒  Kilitli"};

// The filter buttons, in value order.
constexpr std::array<PageText, 4> FilterTexts{{{"All", "Tümü (All)"},
                                               {"Earned", "Kazanılanlar (Earned)"},
                                               {"Locked", "Kilitliler (Locked)"},
                                               {"Secret", "Gizli Kupalar (Secret)"}}};

// The outline is premultiplied: Gold's 138, 107, 31 at opacity 160 stands for about 220, 170, 49
// before multiplying. A new grade needs a row here, a picture name in GradeImageUris and room in
// the arrays of four.
struct GradeLook {
    PageText name;
    Colour colour;
    Colour card_outline; // of an unlocked trophy's card
};

// By TrophyGrade.
constexpr std::array<GradeLook, 4> GradeLooks{{
    {{"Platinum", "Platin"}, Opaque(175, 225, 255), Premultiplied(75, 113, 151, 160)},
    {{"Gold", "Altın"}, Opaque(255, 210, 60), Premultiplied(138, 107, 31, 160)},
    {{"Silver", "Gümüş"}, Opaque(215, 225, 235), Premultiplied(93, 99, 110, 140)},
    {{"Bronze", "Bronz"}, Opaque(215, 145, 95), Premultiplied(99, 66, 41, 140)},
}};

const GradeLook& LookOf(TrophyGrade grade) {
    return GradeLooks[static_cast<std::size_t>(grade)];
}

// The summary cards' pictures, by TrophyGrade.
constexpr std::array<std::string_view, 4> GradeImageUris{
    "bytes://platinum.png", "bytes://gold.png", "bytes://silver.png", "bytes://bronze.png"};

// One text of the frame, formatted into a buffer of its own that the frame
// reuses.
template <typename... Args>
std::string_view Format(std::string& buffer, fmt::format_string<Args...> format, Args&&... args) {
    // Clearing keeps the buffer's capacity, so repeated frames seldom allocate. The returned view
    // points into the buffer and holds only until the next Format with the same one, which is why
    // each user keeps its own.
    buffer.clear();
    fmt::format_to(std::back_inserter(buffer), format, std::forward<Args>(args)...);
    return buffer;
}

// A row whose items are placed one after another and centred on its height;
// the row takes its space in the layout when it ends, so what is only drawn
// in it (texts, pictures) takes none of its own.
class CentredRow {
public:
    // The height is fixed here and must cover the tallest item. The starting cursor is remembered,
    // because placing items moves it.
    explicit CentredRow(float height_)
        : top_left{ImGui::GetCursorScreenPos()}, x{top_left.x},
          end{top_left.x + ui::AvailableWidth()}, right{end}, height{height_} {}
    ~CentredRow() {
        // Buttons and nested rows have moved the cursor by now, so it goes back to the corner
        // before the space is taken.
        ImGui::SetCursorScreenPos(top_left);
        // Items placed from the left may run past the room's end.
        ui::TakeSpace({(right < end ? std::max(end, x) : x) - top_left.x, height});
    }
    CentredRow(const CentredRow&) = delete;
    CentredRow& operator=(const CentredRow&) = delete;

    // Where an item of `size` goes, `gap` after the previous one; the cursor
    // is put there.
    ImVec2 Next(ImVec2 size, float gap = 0.0f) {
        return Place(x + gap, size);
    }
    // The same against the row's right end: items placed this way are
    // laid out right to left.
    ImVec2 FromRight(ImVec2 size, float gap = 0.0f) {
        // The right edge moves inwards by the gap and the item's width, so the first call gives
        // the rightmost item. It does not look at x, so items from the two sides are not kept
        // apart.
        right -= gap + size.x;
        const ImVec2 at{right, Top(size)};
        ImGui::SetCursorScreenPos(at);
        return at;
    }
private:
    // A 20 high item in a 32 high row starts 6 below the top; one taller than the row would start
    // above it.
    float Top(ImVec2 size) const { return top_left.y + (height - size.y) * 0.5f; }
    ImVec2 Place(float left, ImVec2 size) {
        const ImVec2 at{left, Top(size)};
        ImGui::SetCursorScreenPos(at);
        x = left + size.x;
        return at;
    }

    ImVec2 top_left;
    float x;     // after the last item placed from the left
    float end;   // the room's right edge
    float right; // before the last item placed from the right
    float height;
};


Colour StyleColour(ImGuiCol which) {
    const ImVec4& c = ImGui::GetStyle().Colors[which];
    // The toolkit stores channels from 0 to 1 and not multiplied by alpha, hence the factor 255
    // and Straight instead of Premultiplied.
    return ui::Straight(c.x * 255.0f, c.y * 255.0f, c.z * 255.0f, c.w * 255.0f);
}

// A button's fill and outline; unset: the theme's button look.
struct ButtonLook {
    Colour fill;
    Colour stroke;
};

// The size of a button of `text` at `text_size` in `style`: the text with
// the theme's padding, at least `min`.
ImVec2 ButtonSize(std::string_view text, float text_size, ImVec2 min,
                  TextStyle style = TextStyle::Body) {
    // With a padding of 4, a text 90 wide needs 98 and a minimum of 110 wins; a text 120 wide
    // gives 128. PageButton does not measure again, so it must be given the same text, size and
    // style as were measured here.
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec2 extent = ui::TextSize(text_size, text, style);
    return {std::max(min.x, extent.x + 2.0f * padding.x), std::max(min.y, extent.y + 2.0f * padding.y)};
}

// A button of `size` at the cursor with its text centred; true when clicked.
bool PageButton(std::string_view id, std::string_view text, float text_size, Colour text_colour,
                ImVec2 size, const std::optional<ButtonLook>& look = std::nullopt,
                TextStyle style = TextStyle::Body) {
    // The button takes its place at the current cursor, so in a row Next or FromRight must come
    // right before it. Buttons drawn with the same id need an id scope around them to be told
    // apart.
    const ui::Response response = ui::Allocate(id, size, ui::Sense::Click);
    const float rounding = ImGui::GetStyle().FrameRounding;
    // A given look is painted the same at rest, hovered and pressed; only the theme's look reacts
    // to the mouse, with pressed winning over hovered for the fill.
    if (look) {
        ui::FillRect(response.rect, rounding, look->fill);
        ui::StrokeRect(response.rect, rounding, 1.0f, look->stroke);
    } else {
        ui::FillRect(response.rect, rounding,
                     StyleColour(response.pressed   ? ImGuiCol_ButtonActive
                                 : response.hovered ? ImGuiCol_ButtonHovered
                                                    : ImGuiCol_Button));
        if (response.hovered) {
            ui::StrokeRect(response.rect, rounding, 1.0f, StyleColour(ImGuiCol_NavHighlight));
        }
    }
    ui::TextCentred(response.rect.Centre(), text_size, text_colour, text, style);
    return response.clicked;
}

// The page's whole-row rule, as wide as the room left.
void Separator() {
    constexpr float Spacing = 6.0f;
    // The position is read before the space is taken, and the line runs through the middle of the
    // 6 units. The space has no width, so the rule does not widen a surrounding layout, although
    // the line spans the room.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float y = at.y + Spacing * 0.5f;
    ui::Line({at.x, y}, {at.x + ui::AvailableWidth(), y}, 1.0f, StyleColour(ImGuiCol_Separator));
    ui::TakeSpace({0.0f, Spacing});
}

// Keeps a std::string as the text field's buffer as it grows.
int GrowString(ImGuiInputTextCallbackData* data) {
    // The toolkit raises this event when the edited text no longer fits its buffer. Resizing may
    // move the string's storage, so Buf must be set to the new address or the toolkit would go on
    // writing to the old one.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// The grade badge before a trophy's name.
constexpr float GradeTextSize = 11.0f;

// The size of a grade badge whose name measures `text`.
ImVec2 GradeBadgeSize(ImVec2 text) {
    // Twice the offsets of 6 and 2 at which GradeBadge draws the name, so a 40 by 11 text gets a
    // 52 by 15 badge. Change both together to keep the name centred.
    return {text.x + 12.0f, text.y + 4.0f};
}

void GradeBadge(ImVec2 at, std::string_view name, ImVec2 text, Colour colour) {
    const ui::Rect rect = ui::Rect::FromSize(at, GradeBadgeSize(text));
    // The position is the badge's top left corner, already centred by the caller's row; nothing
    // here moves the cursor or takes space.
    ui::FillRect(rect, 4.0f, Opaque(32, 34, 45));
    ui::StrokeRect(rect, 4.0f, 1.0f, colour);
    ui::Text({at.x + 6.0f, at.y + 2.0f}, GradeTextSize, colour, name, text, TextStyle::Strong);
}

// The title of a card: the name, or the placeholder while hidden.
struct CardTitle {
    std::string_view text;
    float size;
    Colour colour;
    TextStyle style;
};

CardTitle TitleOf(const trophy::TrophyDefinition& definition, bool hidden, bool unlocked,
                  bool turkish) {
    // Hidden is tested first, so neither the name nor the description of a secret trophy reaches
    // its card before it is unlocked or revealed.
    if (hidden) {
        return {SecretTitle.In(turkish), 15.0f, Opaque(160, 165, 180), TextStyle::Italic};
    }
    return {turkish ? definition.name_tr : definition.name_en, 15.5f,
            unlocked ? White : Opaque(180, 185, 200), TextStyle::Strong};
}

CardTitle DescriptionOf(const trophy::TrophyDefinition& definition, bool hidden, bool unlocked,
                        bool turkish) {
    if (hidden) {
        return {SecretDescription.In(turkish), 12.5f, Opaque(120, 125, 140), TextStyle::Italic};
    }
    // The view refers to the catalogue's text or to a literal above, so it can be handed on
    // without a copy. A locked trophy gets the dimmer colour.
    return {turkish ? definition.description_tr : definition.description_en, 13.0f,
            unlocked ? Opaque(205, 210, 220) : Opaque(130, 135, 145), TextStyle::Body};
}

// A card's title row: the grade badge, then the title; both measured.
struct TitleRowTexts {
    const GradeLook& grade;
    std::string_view grade_name;
    ImVec2 grade_extent;
    CardTitle title;
    ImVec2 title_extent;

    // Members are initialised in the order they are declared, and each one builds on those before
    // it: the name needs the grade, its extent the name, and the title's extent the title.
    // Reordering the declarations would read members that are not set yet.
    TitleRowTexts(const trophy::TrophyDefinition& definition, const CardTitle& title_,
                  bool turkish)
        : grade{LookOf(definition.grade)}, grade_name{grade.name.In(turkish)},
          grade_extent{ui::TextSize(GradeTextSize, grade_name, TextStyle::Strong)}, title{title_},
          title_extent{ui::TextSize(title.size, title.text, title.style)} {}

    float Height() const { return std::max(GradeBadgeSize(grade_extent).y, title_extent.y); }
};

void TitleRow(const TitleRowTexts& texts) {
    const ImVec2 badge_size = GradeBadgeSize(texts.grade_extent);
    // Starts at the current cursor, so the caller must have put it at the row's corner. The badge
    // and title are centred on each other, whichever is taller.
    CentredRow row{texts.Height()};
    const ImVec2 badge = row.Next(badge_size);
    GradeBadge(badge, texts.grade_name, texts.grade_extent, texts.grade.colour);
    ui::Text(row.Next(texts.title_extent, 8.0f), texts.title.size, texts.title.colour,
             texts.title.text, texts.title_extent, texts.title.style);
}

// "bytes://TROP" and the id in three digits, ".PNG": the picture's name in
// the image cache. The catalogue's are made once, as every card names its
// picture every frame.
std::string_view TrophyPictureUri(std::uint32_t id) {
    static const std::array<std::string, trophy::TrophyCount> catalogue = [] {
        std::array<std::string, trophy::TrophyCount> uris;
        for (std::size_t index = 0; index < uris.size(); ++index) {
            uris[index] = fmt::format("bytes://TROP{:03}.PNG", index);
        }
        return uris;
    }();
    static std::string other; // GUI thread only
    // A catalogue name stays valid for the program's life. One made for an id beyond the catalogue
    // lives in the shared buffer, so the next such call overwrites it.
    return id < catalogue.size() ? std::string_view{catalogue[id]}
                                 : Format(other, "bytes://TROP{:03}.PNG", id);
}

const trophy::TrophyItemState* EntryOf(const trophy::TrophyStateDatabase& database,
                                       std::uint32_t id) {
    // A trophy without an entry yields null, which the list treats as locked. The pointer leads
    // into the database and lasts only as long as the entry does.
    const auto entry = database.trophies.find(id);
    return entry == database.trophies.end() ? nullptr : &entry->second;
}

} // namespace

// All three items are measured first, because the row centres each one on the tallest. The back
// flag is only ever set to true here, so clearing it is up to the caller. The clocks are read only
// when the test button is clicked.
void trophies_header(bool turkish, bool& back, trophy::SharedTrophyState& shared,
                     std::string_view language_code, const AppClocks& clocks) {
    const std::string_view back_text = BackText.In(turkish);
    const ImVec2 back_size = ButtonSize(back_text, 14.0f, {110.0f, 32.0f});
    const std::string_view test_text = TestText.In(turkish);
    const ImVec2 test_size = ButtonSize(test_text, 13.0f, {140.0f, 30.0f});
    const std::string_view title = TitleText.In(turkish);
    const ImVec2 title_size = ui::TextSize(20.0f, title);
    CentredRow row{std::max({back_size.y, test_size.y, title_size.y})};

    row.Next(back_size);
    if (PageButton("trophies_back", back_text, 14.0f, White, back_size)) {
        back = true;
    }
    ui::Text(row.Next(title_size, 16.0f), 20.0f, Golden, title);
    // Placed against the right end, so the button keeps its spot when the title changes length
    // with the language.
    row.FromRight(test_size);
    if (PageButton("trophies_test", test_text, 13.0f, Opaque(220, 230, 255), test_size)) {
        play_test_trophy(shared, language_code, clocks.wall(), clocks.monotonic());
    }
}

std::uint32_t test_trophy_index(std::chrono::system_clock::time_point wall) {
    const auto since_epoch = wall.time_since_epoch();
    // A clock set before 1970 would give a negative remainder, so it picks the first trophy
    // instead.
    if (since_epoch < std::chrono::system_clock::duration::zero()) {
        return 0;
    }
    // The remainder is taken while the count is still wide, as milliseconds since the epoch do not
    // fit in 32 bits. A time of 1234567 ms leaves 567, which is then reduced by the catalogue's
    // size; the result is a valid catalogue position.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    return static_cast<std::uint32_t>(milliseconds) % trophy::TrophyCount;
}

// Goes through the sound, the notification and the popup without marking the trophy as unlocked in
// the database. The wall time only picks the trophy, while the steady time stamps the popup, so
// setting the system clock does not disturb that stamp. A popup still showing is replaced.
void play_test_trophy(trophy::SharedTrophyState& shared, std::string_view language_code,
                      std::chrono::system_clock::time_point wall,
                      std::chrono::steady_clock::time_point now) {
    const std::uint32_t index = test_trophy_index(wall);
    const trophy::TrophyDefinition& entry = trophy::TROPHY_CATALOG[index];
    const std::string_view name = language_code == "tr" ? entry.name_tr : entry.name_en;
    trophy::play_unlock_sound(shared.base_dir);
    trophy::spawn_notification(shared.base_dir, index, entry, language_code);
    // The popup gets its own copy of the name, in Turkish for the code "tr" and in English for any
    // other.
    shared.active_popup = trophy::ActivePopup{std::string{name}, now, index, entry.grade};
}

void trophies_overall_progress(bool turkish, float percent, std::uint32_t unlocked,
                               std::uint32_t total, bool all_unlocked) {
    ImGui::BeginGroup();
    trophies_progress_heading(turkish, percent, unlocked, total, all_unlocked);
    ui::Space(6.0f);
    // Kept before TakeSpace moves the cursor on, since both the track and the filled part are
    // painted from this corner.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::min(ui::AvailableWidth(), ProgressBarMaxWidth);
    ui::TakeSpace({width, 12.0f});
    ui::FillRect(ui::Rect::FromSize(at, {width, 12.0f}), 6.0f, Opaque(30, 32, 42));
    // The cap keeps the filled part inside the track if more trophies are counted as unlocked than
    // the total. With 15 of 60 on a 600 wide track the fraction is 0.25 and the fill 150 wide; at
    // 0 no fill is painted.
    const float fraction =
        std::min(static_cast<float>(unlocked) / static_cast<float>(total), 1.0f);
    if (fraction > 0.0f) {
        ui::FillRect(ui::Rect::FromSize(at, {fraction * width, 12.0f}), 6.0f,
                     all_unlocked ? Opaque(160, 220, 255) : Opaque(230, 180, 50));
    }
    ImGui::EndGroup();
}

void trophies_progress_heading(bool turkish, float percent, std::uint32_t unlocked,
                               std::uint32_t total, bool all_unlocked) {
    static std::string count_text; // GUI thread only
    const std::string_view label = ProgressText.In(turkish);
    // A percent of 40 with 20 of 50 reads "40%  (20 / 50)"; the percentage is rounded to a whole
    // number and comes from the caller, not from the two counts.
    const std::string_view count =
        Format(count_text, "{:.0f}%  ({} / {})", percent, unlocked, total);
    const std::string_view badge = MasteryText.In(turkish);
    const ImVec2 label_size = ui::TextSize(12.0f, label, TextStyle::Strong);
    const ImVec2 count_size = ui::TextSize(14.0f, count, TextStyle::Strong);
    const ImVec2 badge_text = ui::TextSize(12.5f, badge, TextStyle::Strong);
    // Padding of 10 at each side and 4 above and below, matching the offset at which the badge's
    // text is drawn.
    const ImVec2 badge_size{badge_text.x + 20.0f, badge_text.y + 8.0f};
    // The badge counts towards the height only when it is shown, so an unfinished collection gets
    // no taller row.
    CentredRow row{std::max({label_size.y, count_size.y, all_unlocked ? badge_size.y : 0.0f})};
    ui::Text(row.Next(label_size), 12.0f, Opaque(180, 190, 210), label, label_size,
             TextStyle::Strong);
    ui::Text(row.Next(count_size, 8.0f), 14.0f, Golden, count, count_size, TextStyle::Strong);
    if (all_unlocked) {
        const ui::Rect rect = ui::Rect::FromSize(row.Next(badge_size, 12.0f), badge_size);
        ui::FillRect(rect, 14.0f, Premultiplied(35, 69, 121, 220));
        ui::StrokeRect(rect, 14.0f, 1.5f, Opaque(180, 225, 255));
        ui::Text({rect.min.x + 10.0f, rect.min.y + 4.0f}, 12.5f, Opaque(220, 240, 255), badge,
                 badge_text, TextStyle::Strong);
    }
}

void trophies_grade_summary(GuiContext& gui, const std::array<GradeCount, 4>& grades) {
    constexpr float Gap = 14.0f;
    static std::string counts; // GUI thread only
    const float left = ImGui::GetCursorScreenPos().x;
    const float right = left + ui::AvailableWidth();
    float x = left;
    for (std::size_t grade = 0; grade < grades.size(); ++grade) {
        const std::string_view label = GradeLooks[grade].name.tr;
        const std::string_view count =
            Format(counts, "{}/{}", grades[grade].unlocked, grades[grade].total);
        // Must match the spacing in trophies_grade_card_content: the picture, 4, the label, 6 and
        // the count, with 10 allowed at each end. A label 40 wide and a count 24 wide give 116.
        const float width = 10.0f + GradePictureSide + 4.0f + ui::TextSize(12.5f, label).x +
                            6.0f + ui::TextSize(13.0f, count).x + 10.0f;
        // The row wraps when a card would pass its right end.
        if (grade > 0 && x + Gap + width <= right) {
            ui::NextInRow(Gap);
        }
        const auto g = static_cast<TrophyGrade>(grade);
        trophy::draw_trophy_card(gui, GradeImageUris[grade], trophy::grade_image_png(g), label,
                                 grades[grade].unlocked, grades[grade].total,
                                 GradeLooks[grade].colour);
        // The real right edge of the card just drawn, read before another frame replaces it, so
        // small errors in the estimated width do not add up along the row.
        x = ui::Frame::LastRect().max.x;
    }
}

void trophies_grade_card_content(GuiContext& gui, std::string_view image_uri,
                                 std::string_view image_png, std::string_view label,
                                 std::uint32_t unlocked, std::uint32_t total, ui::Colour accent) {
    static std::string counts; // GUI thread only
    const std::string_view count = Format(counts, "{}/{}", unlocked, total);
    const ImVec2 label_size = ui::TextSize(12.5f, label);
    const ImVec2 count_size = ui::TextSize(13.0f, count);
    CentredRow row{std::max({GradePictureSide, label_size.y, count_size.y})};
    const ImVec2 picture = row.Next({GradePictureSide, GradePictureSide});
    // If no texture comes back, the picture's place stays empty and the label and count keep their
    // positions, because the row has already moved past it.
    if (const Texture* texture = gui.Images().Load(gui, image_uri, image_png)) {
        ui::Image(texture->Id(), ui::Rect::FromSize(picture, {GradePictureSide, GradePictureSide}),
                  White);
    }
    ui::Text(row.Next(label_size, 4.0f), 12.5f, accent, label);
    ui::Text(row.Next(count_size, 6.0f), 13.0f, White, count);
}

void trophies_filter_bar(bool turkish, TrophyFilter& filter, std::string& search_text) {
    constexpr ButtonLook Current{Opaque(45, 48, 65), Opaque(230, 180, 50)};
    constexpr ButtonLook Other{Opaque(25, 26, 35), Opaque(50, 52, 65)};
    std::array<ImVec2, 4> sizes;
    // Starts from the toolkit's frame height because the search field shares this row, then grows
    // to the tallest button.
    float height = ImGui::GetFrameHeight();
    for (std::size_t value = 0; value < FilterTexts.size(); ++value) {
        sizes[value] =
            ButtonSize(FilterTexts[value].In(turkish), 13.0f, {110.0f, 28.0f}, TextStyle::Strong);
        height = std::max(height, sizes[value].y);
    }
    CentredRow row{height};
    for (std::size_t value = 0; value < FilterTexts.size(); ++value) {
        // Read before the button is handled, so the clicked button takes the highlighted look in
        // the next frame.
        const bool current = static_cast<std::size_t>(filter) == value;
        row.Next(sizes[value], value == 0 ? 0.0f : 6.0f);
        // The four buttons share one id string; the scope's number keeps their clicks apart.
        const ui::IdScope scope{ui::ScopedId(static_cast<int>(value))};
        if (PageButton("trophy_filter", FilterTexts[value].In(turkish), 13.0f,
                       current ? Golden : Opaque(180, 185, 200), sizes[value],
                       current ? Current : Other, TextStyle::Strong)) {
            // The button's position becomes the filter, so the texts must stay in the order of
            // TrophyFilter's values.
            filter = static_cast<TrophyFilter>(value);
        }
    }
    // Puts the cursor where the search field is drawn; the field itself reads only the cursor and
    // knows nothing of the row.
    row.FromRight({SearchFieldWidth, ImGui::GetFrameHeight()});
    trophies_search_field(turkish, search_text);
}

void trophies_search_field(bool turkish, std::string& search_text) {
    static std::string hint; // GUI thread only; the toolkit wants it zero-terminated
    hint.assign(ui::DrawableText(SearchHint.In(turkish)));
    // The field's face is a stock control's, painted before the toolkit's
    // text field (which paints none) in the state it had: edited, or
    // hovered in the last frame.
    constexpr const char* Id = "##trophy_search";
    const ImGuiContext& g = *GImGui;
    // Must be worked out in the same id scope as the text field below, or it would name another
    // control and the face would stay in its resting look.
    const ImGuiID field = ImGui::GetID(Id);
    const WidgetState state = g.ActiveId == field                  ? WidgetState::Active
                              : g.HoveredIdPreviousFrame == field ? WidgetState::Hovered
                                                                  : WidgetState::Inactive;
    // Painted first so that the text lies over the face. A hovered or edited look grows past the
    // field's space without moving anything in the layout.
    PaintStockFace(ui::Rect::FromSize(ImGui::GetCursorScreenPos(),
                                      {SearchFieldWidth, ImGui::GetFrameHeight()}),
                   state);
    // The toolkit's own background is made transparent in all three states and its border removed,
    // as it would otherwise cover the face just painted. These three colours and one variable are
    // popped again below.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0u);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0u);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::SetNextItemWidth(SearchFieldWidth);
    // The size passed is the capacity plus one for the closing zero. Longer input goes through
    // GrowString, which gets the string by the last argument.
    ImGui::InputTextWithHint(Id, hint.c_str(), search_text.data(), search_text.capacity() + 1,
                             ImGuiInputTextFlags_CallbackResize, GrowString, &search_text);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(3);
}

std::string search_needle(std::string_view search_text) {
    // Trimming first means a search of blanks alone gives an empty needle, which lets every trophy
    // through the text test.
    return Text::ToLowerUnicode(Text::TrimUnicodeWhitespace(search_text));
}

// A trophy must pass both the filter and the text search. The needle has to come from
// search_needle: names and descriptions are lowered here but the needle is not, so one with
// capitals would fail to match.
bool trophy_listed(const trophy::TrophyDefinition& definition, bool unlocked, TrophyFilter filter,
                   std::string_view needle, bool turkish) {
    switch (filter) {
    case TrophyFilter::All:
        break;
    case TrophyFilter::Earned:
        if (!unlocked) {
            return false;
        }
        break;
    case TrophyFilter::Locked:
        if (unlocked) {
            return false;
        }
        break;
    case TrophyFilter::Secret:
        // Depends on the catalogue alone, so secret trophies are listed here whether earned or
        // not.
        if (!definition.secret) {
            return false;
        }
        break;
    }
    if (needle.empty()) {
        return true;
    }
    const std::string_view name = turkish ? definition.name_tr : definition.name_en;
    const std::string_view description =
        turkish ? definition.description_tr : definition.description_en;
    // A match anywhere in the text is enough: the needle "gold" finds a name holding "Golden".
    // Only the shown language is searched.
    return Text::ToLowerUnicode(name).find(needle) != std::string::npos ||
           Text::ToLowerUnicode(description).find(needle) != std::string::npos;
}

void trophies_list(GuiContext& gui, const trophy::TrophyStateDatabase& database,
                   std::set<std::uint32_t>& revealed_ids, TrophyFilter filter,
                   std::string_view search_text, bool turkish) {
    // Prepared once for the whole list instead of for each trophy.
    const std::string needle = search_needle(search_text);
    ImGui::BeginGroup();
    for (const trophy::TrophyDefinition& definition : trophy::TROPHY_CATALOG) {
        const trophy::TrophyItemState* entry = EntryOf(database, definition.id);
        // The null test has to come first; a true value also proves there is an entry, which the
        // time lookup below relies on.
        const bool unlocked = entry != nullptr && entry->unlocked;
        if (!trophy_listed(definition, unlocked, filter, needle, turkish)) {
            continue;
        }
        // Refers to the string in the database without copying it. An unlocked trophy with no
        // stored time leaves it empty, and the card then shows the state alone.
        std::optional<std::string_view> time_text;
        if (unlocked && entry->unlocked_at_formatted) {
            time_text = *entry->unlocked_at_formatted;
        }
        {
            // The inner block ends the frame before the gap of 8 is added, so the gap falls
            // between cards and not inside one.
            const ui::Frame card{
                {.fill = unlocked ? Premultiplied(24, 26, 36, 240) : Premultiplied(15, 16, 20, 210),
                 .stroke_width = 1.0f,
                 .stroke = unlocked ? LookOf(definition.grade).card_outline
                                    : Premultiplied(27, 29, 36, 140),
                 .radius = 8.0f,
                 .margins = {10.0f, 10.0f, 10.0f, 10.0f},
                 .full_width = true}};
            // The reveal buttons of all cards share one id string, and the trophy's id tells them
            // apart.
            const ui::IdScope scope{ui::ScopedId(static_cast<int>(definition.id))};
            trophy_card(gui, definition, unlocked, time_text, revealed_ids, turkish);
        }
        ui::Space(8.0f);
    }
    ImGui::EndGroup();
}

void trophy_card(GuiContext& gui, const trophy::TrophyDefinition& definition, bool unlocked,
                 std::optional<std::string_view> time_text, std::set<std::uint32_t>& revealed_ids,
                 bool turkish) {
    // A locked secret trophy starts with placeholders and a show button; once revealed it has its
    // real texts and a hide button. Unlocking shows the real texts whatever the set holds. This is
    // read before the button is handled, so a click changes the card in the next frame.
    const bool revealed = revealed_ids.contains(definition.id);
    const bool hidden = definition.secret && !unlocked && !revealed;
    const CardTitle title = TitleOf(definition, hidden, unlocked, turkish);
    const CardTitle description = DescriptionOf(definition, hidden, unlocked, turkish);
    const ImVec2 description_size =
        ui::TextSize(description.size, description.text, description.style);
    const TitleRowTexts title_row{definition, title, turkish};
    const float title_height = title_row.Height();
    // A title row of 20 and a description of 16 make a column of 40; the row is then the picture's
    // 56 high and the column starts 8 below its top.
    const float column_height = title_height + 4.0f + description_size.y;
    CentredRow row{std::max(TrophyPictureSide, column_height)};

    // The place is reserved before the texture is looked up, so the texts do not shift when there
    // is no picture.
    const ImVec2 picture = row.Next({TrophyPictureSide, TrophyPictureSide});
    if (const Texture* texture =
            gui.Images().Load(gui, TrophyPictureUri(definition.id), definition.icon_png)) {
        ui::Image(texture->Id(),
                  ui::Rect::FromSize(picture, {TrophyPictureSide, TrophyPictureSide}),
                  unlocked ? White : Premultiplied(71, 71, 77, 140));
    }
    // Also leaves the cursor at the column's corner, where TitleRow begins its own row, so nothing
    // that moves the cursor may come between the two calls.
    const ImVec2 column = row.Next(
        {std::max(title_row.title_extent.x, description_size.x), column_height}, 12.0f);
    TitleRow(title_row);
    ui::Text({column.x, column.y + title_height + 4.0f}, description.size, description.colour,
             description.text, description_size, description.style);

    if (unlocked) {
        const std::string_view state = UnlockedText.In(turkish);
        const ImVec2 state_size = ui::TextSize(12.5f, state, TextStyle::Strong);
        const ImVec2 time_size = time_text ? ui::TextSize(11.5f, *time_text) : ImVec2{0.0f, 0.0f};
        // State and time form one block as wide as the wider of them: widths of 60 and 90 reserve
        // 90, and both texts start at its left edge. Without a time its size is zero and the state
        // is centred alone.
        const ImVec2 at = row.FromRight(
            {std::max(state_size.x, time_size.x), state_size.y + time_size.y});
        ui::Text(at, 12.5f, Opaque(120, 220, 120), state, state_size, TextStyle::Strong);
        if (time_text) {
            ui::Text({at.x, at.y + state_size.y}, 11.5f, Opaque(220, 200, 120), *time_text,
                     time_size);
        }
    } else if (definition.secret) {
        const std::string_view text = (revealed ? HideText : ShowText).In(turkish);
        const ImVec2 size = ButtonSize(text, 12.0f, {130.0f, 26.0f});
        row.FromRight(size);
        if (PageButton("trophy_reveal", text, 12.0f, Opaque(180, 200, 240), size)) {
            // The set is changed only after everything that depends on it has been worked out for
            // this card.
            if (revealed) {
                revealed_ids.erase(definition.id);
            } else {
                revealed_ids.insert(definition.id);
            }
        }
    } else {
        const std::string_view text = LockedText.In(turkish);
        const ImVec2 size = ui::TextSize(13.0f, text);
        ui::Text(row.FromRight(size), 13.0f, Opaque(120, 125, 140), text, size);
    }
}

// Measures the texts and draws the same row as a full card does, at the current cursor.
void trophy_card_title_row(const trophy::TrophyDefinition& definition, bool hidden, bool unlocked,
                           bool turkish) {
    TitleRow({definition, TitleOf(definition, hidden, unlocked, turkish), turkish});
}

void LauncherApp::draw_trophies_page(GuiContext& gui, bool& back) {
    const std::string_view code = i18n::LanguageCode(ui_language);
    const bool turkish = code == "tr";
    // The trophy state is dereferenced without a test, so it must exist before this page is drawn.
    trophy::SharedTrophyState& shared = *trophy_state;
    trophies_header(turkish, back, shared, code, clocks);
    ui::Space(12.0f);
    // Counted once, so the progress bar and the grade cards show figures from the same moment.
    const TrophyCounts counts = CountTrophies(shared.database);
    {
        const ui::Frame overview{{.fill = Premultiplied(20, 21, 27, 230),
                                  .stroke_width = 1.0f,
                                  .stroke = Premultiplied(47, 51, 63, 200),
                                  .radius = 10.0f,
                                  .margins = {14.0f, 14.0f, 14.0f, 14.0f},
                                  .full_width = true}};
        trophies_overall_progress(turkish, counts.percentage, counts.unlocked, trophy::TrophyCount,
                                  counts.all_unlocked);
        ui::Space(10.0f);
        Separator();
        ui::Space(8.0f);
        trophies_grade_summary(gui, counts.grades);
    }
    ui::Space(10.0f);
    trophies_filter_bar(turkish, shared.filter, shared.search_text);
    ui::Space(10.0f);
    // Takes the height left under everything drawn so far, so it has to come last; only the cards
    // scroll, while the header and filter bar stay in place.
    const ui::ScrollArea list{"trophies_list", ImGui::GetContentRegionAvail().y};
    trophies_list(gui, shared.database, shared.revealed_ids, shared.filter, shared.search_text,
                  turkish);
}

} // namespace Launcher::app
