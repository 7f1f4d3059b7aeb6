// Builders of draw, dispatch, default-state, marker and flip-wait commands.
// They keep no state: each writes only into the command space it is given,
// exactly the size it accepts, or writes nothing and refuses.
#include <algorithm>
#include <cstring>
#include <span>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/default_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_writer.h"
#include "core/libraries/videoout/video_out.h"

namespace Libraries::GnmDriver {
namespace {

using Pm4::Header;
using Pm4::WriteFiller;

// These count the command space a caller must pass, not the packet inside it: an auto draw's
// packet takes 3 of its 7 dwords and filler takes the other 4.
constexpr u32 DispatchDirectDwords = 9;
constexpr u32 DrawIndexDwords = 10;
constexpr u32 DrawIndexAutoDwords = 7;
constexpr u32 DrawIndexOffsetDwords = 9;
constexpr u32 DrawIndirectDwords = 9;
constexpr u32 DrawIndirectMultiDwords = 11;
// Ten dwords of packet between two runs of three filler dwords.
constexpr u32 DrawIndexIndirectCountMultiDwords = 16;
// The least space the hardware-state builders take, and the exact space
// sceGnmDrawInitToDefaultContextState400 takes; 256 dwords are written either way.
constexpr u32 StateBlockDwords = 256;
constexpr u32 ContextStateDwords = 32;
constexpr u32 VgtControlDwords = 3;
constexpr u32 PopMarkerDwords = 6;
constexpr u32 DingDongMarkerDwords = 4;
constexpr u32 WaitFlipDoneDwords = 7;

constexpr u64 GpuCoreClockHz = 800'000'000;

// Flags bits a draw accepts: predication and three bits that are not used.
constexpr u32 DrawPredicateBit = 0x1;
// Bits 1 to 28. The plain indexed draw and the auto draw refuse them; the offset and indirect
// draws skip this test and just pick out bit 0.
constexpr u32 DrawRefusedFlags = 0x1FFFFFFE;
constexpr u32 ThreadGroupCountRefusedBit = 0x80000000;
// Draw initiators.
constexpr u32 DrawInitiatorAutoIndex = 2;
// For draws whose indices are fetched from memory; with the auto-index value the GPU generates
// them itself.
constexpr u32 DrawInitiatorDma = 0;
// Strides of the console's indirect draw argument records.
constexpr u32 DrawArgsStride = 16;
// Five 32-bit fields, against four in a non-indexed record.
constexpr u32 DrawIndexArgsStride = 20;
constexpr u32 CountAddressValid = 0x40000000;

// Also sizes UserDataBase, so a stage has to pass IndirectArgsValid before it indexes that table.
constexpr u32 MaxShaderStage = 6;
// Has to stay one less than a power of two, because IndirectArgsValid compares the OR of two slots
// with it.
constexpr u32 MaxUserDataSlot = 15;
// First user-data register (SH offset) of the stage an indirect draw names; 0
// where the stage has none the draw can use.
constexpr std::array<u32, MaxShaderStage + 1> UserDataBase{0, 0, 0x4C, 0, 0xCC, 0, 0x14C};

// Payload kinds of marker NOPs.
constexpr u32 MarkerBegin = 0x68750001;
constexpr u32 MarkerEnd = 0x68750002;
constexpr u32 MarkerSet = 0x68750003;
constexpr u32 ColorMarkerBegin = 0x6875000E;

// An absolute register number; the packets carry it relative to Pm4::ContextRegBase.
constexpr u32 VgtPrimitiveGroupControl = 0xA2AA;
// The value sceGnmSetVgtControl would write for a minus-one size of 255 with partial waves off.
constexpr u32 VgtControlReset = 0xFF;
constexpr u32 MaxPrimGroupSizeMinusOne = 255;

// WaitRegMem control: compare "equal", memory space.
constexpr u32 WaitEqualMemory = 0x13;
constexpr u32 LabelBytes = 8;

// ORing the slots tests both at once: 15 has all of its low four bits set, so the result exceeds
// 15 exactly when one of the slots does. Slots 3 and 12 give 15 and pass; 3 and 16 give 19 and
// fail.
bool IndirectArgsValid(u32 stage, u32 vertex_slot, u32 instance_slot) {
    return (vertex_slot | instance_slot) <= MaxUserDataSlot && stage <= MaxShaderStage;
}

// These are the stages with a non-zero entry in UserDataBase.
bool MultiIndexedStage(u32 stage) {
    return stage == 2 || stage == 4 || stage == 6;
}

// Slot 0 stands for "no register" and gives 0, not the stage's first register. Stage 2 with slot 3
// gives 0x4C + 3 = 0x4F. The stage must have been range-checked already, as it indexes the table
// directly.
u32 UserDataRegister(u32 stage, u32 slot) {
    return slot == 0 ? 0 : UserDataBase[stage] + slot;
}

// Checks no bounds: the caller must have tested the size of the command space first.
void Copy(std::span<const u32> from, u32* to) {
    std::copy(from.begin(), from.end(), to);
}

// Prefix shared by the draw default-state blocks: ContextControl,
// ClearState and a full cache acquire.
constexpr std::array<u32, 12> DrawStatePrefix{
    0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0, 0xC0055800,
    0x2EC47FC0, 0xFFFFFFFF, 0,          0,          0, 0x0000000A,
};

// Writes the shared prefix, the given body, then filler up to 256 dwords. The result is the number
// of dwords written, so 0 means refusal here, whereas the draw builders return 0 on success. A
// larger space is accepted, but nothing past its first 256 dwords is touched.
s32 DrawDefaultState(u32* cmd, u32 size, std::span<const u32> body) {
    if (cmd == nullptr || size < StateBlockDwords) {
        return 0;
    }
    Copy(DrawStatePrefix, cmd);
    Copy(body, cmd + DrawStatePrefix.size());
    const u32 written = static_cast<u32>(DrawStatePrefix.size() + body.size());
    // The body may hold at most 244 dwords, 256 less the prefix's 12; with a longer one this
    // unsigned difference would wrap.
    WriteFiller(cmd + written, StateBlockDwords - written);
    return StateBlockDwords;
}

// Header, ContextControl and ClearState of the context-state blocks.
constexpr std::array<u32, 5> ContextStatePrefix{0xC0012800, 0x80000000, 0x80000000, 0xC0001200, 0};

// Shared by the two single indirect draws. The caller supplies a finished header, predicate bit
// included, and the initiator that tells indexed from auto-index drawing. All checks come before
// the first write, so a refused call leaves the command space unchanged.
s32 WriteIndirectDraw(u32* cmd, u32 size, u32 expected_size, u32 header, u32 data_offset, u32 stage,
                      u32 vertex_slot, u32 instance_slot, u32 initiator) {
    if (cmd == nullptr || size != expected_size ||
        !IndirectArgsValid(stage, vertex_slot, instance_slot)) {
        return GnmError::Refused;
    }
    cmd[0] = header;
    cmd[1] = data_offset;
    // These two name the user-data registers in which the shader receives the draw's base vertex
    // and start instance.
    cmd[2] = UserDataRegister(stage, vertex_slot);
    cmd[3] = UserDataRegister(stage, instance_slot);
    cmd[4] = initiator;
    WriteFiller(cmd + 5, size - 5);
    return 0;
}

// Adds a draw count and a record stride to the single form. Record n is read n * stride bytes past
// the first, so the stride has to fit the kind of record: the third indexed one starts 40 bytes
// in.
s32 WriteIndirectMultiDraw(u32* cmd, u32 size, u32 header, u32 data_offset, u32 draw_count,
                           u32 stage, u32 vertex_slot, u32 instance_slot, u32 stride,
                           u32 initiator) {
    if (cmd == nullptr || size != DrawIndirectMultiDwords ||
        !IndirectArgsValid(stage, vertex_slot, instance_slot)) {
        return GnmError::Refused;
    }
    cmd[0] = header;
    cmd[1] = data_offset;
    cmd[2] = UserDataRegister(stage, vertex_slot);
    cmd[3] = UserDataRegister(stage, instance_slot);
    cmd[4] = draw_count;
    cmd[5] = stride;
    cmd[6] = initiator;
    WriteFiller(cmd + 7, size - 7);
    return 0;
}

// A named marker NOP: the count field is c, the packet c + 2 dwords, the
// name with its NUL from byte 8, zeroes after it to the end.
s32 WriteNamedMarker(u32* cmd, u32 size, const char* name, u32 kind) {
    if (cmd == nullptr || name == nullptr) {
        return GnmError::Refused;
    }
    const u64 len = std::strlen(name);
    // The divisions truncate. A 5-character name gives 1 + 2 * 2 + 2 = 7, so the caller must pass
    // 9 dwords.
    const u64 count = len / 4 + 2 * ((len + 12) / 8) + 2;
    // The caller has to reserve space by the same formula; a space that is merely large enough is
    // refused too.
    if (count + 2 != size) {
        return GnmError::Refused;
    }
    const u32 count_field = static_cast<u32>(count);
    // A type 3 header stores the packet length less 2 in a 14-bit field, which is why the size
    // test above adds 2 to the count.
    cmd[0] = Pm4::Type3 | ((count_field << 16) & 0x3FFF0000) | (u32{Pm4::Nop} << 8);
    cmd[1] = kind;
    auto* bytes = reinterpret_cast<u8*>(cmd);
    const u64 packet_bytes = 4 * count + 8;
    std::memcpy(bytes + 8, name, len + 1);
    // For the 5-character name the packet is 36 bytes long: the NUL lands on byte 13 and bytes 14
    // to 35 are cleared.
    std::memset(bytes + 8 + len + 1, 0, packet_bytes - (8 + len + 1));
    return 0;
}

} // namespace

// Builds a five-dword packet and fills the remaining four dwords. Group counts of zero are
// accepted; a count with its top bit set, 0x80000000 or more, refuses the whole call.
s32 sceGnmDispatchDirect(u32* cmd, u32 size, u32 threads_x, u32 threads_y, u32 threads_z,
                         u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != DispatchDirectDwords ||
        ((threads_x | threads_y | threads_z) & ThreadGroupCountRefusedBit) != 0) {
        return GnmError::Refused;
    }
    cmd[0] = Header(Pm4::DispatchDirect, 5) | Pm4::ComputeShaderType | (flags & DrawPredicateBit);
    cmd[1] = threads_x;
    cmd[2] = threads_y;
    cmd[3] = threads_z;
    // Flag bits outside DispatchInitiatorFlagBits are dropped here, and the enable bit is added
    // whatever the flags say.
    cmd[4] = (flags & DispatchInitiatorFlagBits) | DispatchInitiatorEnable;
    WriteFiller(cmd + 5, size - 5);
    return 0;
}

