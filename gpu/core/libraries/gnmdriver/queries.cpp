// State queries, workload calls, the indirect-dispatch and wait packet
// writers, and the stub family: functions the game calls that need little
// or nothing of the GPU.
#include <atomic>

#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/default_state.h"
#include "core/libraries/gnmdriver/driver_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_writer.h"
#include "core/memory.h"

namespace Libraries::GnmDriver {
namespace {

using Pm4::Header;

// The workload calls answer with these small positive codes, whereas the GnmError values all come
// out negative as s32, so a caller that only tests for a negative result will not notice a
// workload error.
constexpr s32 WorkloadInvalidArgument = 3;
constexpr s32 WorkloadStreamUnavailable = 1;
constexpr s32 WorkloadInvalid = 2;
constexpr u32 MaxWorkloadStream = 15;
// Exclusive upper bound: sceGnmEndWorkload accepts 1 up to 2^60 - 1.
constexpr u64 WorkloadLimit = u64{1} << 60;

// Each size is the packet plus its fillers, and the writers demand exactly this many dwords: 3 + 4
// = 7 for the indirect dispatch, 4 + 4 = 8 for the MEC form, 4 + 7 + 3 = 14 for the wait.
constexpr u32 DispatchIndirectDwords = 7;
constexpr u32 DispatchIndirectOnMecDwords = 8;
constexpr u32 WaitOnAddressDwords = 14;
constexpr u32 ContextStateInternalSmall = 32;
constexpr u32 ContextStateInternalLarge = 256;

constexpr u32 DispatchPredicateBit = 0x1;
// Addresses up to this name a register offset rather than memory.
constexpr u64 MaxRegisterAddress = 0xFFFF;
constexpr u32 WaitMemorySpace = 0x10;
constexpr u32 CompareFunctionMask = 0x7;

// Marks the ring address as not yet asked for. It is replaced once, on the first query, and is
// never returned to the game.
constexpr u64 NoTessFactorRing = ~u64{0};
constexpr u64 TessFactorRingAddress = 0x7F0000000;
std::atomic<u64> tess_factor_ring_address{NoTessFactorRing};

// One result per stub group, named by the group's letter. Groups G and H have none, because their
// bodies only log.
constexpr s32 StubResultA = GnmError::Failed;
constexpr s32 StubResultB = 0;
constexpr s32 StubResultC = 0;
constexpr s32 StubResultD = GnmError::ValidationOff;
constexpr s32 StubResultE = GnmError::InterfaceUnavailable;
constexpr s32 StubResultF = GnmError::CaptureToolMissing;
constexpr s32 StubResultI = GnmError::CaptureFailed;
constexpr s32 StubResultJ = -1;
constexpr s32 StubResultK = 8_MiB;

} // namespace

s32 sceGnmAreSubmitsAllowed() {
    LOG_TRACE(Lib_GnmDriver, "called");
    // Any non-zero suspension value means no; the answer is a snapshot and may be out of date by
    // the time the caller submits.
    return submits_suspended.load() == 0 ? 1 : 0;
}

s32 sceGnmCreateWorkloadStream(u64 name, u32* workload_stream) {
    // The name is only tested for zero and is not kept. Every successful call hands out stream 1,
    // so streams are not told apart.
    if (name == 0 || workload_stream == nullptr) {
        return WorkloadInvalidArgument;
    }
    *workload_stream = 1;
    return 0;
}

s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload) {
    if (workload == nullptr) {
        return WorkloadInvalidArgument;
    }
    // Streams 0 to 15 pass, whether or not they were created. A higher one still has the output
    // written, as workload 0, which sceGnmEndWorkload then refuses.
    const bool valid = workload_stream <= MaxWorkloadStream;
    *workload = valid ? 1 : 0;
    return valid ? 0 : WorkloadStreamUnavailable;
}

s32 sceGnmEndWorkload(u64 workload) {
    // A pure range check with no record of what was begun, so ending workload 1 twice succeeds
    // both times, while 0 yields WorkloadInvalid.
    return workload >= 1 && workload < WorkloadLimit ? 0 : WorkloadInvalid;
}

s32 sceGnmDispatchIndirect(u32* cmd, u32 size, u32 data_offset, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The size must match exactly, not merely suffice, since the closing filler is fixed at four
    // dwords.
    if (cmd == nullptr || size != DispatchIndirectDwords) {
        return GnmError::Refused;
    }
    // With a zero modifier the header is 0xC0011602: count 1 for three dwords, opcode 0x16 and the
    // compute bit. Modifier bit 0 makes it 0xC0011603.
    cmd[0] = Header(Pm4::DispatchIndirect, 3) | Pm4::ComputeShaderType |
             (modifier & DispatchPredicateBit);
    cmd[1] = data_offset;
    // Only bits 3 and 4 of the modifier get through, so a modifier of 0xFF gives 0x19.
    cmd[2] = (modifier & DispatchInitiatorFlagBits) | DispatchInitiatorEnable;
    // Covers dwords 3 to 6 but writes just 3 and 4; dwords 5 and 6 keep their old contents, which
    // the NOP skips.
    Pm4::WriteFiller(cmd + 3, 4);
    return 0;
}

