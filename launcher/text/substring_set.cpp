#include "text/substring_set.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace Launcher::Text {
namespace {

bool HasWideSearch() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

std::uint64_t LoadWord(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof(word));
    return word;
}

} // namespace

std::size_t SubstringSet::FindFirst(std::string_view text) const {
    // The wide search stops short of the end, where the plain one takes over.
    std::size_t from = 0;
    if (HasWideSearch()) {
        if (const std::size_t found = FindWide(text, from); found != std::string_view::npos) {
            return found;
        }
    }
    return FindPlain(text, from);
}

std::size_t SubstringSet::FindPlain(std::string_view text, std::size_t from) const {
    std::size_t first = std::string_view::npos;
    for (std::size_t i = 0; i < count; ++i) {
        first = std::min(first, text.find(needles[i], from));
    }
    return first;
}

bool SubstringSet::StartsAt(std::string_view text, std::size_t at, std::size_t needle) const {
    const std::string_view wanted = needles[needle];
    if (text.size() - at < wanted.size()) {
        return false;
    }
    if (text.size() - at >= sizeof(std::uint64_t) &&
        (LoadWord(text.data() + at) & prefix_mask[needle]) != prefix[needle]) {
        return false;
    }
    return std::memcmp(text.data() + at, wanted.data(), wanted.size()) == 0;
}

std::size_t SubstringSet::FirstMatch(std::string_view text, std::size_t block,
                                     std::uint64_t positions, const std::uint8_t* buckets) const {
    for (; positions != 0; positions &= positions - 1) {
        const auto lane = static_cast<std::size_t>(std::countr_zero(positions));
        for (unsigned bits = buckets[lane]; bits != 0; bits &= bits - 1) {
            for (unsigned members = bucket_needles[std::countr_zero(bits)]; members != 0;
                 members &= members - 1) {
                if (StartsAt(text, block + lane,
                             static_cast<std::size_t>(std::countr_zero(members)))) {
                    return block + lane;
                }
            }
        }
    }
    return std::string_view::npos;
}

// Scans whole blocks of 32 positions and leaves `from` at the first position
// it did not cover. Per fingerprint byte, the buckets that accept its low
// nibble and those that accept its high nibble are looked up for 32
// positions at once; a position stays a candidate while a bucket accepts all
// of its bytes.

__attribute__((target("avx2"))) std::size_t SubstringSet::FindWide(std::string_view text,
                                                                   std::size_t& from) const {
    constexpr std::size_t Lanes = 32;
    __m256i tables[2 * FingerprintBytes];
    for (std::size_t row = 0; row < 2 * FingerprintBytes; ++row) {
        tables[row] =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(nibble_buckets[row].data()));
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const std::size_t reach = offsets[FingerprintBytes - 1] + Lanes;
    std::size_t block = from;
    for (; text.size() >= reach && block <= text.size() - reach; block += Lanes) {
        // A byte from 0x80 up looks up nothing: fingerprint bytes are ASCII.
        __m256i candidates = _mm256_set1_epi8(static_cast<char>(0xFF));
        for (std::size_t byte = 0; byte < FingerprintBytes; ++byte) {
            const __m256i bytes = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(text.data() + block + offsets[byte]));
            const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_nibble);
            candidates = _mm256_and_si256(
                candidates, _mm256_and_si256(_mm256_shuffle_epi8(tables[2 * byte], bytes),
                                             _mm256_shuffle_epi8(tables[2 * byte + 1], high)));
        }
        const auto positions = ~static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(candidates, _mm256_setzero_si256())));
        if (positions == 0) {
            continue;
        }
        alignas(Lanes) std::uint8_t buckets[Lanes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(buckets), candidates);
        if (const std::size_t found = FirstMatch(text, block, positions, buckets);
            found != std::string_view::npos) {
            return found;
        }
    }
    from = block;
    return std::string_view::npos;
}

} // namespace Launcher::Text
