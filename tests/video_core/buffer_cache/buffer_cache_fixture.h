// A buffer cache on lavapipe under the validation layer, over a window of
// stand-in guest memory filled with random bytes, a page manager that records
// instead of protecting, and a texture cache that records what it is asked
// and holds the images a test places.
// The rasterizer's pre-submit hook is installed as the renderer installs it.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "guest_memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/buffer_cache/sparse_binding.h"
#include "video_core/buffer_cache/texture_cache_services.h"
#include "video_core/recording_page_protection.h"
#include "video_core/renderer_vulkan/vk_runtime_fixture.h"

namespace ZyrnTest {

// Records what it is asked; answers from the metadata surfaces and images a
// test places, an image standing for requests at the address it is placed at.
class RecordingTextureCache final : public VideoCore::TextureCacheServices {
public:
    struct Call {
        u64 address;
        u64 size;
        VideoCore::ReadbackSource source;
    };
    struct Tiling {
        VideoCore::Image* image;
        std::vector<vk::BufferImageCopy> regions;
        const VideoCore::Buffer* output;
        u64 output_offset;
    };

    bool ResolveReadbacks(u64 address, u64 size, bool gpu_thread,
                          VideoCore::ReadbackSource source) override {
        EXPECT_TRUE(gpu_thread);
        calls.push_back({address, size, source});
        return false;
    }
    std::optional<MetaDataInfo> FindSurfaceMeta(u64 address) override {
        const auto it = metas.find(address);
        return it == metas.end() ? std::nullopt : std::optional{it->second};
    }
    u64 Generation() const override {
        return generation;
    }
    Common::SlotId FindImageFromRange(u64 address, u64, bool gpu_modified_only) override {
        EXPECT_TRUE(gpu_modified_only);
        ++searches;
        const auto it = placed.find(address);
        return it == placed.end() ? Common::SlotId{} : Common::SlotId{it->second};
    }
    VideoCore::Image& GetImage(Common::SlotId id) override {
        return *images.at(id.index);
    }
    void TouchImage(VideoCore::Image& image) override {
        touched.push_back(&image);
    }
    bool TileImage(VideoCore::Image& image, std::span<const vk::BufferImageCopy> regions,
                   const VideoCore::Buffer* output, u64 output_offset) override {
        tilings.push_back({&image, {regions.begin(), regions.end()}, output, output_offset});
        return true;
    }

    // Registers `image` for requests at `address`, as a new image moves the
    // generation on.
    void PlaceImage(u64 address, VideoCore::Image* image) {
        placed[address] = static_cast<u32>(images.size());
        images.push_back(image);
        ++generation;
    }

    std::vector<Call> calls;
    std::map<u64, MetaDataInfo> metas;
    u64 generation = 0;
    u32 searches = 0;
    std::vector<VideoCore::Image*> touched;
    std::vector<Tiling> tilings;

private:
    std::map<u64, u32> placed; // address to index in `images`
    std::vector<VideoCore::Image*> images;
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
