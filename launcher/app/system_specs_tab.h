// The settings page's system specifications tab: the detected hardware as
// five cards, each with a coloured rating, advice by CPU class and the video
// memory budget the game gets, with buttons to detect the hardware again, to
// check for updates and to end left-over game processes. Everything is
// worked out from the stored record every frame. GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/launcher_config.h"
#include "i18n/i18n.h"
#include "system/cpu_grade.h"
#include "ui/colour.h"

namespace Launcher::app {

class GuiContext;
class LauncherApp;

// A card's rating note.
struct RatingLine {
    std::string text;
    ui::Colour colour;

    bool operator==(const RatingLine&) const = default;
};

// The processor name without "(R)", "(TM)", " CPU" and a "N-Core ..." tail,
// its words joined by single spaces.
std::string clean_cpu_name(std::string_view name);
// The CPU card's value: the cleaned name, with "(<cores>C / <threads>T)"
// when both counts are known.
std::string cpu_value_text(const config::CachedHardware& hardware);

// The CPU rating by class, in the language of the configured code ("tr",
// "de", "es"; English otherwise).
RatingLine cpu_rating(system::CpuGrade grade, std::string_view language_code);
RatingLine gpu_rating(std::uint64_t vram_mb);
RatingLine vram_rating(std::uint64_t vram_mb, i18n::Language language);
RatingLine ram_rating(std::uint64_t ram_mb, i18n::Language language);
RatingLine refresh_rating(std::uint32_t refresh_rate_hz);

// The advice for a CPU class.
std::string_view hardware_advice_text(system::CpuGrade grade);

// Title and the three action buttons.
void system_specs_header(LauncherApp& app, GuiContext& gui);
// The CPU and GPU cards in two columns.
void spec_cards_processors(const config::CachedHardware& hardware, i18n::Language language,
                           const RatingLine& cpu_line, const RatingLine& gpu_line);
// The VRAM, RAM and refresh-rate cards in three columns.
void spec_cards_memory(const config::CachedHardware& hardware, i18n::Language language,
                       const RatingLine& vram_line, const RatingLine& ram_line,
                       const RatingLine& refresh_line);
void hardware_advice(system::CpuGrade grade);
void vram_budget_line(std::uint64_t budget_mb, const config::CachedHardware& hardware);

void system_specs_tab(LauncherApp& app, GuiContext& gui);

} // namespace Launcher::app
