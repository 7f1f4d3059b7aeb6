/*
 * Checks what the rasterizer binds for a draw or dispatch: which descriptors it writes, in which
 * order, and what it pushes. A test fills Shader::Info records, hands them to the fixture's Bind
 * by stage slot (0 fragment, 3 vertex, 5 compute in the calls here) and reads the outcome from
 * Writes(), PushOffset() and the rasterizer's push data. Registers, caches and runtime switches
 * outlive a single Bind, so the steps inside a test depend on what ran before them. Several tests
 * then pass the same stages to RecordThroughPipeline, which holds the writes against a pipeline
 * layout.
 */
#include <bit>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/amdgpu/packet_builder.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "camera_block.h"
#include "vk_binding_fixture.h"

namespace ZyrnTest {
namespace vk_rasterizer_binding_test {

using Shader::BufferKind;
using Shader::SwStage;
using Type = vk::DescriptorType;

constexpr u64 NoBuffer = 0;

// One expected descriptor write. The model is built in binding order, so entry i is compared with
// Writes()[i].
struct ModelWrite {
    u32 binding;
    Type type;
    u32 count;
};

// One stage of random resources; every descriptor binds without guest data
// (unresolvable buffers, the GDS, zero textures, zero samplers).
Shader::Info RandomStage(std::mt19937& random, SwStage stage, const std::array<u32, 16>& user_data,
                         u32 push_words) {
    Shader::Info info{};
    info.sw_stage = stage;
    // Gives each stage of a round its own hash, such as 0x1003 for stage 3.
    info.pgm_hash = 0x1000 + static_cast<u64>(stage);
    info.user_data = user_data;
    // The modulo bounds the counts: up to three buffers here, and up to two images and two
    // samplers below. Zero is a valid outcome for each.
    for (u32 i = random() % 4; i > 0; --i) {
        Shader::BufferResource buffer{};
        if (random() % 2 == 0) {
            buffer.kind = BufferKind::GdsBuffer;
        } else {
            // Marking one word of the descriptor as having no location is enough to make the whole
            // buffer unresolvable.
            buffer.sharp_locations[1] = Shader::NoSharpLocation;
        }
        EXPECT_TRUE(info.buffers.push_back(buffer));
    }
    for (u32 i = random() % 3; i > 0; --i) {
        Shader::ImageResource image{};
        image.is_written = random() % 2 == 0;
        EXPECT_TRUE(info.images.push_back(image));
    }
    for (u32 i = random() % 3; i > 0; --i) {
        EXPECT_TRUE(info.samplers.push_back({}));
    }
    // Loops on the bit count instead of a fixed number of picks, because picking the same register
    // twice adds no bit. push_words must not exceed 16 or the loop cannot end; the caller passes
    // at most 3.
    while (std::popcount(info.user_data_mask) < static_cast<int>(push_words)) {
        info.user_data_mask |= 1u << (random() % 16);
    }
    return info;
}

// Five graphics slots, some empty: numbers run across the present stages in
// slot order, per stage buffers, then images, then samplers; user data is
// pushed in the same order; the pipeline's own layout accepts the writes.
TEST_F(BindingTest, NumbersRunAcrossPresentStagesAsTheLayoutCountsThem) {
    // The fixed seed replays the same sixteen layouts on each run, so a failing round number can
    // be reproduced.
    std::mt19937 random{7};
    std::array<std::array<u32, 16>, 5> user_data{};
    for (u32 slot = 0; slot < 5; ++slot) {
        for (u32 word = 0; word < 16; ++word) {
            // Encodes where the word came from: slot 3, register 5 holds 0x305. A word pushed from
            // the wrong slot or register therefore shows up as a different value.
            user_data[slot][word] = slot << 8 | word;
        }
    }
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        std::array<Shader::Info, 5> stages{};
        // The sixth entry is the compute slot and stays null, as these rounds model a draw.
        std::array<Shader::Info*, 6> infos{};
        std::vector<ModelWrite> model;
        std::vector<u32> pushed;
        // Declared outside the slot loop so numbering carries on between stages. If one stage
        // takes bindings 0 to 2, the next present stage starts at 3, whatever the gap between
        // their slots.
        u32 binding = 0;
        for (u32 slot = 0; slot < 5; ++slot) {
            // An empty slot keeps its null pointer in infos and consumes neither a binding number
            // nor a push word.
            if (random() % 3 == 0) {
                continue;
            }
            stages[slot] = RandomStage(random, static_cast<SwStage>(slot), user_data[slot],
                                       random() % 4);
            infos[slot] = &stages[slot];
            for (std::size_t i = 0; i < stages[slot].buffers.size(); ++i) {
                model.push_back({binding++, Type::eStorageBuffer, 1});
            }
            for (const Shader::ImageResource& image : stages[slot].images) {
                model.push_back(
                    {binding++, image.is_written ? Type::eStorageImage : Type::eSampledImage, 1});
            }
            for (std::size_t i = 0; i < stages[slot].samplers.size(); ++i) {
                model.push_back({binding++, Type::eSampler, 1});
            }
            // Clearing the lowest set bit each time visits registers in ascending order: mask
            // 0b10010 pushes register 1, then register 4.
            for (u32 mask = stages[slot].user_data_mask; mask != 0; mask &= mask - 1) {
                pushed.push_back(user_data[slot][std::countr_zero(mask)]);
            }
        }
        ASSERT_TRUE(Bind(infos));
        // Fatal on mismatch, because the loop below indexes Writes() by the model's size.
        ASSERT_EQ(Writes().size(), model.size());
        for (std::size_t i = 0; i < model.size(); ++i) {
            EXPECT_EQ(Writes()[i].dstBinding, model[i].binding) << i;
            EXPECT_EQ(Writes()[i].descriptorType, model[i].type) << i;
            EXPECT_EQ(Writes()[i].descriptorCount, model[i].count) << i;
        }
        const auto& words = rasterizer->PushData().words;
        for (std::size_t i = 0; i < 16; ++i) {
            // User data starts at word 4, after the four viewport values. Five stages of at most
            // three words fill at most 15 of the 16 places, and the rest must read zero even when
            // an earlier round pushed more.
            EXPECT_EQ(words[4 + i], i < pushed.size() ? pushed[i] : 0u) << "user data " << i;
        }
        RecordThroughPipeline(infos);
    }
}

// One guest descriptor with the outcome expected from Bind. A null log means that the row makes no
// claim about the log; otherwise the text must occur somewhere in what Bind printed.
struct GuestCase {
    const char* what;
    AmdGpu::Buffer sharp;
    u64 address; // NoBuffer: a null binding
    u64 size;
    u8 push_offset;
    const char* log;
};

TEST_F(BindingTest, GuestBuffersBindTheirRangeOrANullBuffer) {
    const u64 end = GuestStart + GuestWindow;
    // Apart from its type this is an ordinary 32-byte descriptor, so only the type can be the
    // cause of the null binding.
    AmdGpu::Buffer typed = BufferSharp(GuestStart, 4, 8);
    typed.type = 2;
    // Recorded as mapped, never backed: a range over 4 GiB clamps to itself.
    const u64 far = GuestStart + 1_GiB;
    // The last row asks for 0x14000000 records of 16 bytes, which is 5368709120 bytes or 5 GiB.
    // The 8 GiB mapping covers that in full, so clamping cannot shrink it and the size limit
    // itself is what gets tested.
    ASSERT_TRUE(StandinEngine::MapGuest(far, 8_GiB, false));
    // Sizes are stride times records, except that stride 0 counts records as bytes: 16 x 10 gives
    // 160, while stride 0 with 100 records gives 100. The clamped row starts 64 bytes before the
    // end of the window and asks for 128, so 64 remain.
    const std::vector<GuestCase> cases{
        {"no records", BufferSharp(GuestStart, 4, 0), NoBuffer, 0, 0, nullptr},
        {"no address", BufferSharp(0, 4, 8), NoBuffer, 0, 0, nullptr},
        {"not a buffer", typed, NoBuffer, 0, 0, nullptr},
        {"stride 16, 10 records", BufferSharp(GuestStart + 0x100, 16, 10), GuestStart + 0x100,
         160, 0, nullptr},
        {"stride 0", BufferSharp(GuestStart + 0x200, 0, 100), GuestStart + 0x200, 100, 0,
         nullptr},
        {"two bytes past alignment", BufferSharp(GuestStart + 0x302, 0, 64), GuestStart + 0x302,
         64, 2, "isn't dword aligned"},
        {"runs past mapped memory", BufferSharp(end - 64, 1, 128), end - 64, 64, 0,
         "Clamped size from 128 to 64 for stage 0x77"},
        {"over 4 GiB", BufferSharp(far, 16, 0x14000000), NoBuffer, 0, 0,
         "Buffer of 5368709120 bytes in shader 0x77: bound as a null buffer"},
    };
    for (const GuestCase& c : cases) {
        SCOPED_TRACE(c.what);
        Shader::Info info = StageInfo(SwStage::Vertex, 0x77);
        // Written: the arena road, whose offsets follow the address.
        ASSERT_TRUE(info.buffers.push_back(InlineBuffer(c.sharp, BufferKind::Guest, true)));
        // A fresh capture per row, opened before Bind, keeps a message from an earlier row from
        // satisfying this one.
        StderrCapture log;
        ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, &info}));
        ASSERT_EQ(Writes().size(), 1u);
        const vk::DescriptorBufferInfo& bound = *Writes()[0].pBufferInfo;
        EXPECT_EQ(PushOffset(0), c.push_offset);
        if (c.log != nullptr) {
            EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
        }
        if (c.address == NoBuffer) {
            EXPECT_EQ(bound.buffer, vk::Buffer{});
            // Vulkan requires the whole-size range when a descriptor names no buffer.
            EXPECT_EQ(bound.range, VK_WHOLE_SIZE);
            continue;
        }
        // Looks the same range up again to learn which buffer and offset the cache gave it. This
        // must follow Bind and match its written flag to be comparable.
        const auto [buffer, offset] = rasterizer->GetBufferCache().ObtainBuffer(
            c.address, static_cast<u32>(c.size), true, false);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(bound.buffer, buffer->Handle());
        // The binding starts at the aligned address below the data and grows by the same amount.
        // For address 0x302 past the start it begins two bytes earlier at 0x300, covers 64 + 2 =
        // 66 bytes, and the 2 is pushed.
        EXPECT_EQ(bound.offset, offset - c.push_offset);
        EXPECT_EQ(bound.range, c.size + c.push_offset);
        RecordThroughPipeline({nullptr, nullptr, nullptr, &info});
    }
}

