/*
 * Draws the settings rows and writes the user's choices straight into app.config in the frame they
 * are made. Combo rows pass a constant table through KeyedCombo or FixedCombo, which find the
 * current entry, let ComboBox draw the list and turn the clicked index back into a value. Switch
 * rows go through toggle_row, which reports whether the switch or its label was used. Presets work
 * in both directions: picking one overwrites the settings it covers, while a new resolution or a
 * click on the FSR label has tuner::detect_preset look at the configuration again.
 */
#include "app/setting_rows.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/launcher_app.h"
#include "app/theme.h"
#include "app/widgets.h"
#include "discord_rpc/presence_constants.h"
#include "i18n/i18n.h"
#include "tuner/presets.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using config::DisplayMode;
using config::GraphicPreset;
using ui::Colour;
using ui::Opaque;

constexpr float LabelSize = 14.5f;
constexpr Colour LabelColour = Opaque(255, 255, 255);
// A cap, not a fixed width: with 600 points free a combo is 460 wide, with 300 free it is 300.
constexpr float ComboMaxWidth = 460.0f;

// What a preset sets besides itself.
struct PresetSettings {
    // The key apply_graphic_preset searches by, so the order of the rows in the table does not
    // matter.
    GraphicPreset preset;
    std::string_view resolution;
    bool fsr_enabled;
    // True switches the effect off, as with disable_dof; UltraLow, Low and SteamDeck set both.
    bool disable_motion_blur;
    bool disable_dof;
    std::uint64_t vram_budget_mb;
    std::uint32_t target_fps;
};

// Custom has no row on purpose of the lookup: finding none is what leaves the settings alone. Each
// resolution, budget and frame rate used here also has an entry in the combo tables below; a value
// without one would make its combo show the fallback text after the preset is applied.
constexpr std::array<PresetSettings, 5> PresetTable{{
    {GraphicPreset::UltraLow, "480p", false, true, true, 1280, 60},
    {GraphicPreset::Low, "720p", true, true, true, 2048, 60},
    {GraphicPreset::SteamDeck, "800p", true, true, true, 2048, 40},
    {GraphicPreset::Balanced, "native", false, false, false, 6144, 60},
    {GraphicPreset::Ultra, "1440p", false, false, false, 8192, 120},
}};

// A combo entry whose texts are translation keys.
template <typename T>
struct KeyedEntry {
    T value;
    std::string_view key;
};

// The order here is the order in the open list. Unlike PresetTable this one includes Custom, so it
// can be picked and shown like the others.
constexpr std::array<KeyedEntry<GraphicPreset>, 6> PresetEntries{{
    {GraphicPreset::UltraLow, "preset_ultra_low"},
    {GraphicPreset::Low, "preset_low"},
    {GraphicPreset::SteamDeck, "preset_steam_deck"},
    {GraphicPreset::Balanced, "preset_balanced"},
    {GraphicPreset::Ultra, "preset_ultra"},
    {GraphicPreset::Custom, "preset_custom"},
}};

constexpr std::array<KeyedEntry<DisplayMode>, 3> DisplayModeEntries{{
    {DisplayMode::Borderless, "display_borderless"},
    {DisplayMode::Fullscreen, "display_fullscreen"},
    {DisplayMode::Windowed, "display_windowed"},
}};

// A combo entry with fixed texts: in the open list, and on the closed box
// while it is the current value.
template <typename T>
struct FixedEntry {
    T value;
    std::string_view list_text;
    std::string_view closed_text;
};

// The first member is the text stored in the configuration and is compared exactly, so "4k" would
// not match "4K". Changing one of these strings makes configurations that hold the old one show
// the fallback.
constexpr std::array<FixedEntry<std::string_view>, 6> ResolutionEntries{{
    {"480p", "480p (854x480)", "480p (854x480 - Ultra Düşük Donanım / Yüksek FPS)"},
    {"720p", "720p (1280x720)", "720p (1280x720 - Düşük Sistem & Steam Deck)"},
    {"800p", "800p (1280x800)", "800p (1280x800 - Steam Deck 16:10)"},
    {"native", "Native 1080p (1920x1080)", "Native 1080p (1920x1080 - Orijinal Kalite)"},
    {"1440p", "1440p (2560x1440)", "1440p (2560x1440 - 2K QHD)"},
    {"4K", "4K (3840x2160)", "4K (3840x2160 - Ultra Yüksek Çözünürlük)"},
}};
// Display text only; showing it does not change the stored resolution.
constexpr std::string_view UnknownResolutionText = "Native 1080p (1920x1080)";

