// The `coherence` scenario: a game and the GPU share guest memory through the
// buffer cache on a headless device, and every CPU access that the caches
// watch faults for real (SIGSEGV through zyrngpu_handle_fault, or the
// userfaultfd thread). After each step guest memory, the arena and the page
// protection are compared with a CPU model of what each must hold:
//  1. the game writes; an ObtainBuffer uploads the range and watches it;
//  2. the game writes again: one fault per fault window, and the next
//     ObtainBuffer uploads exactly those windows;
//  3. the GPU writes through ObtainBuffer(…, is_written): a fill and a
//     compute shader, the latter over a range just obtained for reading;
//  4. the game reads the GPU's bytes (with ZYRN_READBACKS=2 a read fault
//     downloads them; otherwise it sees its own) and writes into them (a
//     write fault downloads them first in either mode);
//  5. a shader sets fault-buffer bits, and ProcessFaultBuffer makes those
//     pages resident with the game's bytes.
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "buffer_cache_rasterizer.h"
#include "common/emulator_settings.h"
#include "common/zyrn_stats.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "scenarios.h"
#include "standin_engine/coherence_fault_bits_comp.h"
#include "standin_engine/coherence_write_comp.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace StandinEngine {
namespace {

constexpr u64 Page = 4_KiB;
constexpr u64 GuestBytes = 16_MiB;
constexpr u64 FaultWindow = 256_KiB; // ZYRN_FAULT_WINDOW unset
constexpr u32 FillWord = 0x5eed1e55;
constexpr u32 WriteSeed = 0xc0ffee11;
constexpr u32 WriteGroupSize = 64;

int g_failures = 0;

void Check(bool ok, const char* what) {
    std::printf("engine: coherence: %s: %s\n", what, ok ? "ok" : "FAILED");
    g_failures += ok ? 0 : 1;
}

// Runs `access` on a thread of its own, as a game thread would.
template <typename Access>
void OnGameThread(Access&& access) {
    std::thread{std::forward<Access>(access)}.join();
}

// Whether /proc/self/maps gives every page of the range `perms` ("rw", "r-",
// "--").
bool PagesAre(u64 address, u64 size, const char* perms) {
    return HostProtection(address, size / Page) == std::vector<std::string>(size / Page, perms);
}

// A compute pipeline of one storage buffer at binding 0 and push constants.
class ComputeProgram {
public:
    ComputeProgram(const Vulkan::Instance& instance, std::span<const u32> code, u32 push_bytes)
        : push_bytes{push_bytes} {
        const vk::Device device = instance.GetDevice();
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                     vk::ShaderStageFlagBits::eCompute};
        set_layout = device
                         .createDescriptorSetLayoutUnique(
                             {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding})
                         .value;
        const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, push_bytes};
        layout = device.createPipelineLayoutUnique({{}, *set_layout, push}).value;
        const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
        const vk::PipelineShaderStageCreateInfo stage{{}, vk::ShaderStageFlagBits::eCompute,
                                                      module, "main"};
        pipeline = device.createComputePipelineUnique(nullptr, {{}, stage, *layout}).value;
        device.destroyShaderModule(module);
    }

    // Records a dispatch of `groups` workgroups over [offset, offset + range)
    // of `buffer`.
    void Dispatch(Vulkan::Scheduler& scheduler, vk::Buffer buffer, u64 offset, u64 range,
                  const void* constants, u32 groups) const {
        std::array<u8, 16> data{};
        std::memcpy(data.data(), constants, push_bytes);
        scheduler.Record([layout = *layout, pipeline = *pipeline, buffer, offset, range, data,
                          bytes = push_bytes, groups](vk::CommandBuffer cmdbuf) {
            const vk::DescriptorBufferInfo info{buffer, offset, range};
            const vk::WriteDescriptorSet write{
                nullptr, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &info};
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, write);
            cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, bytes, data.data());
            cmdbuf.dispatch(groups, 1, 1);
        });
    }

private:
    u32 push_bytes;
    vk::UniqueDescriptorSetLayout set_layout;
    vk::UniquePipelineLayout layout;
    vk::UniquePipeline pipeline;
};