TEST_F(BindingTest, AddressModesPatchTheWordsBeforeTheRangeIsTaken) {
    // High bits: the stride comes from the patch word.
    Shader::Info info = StageInfo(SwStage::Vertex, 1);
    Shader::BufferResource high =
        InlineBuffer(BufferSharp(GuestStart + 0x400, 0, 8), BufferKind::Guest, true);
    high.sharp_pattern = Shader::SharpPattern::StridePatch;
    // Places a stride of 16 in the upper half of the word, so 8 records span 8 x 16 = 128 bytes.
    // If the patch came after the range was computed, stride 0 would give only 8 bytes.
    high.stride_bits = 16u << 16;
    // Biased: the low 40 bits wrap past 2^40 onto the program base; the
    // stride above them stays.
    Shader::BufferResource biased =
        InlineBuffer(BufferSharp((u64{1} << 40) - 0x800, 4, 8), BufferKind::Guest, true);
    biased.sharp_pattern = Shader::SharpPattern::InlineCbuf;
    // Adding this base to 2^40 - 0x800 gives 2^40 + GuestStart + 0x800, and dropping the carry
    // leaves GuestStart + 0x800. A carry leaking upward would disturb the stride of 4 and with it
    // the expected 32 bytes.
    info.pgm_base = GuestStart + 0x1000;
    ASSERT_TRUE(info.buffers.push_back(high));
    ASSERT_TRUE(info.buffers.push_back(biased));
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, &info}));
    // Compares a write with the cache's own answer for the range. Both addresses are dword
    // aligned, so the offset needs no correction here.
    const auto expect = [&](u32 write, u64 address, u64 size) {
        const auto [buffer, offset] =
            rasterizer->GetBufferCache().ObtainBuffer(address, static_cast<u32>(size), true, false);
        EXPECT_EQ(Writes()[write].pBufferInfo->buffer, buffer->Handle());
        EXPECT_EQ(Writes()[write].pBufferInfo->offset, offset);
        EXPECT_EQ(Writes()[write].pBufferInfo->range, size);
    };
    expect(0, GuestStart + 0x400, 128);
    expect(1, GuestStart + 0x800, 32);
}

