/*
 * Parses the command line into ExecOptions, a help request or an error text. Parser::Run walks the
 * arguments once: Value takes an option's value and rejects repeats, Option checks and stores it,
 * and Check then tests what depends on several options. The first problem found ends the parse.
 * The limits enforced here matter later, because the register fields are packed without further
 * checks.
 */
#include "exec_options.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

namespace GcnExec {

namespace {

// The limits and defaults are written out as plain text, so a change to constants such as MaxVgprs
// or MaxLdsBytes has to be repeated here.
constexpr std::string_view Help = R"(usage: gcn-exec --code FILE --user-sgprs A,B,... --float-mode N
                --dx10-clamp 0|1 --ieee-mode 0|1 --tgid-enable X,Y,Z [options]

Runs one 64x1x1 work group of a guest compute program through the shader
recompiler on the Vulkan device and writes its data buffer.

  --code FILE          the program: little-endian words ending in s_endpgm, no
                       header, at most 1 MiB
  --user-sgprs A,B,... 4 to 16 user SGPRs, hex (0x...) or decimal; s[0:3] are the
                       data buffer's V#, whose base is replaced by the buffer's
                       guest address (256-byte aligned, below 2^40)
  --float-mode N       the FLOAT_MODE byte of the program's resource register
  --dx10-clamp 0|1     DX10 clamp; 0 is refused (not modelled)
  --ieee-mode 0|1      IEEE mode; 1 is refused (not modelled)
  --tgid-enable X,Y,Z  0|1 each: the work group id SGPRs after the user SGPRs
  --vgprs N            VGPRs allocated: a multiple of 4 from 4 to 252 (default 252)
  --sgprs N            SGPRs allocated, up to 104 (default 104)
  --lds BYTES          shared memory, up to 32768, in granules of 512 (default 0)
  --buffer-in FILE     the data buffer's contents, at most 64 MiB (default: zeros
                       for the V#'s range)
  --buffer-out FILE    where the data buffer is written after the dispatch
  --spirv-out FILE     where the SPIR-V module is written
  --validation         the Vulkan validation layer is on; any error it reports fails
  --without CAP        clears a host capability: float64, fp32-atomic-min-max,
                       int64-atomics (may be given several times)
  --help               this text

The V#s of the program's buffers must evaluate to the data buffer, which is
bound with their range (num_records bytes, or records x stride), clamped to
the buffer; the flat user-data buffer, GDS and shared memory are bound too
(the last two zeroed). Images, samplers and other buffers are refused.

Exit status: 0 the buffer was written, 1 the translation was refused (its
message on stderr), 2 bad input or a resource that cannot be bound, 3 a Vulkan
failure or a validation error.
)";

struct CapabilityName {
    std::string_view name;
    Capability capability;
};
// Option looks names up here for --without. A new capability needs an entry here and a case in
// DeviceProfile.
constexpr std::array<CapabilityName, 3> CapabilityNames{{
    {"float64", Capability::Float64},
    {"fp32-atomic-min-max", Capability::Fp32AtomicMinMax},
    {"int64-atomics", Capability::Int64Atomics},
}};

// A number in decimal or, with 0x, in hex.
std::optional<u32> ParseNumber(std::string_view text) {
    int base = 10;
    // std::from_chars does not accept a 0x prefix, even for base 16, so it is removed first.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    u32 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be used up: "12x" is refused, as are a bare "0x" and a number that does
    // not fit 32 bits. Signs and leading spaces fail as well.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Each turn parses up to the next comma and cuts that part off, so "1,0x20,3" gives 1, 32, 3. An
// empty element refuses the entire list, which covers "1,,3" and a trailing comma as in "1,2,".
std::optional<std::vector<u32>> ParseList(std::string_view text) {
    std::vector<u32> values;
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::optional<u32> value = ParseNumber(text.substr(0, comma));
        if (!value) {
            return std::nullopt;
        }
        values.push_back(*value);
        if (comma == std::string_view::npos) {
            return values;
        }
        text.remove_prefix(comma + 1);
    }
}

// The optional keeps a malformed value apart from a valid 0.
std::optional<bool> ParseSwitch(std::string_view text) {
    if (text == "0" || text == "1") {
        return text == "1";
    }
    return std::nullopt;
}

// Meant for one Run, since seen and options fill up as it goes. It holds views of the arguments,
// which must therefore outlive it.
class Parser {
public:
    explicit Parser(std::span<const std::string_view> args_) : args{args_} {}

