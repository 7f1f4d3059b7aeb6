/*
 * Shows the saved hardware record as rated cards, followed by advice and the video memory budget.
 * The header comes first because its detect button can replace the record that the rest of the tab
 * reads. The rating functions turn raw numbers or a CPU grade into a text and a colour, and the
 * card functions only lay out what they are given. Apart from the header's actions, which change
 * the app's state, drawing leaves the record as it is.
 */
#include "app/system_specs_tab.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>

#include "app/gui_runner.h"
#include "app/launcher_app.h"
#include "app/plain_button.h"
#include "app/settings_card.h"
#include "app/widgets.h"
#include "system/hardware_probe.h"
#include "text/removal.h"
#include "text/unicode.h"
#include "tuner/presets.h"
#include "ui/frame.h"
#include "ui/interaction.h"
#include "ui/layout.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

constexpr Colour Weak = Opaque(239, 83, 80);
constexpr Colour Middle = Opaque(255, 213, 79);
constexpr Colour Strong = Opaque(130, 225, 140);
constexpr Colour Top = Opaque(0, 230, 118);
constexpr Colour Safe = Opaque(102, 225, 106);

// " CPU" includes its leading space, so removing it leaves no double space behind, and a name that
// starts with "CPU" keeps the word.
constexpr std::array<std::string_view, 3> CpuNameNoise{"(R)", "(TM)", " CPU"};

// The CPU line's texts by class; columns English, Turkish, German, Spanish.
constexpr std::array<std::array<std::string_view, 4>, 4> CpuLines{{
    {"• Weak / Bottleneck Risk", "• Zayıf / Darboğaz Riski", "• Schwach / Bottleneck-Risiko",
     "• Débil / Riesgo Cuello de Botella"},
    {"• Mid-Range (40-60 FPS)", "• Orta Seviye (40-60 FPS)", "• Mittelstufe (40-60 FPS)",
     "• Nivel Medio (40-60 FPS)"},
    {"• Strong (60 FPS Ideal)", "• Güçlü (60 FPS İdeal)", "• Stark (60 FPS Ideal)",
     "• Fuerte (Ideal 60 FPS)"},
    {"• High-End (Flawless)", "• Üst Seviye (Kusursuz)", "• Spitzenklasse (Perfekt)",
     "• Gama Alta (Perfecto)"},
}};
// CpuLines, CpuColours and Advice are all indexed by the value of system::CpuGrade, from weakest
// to strongest; reorder or extend them together.
constexpr std::array<Colour, 4> CpuColours{Weak, Middle, Strong, Top};

// The GPU line by video memory, highest row first.
struct GpuRow {
    // The least video memory, in MB, for which the row applies.
    std::uint64_t from_mb;
    std::string_view text;
    Colour colour;
};
// The search takes the first row that fits, so the order matters, and the last row must start at 0
// so that every amount finds one.
constexpr std::array<GpuRow, 4> GpuRows{{
    {8192, "• Üst Seviye (Yüksek FPS)", Top},
    {6144, "• Güçlü (Akıcı Deneyim)", Safe},
    {4096, "• Orta Seviye (Standart)", Middle},
    {0, "• Giriş Seviye / Düşük VRAM", Weak},
}};

constexpr std::uint64_t SafeVramMb = 6144;
constexpr std::uint64_t MiddleVramMb = 4096;
constexpr std::uint64_t SafeRamMb = 8192;
constexpr std::uint32_t HighRefreshHz = 120;

// Indexed by i18n::Language.
constexpr std::array<std::string_view, i18n::LanguageCount> VramLabels{
    "VRAM Kapasitesi", "VRAM Capacity", "VRAM-Kapazität", "Capacidad VRAM"};

// Indexed by system::CpuGrade. The two highest grades share one text but need an entry each.
constexpr std::array<std::string_view, 4> Advice{
    "İşlemciniz giriş seviyesinde. 60 FPS kilidi, FSR Performans modu ve shader arka plan "
    "derleme önerilir.",
    "İşlemciniz orta seviyede. 60 FPS veya 120 FPS modu ve FSR dengeli ölçekleme önerilir.",
    "İşlemciniz güçlü. 144 FPS veya 240 FPS yamasıyla birlikte yüksek çözünürlük ölçekleyiciyi "
    "rahatça kullanabilirsiniz.",
    "İşlemciniz güçlü. 144 FPS veya 240 FPS yamasıyla birlikte yüksek çözünürlük ölçekleyiciyi "
    "rahatça kullanabilirsiniz.",
};