// The value 0 is a regular entry, the uncapped one, so it is found by the lookup and never reaches
// the "{} FPS" fallback.
constexpr std::array<FixedEntry<std::uint32_t>, 9> FpsEntries{{
    {30, "30 FPS (Konsol Kilidi & Düşük Sistem)",
     "30 FPS (Konsol Kilidi & Düşük Sistem - Maksimum Kararlılık)"},
    {40, "40 FPS (Steam Deck 40Hz)", "40 FPS (Steam Deck 40Hz)"},
    {60, "60 FPS (Varsayılan - Akıcı & Kararlı)", "60 FPS (Varsayılan - Akıcı & Kararlı)"},
    {90, "90 FPS (Steam Deck OLED 90Hz)", "90 FPS (Steam Deck OLED 90Hz)"},
    {120, "120 FPS (120Hz Ultra Akıcı)", "120 FPS (120Hz Ultra Akıcı - 60Hz Fizik Korumalı)"},
    {144, "144 FPS (144Hz Ultra Akıcı)", "144 FPS (144Hz Ultra Akıcı - 60Hz Fizik Korumalı)"},
    {165, "165 FPS (165Hz Ultra Akıcı)", "165 FPS (165Hz Ultra Akıcı - 60Hz Fizik Korumalı)"},
    {240, "240 FPS (240Hz Maksimum - Ultra Hızlı)",
     "240 FPS (240Hz Maksimum - 60Hz Fizik Korumalı)"},
    {0, "Sınırsız (Uncapped)", "Sınırsız (Uncapped)"},
}};

// The values are the budget in MB as stored in vram_gc_budget_mb, while the texts also name the
// card size each is meant for.
constexpr std::array<FixedEntry<std::uint64_t>, 7> VramEntries{{
    {1280, "1280 MB (2 GB GPU / Düşük Sistem - PCIe Taşma Korumalı)",
     "1280 MB (2 GB GPU / Düşük Sistem - PCIe Taşma Korumalı)"},
    {2048, "2048 MB (3 GB GPU / Steam Deck)", "2048 MB (3 GB GPU / Steam Deck)"},
    {3072, "3072 MB (4 GB GPU)", "3072 MB (4 GB GPU)"},
    {4096, "4096 MB (6 GB GPU)", "4096 MB (6 GB GPU)"},
    {5120, "5120 MB (8 GB GPU - Önerilen / Kararlı)", "5120 MB (8 GB GPU - Önerilen / Kararlı)"},
    {6144, "6144 MB (10-12 GB GPU)", "6144 MB (10-12 GB GPU)"},
    {8192, "8192 MB (12-16 GB+ GPU / Yüksek)", "8192 MB (12-16 GB+ GPU / Yüksek)"},
}};

// Indexed by i18n::Language.
constexpr std::array<std::string_view, i18n::LanguageCount> LaunchWhileCompilingLabels{
    "Shader'lar Derlenirken Oyun Açılsın", "Launch Game While Compiling Shaders",
    "Spiel während Shader-Kompilierung starten", "Iniciar Juego Mientras se Compilan los Shaders"};

// The first placeholder takes the card's memory and the second the bounded budget;
// VramProtectionNote passes them by position, so a reworded text must keep that order.
constexpr std::string_view ProtectionNoteFormat =
    "🛡️ Donanım Koruması Devrede: Ekran kartınızın kapasitesine ({} MB) göre aktif VRAM "
    "bütçesi {} MB olarak güvenli şekilde sınırlandırıldı.";

