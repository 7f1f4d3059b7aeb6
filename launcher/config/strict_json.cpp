#include "config/strict_json.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace Launcher::config {
namespace {

using Json = nlohmann::json;

constexpr std::string_view JsonWhitespace = " \t\n\r";
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Builds the value like the library's own reader, but stops at the first key
// that its object already holds.
class StrictBuilder final : public nlohmann::json_sax<Json> {
public:
    Json root;
    std::string refusal; // why the text was refused, once it was

    bool null() override { return Add(Json(nullptr)); }
    bool boolean(bool value) override { return Add(Json(value)); }
    bool number_integer(number_integer_t value) override { return Add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return Add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return Add(Json(value)); }
    bool string(string_t& value) override { return Add(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return Open(Json::object()); }
    bool key(string_t& name) override {
        if (open.back()->contains(name)) {
            refusal = fmt::format("the key \"{}\" appears twice in one object", name);
            return false;
        }
        pending_key = std::move(name);
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(Json::array()); }
    bool end_array() override { return Close(); }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // The message without the library's "[json.exception...] " tag; it
        // names the line and column.
        const std::string_view message = error.what();
        const std::size_t tag_end = message.find("] ");
        refusal = message.substr(tag_end == std::string_view::npos ? 0 : tag_end + 2);
        return false;
    }

private:
    // Places a value in its parent and gives its address there.
    Json* Place(Json&& value) {
        if (open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[pending_key];
        slot = std::move(value);
        return &slot;
    }

    bool Add(Json&& value) {
        Place(std::move(value));
        return true;
    }

    bool Open(Json&& container) {
        open.push_back(Place(std::move(container)));
        return true;
    }

    bool Close() {
        open.pop_back();
        return true;
    }

    std::vector<Json*> open; // containers being filled, innermost last
    std::string pending_key;
};

} // namespace

std::optional<Json> ParseStrictJson(std::string_view text) {
    std::string reason;
    return ParseStrictJson(text, reason);
}

std::optional<Json> ParseStrictJson(std::string_view text, std::string& reason) {
    // Checked here because the library would skip a byte-order mark and accept
    // a bare scalar.
    const std::size_t first = text.find_first_not_of(JsonWhitespace);
    if (first == std::string_view::npos) {
        reason = "no JSON value, only white space or nothing";
        return std::nullopt;
    }
    if (text.substr(first).starts_with(ByteOrderMark)) {
        reason = "it starts with a UTF-8 byte-order mark";
        return std::nullopt;
    }
    if (text[first] != '{' && text[first] != '[') {
        reason = "the value is neither an object nor an array";
        return std::nullopt;
    }
    StrictBuilder builder;
    if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true)) {
        reason = builder.refusal.empty() ? std::string{"not JSON"} : std::move(builder.refusal);
        return std::nullopt;
    }
    return std::move(builder.root);
}

} // namespace Launcher::config
