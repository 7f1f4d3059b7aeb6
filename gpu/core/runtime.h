// What the library imports from the game engine that loads it: the symbols
// with the prefix runtime_, resolved by name when the engine loads the
// library. A process that does not define them cannot load it.
#pragma once

#include "common/types.h"

extern "C" {

using RuntimeMapHook = void (*)(u64 address, u64 size);
using RuntimeUnmapHook = void (*)(u64 address, u64 size);
// True when the range was memory the GPU tracks.
using RuntimeInvalidateHook = bool (*)(u64 address, u64 size);

// Non-zero when the engine knows the region of `address`: `region_end` is
// then the first address after it, and `accessible` tells whether its bytes
// may be read (zero: unbacked, reads as zeros). Zero: no region information;
// the rest of a range is one piece, read when `accessible` was set.
s32 runtime_memory_region(u64 address, u64* region_start, u64* region_end, s32* accessible);
void runtime_memory_set_gpu_hooks(RuntimeMapHook map, RuntimeUnmapHook unmap,
                                  RuntimeInvalidateHook invalidate);
// The size, at most `size`, of the mapped part of [address, address + size).
u64 runtime_memory_clamp(u64 address, u64 size);
// Writes through the engine's own access path so that protected pages do not
// fault; zero when the engine did not write and the caller must store itself.
s32 runtime_memory_write_backing(u64 destination, const void* source, u64 size);
// write 0 makes writes to the pages fault (forwarded to zyrngpu_handle_fault).
void runtime_memory_gpu_protect(u64 address, u64 size, s32 read, s32 write);
u64 runtime_tsc_frequency();
u64 runtime_process_time_us();
// Process time in nanoseconds.
u64 runtime_process_time_counter();
// The calling thread's guest error number.
s32* runtime_errno();
void runtime_restart();
// 0 on success, with the host path NUL-terminated in `host_path`.
s32 runtime_file_translate(const char* guest_path, char* host_path, u64 host_path_size);
// Makes a console-library worker thread known to the engine.
void runtime_thread_attach_host(const char* name);

// A sigjmp_buf the engine jumps to when a memory fault on this thread is not
// handled otherwise; null when none.
extern __thread void* runtime_fault_recover;
// Each set bit switches one optimisation of the library off.
extern u64 runtime_disabled_optimizations;

} // extern "C"

namespace Core {

// Bits of runtime_disabled_optimizations tested here.
enum class DisabledOptimization : u32 {
    // Synchronisation processes regions without a CPU-modified page.
    CleanRegionSkip = 2,
    PendingOpRefreshThrottle = 3,
    DeferredRecording = 4,
    // Image descriptors never hit the binding's image-description cache.
    ImageDescCache = 5,
    // Every region is locked before it is examined.
    LockFreeRegionCheck = 6,
    // The texture cache's FindImage never answers from its memo.
    FindImageMemo = 7,
    // Uploads copy on the calling thread or in a parallel loop.
    AsyncUploads = 8,
    // Render targets are always looked up in the texture cache; the
    // rasterizer's target memos are still refreshed.
    RenderTargetMemo = 10,
    // The same bit: texture bindings never take the image id an earlier
    // bind resolved.
    CachedTextureIds = RenderTargetMemo,
    // The same bit: texel-buffer synchronisation always searches the texture
    // cache for an image.
    TexelBufferImageMemo = RenderTargetMemo,
    // Vertex input is always derived from the pipeline, never taken from
    // a prepared draw.
    PreparedVertexInput = 12,
    // The same bit: resources are resolved from user data, never taken
    // from a prepared draw's stages.
    PreparedStageData = PreparedVertexInput,
    // The command processor hands the rasterizer no prepared draw.
    PreparedDraws = 13,
    // Stream-buffer copies are made at once.
    QueuedStreamCopies = 14,
    HotPages = 15,
    // CPU write faults dirty only the faulting page, not a window around it.
    WriteFaultWidening = 16,
    HostCopyPool = 17,
    AsyncFences = 18,
    // Small host copies go to the copy pool instead of the command stream.
    RecordedHostCopies = 19,
    // Draws are never prepared for object motion.
    ObjectMotion = 29,
    // Found images, display buffers included, are always prepared under the
    // texture cache's lock, current or not.
    LockFreePreparationCheck = 30,
    RecordPrefetch = 32,
    // Textures are never bound on the texture-bind helper thread.
    TextureHelper = 34,
    // A draw's vertex and index buffers are not resolved while the helper
    // binds its textures, only after the render-pass begin.
    EarlyVertexResolve = 35,
    // Texture lookups never answer from a binding's view memo.
    ViewMemo = 33,
    // Posted draws copy no small constant buffers into the constant ring.
    ConstantRingCopies = 36,
    // Draws are never posted to the draw pipe.
    DrawPipe = 37,
    InOrderFences = 38,
    PendingFenceShortcut = 39,
    // Direct dispatches are never posted to the draw pipe.
    DispatchPost = 40,
    DrawThreadFenceSignal = 41,
    InOrderWrites = 42,
    // The same bit: a direct draw that needs the draw filter runs on the
    // command-processor thread after the draw pipe drained, not as a
    // filter-only record.
    PostedFilterDraws = InOrderWrites,
    // Copy-program batches always go through transfer copies, never the copy kernel.
    CopyKernel = 43,
    // Every render-pass begin is a full build: the render-state memo is off.
    RenderStateMemo = 44,
    // Texture bindings are never replayed from recorded texture sets.
    TextureSets = 45,
    // Indirect draws and dispatches are never posted to the draw pipe.
    IndirectPost = 46,
    // The scene-pass eligibility walk looks at all eight colour-target records.
    SceneEligibilityAllSlots = 47,
    // Sampled scene images are never redirected to scene-resolution proxies.
    SceneProxies = 48,
    DeferredSignalWait = 49,
    // Half-size (960 x 540) images get no scene-resolution proxy.
    HalfSizeSceneProxies = 50,
    // Scene draws sample without the upscaler's LOD bias.
    SceneLodBias = 57,
};

// The mask bit of one optimisation, for calls that take a mask.
constexpr u64 OptimizationMask(DisabledOptimization bit) {
    return u64{1} << static_cast<u32>(bit);
}

// Reads the engine's mask afresh: the engine may change it while the game runs.
inline bool IsOptimizationDisabled(DisabledOptimization bit) {
    const u64 mask = __atomic_load_n(&runtime_disabled_optimizations, __ATOMIC_RELAXED);
    return ((mask >> static_cast<u32>(bit)) & 1) != 0;
}

} // namespace Core
