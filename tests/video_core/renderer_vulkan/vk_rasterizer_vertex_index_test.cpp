// Vertex and index buffers: merged guest ranges, null buffers, prepared
// vertex-input blocks, emission through record chunks, the index buffer's
// address, type and range, and the settling of bound buffers and images.
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "core/runtime.h"
#include "support/child_process.h"
#include "support/stderr_capture.h"
#include "texture_cache/guest_descriptors.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_vertex_ranges.h"
#include "disabled_optimizations.h"
#include "vk_draw_state_rig.h"

namespace ZyrnTest {
namespace vk_rasterizer_vertex_index_test {

using Vulkan::VulkanRasterizer;
namespace Reg = Vulkan::Reg;

// Vertex descriptors live in a table in guest memory that user data 0-1 points at.
constexpr u64 TableOffset = 0x8000;
constexpr u64 DataOffset = 0x10000;

AmdGpu::Buffer Sharp(u64 address, u32 stride, u32 records) {
    AmdGpu::Buffer sharp{};
    sharp.base_address = address;
    sharp.stride = stride;
    sharp.num_records = records;
    sharp.data_format = static_cast<u64>(AmdGpu::DataFormat::Format32_32_32_32);
    sharp.num_format = static_cast<u64>(AmdGpu::NumberFormat::Float);
    return sharp;
}

class VertexIndexTest : public DrawStateTest {
protected:
    static constexpr u64 Data = GuestStart + DataOffset;
    static constexpr u64 DataBytes = 0x10000;

    // A pipeline fetching one attribute from each of `sharps`.
    Vulkan::GraphicsPipeline& VertexPipeline(std::span<const AmdGpu::Buffer> sharps) {
        const u64 table = GuestStart + TableOffset;
        EXPECT_TRUE(StandinEngine::WriteBacking(table, sharps.data(), sharps.size_bytes()));
        Shader::Gcn::FetchShaderData fetch;
        for (u32 i = 0; i < sharps.size(); ++i) {
            Shader::Gcn::VertexAttribute attribute{};
            attribute.attribute_index = static_cast<u8>(i);
            attribute.component_count = 4;
            attribute.table_sgpr = 0;
            attribute.table_dword = static_cast<u8>(4 * i);
            fetch.attributes.push_back(attribute);
        }
        const std::array<u32, 2> user_data{static_cast<u32>(table), static_cast<u32>(table >> 32)};
        return MakePipeline(DrawKey(0b1), false, fetch, user_data);
    }
    void SetUp() override {
        DrawStateTest::SetUp();
        // Every guest word names its own address, so bytes read back tell
        // where they came from.
        std::vector<u32> words(DataBytes / 4);
        for (u32 i = 0; i < words.size(); ++i) {
            words[i] = static_cast<u32>(DataOffset) + 4 * i;
        }
        ASSERT_TRUE(StandinEngine::WriteBacking(Data, words.data(), DataBytes));
    }
    // The first word a bound (buffer, offset) holds once the GPU has run
    // what is recorded, read back through a copy.
    u32 HostWord(u64 handle, u64 offset) {
        auto readback = std::make_unique<VideoCore::Buffer>(GetInstance(), 0, 4,
                                                            VideoCore::MemoryType::HostCached, "");
        const vk::Buffer source{reinterpret_cast<VkBuffer>(handle)};
        const vk::Buffer target = readback->Handle();
        scheduler->Record([source, target, offset](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 before{
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &before});
            cmdbuf.copyBuffer(source, target, vk::BufferCopy{offset, 0, 4});
            const vk::MemoryBarrier2 to_host{
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 1, &to_host});
        });
        scheduler->Finish();
        readback->Invalidate(0, 4);
        u32 word = 0;
        std::memcpy(&word, readback->MappedData().data(), 4);
        return word;
    }
    // The guest word at `address`, as SetUp wrote it.
    static u32 GuestWord(u64 address) {
        return static_cast<u32>(address - GuestStart);
    }
    std::vector<DrawCommand> Bind(Vulkan::GraphicsPipeline& pipeline,
                                  const Vulkan::PreparedDraw* prepared = nullptr,
                                  bool forward = true) {
        DrawCommandRecorder recorder{forward};
        EXPECT_TRUE(rasterizer->BindVertexBuffers(pipeline, prepared));
        scheduler->Finish();
        return recorder.commands;
    }
};