// Only the exact codes select a column; any other, such as "en", "TR" or an empty one, falls back
// to English in column 0.
std::size_t CpuLineColumn(std::string_view code) {
    if (code == "tr") {
        return 1;
    }
    if (code == "de") {
        return 2;
    }
    if (code == "es") {
        return 3;
    }
    return 0;
}

std::string Bulleted(std::string_view text) {
    return fmt::format("• {}", text);
}

// The division drops the remainder, so 6144 MB reads "~6 GB" and 8191 MB reads "~7 GB".
std::string MemoryValue(std::uint64_t mb) {
    return fmt::format("{} MB (~{} GB)", mb, mb / 1024);
}

void Card(std::string_view badge, Colour accent, std::string_view label, std::string_view value,
          const RatingLine& line) {
    // The pair holds a view into `line.text`, not a copy, so `line` has to outlive this call; the
    // caller's reference sees to that.
    spec_card(badge, accent, label, value, std::pair{std::string_view{line.text}, line.colour});
}

// Equal columns, each holding one card.
template <typename... Cards>
void Columns(std::string_view id, Cards&&... cards) {
    // The number of callables sets the number of columns. The fold runs from left to right and
    // calls Next() before each card, so the argument order is the order on screen.
    ui::Columns columns{id, static_cast<int>(sizeof...(Cards))};
    ((columns.Next(), cards()), ...);
}

// Runs the probe within the click's frame and reports the outcome in the status line.
void DetectHardware(LauncherApp& app) {
    // The record in memory is replaced before the save, so the cards show the new values even when
    // writing fails; the error status then tells that the file was not updated.
    app.config.cached_hardware = system::probe_hardware();
    // The tuner and the launch read the saved record: a detection that did
    // not reach the disk must not be reported as done.
    if (const std::error_code error = app.config.save(app.base_dir)) {
        app.status_message = "Error: " + error.message();
        app.status_is_error = true;
        return;
    }
    app.status_message = "Donanım özellikleri başarıyla güncellendi.";
    app.status_is_error = false;
}

// Takes the window out of always-on-top and fullscreen before ending the game, then drops the
// launch's progress receiver so that the launcher stops following a launch that has been ended.
// The status text is set last and replaces the earlier one.
void EndLeftoverProcesses(LauncherApp& app, GuiContext& gui) {
    gui.SetAlwaysOnTop(false);
    gui.SetFullscreen(false);
    app.kill_game(0);
    app.launch_progress_rx.reset();
    app.status_message = std::string{i18n::tr(app.ui_language, "force_quit_status")};
    app.status_is_error = false;
}

} // namespace

// Shortens a reported processor name for the card: "Foo(R) 5 3600 6-Core Processor" loses "(R)",
// is cut at the space before "6-Core" and ends as "Foo 5 3600". A name without "-Core" is not cut,
// and an empty name stays empty.
std::string clean_cpu_name(std::string_view name) {
    std::string text = Text::RemoveOccurrences(name, CpuNameNoise);
    if (const std::size_t core = text.find("-Core"); core != std::string::npos) {
        // Searching backwards from "-Core" finds the start of the word that holds the core count,
        // however many digits it has. Without a space before it the text is kept whole, as a cut
        // would leave nothing.
        if (const std::size_t space = text.rfind(' ', core); space != std::string::npos) {
            text.resize(space);
        }
    }
    // Splitting and joining again turns each run of whitespace left by the removals into one space
    // and trims both ends.
    return fmt::format("{}", fmt::join(Text::SplitUnicodeWhitespace(text), " "));
}

std::string cpu_value_text(const config::CachedHardware& hardware) {
    std::string name = clean_cpu_name(hardware.cpu_name);
    // A count of 0 means there is nothing to show, so both must be set: 6 and 12 add " (6C /
    // 12T)", while 6 and 0 leave the name alone.
    if (hardware.cpu_cores != 0 && hardware.cpu_threads != 0) {
        return fmt::format("{} ({}C / {}T)", name, hardware.cpu_cores, hardware.cpu_threads);
    }
    return name;
}