TEST_F(BindingTest, FixedBuffersAndStreamCopiesBindWhatTheirKindNames) {
    VideoCore::BufferCache& cache = rasterizer->GetBufferCache();
    Shader::Info info = StageInfo(SwStage::Fragment, 2);
    info.flat_user_data = {11, 22, 33, 44, 55};
    // The order of this list fixes the write indices used below: 0 is the flat data, 1 to 3 are
    // the buffers bound whole, and 4 is the clip planes.
    for (const BufferKind kind : {BufferKind::Flatbuf, BufferKind::BdaPagetable,
                                  BufferKind::FaultBuffer, BufferKind::GdsBuffer,
                                  BufferKind::ClipPlanes}) {
        ASSERT_TRUE(info.buffers.push_back(InlineBuffer({}, kind)));
    }
    // Confirms that the binding points into the stream buffer, then copies the bound range out
    // through its mapping. The size of the returned vector checks the range along with the
    // contents.
    const auto stream_bytes = [&](const vk::DescriptorBufferInfo& bound) {
        EXPECT_EQ(bound.buffer, cache.GetStreamBuffer().Handle());
        const u8* data = cache.GetStreamBuffer().MappedData().data() + bound.offset;
        return std::vector<u8>(data, data + bound.range);
    };
    const auto bytes_of = [](std::span<const u32> words) {
        const auto* data = reinterpret_cast<const u8*>(words.data());
        return std::vector<u8>(data, data + words.size_bytes());
    };

    // No clip plane enabled: a null binding.
    ASSERT_TRUE(Bind({&info}));
    EXPECT_EQ(stream_bytes(*Writes()[0].pBufferInfo), bytes_of(info.flat_user_data));
    // Listed in the same order as their kinds above, so entry i belongs to write 1 + i.
    const std::array<const VideoCore::Buffer*, 3> whole{&cache.PageTableBuffer(),
                                                        &cache.FaultBuffer(), &cache.GdsBuffer()};
    for (u32 i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(*Writes()[1 + i].pBufferInfo,
                  (vk::DescriptorBufferInfo{whole[i]->Handle(), 0, whole[i]->SizeBytes()}));
    }
    EXPECT_EQ(Writes()[4].pBufferInfo->buffer, vk::Buffer{});

    // One enabled: all six planes.
    std::array<u32, 24> planes{};
    for (u32 i = 0; i < planes.size(); ++i) {
        // Registers hold raw bits, so the floats are stored by bit pattern. The values 0, 0.5, 1
        // and so on up to 11.5 are all different, which exposes a swapped or shifted plane.
        planes[i] = std::bit_cast<u32>(0.5f * static_cast<float>(i));
    }
    std::copy(planes.begin(), planes.end(), regs.reg_array.begin() + 0xA16F);
    // One enable bit must bring in all 24 words, 96 bytes, and not just the 16 bytes of a single
    // plane. The shader info is unchanged; the new register values alone turn the null binding
    // into a copy.
    regs.reg_array[0xA204] = 1u << 4;
    ASSERT_TRUE(Bind({&info}));
    EXPECT_EQ(stream_bytes(*Writes()[4].pBufferInfo), bytes_of(planes));
    RecordThroughPipeline({&info});
}

