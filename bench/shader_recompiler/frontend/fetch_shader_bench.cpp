// Fetch-shader parsing in guest memory of the stand-in engine, in one run: a
// parse served from the per-thread cache beside a memcmp of the same code
// bytes (the hit should stay under 1 µs and within three times the memcmp),
// the engine's answer on whether those bytes are still mapped, which a hit
// asks for before it compares, and a parse that decodes, per fetch shader.
#include <array>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/singleton.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "guest_memory.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"

namespace {

using namespace Shader::Gcn;

constexpr u64 CodeAddress = StandinEngine::GuestBase + 0x100'0000;
constexpr u64 CacheLookupBit = u64{1} << 1;

// Four descriptors from two scalar loads, four attribute loads, the vertex
// and instance bases, as llvm-mc encodes them.
constexpr std::array<u32, 14> TypicalFetchShader{
    0xC0840300, 0xC0C60304,             // s_load_dwordx4 s[8:11]; s_load_dwordx8 s[12:19]
    0x4A000005, 0xD24A0803, 0x00020606, // v_add_i32 v0 += s5; v_add_i32_e64 v3 += s6
    0xE00C2000, 0x80020400,             // buffer_load_format_xyzw v[4:7], s[8:11]
    0xE00C2000, 0x80030800,             // buffer_load_format_xyzw v[8:11], s[12:15]
    0xEBD12000, 0x80040C00,             // tbuffer_load_format_xy v[12:13], s[16:19]
    0xE0002104, 0x80020E00,             // buffer_load_format_x v14, s[8:11], offset:260
    0xBE802000,                         // s_setpc_b64 s[0:1]
};

class FetchShaderInGuestMemory {
public:
    FetchShaderInGuestMemory() {
        StandinEngine::MapGuest(CodeAddress, 4096, true);
        std::memcpy(reinterpret_cast<void*>(CodeAddress), TypicalFetchShader.data(),
                    sizeof(TypicalFetchShader));
        user_data[0] = static_cast<u32>(CodeAddress);
        user_data[1] = static_cast<u32>(CodeAddress >> 32);
        info.user_data = user_data;
        info.uses_fetch_shader = true;
    }
    ~FetchShaderInGuestMemory() {
        StandinEngine::UnmapAllGuest();
    }

    std::array<u32, 16> user_data{};
    Shader::Info info{};
};

void BM_FetchParseCacheHit(benchmark::State& state) {
    FetchShaderInGuestMemory guest;
    if (!ParseFetchShader(guest.info)) {
        state.SkipWithError("the fetch shader does not parse");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseFetchShader(guest.info));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchParseCacheHit);

// What a hit cannot avoid: comparing the stored code bytes with guest memory.
void BM_MemcmpOfTheSameCodeBytes(benchmark::State& state) {
    FetchShaderInGuestMemory guest;
    const std::vector<u8> stored(reinterpret_cast<const u8*>(TypicalFetchShader.data()),
                                 reinterpret_cast<const u8*>(TypicalFetchShader.data()) +
                                     sizeof(TypicalFetchShader));
    for (auto _ : state) {
        const void* code = reinterpret_cast<const void*>(CodeAddress);
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(std::memcmp(code, stored.data(), stored.size()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MemcmpOfTheSameCodeBytes);

// What a hit asks the engine before it may compare: whether the code bytes
// are still mapped guest memory.
void BM_MappedCheckOfTheSameCodeBytes(benchmark::State& state) {
    FetchShaderInGuestMemory guest;
    const Core::MemoryManager& memory = *Common::Singleton<Core::MemoryManager>::Instance();
    for (auto _ : state) {
        u64 address = CodeAddress;
        benchmark::DoNotOptimize(address);
        benchmark::DoNotOptimize(memory.ClampRangeSize(address, sizeof(TypicalFetchShader)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MappedCheckOfTheSameCodeBytes);

// Every call decodes: the cache lookup is switched off.
void BM_FetchParseMiss(benchmark::State& state) {
    FetchShaderInGuestMemory guest;
    __atomic_fetch_or(&runtime_disabled_optimizations, CacheLookupBit, __ATOMIC_RELAXED);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseFetchShader(guest.info));
    }
    __atomic_fetch_and(&runtime_disabled_optimizations, ~CacheLookupBit, __ATOMIC_RELAXED);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchParseMiss);

} // namespace
