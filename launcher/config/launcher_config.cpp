/*
 * Loads, checks, repairs and saves the launcher's settings as a JSON file in a base directory.
 * Tables of fields, one per record type, drive both directions: each entry pairs a key with a
 * reader and a writer, and ReadRecord and WriteRecord walk the table, going through the ReadValue
 * and WriteValue overloads for nested records. Loading reads the text, parses it strictly, lays
 * the values over defaults and then applies the load-time fixes, writing the file back only if one
 * of them changed something. One wrong value refuses the whole text, and load then returns the
 * built-in settings.
 */
#include "config/launcher_config.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/mods_config.h"
#include "config/strict_json.h"
#include "config/unusable_file.h"
#include "i18n/i18n.h"
#include "platform/atomic_file.h"
#include "platform/read_file.h"

namespace Launcher::config {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view ConfigFileName = "launcher_config.json";
constexpr int JsonIndentSpaces = 2;

// The position of a name is the numeric value of its enumerator, both in ReadEnum and in EnumName,
// so the order must follow the enum and each enumerator needs a name. Changing a spelling makes
// files that hold the old one unreadable as a whole.
constexpr std::array<std::string_view, 6> GraphicPresetNames{
    "Balanced", "UltraLow", "Low", "SteamDeck", "Ultra", "Custom",
};
constexpr std::array<std::string_view, 3> DisplayModeNames{
    "Borderless",
    "Fullscreen",
    "Windowed",
};

// Value readers: false when the JSON value is not of the member's kind, which
// makes the whole file unusable.
bool ReadValue(const Json& value, bool& out);
// The overloads are declared ahead of MakeField because its lambdas call them by plain name from a
// template: a later declaration for a type such as std::uint32_t would not be found there. The
// record overloads also need the field tables, which in turn need these declarations.
bool ReadValue(const Json& value, std::uint32_t& out);
bool ReadValue(const Json& value, std::uint64_t& out);
bool ReadValue(const Json& value, std::string& out);
bool ReadValue(const Json& value, std::vector<std::string>& out);
bool ReadValue(const Json& value, GraphicPreset& out);
bool ReadValue(const Json& value, DisplayMode& out);
bool ReadValue(const Json& value, CachedHardware& out);
bool ReadValue(const Json& value, KeyboardBindings& out);

OrderedJson WriteValue(bool value);
OrderedJson WriteValue(std::uint32_t value);
OrderedJson WriteValue(std::uint64_t value);
OrderedJson WriteValue(const std::string& value);
OrderedJson WriteValue(const std::vector<std::string>& value);
OrderedJson WriteValue(GraphicPreset value);
OrderedJson WriteValue(DisplayMode value);
OrderedJson WriteValue(const CachedHardware& value);
OrderedJson WriteValue(const KeyboardBindings& value);

// One member of a record as the file holds it. A member that is not required
// keeps the value the record had before reading when its key is absent.
template <typename Record>
struct Field {
    // Views a string literal in each of the tables below, so it stays valid for the whole run.
    std::string_view name;
    bool required;
    // Plain function pointers, so that lambdas without captures fit and the tables can be
    // constexpr.
    bool (*read)(const Json&, Record&);
    OrderedJson (*write)(const Record&);
};

// Recovers the record type from a pointer to member, which spares each table entry from naming it
// twice.
template <typename Pointer>
struct MemberOf;
template <typename Record, typename Member>
struct MemberOf<Member Record::*> {
    using Type = Record;
};

constexpr bool Required = true;

// Builds the entry for one member; the member's type picks the ReadValue and WriteValue overloads.
// MakeField<&KeyboardBindings::triangle>("triangle", true) gives a Field<KeyboardBindings> that
// uses the std::string pair. The member is a template argument, not a captured value, which keeps
// the lambdas convertible to function pointers.
template <auto Member>
constexpr auto MakeField(std::string_view name, bool required = false) {
    using Record = typename MemberOf<decltype(Member)>::Type;
    return Field<Record>{
        name,
        required,
        [](const Json& value, Record& record) { return ReadValue(value, record.*Member); },
        [](const Record& record) { return WriteValue(record.*Member); },
    };
}

// The order also fixes the positions of the array form. An array of four values is enough; the
// three CPU members then keep their initial values. An array of three is refused because
// "refresh_rate_hz" is missing.
constexpr std::array CachedHardwareFields{
    MakeField<&CachedHardware::gpu_name>("gpu_name", Required),
    MakeField<&CachedHardware::vram_mb>("vram_mb", Required),
    MakeField<&CachedHardware::ram_mb>("ram_mb", Required),
    MakeField<&CachedHardware::refresh_rate_hz>("refresh_rate_hz", Required),
    MakeField<&CachedHardware::cpu_name>("cpu_name"),
    MakeField<&CachedHardware::cpu_cores>("cpu_cores"),
    MakeField<&CachedHardware::cpu_threads>("cpu_threads"),
};

// Every binding is required, so a "keyboard_bindings" value that lacks a single control is
// refused, and the whole settings text with it. The macro list sets the order, and with it the
// positions of the array form.
constexpr std::array KeyboardBindingsFields{
#define LAUNCHER_BINDING_JSON_FIELD(member, default_key, label_key)                                \
    MakeField<&KeyboardBindings::member>(#member, Required),
    LAUNCHER_KEYBOARD_BINDINGS(LAUNCHER_BINDING_JSON_FIELD)
#undef LAUNCHER_BINDING_JSON_FIELD
};

// No entry is required: an empty object is a valid record and leaves the defaults in place.
// Inserting an entry anywhere but at the end shifts the positions of the array form.
constexpr std::array LauncherConfigFields{
    MakeField<&LauncherConfig::first_launch_done>("first_launch_done"),
    MakeField<&LauncherConfig::language>("language"),
    MakeField<&LauncherConfig::game_dir>("game_dir"),
    MakeField<&LauncherConfig::target_fps>("target_fps"),
    MakeField<&LauncherConfig::patch_delta_time>("patch_delta_time"),
    MakeField<&LauncherConfig::patch_readbacks>("patch_readbacks"),
    MakeField<&LauncherConfig::async_readbacks>("async_readbacks"),
    MakeField<&LauncherConfig::launch_while_compiling_shaders>("launch_while_compiling_shaders"),
    MakeField<&LauncherConfig::show_shader_compile_rage_meter>("show_shader_compile_rage_meter"),
    MakeField<&LauncherConfig::skip_cinematics>("skip_cinematics"),
    MakeField<&LauncherConfig::bonus_play_fix>("bonus_play_fix"),
    MakeField<&LauncherConfig::use_gamemode>("use_gamemode"),
    MakeField<&LauncherConfig::vram_gc_budget_mb>("vram_gc_budget_mb"),
    MakeField<&LauncherConfig::dmem_mb>("dmem_mb"),
    MakeField<&LauncherConfig::cached_hardware>("cached_hardware"),
    MakeField<&LauncherConfig::last_git_commit>("last_git_commit"),
    MakeField<&LauncherConfig::launcher_version>("launcher_version"),
    MakeField<&LauncherConfig::disabled_mods>("disabled_mods"),
    MakeField<&LauncherConfig::render_resolution>("render_resolution"),
    MakeField<&LauncherConfig::fsr_enabled>("fsr_enabled"),
    MakeField<&LauncherConfig::disable_motion_blur>("disable_motion_blur"),
    MakeField<&LauncherConfig::disable_dof>("disable_dof"),
    MakeField<&LauncherConfig::graphic_preset>("graphic_preset"),
    MakeField<&LauncherConfig::display_mode>("display_mode"),
    MakeField<&LauncherConfig::vsync>("vsync"),
    MakeField<&LauncherConfig::background_controller_input>("background_controller_input"),
    MakeField<&LauncherConfig::hide_mouse_cursor>("hide_mouse_cursor"),
    MakeField<&LauncherConfig::is_motion_controls_enabled>("is_motion_controls_enabled"),
    MakeField<&LauncherConfig::deadzone_left>("deadzone_left"),
    MakeField<&LauncherConfig::deadzone_right>("deadzone_right"),
    MakeField<&LauncherConfig::keyboard_bindings>("keyboard_bindings"),
    MakeField<&LauncherConfig::discord_rpc_enabled>("discord_rpc_enabled"),
    MakeField<&LauncherConfig::discord_client_id>("discord_client_id"),
};

// Reads a record from its object form (members by name, in any order, unknown
// names skipped) or its array form (members by position). Absent members
// that are not required keep the record's values.
// When it fails and `problem` is given, that says which member was wrong.
template <typename Record, std::size_t Count>
bool ReadRecord(const Json& value, Record& record, const std::array<Field<Record>, Count>& fields,
                std::string* problem = nullptr) {
    // Returns false so that each failing branch can report and leave in one statement.
    const auto refuse = [problem](std::string what) {
        if (problem != nullptr) {
            *problem = std::move(what);
        }
        return false;
    };
    // Nested records are read without a `problem`, so only the outer key is named: bindings
    // without "l1" are reported as the value of "keyboard_bindings", hence the words "or is
    // incomplete".
    const auto wrong_value = [&refuse](std::string_view name) {
        return refuse(fmt::format("the value of \"{}\" is not of its kind or is incomplete", name));
    };
    // Marks the members that were found, by table position, for the check of required ones at the
    // end.
    std::array<bool, Count> present{};
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            const auto field = std::ranges::find(fields, std::string_view{name}, &Field<Record>::name);
            if (field == fields.end()) {
                continue;
            }
            // Members read before a failure stay changed in `record`, so callers must hand in a
            // record they can throw away.
            if (!field->read(member, record)) {
                return wrong_value(name);
            }
            present[static_cast<std::size_t>(field - fields.begin())] = true;
        }
    } else if (value.is_array()) {
        // Must come before the loop, which indexes `fields` by the position in the array; a
        // shorter array is fine as long as the members it leaves out are not required.
        if (value.size() > Count) {
            return refuse(
                fmt::format("the array holds {} values for {} members", value.size(), Count));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!fields[i].read(value[i], record)) {
                return wrong_value(fields[i].name);
            }
            present[i] = true;
        }
    } else {
        return refuse("the value is neither an object nor an array");
    }
    // Serves both forms: an object may omit keys anywhere, an array only at its end.
    for (std::size_t i = 0; i < Count; ++i) {
        if (fields[i].required && !present[i]) {
            return refuse(fmt::format("\"{}\" is missing", fields[i].name));
        }
    }
    return true;
}

