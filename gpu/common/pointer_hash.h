// A hash of object addresses for flat hash tables. Objects sit at aligned
// addresses, often in pool chunks: the low bits of an address say nothing,
// and such tables pick buckets by the low bits of the hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/types.h"

namespace Common {

struct PointerHash {
    std::size_t operator()(const void* pointer) const noexcept {
        const u64 mixed =
            static_cast<u64>(reinterpret_cast<std::uintptr_t>(pointer)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(mixed ^ (mixed >> 32));
    }
};

} // namespace Common