TEST_F(BindingTest, SharedMemoryIsZeroedForEveryGroupOfTheDispatch) {
    // The compute registers of the graphics queue: LDS_SIZE 3 (1536 bytes
    // per group) and a 2 x 3 x 1 dispatch.
    const std::vector<u32> packets = [] {
        // The size field starts at bit 15 and counts units of 512 bytes, so 3 means 1536.
        std::vector<u32> out = MakeSetRegs(AmdGpu::PM4ItOpcode::SetShReg, 0x213, {3u << 15});
        const std::vector<u32> dispatch =
            MakePacket(AmdGpu::PM4ItOpcode::DispatchDirect, {2, 3, 1, 1});
        out.insert(out.end(), dispatch.begin(), dispatch.end());
        return out;
    }();
    auto* const dcb = reinterpret_cast<u32*>(GuestStart + 0x8000);
    std::memcpy(dcb, packets.data(), packets.size() * 4);
    // The packets have to be processed before Bind, which takes the group size and dispatch
    // dimensions from the state they leave behind.
    SubmitAndWait({dcb, packets.size()});
    VideoCore::StreamBuffer& stream = rasterizer->GetBufferCache().GetStreamBuffer();
    // Nothing else uses the stream buffer yet: fill it with non-zero bytes.
    std::memset(stream.MappedData().data(), 0xCD, stream.MappedData().size());

    Shader::Info info = StageInfo(SwStage::Compute, 3);
    ASSERT_TRUE(info.buffers.push_back(InlineBuffer({}, BufferKind::SharedMemory)));
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, nullptr, nullptr, &info}));
    const vk::DescriptorBufferInfo& bound = *Writes()[0].pBufferInfo;
    // 2 x 3 x 1 is 6 groups, so 6 x 1536 = 9216 bytes. Sizing for a single group would give 1536.
    ASSERT_EQ(bound.range, 6u * 1536);
    const std::span<const u8> bytes = stream.MappedData().subspan(bound.offset, bound.range);
    // The 0xCD fill makes this meaningful: zeros in the range can only have been written by Bind.
    EXPECT_TRUE(std::ranges::all_of(bytes, [](u8 byte) { return byte == 0; }));
}