class CoherenceRun {
public:
    explicit CoherenceRun(u64 base_)
        : base{base_}, program_write{rasterizer.GetInstance(), coherence_write_comp, 8},
          program_fault_bits{rasterizer.GetInstance(), coherence_fault_bits_comp, 16} {
        rasterizer.RegisterMemory(base, GuestBytes);
        rasterizer.MapMemory(base, GuestBytes);
        // Before anything is watched: the game's bytes, and the model's.
        std::mt19937_64 random{GuestBytes};
        auto* const words = reinterpret_cast<u64*>(base);
        for (u64 i = 0; i < GuestBytes / 8; ++i) {
            words[i] = random();
        }
        cpu_model.resize(GuestBytes);
        std::memcpy(cpu_model.data(), words, GuestBytes);
        gpu_model = cpu_model;
    }

    void Run() {
        const u64 upload = base + 1_MiB;
        ObtainAndWatch(upload);
        WriteInWindows(upload);
        GpuWrites();
        GameReadsGpuBytes();
        FaultBufferResidency();
        Check(GuestMatches(base, GuestBytes), "guest memory as a whole matches the model");
    }

private:
    // The game writes, and a read of 1 MiB uploads it and watches it.
    void ObtainAndWatch(u64 address) {
        const u64 faults = rasterizer.WriteFaults();
        OnGameThread([&] {
            for (u64 i = 0; i < 64; ++i) {
                GameWrite(address + i * 16_KiB + 8, 0x1000 + i);
            }
        });
        Check(rasterizer.WriteFaults() == faults, "writes to unwatched pages do not fault");
        const u64 uploaded = UploadedBytes();
        const auto [arena, offset] = Cache().ObtainBuffer(address, 1_MiB, false, false);
        Check(arena != nullptr && UploadedBytes() - uploaded == 1_MiB,
              "the first ObtainBuffer uploads the whole range");
        Check(ArenaMatches(address, 1_MiB, cpu_model), "the arena holds the game's bytes");
        Check(PagesAre(address, 1_MiB, "r-"), "the uploaded pages are write-protected");
    }

    // Writes in two fault windows: one fault each, and the next use
    // uploads just those windows.
    void WriteInWindows(u64 address) {
        const u64 faults = rasterizer.WriteFaults();
        OnGameThread([&] {
            GameWrite((address + 0x12345) & ~u64{7}, 0xAAAA);
            GameWrite(address + 0x9000, 0xBBBB);  // same window, another page
            GameWrite(address + 0xB0008, 0xCCCC); // [512 KiB, 768 KiB)
        });
        Check(rasterizer.WriteFaults() - faults == 2, "one write fault per fault window");
        Check(GuestMatches(address, 1_MiB), "the faulting writes landed");
        Check(PagesAre(address, FaultWindow, "rw") &&
                  PagesAre(address + FaultWindow, FaultWindow, "r-") &&
                  PagesAre(address + 2 * FaultWindow, FaultWindow, "rw") &&
                  PagesAre(address + 3 * FaultWindow, FaultWindow, "r-"),
              "each fault unprotected its whole window");
        const u64 uploaded = UploadedBytes();
        Cache().ObtainBuffer(address, 1_MiB, false, false);
        Check(UploadedBytes() - uploaded == 2 * FaultWindow,
              "the next ObtainBuffer uploads exactly the two windows");
        Check(ArenaMatches(address, 1_MiB, cpu_model), "the arena holds the new bytes");
        Check(PagesAre(address, 1_MiB, "r-"), "the windows are protected again");
    }