TEST_F(VertexIndexTest, NeighbouringBuffersShareOneRangeAndEmptyOnesBindNull) {
    const std::array sharps{
        Sharp(Data, 16, 6),          // [A, A+96)
        Sharp(Data + 16, 16, 6),     // [A+16, A+112): interleaved with the first
        Sharp(Data + 0x1000, 0, 64), // no stride: 64 bytes
        Sharp(Data + 0x1040, 16, 4), // touches the one before
        Sharp(0, 16, 4),             // no address
        Sharp(Data + 0x2000, 16, 0), // no records
    };
    Vulkan::GraphicsPipeline& pipeline = VertexPipeline(sharps);
    const auto commands = Bind(pipeline);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].name, "vertex_input");
    EXPECT_EQ(commands[0].values[0], 6) << "bindings";
    const DrawCommand& bind = commands[1];
    ASSERT_EQ(bind.name, "bind_vertex_buffers");
    ASSERT_EQ(bind.handles.size(), 6u);
    // One host buffer per merged range; each offset holds its buffer's first bytes.
    const auto& h = bind.handles;
    const auto& v = bind.values;
    EXPECT_EQ(h[0], h[1]);
    EXPECT_EQ(v[3] - v[2], 16);
    EXPECT_EQ(h[2], h[3]);
    EXPECT_EQ(v[5] - v[4], 0x40);
    for (u32 i = 0; i < 4; ++i) {
        ASSERT_NE(h[i], 0u);
        EXPECT_EQ(HostWord(h[i], static_cast<u64>(v[2 + i])), GuestWord(sharps[i].base_address))
            << "buffer " << i;
    }
    EXPECT_EQ(h[4], 0u);
    EXPECT_EQ(h[5], 0u);
    EXPECT_EQ(v[6], 0);
    EXPECT_EQ(v[7], 0);
    EXPECT_EQ(rasterizer->num_vertex_buffers, 6u);
    EXPECT_EQ((std::vector<u64>(rasterizer->vertex_buffer_sizes.begin(),
                                rasterizer->vertex_buffer_sizes.begin() + 6)),
              (std::vector<u64>{96, 96, 64, 64, 64, 0}));
    EXPECT_EQ((std::vector<u64>(rasterizer->vertex_buffer_strides.begin(),
                                rasterizer->vertex_buffer_strides.begin() + 6)),
              (std::vector<u64>{16, 16, 0, 16, 16, 16}));

    // Without vertex-input dynamic state: sizes and strides travel with the buffers.
    rasterizer->dynamic_caps.vertex_input = false;
    const auto plain = Bind(pipeline, nullptr, false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].name, "bind_vertex_buffers2");
    ASSERT_EQ(plain[0].values.size(), 2u + 6 * 3);
    std::vector<double> sizes_strides;
    for (u32 i = 0; i < 6; ++i) {
        sizes_strides.push_back(plain[0].values[2 + 3 * i + 1]);
        sizes_strides.push_back(plain[0].values[2 + 3 * i + 2]);
    }
    EXPECT_EQ(sizes_strides, (std::vector<double>{96, 16, 96, 16, 64, 0, 64, 16, 64, 16, 0, 16}));
    EXPECT_EQ(plain[0].handles[4], 0u);
}

TEST_F(VertexIndexTest, NoVertexBuffersStillSetsAnEmptyVertexInput) {
    const auto commands = Bind(MakePipeline(DrawKey(0b1), false));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].name, "vertex_input");
    EXPECT_EQ(commands[0].values, (std::vector<double>{0, 0}));
}