// The grade is used as a row index without a check, so the values of system::CpuGrade must stay
// within 0 to 3.
RatingLine cpu_rating(system::CpuGrade grade, std::string_view language_code) {
    const auto row = static_cast<std::size_t>(grade);
    return {std::string{CpuLines[row][CpuLineColumn(language_code)]}, CpuColours[row]};
}

RatingLine gpu_rating(std::uint64_t vram_mb) {
    // The result is used without comparing it to the end, which relies on the last row starting at
    // 0. For example, 7000 MB fails the 8192 row and stops at the 6144 row.
    const auto row = std::ranges::find_if(GpuRows, [vram_mb](const GpuRow& r) { return vram_mb >= r.from_mb; });
    return {std::string{row->text}, row->colour};
}

// The limits equal those of the middle GpuRows, so both cards change class at the same amounts:
// 6144 MB is safe, 6143 MB is middle and 4095 MB gets the warning. A record with 0 MB gets the
// warning too.
RatingLine vram_rating(std::uint64_t vram_mb, i18n::Language language) {
    if (vram_mb >= SafeVramMb) {
        return {Bulleted(i18n::tr(language, "vram_safe")), Safe};
    }
    if (vram_mb >= MiddleVramMb) {
        return {"• Orta Seviye", Middle};
    }
    return {Bulleted(i18n::tr(language, "vram_warning")), Weak};
}

// There is a single limit and no middle class: 8192 MB is rated safe, 8191 MB gets the warning.
RatingLine ram_rating(std::uint64_t ram_mb, i18n::Language language) {
    if (ram_mb >= SafeRamMb) {
        return {Bulleted(i18n::tr(language, "ram_safe")), Safe};
    }
    return {Bulleted(i18n::tr(language, "ram_warning")), Opaque(255, 180, 50)};
}

// The limit itself counts as high: 120 Hz gets the first text, while 119 Hz and an unset 0 get the
// standard one.
RatingLine refresh_rating(std::uint32_t refresh_rate_hz) {
    if (refresh_rate_hz >= HighRefreshHz) {
        return {"• Yüksek Tazeleme (Ultra Akıcı)", Safe};
    }
    return {"• Akıcı Ekran (Standart 60Hz)", Opaque(130, 215, 140)};
}

// The view points to a string literal, so it stays valid after the call. The grade must lie within
// the table, as in cpu_rating.
std::string_view hardware_advice_text(system::CpuGrade grade) {
    return Advice[static_cast<std::size_t>(grade)];
}

// A click is handled while the header is being drawn, so its effect on the config and the status
// is in place before the cards below are drawn.
void system_specs_header(LauncherApp& app, GuiContext& gui) {
    const i18n::Language language = app.ui_language;
    ui::Label(fmt::format("⚡ {}", i18n::tr(language, "system_specs_title")), 16.0f,
              Opaque(150, 205, 255), ui::TextStyle::Strong);
    ui::NextInRow(12.0f);
    // Laid out left to right against the right edge: the detect button ends
    // up rightmost.
    const ui::Row row{"system_specs_actions", ui::Row::Align::Right};
    ui::Label(i18n::tr(language, "locked_auto"), 11.0f, Opaque(160, 160, 160));
    ui::NextInRow(8.0f);
    if (plain_button("btn_kill_leftovers", "🛑 Kalan Süreçleri Kapat")) {
        EndLeftoverProcesses(app, gui);
    }
    ui::NextInRow(6.0f);
    // The translation carries its own refresh icon.
    if (plain_button("btn_specs_check_updates", i18n::tr(language, "check_updates"))) {
        app.start_update_check();
    }
    ui::NextInRow(6.0f);
    if (plain_button("btn_detect_hardware", "🔄 Donanımı Yeniden Algıla")) {
        DetectHardware(app);
    }
}

// The ratings come in ready-made. The callables capture by reference, which holds because Columns
// runs them before it returns.
void spec_cards_processors(const config::CachedHardware& hardware, i18n::Language language,
                           const RatingLine& cpu_line, const RatingLine& gpu_line) {
    Columns(
        "spec_processors",
        [&] { Card("CPU", Opaque(70, 175, 255), i18n::tr(language, "cpu"), cpu_value_text(hardware), cpu_line); },
        [&] { Card("GPU", Top, i18n::tr(language, "gpu"), hardware.gpu_name, gpu_line); });
}

