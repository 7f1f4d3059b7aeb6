/*
 * Draws the mods page: a button row, a summary of the counts, and a card for each mod or a notice
 * when there are none. The cards only record a switch as pending; apply_mod_switch changes the
 * list, the configuration and the status line once the card loop is over. Each card's finished
 * texts and last height are kept in app.mod_cards, which runs parallel to app.mods and is matched
 * to it by folder. Cards out of sight are passed over by arithmetic that has to agree with what
 * drawing them would do to the cursor.
 */
#include "app/mods_tab.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/launcher_app.h"
#include "app/settings_card.h"
#include "app/widgets.h"
#include "app/xdg_open.h"
#include "mods/mod_folder.h"
#include "text/unicode.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;
using ui::Premultiplied;

constexpr Colour Gold = Opaque(255, 215, 120);
constexpr Colour White = Opaque(255, 255, 255);

// `marker` has to be lower case, as it is looked for in the lowered folder name. It may stand
// anywhere in the name, so "skin" also matches "reskin_pack".
struct KindIcon {
    std::string_view marker;
    std::string_view icon;
};

// First match wins: "cj" before "blade" for a folder naming both.
constexpr std::array<KindIcon, 4> KindIcons{{
    {"cj", "🦸♂️"},
    {"blade", "⚔️"},
    {"costume", "🎭"},
    {"skin", "🎭"},
}};
constexpr std::string_view DefaultKindIcon = "📦";

constexpr std::string_view OverlayNote =
    "💡 Bilgi: Oyun modları sanal katman (Overlay FS) üzerinden dinamik aktarılır. Orijinal oyun "
    "dosyalarınız asla bozulmaz veya değişmez.";

// Margins, radius and stroke width equal those of DisabledCard, so switching a mod recolours its
// frame without moving its contents.
constexpr ui::FrameStyle EnabledCard{.fill = Premultiplied(16, 23, 34, 230),
                                     .stroke_width = 1.0f,
                                     .stroke = Premultiplied(35, 64, 90, 90),
                                     .radius = 8.0f,
                                     .margins = {12.0f, 12.0f, 10.0f, 10.0f},
                                     .full_width = true};
constexpr ui::FrameStyle DisabledCard{.fill = Premultiplied(13, 13, 17, 180),
                                      .stroke_width = 1.0f,
                                      .stroke = Premultiplied(20, 20, 20, 20),
                                      .radius = 8.0f,
                                      .margins = {12.0f, 12.0f, 10.0f, 10.0f},
                                      .full_width = true};

// Replaces the first "{}" at or after `from` by `value`; the position after
// it, or npos when there was none.
std::size_t FillNext(std::string& text, std::size_t from, std::string_view value) {
    const std::size_t at = text.find("{}", from);
    if (at == std::string::npos) {
        return std::string::npos;
    }
    text.replace(at, 2, value);
    // Past the inserted value, so a "{}" within it is not filled by the next call. Filling "{}
    // mods" with "12" gives "12 mods" and returns 2.
    return at + value.size();
}

// Used both after a drawn card and in the step over a skipped one; the two must agree, or the list
// would shift while scrolling.
constexpr float CardGap = 6.0f;

// One card, whose memory `memory` is; its height.
float ModCard(LauncherApp& app, const mods::ModInfo& mod, ModCardMemory& memory,
              std::optional<PendingModSwitch>& pending) {
    const i18n::Language language = app.ui_language;
    const bool enabled = mod.enabled;
    const ModCardTexts& texts = prepare_mod_card(memory, mod, language);
    {
        // The rows use fixed ids such as "mod_name" on every card. The folder's scope keeps them
        // apart, so a click reaches the right mod.
        const ui::IdScope scope{ui::ScopedId(mod.folder)};
        const ui::Frame card{enabled ? EnabledCard : DisabledCard};
        mod_header_row(pending, texts, enabled, language);
        if (!mod.description.empty()) {
            ui::Space(3.0f);
            ui::WrappedLabel(mod.description, DescriptionSize, DescriptionColour);
        }
        ui::Space(4.0f);
        mod_details_row(texts);
    }
    ui::Space(CardGap);
    // Read once the block above has closed the frame, when its rectangle is complete. The gap is
    // not part of the height; ModCards adds it by itself.
    return ui::Frame::LastRect().Height();
}

