// Reproducible random contents for buffers under test.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

#include "common/types.h"

namespace ZyrnTest {

inline std::vector<u8> RandomBytes(std::size_t size, u32 seed) {
    std::mt19937 random{seed};
    std::vector<u8> bytes(size);
    for (u8& byte : bytes) {
        byte = static_cast<u8>(random());
    }
    return bytes;
}

} // namespace ZyrnTest