// Writes every member, required or not, in table order; the ordered JSON type keeps that order in
// the file.
template <typename Record, std::size_t Count>
OrderedJson WriteRecord(const Record& record, const std::array<Field<Record>, Count>& fields) {
    OrderedJson object = OrderedJson::object();
    for (const auto& field : fields) {
        object[std::string{field.name}] = field.write(record);
    }
    return object;
}

// A non-negative integer without fraction or exponent, within `maximum`.
bool ReadUnsigned(const Json& value, std::uint64_t maximum, std::uint64_t& out) {
    // The parser stores integers without a minus sign as unsigned and those with one as signed. A
    // number such as 60.0 is a floating-point value and is refused, and so is an integer too large
    // for 64 bits, which the parser turns into one.
    if (value.is_number_unsigned()) {
        out = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
        out = 0; // "-0"
    } else {
        return false;
    }
    // `out` is already written when the range check fails, so a narrower caller must read into a
    // temporary of its own.
    return out <= maximum;
}

// The spelling must match exactly: "SteamDeck" is found at position 3 and becomes the enumerator
// with value 3, while "steamdeck" is refused.
template <typename Enum, std::size_t Count>
bool ReadEnum(const Json& value, const std::array<std::string_view, Count>& names, Enum& out) {
    if (!value.is_string()) {
        return false;
    }
    const auto name = std::ranges::find(names, value.get_ref<const std::string&>());
    if (name == names.end()) {
        return false;
    }
    out = static_cast<Enum>(name - names.begin());
    return true;
}