s32 sceGnmDispatchIndirectOnMec(u32* cmd, u32 size, u64 args_address, u32 modifier) {
    // The arguments are named by a full address here rather than an offset, so it must be non-zero
    // and a multiple of 4: 0x1002 is refused, 0x1004 passes.
    if (cmd == nullptr || size != DispatchIndirectOnMecDwords || args_address == 0 ||
        (args_address & 3) != 0) {
        return GnmError::Refused;
    }
    cmd[0] = Header(Pm4::DispatchIndirect, 4) | Pm4::ComputeShaderType |
             (modifier & DispatchPredicateBit);
    // Low half first: 0x123456780 becomes 0x23456780 and then 0x1.
    cmd[1] = static_cast<u32>(args_address);
    cmd[2] = static_cast<u32>(args_address >> 32);
    cmd[3] = (modifier & DispatchInitiatorFlagBits) | DispatchInitiatorEnable;
    Pm4::WriteFiller(cmd + 4, 4);
    return 0;
}

s32 sceGnmComputeWaitOnAddress(u32* cmd, u32 size, u64 address, u32 mask, u32 compare_function,
                               u32 reference) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (cmd == nullptr || size != WaitOnAddressDwords) {
        return GnmError::Refused;
    }
    // Address 0xFFFF still counts as a register, 0x10000 is the first one taken as memory.
    const bool is_memory = address > MaxRegisterAddress;
    // The wait sits between two fillers: NOP in dwords 0 to 3, the packet in 4 to 10, NOP in 11 to
    // 13.
    Pm4::WriteFiller(cmd, 4);
    cmd[4] = Header(Pm4::WaitRegMem, 7);
    cmd[5] = (compare_function & CompareFunctionMask) | (is_memory ? WaitMemorySpace : 0);
    // A memory address loses its two low bits without an error, so 0x12346 is polled at 0x12344.
    cmd[6] = is_memory ? (static_cast<u32>(address) & 0xFFFFFFFC)
                       : static_cast<u32>(address & MaxRegisterAddress);
    // Zero in the register case, as such an address fits in 16 bits.
    cmd[7] = static_cast<u32>(address >> 32);
    cmd[8] = reference;
    cmd[9] = mask;
    cmd[10] = WaitPollInterval;
    Pm4::WriteFiller(cmd + 11, 3);
    return 0;
}

s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64, s32 logical_cu_mask) {
    LOG_INFO(Lib_GnmDriver, "called, logical_cu_mask: {}", logical_cu_mask);
    // Logical and physical units are treated as numbered alike, so the mask comes back unchanged.
    return logical_cu_mask;
}

u32 sceGnmDrawInitToDefaultContextStateInternalSize() {
    LOG_TRACE(Lib_GnmDriver, "called");
    return compiled_sdk_version >= SdkVersionNewState ? ContextStateInternalLarge
                                                      : ContextStateInternalSmall;
}

u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    LOG_TRACE(Lib_GnmDriver, "called");
    // No lock is needed: threads that see the sentinel together all store and return the same
    // constant.
    const u64 address = tess_factor_ring_address.load();
    if (address != NoTessFactorRing) {
        return address;
    }
    // The ring lies in the memory manager's range; make sure it exists.
    Common::Singleton<Core::MemoryManager>::Instance();
    // Stored only after the memory manager was asked for, so a thread that reads this address can
    // count on that call having returned.
    tess_factor_ring_address.store(TessFactorRingAddress);
    return TessFactorRingAddress;
}

#define GNM_STUB_BODY_A                                                                            \
    LOG_TRACE(Lib_GnmDriver, "called");                                                            \
    return StubResultA;
// Returns 0 like group C, but logs at error level, so these calls stand out in the log.
#define GNM_STUB_BODY_B                                                                            \
    LOG_ERROR(Lib_GnmDriver, "(STUBBED) called");                                                  \
    return StubResultB;
#define GNM_STUB_BODY_C                                                                            \
    LOG_TRACE(Lib_GnmDriver, "called");                                                            \
    return StubResultC;
#define GNM_STUB_BODY_D                                                                            \
    LOG_TRACE(Lib_GnmDriver, "called");                                                            \
    return StubResultD;
#define GNM_STUB_BODY_E                                                                            \
    LOG_TRACE(Lib_GnmDriver, "called");                                                            \
    return StubResultE;
#define GNM_STUB_BODY_F                                                                            \
    LOG_TRACE(Lib_GnmDriver, "called");                                                            \
    return StubResultF;
#define GNM_STUB_BODY_G LOG_TRACE(Lib_GnmDriver, "called");
#define GNM_STUB_BODY_H LOG_TRACE(Lib_GnmDriver, "(STUBBED) called");
#define GNM_STUB_BODY_I                                                                            \
    LOG_TRACE(Lib_GnmDriver, "called");                                                            \
    return StubResultI;
#define GNM_STUB_BODY_J                                                                            \
    LOG_TRACE(Lib_GnmDriver, "called");                                                            \
    return StubResultJ;
#define GNM_STUB_BODY_K                                                                            \
    LOG_TRACE(Lib_GnmDriver, "called");                                                            \
    return StubResultK;
// The group letter picks both the return type and the body by token pasting, so a new group needs
// a GNM_STUB_RESULT_ and a GNM_STUB_BODY_ macro of the same letter.
#define GNM_DEFINE_STUB(name, group)                                                               \
    GNM_STUB_RESULT_##group name() {                                                               \
        GNM_STUB_BODY_##group                                                                      \
    }
// The header expands the same list into declarations, so a stub added there is declared and
// defined together.
GNM_STUB_FUNCTIONS(GNM_DEFINE_STUB)
#undef GNM_DEFINE_STUB

} // namespace Libraries::GnmDriver
