// What a texture-cache benchmark runs on: one device, scheduler, runtime,
// guest window of random bytes with its page manager, and buffer cache for
// the whole run; texture caches are made over them.
#pragma once

#include <memory>
#include <random>

#include "guest_memory.h"
#include "memory_side_rasterizer.h"
#include "no_texture_cache.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace ZyrnBench {

constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestBytes = 64_MiB;
// The large image of the benchmarks: RGBA8, 16 MiB.
constexpr u32 ImageSide = 2048;
constexpr u64 ImageBytes = u64{ImageSide} * ImageSide * 4;

// Members are built in declaration order and later initializers use earlier members, so reordering
// them breaks construction. The buffer cache comes last, in the constructor body, once the guest
// bytes are written and the submit hook is set.
struct TextureCacheDevice {
    explicit TextureCacheDevice(bool validation) : instance{-1, validation} {
        std::mt19937_64 random{1};
        auto* const words = reinterpret_cast<u64*>(GuestStart);
        // Testing mapped in the condition skips the fill when the guest window could not be
        // mapped. The fixed seed gives the same bytes in every run.
        for (u64 i = 0; mapped && i < GuestBytes / 8; ++i) {
            words[i] = random();
        }
        // The hook captures this, so the object has to stay at its address while the scheduler can
        // still submit.
        scheduler.SetSubmitHook([this](Vulkan::SubmitInfo&) { runtime.FlushBarriers(); });
        buffer_cache = std::make_unique<VideoCore::BufferCache>(instance, scheduler, runtime,
                                                                nullptr, images, pages);
    }

    // Each call makes a new cache over the same shared objects; destroy it before this device.
    std::unique_ptr<VideoCore::TextureCache> MakeCache() {
        return std::make_unique<VideoCore::TextureCache>(instance, scheduler, runtime, nullptr,
                                                         *buffer_cache, pages);
    }

    Vulkan::Instance instance;
    Vulkan::Scheduler scheduler{instance, true};
    Vulkan::Runtime runtime{instance, scheduler};
    bool mapped = StandinEngine::MapGuest(GuestStart, GuestBytes, true);
    StandinEngine::MemorySideRasterizer rasterizer{GuestStart, GuestBytes};
    // Starts the page manager and registers the window with the rasterizer before the constructor
    // body hands the manager to the buffer cache.
    VideoCore::PageManager& pages = [this]() -> VideoCore::PageManager& {
        auto& manager = rasterizer.StartPageManager();
        rasterizer.RegisterMemory(GuestStart, GuestBytes);
        return manager;
    }();
    StandinEngine::NoTextureCache images;
    std::unique_ptr<VideoCore::BufferCache> buffer_cache;
};

// A linear single-level 2D surface of 32-bit texels.
inline VideoCore::TextureCache::ImageDesc LinearImageDesc(u64 address, u32 width, u32 height,
                                                          vk::Format format) {
    VideoCore::TextureCache::ImageDesc desc{};
    auto& info = desc.info;
    info.pixel_format = format;
    info.size = {width, height, 1};
    info.pitch = width;
    info.bits_per_block = 32;
    info.guest_address = address;
    // Four bytes per texel with no row padding, computed in 32 bits: 2048 x 2048 gives 16,777,216,
    // and larger sizes must keep the product below 4 GiB.
    info.guest_size = width * height * 4;
    info.mip_layout[0] = {info.guest_size, width, height, 0};
    return desc;
}

} // namespace ZyrnBench