// Draws from an index buffer given by its full 64-bit address, which must be non-null and 2-byte
// aligned. An index count of zero is not refused.
s32 sceGnmDrawIndex(u32* cmd, u32 size, u32 index_count, u64 index_addr, u32 flags, u32) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != DrawIndexDwords || index_addr == 0 || (index_addr & 1) != 0 ||
        (flags & DrawRefusedFlags) != 0) {
        return GnmError::Refused;
    }
    cmd[0] = Header(Pm4::DrawIndex2, 6);
    // The count goes in twice: here as the limit on indices fetched from the buffer, and in cmd[4]
    // as the number to draw.
    cmd[1] = index_count;
    cmd[2] = static_cast<u32>(index_addr);
    cmd[3] = static_cast<u32>(index_addr >> 32);
    cmd[4] = index_count;
    cmd[5] = DrawInitiatorDma;
    WriteFiller(cmd + 6, size - 6);
    return 0;
}

// Needs no index buffer, since the GPU numbers the vertices itself; the packet is therefore just
// header, count and initiator.
s32 sceGnmDrawIndexAuto(u32* cmd, u32 size, u32 index_count, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != DrawIndexAutoDwords || (flags & DrawRefusedFlags) != 0) {
        return GnmError::Refused;
    }
    cmd[0] = Header(Pm4::DrawIndexAuto, 3);
    cmd[1] = index_count;
    cmd[2] = DrawInitiatorAutoIndex;
    WriteFiller(cmd + 3, size - 3);
    return 0;
}