// A viewport enable mask with the four push words it should produce. The pushed order puts both
// offsets first, whereas the registers alternate scale and offset for each axis.
struct PushCase {
    const char* what;
    u32 vte;
    std::array<float, 4> expected; // x offset, y offset, x scale, y scale
};

TEST_F(BindingTest, ViewportValuesArePushedOnlyWhereTheirEnableIsSet) {
    const std::array<float, 4> scale_offset{2.0f, 3.0f, 4.0f, 5.0f}; // xs, xo, ys, yo
    for (u32 i = 0; i < 4; ++i) {
        regs.reg_array[0xA10F + i] = std::bit_cast<u32>(scale_offset[i]);
    }
    // A disabled offset is pushed as 0 and a disabled scale as 1, which leaves positions
    // unchanged. Bits 0 to 3 follow the order of scale_offset, so 0x9 selects entries 0 and 3: x
    // scale 2 and y offset 5.
    for (const PushCase& c : {PushCase{"none", 0, {0.0f, 0.0f, 1.0f, 1.0f}},
                              PushCase{"all", 0x3F, {3.0f, 5.0f, 2.0f, 4.0f}},
                              PushCase{"x scale, y offset", 0x9, {0.0f, 5.0f, 2.0f, 1.0f}}}) {
        SCOPED_TRACE(c.what);
        regs.reg_array[0xA206] = c.vte;
        Shader::Info info = StageInfo(SwStage::Vertex, 4);
        ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, &info}));
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_EQ(std::bit_cast<float>(rasterizer->PushData().words[i]), c.expected[i]);
        }
    }
}

// Beyond what the push block and the buffer lists hold the draw is skipped
// with a log line, before anything is bound.
TEST_F(BindingTest, BindingsBeyondThePushBlockOrBufferListsSkipTheDraw) {
    std::array<u32, 16> words{};
    struct Case {
        const char* what;
        std::array<u32, 2> masks;
        std::array<u32, 2> buffers;
        bool bound;
    };
    // Both limits count across the stages together: 8 + 8 = 16 words and 20 + 20 = 40 buffers
    // still fit, while 9 + 8 = 17 or 21 + 20 = 41 do not. Bit 16 fails with only one word in use,
    // because user data has registers 0 to 15.
    for (const Case& c : {Case{"16 words, 40 buffers", {0xFF, 0xFF00}, {20, 20}, true},
                          Case{"17 words", {0x1FF, 0xFF00}, {0, 0}, false},
                          Case{"register 16", {1u << 16, 0}, {0, 0}, false},
                          Case{"41 buffers", {0, 0}, {21, 20}, false}}) {
        SCOPED_TRACE(c.what);
        std::array<Shader::Info, 2> stages{StageInfo(SwStage::Fragment, 5),
                                           StageInfo(SwStage::Vertex, 6)};
        for (u32 s = 0; s < 2; ++s) {
            stages[s].user_data = words;
            stages[s].user_data_mask = c.masks[s];
            for (u32 i = 0; i < c.buffers[s]; ++i) {
                // GDS buffers need no guest memory, so nothing but their number can influence the
                // result.
                ASSERT_TRUE(stages[s].buffers.push_back(InlineBuffer({}, BufferKind::GdsBuffer)));
            }
        }
        StderrCapture log;
        EXPECT_EQ(Bind({&stages[0], nullptr, nullptr, &stages[1]}), c.bound);
        // Checked in both directions: a refused draw must print the line, and an accepted one must
        // not.
        EXPECT_EQ(log.Text().find("draw skipped") != std::string::npos, !c.bound) << log.Text();
    }
}

