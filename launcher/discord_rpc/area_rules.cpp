// The area rule table: which level codes name which places of the game, and
// how a region is refined by the place where the game last saved. The codes,
// names and keywords are game content; the order of the rules decides.
#include <algorithm>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "discord_rpc/game_presence.h"
#include "discord_rpc/presence_texts.h"
#include "text/removal.h"
#include "text/unicode.h"

namespace Launcher::discord_rpc {
namespace {

using Keywords = std::span<const std::string_view>;

// How a region's name is given in one UI language.
enum class Refinement : std::uint8_t {
    Fixed,              // the bare name
    Keywords,           // a sub-area when the save's place holds one of its keywords
    KeywordsOrTemplate, // as Keywords, else "<name> (<save place>)" when there is a place
};

// A region's sub-areas are tried in array order and the first one with a matching keyword wins, so
// a more specific place has to stand before a broader one.
struct SubArea {
    Keywords keywords; // contained in the save's place, case-sensitive
    LocalizedText name;
};

struct Region {
    LocalizedText name;
    // Indexed by the numeric value of i18n::Language, so the columns must keep that enum's order.
    // An entry left out of an initializer becomes zero, which is Fixed.
    std::array<Refinement, i18n::LanguageCount> refinement;
    // A view of one of the static arrays below, not a copy. When it is empty, Keywords gives the
    // same bare name as Fixed.
    std::span<const SubArea> sub_areas;
};

enum class CodeMatch : std::uint8_t {
    Equals,
    Prefix,
    Contains,
    RegionPrefix, // the three letters followed by an ASCII digit
};

// Marks a code that is recognised but names no place: the search moves on to the next older code.
// Its rules stand before the regions, so a region's sound or font archive is not taken for a visit
// there.
struct PassOver {};

struct AreaRule {
    CodeMatch match;
    std::string_view code;
    // The alternative held selects the result: a fixed name, a region still to be refined by the
    // save's place, or nothing. The region is held by address, so it must outlive the table.
    std::variant<LocalizedText, const Region*, PassOver> output;
};

// Without a level code: a keyword of the save's place gives a fixed name or
// the region's name with the place.
struct FallbackRule {
    Keywords keywords;
    std::variant<LocalizedText, const Region*> output;
};

// Short names for the region table's per-language columns.
constexpr Refinement F = Refinement::Fixed;
constexpr Refinement K = Refinement::Keywords;
constexpr Refinement T = Refinement::KeywordsOrTemplate;

// Keywords of the save's place, as the game writes it.
constexpr std::string_view VillageWords[] = {"Köy", "Village", "Aldea"};
// The game's language and the UI language are independent, so the words of several languages share
// one list and all are tried whatever the UI language is.
constexpr std::string_view MillWords[] = {"Değirmen", "Mill", "Molino"};
constexpr std::string_view HarborWords[] = {"Liman", "Harbor", "Puerto"};
constexpr std::string_view ShrineWords[] = {"Tapınak", "Shrine"};
constexpr std::string_view BridgeWords[] = {"Köprü", "Bridge", "Puente"};
constexpr std::string_view ThroneWords[] = {"Taht", "Throne", "Trono"};
constexpr std::string_view ForestWords[] = {"Orman", "Forest", "Bosque"};
constexpr std::string_view FortressWords[] = {"Kale", "Fortress"};
constexpr std::string_view CampWords[] = {"Kamp", "Camp", "Campamento"};

constexpr SubArea HollowdaleSubAreas[] = {
    {VillageWords,
     {"Hollowdale Köyü", "Hollowdale Village", "Dorf Hollowdale", "Aldea de Hollowdale"}},
    {MillWords, {"Eski Değirmen", "The Old Mill", "Die alte Mühle", "El Viejo Molino"}},
};
// Shared by Fjordreach's harbor sub-area and the first fallback rule, so a harbor save reads the
// same with or without a level code.
constexpr LocalizedText FjordHarbor{"Fiyort Limanı", "Fjordreach Harbor", "Hafen der Fjordküste",
                                    "Puerto del Fiordo"};
constexpr SubArea FjordSubAreas[] = {{HarborWords, FjordHarbor}};
constexpr SubArea MurkwoodSubAreas[] = {
    {ShrineWords, {"Orman Tapınağı", "Forest Shrine", "Waldschrein", "Santuario del Bosque"}},
};
constexpr SubArea SkyholdSubAreas[] = {
    {BridgeWords,
     {"Gökkuşağı Köprüsü", "The Rainbow Bridge", "Die Regenbogenbrücke", "El Puente Arcoíris"}},
};
constexpr SubArea CitadelSubAreas[] = {
    {ThroneWords, {"Taht Salonu", "Throne Room", "Thronsaal", "Salón del Trono"}},
};

// The game's home region, also the default area.
constexpr Region Hollowdale{
    {"Hollowdale Vadisi", "Hollowdale Valley", "Tal von Hollowdale", "Valle de Hollowdale"},
    {T, T, K, K},
    HollowdaleSubAreas};
// With the place "Old Pier", which holds no harbor word, the T columns give "Fjordreach (Old
// Pier)" in their language, while the K column stays at the bare "Fjordküste".
constexpr Region Fjordreach{
    {"Fiyort Kıyısı", "Fjordreach", "Fjordküste", "Costa del Fiordo"}, {T, T, K, T}, FjordSubAreas};
constexpr Region AshenPeaks{
    {"Kül Zirveleri", "The Ashen Peaks", "Aschengipfel", "Picos de Ceniza"}, {F, F, F, F}, {}};
// A shrine save changes the name in the first two columns; the last two are Fixed and keep the
// region's name although the sub-area has texts for them.
constexpr Region Murkwood{
    {"Kasvetli Orman", "Murkwood", "Düsterwald", "Bosque Sombrío"}, {K, K, F, F}, MurkwoodSubAreas};
// T without sub-areas goes straight to the template, so any non-empty place is appended to the
// name.
constexpr Region Ironhold{
    {"Demir Kale", "Ironhold", "Eisenfeste", "Fortaleza de Hierro"}, {T, T, T, T}, {}};
constexpr Region Frostmarch{
    {"Ayaz Diyarı", "Frostmarch", "Frostmark", "Marca Helada"}, {F, F, F, F}, {}};
constexpr Region Skyhold{
    {"Gök Kalesi", "Skyhold", "Himmelsfeste", "Bastión Celeste"}, {K, K, K, K}, SkyholdSubAreas};
constexpr Region TheDepths{
    {"Derinlikler", "The Depths", "Die Tiefen", "Las Profundidades"}, {F, F, F, F}, {}};
constexpr Region Citadel{
    {"Krallar Kalesi", "Citadel of Kings", "Zitadelle der Könige", "Ciudadela de los Reyes"},
    {K, T, K, K},
    CitadelSubAreas};

// DescribeGame searches the finished area text for mode words, so rewording a name in this table
// can also change the details text.
constexpr LocalizedText CombatArena{"Savaş Arenası", "Combat Arena", "Kampfarena",
                                    "Arena de Combate"};
// Used by two Equals rules, so a code such as BOSSWYRMC gets no name from them.
constexpr LocalizedText WyrmBattle{"Kemik Ejderiyle Savaş", "Battle with the Bone Wyrm",
                                   "Kampf gegen den Knochenwurm",
                                   "Batalla contra el Wyrm de Hueso"};

constexpr AreaRule Rule(CodeMatch match, std::string_view code, const LocalizedText& name) {
    return {match, code, name};
}
// Stores the address of the region, which therefore has to be a static object like the constants
// above, not a temporary.
constexpr AreaRule InRegion(std::string_view prefix, const Region& region) {
    return {CodeMatch::RegionPrefix, prefix, &region};
}
constexpr AreaRule Skip(CodeMatch match, std::string_view code) {
    return {match, code, PassOver{}};
}

using enum CodeMatch;

// Tried in this order for each code, newest code first.
constexpr AreaRule AreaRules[] = {
    // The challenge rooms: each numbered one has its own name, any other
    // code of the prefix the general one.
    Rule(Equals, "TRIALHALL01",
         {"Mücadele I: Buz Köprüsü", "Challenge I: The Ice Bridge",
          "Herausforderung I: Die Eisbrücke", "Desafío I: El Puente de Hielo"}),
    Rule(Equals, "TRIALHALL02",
         {"Mücadele II: Kuzgun Avı", "Challenge II: Raven Hunt", "Herausforderung II: Rabenjagd",
          "Desafío II: Caza de Cuervos"}),
    Rule(Equals, "TRIALHALL03",
         {"Mücadele III: Demir Kalkan", "Challenge III: The Iron Shield",
          "Herausforderung III: Der eiserne Schild", "Desafío III: El Escudo de Hierro"}),
    Rule(Equals, "TRIALHALL04",
         {"Mücadele IV: Fırtına Çağrısı", "Challenge IV: Call of the Storm",
          "Herausforderung IV: Ruf des Sturms", "Desafío IV: La Llamada de la Tormenta"}),
    Rule(Equals, "TRIALHALL05",
         {"Mücadele V: Kemik Labirenti", "Challenge V: The Bone Maze",
          "Herausforderung V: Das Knochenlabyrinth", "Desafío V: El Laberinto de Huesos"}),
    Rule(Equals, "TRIALHALL06",
         {"Mücadele VI: Kül Yağmuru", "Challenge VI: Rain of Ash", "Herausforderung VI: Ascheregen",
          "Desafío VI: Lluvia de Ceniza"}),
    Rule(Equals, "TRIALHALL07",
         {"Mücadele VII: Son Nöbet", "Challenge VII: The Last Watch",
          "Herausforderung VII: Die letzte Wache", "Desafío VII: La Última Guardia"}),
    Rule(Prefix, "TRIALHALL",
         {"Mücadele Salonu", "Challenge Hall", "Halle der Herausforderung", "Sala del Desafío"}),

    // The combat arena.
    Rule(Prefix, "ARENA", CombatArena),
    Rule(Prefix, "BRAWL", CombatArena),

    // The ending.
    Rule(Equals, "EPILOGUE",
         {"Son Söz: Sessiz Fiyort", "Epilogue: The Silent Fjord", "Epilog: Der stille Fjord",
          "Epílogo: El Fiordo Silencioso"}),

    // Boss fights and special sequences.
    Rule(Equals, "BOSSWYRM", WyrmBattle),
    Rule(Equals, "BOSSWYRMB", WyrmBattle),
    Rule(Prefix, "BOSSJARL",
         {"Demir Jarl ile Düello", "Duel with the Iron Jarl", "Duell mit dem eisernen Jarl",
          "Duelo con el Jarl de Hierro"}),
    Rule(Equals, "SEQRAVENS",
         {"Kuzgunların Uçuşu", "Flight of the Ravens", "Flug der Raben", "Vuelo de los Cuervos"}),
    Rule(Equals, "FRONTEND", {"Ana Menü", "Main Menu", "Hauptmenü", "Menú Principal"}),
    Rule(Contains, "LONGSHIP",
         {"Uzun Gemide", "Aboard the Longship", "An Bord des Langschiffs", "A Bordo del Drakkar"}),

    // Archives that name no place.
    Skip(Contains, "SHELL"),
    Skip(Contains, "_UI"),
    Skip(Contains, "SOUND"),
    Skip(Contains, "FONT"),
    Skip(Contains, "COMMON"),
    Skip(Prefix, "LOC_"),

    // The regions.
    InRegion("HLD", Hollowdale),
    InRegion("FJR", Fjordreach),
    InRegion("ASH", AshenPeaks),
    InRegion("MRK", Murkwood),
    InRegion("IRN", Ironhold),
    InRegion("FRM", Frostmarch),
    InRegion("SKY", Skyhold),
    InRegion("DEP", TheDepths),
    InRegion("CIT", Citadel),
};

// Tried in this order on the save's place when no code names a place.
constexpr FallbackRule FallbackRules[] = {
    {HarborWords, FjordHarbor},
    {CampWords, LocalizedText{"Savaş Kampı", "War Camp", "Kriegslager", "Campamento de Guerra"}},
    {FortressWords, &Ironhold},
    {ForestWords, &Murkwood},
};

// All comparisons are bytewise and case-sensitive, so "hld01" does not match the rule for "HLD".
bool Matches(const AreaRule& rule, std::string_view code) {
    switch (rule.match) {
    case Equals:
        return code == rule.code;
    case Prefix:
        return code.starts_with(rule.code);
    case Contains:
        return code.find(rule.code) != std::string_view::npos;
    case RegionPrefix:
        // The digit separates level codes from other names with the same letters: "HLD01" matches,
        // "HLD_INTRO" and a bare "HLD" do not. The size test must come before the indexing, which
        // would otherwise read past the end of a bare "HLD".
        return code.starts_with(rule.code) && code.size() > rule.code.size() &&
               code[rule.code.size()] >= '0' && code[rule.code.size()] <= '9';
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind of match is not handled.
    return false;
}

// Finds keywords anywhere, even inside a longer word: "Mill" is found in "Millstone". An empty
// place matches nothing, as no keyword in the tables is empty.
bool HasKeyword(std::string_view place, Keywords keywords) {
    return std::ranges::any_of(keywords, [place](std::string_view keyword) {
        return place.find(keyword) != std::string_view::npos;
    });
}

std::string WithPlace(const Region& region, std::string_view place, i18n::Language language) {
    return fmt::format("{} ({})", InLanguage(region.name, language), place);
}

// Goes from the most specific text to the least: a sub-area's own name, then the region with the
// save's place, then the bare region name.
std::string RegionArea(const Region& region, std::string_view place, i18n::Language language) {
    const Refinement refinement = region.refinement[static_cast<std::size_t>(language)];
    if (refinement != Refinement::Fixed) {
        for (const SubArea& sub_area : region.sub_areas) {
            if (HasKeyword(place, sub_area.keywords)) {
                return std::string{InLanguage(sub_area.name, language)};
            }
        }
        // Without the check for an empty place, a missing save would give a text such as "Ironhold
        // ()".
        if (refinement == Refinement::KeywordsOrTemplate && !place.empty()) {
            return WithPlace(region, place, language);
        }
    }
    return std::string{InLanguage(region.name, language)};
}

// Expects a place that is already trimmed; one of blanks alone would pass the empty check and end
// up as the area.
std::string FallbackArea(std::string_view place, i18n::Language language) {
    if (place.empty()) {
        return std::string{InLanguage(Hollowdale.name, language)};
    }
    // The first rule with a hit wins: "Forest Camp" holds words of two rules and becomes the War
    // Camp, because the camp rule stands before the forest rule.
    for (const FallbackRule& rule : FallbackRules) {
        if (HasKeyword(place, rule.keywords)) {
            if (const auto* name = std::get_if<LocalizedText>(&rule.output)) {
                return std::string{InLanguage(*name, language)};
            }
            // The region's refinement is not consulted here. "Bosque Norte" gives "Murkwood
            // (Bosque Norte)" in English, although Murkwood's own columns never use the template.
            return WithPlace(*std::get<const Region*>(rule.output), place, language);
        }
    }
    // An unknown place is shown as the game wrote it, so it can be in another language than the
    // UI.
    return std::string{place};
}

} // namespace

std::string area_name_for_level(const std::vector<std::string>& wads,
                                const std::optional<SaveRecord>& save, i18n::Language language) {
    // Markers are removed before trimming, so that blanks left around a removed marker at either
    // end go too. Without a save the place is empty.
    const std::string place_text =
        save ? Text::RemoveOccurrences(save->subtitle, AutoSaveMarkers) : std::string{};
    // A view into place_text, which must stay alive and unchanged until the function returns.
    const std::string_view place = Text::TrimUnicodeWhitespace(place_text);

    // The list is oldest first, so walking it backwards lets the latest recognised place win.
    for (auto code = wads.rbegin(); code != wads.rend(); ++code) {
        const auto rule = std::ranges::find_if(
            AreaRules, [&code](const AreaRule& candidate) { return Matches(candidate, *code); });
        // With the codes "HLD01", "MRK02_SOUND", the newer one meets the SOUND rule before the one
        // for MRK and is passed over; "HLD01" then gives Hollowdale.
        if (rule == std::end(AreaRules) || std::holds_alternative<PassOver>(rule->output)) {
            continue;
        }
        // A fixed name ignores the save's place; only regions are refined by it.
        if (const auto* name = std::get_if<LocalizedText>(&rule->output)) {
            return std::string{InLanguage(*name, language)};
        }
        return RegionArea(*std::get<const Region*>(rule->output), place, language);
    }
    // Reached with an empty list too, for example when no log could be read.
    return FallbackArea(place, language);
}

} // namespace Launcher::discord_rpc
