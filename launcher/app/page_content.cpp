#include "app/page_content.h"

#include <string>

#include <fmt/format.h>

#include "app/widgets.h"
#include "i18n/i18n.h"
#include "ui/frame.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

constexpr Colour BodyText = Opaque(240, 240, 245);
constexpr Colour QuietText = Opaque(150, 155, 170);

// Label colours of the grades, indexed by TrophyGrade.
constexpr std::array<Colour, 4> GradeColours{Opaque(200, 220, 255), Opaque(255, 215, 0),
                                              Opaque(192, 192, 192), Opaque(205, 127, 50)};

i18n::Language LanguageOf(bool turkish) {
    return turkish ? i18n::Language::Turkish : i18n::Language::English;
}

// One text of the frame, formatted into a buffer the frame reuses.
template <typename... Args>
std::string_view Format(fmt::format_string<Args...> format, Args&&... args) {
    static std::string text; // GUI thread only
    text.clear();
    fmt::format_to(std::back_inserter(text), format, std::forward<Args>(args)...);
    return text;
}

} // namespace

void trophies_header(bool turkish, bool& back, const trophy::TrophyStateDatabase&,
                     std::string_view language_code) {
    const i18n::Language language =
        i18n::LanguageFromCode(language_code).value_or(LanguageOf(turkish));
    if (accent_button("trophies_back", i18n::tr(language, "menu_back"), 120.0f, 30.0f).clicked) {
        back = true;
    }
    ui::NextInRow(12.0f);
    ui::Label(i18n::tr(language, "menu_trophies"), 20.0f, BodyText);
}

void trophies_summary(bool, float percentage, std::uint32_t unlocked, std::uint32_t total,
                      bool all_unlocked) {
    ui::Label(Format("{:.0f}%", percentage), 28.0f,
              all_unlocked ? Opaque(255, 215, 100) : BodyText);
    ui::NextInRow(12.0f);
    ui::Label(Format("{} / {}", unlocked, total), 16.0f, QuietText);
}

void trophies_grades(const std::array<GradeCount, 4>& grades) {
    for (std::size_t grade = 0; grade < grades.size(); ++grade) {
        if (grade > 0) {
            ui::NextInRow(24.0f);
        }
        ui::Label(Format("{}/{}", grades[grade].unlocked, grades[grade].total), 15.0f,
                  GradeColours[grade]);
    }
}

void trophies_list_header(bool) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ui::Line(start, {start.x + ImGui::GetContentRegionAvail().x, start.y}, 1.0f,
             Opaque(47, 51, 63));
    ImGui::Dummy({0.0f, 1.0f});
}

void trophies_list(bool turkish, const trophy::TrophyStateDatabase& database) {
    for (const trophy::TrophyDefinition& definition : trophy::TROPHY_CATALOG) {
        const auto entry = database.trophies.find(definition.id);
        const bool unlocked = entry != database.trophies.end() && entry->second.unlocked;
        const std::string_view name = turkish ? definition.name_tr : definition.name_en;
        ui::Label(definition.secret && !unlocked ? std::string_view{"???"} : name, 14.0f,
                  unlocked ? GradeColours[static_cast<std::size_t>(definition.grade)]
                           : QuietText);
    }
}

void spec_card_header(std::string_view tag, ui::Colour accent, std::string_view title) {
    {
        const ui::Frame pill{{.fill = ui::WithAlpha(accent, 35),
                              .stroke_width = 1.0f,
                              .stroke = ui::WithAlpha(accent, 120),
                              .radius = 4.0f,
                              .margins = {5.0f, 5.0f, 2.0f, 2.0f}}};
        ui::Label(tag, 11.0f, accent);
    }
    ui::NextInRow(8.0f);
    ui::Label(title, 12.5f, Opaque(175, 180, 195));
}

} // namespace Launcher::app