    // A fill and a compute shader write through ranges obtained as written.
    void GpuWrites() {
        const auto [fill_arena, fill_offset] = Cache().ObtainBuffer(FillRange(), FillBytes, true,
                                                                    false);
        rasterizer.GetRuntime().FillBuffer(fill_arena, fill_offset, FillBytes, FillWord);
        for (u64 i = 0; i < FillBytes; i += 4) {
            std::memcpy(&gpu_model[FillRange() - base + i], &FillWord, 4);
        }
        // As a draw reading the range before the dispatch that writes it: the
        // read's guest copies may still be queued when the write watches it.
        Cache().ObtainBuffer(ShaderRange(), ShaderBytes, false, false);
        const auto [arena, offset] = Cache().ObtainBuffer(ShaderRange(), ShaderBytes, true,
                                                          false);
        Vulkan::Runtime& runtime = rasterizer.GetRuntime();
        Vulkan::Scheduler& scheduler = rasterizer.GetDrawScheduler();
        scheduler.EndRendering();
        runtime.FlushBarriers();
        const std::array<u32, 2> constants{WriteSeed, static_cast<u32>(ShaderBytes / 4)};
        program_write.Dispatch(scheduler, arena->Handle(), offset, ShaderBytes, constants.data(),
                               static_cast<u32>(ShaderBytes / 4 / WriteGroupSize));
        runtime.AccessBuffer(arena, offset, ShaderBytes, vk::PipelineStageFlagBits2::eComputeShader,
                             vk::AccessFlagBits2::eShaderWrite);
        for (u32 i = 0; i < ShaderBytes / 4; ++i) {
            const u32 word = WriteSeed ^ (i * 2654435761u);
            std::memcpy(&gpu_model[ShaderRange() - base + i * 4], &word, 4);
        }
        Check(ArenaMatches(FillRange(), FillBytes, gpu_model) &&
                  ArenaMatches(ShaderRange(), ShaderBytes, gpu_model),
              "the arena holds the GPU's bytes");
        Check(GuestMatches(FillRange(), FillBytes) && GuestMatches(ShaderRange(), ShaderBytes),
              "guest memory still holds the game's");
        const char* const perms = ReadWatches() ? "--" : "r-";
        Check(PagesAre(FillRange(), FillBytes, perms) &&
                  PagesAre(ShaderRange(), ShaderBytes, perms),
              ReadWatches() ? "GPU-written pages are read-watched"
                            : "GPU-written pages are write-watched");
    }

    // A read of the fill: a fault and a download with read watches, the
    // game's own bytes without. A write into the shader's bytes: a fault and
    // a download in either mode, then the write.
    void GameReadsGpuBytes() {
        const u64 read_faults = rasterizer.ReadFaults();
        u64 seen = 0;
        OnGameThread([&] { seen = *reinterpret_cast<volatile u64*>(FillRange() + 104); });
        if (ReadWatches()) {
            std::memcpy(&cpu_model[FillRange() - base], &gpu_model[FillRange() - base], FillBytes);
        }
        u64 expected = 0;
        std::memcpy(&expected, &cpu_model[FillRange() - base + 104], 8);
        Check(rasterizer.ReadFaults() - read_faults == (ReadWatches() ? 1u : 0u) &&
                  seen == expected,
              ReadWatches() ? "a read fault downloads the GPU's bytes"
                            : "without read watches the game reads its own bytes");
        Check(GuestMatches(FillRange(), FillBytes), "the fill range matches the model");

        const u64 write_faults = rasterizer.WriteFaults();
        const u64 target = ShaderRange() + 40_KiB + 16;
        std::memcpy(&cpu_model[ShaderRange() - base], &gpu_model[ShaderRange() - base],
                    ShaderBytes);
        OnGameThread([&] { GameWrite(target, 0xDDDD); });
        Check(rasterizer.WriteFaults() - write_faults == 1 &&
                  GuestMatches(ShaderRange(), ShaderBytes),
              "a write into GPU-written bytes downloads them first");
        Check(!Cache().IsRegionGpuModified(ShaderRange(), ShaderBytes),
              "the downloaded pages are no longer GPU-modified");
    }