// Finds the first entry whose `value` member equals `value`; in FpsEntries 60 gives index 2 and 75
// gives nothing. The index is valid for the texts array too, because that is filled in the same
// order.
template <typename Entries, typename T>
std::optional<std::size_t> IndexOf(const Entries& entries, const T& value) {
    const auto found = std::ranges::find(entries, value, &Entries::value_type::value);
    if (found == entries.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - entries.begin());
}

// Moves the cursor down so that a line `text_height` high sits centred on a
// line `line_height` high.
void CentreOnLine(float line_height, float text_height) {
    // A 16-high text on a 24-high line moves down by 4. The max keeps a text taller than its line
    // from moving the cursor up into the row above.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max(0.0f, (line_height - text_height) * 0.5f));
}

void RowLabel(std::string_view label) {
    const ImVec2 extent = ui::TextSize(LabelSize, label);
    // ComboBox allocates the same frame height, so the label ends up level with the box that
    // follows it.
    CentreOnLine(ImGui::GetFrameHeight(), extent.y);
    ui::Label(label, LabelSize, LabelColour, extent);
    ui::NextInRow(12.0f);
}

// `text` in the toolkit's text colour at its current size, clipped to `clip`.
void ToolkitLabel(ImVec2 position, std::string_view text, const ui::Rect& clip) {
    const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_Text];
    // The true argument intersects this rectangle with the clip already in force, so a row partly
    // scrolled out of view does not draw outside its window.
    ImGui::PushClipRect(clip.min, clip.max, true);
    // The style keeps colour channels from 0 to 1, so each is scaled to the 0 to 255 range used
    // here.
    ui::Text(position, ImGui::GetFontSize(), ui::Straight(c.x * 255.0f, c.y * 255.0f, c.z * 255.0f, c.w * 255.0f),
             text);
    ImGui::PopClipRect();
}

// The closed combo box's arrow, where the toolkit draws it, in `colour`.
void ComboArrow(const ui::Rect& face, Colour colour) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float size = ImGui::GetFontSize();
    // The arrow sits in a square as wide as the face is high, at its right end. With a 24-high
    // face, a font size of 16 and padding of 4, the centre is 12 in from the right edge and 12
    // below the top.
    const ImVec2 centre{face.max.x - face.Height() + style.FramePadding.y + size * 0.5f,
                        face.min.y + style.FramePadding.y + size * 0.5f};
    const float r = size * 0.40f;
    // Two corners above the centre and one below give a triangle pointing down, since y grows
    // downwards. At font size 16, r is 6.4, so it reaches about 5.5 to each side and 4.8 up and
    // down.
    const std::array<ImVec2, 3> corners{{{centre.x - 0.866f * r, centre.y - 0.75f * r},
                                         {centre.x + 0.866f * r, centre.y - 0.75f * r},
                                         {centre.x, centre.y + 0.75f * r}}};
    ui::FillConvex(corners, colour);
}

