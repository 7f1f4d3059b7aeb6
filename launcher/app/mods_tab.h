// The settings page's mods tab: one card per mod of the mods folder with its
// switch, the counts, a refresh and a button that opens the folder. A switch
// is saved at once; between frames the tab keeps only the cards' heights.
// GUI thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/i18n.h"
#include "mods/mod_list.h"

namespace Launcher::app {

class LauncherApp;

// A mod's switch asked for in this frame: the folder and its new state.
struct PendingModSwitch {
    std::string folder;
    bool enabled = false;
};

// A card's texts, made again only when the mod or the language has
// changed.
struct ModCardTexts {
    mods::ModInfo mod; // the mod they were made for
    i18n::Language language = i18n::Language::Turkish;
    std::string name;    // the kind icon and the name
    std::string version; // "[<version>]"
    std::string author;  // "👤 <label>: <author>"
    std::string files;   // mod_files_text
};

// What the tab keeps of one card between frames, by the card's position in
// the list: the folder it was drawn for, its height then and its texts.
// The list is walked every frame, so what the walk reads stays compact.
struct ModCardMemory {
    std::string folder;
    float height = 0.0f;                 // 0: not drawn yet
    std::unique_ptr<ModCardTexts> texts; // made when first drawn
};

// `card`'s texts for `mod` in `language`, made unless they are already.
const ModCardTexts& prepare_mod_card(ModCardMemory& card, const mods::ModInfo& mod,
                                     i18n::Language language);

// The card's icon by what the lower-cased folder name contains.
std::string_view mod_kind_icon(std::string_view folder);

// The count line: the first three "{}" of `translated` filled with the
// numbers in order.
std::string mods_summary_text(std::string_view translated, std::size_t total, std::size_t active,
                              std::size_t disabled);

// "🎯 <label>: <count>" and, with examples, " (örn. a, b, c)".
std::string mod_files_text(std::string_view label, const mods::ModInfo& mod);

// Applies a switch: the mod's state, the disabled list (no duplicates; all
// copies go on enable), both settings files, and a status line naming the
// folder, or "Error: " and the reason when the files could not be written.
void apply_mod_switch(LauncherApp& app, const PendingModSwitch& pending);

// The open-folder and refresh buttons.
void mods_buttons_row(LauncherApp& app);
void mods_summary_row(i18n::Language language, std::size_t total, std::size_t active,
                      std::size_t disabled);
// Switch, name, version and state of one card, whose texts `card` holds;
// `enabled` is the mod's state at the start of the frame. A click on the
// switch or the name sets `pending`.
void mod_header_row(std::optional<PendingModSwitch>& pending, const ModCardTexts& card,
                    bool enabled, i18n::Language language);
// Author and replaced files of one card, whose texts `card` holds.
void mod_details_row(const ModCardTexts& card);
void mods_overlay_note();

void mods_tab(LauncherApp& app);

} // namespace Launcher::app