TEST_F(VertexIndexTest, PreparedBlockStandsInForThePipelineQuery) {
    const std::array live{Sharp(Data, 16, 4), Sharp(Data + 16, 16, 4)};
    Vulkan::GraphicsPipeline& pipeline = VertexPipeline(live);
    // The block names other buffers: two interleaved ones in one range.
    const std::array block_sharps{Sharp(Data + 0x3000, 32, 4), Sharp(Data + 0x3010, 32, 4)};
    std::array<vk::VertexInputBindingDescription2EXT, 2> bindings{};
    std::array<vk::VertexInputAttributeDescription2EXT, 2> attributes{};
    for (u32 i = 0; i < 2; ++i) {
        bindings[i].binding = i;
        bindings[i].stride = 32;
        bindings[i].divisor = 1;
        attributes[i].location = i;
        attributes[i].binding = i;
        attributes[i].format = vk::Format::eR32G32B32A32Sfloat;
    }
    const std::array<u8, 2> range_index{0, 0};
    const std::array<Vulkan::VertexRange, 1> ranges{{{Data + 0x3000, Data + 0x3090}}};
    Vulkan::PreparedDraw prepared{};
    prepared.vertex_input = {attributes.data(),
                             bindings.data(),
                             block_sharps.data(),
                             range_index.data(),
                             ranges.data(),
                             2,
                             1,
                             0x1234,
                             true};
    rasterizer->object_motion_draw = true;

    // Both bindings in the block's one range, each at its own buffer's bytes.
    const auto check_bound = [&](const std::vector<DrawCommand>& commands,
                                 std::span<const AmdGpu::Buffer> expected) {
        ASSERT_EQ(commands.size(), 2u);
        const DrawCommand& bind = commands[1];
        ASSERT_EQ(bind.handles.size(), 2u);
        EXPECT_EQ(bind.handles[0], bind.handles[1]);
        for (u32 i = 0; i < 2; ++i) {
            EXPECT_EQ(HostWord(bind.handles[i], static_cast<u64>(bind.values[2 + i])),
                      GuestWord(expected[i].base_address));
        }
    };
    auto commands = Bind(pipeline, &prepared);
    EXPECT_EQ(commands[0].values[3], 32) << "the block's stride";
    check_bound(commands, block_sharps);
    EXPECT_EQ(rasterizer->vertex_buffers_hash, 0x1234u);

    // The pipeline answers when the block does not fit or is switched off.
    const auto live_hash = XXH3_64bits(live.data(), sizeof(live));
    for (int road = 0; road < 3; ++road) {
        SCOPED_TRACE(road);
        prepared.vertex_input.num_attributes = road == 0 ? 1 : 2;
        prepared.vertex_input.valid = road != 1;
        std::optional<DisabledOptimizations> off;
        if (road == 2) {
            off.emplace(Core::OptimizationMask(Core::DisabledOptimization::PreparedVertexInput));
        }
        commands = Bind(pipeline, &prepared);
        EXPECT_EQ(commands[0].values[3], 16) << "the pipeline's stride";
        check_bound(commands, live);
        EXPECT_EQ(rasterizer->vertex_buffers_hash, live_hash);
    }
}

TEST_F(VertexIndexTest, UnmappedVertexRangeSkipsTheDraw) {
    const std::array sharps{Sharp(Data, 16, 4), Sharp(0x20'0000'0000, 16, 4)};
    Vulkan::GraphicsPipeline& pipeline = VertexPipeline(sharps);
    StderrCapture capture;
    EXPECT_FALSE(rasterizer->ResolveVertexBuffers(pipeline, nullptr));
    EXPECT_NE(capture.Text().find("is not mapped memory; draw skipped"), std::string::npos);
}

class DeferredVertexTest : public VertexIndexTest {
protected:
    bool Deferred() const override {
        return true;
    }
};