// Carries an offset in place of an address, so the index buffer must have been set by an earlier
// command. No flag value is refused: bit 0 becomes the predicate bit and the rest are ignored.
s32 sceGnmDrawIndexOffset(u32* cmd, u32 size, u32 index_offset, u32 index_count, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != DrawIndexOffsetDwords) {
        return GnmError::Refused;
    }
    cmd[0] = Header(Pm4::DrawIndexOffset2, 5) | (flags & DrawPredicateBit);
    cmd[1] = index_count;
    cmd[2] = index_offset;
    cmd[3] = index_count;
    cmd[4] = DrawInitiatorDma;
    WriteFiller(cmd + 5, size - 5);
    return 0;
}

// The vertex and instance counts are read by the GPU from memory at data_offset, relative to a
// base set by an earlier command, so they can't be checked here.
s32 sceGnmDrawIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                       u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return WriteIndirectDraw(cmd, size, DrawIndirectDwords,
                             Header(Pm4::DrawIndirect, 5) | (flags & DrawPredicateBit), data_offset,
                             shader_stage, vertex_sgpr_offset, instance_sgpr_offset,
                             DrawInitiatorAutoIndex);
}

// Takes the same nine dwords as the non-indexed form; the opcode and the initiator make the
// difference.
s32 sceGnmDrawIndexIndirect(u32* cmd, u32 size, u32 data_offset, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return WriteIndirectDraw(cmd, size, DrawIndirectDwords,
                             Header(Pm4::DrawIndexIndirect, 5) | (flags & DrawPredicateBit),
                             data_offset, shader_stage, vertex_sgpr_offset, instance_sgpr_offset,
                             DrawInitiatorDma);
}

