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

// `wide` where the processor also permutes bytes across a 64-byte vector
// (AVX-512 BW and VBMI); otherwise `narrow`.
template <typename Fn>
Fn ForAvx512Vbmi(Fn wide, Fn narrow) {
    __builtin_cpu_init();
    const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                     __builtin_cpu_supports("avx512vbmi");
    return has ? wide : narrow;
}

} // namespace Common
