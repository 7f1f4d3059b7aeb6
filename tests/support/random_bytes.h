// Reproducible random contents for buffers under test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "common/types.h"

namespace ZyrnTest {

inline std::vector<u8> RandomBytes(std::size_t size, u32 seed) {
    std::mt19937 random{seed};
    std::vector<u8> bytes(size);
    // Four bytes from each draw: the tiling tests fill many megabytes.
    for (std::size_t at = 0; at < size; at += sizeof(u32)) {
        const u32 word = static_cast<u32>(random());
        std::memcpy(bytes.data() + at, &word, std::min(sizeof(u32), size - at));
    }
    return bytes;
}

} // namespace ZyrnTest
