/*
 * Puts the stored key bindings into the engine's terms through fixed tables and a formatter. The
 * key-map text comes from walking the button table and normalizing each bound key name. The
 * configuration file is built as one string in memory, bindings first and then the controller and
 * dead-zone parts, before it is written in a single step. Scancode lookup goes the other way
 * round, from a name to a number, through a table built on first use. That table is the only state
 * kept between calls, and it does not change once built.
 */
#include "tuner/key_map.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "config/keyboard_bindings.h"
#include "platform/atomic_file.h"
#include "text/unicode.h"

namespace Launcher::tuner {
namespace {

namespace fs = std::filesystem;
using config::KeyboardBindings;

// The key-map text's button names beside the bindings they take, in the
// text's order.
struct MapButton {
    std::string_view name;
    // A pointer to member, applied to `config.keyboard_bindings` at the time of use. The table can
    // therefore be constexpr and holds no key of any particular configuration.
    std::string KeyboardBindings::*binding;
};

// Row order is output order, so moving a row changes the text. The size has to equal the number of
// rows: with a larger size the extra rows would have an empty name and a null member pointer,
// which `keyboard_map` would then dereference.
constexpr std::array<MapButton, 16> MapButtons{{
    {"triangle", &KeyboardBindings::triangle},
    {"square", &KeyboardBindings::square},
    {"circle", &KeyboardBindings::circle},
    {"cross", &KeyboardBindings::cross},
    {"l1", &KeyboardBindings::l1},
    {"r1", &KeyboardBindings::r1},
    {"l2", &KeyboardBindings::l2},
    {"r2", &KeyboardBindings::r2},
    {"l3", &KeyboardBindings::l3},
    {"r3", &KeyboardBindings::r3},
    {"options", &KeyboardBindings::options},
    {"touchpad", &KeyboardBindings::touchpad_center},
    {"up", &KeyboardBindings::pad_up},
    {"down", &KeyboardBindings::pad_down},
    {"left", &KeyboardBindings::pad_left},
    {"right", &KeyboardBindings::pad_right},
}};

struct KeyCode {
    std::string_view name;
    std::uint8_t code;
};

// Keys with names of their own; letters, digits, F1 to F12 and the keypad
// digits follow as families (see KeyCodes).
constexpr KeyCode NamedKeyCodes[] = {
    {"enter", 40}, {"return", 40}, {"esc", 41}, {"escape", 41}, {"backspace", 42}, {"tab", 43},
    {"space", 44}, {"insert", 73}, {"home", 74}, {"pageup", 75}, {"prior", 75}, {"delete", 76},
    {"end", 77}, {"pagedown", 78}, {"next", 78}, {"right", 79}, {"left", 80}, {"down", 81},
    {"up", 82},
    {"kpslash", 84}, {"kpdivide", 84}, {"kp_divide", 84}, {"numdivide", 84},
    {"kpasterisk", 85}, {"kpmultiply", 85}, {"kp_multiply", 85}, {"nummultiply", 85},
    {"kpminus", 86}, {"kp_minus", 86}, {"numminus", 86},
    {"kpplus", 87}, {"kp_plus", 87}, {"numplus", 87},
    {"kpenter", 88}, {"kp_enter", 88}, {"numenter", 88},
    {"kpperiod", 99}, {"kp_period", 99}, {"kpdecimal", 99}, {"kp_decimal", 99},
    // Mouse buttons and wheel directions in the slots of F13 to F19, which the
    // input preload library fills from the mouse.
    {"mouse1", 104}, {"leftclick", 104}, {"leftbutton", 104},
    {"mouse2", 105}, {"rightclick", 105}, {"rightbutton", 105},
    {"mouse3", 106}, {"middleclick", 106}, {"middlebutton", 106},
    {"mouse4", 107}, {"side1", 107}, {"sidebuttonback", 107},
    {"mouse5", 108}, {"side2", 108}, {"sidebuttonforward", 108},
    {"wheelup", 109}, {"mousewheelup", 109},
    {"wheeldown", 110}, {"mousewheeldown", 110},
    {"ctrl", 224}, {"lctrl", 224}, {"shift", 225}, {"lshift", 225}, {"alt", 226}, {"lalt", 226},
    {"rctrl", 228}, {"rshift", 229}, {"ralt", 230},
};

// First code of a run that `KeyCodes` counts up from by adding an offset: "a" is 4, so "c" is 4 +
// 2 = 6.
constexpr std::uint8_t FirstLetterCode = 4;  // "a"
constexpr std::uint8_t FirstDigitCode = 30;  // "1"; "0" follows "9"
constexpr std::uint8_t FirstFunctionCode = 58; // "f1"
constexpr int FunctionKeys = 12;
constexpr std::uint8_t FirstKeypadDigitCode = 89; // keypad 1; keypad 0 follows keypad 9
// Each prefix is joined to each digit, so "kp5", "num5", "numpad5" and "numpad 5" all give the
// same code. The space in the last prefix is part of the name; trimming in `engine_scancode` takes
// only outer whitespace and leaves it alone.
constexpr std::array<std::string_view, 4> KeypadDigitPrefixes{"kp", "num", "numpad", "numpad "};

// The full table, families spelled out. Names own their storage.
struct OwnedKeyCode {
    std::string name;
    std::uint8_t code;
};

// Built by the first caller and returned by reference. Initialization of a function-local static
// is thread-safe, and the reference stays valid until the program's static objects are destroyed.
const std::vector<OwnedKeyCode>& KeyCodes() {
    static const std::vector<OwnedKeyCode> table = [] {
        std::vector<OwnedKeyCode> codes;
        for (const KeyCode& key : NamedKeyCodes) {
            codes.push_back({std::string{key.name}, key.code});
        }
        for (int letter = 0; letter < 26; ++letter) {
            // Parentheses matter here: they select the count-and-character constructor, while
            // braces would make a two-character string out of 1 and the letter.
            codes.push_back({std::string(1, static_cast<char>('a' + letter)),
                             static_cast<std::uint8_t>(FirstLetterCode + letter)});
        }
        for (int digit = 0; digit <= 9; ++digit) {
            // Keyboard order puts 0 after 9.
            const int slot = digit == 0 ? 9 : digit - 1;
            // For digit 1 the slot is 0, giving 30 on the main row and 89 on the keypad. For digit
            // 0 the slot is 9, giving 39 and 98, just below the keypad period at 99.
            codes.push_back({std::string(1, static_cast<char>('0' + digit)),
                             static_cast<std::uint8_t>(FirstDigitCode + slot)});
            for (const std::string_view prefix : KeypadDigitPrefixes) {
                codes.push_back({fmt::format("{}{}", prefix, digit),
                                 static_cast<std::uint8_t>(FirstKeypadDigitCode + slot)});
            }
        }
        for (int key = 1; key <= FunctionKeys; ++key) {
            // Key numbers start at 1, hence the subtraction: "f1" gives 58 and "f12" gives 69.
            codes.push_back({fmt::format("f{}", key),
                             static_cast<std::uint8_t>(FirstFunctionCode + key - 1)});
        }
        return codes;
    }();
    return table;
}

// Binding groups of the input file's keyboard section, each followed by an
// empty line: face buttons, shoulders and stick clicks, options and
// touchpad, the pad's directions, left stick, right stick.
constexpr std::array<std::size_t, 6> KeyboardSectionGroups{4, 6, 2, 4, 4, 4};

constexpr std::string_view InputConfigHeader = "# Skarvald III Remastered - Input Configuration\n"
                                               "# Auto-generated by Launcher\n"
                                               "\n"
                                               "# Keyboard bindings\n"
                                               "\n";

// The same text for every configuration. Only the keyboard section and the dead zones depend on
// the player's settings.
constexpr std::string_view ControllerSection = "# Controller bindings\n"
                                               "\n"
                                               "triangle = triangle\n"
                                               "cross = cross\n"
                                               "square = square\n"
                                               "circle = circle\n"
                                               "\n"
                                               "l1 = l1\n"
                                               "l2 = l2\n"
                                               "l3 = l3\n"
                                               "r1 = r1\n"
                                               "r2 = r2\n"
                                               "r3 = r3\n"
                                               "\n"
                                               "options = options\n"
                                               "touchpad_center = back\n"
                                               "\n"
                                               "pad_up = pad_up\n"
                                               "pad_down = pad_down\n"
                                               "pad_left = pad_left\n"
                                               "pad_right = pad_right\n"
                                               "\n"
                                               "axis_left_x = axis_left_x\n"
                                               "axis_left_y = axis_left_y\n"
                                               "axis_right_x = axis_right_x\n"
                                               "axis_right_y = axis_right_y\n"
                                               "\n";

// Dead zones are the stored percentages, unscaled.
constexpr std::string_view DeadZoneSection =
    "# Range of deadzones: 1 (almost none) to 127 (max)\n"
    "analog_deadzone = leftjoystick, {}, 127\n"
    "analog_deadzone = rightjoystick, {}, 127\n"
    "\n"
    "override_controller_color = false, 0, 0, 255\n";

// The groups add up to 4 + 6 + 2 + 4 + 4 + 4 = 24 fields, taken from `config::BindingFields` by
// position. That table has to hold at least 24 entries in the order the groups describe;
// reordering it moves the empty lines to the wrong places, and a shorter one would be read past
// its end.
std::string InputConfigText(const config::LauncherConfig& config) {
    std::string text{InputConfigHeader};
    // Runs on across the groups and is not reset: the first group covers fields 0 to 3, the second
    // 4 to 9, the last 20 to 23.
    std::size_t field = 0;
    for (const std::size_t group : KeyboardSectionGroups) {
        for (const std::size_t end = field + group; field < end; ++field) {
            const config::BindingField& binding = config::BindingFields[field];
            // The key is written as stored, without the `normalize_key_name` step that
            // `keyboard_map` applies.
            text += fmt::format("{} = {}\n", binding.name,
                                config.keyboard_bindings.*binding.member);
        }
        text += '\n';
    }
    text += ControllerSection;
    // `fmt::runtime` moves the format check from compile time to run time. A placeholder added to
    // the section without a matching argument would still compile, then throw when the file is
    // written.
    text +=
        fmt::format(fmt::runtime(DeadZoneSection), config.deadzone_left, config.deadzone_right);
    return text;
}

} // namespace

std::string keyboard_map(const config::LauncherConfig& config) {
    std::string map;
    for (const MapButton& button : MapButtons) {
        // The text is empty only before the first button, so commas stand between pairs and none
        // leads or trails.
        if (!map.empty()) {
            map += ',';
        }
        map += fmt::format("{}={}", button.name,
                           config::normalize_key_name(config.keyboard_bindings.*button.binding));
    }
    return map;
}

std::optional<std::uint8_t> engine_scancode(std::string_view name) {
    // Table names are all lower case and compared exactly, so the input has to be folded first. "
    // F5 " becomes "f5" and gives 58 + 5 - 1 = 62; an empty or blank name matches no entry.
    const std::string key = Text::ToLowerUnicode(Text::TrimUnicodeWhitespace(name));
    const auto& codes = KeyCodes();
    const auto found = std::ranges::find(codes, key, &OwnedKeyCode::name);
    if (found == codes.end()) {
        return std::nullopt;
    }
    return found->code;
}

std::error_code write_input_config(const fs::path& base, const config::LauncherConfig& config) {
    const fs::path folder = base / "user" / "input_config";
    std::error_code ignored;
    // Neither throws nor reports: an existing folder is fine, and if the folder could not be made,
    // the write below is what has to return the error.
    fs::create_directories(folder, ignored);
    return Platform::WriteFileAtomically(folder / "default.ini", InputConfigText(config));
}

} // namespace Launcher::tuner