// The cards. One scrolled out of sight only keeps its place, at the height it
// had when last drawn: long mod lists stay cheap to draw. A run of such
// cards moves the cursor once, to where a space of each card's height and
// the gap after it would have left it.
void ModCards(LauncherApp& app, std::optional<PendingModSwitch>& pending) {
    std::vector<ModCardMemory>& cards = app.mod_cards;
    // Keeps the entries by index. After a refresh an index may belong to another mod, which the
    // folder test in the loop catches.
    cards.resize(app.mods.size());
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float x = window.DC.CursorPos.x;
    float y = window.DC.CursorPos.y;
    bool skipping = false;
    // Drawing a card changes neither the window's clip rectangle nor its
    // scroll, so the skipped cards' tests and steps can read them once.
    const ImRect clip = window.ClipRect;
    // Tests a column one point wide at the cursor's x. It is the same for every card, so it is
    // worked out once.
    const bool column_visible = x < clip.Max.x && x + 1.0f > clip.Min.x;
    const float window_y = window.Pos.y;
    const float scroll_y = window.Scroll.y;
    for (std::size_t index = 0; index < app.mods.size(); ++index) {
        const mods::ModInfo& mod = app.mods[index];
        ModCardMemory& card = cards[index];
        // The remembered texts and height belong to another mod, so the entry starts afresh under
        // this folder.
        if (card.folder != mod.folder) {
            card = ModCardMemory{.folder = mod.folder};
        }
        float& height = card.height;
        // ImGui::IsRectVisible of the card's column.
        const bool visible = column_visible && y < clip.Max.y && y + height > clip.Min.y;
        // A card without a known height is drawn even when out of sight, since drawing is what
        // measures it.
        if (height > 0.0f && !visible) {
            // The arithmetic of a space `height` high and then ui::Space.
            y = IM_FLOOR(y + height + spacing);
            // Goes to window coordinates and back as the toolkit's cursor calls do, so that
            // fractions round alike. With y at 100, a height of 80 and a spacing of 8, the first
            // step gives 188 and the gap makes it 194.
            const float local = y - window_y + scroll_y + CardGap;
            y = window_y - scroll_y + local;
            skipping = true;
            continue;
        }
        if (skipping) {
            // The real cursor was left at the start of the skipped run, so it has to catch up
            // before the next card is drawn.
            ImGui::SetCursorScreenPos({x, y});
            skipping = false;
        }
        height = ModCard(app, mod, card, pending);
        // Takes the cursor's real position after the card, so the computed positions start from it
        // again.
        y = window.DC.CursorPos.y;
    }
    // A run that reaches the end of the list has no card after it to move the cursor. Without this
    // the closing note would be drawn where the run began.
    if (skipping) {
        ImGui::SetCursorScreenPos({x, y});
    }
}

void EmptyState(i18n::Language language) {
    const ui::Frame frame{{.fill = Premultiplied(17, 19, 25, 200),
                           .stroke_width = 1.0f,
                           .stroke = Premultiplied(25, 25, 25, 25),
                           .radius = 8.0f,
                           .margins = {16.0f, 16.0f, 16.0f, 16.0f},
                           .full_width = true}};
    {
        const ui::Row row{"mods_empty_title", ui::Row::Align::Centre};
        ui::Label(fmt::format("📦 {}", i18n::tr(language, "mods_empty_title")), 14.5f, Gold,
                  ui::TextStyle::Strong);
    }
    ui::Space(4.0f);
    // Declared after `frame` and so destroyed before it: the row ends inside the frame it lies in.
    const ui::Row row{"mods_empty_desc", ui::Row::Align::Centre};
    ui::Label(i18n::tr(language, "mods_empty_desc"), DescriptionSize, DescriptionColour);
}

} // namespace

// Matches without regard to case: "CJ_Blade" is lowered to "cj_blade" and gets the "cj" icon, as
// that marker comes first in the table.
std::string_view mod_kind_icon(std::string_view folder) {
    const std::string lower = Text::ToLowerUnicode(folder);
    const auto found = std::ranges::find_if(KindIcons, [&lower](const KindIcon& kind) {
        return lower.find(kind.marker) != std::string::npos;
    });
    return found == KindIcons.end() ? DefaultKindIcon : found->icon;
}

