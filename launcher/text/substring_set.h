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
#include <span>
#include <string_view>

namespace Launcher::Text {

class SubstringSet {
public:
    static constexpr std::size_t MaxNeedles = 16;

    // Every needle is at least two bytes long, and its fingerprint bytes (the
    // first two and the one at the shortest needle's last position) are
    // ASCII; at most MaxNeedles of them.
    consteval SubstringSet(std::initializer_list<std::string_view> list);

    // The offset of the earliest occurrence of any needle, or npos.
    std::size_t FindFirst(std::string_view text) const;

    bool ContainedIn(std::string_view text) const {
        return FindFirst(text) != std::string_view::npos;
    }

    std::span<const std::string_view> Needles() const { return {needles.data(), count}; }

private:
    static constexpr std::size_t Buckets = 8;
    // A candidate position is one where the bytes at these three offsets
    // could start a needle: the first two and the last byte of the shortest
    // needle. The far byte lets "Vulkan presenter ready" pass over the
    // "Render.Vulkan" of ordinary log lines.
    static constexpr std::size_t FingerprintBytes = 3;

    static constexpr std::uint16_t Bit(std::size_t needle) {
        return static_cast<std::uint16_t>(1u << needle);
    }
    // Per fingerprint byte, the low and the high nibbles of the needles.
    constexpr std::array<std::uint16_t, 2 * FingerprintBytes>
    NibbleSets(std::uint16_t needles) const;
    // How much ordinary log text a bucket of these needles lets through: the
    // bytes it accepts at each fingerprint byte, weighted (0 when empty).
    constexpr std::uint64_t Cost(std::uint16_t needles) const;

    std::size_t FindPlain(std::string_view text, std::size_t from) const;
    std::size_t FindWide(std::string_view text, std::size_t& from) const;
    // The first candidate position of a block at which a needle of one of
    // its buckets starts.
    std::size_t FirstMatch(std::string_view text, std::size_t block, std::uint64_t positions,
                           const std::uint8_t* buckets) const;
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

constexpr std::array<std::uint16_t, 2 * SubstringSet::FingerprintBytes>
SubstringSet::NibbleSets(std::uint16_t members) const {
    std::array<std::uint16_t, 2 * FingerprintBytes> sets{};
    for (std::size_t i = 0; i < count; ++i) {
        if ((members & Bit(i)) == 0) {
            continue;
        }
        for (std::size_t byte = 0; byte < FingerprintBytes; ++byte) {
            const auto value = static_cast<std::uint8_t>(needles[i][offsets[byte]]);
            sets[2 * byte] |= static_cast<std::uint16_t>(1u << (value & 0xF));
            sets[2 * byte + 1] |= static_cast<std::uint16_t>(1u << (value >> 4));
        }
    }
    return sets;
}

constexpr std::uint64_t SubstringSet::Cost(std::uint16_t members) const {
    if (members == 0) {
        return 0;
    }
    // Lower-case letters and spaces fill most of a log line: each one a
    // bucket accepts counts eight times.
    constexpr std::string_view common = " abcdefghijklmnopqrstuvwxyz";
    const auto sets = NibbleSets(members);
    std::uint64_t cost = 1;
    for (std::size_t byte = 0; byte < FingerprintBytes; ++byte) {
        const unsigned low = sets[2 * byte];
        const unsigned high = sets[2 * byte + 1];
        std::uint64_t accepted =
            static_cast<std::uint64_t>(std::popcount(low) * std::popcount(high));
        for (const char c : common) {
            const auto value = static_cast<unsigned>(c);
            if (((low >> (value & 0xF)) & 1) && ((high >> (value >> 4)) & 1)) {
                accepted += 7;
            }
        }
        cost *= accepted;
    }
    return cost;
}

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
    for (std::size_t i = 0; i < count; ++i) {
        for (const std::size_t offset : offsets) {
            if (static_cast<std::uint8_t>(needles[i][offset]) >= 0x80) {
                throw "fingerprint bytes are ASCII";
            }
        }
    }

    // Needles share buckets, and a bucket accepts every combination of the
    // nibbles of its members. Each needle first joins the bucket whose cost
    // grows the least (an empty one on a tie); then single needles move
    // between buckets while that lowers the sum of the costs.
    std::array<std::size_t, MaxNeedles> bucket_of{};
    std::array<std::uint64_t, Buckets> bucket_cost{};
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t best_growth = UINT64_MAX;
        for (std::size_t bucket = 0; bucket < Buckets; ++bucket) {
            const std::uint64_t growth = Cost(bucket_needles[bucket] | Bit(i)) - bucket_cost[bucket];
            if (growth < best_growth || (growth == best_growth && bucket_needles[bucket] == 0)) {
                bucket_of[i] = bucket;
                best_growth = growth;
            }
        }
        bucket_needles[bucket_of[i]] |= Bit(i);
        bucket_cost[bucket_of[i]] += best_growth;
    }
    for (bool moved = true; moved;) {
        moved = false;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t from = bucket_of[i];
            const auto left = static_cast<std::uint16_t>(bucket_needles[from] & ~Bit(i));
            const std::uint64_t left_cost = Cost(left);
            for (std::size_t to = 0; to < Buckets && !moved; ++to) {
                const auto joined = static_cast<std::uint16_t>(bucket_needles[to] | Bit(i));
                const std::uint64_t joined_cost = to == from ? 0 : Cost(joined);
                if (to != from && left_cost + joined_cost < bucket_cost[from] + bucket_cost[to]) {
                    bucket_needles[from] = left;
                    bucket_needles[to] = joined;
                    bucket_cost[from] = left_cost;
                    bucket_cost[to] = joined_cost;
                    bucket_of[i] = to;
                    moved = true;
                }
            }
        }
    }
    for (std::size_t bucket = 0; bucket < Buckets; ++bucket) {
        const auto nibbles = NibbleSets(bucket_needles[bucket]);
        for (std::size_t row = 0; row < 2 * FingerprintBytes; ++row) {
            for (std::size_t nibble = 0; nibble < 16; ++nibble) {
                if ((nibbles[row] >> nibble) & 1) {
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
