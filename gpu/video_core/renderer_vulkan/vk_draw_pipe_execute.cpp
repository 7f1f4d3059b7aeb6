#include "video_core/renderer_vulkan/vk_draw_pipe_execute.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include <emmintrin.h>

#include "common/assert.h"
#include "common/cpu_features.h"
#include "core/runtime.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_draw_pipe_execute {

// Record offsets are packet offsets less the packet's two size words.
constexpr std::size_t SizeWords = 8;
constexpr u32 MaxReports = 31;

template <typename T>
T Load(const u8* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

template <typename T>
T HeaderField(const u8* record, std::size_t packet_offset) {
    return Load<T>(record + packet_offset - SizeWords);
}

// Runs the walker with the engine's fault recovery armed; false when a
// memory fault cut it short. Nothing here changes between the jump's two
// returns, so no local needs to be volatile.
bool WalkGuarded(Shader::SrtWalker walker, const u32* user_data, u32* flat) {
    sigjmp_buf recover;
    if (sigsetjmp(recover, 0) != 0) {
        runtime_fault_recover = nullptr;
        return false;
    }
    runtime_fault_recover = &recover;
    walker(user_data, flat);
    runtime_fault_recover = nullptr;
    return true;
}

// Walks a stage's resource tables again and reports when they no longer
// give the flattened words the record carries.
void VerifyResourceTables(const Shader::UserDataSnapshot& stage, PipeVerifyCounters& counters) {
    const Shader::Info* const info = stage.key;
    const u32 user_count = stage.user_data_count;
    const u32 flat_count = stage.flat_user_data_count;
    if (info == nullptr || info->srt_info.walker == nullptr || user_count == 0 ||
        flat_count == 0) {
        return;
    }
    // A root pointer in the last user-data word reads a zero high half, and
    // the walker may store up to the shader's flat size whatever the record
    // carried.
    std::vector<u32> user_data(user_count + 1, 0);
    std::copy_n(stage.user_data, user_count, user_data.begin());
    std::vector<u32> flat(std::max(flat_count, info->srt_info.flat_size_dw), 0);
    std::copy_n(stage.user_data, std::min(user_count, flat_count), flat.begin());
    if (!WalkGuarded(reinterpret_cast<Shader::SrtWalker>(info->srt_info.walker),
                     user_data.data(), flat.data())) {
        return;
    }
    u32 differing = 0;
    u32 first = 0;
    for (u32 i = 0; i < flat_count; ++i) {
        if (flat[i] != stage.flat_user_data[i]) {
            if (differing++ == 0) {
                first = i;
            }
        }
    }
    if (differing == 0) {
        return;
    }
    std::printf("Draw pipe: resource tables of shader %016llx changed after the GPU thread read "
                "them (%u of %u words, first %u: %#x -> %#x, user data %u words)\n",
                static_cast<unsigned long long>(info->pgm_hash), differing, flat_count, first,
                stage.flat_user_data[first], flat[first], user_count);
    ++counters.resource_tables;
}

// Compares the register copy with the command processor's file at posting.
void VerifyRegisters(const AmdGpu::Regs& copy, const u8* posted, PipeVerifyCounters& counters) {
    for (u32 block = 0; block < DrawPacket::NumBlocks; ++block) {
        if (counters.registers > MaxReports) {
            return;
        }
        const u32 first = block * DrawPacket::RegsPerBlock;
        const u8* const words = posted + std::size_t{first} * sizeof(u32);
        if (std::memcmp(copy.reg_array.data() + first, words, DrawPacket::BlockBytes) == 0) {
            continue;
        }
        for (u32 i = 0; i < DrawPacket::RegsPerBlock; ++i) {
            const u32 value = Load<u32>(words + i * sizeof(u32));
            if (copy.reg_array[first + i] != value) {
                std::printf("Draw pipe: register copy differs at word %#x (%#x vs %#x)\n",
                            first + i, copy.reg_array[first + i], value);
                ++counters.registers;
            }
        }
    }
}

// Checks a verified record's copies against the command processor's state
// at posting, before the record executes.
[[gnu::noinline]] void Verify(const AmdGpu::Regs& copy, u32 stage_count, const u8* posted) {
    PipeVerifyCounters& counters = VerifyCounters();
    for (u32 i = 0; i < stage_count && counters.resource_tables <= MaxReports; ++i) {
        VerifyResourceTables(Shader::Info::ud_snapshots[i], counters);
    }
    VerifyRegisters(copy, posted, counters);
}

// Where the calling thread's snapshot table lies.
struct SnapshotTable {
    u32* count = nullptr;
    Shader::UserDataSnapshot* snapshots = nullptr;
};

// The table's addresses are look-up calls in a shared library, and every
// register live across a call has to be saved: looked up once per thread
// and kept here, where the executor reads them with two loads.
[[gnu::tls_model("initial-exec")]] constinit thread_local SnapshotTable calling_threads_table;

[[gnu::noinline, gnu::cold]] const SnapshotTable& LookUpSnapshotTable() {
    calling_threads_table = {&Shader::Info::num_ud_snapshots, Shader::Info::ud_snapshots.data()};
    return calling_threads_table;
}

[[gnu::always_inline]] inline const SnapshotTable& CallingThreadsSnapshotTable() {
    if (calling_threads_table.count == nullptr) [[unlikely]] {
        return LookUpSnapshotTable();
    }
    return calling_threads_table;
}

// Walks a record front to back; the caller checks Has before each Take.
struct Reader {
    const u8* at;
    const u8* end;

    bool Has(u64 bytes) const {
        return bytes <= static_cast<u64>(end - at);
    }
    const u8* Take(u64 bytes) {
        const u8* const part = at;
        at += bytes;
        return part;
    }
    bool AtEnd() const {
        return at == end;
    }
};

// Fills a snapshot with three 16-byte stores, or a 32-byte and a 16-byte
// one where the executor is built for wide vectors, rather than one per
// field: the executor is bound by its stores. The padding after the counts
// is zeroed.
template <bool wide>
[[gnu::always_inline]] inline void InstallSnapshot(Shader::UserDataSnapshot& snapshot,
                                                   const Shader::Info* info, const u8* user_data,
                                                   u32 user_count, const u8* flat,
                                                   u32 flat_count, u64 program_base) {
    using Shader::UserDataSnapshot;
    static_assert(offsetof(UserDataSnapshot, user_data) == 8 &&
                  offsetof(UserDataSnapshot, user_data_count) == 16 &&
                  offsetof(UserDataSnapshot, flat_user_data) == 24 &&
                  offsetof(UserDataSnapshot, flat_user_data_count) == 32 &&
                  offsetof(UserDataSnapshot, program_base) == 40 &&
                  sizeof(UserDataSnapshot) == 48 &&
                  std::is_trivially_copyable_v<UserDataSnapshot>);
    const auto address = [](const void* pointer) {
        return static_cast<long long>(reinterpret_cast<std::uintptr_t>(pointer));
    };
    auto* const to = reinterpret_cast<__m128i*>(&snapshot);
    const __m128i first = _mm_set_epi64x(address(user_data), address(info));
    const __m128i second = _mm_set_epi64x(address(flat), user_count);
    if constexpr (wide) {
        // Joined from its halves: built whole, it is stored field by field.
        using Front = long long __attribute__((vector_size(32)));
        const Front front = __builtin_shufflevector(first, second, 0, 1, 2, 3);
        std::memcpy(to, &front, sizeof(front));
    } else {
        _mm_storeu_si128(to, first);
        _mm_storeu_si128(to + 1, second);
    }
    _mm_storeu_si128(to + 2, _mm_set_epi64x(static_cast<long long>(program_base), flat_count));
}

// Copies a group of register blocks to their checked numbers with every load
// ahead of the first store: a load waits for an earlier store to the same
// address modulo 4 KiB, and the blocks' scattered places in the register
// file meet their sources in the record that way often. A group takes half
// the 64-byte vector registers.
constexpr u32 GroupBlocks = 4;
[[gnu::always_inline]] inline void CopyBlockGroup(AmdGpu::Regs& regs,
                                                  const std::array<u32, GroupBlocks>& numbers,
                                                  const u8* blocks) {
    using Line = u32 __attribute__((vector_size(64)));
    constexpr u32 LinesPerBlock = DrawPacket::BlockBytes / sizeof(Line);
    constexpr u32 Lines = GroupBlocks * LinesPerBlock;
    Line lines[Lines];
#pragma GCC unroll 8
    for (u32 k = 0; k < Lines; ++k) {
        std::memcpy(&lines[k], blocks + k * sizeof(Line), sizeof(Line));
    }
#pragma GCC unroll 8
    for (u32 k = 0; k < Lines; ++k) {
        std::memcpy(regs.reg_array.data() + numbers[k / LinesPerBlock] * DrawPacket::RegsPerBlock +
                        k % LinesPerBlock * (sizeof(Line) / sizeof(u32)),
                    &lines[k], sizeof(Line));
    }
}

// The kinds that carry a compute program, and those that carry indirect
// parameters, one bit per kind.
constexpr u32 ProgramKinds = 1u << DrawPipe::KindDispatch | 1u << DrawPipe::KindDispatchIndirect;
constexpr u32 IndirectKinds =
    1u << DrawPipe::KindDrawIndirect | 1u << DrawPipe::KindDispatchIndirect;

// The executor, built into each of the two entry points below, `wide` in the
// one for 64-byte vectors. Parts of the record are taken in order, each
// checked to lie inside it here, so that the assertions name this function.
template <bool wide>
[[gnu::always_inline]] inline RecordRingUse RunDrawPacket(RegisterMirror& thread,
                                                          DrawRecordTarget& target,
                                                          const u8* record, u32 length) {
    using DrawPacket::DrawHeader;
    ASSERT(length >= sizeof(u32));
    const u32 record_kind = Load<u32>(record);
    if (record_kind == DrawPipe::KindFunction) {
        constexpr std::size_t PayloadOffset = sizeof(DrawPacket::FunctionHeader) - SizeWords;
        ASSERT(length >= PayloadOffset);
        target.CallInOrder(
            HeaderField<DrawPacket::Function>(record, offsetof(DrawPacket::FunctionHeader, function)),
            record + PayloadOffset);
        return {};
    }
    static_assert(DrawPipe::KindDraw == 0 && DrawPipe::KindDispatchIndirect == 5);
    ASSERT(record_kind <= DrawPipe::KindDispatchIndirect);
    const SnapshotTable& table = CallingThreadsSnapshotTable();
    u32& installed_snapshots = *table.count;
    Shader::UserDataSnapshot* const snapshots = table.snapshots;
    ASSERT(length >= sizeof(DrawHeader) - SizeWords);
    Reader reader{record + sizeof(DrawHeader) - SizeWords, record + length};

    if (HeaderField<u8>(record, offsetof(DrawHeader, reset)) != 0) {
        thread.regs.SetDefaults();
    }
    const u32 block_count = HeaderField<u16>(record, offsetof(DrawHeader, block_count));
    const u64 numbers_bytes = DrawPacket::Align8(2 * u64{block_count});
    ASSERT(reader.Has(numbers_bytes + u64{DrawPacket::BlockBytes} * block_count));
    const u8* const block_numbers = reader.Take(numbers_bytes);
    const u8* const blocks = reader.Take(u64{DrawPacket::BlockBytes} * block_count);
    // Walked by pointer: the copies need every register.
    const u8* number = block_numbers;
    const u8* source = blocks;
    const u8* const numbers_end = block_numbers + 2 * u64{block_count};
    if constexpr (wide) {
        for (; numbers_end - number >= 2 * GroupBlocks;
             number += 2 * GroupBlocks, source += GroupBlocks * DrawPacket::BlockBytes) {
            std::array<u32, GroupBlocks> group;
#pragma GCC unroll 4
            for (u32 k = 0; k < GroupBlocks; ++k) {
                group[k] = Load<u16>(number + 2 * k);
                ASSERT(group[k] < DrawPacket::NumBlocks);
            }
            CopyBlockGroup(thread.regs, group, source);
        }
    }
    for (; number != numbers_end; number += 2, source += DrawPacket::BlockBytes) {
        const u32 block = Load<u16>(number);
        ASSERT(block < DrawPacket::NumBlocks);
        std::memcpy(thread.regs.reg_array.data() + block * DrawPacket::RegsPerBlock, source,
                    DrawPacket::BlockBytes);
    }

    const u32 stage_count = HeaderField<u32>(record, offsetof(DrawHeader, stage_count));
    ASSERT(stage_count <= DrawPacket::MaxStages);
    for (u32 i = 0; i < stage_count; ++i) {
        using StageHeader = DrawPacket::StageRecordHeader;
        ASSERT(reader.Has(sizeof(StageHeader)));
        const u8* const start = reader.at;
        // Field by field: copying the whole header out first stalls on the
        // narrower reloads.
        const auto* const info = Load<const Shader::Info*>(start + offsetof(StageHeader, info));
        const u32 user_count = Load<u32>(start + offsetof(StageHeader, user_data_count));
        const u32 flat_count = Load<u32>(start + offsetof(StageHeader, flat_user_data_count));
        const u32 binding_count = Load<u32>(start + offsetof(StageHeader, ring_binding_count));
        const u64 stage_bytes = DrawPacket::StageRecordSize(user_count, flat_count, binding_count);
        ASSERT(reader.Has(stage_bytes));
        reader.Take(stage_bytes);
        const u8* const bindings = start + sizeof(StageHeader);
        const u8* const user_data = bindings + sizeof(DrawPacket::RingBinding) * u64{binding_count};
        const u8* const flat = user_data + sizeof(u32) * u64{user_count};
        thread.stage_bindings[i] = {
            .info = info,
            .bindings = reinterpret_cast<const DrawPacket::RingBinding*>(bindings),
            .count = binding_count,
        };
        InstallSnapshot<wide>(snapshots[i], info, user_data, user_count, flat, flat_count,
                              Load<u64>(start + offsetof(StageHeader, program_base)));
    }
    installed_snapshots = stage_count;
    thread.num_stages = stage_count;

    // Read again rather than kept across the installs, which need every
    // register.
    const u32 kind = Load<u32>(record);
    const u8* program = nullptr;
    if ((ProgramKinds >> kind & 1) != 0) {
        ASSERT(reader.Has(DrawPacket::ComputeProgramBytes));
        program = reader.Take(DrawPacket::ComputeProgramBytes);
    }
    const u8* indirect = nullptr;
    if ((IndirectKinds >> kind & 1) != 0) {
        ASSERT(reader.Has(sizeof(DrawPacket::IndirectDraw)));
        indirect = reader.Take(sizeof(DrawPacket::IndirectDraw));
    }
    if (HeaderField<u32>(record, offsetof(DrawHeader, verify)) == 1) {
        ASSERT(reader.Has(DrawPacket::RegisterFileBytes));
        Verify(thread.regs, stage_count, reader.Take(DrawPacket::RegisterFileBytes));
    }
    ASSERT(reader.AtEnd());

    // The same mirror on every record of the draw thread: a load is cheaper
    // than a store here.
    if (VulkanRasterizer::stage_regs != &thread.regs) {
        VulkanRasterizer::stage_regs = &thread.regs;
    }
    RegisterMirror::executing = &thread;
    static_assert(offsetof(AmdGpu::Regs, db_extent_hint) ==
                  offsetof(AmdGpu::Regs, cb_extent_hints) + sizeof(AmdGpu::Regs::cb_extent_hints));
    std::memcpy(thread.regs.cb_extent_hints.data(),
                record + offsetof(DrawHeader, extents) - SizeWords,
                sizeof(DrawHeader::extents));

    const auto* const pipeline =
        HeaderField<const Pipeline*>(record, offsetof(DrawHeader, pipeline));
    const bool indexed = HeaderField<u8>(record, offsetof(DrawHeader, indexed)) != 0;
    // Draws are most records: tested first, ahead of the switch's search.
    if (kind == DrawPipe::KindDraw) [[likely]] {
        target.Draw(pipeline,
                    HeaderField<const PreparedDraw*>(record, offsetof(DrawHeader, prepared)),
                    indexed, HeaderField<u32>(record, offsetof(DrawHeader, index_offset)));
    } else {
        switch (kind) {
        case DrawPipe::KindFixedPass:
            FrameCapture::Poll();
            target.PopPendingOperations();
            target.FilterDraw();
            break;
        case DrawPipe::KindDispatch:
            VulkanRasterizer::stage_cs = reinterpret_cast<const AmdGpu::ComputeProgram*>(program);
            target.Dispatch(pipeline);
            VulkanRasterizer::stage_cs = nullptr;
            break;
        case DrawPipe::KindDispatchIndirect: {
            const auto parameters = Load<DrawPacket::IndirectDraw>(indirect);
            VulkanRasterizer::stage_cs = reinterpret_cast<const AmdGpu::ComputeProgram*>(program);
            target.DispatchIndirect(pipeline, parameters.address, parameters.size);
            VulkanRasterizer::stage_cs = nullptr;
            break;
        }
        case DrawPipe::KindDrawIndirect:
            target.DrawIndirect(pipeline, indexed, Load<DrawPacket::IndirectDraw>(indirect));
            break;
        }
    }

    installed_snapshots = 0;
    thread.num_stages = 0;
    RegisterMirror::executing = nullptr;
    return {HeaderField<u64>(record, offsetof(DrawHeader, ring_position)), true};
}

// The block copies are bound by their stores: where the processor has
// 64-byte vectors the executor is built for them. The whole executor, not
// only its copy loop, so that the copies inline and nothing is kept across
// a call.
[[gnu::target("avx512f")]] RecordRingUse RunDrawPacketWide(RegisterMirror& thread,
                                                           DrawRecordTarget& target,
                                                           const u8* record, u32 length) {
    return vk_draw_pipe_execute::RunDrawPacket<true>(thread, target, record, length);
}
RecordRingUse RunDrawPacketNarrow(RegisterMirror& thread, DrawRecordTarget& target,
                                  const u8* record, u32 length) {
    return vk_draw_pipe_execute::RunDrawPacket<false>(thread, target, record, length);
}

// Chosen once, when the library loads.
const auto run_draw_packet = Common::ForAvx512(&RunDrawPacketWide, &RunDrawPacketNarrow);

} // namespace vk_draw_pipe_execute

PipeVerifyCounters& VerifyCounters() {
    static PipeVerifyCounters counters;
    return counters;
}

RecordRingUse RunDrawPacket(RegisterMirror& thread, DrawRecordTarget& target, const u8* record,
                            u32 length) {
    return vk_draw_pipe_execute::run_draw_packet(thread, target, record, length);
}

} // namespace Vulkan
