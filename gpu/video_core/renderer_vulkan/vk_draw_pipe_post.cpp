/*
 * Builds the packets the draw thread later executes, either a draw or dispatch record or a
 * function call with its payload. A draw record carries only the register blocks marked dirty
 * since the last one, followed by stage data, optional parts and sometimes a full register copy.
 * Its size is computed first, so an oversized record is refused before the pipe is touched. After
 * that the parts are written between the pipe's Begin and Commit, in the order the executor takes
 * them. Dirty marks are dropped once their blocks are in the packet, which keeps the draw thread's
 * mirror in step with the live registers.
 */
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"

#include <bit>
#include <cstring>

#include "common/assert.h"
#include "common/cpu_features.h"

namespace Vulkan {

// The model again: the compiler takes it from the definition where it sees one.
[[gnu::tls_model("initial-exec")]] constinit thread_local const RegisterMirror*
    RegisterMirror::executing = nullptr;

namespace {

// The mask is built with 1u << word, and shifting a u32 by 32 or more is undefined.
static_assert(AmdGpu::RegDirty::NumWords <= 32, "a u32 holds a bit per dirty word");

// Dirty register blocks, ascending; the bits of a RegDirty word w stand for
// blocks 64w to 64w + 63. `words` gets a bit for every word that has any.
u32 CollectDirtyBlocks(const AmdGpu::RegDirty& dirty, std::array<u16, DrawPacket::NumBlocks>& out,
                       u32& words) {
    u32 count = 0;
    words = 0;
    for (u32 word = 0; word < AmdGpu::RegDirty::NumWords; ++word) {
        u64 bits = dirty.bits[word];
        words |= bits != 0 ? 1u << word : 0;
        // Each pass takes the lowest set bit and clears it, which gives ascending order. With word
        // 2 holding 0b1001, the blocks are 128 and 131, and `words` gains bit 2.
        for (; bits != 0; bits &= bits - 1) {
            out[count++] = static_cast<u16>(word * 64 + std::countr_zero(bits));
        }
    }
    return count;
}

// RegDirty::Clear for a record whose marked words are known: a post clears
// the record every time, and mostly only a few words are marked.
void ClearCollected(AmdGpu::RegDirty& dirty, u32 words) {
    // Words outside the mask were zero when collected, so skipping them is enough as long as
    // nothing marks the record between the collection and this call.
    for (; words != 0; words &= words - 1) {
        dirty.bits[std::countr_zero(words)] = 0;
    }
    dirty.all = false;
}

// Copies the numbered register blocks to `cursor`, one after another. Like
// the draw thread's copy back it is bound by its stores, so where the
// processor has 64-byte vectors it is built for them, chosen once at load.
[[gnu::always_inline]] inline u8* GatherBlocksLoop(u8* cursor, const AmdGpu::Regs& live,
                                                   const u16* blocks, u32 count) {
    // Block n starts at register word n * RegsPerBlock; the copies are packed with no gaps, in the
    // order of the block numbers.
    for (u32 i = 0; i < count; ++i) {
        std::memcpy(cursor, live.reg_array.data() + u32{blocks[i]} * DrawPacket::RegsPerBlock,
                    DrawPacket::BlockBytes);
        cursor += DrawPacket::BlockBytes;
    }
    return cursor;
}
[[gnu::target("avx512f")]] u8* GatherBlocksWide(u8* cursor, const AmdGpu::Regs& live,
                                                const u16* blocks, u32 count) {
    return GatherBlocksLoop(cursor, live, blocks, count);
}
u8* GatherBlocksNarrow(u8* cursor, const AmdGpu::Regs& live, const u16* blocks, u32 count) {
    return GatherBlocksLoop(cursor, live, blocks, count);
}
const auto gather_blocks = Common::ForAvx512(&GatherBlocksWide, &GatherBlocksNarrow);

// The zero check lets an empty span's null pointer through, which memcpy must not be given even
// for no bytes.
u8* Put(u8* cursor, const void* data, u64 bytes) {
    if (bytes != 0) {
        std::memcpy(cursor, data, bytes);
    }
    return cursor + bytes;
}

} // namespace

// Gives the byte count the executor receives as `length`, so the packet's 8 bytes of size words
// are left out. Every part written by WriteDrawPacket has to be counted here under the same
// condition.
u64 DrawPacketBodySize(u32 blocks, std::span<const PostedStage> stages, bool program,
                       bool indirect, bool verify) {
    u64 body = sizeof(DrawPacket::DrawHeader) - 8 + DrawPacket::Align8(2 * u64{blocks}) +
               u64{DrawPacket::BlockBytes} * blocks;
    for (const PostedStage& stage : stages) {
        body += DrawPacket::StageRecordSize(static_cast<u32>(stage.user_data.size()),
                                            static_cast<u32>(stage.flat_user_data.size()),
                                            static_cast<u32>(stage.ring_bindings.size()));
    }
    body += program ? DrawPacket::ComputeProgramBytes : 0;
    body += indirect ? sizeof(DrawPacket::IndirectDraw) : 0;
    body += verify ? DrawPacket::RegisterFileBytes : 0;
    return body;
}

// Returns false when the packet would be too large. Nothing is posted then and the collected dirty
// marks stay, so the next record that fits still carries those blocks.
bool WriteDrawPacket(DrawPipe& pipe, const AmdGpu::Regs& live, AmdGpu::RegDirty& dirty,
                     RegisterMirror& mirror, const DrawPost& post) {
    ASSERT(post.stages.size() <= DrawPacket::MaxStages);
    if (!mirror.baseline_captured) {
        // No draw packet exists yet, so the draw thread does not read the mirror.
        mirror.regs = live;
        // The mirror now equals the live registers, so this first record carries no blocks and
        // asks for no reset.
        dirty.Clear();
        mirror.baseline_captured = true;
    }
    std::array<u16, DrawPacket::NumBlocks> blocks;
    u32 dirty_words = 0;
    const u32 block_count = CollectDirtyBlocks(dirty, blocks, dirty_words);
    const u32 interval = DrawPipe::VerifyInterval();
    // An interval of 0 turns verification off and must be tested before the modulo. An interval of
    // 4 verifies when `posted` is 0, 4, 8 and so on.
    const bool verify = interval != 0 && pipe.posted % interval == 0;
    const u64 body = DrawPacketBodySize(block_count, post.stages, post.program != nullptr,
                                        post.indirect != nullptr, verify);
    const u64 size = DrawPacket::PacketSizeForBody(body);
    if (size > DrawPipe::MaxPacketBytes) {
        return false;
    }

    u8* const packet = pipe.Begin(static_cast<u32>(size));
    DrawPacket::DrawHeader header{};
    header.size = static_cast<u32>(size);
    header.kind = DrawPacketKind(post.pipeline != nullptr, post.program != nullptr,
                                 post.indirect != nullptr);
    // Only the pointers travel, so the pipeline and prepared draw must outlive the record's
    // execution.
    header.pipeline = post.pipeline;
    header.prepared = post.prepared;
    header.index_offset = post.index_offset;
    header.indexed = post.indexed ? 1 : 0;
    // The executor restores defaults before it copies the blocks, so marked blocks overwrite the
    // defaults.
    header.reset = dirty.all ? 1 : 0;
    header.block_count = static_cast<u16>(block_count);
    header.stage_count = static_cast<u32>(post.stages.size());
    header.verify = verify ? 1 : 0;
    std::memcpy(header.extents.data(), live.cb_extent_hints.data(),
                sizeof(live.cb_extent_hints));
    // The depth hint follows the colour hints because the executor copies the whole array back
    // over both members, which are adjacent in Regs. They go with every draw record, whatever the
    // dirty marks say.
    header.extents[AmdGpu::NumColorBuffers] = live.db_extent_hint;
    header.ring_position = post.ring_position;
    // Size and body words are the pipe's; the body size goes in last.
    std::memcpy(packet + 8, reinterpret_cast<const u8*>(&header) + 8, sizeof(header) - 8);

    u8* cursor = packet + sizeof(header);
    cursor = Put(cursor, blocks.data(), 2 * u64{block_count});
    // The blocks start at an 8-byte boundary: three numbers take 6 bytes and the cursor moves on
    // 8, leaving the last 2 unwritten.
    cursor = packet + sizeof(header) + DrawPacket::Align8(2 * u64{block_count});
    cursor = gather_blocks(cursor, live, blocks.data(), block_count);
    for (const PostedStage& stage : post.stages) {
        u8* const record = cursor;
        const DrawPacket::StageRecordHeader stage_header{
            .info = stage.info,
            .program_base = stage.program_base,
            .user_data_count = static_cast<u32>(stage.user_data.size()),
            .flat_user_data_count = static_cast<u32>(stage.flat_user_data.size()),
            .ring_binding_count = static_cast<u32>(stage.ring_bindings.size()),
            .zero = 0,
        };
        // The executor finds bindings, user data and flat data from the three counts alone, so
        // this order is fixed. Its snapshots point into the record instead of copying it.
        cursor = Put(cursor, &stage_header, sizeof(stage_header));
        cursor = Put(cursor, stage.ring_bindings.data(), stage.ring_bindings.size_bytes());
        cursor = Put(cursor, stage.user_data.data(), stage.user_data.size_bytes());
        cursor = Put(cursor, stage.flat_user_data.data(), stage.flat_user_data.size_bytes());
        // Moves to the size the executor steps by, whatever the parts above added up to.
        cursor = record + DrawPacket::StageRecordSize(stage_header.user_data_count,
                                                      stage_header.flat_user_data_count,
                                                      stage_header.ring_binding_count);
    }
    if (post.program != nullptr) {
        cursor = Put(cursor, post.program, DrawPacket::ComputeProgramBytes);
    }
    if (post.indirect != nullptr) {
        cursor = Put(cursor, post.indirect, sizeof(*post.indirect));
    }
    if (verify) {
        // The executor compares this copy with its mirror after applying the blocks, which exposes
        // a register changed without being marked.
        cursor = Put(cursor, live.reg_array.data(), DrawPacket::RegisterFileBytes);
    }
    // Catches a size computation that disagrees with the writes; the executor likewise asserts
    // that it ends exactly at the record's end.
    ASSERT(static_cast<u64>(cursor - packet) == body + 8);
    ClearCollected(dirty, dirty_words);
    pipe.Commit(static_cast<u32>(body));
    return true;
}

// Posts a call that runs in order with the draws. The payload is copied, so `data` is free again
// on return. The function is handed only a pointer to the payload, not its length.
bool WriteFunctionPacket(DrawPipe& pipe, DrawPacket::Function function, const void* data,
                         u32 len) {
    const u64 body = DrawPacket::FunctionBodySize(len);
    const u64 size = DrawPacket::PacketSizeForBody(body);
    if (size > DrawPipe::MaxPacketBytes) {
        return false;
    }
    u8* const packet = pipe.Begin(static_cast<u32>(size));
    const u32 kind = DrawPipe::KindFunction;
    std::memcpy(packet + offsetof(DrawPacket::FunctionHeader, kind), &kind, sizeof(kind));
    std::memcpy(packet + offsetof(DrawPacket::FunctionHeader, len), &len, sizeof(len));
    std::memcpy(packet + offsetof(DrawPacket::FunctionHeader, function), &function,
                sizeof(function));
    Put(packet + sizeof(DrawPacket::FunctionHeader), data, len);
    pipe.Commit(static_cast<u32>(body));
    return true;
}

} // namespace Vulkan
