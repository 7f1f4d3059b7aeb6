// A rasterizer whose guest-memory side runs over a real buffer cache, for
// scenarios and benchmarks of CPU-GPU coherence: a headless device with its
// scheduler and runtime, a command processor (whose thread runs the readbacks
// asked for off the recording thread), the page manager and the buffer
// cache, without a texture cache. IsMapped, InvalidateMemory, OnWriteFault
// and ReadMemory do what the Vulkan rasterizer does with the buffer cache
// alone. The thread that builds it is the one that records GPU work.
#pragma once

#include <atomic>

#include "memory_only_rasterizer.h"
#include "no_texture_cache.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace StandinEngine {

class BufferCacheRasterizer final : public MemoryOnlyRasterizer {
public:
    // On the first device, validated when ZYRN_VK_VALIDATION asks for it.
    BufferCacheRasterizer();
    // Waits for the GPU; the caches go before the device.
    ~BufferCacheRasterizer() override;

    Vulkan::Instance& GetInstance() {
        return instance;
    }
    Vulkan::Scheduler& GetDrawScheduler() {
        return scheduler;
    }
    Vulkan::Runtime& GetRuntime() {
        return runtime;
    }
    VideoCore::BufferCache& GetBufferCache() {
        return buffer_cache;
    }
    // Calls of OnWriteFault and ReadMemory so far: the faults, when nothing
    // else calls them.
    u64 WriteFaults() const {
        return write_faults.load();
    }
    u64 ReadFaults() const {
        return read_faults.load();
    }

    // Tells the page manager.
    void RegisterMemory(u64 address, u64 size) override;
    // Remembers the range as GPU-mapped.
    void MapMemory(u64 address, u64 size) override;
    void UnmapMemory(u64 address, u64 size) override;
    bool InvalidateMemory(u64 address, u64 size, bool gpu_side) override;
    bool IsMapped(u64 address, u64 size) override;
    bool OnWriteFault(u64 address, bool gpu_side) override;
    bool ReadMemory(u64 address, u64 size, bool gpu_side) override;
    bool IsGpuSideThread() const override;
    bool IsGpuSideThreadId(u32 thread_id) const override;

private:
    // Ahead of the page manager: its fault thread, started with it, reads
    // them, and nothing else orders that thread after this constructor.
    const u32 recording_thread;
    std::atomic<u64> write_faults{0};
    std::atomic<u64> read_faults{0};
    Vulkan::Instance instance;
    Vulkan::Scheduler scheduler;
    Vulkan::Runtime runtime;
    AmdGpu::Liverpool liverpool;
    NoTextureCache no_textures;
    VideoCore::PageManager page_manager;
    VideoCore::BufferCache buffer_cache;
};

} // namespace StandinEngine
