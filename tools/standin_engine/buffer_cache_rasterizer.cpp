/*
 * Passes guest page faults on to the buffer cache. Write faults go through InvalidateMemory and
 * read faults through ReadMemory, and either returns false without touching the cache unless
 * IsMapped accepts the range. The thread id taken in the constructor is what later tells the GPU
 * side from other threads.
 */
#include "buffer_cache_rasterizer.h"

#include <unistd.h>

#include "common/emulator_settings.h"

namespace StandinEngine {

BufferCacheRasterizer::BufferCacheRasterizer()
    : recording_thread{static_cast<u32>(gettid())},
      instance{-1, EmulatorSettingsImpl::IsVkValidationEnabled()}, scheduler{instance, true},
      runtime{instance, scheduler}, page_manager{this},
      buffer_cache{instance, scheduler, runtime, &liverpool, no_textures, page_manager} {
    scheduler.SetSubmitHook([this](Vulkan::SubmitInfo& info) {
        runtime.FlushBarriers();
        buffer_cache.SubmitPendingArenaBinds(info);
    });
}

BufferCacheRasterizer::~BufferCacheRasterizer() {
    // The hook is still set here, so work submitted by this wait gets its barriers and arena
    // binds.
    scheduler.Finish();
    // The hook captures this, and members are destroyed in reverse order: buffer_cache and runtime
    // go before the scheduler that holds it.
    scheduler.SetSubmitHook({});
}

void BufferCacheRasterizer::RegisterMemory(u64 address, u64 size) {
    page_manager.OnGpuMap(address, size);
}

void BufferCacheRasterizer::MapMemory(u64 address, u64 size) {
    AddMappedRange(address, size);
}

void BufferCacheRasterizer::UnmapMemory(u64, u64) {
    Outside("UnmapMemory");
}

bool BufferCacheRasterizer::IsMapped(u64 address, u64 size) {
    return InMappedRange(address, size);
}

bool BufferCacheRasterizer::InvalidateMemory(u64 address, u64 size, bool gpu_side) {
    if (!IsMapped(address, size)) {
        return false;
    }
    buffer_cache.InvalidateMemory(address, size, gpu_side);
    return true;
}

bool BufferCacheRasterizer::OnWriteFault(u64 address, bool gpu_side) {
    // Counted before the mapped check, so refused faults count too.
    write_faults.fetch_add(1);
    const bool handled = InvalidateMemory(address, 8, gpu_side);
    if (handled) {
        buffer_cache.ExtendWriteFault(address);
    }
    return handled;
}

bool BufferCacheRasterizer::ReadMemory(u64 address, u64 size, bool gpu_side) {
    read_faults.fetch_add(1);
    if (!IsMapped(address, size)) {
        return false;
    }
    buffer_cache.ReadMemory(address, size, false, gpu_side);
    return true;
}

bool BufferCacheRasterizer::IsGpuSideThread() const {
    return static_cast<u32>(gettid()) == recording_thread;
}

bool BufferCacheRasterizer::IsGpuSideThreadId(u32 thread_id) const {
    return thread_id == recording_thread;
}

} // namespace StandinEngine
