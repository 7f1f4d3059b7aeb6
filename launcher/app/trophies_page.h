// The trophies page: a header with the back and test buttons, the overall
// progress, one summary card per grade, the filter bar with its search
// field, and one card per listed trophy. Its texts are Turkish when the UI
// language is Turkish, English otherwise. Every routine runs on the GUI
// thread with the trophy lock held and keeps no state of its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_clocks.h"
#include "app/gui_runner.h"
#include "app/trophy_counts.h"
#include "trophy/trophy_state.h"
#include "ui/colour.h"

namespace Launcher::app {

// The header row: back button (sets `back`), title and the test button.
void trophies_header(bool turkish, bool& back, trophy::SharedTrophyState& shared,
                     std::string_view language_code, const AppClocks& clocks);

// The trophy the test button picks at `wall`: the millisecond within the
// second modulo 35, 0 before the epoch.
std::uint32_t test_trophy_index(std::chrono::system_clock::time_point wall);

// The test button's action: the sound and notification of the trophy picked
// at `wall`, and its pop-up from `now` on in place of any shown. Unlocks
// nothing.
void play_test_trophy(trophy::SharedTrophyState& shared, std::string_view language_code,
                      std::chrono::system_clock::time_point wall,
                      std::chrono::steady_clock::time_point now);

// The progress block: heading, then the bar (at most 600 wide).
void trophies_overall_progress(bool turkish, float percent, std::uint32_t unlocked,
                               std::uint32_t total, bool all_unlocked);
// Its first row: label, "20%  (7 / 35)" and, with every trophy unlocked, the
// mastery badge.
void trophies_progress_heading(bool turkish, float percent, std::uint32_t unlocked,
                               std::uint32_t total, bool all_unlocked);

// The four grade cards, platinum first, wrapping onto further lines.
void trophies_grade_summary(GuiContext& gui, const std::array<GradeCount, 4>& grades);
// A grade card's content: picture, label and "unlocked/total".
void trophies_grade_card_content(GuiContext& gui, std::string_view image_uri,
                                 std::string_view image_png, std::string_view label,
                                 std::uint32_t unlocked, std::uint32_t total, ui::Colour accent);

// The four filter buttons and, at the row's right end, the search field.
void trophies_filter_bar(bool turkish, trophy::TrophyFilter& filter, std::string& search_text);
void trophies_search_field(bool turkish, std::string& search_text);

// What the list matches names and descriptions against: the search text
// trimmed and lower-cased (empty: no search).
std::string search_needle(std::string_view search_text);

// Whether the list shows `definition` under `filter` and `needle`, searching
// the texts of the page language.
bool trophy_listed(const trophy::TrophyDefinition& definition, bool unlocked,
                   trophy::TrophyFilter filter, std::string_view needle, bool turkish);

// One card per listed trophy, in id order; a reveal button toggles its id in
// `revealed_ids`.
void trophies_list(GuiContext& gui, const trophy::TrophyStateDatabase& database,
                   std::set<std::uint32_t>& revealed_ids, trophy::TrophyFilter filter,
                   std::string_view search_text, bool turkish);

// A trophy's card content: picture, title row and description, and at the
// right end its state or reveal button.
void trophy_card(GuiContext& gui, const trophy::TrophyDefinition& definition, bool unlocked,
                 std::optional<std::string_view> time_text, std::set<std::uint32_t>& revealed_ids,
                 bool turkish);
// The card's first line: grade badge, then the name or the secret placeholder.
void trophy_card_title_row(const trophy::TrophyDefinition& definition, bool hidden, bool unlocked,
                           bool turkish);

} // namespace Launcher::app