void spec_cards_memory(const config::CachedHardware& hardware, i18n::Language language,
                       const RatingLine& vram_line, const RatingLine& ram_line,
                       const RatingLine& refresh_line) {
    Columns(
        "spec_memory",
        [&] {
            Card("VRAM", Opaque(255, 215, 0), VramLabels[static_cast<std::size_t>(language)],
                 MemoryValue(hardware.vram_mb), vram_line);
        },
        [&] {
            Card("RAM", Opaque(180, 100, 255), i18n::tr(language, "ram"),
                 MemoryValue(hardware.ram_mb), ram_line);
        },
        [&] {
            Card("HZ", Opaque(255, 120, 60), i18n::tr(language, "refresh_rate"),
                 fmt::format("{} Hz", hardware.refresh_rate_hz), refresh_line);
        });
}

// Heading and advice share a row, and the advice wraps in the room that the heading leaves.
void hardware_advice(system::CpuGrade grade) {
    ui::Label("💡 Donanım Analizi & Öneri:", ImGui::GetFontSize(), Opaque(255, 215, 100),
              ui::TextStyle::Strong);
    ui::NextInRow(6.0f);
    ui::WrappedLabel(hardware_advice_text(grade), 11.5f, Opaque(220, 225, 235));
}

void vram_budget_line(std::uint64_t budget_mb, const config::CachedHardware& hardware) {
    ui::Label(fmt::format("Aktif Güvenli VRAM Bütçesi: {} MB (Donanım Limiti: {} MB)", budget_mb,
                          hardware.vram_mb),
              11.0f, Opaque(140, 220, 150));
}

// Each frame grades and rates the record afresh, so nothing has to be invalidated after a new
// detection.
void system_specs_tab(LauncherApp& app, GuiContext& gui) {
    const i18n::Language language = app.ui_language;
    error_note(fmt::format("{} (CPU, GPU, VRAM, RAM, EKRAN HZ)", i18n::tr(language, "system_specs_title")));
    const ui::Frame card{SettingsCard};
    system_specs_header(app, gui);
    ImGui::Separator();
    // Bound after the header, and by reference, so a detection clicked in this frame already shows
    // in the cards.
    const config::CachedHardware& hardware = app.config.cached_hardware;
    // Graded once, so the CPU card and the advice at the bottom rest on the same class.
    const system::CpuGrade grade =
        system::grade_cpu(hardware.cpu_name, hardware.cpu_cores, hardware.cpu_threads);
    // The CPU line is chosen by the config's language code, whereas the other cards use the
    // `ui_language` value.
    spec_cards_processors(hardware, language, cpu_rating(grade, app.config.language),
                          gpu_rating(hardware.vram_mb));
    ui::Space(8.0f);
    spec_cards_memory(hardware, language, vram_rating(hardware.vram_mb, language),
                      ram_rating(hardware.ram_mb, language), refresh_rating(hardware.refresh_rate_hz));
    ui::Space(10.0f);
    ImGui::Separator();
    ui::Space(4.0f);
    // The configured budget and the detected memory both go in; the line at the bottom shows the
    // result beside the detected limit.
    const std::uint64_t budget = tuner::gc_budget_mb(hardware.vram_mb, app.config.vram_gc_budget_mb);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The fill is fully transparent, so the card shows through and only the outline marks the
    // group. A style without frame borders would make the outline vanish, hence the fallback to a
    // width of 1. The group is created after `card` and therefore ends before it, which keeps the
    // frames nested.
    const ui::Frame group{{.fill = ui::Premultiplied(0, 0, 0, 0),
                           .stroke_width = style.FrameBorderSize > 0.0f ? style.FrameBorderSize : 1.0f,
                           .stroke = StyleColour(ImGuiCol_Border),
                           .radius = style.FrameRounding,
                           .margins = {6.0f, 6.0f, 6.0f, 6.0f},
                           .full_width = true}};
    hardware_advice(grade);
    ui::Space(4.0f);
    vram_budget_line(budget, hardware);
}

} // namespace Launcher::app