    std::variant<ExecOptions, HelpRequested, std::string> Run();

private:
    // The value of the option at `index`, which must not have been given before.
    std::optional<std::string_view> Value(std::size_t& index);
    // Gives back the reason for a refusal; nullopt means that the value was accepted.
    std::optional<std::string> Option(std::string_view name, std::string_view value);
    std::optional<std::string> Check() const;

    std::span<const std::string_view> args;
    // Check uses this to tell a missing option from one given as 0. --help and --validation are
    // handled earlier and do not appear in it.
    std::set<std::string_view> seen;
    // Set by Value whenever it returns nullopt, and read by Run straight afterwards.
    std::string error;
    ExecOptions options;
};

std::variant<ExecOptions, HelpRequested, std::string> Parser::Run() {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view name = args[i];
        // Ends the parse at once, so help works without the required options. A bad argument
        // before it is still reported first.
        if (name == "--help") {
            return HelpRequested{};
        }
        // Takes no value, so it is handled before Value would consume the next argument. Giving it
        // twice does no harm.
        if (name == "--validation") {
            options.validation = true;
            continue;
        }
        // Moves i on to the value, and the loop's own increment then steps to the next option.
        const std::optional<std::string_view> value = Value(i);
        if (!value) {
            return error;
        }
        if (std::optional<std::string> refused = Option(name, *value)) {
            return *refused;
        }
    }
    if (std::optional<std::string> refused = Check()) {
        return *refused;
    }
    return options;
}

std::optional<std::string_view> Parser::Value(std::size_t& index) {
    const std::string_view name = args[index];
    if (!name.starts_with("--")) {
        error = fmt::format("unexpected argument '{}'", name);
        return std::nullopt;
    }
    // Comes before the name is looked up, so an unknown option in last place is reported as
    // needing a value.
    if (index + 1 == args.size()) {
        error = fmt::format("{} needs a value", name);
        return std::nullopt;
    }
    // insert reports false in second when the name is already there. --without is exempt because
    // its values add up.
    if (name != "--without" && !seen.insert(name).second) {
        error = fmt::format("{} is given twice", name);
        return std::nullopt;
    }
    // The next argument is taken as it stands, even if it starts with "--".
    return args[++index];
}

