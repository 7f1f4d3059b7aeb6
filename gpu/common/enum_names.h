// Names of enumerators for logs and dumps. An enumeration opts in by
// specialising EnumNameTable with a constexpr array `entries` of
// {value, name} pairs; a table listed in value order from 0 is looked up by
// index, any other by a scan.
#pragma once

#include <string_view>
#include <type_traits>
#include <iterator>
#include <utility>

#include <fmt/format.h>

namespace Common {

template <typename E>
struct EnumNameTable;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNameTable<E>::entries; };

// The enumerator's name, or an empty view for a value without one.
template <NamedEnum E>
constexpr std::string_view EnumName(E value) {
    constexpr const auto& entries = EnumNameTable<E>::entries;
    const auto index = static_cast<std::size_t>(static_cast<std::underlying_type_t<E>>(value));
    if (index < std::size(entries) && entries[index].first == value) {
        return entries[index].second;
    }
    for (const auto& [entry_value, name] : entries) {
        if (entry_value == value) {
            return name;
        }
    }
    return {};
}

} // namespace Common

// Named enumerations format as their name, or as their number when unnamed.
template <Common::NamedEnum E>
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(E value, FormatContext& ctx) const {
        const std::string_view name = Common::EnumName(value);
        if (name.empty()) {
            return fmt::format_to(ctx.out(), "{}", static_cast<std::underlying_type_t<E>>(value));
        }
        return fmt::formatter<std::string_view>::format(name, ctx);
    }
};