    // A shader marks four sparse pages, two pairs, as faulted.
    void FaultBufferResidency() {
        VideoCore::BufferCache& cache = Cache();
        const u64 page_bytes = cache.SparsePageSize();
        const u64 area = base + 8_MiB;
        const u64 first = area / page_bytes;
        const std::array<u32, 4> pages{static_cast<u32>(first), static_cast<u32>(first + 1),
                                       static_cast<u32>(first + 5), static_cast<u32>(first + 6)};
        Vulkan::Scheduler& scheduler = rasterizer.GetDrawScheduler();
        const VideoCore::Buffer& fault_buffer = cache.FaultBuffer();
        scheduler.EndRendering();
        program_fault_bits.Dispatch(scheduler, fault_buffer.Handle(), 0, fault_buffer.SizeBytes(),
                                    pages.data(), 1);
        cache.ProcessFaultBuffer();
        scheduler.Finish();
        scheduler.PopPendingOperations();
        const auto resident = cache.ResidentRanges();
        bool pairs_resident = false;
        for (std::size_t i = 0; i + 1 < resident.size(); ++i) {
            pairs_resident |= resident[i].first_page == first &&
                              resident[i].end_page == first + 2 &&
                              resident[i + 1].first_page == first + 5 &&
                              resident[i + 1].end_page == first + 7;
        }
        Check(pairs_resident, "the faulted pages are resident, joined into two ranges");
        Check(ArenaMatches(area, 2 * page_bytes, cpu_model) &&
                  ArenaMatches(area + 5 * page_bytes, 2 * page_bytes, cpu_model),
              "the faulted pages hold the game's bytes");
    }

    static constexpr u64 FillBytes = 64_KiB;
    static constexpr u64 ShaderBytes = 96_KiB;
    u64 FillRange() const {
        return base + 4_MiB;
    }
    u64 ShaderRange() const {
        return base + 5_MiB + 8_KiB;
    }
    static bool ReadWatches() {
        return EmulatorSettingsImpl::GetReadbacksMode() == 2;
    }
    VideoCore::BufferCache& Cache() {
        return rasterizer.GetBufferCache();
    }
    static u64 UploadedBytes() {
        return ZyrnStats::buffer_upload_bytes.load();
    }

    // On a game thread: the store, and the model's.
    void GameWrite(u64 address, u64 value) {
        *reinterpret_cast<volatile u64*>(address) = value;
        std::memcpy(&cpu_model[address - base], &value, 8);
    }
    // Guest memory, read through the engine's own view so that no watch
    // fires, against the model.
    bool GuestMatches(u64 address, u64 size) const {
        std::vector<u8> bytes(size);
        return ReadBacking(address, bytes.data(), size) &&
               std::memcmp(bytes.data(), &cpu_model[address - base], size) == 0;
    }
    // The arena's bytes for the range, once the GPU has run everything.
    bool ArenaMatches(u64 address, u64 size, const std::vector<u8>& model) {
        VideoCore::BufferCache& cache = Cache();
        const u64 page = address >> cache.SparsePageBits();
        const VideoCore::Buffer* const arena = cache.ArenaAt(page >> (cache.ArenaBits() -
                                                                      cache.SparsePageBits()));
        if (arena == nullptr) {
            return false;
        }
        const VideoCore::Buffer& readback = readbacks.emplace_back(
            rasterizer.GetInstance(), 0, size, VideoCore::MemoryType::HostCached, "");
        const vk::BufferCopy copy{address - arena->CpuAddr(), 0, size};
        Vulkan::Runtime& runtime = rasterizer.GetRuntime();
        runtime.CopyBuffer(arena, &readback, {&copy, 1});
        runtime.FlushBarriers();
        Vulkan::Scheduler& scheduler = rasterizer.GetDrawScheduler();
        scheduler.Record([](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 to_host{
                vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
        });
        scheduler.Finish();
        readback.Invalidate(0, size);
        return std::memcmp(readback.MappedData().data(), &model[address - base], size) == 0;
    }

    const u64 base;
    BufferCacheRasterizer rasterizer;
    ComputeProgram program_write;
    ComputeProgram program_fault_bits;
    // What the game must see in guest memory, and what the GPU's copy holds.
    std::vector<u8> cpu_model;
    std::vector<u8> gpu_model;
    std::deque<VideoCore::Buffer> readbacks; // outlive the GPU work that fills them
};

} // namespace

int Coherence() {
    const u64 base = GuestBase;
    if (!MapGuest(base, GuestBytes, true)) {
        std::fprintf(stderr, "engine: cannot map guest memory\n");
        return 1;
    }
    InstallFaultHandler();
    CoherenceRun{base}.Run();
    std::printf("engine: coherence (readbacks mode %d) %s\n",
                EmulatorSettingsImpl::GetReadbacksMode(), g_failures == 0 ? "passed" : "failed");
    return g_failures == 0 ? 0 : 1;
}

} // namespace StandinEngine