// Draws draw_count records laid 16 bytes apart. The count is passed on unchecked, zero included.
s32 sceGnmDrawIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return WriteIndirectMultiDraw(cmd, size,
                                  Header(Pm4::DrawIndirectMulti, 7) | (flags & DrawPredicateBit),
                                  data_offset, draw_count, shader_stage, vertex_sgpr_offset,
                                  instance_sgpr_offset, DrawArgsStride, DrawInitiatorAutoIndex);
}

s32 sceGnmDrawIndexIndirectMulti(u32* cmd, u32 size, u32 data_offset, u32 draw_count,
                                 u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                                 u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // Stricter than the non-indexed form, which takes any stage from 0 to 6. The helper checks the
    // other arguments before it writes anything.
    if (!MultiIndexedStage(shader_stage)) {
        return GnmError::Refused;
    }
    return WriteIndirectMultiDraw(
        cmd, size, Header(Pm4::DrawIndexIndirectMulti, 7) | (flags & DrawPredicateBit), data_offset,
        draw_count, shader_stage, vertex_sgpr_offset, instance_sgpr_offset, DrawIndexArgsStride,
        DrawInitiatorDma);
}

// Like sceGnmDrawIndexIndirectMulti, but the GPU can read the number of draws from memory at
// count_addr, with max_count as the upper limit.
s32 sceGnmDrawIndexIndirectCountMulti(u32* cmd, u32 size, u32 data_offset, u32 max_count,
                                      u64 count_addr, u32 shader_stage, u32 vertex_sgpr_offset,
                                      u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != DrawIndexIndirectCountMultiDwords ||
        !IndirectArgsValid(shader_stage, vertex_sgpr_offset, instance_sgpr_offset) ||
        !MultiIndexedStage(shader_stage)) {
        return GnmError::Refused;
    }
    // The packet starts at dword 3, not 0, so the indices below run three ahead of the packet's
    // own fields; 3 + 10 + 3 makes up the 16 dwords.
    WriteFiller(cmd, 3);
    cmd[3] = Header(Pm4::DrawIndexIndirectCountMulti, 10) | (flags & DrawPredicateBit);
    cmd[4] = data_offset;
    cmd[5] = UserDataRegister(shader_stage, vertex_sgpr_offset);
    cmd[6] = UserDataRegister(shader_stage, instance_sgpr_offset);
    // A null count address is not refused: the bit stays clear and max_count alone gives the
    // number of draws.
    cmd[7] = count_addr != 0 ? CountAddressValid : 0;
    cmd[8] = max_count;
    cmd[9] = static_cast<u32>(count_addr);
    cmd[10] = static_cast<u32>(count_addr >> 32);
    cmd[11] = DrawIndexArgsStride;
    cmd[12] = DrawInitiatorDma;
    WriteFiller(cmd + 13, 3);
    return 0;
}

s32 sceGnmDrawIndexMultiInstanced() {
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");
    LOG_CRITICAL(Debug, "Unreachable code!");
    return GnmError::Refused;
}

s32 sceGnmDrawIndirectCountMulti() {
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");
    LOG_CRITICAL(Debug, "Unreachable code!");
    return GnmError::Refused;
}

// This builder and its 175, 200 and 350 variants differ only in the body they hand to
// DrawDefaultState; each returns 256, or 0 when the space is null or too small.
s32 sceGnmDrawInitDefaultHardwareState(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawDefaultState(cmd, size, OldStateBody());
}

s32 sceGnmDrawInitDefaultHardwareState175(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawDefaultState(cmd, size, OldStateBody175());
}

s32 sceGnmDrawInitDefaultHardwareState200(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawDefaultState(cmd, size, MiddleStateBody());
}

s32 sceGnmDrawInitDefaultHardwareState350(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return DrawDefaultState(cmd, size, NewStateBody());
}

