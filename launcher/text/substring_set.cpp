#include "text/substring_set.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace Launcher::Text {
namespace {

constexpr std::size_t WideBytes = 32;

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
    std::size_t from = 0;
    if (HasWideSearch()) {
        const std::size_t found = FindWide(text, from);
        if (found != std::string_view::npos) {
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

// Scans whole 32-byte blocks and leaves `from` at the first position it did
// not cover.
__attribute__((target("avx2"))) std::size_t SubstringSet::FindWide(std::string_view text,
                                                                   std::size_t& from) const {
    __m256i tables[2 * FingerprintBytes];
    for (std::size_t row = 0; row < 2 * FingerprintBytes; ++row) {
        tables[row] = _mm256_load_si256(reinterpret_cast<const __m256i*>(nibble_buckets[row].data()));
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const char* const data = text.data();
    const std::size_t reach = offsets[FingerprintBytes - 1] + WideBytes;
    std::size_t block = from;
    for (; text.size() >= reach && block <= text.size() - reach; block += WideBytes) {
        __m256i candidates = _mm256_set1_epi8(static_cast<char>(0xFF));
        for (std::size_t byte = 0; byte < FingerprintBytes; ++byte) {
            const __m256i bytes =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block + offsets[byte]));
            const __m256i low = _mm256_and_si256(bytes, low_nibble);
            const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_nibble);
            candidates = _mm256_and_si256(
                candidates, _mm256_and_si256(_mm256_shuffle_epi8(tables[2 * byte], low),
                                             _mm256_shuffle_epi8(tables[2 * byte + 1], high)));
        }
        auto positions = ~static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(candidates, _mm256_setzero_si256())));
        if (positions == 0) {
            continue;
        }
        alignas(WideBytes) std::uint8_t buckets[WideBytes];
        _mm256_store_si256(reinterpret_cast<__m256i*>(buckets), candidates);
        while (positions != 0) {
            const int lane = std::countr_zero(positions);
            positions &= positions - 1;
            const std::size_t at = block + static_cast<std::size_t>(lane);
            for (unsigned bits = buckets[lane]; bits != 0; bits &= bits - 1) {
                for (unsigned members = bucket_needles[std::countr_zero(bits)]; members != 0;
                     members &= members - 1) {
                    if (StartsAt(text, at, static_cast<std::size_t>(std::countr_zero(members)))) {
                        return at;
                    }
                }
            }
        }
    }
    from = block;
    return std::string_view::npos;
}

} // namespace Launcher::Text
