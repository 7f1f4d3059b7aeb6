// Building and comparing the specialization of a fragment stage with 4
// buffers, 4 images and 2 samplers, whose descriptors are in its user data,
// beside a memcmp of the bytes the comparison looks at, in the same run.
// Target: build plus compare under 300 ns per stage.
#include <array>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/vk_stage_specialization.h"

namespace {

// Times building a StageSpecialization for a made-up fragment stage and comparing it with an equal
// one built before the loop. The Stage constructor describes the resources in a Shader::Info, and
// Place appends their descriptor words to flat_user_data, leaving each resource with the indices
// of its words. The memcmp baseline takes its length from the same resource counts, so changing a
// count moves both benchmarks together. Both benchmarks compare equal data, so no difference can
// cut a comparison short.
constexpr u64 BufferBase = 0x10'0000'0000;
constexpr u64 ImageBase = 0x10'0010'0000;
constexpr u32 NumBuffers = 4;
constexpr u32 NumImages = 4;
constexpr u32 NumSamplers = 2;

// Descriptor words as the guest writes them.
std::array<u32, 4> BufferWords(u32 index) {
    // Buffers lie 0x1000 apart: index 1 gives 0x10'0000'1000, stored as 0x00001000 in word 0 and
    // 0x10 in the low bits of word 1.
    const u64 base = BufferBase + index * 0x1000;
    return {static_cast<u32>(base), static_cast<u32>(base >> 32) | 16u << 16, 256,
            4 | 5 << 3 | 6 << 6 | 7 << 9 | 7u << 12 | 14u << 15};
}
std::array<u32, 8> ImageWords(u32 index) {
    // The address is stored shifted right by 8. Index 1 gives 0x10'0011'0000 >> 8 = 0x10001100,
    // which fits in word 0 and adds nothing to word 1.
    const u64 base = (ImageBase + index * 0x10000) >> 8;
    return {static_cast<u32>(base), static_cast<u32>(base >> 32) | 10u << 20,
            255 | 255u << 14, 4 | 5 << 3 | 6 << 6 | 7 << 9 | 9u << 28, 0, 0, 0, 0};
}

struct Stage {
    Shader::Info info{};
    Shader::RuntimeInfo runtime{};
    Shader::Profile profile{};

    Stage() {
        info.sw_stage = runtime.sw_stage = Shader::SwStage::Fragment;
        info.hw_stage = runtime.hw_stage = Shader::HwStage::Fragment;
        runtime.fs_info.num_interp = 4;
        for (u32 i = 0; i < NumBuffers; ++i) {
            Shader::BufferResource buffer{};
            buffer.sharp_locations = Place(BufferWords(i));
            buffer.sharp_location_mask = 0xF;
            // Buffers 0 and 2 are formatted, 1 and 3 are not, so both kinds are measured.
            buffer.formatted = i % 2 == 0;
            (void)info.buffers.push_back(buffer);
        }
        for (u32 i = 0; i < NumImages; ++i) {
            Shader::ImageResource image{};
            image.sharp_locations = Place(ImageWords(i));
            image.sharp_location_mask = 0xFF;
            (void)info.images.push_back(image);
        }
        for (u32 i = 0; i < NumSamplers; ++i) {
            Shader::SamplerResource sampler{};
            sampler.sharp_locations = Place(std::array<u32, 4>{1u << 15, 0, 0, 0});
            sampler.sharp_location_mask = 0xF;
            (void)info.samplers.push_back(sampler);
        }
    }

    // Appends the words and returns the index of each one. The size is read before the push, so it
    // is the index the new word will get; indices must fit in 16 bits.
    template <std::size_t N>
    std::array<u16, N> Place(const std::array<u32, N>& words) {
        std::array<u16, N> locations;
        for (std::size_t i = 0; i < N; ++i) {
            locations[i] = static_cast<u16>(info.flat_user_data.size());
            info.flat_user_data.push_back(words[i]);
        }
        return locations;
    }
};

void BM_StageSpecializationBuildAndCompare(benchmark::State& state) {
    const Stage stage;
    const Shader::StageSpecialization stored{stage.info, stage.runtime, stage.profile, {}};
    for (auto _ : state) {
        // Its destruction at the end of the iteration is timed too.
        const Shader::StageSpecialization current{stage.info, stage.runtime, stage.profile, {}};
        benchmark::DoNotOptimize(current == stored);
    }
}
BENCHMARK(BM_StageSpecializationBuildAndCompare);

// The bytes an equal comparison covers: the runtime info, the buffer, image
// and sampler records.
void BM_MemcmpOfTheSameBytes(benchmark::State& state) {
    constexpr std::size_t Bytes = sizeof(Shader::RuntimeInfo) +
                                  NumBuffers * sizeof(Shader::BufferSpecialization) +
                                  NumImages * sizeof(Shader::ImageSpecialization) +
                                  NumSamplers * sizeof(Shader::SamplerSpecialization);
    std::vector<u8> a(Bytes, 0x5A);
    std::vector<u8> b(Bytes, 0x5A);
    for (auto _ : state) {
        // Passing the pointers on makes the compiler assume the bytes may have changed, so it
        // cannot compute memcmp once and reuse the result.
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), Bytes));
    }
}
BENCHMARK(BM_MemcmpOfTheSameBytes);

} // namespace