// The compute counterpart puts no ContextControl or ClearState in front: three register writes are
// followed by a cache acquire. It reports like the draw variants, with 256 or 0.
s32 sceGnmDispatchInitDefaultHardwareState(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size < StateBlockDwords) {
        return 0;
    }
    static constexpr std::array<u32, 16> DispatchState{
        0xC0017602, 0x216,      0xFFFFFFFF, // compute thread-enable mask, shader engine 0
        0xC0017602, 0x217,      0xFFFFFFFF, // compute thread-enable mask, shader engine 1
        0xC0017602, 0x215,      0x170,      // compute resource limits
        0xC0055800, 0x28000000, 0,          0, 0, 0, 0x0000000A,
    };
    Copy(DispatchState, cmd);
    // The commands take 16 dwords, which leaves 240 for filler.
    WriteFiller(cmd + DispatchState.size(), StateBlockDwords - DispatchState.size());
    return StateBlockDwords;
}

// Needs exactly 32 dwords, where the hardware-state builders also accept more, but reports the
// same way: the dwords written, or 0 on refusal.
s32 sceGnmDrawInitToDefaultContextState(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != ContextStateDwords) {
        return 0;
    }
    static constexpr std::array<u32, 8> Body{
        0xC0002F00, 1,                 // NumInstances
        0xC0016900, 0x102, 0,          // index offset
        0xC0016900, 0x202, 0x00CC0010, // colour output control
    };
    Copy(ContextStatePrefix, cmd);
    Copy(Body, cmd + ContextStatePrefix.size());
    // 5 + 8 = 13 dwords of commands, leaving 19 for filler.
    const u32 written = ContextStatePrefix.size() + Body.size();
    WriteFiller(cmd + written, ContextStateDwords - written);
    return ContextStateDwords;
}

// Uses the same prefix with a longer body, which may hold at most 251 dwords. The size must be
// exactly 256; a larger space is refused with 0.
s32 sceGnmDrawInitToDefaultContextState400(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != StateBlockDwords) {
        return 0;
    }
    const auto body = NewContextStateBody();
    Copy(ContextStatePrefix, cmd);
    Copy(body, cmd + ContextStatePrefix.size());
    const u32 written = static_cast<u32>(ContextStatePrefix.size() + body.size());
    WriteFiller(cmd + written, StateBlockDwords - written);
    return StateBlockDwords;
}

// The size to pass depends on the SDK version the game was compiled with: 256 dwords from
// SdkVersionNewState on, 32 before it. The other size returns 0 and leaves the space unchanged.
s32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (CompiledSdkVersion() >= SdkVersionNewState) {
        return sceGnmDrawInitToDefaultContextState400(cmd, size);
    }
    return sceGnmDrawInitToDefaultContextState(cmd, size);
}

// Has the same effect as sceGnmSetVgtControl called with 255, 0 and a valid switch mode.
s32 sceGnmResetVgtControl(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != VgtControlDwords) {
        return GnmError::Refused;
    }
    cmd[0] = Header(Pm4::SetContextReg, 3);
    cmd[1] = VgtPrimitiveGroupControl - Pm4::ContextRegBase;
    cmd[2] = VgtControlReset;
    return 0;
}

s32 sceGnmSetVgtControl(u32* cmd, u32 size, u32 prim_group_size_minus_one, u32 partial_vs_wave_mode,
                        u32 switch_mode) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != VgtControlDwords ||
        prim_group_size_minus_one > MaxPrimGroupSizeMinusOne || partial_vs_wave_mode > 1 ||
        switch_mode > 1) {
        return GnmError::Refused;
    }
    cmd[0] = Header(Pm4::SetContextReg, 3);
    cmd[1] = VgtPrimitiveGroupControl - Pm4::ContextRegBase;
    // The size fills the low bits and the wave mode is bit 16: a group of 64 with partial waves on
    // is 63 | 0x10000 = 0x1003F. The range checks above keep the two fields from overlapping.
    cmd[2] = prim_group_size_minus_one | (partial_vs_wave_mode << 16);
    return 0;
}

// Opens a named range that sceGnmInsertPopMarker closes. The size must match the name's length as
// WriteNamedMarker works it out.
s32 sceGnmInsertPushMarker(u32* cmd, u32 size, const char* name) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return WriteNamedMarker(cmd, size, name, MarkerBegin);
}

