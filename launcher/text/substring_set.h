// Finding the first place where any of a small fixed set of texts occurs.
// The game log grows by megabytes while shaders compile, and every new byte
// is searched for a dozen marker texts, so the set is compiled once into
// nibble tables that test 32 positions at a time for all texts together.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace Launcher::Text {

class SubstringSet {
public:
    static constexpr std::size_t MaxNeedles = 16;

    // Every needle is at least two bytes long; at most MaxNeedles of them.
    consteval SubstringSet(std::initializer_list<std::string_view> list);

    // The offset of the earliest occurrence of any needle, or npos.
    std::size_t FindFirst(std::string_view text) const;

    bool ContainedIn(std::string_view text) const {
        return FindFirst(text) != std::string_view::npos;
    }

private:
    static constexpr std::size_t Buckets = 8;
    // A candidate position is one where the bytes at these three offsets
    // could start a needle: the first two and the last byte of the shortest
    // needle. The far byte lets "Vulkan presenter ready" pass over the
    // "Render.Vulkan" of ordinary log lines.
    static constexpr std::size_t FingerprintBytes = 3;

    std::size_t FindPlain(std::string_view text, std::size_t from) const;
    std::size_t FindWide(std::string_view text, std::size_t& from) const;
    bool StartsAt(std::string_view text, std::size_t at, std::size_t needle) const;

    std::array<std::string_view, MaxNeedles> needles{};
    std::size_t count = 0;
    std::array<std::size_t, FingerprintBytes> offsets{};
    // Per fingerprint byte, the buckets that accept each low nibble and each
    // high nibble; every row of 16 is stored twice for 32-byte loads.
    alignas(32) std::array<std::array<std::uint8_t, 32>, 2 * FingerprintBytes> nibble_buckets{};
    std::array<std::uint16_t, Buckets> bucket_needles{}; // bit i: needle i
    // The needle's first (up to) eight bytes as a little-endian word, for a
    // quick rejection of most candidates.
    std::array<std::uint64_t, MaxNeedles> prefix{};
    std::array<std::uint64_t, MaxNeedles> prefix_mask{};
};

consteval SubstringSet::SubstringSet(std::initializer_list<std::string_view> list) {
    if (list.size() == 0 || list.size() > MaxNeedles) {
        throw "a substring set holds 1 to 16 needles";
    }
    std::size_t shortest = SIZE_MAX;
    for (const std::string_view needle : list) {
        if (needle.size() < 2) {
            throw "a needle is at least two bytes long";
        }
        needles[count++] = needle;
        shortest = needle.size() < shortest ? needle.size() : shortest;
    }
    offsets = {0, 1, shortest - 1};

    // Needles share buckets; a bucket accepts every combination of the
    // nibbles of its members, so each needle joins the bucket that grows the
    // least (an identical fingerprint costs nothing).
    std::array<std::array<std::uint16_t, 2 * FingerprintBytes>, Buckets> accepted{};
    const auto nibbles = [this](std::size_t needle, std::size_t byte) {
        const auto value = static_cast<std::uint8_t>(needles[needle][offsets[byte]]);
        return std::pair{1u << (value & 0xF), 1u << (value >> 4)};
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t best = 0;
        std::uint64_t best_cost = UINT64_MAX;
        bool best_empty = true;
        for (std::size_t bucket = 0; bucket < Buckets; ++bucket) {
            const bool empty = bucket_needles[bucket] == 0;
            std::uint64_t cost = 1;
            for (std::size_t byte = 0; byte < FingerprintBytes; ++byte) {
                const auto [low, high] = nibbles(i, byte);
                cost *= std::popcount(accepted[bucket][2 * byte] | low) *
                        std::popcount(accepted[bucket][2 * byte + 1] | high);
            }
            if (cost < best_cost || (cost == best_cost && best_empty && !empty)) {
                best = bucket;
                best_cost = cost;
                best_empty = empty;
            }
        }
        bucket_needles[best] |= static_cast<std::uint16_t>(1u << i);
        for (std::size_t byte = 0; byte < FingerprintBytes; ++byte) {
            const auto [low, high] = nibbles(i, byte);
            accepted[best][2 * byte] |= low;
            accepted[best][2 * byte + 1] |= high;
        }
    }
    for (std::size_t bucket = 0; bucket < Buckets; ++bucket) {
        for (std::size_t row = 0; row < 2 * FingerprintBytes; ++row) {
            for (std::size_t nibble = 0; nibble < 16; ++nibble) {
                if ((accepted[bucket][row] >> nibble) & 1) {
                    nibble_buckets[row][nibble] |= static_cast<std::uint8_t>(1u << bucket);
                    nibble_buckets[row][nibble + 16] |= static_cast<std::uint8_t>(1u << bucket);
                }
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t bytes = needles[i].size() < 8 ? needles[i].size() : 8;
        for (std::size_t k = 0; k < bytes; ++k) {
            prefix[i] |= std::uint64_t{static_cast<std::uint8_t>(needles[i][k])} << (8 * k);
        }
        prefix_mask[i] = bytes == 8 ? UINT64_MAX : (std::uint64_t{1} << (8 * bytes)) - 1;
    }
}

} // namespace Launcher::Text