// An emission of 32 buffers into a chunk with room for its first array
// only: everything moves to the next chunk together, and what is replayed
// is the chunk's copy, not the rasterizer's lists.
TEST_F(DeferredVertexTest, AnEmissionStaysInOneChunkAndCarriesItsArrays) {
    std::vector<AmdGpu::Buffer> sharps;
    for (u32 i = 0; i < VulkanRasterizer::MaxVertexBuffers; ++i) {
        sharps.push_back(Sharp(Data + 0x100 * i, 16, 8));
    }
    Vulkan::GraphicsPipeline& pipeline = VertexPipeline(sharps);
    DrawCommandRecorder recorder;
    ASSERT_TRUE(rasterizer->ResolveVertexBuffers(pipeline, nullptr));
    // The uploads of the resolve may have switched to direct recording.
    scheduler->Flush();
    ASSERT_FALSE(scheduler->IsRecordingDirect());
    const std::vector<u64> offsets(rasterizer->vertex_buffer_offsets.begin(),
                                   rasterizer->vertex_buffer_offsets.end());

    constexpr u64 Headroom = 1032; // what ReserveRecordData keeps free beyond a request
    constexpr u64 Free = 2100;
    const u64 payload = Vulkan::RecordChunk::PayloadSize;
    scheduler->ReserveRecordData(payload - Headroom);
    scheduler->ReserveRecordData(payload - Free);
    rasterizer->EmitVertexBuffers();
    rasterizer->vertex_buffer_offsets.fill(0xDEAD);
    scheduler->Finish();

    const auto input = recorder.Named("vertex_input");
    const auto bind = recorder.Named("bind_vertex_buffers");
    ASSERT_EQ(input.size(), 1u);
    ASSERT_EQ(bind.size(), 1u);
    std::vector<const u8*> arrays;
    for (const DrawCommand* command : {&input[0], &bind[0]}) {
        for (const void* array : command->arrays) {
            arrays.push_back(static_cast<const u8*>(array));
        }
    }
    const auto [low, high] = std::ranges::minmax(arrays);
    EXPECT_LT(static_cast<u64>(high - low), 4096u) << "all four arrays in one chunk";
    EXPECT_NE(arrays[3], reinterpret_cast<const u8*>(rasterizer->vertex_buffer_offsets.data()));
    std::vector<double> expected{0, 32};
    for (u32 i = 0; i < 32; ++i) {
        expected.push_back(static_cast<double>(offsets[i]));
    }
    EXPECT_EQ(bind[0].values, expected);
}