// Numbers and texts do not count as booleans; 0, 1 and "true" are all refused.
bool ReadValue(const Json& value, bool& out) {
    if (!value.is_boolean()) {
        return false;
    }
    out = value.get<bool>();
    return true;
}

bool ReadValue(const Json& value, std::uint32_t& out) {
    std::uint64_t wide = 0;
    // The limit is checked before narrowing: 4294967296 is one above the maximum and is refused
    // instead of wrapping to 0.
    if (!ReadUnsigned(value, std::numeric_limits<std::uint32_t>::max(), wide)) {
        return false;
    }
    out = static_cast<std::uint32_t>(wide);
    return true;
}

bool ReadValue(const Json& value, std::uint64_t& out) {
    return ReadUnsigned(value, std::numeric_limits<std::uint64_t>::max(), out);
}

bool ReadValue(const Json& value, std::string& out) {
    if (!value.is_string()) {
        return false;
    }
    out = value.get<std::string>();
    return true;
}

bool ReadValue(const Json& value, std::vector<std::string>& out) {
    if (!value.is_array()) {
        return false;
    }
    // Collected aside so that an element of the wrong kind leaves `out` as it was.
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) {
            return false;
        }
        texts.push_back(element.get<std::string>());
    }
    out = std::move(texts);
    return true;
}

