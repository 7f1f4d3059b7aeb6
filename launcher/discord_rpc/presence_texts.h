// The presence texts in the four UI languages, and the fixed words matched in
// the game's own texts whatever the UI language.
#pragma once

#include <array>
#include <string_view>

#include "i18n/i18n.h"

namespace Launcher::discord_rpc {

// One text per UI language, in the order of i18n::Language.
using LocalizedText = std::array<std::string_view, i18n::LanguageCount>;

constexpr std::string_view InLanguage(const LocalizedText& text, i18n::Language language) {
    return text[static_cast<std::size_t>(language)];
}

inline constexpr LocalizedText MainMenuText{"Ana Menüde", "In Main Menu", "Im Hauptmenü",
                                            "En el Menú Principal"};
inline constexpr LocalizedText StoryModeText{"Hikaye Modu", "Story Mode", "Story-Modus",
                                             "Modo Historia"};
inline constexpr LocalizedText ChallengeModeText{"Olympus Mücadeleleri", "Challenges of Olympus",
                                                 "Herausforderungen des Olymp",
                                                 "Desafíos del Olimpo"};
inline constexpr LocalizedText ArenaModeText{"Savaş Arenası", "Combat Arena", "Kampfarena",
                                             "Arena de Combate"};
inline constexpr LocalizedText DifficultyLabel{"Zorluk", "Difficulty", "Schwierigkeit",
                                               "Dificultad"};
inline constexpr LocalizedText ModMarker{"Modlu", "Modded", "Gemoddet", "Con Mods"};

// The main menu's tooltip of the small picture.
inline constexpr std::string_view MainMenuSummary = "PC Launcher";
// The summary when there is no difficulty, frame-rate cap or mod to show.
inline constexpr std::string_view PlainSummary = "Console Remastered on PC";

// Removed from the save's detail line, in this order.
inline constexpr std::array<std::string_view, 4> DifficultyPrefixes{
    "Zorluk: ", "Difficulty: ", "Schwierigkeit: ", "Dificultad: "};
// Removed from the save's subtitle, in this order. The subtitle is trimmed,
// so a marker standing alone has no space after it: each language's marker
// is also removed without one.
inline constexpr std::array<std::string_view, 4> AutoSaveMarkers{"(Oto. Kayıt) ", "(Auto Save) ",
                                                                 "(Oto. Kayıt)", "(Auto Save)"};
// Looked for in the area name to tell the mode.
inline constexpr std::array<std::string_view, 4> ChallengeWords{"Mücadele", "Challenge",
                                                                "Herausforderung", "Desafío"};
inline constexpr std::array<std::string_view, 2> ArenaWords{"Arena", "Kampfarena"};
inline constexpr std::array<std::string_view, 3> MenuWords{"Menü", "Menu", "Menú"};

} // namespace Launcher::discord_rpc
