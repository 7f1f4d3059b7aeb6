/*
 * Translates between the settings record and the text of the settings file, and replaces that file
 * on disk. One table, Rules, drives both directions: Apply looks a key up and stores the converted
 * value, while Format walks the table and asks ValueText for each value. Read cuts a file into key
 * and value pairs and passes them to Apply, which can also be called directly for a single pair.
 * Replace knows nothing of the format; it writes finished text to a temporary file and renames
 * that into place. A new key therefore needs an entry in the table, and code elsewhere changes
 * only if it needs a new kind of rule.
 */
#include "shim/zyrn_settings_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "shim/zyrn_graphics.h"
#include "shim/zyrn_settings.h"

namespace ZyrnSettingsFile {
namespace {

// 255 characters and the terminator per read: a longer line arrives in
// pieces, and each piece counts as a line of its own.
constexpr int LineBufferBytes = 256;
// Characters stripped from the end of a line.
constexpr const char* TrailingBlanks = "\t\n\r ";
// Names tried for the temporary file before giving up.
constexpr int TempNameAttempts = 100;

// Apply and ValueText each switch over these values, so a new kind needs a case in both; without
// one in ValueText the key would be written with an empty value.
enum class Rule : u8 {
    Switch,         // on when the integer is nonzero
    Integer,        // integer clamped to min..max
    Range,          // min..max kept, anything else gives fallback
    Choice,         // an entry of choices kept, anything else gives fallback
    Number,         // number clamped to lo..hi, written with two decimals
    Multiplier,     // number clamped to the multiplier bounds, written with three decimals
    Name,           // an entry of names selects it, anything else changes nothing
    Key,            // an entry of names selects it, anything else selects the first
    Cheat,          // cheat switch number bit
    OverlayItem,    // bit of overlay_items
    OutputSize,     // "WxH" of one of the output sizes
    LiveResolution, // "auto", 1 or 0
};

// The rule decides which of the other members count; the rest keep their defaults. Fields are
// named by pointers to members, not addresses, so one constant table serves whichever record is
// passed in. The helpers below use designated initialisers, which must follow the order of
// declaration here.
struct KeyRule {
    std::string_view key;
    Rule rule;
    std::atomic<s32> ZyrnSettings::*integer = nullptr;
    std::atomic<bool> ZyrnSettings::*flag = nullptr;
    std::atomic<float> ZyrnSettings::*number = nullptr;
    s32 min = 0;
    s32 max = 0;
    // Read for Range and Choice alone; the other rules clamp, ignore or have a default of their
    // own.
    s32 fallback = 0;
    // Empty text converts to 0, which a range may well accept. For rcas_strength (0..100) this
    // flag makes an empty value give 75 instead of 0.
    bool empty_gives_fallback = false;
    float lo = 0.0f;
    float hi = 0.0f;
    // An index into cheats for Cheat, a bit position in overlay_items for OverlayItem.
    u32 bit = 0;
    // Both spans only refer to their tables, which must live as long as Rules does.
    std::span<const s32> choices{};
    std::span<const std::string_view> names{};
};

using IntField = std::atomic<s32> ZyrnSettings::*;
using FlagField = std::atomic<bool> ZyrnSettings::*;
using FloatField = std::atomic<float> ZyrnSettings::*;

constexpr KeyRule Switch(std::string_view key, FlagField flag) {
    return {.key = key, .rule = Rule::Switch, .flag = flag};
}
constexpr KeyRule Integer(std::string_view key, IntField field, s32 min, s32 max) {
    return {.key = key, .rule = Rule::Integer, .integer = field, .min = min, .max = max};
}
// Unlike Integer, a value outside the bounds is not moved to the nearest one: overlay_corner=7
// gives the fallback 1, not 3. With min and max both 1 and fallback 0, as for overlay_layout, only
// 1 is kept and the rest become 0.
constexpr KeyRule Range(std::string_view key, IntField field, s32 min, s32 max, s32 fallback,
                        bool empty_gives_fallback = false) {
    return {.key = key,
            .rule = Rule::Range,
            .integer = field,
            .min = min,
            .max = max,
            .fallback = fallback,
            .empty_gives_fallback = empty_gives_fallback};
}
constexpr KeyRule Choice(std::string_view key, IntField field, std::span<const s32> choices,
                         s32 fallback, bool empty_gives_fallback = false) {
    return {.key = key,
            .rule = Rule::Choice,
            .integer = field,
            .fallback = fallback,
            .empty_gives_fallback = empty_gives_fallback,
            .choices = choices};
}
constexpr KeyRule Number(std::string_view key, FloatField field, float lo, float hi) {
    return {.key = key, .rule = Rule::Number, .number = field, .lo = lo, .hi = hi};
}
constexpr KeyRule Multiplier(std::string_view key, FloatField field) {
    return {.key = key, .rule = Rule::Multiplier, .number = field};
}
constexpr KeyRule Name(std::string_view key, IntField field,
                       std::span<const std::string_view> names) {
    return {.key = key, .rule = Rule::Name, .integer = field, .names = names};
}
// Differs from Name in what unknown text does: here it resets the field to entry 0, there the
// earlier value survives.
constexpr KeyRule Key(std::string_view key, IntField field,
                      std::span<const std::string_view> names) {
    return {.key = key, .rule = Rule::Key, .integer = field, .names = names};
}
// The index must stay below NumCheats, since it is used on the cheats array without a check.
constexpr KeyRule Cheat(std::string_view key, u32 index) {
    return {.key = key, .rule = Rule::Cheat, .bit = index};
}
constexpr KeyRule OverlayItem(std::string_view key, u32 bit) {
    return {.key = key, .rule = Rule::OverlayItem, .bit = bit};
}

using S = ZyrnSettings;

// Every key of the file, in the order Save writes them.
constexpr std::array Rules{
    Name("upscaler", &S::upscaler, S::UpscalerNames),
    Integer("preset", &S::preset, 0, 4),
    Switch("sharpen", &S::sharpen),
    Number("sharpness", &S::sharpness, 0.0f, 2.0f),
    Switch("jitter", &S::jitter),
    Switch("reactive", &S::reactive),
    Switch("object_motion", &S::object_motion),
    Number("reactive_scale", &S::reactive_scale, 0.0f, 16.0f),
    Number("reactive_threshold", &S::reactive_threshold, 0.0f, 1.0f),
    Number("reactive_max", &S::reactive_max, 0.0f, 1.0f),
    Integer("debug_view", &S::debug_view, 0, 2),
    Switch("show_fps", &S::show_fps),
    Switch("fsr4_auto_exposure", &S::fsr4_auto_exposure),
    Switch("fsr4_invert_jitter", &S::fsr4_invert_jitter),
    KeyRule{.key = "output_res", .rule = Rule::OutputSize, .integer = &S::output_res},
    Multiplier("red_orb_multiplier", &S::red_orb_multiplier),
    Multiplier("damage_dealt", &S::damage_dealt),
    Multiplier("damage_taken", &S::damage_taken),
    Multiplier("green_orb_multiplier", &S::green_orb_multiplier),
    Multiplier("blue_orb_multiplier", &S::blue_orb_multiplier),
    Multiplier("gold_orb_multiplier", &S::gold_orb_multiplier),
    Cheat("cheat_health", 0),
    Cheat("cheat_magic", 1),
    Cheat("cheat_item", 2),
    Cheat("cheat_rage", 3),
    Cheat("cheat_orbs", 4),
    Cheat("cheat_very_hard", 5),
    Cheat("cheat_double_jumps", 6),
    Switch("enemy_health_bar", &S::enemy_health_bar),
    OverlayItem("overlay_fps", 0),
    OverlayItem("overlay_frametime", 1),
    OverlayItem("overlay_upscaler", 2),
    OverlayItem("overlay_gpu", 3),
    OverlayItem("overlay_cpu", 4),
    OverlayItem("overlay_ram", 5),
    OverlayItem("overlay_vram", 6),
    Integer("overlay_scale", &S::overlay_scale, 50, 300),
    Range("overlay_corner", &S::overlay_corner, 0, 3, 1),
    Integer("overlay_opacity", &S::overlay_opacity, 0, 100),
    Range("overlay_layout", &S::overlay_layout, 1, 1, 0),
    Range("menu_tab", &S::menu_tab, 0, 3, 0),
    Key("display_mode", &S::display_mode, ZyrnGraphics::DisplayModeKeys),
    Switch("vsync", &S::vsync),
    Choice("fps_limit", &S::fps_limit, ZyrnGraphics::FpsLimits, 0),
    Switch("async_shaders", &S::async_shaders),
    Switch("fsr1", &S::fsr1),
    Switch("rcas", &S::rcas),
    Range("rcas_strength", &S::rcas_strength, 0, 100, 75, true),
    Choice("frames_queued", &S::frames_queued, ZyrnGraphics::FramesQueued, 1, true),
    Key("render_resolution", &S::render_resolution, ZyrnGraphics::Resolutions),
    Choice("engine_fps", &S::engine_fps, ZyrnGraphics::EngineFps, 120),
    Switch("deferred_readback", &S::deferred_readback),
    Switch("stale_readback", &S::stale_readback),
    Switch("restart_unconfirmed", &S::restart_unconfirmed),
    KeyRule{.key = "live_resolution", .rule = Rule::LiveResolution,
            .integer = &S::live_resolution},
};
// Stops the build when a key is added or dropped without this count being changed too.
static_assert(Rules.size() == 55);

constexpr std::string_view LiveResolutionAuto = "auto";

// Returns a pointer into the constant table, so it stays valid, or null for an unknown key. The
// first match wins; a key listed twice would be written twice but read by its first rule.
const KeyRule* FindRule(std::string_view key) {
    const auto it = std::find_if(Rules.begin(), Rules.end(),
                                 [key](const KeyRule& rule) { return rule.key == key; });
    return it == Rules.end() ? nullptr : &*it;
}

// The empty result keeps "not found" apart from index 0, which Name and Key treat differently.
std::optional<s32> IndexOf(std::span<const std::string_view> names, std::string_view value) {
    const auto it = std::find(names.begin(), names.end(), value);
    if (it == names.end()) {
        return std::nullopt;
    }
    return static_cast<s32>(it - names.begin());
}

std::string OutputSizeText(s32 index) {
    // Index 1 gives "1920x1080"; 9 is clamped to 3 and gives "3840x2160". Apply compares against
    // this same text, so what is written can be read back.
    const std::size_t i = std::clamp<s32>(index, 0, S::OutputWidths.size() - 1);
    return fmt::format("{}x{}", S::OutputWidths[i], S::OutputHeights[i]);
}

std::string_view NameText(std::span<const std::string_view> names, s32 index) {
    // A stored index outside the table is written as its nearest entry. The table must not be
    // empty.
    return names[std::clamp<s32>(index, 0, static_cast<s32>(names.size()) - 1)];
}

std::string PrintfText(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Gives the text that Apply turns back into the same setting, apart from the digits lost by
// rounding numbers to two or three decimals.
std::string ValueText(const ZyrnSettings& s, const KeyRule& rule) {
    switch (rule.rule) {
    case Rule::Switch:
        return (s.*rule.flag).load() ? "1" : "0";
    case Rule::Integer:
    case Rule::Range:
    case Rule::Choice:
        return std::to_string((s.*rule.integer).load());
    case Rule::Number:
        return PrintfText("%.2f", (s.*rule.number).load());
    case Rule::Multiplier:
        return PrintfText("%.3f", (s.*rule.number).load());
    case Rule::Name:
    case Rule::Key:
        return std::string{NameText(rule.names, (s.*rule.integer).load())};
    case Rule::Cheat:
        return s.cheats[rule.bit].load() ? "1" : "0";
    case Rule::OverlayItem:
        // With overlay_items at 0b0000111, bit 2 gives "1" and bit 3 gives "0".
        return ((s.overlay_items.load() >> rule.bit) & 1) != 0 ? "1" : "0";
    case Rule::OutputSize:
        return OutputSizeText((s.*rule.integer).load());
    case Rule::LiveResolution: {
        const s32 live = (s.*rule.integer).load();
        // Any negative value counts as auto and any other nonzero value as 1.
        return live < 0 ? std::string{LiveResolutionAuto} : live != 0 ? "1" : "0";
    }
    }
    return {};
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take less than it was given: if 1000 of 1500 bytes went out, the next round
        // sends the last 500.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const {
        std::fclose(file);
    }
};

} // namespace

// Converts the value both as a number and as an integer up front, then lets the key's rule pick
// which to use, or the raw text. The value must be a terminated string, not null. Each store is a
// separate atomic operation, so readers on other threads need no lock.
void Apply(ZyrnSettings& s, std::string_view key, const char* value) {
    const KeyRule* rule = FindRule(key);
    if (rule == nullptr) {
        return;
    }
    // Both conversions skip leading blanks, stop at the first character that
    // does not fit and give 0 for text that is not a number.
    const float number = static_cast<float>(std::strtod(value, nullptr));
    // Under the integer rules "2.9" counts as 2, and a word such as "true" counts as 0, which
    // turns a switch off.
    const s32 integer = static_cast<s32>(std::strtol(value, nullptr, 10));
    const bool use_fallback = rule->empty_gives_fallback && *value == '\0';
    switch (rule->rule) {
    case Rule::Switch:
        (s.*rule->flag).exchange(integer != 0);
        break;
    case Rule::Integer:
        (s.*rule->integer).exchange(std::clamp(integer, rule->min, rule->max));
        break;
    case Rule::Range: {
        const bool keep = !use_fallback && integer >= rule->min && integer <= rule->max;
        (s.*rule->integer).exchange(keep ? integer : rule->fallback);
        break;
    }
    case Rule::Choice: {
        // The number must be in the list exactly; for engine_fps an unlisted one gives 120, not
        // the nearest entry.
        const bool keep = !use_fallback && std::find(rule->choices.begin(), rule->choices.end(),
                                                     integer) != rule->choices.end();
        (s.*rule->integer).exchange(keep ? integer : rule->fallback);
        break;
    }
    case Rule::Number:
        // A NaN would pass any clamp and reach the upscaler's shaders.
        if (!std::isnan(number)) {
            (s.*rule->number).exchange(std::clamp(number, rule->lo, rule->hi));
        }
        break;
    // 0 becomes 0.1 and 500 becomes 100, while infinity and NaN give the neutral 1.0 instead of a
    // bound.
    case Rule::Multiplier:
        (s.*rule->number)
            .exchange(std::isfinite(number)
                          ? std::clamp(number, S::MinMultiplier, S::MaxMultiplier)
                          : 1.0f);
        break;
    case Rule::Name:
        if (const auto index = IndexOf(rule->names, value)) {
            (s.*rule->integer).exchange(*index);
        }
        break;
    case Rule::Key:
        (s.*rule->integer).exchange(IndexOf(rule->names, value).value_or(0));
        break;
    case Rule::Cheat:
        s.cheats[rule->bit].exchange(integer != 0);
        break;
    case Rule::OverlayItem:
        // Changes one bit in a single atomic step, so a change to another item at the same moment
        // is not lost, as it could be with a separate load and store. From 0b0000111,
        // overlay_gpu=1 gives 0b0001111.
        if (integer != 0) {
            s.overlay_items.fetch_or(1u << rule->bit);
        } else {
            s.overlay_items.fetch_and(~(1u << rule->bit));
        }
        break;
    case Rule::OutputSize:
        // Text that equals none of the sizes, such as "1920X1080", leaves the field unchanged.
        for (s32 index = 0; index < static_cast<s32>(S::OutputWidths.size()); ++index) {
            if (OutputSizeText(index) == value) {
                (s.*rule->integer).exchange(index);
            }
        }
        break;
    // Only the word stores -1; the text "-1" gives 0, and "2" gives 1.
    case Rule::LiveResolution:
        (s.*rule->integer).exchange(value == LiveResolutionAuto ? -1 : integer > 0 ? 1 : 0);
        break;
    }
}

// Applies lines in file order, so a repeated key is applied again over its earlier value. Keys
// absent from the file keep what the record already held.
bool Read(ZyrnSettings& settings, const char* path) {
    const std::unique_ptr<std::FILE, FileCloser> file{std::fopen(path, "r")};
    if (!file) {
        return false;
    }
    char line[LineBufferBytes];
    while (std::fgets(line, sizeof(line), file.get()) != nullptr) {
        std::size_t length = std::strlen(line);
        // Also removes the carriage return of files with Windows line ends. The length test comes
        // first so that a line of blanks does not read before the buffer.
        while (length > 0 && std::strchr(TrailingBlanks, line[length - 1]) != nullptr) {
            --length;
        }
        line[length] = '\0';
        // A comment needs its # in the first column. Leading blanks are not stripped, so "
        // preset=1" yields a key that matches no rule.
        if (length == 0 || line[0] == '#') {
            continue;
        }
        // Splits at the first equals sign; later ones stay in the value. "preset=3\r\n" arrives in
        // Apply as key "preset" and value "3".
        char* const equals = std::strchr(line, '=');
        if (equals == nullptr) {
            continue;
        }
        *equals = '\0';
        Apply(settings, std::string_view(line, static_cast<std::size_t>(equals - line)),
              equals + 1);
    }
    return true;
}

// Loads each field on its own, so a change made by another thread meanwhile may or may not be in
// the text.
std::string Format(const ZyrnSettings& settings) {
    std::string text{Header};
    text += '\n';
    for (const KeyRule& rule : Rules) {
        text += rule.key;
        text += '=';
        text += ValueText(settings, rule);
        text += '\n';
    }
    return text;
}

bool Replace(const std::string& path, std::string_view text) {
    static std::atomic<u32> serial{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < TempNameAttempts && fd < 0; ++attempt) {
        // The process id keeps two processes apart and the counter two calls in one process, for
        // example "zyrn.ini.tmp.4100.0". The counter moves on with each attempt, so a retry gets a
        // new name. Starting from the full path keeps the file in the same folder, as rename
        // cannot cross file systems.
        temp = fmt::format("{}.tmp.{}.{}", path, ::getpid(), serial.fetch_add(1));
        // O_EXCL: never write through a file or link that is already there.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another attempt; a missing folder or a lack of rights
        // would fail again.
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    // The new file keeps the permissions the launcher or the user gave the old one.
    struct stat old_file {};
    // On the first save there is no old file, and the mode from open, reduced by the umask, stays.
    // The mask drops the file type bits from st_mode.
    if (::stat(path.c_str(), &old_file) == 0) {
        ::fchmod(fd, old_file.st_mode & 07777);
    }
    // The data must be on disk before the rename, or a crash could leave an
    // empty file under the old name.
    bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; the other way round the
    // descriptor would leak. Its own failure counts as a failed write.
    written = ::close(fd) == 0 && written;
    // rename swaps the name in one step, and is skipped when the text is incomplete. On either
    // failure the temporary file is removed and the old one is left untouched.
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace ZyrnSettingsFile