bool ReadValue(const Json& value, GraphicPreset& out) {
    return ReadEnum(value, GraphicPresetNames, out);
}

bool ReadValue(const Json& value, DisplayMode& out) {
    return ReadEnum(value, DisplayModeNames, out);
}

bool ReadValue(const Json& value, CachedHardware& out) {
    // Starts from a fresh record, so absent CPU members take its initial values, not those `out`
    // held, and a failure leaves `out` untouched.
    CachedHardware record;
    if (!ReadRecord(value, record, CachedHardwareFields)) {
        return false;
    }
    out = std::move(record);
    return true;
}

bool ReadValue(const Json& value, KeyboardBindings& out) {
    // The same pattern as for the hardware record: `out` changes only when all bindings were read.
    KeyboardBindings record;
    if (!ReadRecord(value, record, KeyboardBindingsFields)) {
        return false;
    }
    out = std::move(record);
    return true;
}

OrderedJson WriteValue(bool value) {
    return value;
}

OrderedJson WriteValue(std::uint32_t value) {
    return value;
}

OrderedJson WriteValue(std::uint64_t value) {
    return value;
}

OrderedJson WriteValue(const std::string& value) {
    return value;
}

OrderedJson WriteValue(const std::vector<std::string>& value) {
    // Created as an array explicitly, so that an empty list is written as [] and not as null,
    // which the reader would refuse.
    OrderedJson array = OrderedJson::array();
    for (const auto& text : value) {
        array.push_back(text);
    }
    return array;
}

OrderedJson WriteValue(GraphicPreset value) {
    // Stored by name, in the spelling ReadEnum looks for, so both directions share one table.
    return std::string{EnumName(value)};
}

OrderedJson WriteValue(DisplayMode value) {
    return std::string{EnumName(value)};
}

OrderedJson WriteValue(const CachedHardware& value) {
    return WriteRecord(value, CachedHardwareFields);
}

OrderedJson WriteValue(const KeyboardBindings& value) {
    return WriteRecord(value, KeyboardBindingsFields);
}

// Binding layouts of earlier versions that load replaces by the defaults.
// Every comparison is exact.
bool IsOutdatedBindingLayout(const KeyboardBindings& bindings) {
    // Each line tests only a few telling keys: any layout with triangle on "u" and r1 on "i"
    // matches, whatever the rest holds. The current defaults also have triangle on "u" but r1 on
    // "e", so they do not match. New defaults must not match any line either, or every load would
    // reset and rewrite them.
    return (bindings.triangle == "rightbutton" && bindings.r1 == "r") ||
           (bindings.triangle == "kp8" && bindings.square == "kp4" && bindings.cross == "kp2") ||
           (bindings.triangle == "c" && bindings.square == "v") ||
           (bindings.triangle == "u" && bindings.r1 == "i");
}

// The load-time fixes; true when one changed the record.
bool ApplyLoadFixes(LauncherConfig& config) {
    // Collects whether anything differed, because load saves only then. A second run on the same
    // record finds nothing to change.
    bool changed = false;
    // A file last written under a different version string is stamped with the current one and
    // therefore rewritten once.
    if (config.launcher_version != LauncherVersion) {
        config.launcher_version = LauncherVersion;
        changed = true;
    }
    if (IsOutdatedBindingLayout(config.keyboard_bindings)) {
        config.keyboard_bindings = KeyboardBindings::Default();
        changed = true;
    }
    // A differing id in the file does not survive loading; the built-in one replaces it.
    if (config.discord_client_id != BuiltInDiscordClientId) {
        config.discord_client_id = BuiltInDiscordClientId;
        changed = true;
    }
    return changed;
}

} // namespace

