// A JSON reader that refuses what the launcher's settings files must not
// hold but a lenient parser would let through: a byte-order mark, a top level
// that is neither an object nor an array, a key given twice in one object,
// and anything after the value. Numbers keep their kind (unsigned, negative
// integer, or with a fraction or exponent) so record readers can refuse the
// wrong kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Launcher::config {

// The value of `text`, or nothing when it is not one strict JSON object or
// array surrounded by white space (space, tab, line feed, carriage return).
std::optional<nlohmann::json> ParseStrictJson(std::string_view text);

// The same; when the text is refused, `reason` says why, with the line and
// column where the reader gives them.
std::optional<nlohmann::json> ParseStrictJson(std::string_view text, std::string& reason);

} // namespace Launcher::config