s32 sceGnmInsertSetMarker(u32* cmd, u32 size, const char* name) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return WriteNamedMarker(cmd, size, name, MarkerSet);
}

s32 sceGnmInsertPushColorMarker(u32* cmd, u32 size, const char* name, u32 color) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || name == nullptr) {
        return GnmError::Refused;
    }
    const u64 len = std::strlen(name);
    // Differs from the formula in WriteNamedMarker because the colour needs room too. A
    // 5-character name gives 1 + 0 + 7 = 8, so the size must be 10 dwords, or 40 bytes.
    const u64 count = len / 4 + 2 * (len / 8) + 7;
    if (count + 2 != size) {
        return GnmError::Refused;
    }
    const u32 count_field = static_cast<u32>(count);
    cmd[0] = Pm4::Type3 | ((count_field << 16) & 0x3FFF0000) | (u32{Pm4::Nop} << 8);
    cmd[1] = ColorMarkerBegin;
    auto* bytes = reinterpret_cast<u8*>(cmd);
    const u64 packet_bytes = 4 * count + 8;
    // With 5 characters the name and its NUL fill bytes 8 to 13, and the colour goes to bytes 22
    // to 25. That offset follows the name's length and need not be dword-aligned, hence the byte
    // copy.
    std::memcpy(bytes + 8, name, len + 1);
    // The 8 bytes after the NUL are left as they were.
    std::memcpy(bytes + len + 17, &color, sizeof(color));
    // Clears from the end of the colour to the end of the packet, bytes 26 to 39 in the same
    // example.
    std::memset(bytes + len + 21, 0, packet_bytes - (len + 21));
    return 0;
}

// Carries no name, so its size is fixed at six dwords, all of them one NOP packet.
s32 sceGnmInsertPopMarker(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != PopMarkerDwords) {
        return GnmError::Refused;
    }
    cmd[0] = Header(Pm4::Nop, PopMarkerDwords);
    cmd[1] = MarkerEnd;
    std::fill(cmd + 2, cmd + PopMarkerDwords, 0);
    return 0;
}

s32 sceGnmInsertDingDongMarker(u32* cmd, u32 size) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != DingDongMarkerDwords) {
        return GnmError::Refused;
    }
    // The whole space is a single NOP with a zero payload, without the kind value other markers
    // carry.
    cmd[0] = Header(Pm4::Nop, DingDongMarkerDwords);
    std::fill(cmd + 1, cmd + DingDongMarkerDwords, 0);
    return 0;
}

// Makes the GPU wait until the label of one display buffer reads zero. The command space is
// checked first, then the port, then the buffer index, and nothing is written until all three
// pass.
s32 sceGnmInsertWaitFlipDone(u32* cmd, u32 size, s32 video_out_handle, u32 display_buffer_index) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != WaitFlipDoneDwords) {
        return GnmError::Refused;
    }
    u64 labels = 0;
    // Success is signalled by the number of labels, not by zero, so any other result counts as
    // failure.
    if (VideoOut::sceVideoOutGetBufferLabelAddress(video_out_handle, &labels) !=
        VideoOut::BufferLabelCount) {
        LOG_CRITICAL(Debug, "Assertion Failed!\nsceVideoOutGetBufferLabelAddress call failed");
        return GnmError::Refused;
    }
    // The wait must name one of the port's labels, not memory beyond them.
    if (display_buffer_index >= VideoOut::BufferLabelCount) {
        return GnmError::Refused;
    }
    // Labels lie 8 bytes apart, so buffer 3 is 24 bytes past the first. Clearing the low two bits
    // leaves the dword-aligned address the packet requires.
    const u64 label = (labels + LabelBytes * display_buffer_index) & ~u64{3};
    cmd[0] = Header(Pm4::WaitRegMem, WaitFlipDoneDwords);
    cmd[1] = WaitEqualMemory;
    cmd[2] = static_cast<u32>(label);
    cmd[3] = static_cast<u32>(label >> 32);
    // The reference value is 0 and the mask in the next dword keeps all 32 bits, so the wait ends
    // only when the label's low dword is entirely zero.
    cmd[4] = 0;
    cmd[5] = 0xFFFFFFFF;
    cmd[6] = WaitPollInterval;
    return 0;
}

// Reports a fixed 800 MHz, in hertz, whatever the host GPU runs at.
u64 sceGnmGetGpuCoreClockFrequency() {
    LOG_TRACE(Lib_GnmDriver, "called");
    return GpuCoreClockHz;
}

} // namespace Libraries::GnmDriver
