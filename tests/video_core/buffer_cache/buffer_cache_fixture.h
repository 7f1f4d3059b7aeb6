// A buffer cache on lavapipe under the validation layer, over a window of
// stand-in guest memory filled with random bytes, a page manager that records
// instead of protecting, and a texture cache that records what it is asked.
// The rasterizer's pre-submit hook is installed as the renderer installs it.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "guest_memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/buffer_cache/image_readbacks.h"
#include "video_core/buffer_cache/sparse_binding.h"
#include "video_core/recording_page_protection.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"

namespace ZyrnTest {

class RecordingTextureCache final : public VideoCore::ImageReadbacks {
public:
    struct Call {
        u64 address;
        u64 size;
        VideoCore::ReadbackSource source;
    };
    bool ResolveReadbacks(u64 address, u64 size, bool gpu_thread,
                          VideoCore::ReadbackSource source) override {
        EXPECT_TRUE(gpu_thread);
        calls.push_back({address, size, source});
        return false;
    }
    std::vector<Call> calls;
};

// Arena-aligned for every arena size in use.
constexpr u64 GuestStart = StandinEngine::GuestBase;
constexpr u64 GuestWindow = 64_MiB;

class BufferCacheTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        ASSERT_TRUE(StandinEngine::MapGuest(GuestStart, GuestWindow, true));
        std::mt19937_64 random{GuestWindow};
        auto* const words = reinterpret_cast<u64*>(GuestStart);
        for (u64 i = 0; i < GuestWindow / 8; ++i) {
            words[i] = random();
        }
    }
    void TearDown() override {
        scheduler->Finish();
        scheduler->SetSubmitHook({});
        cache.reset();
        pages.reset();
        StandinEngine::UnmapAllGuest();
        RuntimeTest::TearDown();
    }

    void MakeCache(std::unique_ptr<VideoCore::SparseBinding> sparse = nullptr,
                   AmdGpu::Liverpool* liverpool = nullptr) {
        cache = std::make_unique<VideoCore::BufferCache>(GetInstance(), *scheduler, *runtime,
                                                         liverpool, textures, *pages->manager,
                                                         std::move(sparse));
        scheduler->SetSubmitHook([this](Vulkan::SubmitInfo& info) {
            runtime->FlushBarriers();
            cache->SubmitPendingArenaBinds(info);
        });
    }

    // `size` bytes of `buffer` from `offset`, copied out once the GPU has
    // run everything recorded.
    std::vector<u8> Read(const Buffer& buffer, u64 offset, u64 size) {
        auto* const readback = MakeBuffer(size, MemoryType::HostCached);
        const vk::BufferCopy region{offset, 0, size};
        runtime->CopyBuffer(&buffer, readback, {&region, 1});
        return FinishAndRead(*readback);
    }
    // The page-table entries of `count` pages from `first_page`.
    std::vector<u64> PageTable(u64 first_page, u64 count) {
        const std::vector<u8> bytes = Read(cache->PageTableBuffer(), first_page * 8, count * 8);
        std::vector<u64> entries(count);
        std::memcpy(entries.data(), bytes.data(), bytes.size());
        return entries;
    }
    static std::vector<u8> GuestBytes(u64 address, u64 size) {
        const auto* const bytes = reinterpret_cast<const u8*>(address);
        return {bytes, bytes + size};
    }

    std::unique_ptr<RecordingPageManager> pages =
        std::make_unique<RecordingPageManager>(GuestStart, GuestWindow);
    RecordingTextureCache textures;
    std::unique_ptr<VideoCore::BufferCache> cache;
};

} // namespace ZyrnTest
