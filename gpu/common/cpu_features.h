// The processor features that pick the wider variant of a routine, once,
// while the library loads.
#pragma once

namespace Common {

// `wide`, built for 64-byte vectors, where the processor has AVX-512;
// otherwise `narrow`. Safe from static initialisers, which may run before
// the compiler's own feature probe.
template <typename Fn>
Fn ForAvx512(Fn wide, Fn narrow) {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") ? wide : narrow;
}

} // namespace Common
