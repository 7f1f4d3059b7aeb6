// A growable buffer of SPIR-V words for the module builder's sections. An
// instruction takes its room with one capacity check and is written in
// place; words are not zeroed first, unlike a resized std::vector.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "common/types.h"

namespace Sirit {

class WordBuffer {
public:
    WordBuffer() = default;
    WordBuffer(WordBuffer&& other) noexcept
        : words{std::move(other.words)}, used{other.used}, room{other.room} {
        other.used = 0;
        other.room = 0;
    }
    WordBuffer& operator=(WordBuffer&& other) noexcept {
        words = std::move(other.words);
        used = std::exchange(other.used, 0);
        room = std::exchange(other.room, 0);
        return *this;
    }

    std::size_t size() const {
        return used;
    }
    bool empty() const {
        return used == 0;
    }
    std::size_t capacity() const {
        return room;
    }
    u32* data() {
        return words.get();
    }
    const u32* data() const {
        return words.get();
    }
    const u32* begin() const {
        return words.get();
    }
    const u32* end() const {
        return words.get() + used;
    }
    u32& operator[](std::size_t index) {
        return words[index];
    }
    u32 operator[](std::size_t index) const {
        return words[index];
    }

    void clear() {
        used = 0;
    }

    void push_back(u32 word) {
        *Extend(1) = word;
    }

    // Room for `count` more words at the end, counted in the size already;
    // the caller writes all of them.
    u32* Extend(std::size_t count) {
        if (room - used < count) {
            Grow(count);
        }
        u32* const at = words.get() + used;
        used += count;
        return at;
    }

private:
    // Out of line, so that Extend stays small enough to inline.
    [[gnu::noinline]] void Grow(std::size_t count) {
        const std::size_t wanted = std::max<std::size_t>({used + count, 2 * room, 64});
        std::unique_ptr<u32[]> grown = std::make_unique_for_overwrite<u32[]>(wanted);
        std::copy(words.get(), words.get() + used, grown.get());
        words = std::move(grown);
        room = wanted;
    }

    std::unique_ptr<u32[]> words;
    std::size_t used = 0;
    std::size_t room = 0;
};

} // namespace Sirit
