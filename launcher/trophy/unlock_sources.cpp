/*
 * Finds trophy ids in two kinds of text and keeps nothing between calls. For the log,
 * FindTrophyWord is a cheap search for places worth a look, and log_line_unlock parses one line
 * word by word. For the engine's files, ForEachEngineFileUnlock splits each into lines and passes
 * on those engine_file_unlock accepts. Both ways end in parse_trophy_id, which decides what counts
 * as an id.
 */
#include "trophy/unlock_sources.h"

#include <cstring>
#include <string>
#include <vector>

#include <emmintrin.h>

#include "platform/read_file.h"
#include "text/lines.h"
#include "text/unicode.h"
#include "trophy/trophy_state.h"

namespace Launcher::trophy {

namespace {

namespace fs = std::filesystem;

// Must stay lower case, since only the searched text is folded; the wide search also has three of
// its letters and their offsets written in by hand.
constexpr std::string_view TrophyWord = "trophy";
// Besides white space, these split a log line into words.
constexpr std::string_view WordSeparators = "\"'(),:=[]";

// Reads up to six bytes from `at` without a bounds check, so the caller must make sure they exist.
bool StartsTrophyWord(const char* at) {
    for (std::size_t i = 0; i < TrophyWord.size(); ++i) {
        // Setting bit 0x20 turns "T" into "t" and leaves "t" alone; no third byte value gives the
        // same result, so for letters this is an exact ASCII case fold.
        if ((static_cast<unsigned char>(at[i]) | 0x20) != TrophyWord[i]) {
            return false;
        }
    }
    return true;
}

// Sixteen positions at a time: those whose bytes 0, 3 and 5 read "t", "p"
// and "y" in either case are checked whole.
std::size_t FindTrophyWordWide(const char* data, std::size_t from, std::size_t size) {
    const __m128i lower = _mm_set1_epi8(0x20);
    const __m128i t = _mm_set1_epi8('t');
    const __m128i p = _mm_set1_epi8('p');
    const __m128i y = _mm_set1_epi8('y');
    // The load at offset 5 reads 16 bytes, so a block needs 21 bytes from `from`. In a text of 30
    // bytes searched from 0, one block runs, `from` becomes 16, and offsets 16 to 24 are left to
    // the caller's loop.
    for (; from + 16 + TrophyWord.size() - 1 <= size; from += 16) {
        const auto load = [&](std::size_t offset) {
            return _mm_or_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from + offset)), lower);
        };
        const __m128i hits = _mm_and_si128(
            _mm_cmpeq_epi8(load(0), t), _mm_and_si128(_mm_cmpeq_epi8(load(3), p),
                                                      _mm_cmpeq_epi8(load(5), y)));
        // Bit k stands for position from + k; clearing the lowest set bit each turn tries
        // candidates from left to right, so the earliest match wins.
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0;
             mask &= mask - 1) {
            const std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(mask));
            if (StartsTrophyWord(data + at)) {
                return at;
            }
        }
    }
    // The first position not yet checked. The caller tests whatever it gets back, so it need not
    // tell this from a match.
    return from;
}

} // namespace

std::size_t FindTrophyWord(std::string_view text, std::size_t from) {
    if (text.size() < TrophyWord.size()) {
        return std::string_view::npos;
    }
    from = FindTrophyWordWide(text.data(), from, text.size());
    for (; from + TrophyWord.size() <= text.size(); ++from) {
        if (StartsTrophyWord(text.data() + from)) {
            return from;
        }
    }
    return std::string_view::npos;
}

std::optional<std::uint32_t> log_line_unlock(std::string_view line) {
    const std::string lowered = Text::IsValidUtf8(line)
                                    ? Text::ToLowerUnicode(line)
                                    : Text::ToLowerUnicode(Text::ReplaceInvalidUtf8(line));
    const auto holds = [&](std::string_view word) {
        return lowered.find(word) != std::string::npos;
    };
    if (!holds(TrophyWord) || !(holds("unlocked") || holds("unlocktrophy")) || holds("patch") ||
        holds("created")) {
        return std::nullopt;
    }
    std::string spaced = lowered;
    for (char& c : spaced) {
        if (WordSeparators.find(c) != std::string_view::npos) {
            c = ' ';
        }
    }
    // These are views into `spaced`, which must stay alive and unchanged while they are used.
    const std::vector<std::string_view> words = Text::SplitUnicodeWhitespace(spaced);
    const bool unlock_call = holds("scenptrophyunlocktrophy");
    // "sceNpTrophyUnlockTrophy(id=7)" becomes the words "scenptrophyunlocktrophy", "id" and "7":
    // at the first, "id" is no number, so the search goes on, and at the second the result is 7.
    // An id above 34 is passed over in the same way.
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Words are never empty, so an empty one stands for "past the end".
        const auto word = [&](std::size_t k) {
            return i + k < words.size() ? words[i + k] : std::string_view{};
        };
        std::optional<std::uint32_t> id;
        if (word(0) == "unlocked" && word(1) == "trophy") {
            id = parse_trophy_id(word(2));
        }
        if (!id && word(0) == "trophy" && word(2) == "unlocked") {
            id = parse_trophy_id(word(1));
        }
        if (!id && word(0) == "trophy" && word(1) == "unlocked") {
            id = parse_trophy_id(word(2));
        }
        if (!id && unlock_call && (word(0) == "id" || word(0) == "scenptrophyunlocktrophy")) {
            id = parse_trophy_id(word(1));
        }
        if (id) {
            return id;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> engine_file_unlock(std::string_view line) {
    if (line.find("<trophy") == std::string_view::npos ||
        line.find("unlockstate=\"true\"") == std::string_view::npos) {
        return std::nullopt;
    }
    const auto id = xml_attr(line, "id");
    return id ? parse_trophy_id(*id) : std::nullopt;
}

void ForEachEngineFileUnlock(
    const fs::path& base,
    const std::function<void(std::string_view line, std::uint32_t id)>& found) {
    for (const std::string_view file : EngineTrophyFiles) {
        const auto text = Platform::ReadUtf8File(base / file);
        if (!text) {
            continue;
        }
        // The lines point into `text`, so `found` must copy what it wants to keep. Nothing is
        // remembered here: an id comes again on each call, and again from each file that holds it.
        for (const std::string_view line : Text::SplitLines(*text)) {
            if (const auto id = engine_file_unlock(line)) {
                found(line, *id);
            }
        }
    }
}

} // namespace Launcher::trophy
