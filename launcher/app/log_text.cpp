#include "app/log_text.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>

namespace Launcher::app {

namespace {

constexpr std::size_t BlockBytes = 16;

// The mask of the line feeds among the sixteen bytes at `at`.
unsigned FeedMask(const unsigned char* at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
}

// The offset just past the line feed at or after `from`, or the text's end.
std::size_t NextLineStart(std::string_view text, std::size_t from) {
    const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
    return found == nullptr ? text.size()
                            : static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
}

} // namespace

LineIndex IndexLines(std::string_view text) {
    LineIndex index;
    index.checkpoints.reserve(text.size() / (LinesPerCheckpoint * BlockBytes) + 1);
    index.checkpoints.push_back(0);
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t whole = text.size() - text.size() % BlockBytes;
    // `lines` counts the line starts seen; a checkpoint is due when it
    // reaches `due`.
    std::size_t lines = 1;
    std::size_t due = LinesPerCheckpoint + 1;
    for (std::size_t at = 0; at < whole; at += BlockBytes) {
        unsigned mask = FeedMask(begin + at);
        const std::size_t after = lines + static_cast<std::size_t>(std::popcount(mask));
        while (after >= due) {
            // Drop the feeds before the due one; the lowest left ends the
            // line before the checkpoint's.
            for (std::size_t skip = due - lines - 1; skip > 0; --skip) {
                mask &= mask - 1;
            }
            index.checkpoints.push_back(at + static_cast<std::size_t>(std::countr_zero(mask)) + 1);
            mask &= mask - 1;
            lines = due;
            due += LinesPerCheckpoint;
        }
        lines = after;
    }
    for (std::size_t at = whole; at < text.size(); ++at) {
        if (begin[at] == '\n' && ++lines % LinesPerCheckpoint == 1) {
            index.checkpoints.push_back(at + 1);
        }
    }
    index.lines = lines;
    return index;
}

std::string_view LineAt(std::string_view text, const LineIndex& index, std::size_t line) {
    std::size_t start = index.checkpoints[line / LinesPerCheckpoint];
    for (std::size_t skip = line % LinesPerCheckpoint; skip > 0; --skip) {
        start = NextLineStart(text, start);
    }
    const std::size_t next = NextLineStart(text, start);
    const std::size_t end = next > start && text[next - 1] == '\n' ? next - 1 : next;
    return text.substr(start, end - start);
}

} // namespace Launcher::app