// Fills the placeholders from left to right, so a translation has to name the total, the active
// and the disabled count in that order. "{} mods, {} on, {} off" with 5, 3 and 2 becomes "5 mods,
// 3 on, 2 off". Spare counts are dropped when the text has fewer placeholders.
std::string mods_summary_text(std::string_view translated, std::size_t total, std::size_t active,
                              std::size_t disabled) {
    std::string text{translated};
    std::size_t from = 0;
    for (const std::size_t count : {total, active, disabled}) {
        from = FillNext(text, from, std::to_string(count));
        if (from == std::string::npos) {
            break;
        }
    }
    return text;
}

// With the label "Files", 12 files and the samples a.pk3 and b.pk3, the text after the icon reads
// "Files: 12 (örn. a.pk3, b.pk3)". Without samples it ends at the count.
std::string mod_files_text(std::string_view label, const mods::ModInfo& mod) {
    std::string text = fmt::format("🎯 {}: {}", label, mod.file_count);
    if (!mod.sample_files.empty()) {
        text += fmt::format(" (örn. {})", fmt::join(mod.sample_files, ", "));
    }
    return text;
}

void apply_mod_switch(LauncherApp& app, const PendingModSwitch& pending) {
    const auto mod = std::ranges::find(app.mods, pending.folder, &mods::ModInfo::folder);
    // The folder may be missing from the list; the configuration is updated all the same.
    if (mod != app.mods.end()) {
        mod->enabled = pending.enabled;
    }
    std::vector<std::string>& disabled = app.config.disabled_mods;
    if (pending.enabled) {
        // Removes every entry of that name, while the branch below adds one only when it is
        // absent, so repeated switches do not pile up duplicates.
        std::erase(disabled, pending.folder);
    } else if (std::ranges::find(disabled, pending.folder) == disabled.end()) {
        disabled.push_back(pending.folder);
    }
    // The mod script reads the saved list at launch: a switch that did not
    // reach the disk must not be reported as done.
    if (const std::error_code error = app.config.save(app.base_dir)) {
        app.status_message = "Error: " + error.message();
        app.status_is_error = true;
        return;
    }
    app.status_message = fmt::format("'{}' modu {}", pending.folder,
                                     pending.enabled ? "aktif edildi" : "devre dışı bırakıldı");
    app.status_is_error = false;
}

void mods_buttons_row(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    if (accent_button("btn_open_mods_folder",
                      fmt::format("📂 {}", i18n::tr(language, "mods_open_folder")), 210.0f, 34.0f)
            .clicked) {
        const std::filesystem::path folder = mods::mods_dir(app.base_dir);
        std::error_code ignored;
        // The folder may not exist yet. An existing one is no error, and after a failure the
        // opening is still tried.
        std::filesystem::create_directories(folder, ignored);
        xdg_open(folder);
    }
    ui::NextInRow(8.0f);
    // The translation carries its own refresh icon.
    const std::string_view refresh = i18n::tr(language, "mods_refresh");
    if (accent_button("btn_refresh_mods_list", refresh, 180.0f, 34.0f).clicked) {
        // The saved list of disabled folders goes into the scan along with the directory. The new
        // list replaces the old one before this frame's counts and cards are drawn from it.
        app.mods = mods::scan_mods(app.base_dir, app.config.disabled_mods);
        app.status_message = fmt::format("{} ({} mod)", refresh, app.mods.size());
        app.status_is_error = false;
    }
}

void mods_summary_row(i18n::Language language, std::size_t total, std::size_t active,
                      std::size_t disabled) {
    ui::Label(mods_summary_text(i18n::tr(language, "mods_count_summary"), total, active, disabled),
              13.0f, Opaque(160, 215, 255), ui::TextStyle::Strong);
}

// Returns the texts kept in `card`, building them only when the language or the mod's data differ
// from those they were made of. The reference holds until the entry is rebuilt or reset, so it is
// for use within the frame.
const ModCardTexts& prepare_mod_card(ModCardMemory& card, const mods::ModInfo& mod,
                                     i18n::Language language) {
    if (card.texts) {
        ModCardTexts& texts = *card.texts;
        // The switch's state is no part of the texts.
        texts.mod.enabled = mod.enabled;
        if (texts.language == language && texts.mod == mod) {
            return texts;
        }
    }
    // The mod is copied in whole, as the next call compares against it to notice a change.
    card.texts = std::make_unique<ModCardTexts>(ModCardTexts{
        .mod = mod,
        .language = language,
        .name = fmt::format("{} {}", mod_kind_icon(mod.folder), mod.name),
        .version = fmt::format("[{}]", mod.version),
        .author = fmt::format("👤 {}: {}", i18n::tr(language, "mods_author"), mod.author),
        .files = mod_files_text(i18n::tr(language, "mods_files_replaced"), mod)});
    return *card.texts;
}