std::string default_language() {
    return std::string{i18n::LanguageCode(i18n::DetectLocaleLanguage())};
}

// The value is used as an index without a range check, so it must be one of the enumerators that
// has a name in the table.
std::string_view EnumName(GraphicPreset preset) {
    return GraphicPresetNames[static_cast<std::size_t>(preset)];
}

std::string_view EnumName(DisplayMode mode) {
    return DisplayModeNames[static_cast<std::size_t>(mode)];
}

// Only the language is worked out at the time of the call; the other values are the record's own
// initial ones.
LauncherConfig LauncherConfig::BuiltIn() {
    LauncherConfig config;
    config.language = default_language();
    return config;
}

// Returns usable settings in every case. An absent file counts as a first start and reports no
// problem; unusable content or a failed read fills `problem`, and the built-in settings are
// returned.
LauncherConfig LauncherConfig::load(const std::filesystem::path& base_dir,
                                    std::optional<UnusableFile>* unusable) {
    const std::filesystem::path path = base_dir / ConfigFileName;
    std::string content;
    std::optional<LauncherConfig> config;
    std::optional<UnusableFile> problem;
    if (const std::error_code error = Platform::ReadRegularFile(path, content); !error) {
        std::string reason;
        config = deserialize(content, reason);
        if (!config) {
            // Runs before any save below, since saving the built-in settings replaces the file at
            // this same path.
            problem = KeepBadCopy(path, content, std::move(reason));
        }
    } else if (!IsAbsentFileError(error)) {
        problem = ReportUnreadable(path, error);
    }
    // Assigned on success too, where it clears whatever the caller's variable held before.
    if (unusable != nullptr) {
        *unusable = problem;
    }
    if (!config) {
        // Saved when the file was absent or a copy of it was kept; with a problem and no copy, the
        // existing file stays as it is.
        const LauncherConfig built_in = BuiltIn();
        // Settings that could not be set aside are not overwritten.
        if (!problem || !problem->copy.empty()) {
            // A failed save is ignored, because the settings in memory are still good for this
            // run.
            static_cast<void>(built_in.save(base_dir));
        }
        return built_in;
    }
    // An unchanged record is not written back, so an ordinary start leaves the file alone.
    if (ApplyLoadFixes(*config)) {
        static_cast<void>(config->save(base_dir));
    }
    return *config;
}

std::error_code LauncherConfig::save(const std::filesystem::path& base_dir) const {
    // The disabled mods go out twice, inside this file as a member and again through
    // save_mods_config.
    const std::error_code error = Platform::WriteFileAtomically(base_dir / ConfigFileName, serialize());
    // Attempted even when the first write failed, so one error does not hold back the other file;
    // if both fail, the first error is the one returned.
    const std::error_code mods_error = save_mods_config(disabled_mods, base_dir);
    return error ? error : mods_error;
}

std::string LauncherConfig::serialize() const {
    // Text outside ASCII is written as it is. Invalid UTF-8, for example from a path, is replaced
    // by the Unicode replacement character; the default handler would throw instead.
    return WriteRecord(*this, LauncherConfigFields)
        .dump(JsonIndentSpaces, ' ', false, OrderedJson::error_handler_t::replace);
}

// For callers that need no explanation; the reason is dropped.
std::optional<LauncherConfig> LauncherConfig::deserialize(std::string_view text) {
    std::string reason;
    return deserialize(text, reason);
}

std::optional<LauncherConfig> LauncherConfig::deserialize(std::string_view text,
                                                          std::string& reason) {
    // `reason` is filled by the parser for malformed text and by ReadRecord for a wrong member, so
    // load can pass on either.
    const auto value = ParseStrictJson(text, reason);
    if (!value) {
        return std::nullopt;
    }
    // Start from the values that absent keys take.
    LauncherConfig config = BuiltIn();
    // These two apply only to texts that lack the keys, not to the settings BuiltIn gives when
    // there is no file. They must be set before ReadRecord, which overwrites them when the keys
    // are present.
    config.launch_while_compiling_shaders = false;
    config.fsr_enabled = true;
    if (!ReadRecord(*value, config, LauncherConfigFields, &reason)) {
        return std::nullopt;
    }
    return config;
}

} // namespace Launcher::config
