#include "tuner/stick_keys.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/read_file.h"
#include "tuner/key_map.h"

namespace Launcher::tuner {
namespace {

namespace fs = std::filesystem;
using config::KeyboardBindings;

constexpr std::size_t PatternBytes = 22;
constexpr std::size_t OpcodeBytes = 3;
constexpr mode_t EngineMode = 0755;
constexpr std::string_view TemporaryExtension = "tmp_probe_patch";

// One byte-load instruction of the stick code: its opcode prefix, at an
// offset from the end of the pattern; the scancode byte follows the prefix.
struct Load {
    std::size_t offset;
    std::array<std::uint8_t, OpcodeBytes> opcode;
};

// Where the scancode of one stick binding stands, from the end of the pattern.
struct ScancodeSlot {
    std::string KeyboardBindings::*binding;
    std::size_t offset;
};

// One build of the engine: its file names and its stick code.
struct EngineBuild {
    std::array<std::uint8_t, PatternBytes> pattern;
    std::array<Load, 8> loads;
    std::array<ScancodeSlot, 8> slots;
    std::span<const std::string_view> names; // candidates, in the order looked at
};

constexpr std::array<std::uint8_t, OpcodeBytes> LinuxEdx{0x0f, 0xb6, 0x55};
constexpr std::array<std::uint8_t, OpcodeBytes> LinuxEax{0x0f, 0xb6, 0x45};
constexpr std::array<std::uint8_t, OpcodeBytes> WindowsEax{0x0f, 0xb6, 0x47};
constexpr std::array<std::uint8_t, OpcodeBytes> WindowsEcx{0x0f, 0xb6, 0x4f};

constexpr std::array<std::string_view, 6> LinuxNames{
    "bin/brenvale-probe", "bin/zyrn-probe", "out/brenvale-probe", "out/zyrn-probe",
    "brenvale-probe", "zyrn-probe"};

constexpr std::array<std::string_view, 9> WindowsNames{
    "bin/brenvale-probe.exe", "bin/zyrn-probe.exe", "out/brenvale-probe.exe", "out/zyrn-probe.exe",
    "brenvale-probe.exe", "zyrn-probe.exe", "bin/zyrn.exe", "zyrn.exe", "Skarvald III.exe"};

constexpr EngineBuild LinuxBuild{
    .pattern = {0xf6, 0xc4, 0x01, 0x74, 0x06, 0x41, 0xc6, 0x44, 0x24, 0x08, 0xff,
                0xf6, 0xc4, 0x02, 0x74, 0x06, 0x41, 0xc6, 0x44, 0x24, 0x09, 0xff},
    .loads = {{{0, LinuxEdx}, {24, LinuxEdx}, {48, LinuxEdx}, {72, LinuxEdx},
               {4, LinuxEax}, {28, LinuxEax}, {52, LinuxEax}, {76, LinuxEax}}},
    .slots = {{{&KeyboardBindings::axis_left_x_plus, 3},
               {&KeyboardBindings::axis_left_x_minus, 7},
               {&KeyboardBindings::axis_left_y_plus, 27},
               {&KeyboardBindings::axis_left_y_minus, 31},
               {&KeyboardBindings::axis_right_x_plus, 51},
               {&KeyboardBindings::axis_right_x_minus, 55},
               {&KeyboardBindings::axis_right_y_plus, 75},
               {&KeyboardBindings::axis_right_y_minus, 79}}},
    .names = LinuxNames,
};

constexpr EngineBuild WindowsBuild{
    .pattern = {0xa9, 0x00, 0x01, 0x00, 0x00, 0x74, 0x04, 0xc6, 0x46, 0x08, 0xff,
                0xa9, 0x00, 0x02, 0x00, 0x00, 0x74, 0x04, 0xc6, 0x46, 0x09, 0xff},
    .loads = {{{0, WindowsEax}, {40, WindowsEax}, {76, WindowsEax}, {112, WindowsEax},
               {4, WindowsEcx}, {36, WindowsEcx}, {72, WindowsEcx}, {108, WindowsEcx}}},
    .slots = {{{&KeyboardBindings::axis_left_x_plus, 7},
               {&KeyboardBindings::axis_left_x_minus, 3},
               {&KeyboardBindings::axis_left_y_plus, 39},
               {&KeyboardBindings::axis_left_y_minus, 43},
               {&KeyboardBindings::axis_right_x_plus, 75},
               {&KeyboardBindings::axis_right_x_minus, 79},
               {&KeyboardBindings::axis_right_y_plus, 111},
               {&KeyboardBindings::axis_right_y_minus, 115}}},
    .names = WindowsNames,
};

// True when the three bytes at base + offset lie inside `bytes` and equal
// `code`.
bool bytes_match_at(std::string_view bytes, std::size_t base, std::size_t offset,
                    const std::array<std::uint8_t, OpcodeBytes>& code) {
    if (base + offset > bytes.size() || bytes.size() - (base + offset) < OpcodeBytes) {
        return false;
    }
    for (std::size_t i = 0; i < OpcodeBytes; ++i) {
        if (static_cast<std::uint8_t>(bytes[base + offset + i]) != code[i]) {
            return false;
        }
    }
    return true;
}

// The first candidate of the build that is a regular file, base folder first.
std::optional<fs::path> FindEngine(const EngineBuild& build, const fs::path& base,
                                   const std::string& game_dir) {
    std::vector<fs::path> folders{base};
    if (!game_dir.empty()) {
        folders.emplace_back(game_dir);
    }
    for (const fs::path& folder : folders) {
        for (const std::string_view name : build.names) {
            std::error_code error;
            if (fs::is_regular_file(folder / name, error)) {
                return folder / name;
            }
        }
    }
    return std::nullopt;
}

// Writes the scancodes into the build's stick code in `bytes`; false when
// the code is not there.
bool PatchBytes(std::string& bytes, const EngineBuild& build, const KeyboardBindings& bindings) {
    const std::string_view pattern{reinterpret_cast<const char*>(build.pattern.data()),
                                   build.pattern.size()};
    const std::size_t found = std::string_view{bytes}.find(pattern);
    if (found == std::string_view::npos) {
        return false;
    }
    const std::size_t code_start = found + PatternBytes;
    for (const Load& load : build.loads) {
        if (!bytes_match_at(bytes, code_start, load.offset, load.opcode)) {
            return false;
        }
    }
    // Each slot is the byte after a checked prefix, so it lies in the file.
    for (const ScancodeSlot& slot : build.slots) {
        if (const auto code = engine_scancode(bindings.*slot.binding)) {
            bytes[code_start + slot.offset] = static_cast<char>(*code);
        }
    }
    return true;
}

void PatchEngine(const fs::path& engine, const EngineBuild& build,
                 const KeyboardBindings& bindings) {
    std::string bytes;
    if (Platform::ReadRegularFile(engine, bytes) || !PatchBytes(bytes, build, bindings)) {
        return;
    }
    // The engine may be running from the file, and a short write in place
    // would leave a broken engine: it is replaced whole, beside its real file
    // when it is reached through a link.
    fs::path target;
    if (Platform::FollowLinks(engine, target)) {
        return;
    }
    fs::path temporary = target;
    temporary.replace_extension(TemporaryExtension);
    if (!Platform::ReplaceThroughFile(target, temporary, bytes, EngineMode)) {
        fmt::print("[Input Patch] Analog stick keys patched in {}\n", engine.string());
        std::fflush(stdout);
    }
}

} // namespace

void patch_engine_stick_keys(const fs::path& base, const config::LauncherConfig& config) {
    for (const EngineBuild* build : {&LinuxBuild, &WindowsBuild}) {
        if (const auto engine = FindEngine(*build, base, config.game_dir)) {
            PatchEngine(*engine, *build, config.keyboard_bindings);
        }
    }
}

} // namespace Launcher::tuner