std::optional<std::string> Parser::Option(std::string_view name, std::string_view value) {
    const auto bad = [&] { return fmt::format("bad value '{}' for {}", value, name); };
    if (name == "--code" || name == "--buffer-in" || name == "--buffer-out" ||
        name == "--spirv-out") {
        // The four path options share one check, so only the target string is chosen by name.
        std::string& path = name == "--code"        ? options.code_path
                            : name == "--buffer-in" ? options.buffer_in
                            : name == "--buffer-out" ? options.buffer_out
                                                     : options.spirv_out;
        path = value;
        // An empty path is refused because later code reads an empty string as "option not given".
        return path.empty() ? std::optional{bad()} : std::nullopt;
    }
    if (name == "--user-sgprs") {
        std::optional<std::vector<u32>> list = ParseList(value);
        // The minimum matters beyond the message: the V# is read from the first four entries
        // without another check.
        if (!list || list->size() < MinUserSgprs || list->size() > MaxUserSgprs) {
            return fmt::format("--user-sgprs takes {} to {} numbers, not '{}'", MinUserSgprs,
                               MaxUserSgprs, value);
        }
        options.user_sgprs = std::move(*list);
        return std::nullopt;
    }
    if (name == "--float-mode") {
        const std::optional<u32> mode = ParseNumber(value);
        // ComputeRuntimeInfo shifts this value into an eight-bit field; a larger one would spill
        // into the flags above it.
        if (!mode || *mode > 0xFF) {
            return bad();
        }
        options.float_mode = *mode;
        return std::nullopt;
    }
    if (name == "--dx10-clamp" || name == "--ieee-mode") {
        const std::optional<bool> on = ParseSwitch(value);
        if (!on) {
            return bad();
        }
        // The translator assumes the DX10 clamp and no IEEE mode.
        if (name == "--dx10-clamp" ? !*on : *on) {
            return fmt::format("{} {} is not modelled", name, value);
        }
        // Each switch has a single accepted value, so nothing is stored and the defaults in
        // ExecOptions stand.
        return std::nullopt;
    }
    if (name == "--tgid-enable") {
        const std::optional<std::vector<u32>> list = ParseList(value);
        // Exactly three numbers, each 0 or 1; "1,1" and "1,0,2" are both refused.
        if (!list || list->size() != 3 || std::ranges::any_of(*list, [](u32 v) { return v > 1; })) {
            return bad();
        }
        for (std::size_t axis = 0; axis < 3; ++axis) {
            options.tgid_enable[axis] = (*list)[axis] == 1;
        }
        return std::nullopt;
    }
    if (name == "--vgprs" || name == "--sgprs" || name == "--lds") {
        const std::optional<u32> count = ParseNumber(value);
        if (name == "--vgprs") {
            // The register field counts VGPRs in groups of four, so 10 is refused here instead of
            // being cut to 8 later.
            if (!count || *count == 0 || *count % 4 != 0 || *count > MaxVgprs) {
                return bad();
            }
            options.vgprs = *count;
        } else if (name == "--sgprs") {
            // No multiple is asked for, unlike with VGPRs, because the count is rounded up to
            // groups of eight when it is encoded.
            if (!count || *count == 0 || *count > MaxSgprs) {
                return bad();
            }
            options.sgprs = *count;
        } else {
            if (!count || *count > MaxLdsBytes) {
                return bad();
            }
            // Rounds up to whole granules: with 512 bytes each, 513 becomes 1024, while 0 stays 0.
            options.lds_bytes = (*count + LdsGranule - 1) / LdsGranule * LdsGranule;
        }
        return std::nullopt;
    }
    if (name == "--without") {
        // Compares the value with the name member of each entry; only an exact match counts.
        const auto found = std::ranges::find(CapabilityNames, value, &CapabilityName::name);
        if (found == CapabilityNames.end()) {
            return bad();
        }
        options.without.push_back(found->capability);
        return std::nullopt;
    }
    return fmt::format("unknown option '{}'", name);
}

// Runs after all arguments are read, because options may come in any order.
std::optional<std::string> Parser::Check() const {
    for (const std::string_view required :
         {"--code", "--user-sgprs", "--float-mode", "--dx10-clamp", "--ieee-mode",
          "--tgid-enable"}) {
        if (!seen.contains(required)) {
            return fmt::format("{} is required", required);
        }
    }
    // Each enabled work group id takes one SGPR after the user SGPRs: four user SGPRs with "1,0,1"
    // need 4 + 2 = 6.
    const u32 system_sgprs = static_cast<u32>(std::ranges::count(options.tgid_enable, true));
    const u32 needed = static_cast<u32>(options.user_sgprs.size()) + system_sgprs;
    // Tested only for an explicit --sgprs. The default of 104 is well above the largest need, 16 +
    // 3 = 19.
    if (options.sgprs && *options.sgprs < needed) {
        return fmt::format("--sgprs {} is fewer than the {} the user data and work group ids "
                           "take",
                           *options.sgprs, needed);
    }
    return std::nullopt;
}

} // namespace

std::variant<ExecOptions, HelpRequested, std::string> ParseOptions(
    std::span<const std::string_view> args) {
    // The parser is a temporary, but the paths were copied into strings, so they do not depend on
    // args afterwards.
    return Parser{args}.Run();
}

// The view refers to a string literal and stays valid for the life of the program.
std::string_view HelpText() {
    return Help;
}

} // namespace GcnExec