// A combo box: its face a stock control (open while its list is) showing
// `closed`, its list `entries` with `current` selected. The index of the
// entry clicked this frame, if any. The texts go through the painter, so
// emoji show.
template <std::size_t N>
std::optional<std::size_t> ComboBox(std::string_view id, std::string_view closed,
                                    const std::array<std::string_view, N>& entries,
                                    std::optional<std::size_t> current) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float width = std::min(ui::AvailableWidth(), ComboMaxWidth);
    const ui::Response response =
        ui::Allocate(id, {width, ImGui::GetFrameHeight()}, ui::Sense::Click);
    const ui::Rect& face = response.rect;
    // Derived from the box's own id, so each combo opens a list of its own.
    const ImGuiID list = ui::SubId(response.id, "list");
    if (response.clicked && !ImGui::IsPopupOpen(list, ImGuiPopupFlags_None)) {
        ImGui::OpenPopupEx(list, ImGuiPopupFlags_None);
    }
    // Asked again after the possible OpenPopupEx, so the face already takes its open look in the
    // frame of the click.
    const bool open = ImGui::IsPopupOpen(list, ImGuiPopupFlags_None);
    const WidgetState state = open ? WidgetState::Open : StateOf(response);
    PaintStockFace(face, state);
    ComboArrow(face, LookOf(state).foreground);
    std::optional<std::size_t> chosen;
    // EndCombo may be called only when BeginComboPopup returned true, which is why it stands
    // inside this branch.
    if (open && ImGui::BeginComboPopup(list, {face.min, face.max}, ImGuiComboFlags_None)) {
        for (std::size_t index = 0; index < N; ++index) {
            ImGui::PushID(static_cast<int>(index));
            // The label is hidden by "##" and is the same for each entry, so the pushed index is
            // what makes the ids differ. An empty `current` equals no index, and then nothing is
            // highlighted.
            if (ImGui::Selectable("##entry", current == index)) {
                chosen = index;
            }
            // These calls describe the last item submitted, so they must directly follow the
            // Selectable.
            const ui::Rect entry{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
            ToolkitLabel({entry.min.x, entry.Centre().y - ImGui::GetFontSize() * 0.5f}, entries[index],
                         entry);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // Leaves out the arrow's square so a long text is cut before it: a face 300 wide and 24 high
    // gives the text 276.
    const ui::Rect text_room{face.min, {face.max.x - face.Height(), face.max.y}};
    ToolkitLabel({face.min.x + style.FramePadding.x, face.min.y + style.FramePadding.y}, closed,
                 text_room);
    // The closed text was picked by the caller before the click was known, so the box shows a new
    // choice from the next frame.
    return chosen;
}

// A combo row over translation keys; the closed box shows the current
// value's key, `fallback_key` for a value no entry has. The value chosen
// this frame, if any.
template <typename T, std::size_t N>
std::optional<T> KeyedCombo(i18n::Language language, std::string_view id, std::string_view label,
                            const std::array<KeyedEntry<T>, N>& entries, T current,
                            std::string_view fallback_key) {
    RowLabel(i18n::tr(language, label));
    std::array<std::string_view, N> texts;
    std::ranges::transform(entries, texts.begin(),
                           [language](const auto& entry) { return i18n::tr(language, entry.key); });
    // Without a match the index stays empty, so the box shows the fallback key's text and the list
    // highlights nothing.
    const auto index = IndexOf(entries, current);
    const auto chosen =
        ComboBox(id, i18n::tr(language, index ? entries[*index].key : fallback_key), texts, index);
    // The value is only returned, not stored, because graphic_preset_row has to do more with it
    // than assign it.
    return chosen ? std::optional<T>{entries[*chosen].value} : std::nullopt;
}

// A combo row over fixed texts that stores the chosen entry's value in
// `value`; a stored value no entry offers shows `fallback(value)` and stays.
// True when an entry was chosen this frame.
template <typename T, std::size_t N, typename Value, typename Fallback>
bool FixedCombo(i18n::Language language, std::string_view id, std::string_view label,
                const std::array<FixedEntry<T>, N>& entries, Value& value, Fallback&& fallback) {
    RowLabel(i18n::tr(language, label));
    std::array<std::string_view, N> texts;
    std::ranges::transform(entries, texts.begin(), &FixedEntry<T>::list_text);
    const auto index = IndexOf(entries, value);
    // ComboBox takes views, so the fallback's text needs an owner that outlives the call. Each
    // calling row passes its own lambda type and so gets its own instantiation and its own buffer.
    static std::string unknown; // GUI thread only
    if (!index) {
        unknown = fallback(value);
    }
    const auto chosen =
        ComboBox(id, index ? entries[*index].closed_text : std::string_view{unknown}, texts, index);
    if (!chosen) {
        return false;
    }
    // Stored before returning, so a caller that reacts to true already sees the new value.
    // Clicking the entry that is already current also counts as a choice.
    value = entries[*chosen].value;
    return true;
}

} // namespace

void apply_graphic_preset(config::LauncherConfig& config, GraphicPreset preset) {
    // Set before the lookup so that Custom, which has no row, is still recorded. SteamDeck, for
    // example, goes on to set 800p, FSR on, motion blur and depth of field off, 2048 MB and 40
    // FPS.
    config.graphic_preset = preset;
    const auto row = std::ranges::find(PresetTable, preset, &PresetSettings::preset);
    if (row == PresetTable.end()) {
        return; // Custom keeps every setting
    }
    config.render_resolution = row->resolution;
    config.fsr_enabled = row->fsr_enabled;
    config.disable_motion_blur = row->disable_motion_blur;
    config.disable_dof = row->disable_dof;
    config.vram_gc_budget_mb = row->vram_budget_mb;
    config.target_fps = row->target_fps;
}

std::optional<std::string> VramProtectionNote(std::uint64_t vram_mb, std::uint64_t budget_mb) {
    // Zero returns early, so no bound is worked out from an unknown card size.
    if (vram_mb == 0) {
        return std::nullopt;
    }
    const std::uint64_t bounded = tuner::gc_budget_mb(vram_mb, budget_mb);
    // An equal result means the budget was not reduced, so there is nothing to report.
    if (bounded >= budget_mb) {
        return std::nullopt;
    }
    // If a 2048 MB card had its budget bounded to 1280 MB, the text would name 2048 first and 1280
    // second. The format is parsed at run time, so a malformed placeholder would show up only when
    // the note is built.
    return fmt::format(fmt::runtime(ProtectionNoteFormat), vram_mb, bounded);
}

ToggleChange toggle_row(std::string_view id, std::string_view label, bool& value) {
    // The label below uses the id "label" in each row; this scope keeps rows from sharing it.
    const ui::IdScope scope{ui::ScopedId(id)};
    ToggleChange change;
    change.changed = toggle_switch(value).changed;
    ui::NextInRow(10.0f);
    const ImVec2 extent = ui::TextSize(LabelSize, label);
    // Uses the same line height of 24 as the note in gamemode_row, which keeps the two texts
    // level.
    CentreOnLine(24.0f, extent.y);
    const ui::Response text = ui::Allocate("label", extent, ui::Sense::Click);
    ui::Text(text.rect.min, LabelSize, LabelColour, label, extent);
    if (text.clicked) {
        // The switch has already been handled this frame, so the flip is made here directly and
        // reported in both flags. A set label_clicked therefore implies changed, while the switch
        // alone sets only changed.
        value = !value;
        change.changed = true;
        change.label_clicked = true;
    }
    return change;
}

void graphic_preset_row(LauncherApp& app) {
    if (const auto chosen = KeyedCombo(app.ui_language, "combo_graphic_preset", "graphic_preset",
                                       PresetEntries, app.config.graphic_preset, "preset_balanced")) {
        // Replaces values the user tuned by hand, such as the resolution and frame rate, unless
        // the choice was Custom.
        apply_graphic_preset(app.config, *chosen);
    }
}

void render_resolution_row(LauncherApp& app) {
    if (FixedCombo(app.ui_language, "combo_render_resolution", "render_resolution",
                   ResolutionEntries, app.config.render_resolution,
                   [](const std::string&) { return std::string{UnknownResolutionText}; })) {
        // FixedCombo has stored the new resolution by now, so the detection works on the updated
        // configuration.
        tuner::detect_preset(app.config);
    }
}

void fsr_row(LauncherApp& app) {
    // Only the label re-derives the preset; the switch alone keeps it.
    if (toggle_row("fsr", i18n::tr(app.ui_language, "fsr_toggle"), app.config.fsr_enabled)
            .label_clicked) {
        // toggle_row has already flipped fsr_enabled when this runs.
        tuner::detect_preset(app.config);
    }
}

void vram_budget_row(LauncherApp& app) {
    // The result is not used, so graphic_preset stays as it was when the budget changes. A stored
    // 2500, which no entry offers, is shown as "2500 MB" and kept until the user picks something.
    FixedCombo(app.ui_language, "combo_vram_budget", "vram_budget", VramEntries,
               app.config.vram_gc_budget_mb,
               [](std::uint64_t budget_mb) { return fmt::format("{} MB", budget_mb); });
}

void display_mode_row(LauncherApp& app) {
    config::LauncherConfig& config = app.config;
    if (const auto chosen = KeyedCombo(app.ui_language, "combo_display_mode", "display_mode",
                                       DisplayModeEntries, config.display_mode,
                                       "display_borderless")) {
        config.display_mode = *chosen;
    }
    // Keeps the vsync switch on the display-mode line.
    ui::NextInRow(16.0f);
    toggle_row("vsync", i18n::tr(app.ui_language, "vsync"), config.vsync);
}

void target_fps_row(LauncherApp& app) {
    // As with the budget, a choice here leaves the preset alone; a stored 75 shows as "75 FPS".
    FixedCombo(app.ui_language, "combo_target_fps", "target_fps", FpsEntries, app.config.target_fps,
               [](std::uint32_t fps) { return fmt::format("{} FPS", fps); });
}

void gamemode_row(LauncherApp& app) {
    toggle_row("gamemode", i18n::tr(app.ui_language, "gamemode_toggle"), app.config.use_gamemode);
    // Only adds the note; the switch stays usable and its value is kept without gamemode.
    if (!app.gamemode_found) {
        ui::NextInRow(8.0f);
        const std::string_view note = "(Sistemde Gamemode Bulunamadı)";
        const ImVec2 extent = ui::TextSize(11.0f, note);
        CentreOnLine(24.0f, extent.y);
        ui::Label(note, 11.0f, Opaque(255, 255, 0), extent);
    }
}

// The row is drawn in more than one card, so the caller supplies the id; the instances edit the
// same member, and a change in one shows in the other.
void hide_mouse_cursor_row(LauncherApp& app, std::string_view id) {
    toggle_row(id, i18n::tr(app.ui_language, "hide_mouse_cursor"), app.config.hide_mouse_cursor);
}

void rich_presence_row(LauncherApp& app) {
    if (toggle_row("discord_rpc", i18n::tr(app.ui_language, "discord_rpc_toggle"),
                   app.config.discord_rpc_enabled)
            .changed) {
        // Sent only in a frame where the value flipped, by switch or label, and after the flip, so
        // the message carries the new state. LauncherApp::save_settings sends the same message
        // again on saving.
        static_cast<void>(
            app.presence_tx.Send(discord_rpc::SetEnabled{app.config.discord_rpc_enabled}));
    }
}

void presence_line() {
    // Formatted on the first call and reused, since the text depends on constants alone.
    static const std::string line =
        fmt::format("🔒 Discord App: Skarvald III: Remastered ({})", discord_rpc::ApplicationId);
    ui::Label(line, 12.5f, Opaque(160, 220, 180));
}

void motion_controls_row(LauncherApp& app) {
    toggle_row("motion_controls", i18n::tr(app.ui_language, "motion_controls"),
               app.config.is_motion_controls_enabled);
}

void shader_status_row(const LauncherApp& app) {
    ui::Spinner(ImGui::GetFrameHeight(), Opaque(255, 225, 120));
    ui::NextInRow(8.0f);
    // An empty status falls back to the translated downloading text. The view points into app's
    // string, which must stay unchanged until the label is drawn.
    const std::string_view text = app.shader_cache_status.empty()
                                      ? i18n::tr(app.ui_language, "shader_downloading")
                                      : std::string_view{app.shader_cache_status};
    const ImVec2 extent = ui::TextSize(13.0f, text);
    CentreOnLine(ImGui::GetFrameHeight(), extent.y);
    ui::Label(text, 13.0f, Opaque(255, 225, 120), extent);
}

void launch_while_compiling_row(LauncherApp& app) {
    toggle_row("launch_while_compiling",
               LaunchWhileCompilingLabels[static_cast<std::size_t>(app.ui_language)],
               app.config.launch_while_compiling_shaders);
}

void save_row(LauncherApp& app, std::string_view id) {
    static std::string label; // GUI thread only
    // assign replaces the previous content, so the save rows can share this one buffer, and a
    // language change takes effect at the next call.
    label.assign("💾 ").append(i18n::tr(app.ui_language, "save_apply"));
    if (accent_button(id, label, 200.0f, 34.0f).clicked) {
        // Applies the configuration first, then writes it, and leaves the outcome in
        // status_message and status_is_error; this row shows no result itself.
        app.save_settings();
    }
}

} // namespace Launcher::app