TEST_F(VertexIndexTest, IndexBufferAddressTypeAndRange) {
    struct Case {
        const char* what;
        u32 type;
        u32 base_hi;
        u32 base;
        u32 first_index;
        u32 count;
        u64 address;
        VkIndexType index_type;
    };
    const u32 hi = static_cast<u32>(GuestStart >> 32);
    const u32 lo = static_cast<u32>(Data);
    const Case cases[]{
        {"16-bit", 0, hi, lo, 0, 30, Data, VK_INDEX_TYPE_UINT16},
        {"32-bit from index 10", 1, hi, lo, 10, 30, Data + 40, VK_INDEX_TYPE_UINT32},
        {"type 3 is 32-bit", 3, hi, lo, 0, 3, Data, VK_INDEX_TYPE_UINT32},
        {"base bit 0 ignored", 0, hi, lo | 1, 2, 3, Data + 4, VK_INDEX_TYPE_UINT16},
        {"high base bits above 7 ignored", 0, hi | 0xFF00, lo, 0, 3, Data, VK_INDEX_TYPE_UINT16},
        // 2^30 32-bit indices: 4 GiB, a 32-bit size of 0; cut to the mapped part instead.
        {"clamped to mapped memory", 1, hi, lo + 0x100, 0, 0x4000'0000, Data + 0x100,
         VK_INDEX_TYPE_UINT32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& r = Regs().reg_array;
        r[Reg::VgtDmaIndexType] = c.type;
        r[Reg::VgtDmaBaseHi] = c.base_hi;
        r[Reg::VgtDmaBase] = c.base;
        r[Reg::VgtNumIndices] = c.count;
        DrawCommandRecorder recorder;
        ASSERT_TRUE(rasterizer->BindIndexBuffer(c.first_index));
        scheduler->Finish();
        ASSERT_EQ(recorder.commands.size(), 1u);
        const DrawCommand& bind = recorder.commands[0];
        ASSERT_EQ(bind.values.size(), 2u);
        EXPECT_EQ(bind.values[1], double(c.index_type));
        EXPECT_EQ(HostWord(bind.handles[0], static_cast<u64>(bind.values[0])),
                  GuestWord(c.address));
    }

    // Nothing mapped there, or nothing to draw: the draw is skipped.
    Regs().reg_array[Reg::VgtNumIndices] = 3;
    Regs().reg_array[Reg::VgtDmaBaseHi] = 0x20;
    Regs().reg_array[Reg::VgtDmaBase] = 0;
    StderrCapture capture;
    EXPECT_FALSE(rasterizer->ResolveIndexBuffer(0));
    EXPECT_NE(
        capture.Text().find("Index buffer at 0x2000000000 is not mapped memory; draw skipped"),
        std::string::npos);
    Regs().reg_array[Reg::VgtDmaBaseHi] = hi;
    Regs().reg_array[Reg::VgtNumIndices] = 0;
    EXPECT_FALSE(rasterizer->ResolveIndexBuffer(0));
}

TEST(BoundBufferAccess, StageByKindAccessByWrites) {
    struct Case {
        bool compute;
        bool written;
        u64 stage;
        u64 access;
    };
    // Compute shader 0x800, all graphics 0x8000; shader read 0x20, write 0x40.
    for (const Case& c : {Case{true, false, 0x800, 0x20}, Case{true, true, 0x800, 0x60},
                          Case{false, false, 0x8000, 0x20}, Case{false, true, 0x8000, 0x60}}) {
        const auto [stage, access] = VulkanRasterizer::BoundBufferAccess(c.compute, c.written);
        EXPECT_EQ(static_cast<u64>(stage), c.stage);
        EXPECT_EQ(static_cast<u64>(access), c.access);
    }
}

TEST_F(VertexIndexTest, ResetBindingsDeclaresBuffersAndClearsImageMarks) {
    auto& cache = rasterizer->GetBufferCache();
    const auto [written, written_offset] = cache.ObtainBuffer(Data, 256, true, false);
    const auto [read, read_offset] = cache.ObtainBuffer(Data + 0x4000, 256, false, false);
    ASSERT_NE(written, nullptr);
    ASSERT_NE(read, nullptr);
    runtime->FlushBarriers();
    ASSERT_FALSE(runtime->IsBufferAccessed(read, read_offset, 256, true));
    ASSERT_FALSE(runtime->IsBufferAccessed(written, written_offset, 256, true));
    rasterizer->bound_buffers.push_back({written, written_offset, 256, 1});
    rasterizer->bound_buffers.push_back({read, read_offset, 256, 0});
    rasterizer->buffer_access_pending = true;

    auto& textures = rasterizer->GetTextureCache();
    VideoCore::TextureCache::ImageDesc desc{
        VideoCore::ImageInfo{ColorTarget({.address = GuestStart + (2ull << 20)}), {}},
        VideoCore::ImageViewInfo{ColorTarget({.address = GuestStart + (2ull << 20)})},
        VideoCore::TextureCache::BindingType::RenderTarget};
    const Common::SlotId image = textures.FindImage(desc, false);
    ASSERT_TRUE(image);
    textures.GetImage(image).binding.target_bound = 1;
    textures.GetImage(image).binding.texture_bound = 1;
    ASSERT_TRUE(rasterizer->AppendBoundImage(image));

    rasterizer->ResetBindings(true);
    EXPECT_TRUE(runtime->IsBufferAccessed(written, written_offset, 256, false)) << "a write";
    EXPECT_FALSE(runtime->IsBufferAccessed(read, read_offset, 256, false)) << "a read only";
    EXPECT_TRUE(runtime->IsBufferAccessed(read, read_offset, 256, true));
    EXPECT_EQ(std::bit_cast<u32>(textures.GetImage(image).binding), 0u);
    EXPECT_TRUE(rasterizer->bound_buffers.empty());
    EXPECT_TRUE(rasterizer->bound_images.empty());
    EXPECT_FALSE(rasterizer->buffer_access_pending);
}

// The texture-bind helper's fork resolves a draw's vertex and index buffers
// while the helper binds; run with the helper.
class EarlyResolveChild : public VertexIndexTest {
protected:
    // What the draw emits from what was resolved last: the vertex input,
    // then the first word each bound vertex buffer holds, then the index
    // type and the first word of the index buffer. Small buffers are staged
    // anew by every resolve, so offsets themselves differ.
    std::vector<double> Emitted() {
        DrawCommandRecorder recorder;
        rasterizer->EmitVertexBuffers();
        rasterizer->EmitIndexBuffer();
        scheduler->Finish();
        const auto input = recorder.Named("vertex_input");
        const auto vertices = recorder.Named("bind_vertex_buffers");
        const auto index = recorder.Named("bind_index_buffer");
        EXPECT_EQ(input.size(), 1u);
        EXPECT_EQ(vertices.size(), 1u);
        EXPECT_EQ(index.size(), 1u);
        if (input.size() != 1 || vertices.size() != 1 || index.size() != 1) {
            return {};
        }
        std::vector<double> seen = input[0].values;
        for (std::size_t i = 0; i < vertices[0].handles.size(); ++i) {
            seen.push_back(HostWord(vertices[0].handles[i],
                                    static_cast<u64>(vertices[0].values[2 + i])));
        }
        seen.push_back(index[0].values[1]);
        seen.push_back(HostWord(index[0].handles[0], static_cast<u64>(index[0].values[0])));
        return seen;
    }
};

// A fork carries out the draw's request, to the bindings the draw would
// resolve itself after its render-pass begin, and reports a range it cannot
// bind; with bit 35, or a draw that does not fork, the request is left to
// the draw.
TEST_F(EarlyResolveChild, AForkResolvesVertexAndIndexBuffersUnlessBit35) {
    ZYRN_CHILD_ONLY();
    ASSERT_TRUE(rasterizer->GetBindHelper().Enabled());
    const std::array sharps{Sharp(Data, 16, 4), Sharp(Data + 0x100, 16, 4)};
    Vulkan::GraphicsPipeline& pipeline = VertexPipeline(sharps);
    auto& r = Regs().reg_array;
    r[Reg::VgtDmaIndexType] = 0;
    r[Reg::VgtDmaBaseHi] = static_cast<u32>(Data >> 32);
    r[Reg::VgtDmaBase] = static_cast<u32>(Data + 0x200);
    r[Reg::VgtNumIndices] = 6;
    // The first resolve gives the ranges their host buffers for good.
    for (int warm = 0; warm < 2; ++warm) {
        ASSERT_TRUE(rasterizer->ResolveVertexBuffers(pipeline, nullptr));
        ASSERT_TRUE(rasterizer->ResolveIndexBuffer(2));
    }
    const std::vector<double> serial = Emitted();
    ASSERT_FALSE(serial.empty());
    rasterizer->ResetBindings(false);

    using Core::DisabledOptimization;
    struct Case {
        const char* what;
        u64 disabled;
        bool early;
    };
    for (const Case& c :
         {Case{"fork", 0, true},
          Case{"bit 35", Core::OptimizationMask(DisabledOptimization::EarlyVertexResolve), false},
          Case{"no fork", Core::OptimizationMask(DisabledOptimization::TextureHelper), false}}) {
        SCOPED_TRACE(c.what);
        DisabledOptimizations off{c.disabled};
        rasterizer->num_vertex_buffers = 0;
        rasterizer->index_buffer = {};
        rasterizer->RequestEarlyResolve(pipeline, nullptr, true, 2);
        ASSERT_TRUE(rasterizer->BindResources(pipeline));
        const std::optional<bool> resolved = rasterizer->TakeEarlyResolve();
        rasterizer->ResetBindings(false);
        ASSERT_EQ(resolved.has_value(), c.early);
        if (!c.early) {
            EXPECT_EQ(rasterizer->num_vertex_buffers, 0u);
            EXPECT_EQ(rasterizer->index_buffer.handle, vk::Buffer{});
            continue;
        }
        EXPECT_TRUE(*resolved);
        EXPECT_EQ(Emitted(), serial);
    }
    // An index buffer outside mapped memory: the fork reports the draw skipped.
    r[Reg::VgtDmaBaseHi] = 0x20;
    rasterizer->RequestEarlyResolve(pipeline, nullptr, true, 0);
    ASSERT_TRUE(rasterizer->BindResources(pipeline));
    EXPECT_EQ(rasterizer->TakeEarlyResolve(), std::optional<bool>{false});
    EXPECT_EQ(rasterizer->TakeEarlyResolve(), std::nullopt) << "a request is taken once";
    rasterizer->ResetBindings(false);
}

TEST(EarlyResolve, RunsWithTheHelper) {
    const ChildResult result = RunTestInChild(
        "EarlyResolveChild.AForkResolvesVertexAndIndexBuffersUnlessBit35",
        {{"ZYRN_TEXTURE_HELPER", "1"}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

} // namespace vk_rasterizer_vertex_index_test
} // namespace ZyrnTest