TEST_F(BindingTest, OnlyA864ByteBufferOfAGBufferPassReachesTheCameraHook) {
    // The two blocks differ in their first projection value, 1.5 against 2.5, which tells later
    // which of them was read.
    WriteCameraBlock(GuestStart + 0x900, {.proj = {1.5f, 1.0f, 1.0001f, -0.10001f}});
    WriteCameraBlock(GuestStart + 0xD00, {.proj = {2.5f, 1.0f, 1.0001f, -0.10001f}});
    Vulkan::CameraMotion& camera = rasterizer->GetCameraMotion();
    Shader::Info info = StageInfo(SwStage::Vertex, 7);
    ASSERT_TRUE(info.buffers.push_back(InlineBuffer(BufferSharp(GuestStart + 0x900, 0, 864))));
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, &info}));
    EXPECT_FALSE(camera.constants_seen) << "not a G-buffer pass";
    EXPECT_NE(Writes()[0].pBufferInfo->buffer, vk::Buffer{}) << "bound as usual";
    rasterizer->gbuffer_pass = true;
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, &info}));
    EXPECT_TRUE(camera.constants_seen);
    EXPECT_EQ(camera.current_camera.proj[0], 1.5f);
    // The display pass sits between the two binds so that constants_seen no longer carries the
    // result of the 864-byte buffer when the 865-byte one is tried.
    camera.OnDisplayPass({});
    info.buffers[0] = InlineBuffer(BufferSharp(GuestStart + 0xD00, 0, 865));
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, &info}));
    EXPECT_FALSE(camera.constants_seen) << "865 bytes";
    // Still the value of the first block; 2.5 would mean that the oversized buffer had been read
    // after all.
    EXPECT_EQ(camera.current_camera.proj[0], 1.5f);
}

TEST_F(BindingTest, PreparedStagesServeOnlyTheInfoTheyWerePreparedFor) {
    Shader::Info info = StageInfo(SwStage::Vertex, 8);
    ASSERT_TRUE(info.buffers.push_back(InlineBuffer(BufferSharp(GuestStart + 0x100, 0, 16))));
    // Differs from the descriptor in user data, 32 bytes against 16, so the bound range reveals
    // which source Bind used.
    const AmdGpu::Buffer prepared_sharp = BufferSharp(GuestStart + 0x200, 0, 32);
    draw = {};
    draw.num_stages = 1;
    draw.stages[0].info = &info;
    draw.stages[0].buffers = &prepared_sharp;
    draw.stages[0].num_buffers = 1;
    rasterizer->SetPreparedDraw(&draw);
    ASSERT_EQ(rasterizer->FindPreparedStage(info), &draw.stages[0]);
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, &info}));
    EXPECT_EQ(Writes()[0].pBufferInfo->range, 32u) << "the prepared descriptor";

    // Bit 12 switches prepared stages off. The lookup then finds nothing, and Bind falls back to
    // reading the descriptor from user data.
    __atomic_store_n(&runtime_disabled_optimizations, u64{1} << 12, __ATOMIC_RELAXED);
    EXPECT_EQ(rasterizer->FindPreparedStage(info), nullptr);
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, &info}));
    EXPECT_EQ(Writes()[0].pBufferInfo->range, 16u) << "user data";
    // Must be cleared before the next check, or the lookup would fail because of the switch and
    // not because of the changed sampler count.
    __atomic_store_n(&runtime_disabled_optimizations, 0, __ATOMIC_RELAXED);

    ASSERT_TRUE(info.samplers.push_back({}));
    EXPECT_EQ(rasterizer->FindPreparedStage(info), nullptr) << "prepared for other counts";
    // The rasterizer keeps a pointer to the draw, whose stage points at the local info and
    // descriptor. It has to be dropped before they go out of scope.
    rasterizer->SetPreparedDraw(nullptr);
}

