// Sets bits of the engine's optimisation mask (runtime_disabled_optimizations)
// while it lives, for tests of the roads an optimisation switch selects.
#pragma once

#include "common/types.h"
#include "core/runtime.h"

namespace ZyrnTest {

class DisabledOptimizations {
public:
    explicit DisabledOptimizations(u64 bits_) : bits{bits_} {
        __atomic_fetch_or(&runtime_disabled_optimizations, bits, __ATOMIC_RELAXED);
    }
    ~DisabledOptimizations() {
        __atomic_fetch_and(&runtime_disabled_optimizations, ~bits, __ATOMIC_RELAXED);
    }
    DisabledOptimizations(const DisabledOptimizations&) = delete;
    DisabledOptimizations& operator=(const DisabledOptimizations&) = delete;

private:
    u64 bits;
};

} // namespace ZyrnTest