void mod_header_row(std::optional<PendingModSwitch>& pending, const ModCardTexts& card,
                    bool enabled, i18n::Language language) {
    const std::string& folder = card.mod.folder;
    // The switch works on a copy. The mod itself changes only in apply_mod_switch, so the rest of
    // this card is still drawn in the old state.
    bool shown = enabled;
    if (toggle_switch(shown).changed) {
        pending = PendingModSwitch{folder, shown};
    }
    ui::NextInRow(10.0f);
    const ImVec2 extent = ui::TextSize(15.0f, card.name, ui::TextStyle::Strong);
    // The name is a second place to click, reserved at the text's exact size. Its click asks for
    // the opposite of `enabled`, whereas the switch has already flipped `shown`.
    const ui::Response label = ui::Allocate("mod_name", extent, ui::Sense::Click);
    ui::Text(label.rect.min, 15.0f, enabled ? White : Opaque(160, 165, 175), card.name, extent,
             ui::TextStyle::Strong);
    if (label.clicked) {
        pending = PendingModSwitch{folder, !enabled};
    }
    ui::NextInRow(8.0f);
    ui::Label(card.version, 11.5f, Opaque(150, 175, 210));
    ui::NextInRow(8.0f);
    // Lives to the end of the function, so whichever state label is drawn below is aligned to the
    // right.
    const ui::Row state{"mod_state", ui::Row::Align::Right};
    if (enabled) {
        ui::Label(i18n::tr(language, "mods_status_active"), DescriptionSize, Opaque(134, 239, 172),
                  ui::TextStyle::Strong);
    } else {
        ui::Label(i18n::tr(language, "mods_status_disabled"), DescriptionSize,
                  Opaque(200, 110, 110));
    }
}

void mod_details_row(const ModCardTexts& card) {
    ui::Label(card.author, 11.5f, Gold);
    ui::NextInRow(8.0f);
    ui::Label("•", 11.5f, Opaque(96, 96, 96));
    ui::NextInRow(8.0f);
    ui::Label(card.files, 11.5f, Opaque(160, 210, 255));
}

void mods_overlay_note() {
    ui::WrappedLabel(OverlayNote, 10.5f, Opaque(140, 150, 170));
}

void mods_tab(LauncherApp& app) {
    const i18n::Language language = app.ui_language;
    error_note(i18n::tr(language, "tag_mods"));
    // Stays open until the function returns, so everything down to the closing note lies inside
    // this card.
    const ui::Frame card{SettingsCard};
    ui::Label(fmt::format("📦 {}", i18n::tr(language, "mods_title")), 16.0f, Gold);
    setting_description(i18n::tr(language, "mods_desc"));
    ImGui::Separator();
    mods_buttons_row(app);
    ui::Space(8.0f);
    // Counted after the buttons row, since a refresh there may just have replaced the list.
    const std::size_t total = app.mods.size();
    const auto active = static_cast<std::size_t>(
        std::ranges::count_if(app.mods, [](const mods::ModInfo& mod) { return mod.enabled; }));
    {
        const ui::Frame summary{{.fill = Premultiplied(16, 19, 29, 220),
                                 .stroke_width = 1.0f,
                                 .stroke = Premultiplied(24, 42, 60, 60),
                                 .radius = 6.0f,
                                 .margins = {10.0f, 10.0f, 6.0f, 6.0f}}};
        mods_summary_row(language, total, active, total - active);
    }
    ui::Space(10.0f);
    if (app.mods.empty()) {
        EmptyState(language);
    } else {
        // Holds one switch at most, applied after the loop, so that the list does not change while
        // ModCards is walking it.
        std::optional<PendingModSwitch> pending;
        ModCards(app, pending);
        if (pending) {
            apply_mod_switch(app, *pending);
        }
    }
    ui::Space(8.0f);
    ImGui::Separator();
    mods_overlay_note();
}

} // namespace Launcher::app