TEST_F(BindingTest, WrittenBuffersAreRecordedAndDirectMemoryFlagsTheFaultBuffer) {
    Shader::Info info = StageInfo(SwStage::Compute, 9);
    ASSERT_TRUE(info.buffers.push_back(
        InlineBuffer(BufferSharp(GuestStart + 0x1000, 4, 16), BufferKind::Guest, true)));
    ASSERT_TRUE(info.buffers.push_back(InlineBuffer(BufferSharp(GuestStart + 0x2000, 4, 16))));
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, nullptr, nullptr, &info}));
    ASSERT_EQ(rasterizer->bound_buffers.size(), 2u);
    // Entries follow binding order, so index 0 is the written buffer and index 1 the read-only
    // one. Each covers 4 x 16 = 64 bytes.
    EXPECT_EQ(rasterizer->bound_buffers[0].written, 1);
    EXPECT_EQ(rasterizer->bound_buffers[0].size, 64u);
    EXPECT_EQ(rasterizer->bound_buffers[1].written, 0);
    EXPECT_TRUE(rasterizer->GetBufferCache().IsRegionGpuModified(GuestStart + 0x1000, 64));
    EXPECT_FALSE(rasterizer->FaultBufferPending());
    // The flag is the only change before the second Bind, so it alone accounts for the fault
    // buffer becoming pending.
    info.uses_dma = true;
    ASSERT_TRUE(Bind({nullptr, nullptr, nullptr, nullptr, nullptr, &info}));
    EXPECT_TRUE(rasterizer->FaultBufferPending());
}

TEST_F(BindingTest, SceneDrawsBiasTheirSamplersExceptDepthCompares) {
    rasterizer->GetUpscaler().scene_mip_bias = 0.5f;
    Shader::Info info = StageInfo(SwStage::Fragment, 10);
    ASSERT_TRUE(info.samplers.push_back({}));
    Shader::SamplerResource compare{};
    compare.is_depth = true;
    ASSERT_TRUE(info.samplers.push_back(compare));
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    const AmdGpu::Sampler zero{};
    // Asks the cache for the samplers Bind is expected to pick. Comparing handles works because
    // equal parameters return the same sampler.
    const vk::Sampler biased = cache.GetSampler(zero, {}, false, 0.5f);
    const vk::Sampler plain = cache.GetSampler(zero, {}, false, 0.0f);
    const vk::Sampler compared = cache.GetSampler(zero, {}, true, 0.0f);
    // If these two were the same handle, the checks below could not tell a biased sampler from an
    // unbiased one.
    ASSERT_NE(biased, plain);

    // Stays open over two scene binds, so a second print would break the exact comparison.
    StdoutCapture out;
    // Five color target bits make this a scene draw; 0x0F further down has four and gets no bias.
    ASSERT_TRUE(Bind({&info}, 0x1F));
    EXPECT_EQ(rasterizer->SceneLodBias(), 0.5f);
    EXPECT_EQ(Writes()[0].pImageInfo->sampler, biased);
    EXPECT_EQ(Writes()[1].pImageInfo->sampler, compared);
    ASSERT_TRUE(Bind({&info}, 0x1F));
    EXPECT_EQ(out.Text(), "Upscaler: scene texture LOD bias 0.50\n") << "printed once";

    ASSERT_TRUE(Bind({&info}, 0x0F));
    EXPECT_EQ(Writes()[0].pImageInfo->sampler, plain) << "four targets are no scene";
    // Bit 57 turns the bias off, so even a five-target draw goes back to the plain sampler.
    __atomic_store_n(&runtime_disabled_optimizations, u64{1} << 57, __ATOMIC_RELAXED);
    ASSERT_TRUE(Bind({&info}, 0x1F));
    EXPECT_EQ(Writes()[0].pImageInfo->sampler, plain);
    RecordThroughPipeline({&info});
}

} // namespace vk_rasterizer_binding_test
} // namespace ZyrnTest
