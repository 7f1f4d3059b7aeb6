// PM4 packets: the dword streams of command buffers. The header, the type-3
// opcode set and read-only views over the packet bodies the command processor
// interprets. A view only names fields; it trusts the caller to have checked
// that the packet's dwords lie inside its buffer and that the body is long
// enough for the fields it reads (BodyDwords() tells).
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "common/enum_names.h"
#include "common/types.h"

// X(name, value): the type-3 opcodes with printable names.
#define AMDGPU_PM4_NAMED_OPCODES(X)                                                            \
    X(Nop, 0x10)                                                                               \
    X(SetBase, 0x11)                                                                           \
    X(ClearState, 0x12)                                                                        \
    X(IndexBufferSize, 0x13)                                                                   \
    X(DispatchDirect, 0x15)                                                                    \
    X(DispatchIndirect, 0x16)                                                                  \
    X(AtomicGds, 0x1D)                                                                         \
    X(Atomic, 0x1E)                                                                            \
    X(OcclusionQuery, 0x1F)                                                                    \
    X(SetPredication, 0x20)                                                                    \
    X(RegRmw, 0x21)                                                                            \
    X(CondExec, 0x22)                                                                          \
    X(PredExec, 0x23)                                                                          \
    X(DrawIndirect, 0x24)                                                                      \
    X(DrawIndexIndirect, 0x25)                                                                 \
    X(IndexBase, 0x26)                                                                         \
    X(DrawIndex2, 0x27)                                                                        \
    X(ContextControl, 0x28)                                                                    \
    X(IndexType, 0x2A)                                                                         \
    X(DrawIndirectMulti, 0x2C)                                                                 \
    X(DrawIndexAuto, 0x2D)                                                                     \
    X(NumInstances, 0x2F)                                                                      \
    X(DrawIndexMultiAuto, 0x30)                                                                \
    X(IndirectBufferConst, 0x33)                                                               \
    X(StrmoutBufferUpdate, 0x34)                                                               \
    X(DrawIndexOffset2, 0x35)                                                                  \
    X(WriteData, 0x37)                                                                         \
    X(DrawIndexIndirectMulti, 0x38)                                                            \
    X(MemSemaphore, 0x39)                                                                      \
    X(WaitRegMem, 0x3C)                                                                        \
    X(IndirectBuffer, 0x3F)                                                                    \
    X(CopyData, 0x40)                                                                          \
    X(CommandProcessorDma, 0x41)                                                               \
    X(PfpSyncMe, 0x42)                                                                         \
    X(SurfaceSync, 0x43)                                                                       \
    X(CondWrite, 0x45)                                                                         \
    X(EventWrite, 0x46)                                                                        \
    X(EventWriteEop, 0x47)                                                                     \
    X(EventWriteEos, 0x48)                                                                     \
    X(ReleaseMem, 0x49)                                                                        \
    X(PreambleCntl, 0x4A)                                                                      \
    X(DmaData, 0x50)                                                                           \
    X(ContextRegRmw, 0x51)                                                                     \
    X(AcquireMem, 0x58)                                                                        \
    X(Rewind, 0x59)                                                                            \
    X(LoadShReg, 0x5F)                                                                         \
    X(LoadConfigReg, 0x60)                                                                     \
    X(LoadContextReg, 0x61)                                                                    \
    X(SetConfigReg, 0x68)                                                                      \
    X(SetContextReg, 0x69)                                                                     \
    X(SetContextRegIndirect, 0x73)                                                             \
    X(SetShReg, 0x76)                                                                          \
    X(SetShRegOffset, 0x77)                                                                    \
    X(SetQueueReg, 0x78)                                                                       \
    X(SetUconfigReg, 0x79)

// X(name, value): opcodes of the constant engine and late additions, which
// print as numbers.
#define AMDGPU_PM4_UNNAMED_OPCODES(X)                                                          \
    X(WriteConstRam, 0x81)                                                                     \
    X(DumpConstRam, 0x83)                                                                      \
    X(IncrementCeCounter, 0x84)                                                                \
    X(IncrementDeCounter, 0x85)                                                                \
    X(WaitOnCeCounter, 0x86)                                                                   \
    X(WaitOnDeCounterDiff, 0x88)                                                               \
    X(GetLodStats, 0x8E)                                                                       \
    X(DrawIndexIndirectCountMulti, 0x9D)

// X(name, value)
#define AMDGPU_EVENT_TYPES(X)                                                                  \
    X(SampleStreamoutStats1, 1)                                                                \
    X(SampleStreamoutStats2, 2)                                                                \
    X(SampleStreamoutStats3, 3)                                                                \
    X(CacheFlushTs, 4)                                                                         \
    X(ContextDone, 5)                                                                          \
    X(CacheFlush, 6)                                                                           \
    X(CsPartialFlush, 7)                                                                       \
    X(VgtStreamoutSync, 8)                                                                     \
    X(VgtStreamoutReset, 10)                                                                   \
    X(EndOfPipeIncrDe, 11)                                                                     \
    X(EndOfPipeIbEnd, 12)                                                                      \
    X(RstPixCnt, 13)                                                                           \
    X(VsPartialFlush, 15)                                                                      \
    X(PsPartialFlush, 16)                                                                      \
    X(FlushHsOutput, 17)                                                                       \
    X(FlushLsOutput, 18)                                                                       \
    X(CacheFlushAndInvTsEvent, 20)                                                             \
    X(ZpassDone, 21)                                                                           \
    X(CacheFlushAndInvEvent, 22)                                                               \
    X(PerfcounterStart, 23)                                                                    \
    X(PerfcounterStop, 24)                                                                     \
    X(PipelineStatStart, 25)                                                                   \
    X(PipelineStatStop, 26)                                                                    \
    X(PerfcounterSample, 27)                                                                   \
    X(FlushEsOutput, 28)                                                                       \
    X(FlushGsOutput, 29)                                                                       \
    X(SamplePipelineStat, 30)                                                                  \
    X(SoVgtStreamoutFlush, 31)                                                                 \
    X(SampleStreamoutStats, 32)                                                                \
    X(ResetVtxCnt, 33)                                                                         \
    X(VgtFlush, 36)                                                                            \
    X(ScSendDbVpz, 39)                                                                         \
    X(BottomOfPipeTs, 40)                                                                      \
    X(DbCacheFlushAndInv, 42)                                                                  \
    X(FlushAndInvDbDataTs, 43)                                                                 \
    X(FlushAndInvDbMeta, 44)                                                                   \
    X(FlushAndInvCbDataTs, 45)                                                                 \
    X(FlushAndInvCbMeta, 46)                                                                   \
    X(CsDone, 47)                                                                              \
    X(PsDone, 48)                                                                              \
    X(FlushAndInvCbPixelData, 49)                                                              \
    X(ThreadTraceStart, 51)                                                                    \
    X(ThreadTraceStop, 52)                                                                     \
    X(ThreadTraceFlush, 54)                                                                    \
    X(ThreadTraceFinish, 55)                                                                   \
    X(PixelPipeStatControl, 56)                                                                \
    X(PixelPipeStatDump, 57)                                                                   \
    X(PixelPipeStatReset, 58)

// X(name, value)
#define AMDGPU_EVENT_INDICES(X)                                                                \
    X(Other, 0)                                                                                \
    X(ZpassDone, 1)                                                                            \
    X(SamplePipelineStat, 2)                                                                   \
    X(SampleStreamoutStatSx, 3)                                                                \
    X(CsVsPsPartialFlush, 4)                                                                   \
    X(EopReserved, 5)                                                                          \
    X(EosReserved, 6)                                                                          \
    X(CacheFlush, 7)

namespace AmdGpu {

// The enumerators come from both lists, so an opcode added to a list needs no edit here. Opcode()
// casts eight raw bits to this type and 0x14, for one, is in neither list, so a switch over it
// needs a default.
enum class PM4ItOpcode : u32 {
#define AMDGPU_ENUMERATOR(name, value) name = value,
    AMDGPU_PM4_NAMED_OPCODES(AMDGPU_ENUMERATOR) AMDGPU_PM4_UNNAMED_OPCODES(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

// GetEventType() yields six raw bits, 0 to 63, while the list has gaps, such as 9 and 14, and ends
// at 58. A value without an enumerator is still a legal EventType, because the underlying type is
// fixed.
enum class EventType : u32 {
#define AMDGPU_ENUMERATOR(name, value) name = value,
    AMDGPU_EVENT_TYPES(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

// GetEventIndex() takes four bits, so 8 to 15 can occur without a name. Some names also exist in
// EventType with another value (ZpassDone is 1 here and 21 there), so the two must not be mixed
// up.
enum class EventIndex : u32 {
#define AMDGPU_ENUMERATOR(name, value) name = value,
    AMDGPU_EVENT_INDICES(AMDGPU_ENUMERATOR)
#undef AMDGPU_ENUMERATOR
};

// Where a streamout buffer update takes the buffer's filled size from.
enum class SourceSelect : u32 {
    // The select is two bits wide and the four enumerators cover its values, so the cast in
    // GetSourceSelect() cannot give an unnamed one.
    BufferOffset = 0,
    VgtStrmoutBufferFilledSize = 1,
    SrcAddress = 2,
    None = 3,
};

// Payload kinds of a NOP (dword 1).
enum class PM4CmdNopPayloadType : u32 {
    // These are whole-dword values, to be matched against all 32 bits of dword 1. A NOP may carry
    // any other dword there, so expect values that are not listed.
    MarkerBegin = 0x68750001,
    MarkerEnd = 0x68750002,
    ColorMarkerBegin = 0x6875000E,
    FlipInterrupt = 0x68750776,
};

// The first dword of every packet.
struct PM4Header {
    // A NOP with an empty payload: the hint carrier after render-target writes.
    static constexpr u32 NopHint = 0xC0001000;
    // Type and opcode of a type-3 header, for comparing by value.
    static constexpr u32 TypeOpcodeMask = 0xC000FF00;
    // Type-3 body sizes wrap at the width of the count field.
    static constexpr u32 CountModulus = 0x4000;

    // How the bits are read depends on Type(), so check that before the accessors meant for one
    // type: bits 0 to 15 are a register index in a type-0 header, but hold the opcode, shader type
    // and predicate in a type-3 one.
    u32 raw;

    constexpr u32 Type() const {
        // raw is unsigned, so the shift brings in zeros and the result is 0 to 3 without a mask.
        return raw >> 30;
    }
    // Type 0 and 3: the count field as it stands (for type 0 the register
    // count minus one). A type-3 body is measured by BodyDwords() alone,
    // which applies the wrap.
    constexpr u32 Count() const {
        return (raw >> 16) & 0x3FFF;
    }
    // Type 3.
    constexpr PM4ItOpcode Opcode() const {
        // 0xC0053C00, for example, is type 3 with a count field of 5 and opcode 0x3C, WaitRegMem:
        // a body of 6 dwords and a packet of 7.
        return static_cast<PM4ItOpcode>((raw >> 8) & 0xFF);
    }
    // Type 3: 1 for packets built for a compute queue.
    constexpr u32 ShaderType() const {
        return (raw >> 1) & 1;
    }
    constexpr u32 Predicate() const {
        // Meaningful for type 3. In a type-0 header the same bit is the lowest one of BaseIndex().
        return raw & 1;
    }
    // Type 0: the first register written.
    constexpr u32 BaseIndex() const {
        return raw & 0xFFFF;
    }
    // Type 3: the body size n; a count field of 0x3FFF gives an empty body.
    constexpr u32 BodyDwords() const {
        // The count field holds the size less one: 0 gives 1 dword and 0x3FFE gives 16383, the
        // largest body. Without the modulus, 0x3FFF would claim 16384 dwords and a parser would
        // skip the packets that follow the lone header.
        return (Count() + 1) % CountModulus;
    }
    // Type 3: the whole packet, header included.
    constexpr u32 PacketDwords() const {
        // Ranges from 1 to 0x4000 and is never 0, so a loop that advances by it always makes
        // progress.
        return BodyDwords() + 1;
    }
};

// A header stands for exactly one dword of the stream; a second data member would break that
// match.
static_assert(sizeof(PM4Header) == sizeof(u32));

// A packet in the dword stream; dword 0 is the header.
class PM4Packet {
public:
    // Keeps the pointer and copies no dwords, so the command buffer must outlive the view. Nothing
    // is read here: a caller can first check that dword 0 lies in the buffer, then compare
    // PacketDwords() with what remains, and only then read fields.
    explicit constexpr PM4Packet(const u32* packet) : dwords{packet} {}

    constexpr PM4Header Header() const {
        // Dword 0 is read anew on each call, also for the sizes derived from it, so bounds
        // computed earlier no longer hold once the header in the buffer is overwritten.
        return PM4Header{dwords[0]};
    }
    constexpr u32 BodyDwords() const {
        return Header().BodyDwords();
    }
    constexpr u32 Dword(u32 index) const {
        // Indices count from the header, so the first body dword is index 1. There is no bounds
        // check: an index of PacketDwords() or more reads whatever follows the packet.
        return dwords[index];
    }
    constexpr const u32* Dwords() const {
        return dwords;
    }
    // How many of the packet's dwords lie at `index` and after, as its body
    // size gives them: none when the body ends before `index`.
    constexpr u32 DwordsFrom(u32 index) const {
        // The comparison has to come first because the subtraction is unsigned: for a lone header
        // and index 4 it would give 0xFFFFFFFD instead of 0.
        return PacketDwords() > index ? PacketDwords() - index : 0;
    }
    constexpr u32 PacketDwords() const {
        return Header().PacketDwords();
    }

protected:
    constexpr u32 Bits(u32 index, u32 first_bit, u32 width) const {
        // The mask is built in 64 bits so that a width of 32 gives 0xFFFFFFFF; shifting a u32 by
        // 32 is undefined. For the same reason first_bit must be below 32. Bits(3, 29, 3) gives 2
        // when dword 3 is 0x42000012.
        return (dwords[index] >> first_bit) & ((u64{1} << width) - 1);
    }
    // (high << 32) | low, each part masked.
    constexpr u64 Address(u32 low_index, u32 high_index, u32 low_mask, u32 high_mask) const {
        // The high part is widened before the shift, since a u32 cannot be shifted by 32. The
        // masks strip control bits that share a dword with the address: low 0x1000 and high
        // 0x42000012 with a high mask of 0xFFFF give 0x1200001000. Some views also join 64-bit
        // data values with it.
        return (u64{dwords[high_index] & high_mask} << 32) | (dwords[low_index] & low_mask);
    }

private:
    // The only state of a view. It points to const, so a view cannot change the stream through it.
    const u32* dwords;
};

// Like the other command views, this adds accessors but no data members, so it is built from the
// same pointer as a PM4Packet, as in PM4CmdNop{packet.Dwords()}. Nothing checks that the opcode
// fits the view; the caller does that first.
struct PM4CmdNop : PM4Packet {
    using PM4Packet::PM4Packet;
    // Only meaningful when the body has at least one dword.
    constexpr PM4CmdNopPayloadType PayloadType() const {
        // With a count field of 0x3FFF the packet ends at its header, and dword 1 would already
        // belong to whatever comes next in the stream.
        return static_cast<PM4CmdNopPayloadType>(Dword(1));
    }
    // The 2 x count bytes from dword 2, as they stand: the first half of the
    // count dwords there.
    std::string_view MarkerLabel() const {
        // A packet of 6 dwords has 4 from dword 2 on, which gives 8 bytes. The length comes from
        // the packet size and not from a NUL, so the view can contain NULs. With fewer than three
        // dwords in the packet it is empty.
        return {reinterpret_cast<const char*>(Dwords() + 2), 2 * DwordsFrom(2)};
    }
    // A ColorMarkerBegin as the driver's builder writes it: the name from
    // byte 8 up to its NUL, the colour at byte (name length + 17). Nothing
    // when the NUL or the colour lies past the packet.
    struct ColorMarker {
        // A view into the packet, not a copy: whoever keeps the name for longer than the command
        // buffer lives must copy it.
        std::string_view name;
        u32 color;
    };
    // Tests the sizes but does not look at dword 1, so the caller has to establish first that
    // PayloadType() is ColorMarkerBegin.
    std::optional<ColorMarker> ReadColorMarker() const;
    // The hint value of a NopHint packet.
    constexpr u32 HintValue() const {
        // The count field of NopHint is 0, which BodyDwords() turns into 1, so dword 1 is inside
        // the packet. PayloadType() reads the same dword; comparing the raw header with NopHint
        // tells a hint from a marker with a longer body.
        return Dword(1);
    }
};

// BaseIndex() says which base is being set. With IndirectArgsBaseIndex it is the one that the
// offsets in the indirect draw and dispatch packets are relative to, so it has to be remembered
// for them.
struct PM4CmdSetBase : PM4Packet {
    using PM4Packet::PM4Packet;
    static constexpr u32 IndirectArgsBaseIndex = 1;
    constexpr u32 BaseIndex() const {
        return Bits(1, 0, 4);
    }
    constexpr u64 BaseAddress() const {
        // The upper 16 bits of dword 3 are dropped, which leaves an address of at most 48 bits.
        return Address(2, 3, 0xFFFFFFFF, 0xFFFF);
    }
};

struct PM4CmdIndexBufferSize : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 NumIndices() const {
        return Dword(1);
    }
};

// Needs a body of four dwords. The group counts are returned as they stand, so a count of zero
// reaches the caller, which has to cope with an empty dispatch.
struct PM4CmdDispatchDirect : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 DimX() const {
        return Dword(1);
    }
    constexpr u32 DimY() const {
        return Dword(2);
    }
    constexpr u32 DimZ() const {
        return Dword(3);
    }
    constexpr u32 DispatchInitiator() const {
        return Dword(4);
    }
};

// Two layouts share this view: dword 1 is an offset on the graphics ring but the low half of an
// address on compute queues. The view cannot tell which applies, so the caller picks the accessor
// by the queue it is processing.
struct PM4CmdDispatchIndirect : PM4Packet {
    using PM4Packet::PM4Packet;
    // Size of the argument record: three u32 group counts.
    static constexpr u32 ArgsBytes = 12;
    // Graphics ring: offset from the indirect-argument base.
    constexpr u32 DataOffset() const {
        return Dword(1);
    }
    // Compute queues: the argument record's address.
    constexpr u64 ArgsAddress() const {
        return Address(1, 2, 0xFFFFFFFF, 0xFFFF);
    }
};

struct PM4CmdCondExec : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u64 BoolAddress() const {
        // Bits 0 and 1 are cleared, so the result is aligned to a dword: 0x1007 becomes 0x1004.
        return Address(1, 2, 0xFFFFFFFC, 0xFFFF);
    }
    // Must be 0.
    constexpr u32 Command() const {
        // Shares dword 2 with the high part of BoolAddress(), whose 0xFFFF mask keeps this field
        // out of the address.
        return Bits(2, 28, 4);
    }
    constexpr u32 ExecCount() const {
        // Fourteen bits, so at most 16383; the upper 18 bits of the dword are ignored.
        return Bits(3, 0, 14);
    }
};

// DrawIndirect, DrawIndexIndirect and their multi-draw forms.
struct PM4CmdDrawIndirect : PM4Packet {
    using PM4Packet::PM4Packet;
    // The argument records are four u32 values for a plain draw and five for an indexed one.
    // Stride() comes from the packet and need not equal either size.
    static constexpr u32 DrawArgsBytes = 16;
    static constexpr u32 DrawIndexArgsBytes = 20;
    constexpr u32 DataOffset() const {
        // An offset and not an address: the base comes from an earlier SetBase packet, so the two
        // have to be added before the arguments are read.
        return Dword(1);
    }
    constexpr u32 BaseVertexLoc() const {
        return Bits(2, 0, 16);
    }
    constexpr u32 StartInstLoc() const {
        return Bits(3, 0, 16);
    }
    // Multi-draw forms only.
    constexpr u32 DrawCount() const {
        // The view serves four opcodes and cannot tell which one it has, so check Opcode() before
        // this and Stride(); in a single draw these dwords are no count and stride. Together they
        // need a body of five dwords.
        return Dword(4);
    }
    constexpr u32 Stride() const {
        return Dword(5);
    }
};

// Dwords 1 to 3 match PM4CmdDrawIndirect, but then the layouts part: dword 4 holds flags here and
// the draw count there, so one view cannot stand in for the other. Reading up to Stride() takes a
// body of eight dwords.
struct PM4CmdDrawIndexIndirectCountMulti : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 DataOffset() const {
        return Dword(1);
    }
    constexpr u32 BaseVertexLoc() const {
        return Bits(2, 0, 16);
    }
    constexpr u32 StartInstLoc() const {
        return Bits(3, 0, 16);
    }
    constexpr bool CountIndirectEnable() const {
        // Says whether the draw count comes from memory. CountAddress() does not test this bit, so
        // look here before using the address.
        return Bits(4, 30, 1) != 0;
    }
    constexpr u32 MaxCount() const {
        // With an indirect count this is the ceiling for the number found in memory, which could
        // be any u32.
        return Dword(5);
    }
    constexpr u64 CountAddress() const {
        // Both masks are full, so bits 48 to 63 reach the caller, unlike in the 48-bit addresses
        // of other packets.
        return Address(6, 7, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    constexpr u32 Stride() const {
        return Dword(8);
    }
};

// The address comes in two pieces for the caller to join. BaseHi() has to be widened to u64 before
// it is shifted by 32: 0x12 and a BaseLo() of 0x3000 make 0x1200003000. With 8 high bits the
// result has at most 40.
struct PM4CmdIndexBase : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 BaseLo() const {
        return Dword(1);
    }
    constexpr u32 BaseHi() const {
        return Bits(2, 0, 8);
    }
};

// Brings its own index address, split into 32 and 8 bits as in PM4CmdIndexBase and joined the same
// way. Reading up to DrawInitiator() takes a body of five dwords.
struct PM4CmdDrawIndex2 : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 MaxSize() const {
        return Dword(1);
    }
    constexpr u32 IndexBaseLo() const {
        return Dword(2);
    }
    constexpr u32 IndexBaseHi() const {
        return Bits(3, 0, 8);
    }
    constexpr u32 IndexCount() const {
        return Dword(4);
    }
    constexpr u32 DrawInitiator() const {
        return Dword(5);
    }
};

struct PM4CmdIndexType : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 IndexType() const {
        // The dword is returned unmasked, so a comparison with a plain type value also sees its
        // upper bits.
        return Dword(1);
    }
};

// The indices are generated and not fetched, so there is neither an address nor a size limit, and
// two body dwords are enough.
struct PM4CmdDrawIndexAuto : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 IndexCount() const {
        return Dword(1);
    }
    constexpr u32 DrawInitiator() const {
        return Dword(2);
    }
};

// Sets state for later draws and draws nothing itself, so the value has to be kept until they
// arrive.
struct PM4CmdNumInstances : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 NumInstances() const {
        return Dword(1);
    }
};

// Three fields of one control dword. 0x205, for example, has UpdateMemory() set, (0x205 >> 1) & 3
// = 2 as the source, which is SrcAddress, and buffer 2. BufferSelect() is 0 to 3, so it can index
// an array of four.
struct PM4CmdStrmoutBufferUpdate : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr bool UpdateMemory() const {
        return Bits(1, 0, 1) != 0;
    }
    constexpr SourceSelect GetSourceSelect() const {
        return static_cast<SourceSelect>(Bits(1, 1, 2));
    }
    constexpr u32 BufferSelect() const {
        return Bits(1, 8, 2);
    }
};

// Has an offset where PM4CmdDrawIndex2 has a two-dword address, so the base must come from earlier
// state and the later fields sit one dword lower: the index count is dword 3 here and dword 4
// there.
struct PM4CmdDrawIndexOffset2 : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 MaxSize() const {
        return Dword(1);
    }
    constexpr u32 IndexOffset() const {
        return Dword(2);
    }
    constexpr u32 IndexCount() const {
        return Dword(3);
    }
    constexpr u32 DrawInitiator() const {
        return Dword(4);
    }
};

struct PM4CmdWriteData : PM4Packet {
    using PM4Packet::PM4Packet;
    // Destinations accepted: both plain memory.
    static constexpr u32 DstMemory = 2;
    // DstSel() can return 0 to 15, so other values have to be sorted out before DstAddress() is
    // used as memory.
    static constexpr u32 DstMemoryAsync = 5;
    constexpr u32 DstSel() const {
        return Bits(1, 8, 4);
    }
    // Must be 0: every value goes to the next address.
    constexpr bool WriteOneAddress() const {
        return Bits(1, 16, 1) != 0;
    }
    constexpr u64 DstAddress() const {
        return Address(2, 3, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    constexpr const u32* Data() const {
        // The pointer is formed without a check and may be read for NumData() values only. With a
        // body of three dwords it already points just past the packet.
        return Dwords() + 4;
    }
    // n - 3 values; a body too short for the address holds none.
    constexpr u32 NumData() const {
        // A body of 5 makes a packet of 6 dwords, 2 of them from dword 4 on. For a body of 1 the
        // result is 0, where n - 3 in unsigned arithmetic would wrap to a huge count.
        return DwordsFrom(4);
    }
};

struct PM4CmdMemSemaphore : PM4Packet {
    using PM4Packet::PM4Packet;
    // Compared with the top three bits of dword 2. IsSignal() is false for the seven other values
    // alike, so false alone does not prove a wait.
    static constexpr u32 SelectSignal = 6;
    // A u64 in guest memory.
    constexpr u64 SemaphoreAddress() const {
        // Clearing bits 0 to 2 aligns the address to its u64. The high mask keeps 8 bits, 40 in
        // all, and strips the flags that SignalSetsOne() and IsSignal() read from the same dword.
        return Address(1, 2, 0xFFFFFFF8, 0xFF);
    }
    // 1: set to one; 0: increment.
    constexpr bool SignalSetsOne() const {
        return Bits(2, 20, 1) != 0;
    }
    constexpr bool IsSignal() const {
        return Bits(2, 29, 3) == SelectSignal;
    }
};

// MemorySpace() decides where to poll: at PollAddress() if set, otherwise at PollRegister(). The
// caller fetches the value and hands it to TestValue(), which brings in Mask(), Reference() and
// CompareFunction(). Those need a body of five dwords.
struct PM4CmdWaitRegMem : PM4Packet {
    using PM4Packet::PM4Packet;
    enum class Function : u32 {
        Always = 0,
        LessThan = 1,
        LessThanEqual = 2,
        Equal = 3,
        NotEqual = 4,
        GreaterThanEqual = 5,
        GreaterThan = 6,
    };
    constexpr Function CompareFunction() const {
        // Three bits reach 7, one past the last enumerator. The fixed underlying type can hold it,
        // and TestValue() handles it after its switch.
        return static_cast<Function>(Bits(1, 0, 3));
    }
    constexpr bool MemorySpace() const {
        return Bits(1, 4, 1) != 0;
    }
    // Must be 0 on compute queues.
    constexpr u32 Engine() const {
        return Bits(1, 8, 1);
    }
    constexpr u64 PollAddress() const {
        return Address(2, 3, 0xFFFFFFFC, 0xFFFFFFFF);
    }
    // Register space: an index into the register file (check it before use).
    constexpr u32 PollRegister() const {
        // The same dword as the low half of PollAddress(), but bits 0 and 1 are kept because they
        // are part of an index. The result can be as large as 0xFFFF.
        return Bits(2, 0, 16);
    }
    constexpr u32 Reference() const {
        // Not masked, neither here nor in TestValue(): with a mask of 0xFF and a reference of
        // 0x100, Equal cannot be met and LessThan is met by any value.
        return Dword(4);
    }
    constexpr u32 Mask() const {
        return Dword(5);
    }
    // (value & mask) against the reference, unsigned. The invalid function 7
    // is logged and counts as met, so a queue never waits on it forever.
    bool TestValue(u32 value) const;
};

// IndirectBuffer and IndirectBufferConst.
struct PM4CmdIndirectBuffer : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u64 IbAddress() const {
        // The low mask is full, so an address that is not dword-aligned comes through as it is;
        // the upper 16 bits of dword 2 are dropped.
        return Address(1, 2, 0xFFFFFFFF, 0xFFFF);
    }
    constexpr u32 IbSize() const {
        // At most 0xFFFFF dwords. The upper 12 bits of dword 3 are not part of the size and must
        // stay out of it.
        return Bits(3, 0, 20);
    }
};

// Covers the control dword only. What the source and destination dwords behind it hold depends on
// SrcSel() and DstSel(), so the caller reads those with Dword() once it knows the selectors.
struct PM4CmdCopyData : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 SrcSel() const {
        return Bits(1, 0, 4);
    }
    constexpr u32 DstSel() const {
        return Bits(1, 8, 4);
    }
    constexpr u32 CountSel() const {
        return Bits(1, 16, 1);
    }
    constexpr u32 WrConfirm() const {
        return Bits(1, 20, 1);
    }
    constexpr u32 EngineSel() const {
        return Bits(1, 30, 2);
    }
};

// A dword 1 of 0x115 splits into type 0x15 = 21, ZpassDone, and index 1, also ZpassDone, so
// GetAddress() returns dwords 2 and 3 as an address.
struct PM4CmdEventWrite : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr EventType GetEventType() const {
        return static_cast<EventType>(Bits(1, 0, 6));
    }
    constexpr EventIndex GetEventIndex() const {
        return static_cast<EventIndex>(Bits(1, 8, 4));
    }
    // The 64-bit address of dwords 2-3, which only the indices ZpassDone,
    // SamplePipelineStat and SampleStreamoutStatSx carry.
    constexpr std::optional<u64> GetAddress() const {
        // The index decides, not the event type. The body size is not tested, so with one of these
        // three indices the caller must have seen a body of at least three dwords.
        switch (GetEventIndex()) {
        case EventIndex::ZpassDone:
        case EventIndex::SamplePipelineStat:
        case EventIndex::SampleStreamoutStatSx:
            return Address(2, 3, 0xFFFFFFFF, 0xFFFFFFFF);
        default:
            return std::nullopt;
        }
    }
};

// Dword 3 packs three fields. 0x42000012 holds the high address part 0x12, an IntSel() of 2 from
// bits 24 and 25, and a DataSel() of 2 from the top three bits, which is why the address needs its
// 0xFFFF mask.
struct PM4CmdEventWriteEop : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u64 DstAddress() const {
        return Address(2, 3, 0xFFFFFFFF, 0xFFFF);
    }
    constexpr u32 IntSel() const {
        return Bits(3, 24, 2);
    }
    constexpr u32 DataSel() const {
        return Bits(3, 29, 3);
    }
    constexpr u64 Data() const {
        // A value and not an address: Address() merely joins the two dwords, and with full masks
        // no bit is lost.
        return Address(4, 5, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    // Performs the packet's guest write and interrupt on the calling thread.
    void SignalFence() const;
};

// Command() chooses how dword 4 is read: as the 32-bit Data() for CommandDataStore, or as
// GdsIndex() and GdsSize() for CommandGdsStore.
struct PM4CmdEventWriteEos : PM4Packet {
    using PM4Packet::PM4Packet;
    static constexpr u32 CommandGdsStore = 1;
    static constexpr u32 CommandDataStore = 2;
    constexpr u64 DstAddress() const {
        return Address(2, 3, 0xFFFFFFFF, 0xFFFF);
    }
    constexpr u32 Command() const {
        return Bits(3, 29, 3);
    }
    constexpr u32 Data() const {
        return Dword(4);
    }
    constexpr u32 GdsIndex() const {
        // A dword 4 of 0x00010008 gives index 8 and size 1.
        return Bits(4, 0, 16);
    }
    // In dwords; must be 1.
    constexpr u32 GdsSize() const {
        return Bits(4, 16, 16);
    }
};

// Does a similar job to PM4CmdEventWriteEop with another layout: the selects have dword 2 to
// themselves, so the address and data sit one dword later and the address keeps all its high bits.
// IntSel() is three bits wide here instead of two; 0x43000000 gives 3 for it and 2 for DataSel().
struct PM4CmdReleaseMem : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 IntSel() const {
        return Bits(2, 24, 3);
    }
    constexpr u32 DataSel() const {
        return Bits(2, 29, 3);
    }
    constexpr u64 DstAddress() const {
        return Address(3, 4, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    constexpr u64 Data() const {
        return Address(5, 6, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    // Lies over the low dword of Data(), together with GdsSize(), so DataSel() has to be consulted
    // to know which reading applies.
    constexpr u32 GdsIndex() const {
        return Bits(5, 0, 16);
    }
    constexpr u32 GdsSize() const {
        return Bits(5, 16, 16);
    }
};

struct PM4CmdDmaData : PM4Packet {
    using PM4Packet::PM4Packet;
    // Both selects are two bits wide. Src names all four values, but Dst has none for 2, so a
    // switch over DstSel() needs a default.
    enum class Dst : u32 { Memory = 0, Gds = 1, MemoryUsingL2 = 3 };
    enum class Src : u32 { Memory = 0, Gds = 1, Data = 2, MemoryUsingL2 = 3 };
    constexpr Dst DstSel() const {
        return static_cast<Dst>(Bits(1, 20, 2));
    }
    constexpr Src SrcSel() const {
        return static_cast<Src>(Bits(1, 29, 2));
    }
    // The fill value or the source GDS offset, by the source select.
    constexpr u32 Data() const {
        return Dword(2);
    }
    constexpr u64 SrcAddress() const {
        // Begins at the dword that Data() returns, so it is an address only when SrcSel() names
        // memory.
        return Address(2, 3, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    // Also the destination GDS offset.
    constexpr u32 DstAddressLo() const {
        return Dword(4);
    }
    constexpr u64 DstAddress() const {
        return Address(4, 5, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    constexpr u32 NumBytes() const {
        // At most 0x1FFFFF, one byte less than 2 MiB. The mask keeps the flags above it, Bit27()
        // among them, out of the size.
        return Bits(6, 0, 21);
    }
    // Must be 0.
    constexpr u32 Bit27() const {
        return Bits(6, 27, 1);
    }
};

struct PM4CmdRewind : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr bool Valid() const {
        // Bit 31 alone decides and the other bits are ignored. This is a plain load, so it does
        // not order itself against a thread that writes the dword.
        return Bits(1, 31, 1) != 0;
    }
};

// SetConfigReg, SetContextReg, SetShReg and SetUconfigReg.
struct PM4CmdSetData : PM4Packet {
    using PM4Packet::PM4Packet;
    // Relative to the register space's base.
    constexpr u32 RegOffset() const {
        // Up to 0xFFFF, and NumValues() up to 0x3FFE. The caller has to check the sum of both
        // against its register space, not just the first register.
        return Bits(1, 0, 16);
    }
    constexpr const u32* Values() const {
        return Dwords() + 2;
    }
    // n - 1 values; an empty body holds none.
    constexpr u32 NumValues() const {
        // A body of 3 dwords gives 2 values, and a body of 1, the offset alone, gives none.
        // Bounding reads of Values() by this keeps them inside the packet.
        return DwordsFrom(2);
    }
};

// Unlike PM4CmdSetData, the offset is in the upper half of dword 1 and has ten bits, because the
// low byte names the queue: 0x00150003 is queue 3, offset 0x15.
struct PM4CmdSetQueueReg : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 Vqid() const {
        return Bits(1, 0, 8);
    }
    constexpr u32 RegOffset() const {
        return Bits(1, 16, 10);
    }
};

struct PM4CmdWriteConstRam : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 Offset() const {
        return Bits(1, 0, 16);
    }
    constexpr const u32* Data() const {
        return Dwords() + 2;
    }
    constexpr u32 DataBytes() const {
        // In bytes, where NumValues() of PM4CmdSetData counts dwords: a body of 5 leaves 4 dwords
        // after the offset, hence 16. An empty body gives 0.
        return DwordsFrom(2) * 4;
    }
};

struct PM4CmdDumpConstRam : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 Offset() const {
        return Bits(1, 0, 16);
    }
    constexpr u32 NumDwords() const {
        // Counts dwords, not bytes as DataBytes() does, and reaches 32767. The upper 17 bits of
        // dword 2 are dropped.
        return Bits(2, 0, 15);
    }
    constexpr u64 DstAddress() const {
        return Address(3, 4, 0xFFFFFFFF, 0xFFFFFFFF);
    }
};

struct PM4CmdWaitOnDeCounterDiff : PM4Packet {
    using PM4Packet::PM4Packet;
    constexpr u32 Diff() const {
        return Dword(1);
    }
};

} // namespace AmdGpu

// The specialisations stand outside AmdGpu because one for a template in Common has to be declared
// in a namespace that encloses Common. Each has to be seen before the first use that would
// instantiate the general template for its enum.
template <>
struct Common::EnumNameTable<AmdGpu::PM4ItOpcode> {
#define AMDGPU_NAME_ENTRY(name, value)                                                         \
    std::pair{AmdGpu::PM4ItOpcode::name, std::string_view{#name}},
    // The array's type and length are deduced from the entries, so the list alone determines the
    // table. Only the named opcodes go in; 0x81, WriteConstRam, for example, is an enumerator
    // without an entry here.
    static constexpr std::array entries{AMDGPU_PM4_NAMED_OPCODES(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};

template <>
struct Common::EnumNameTable<AmdGpu::EventType> {
// Expands to a different enum than the macro of the same name above, which the #undef lines make
// possible. The value argument is unused, since the enumerator already carries it.
#define AMDGPU_NAME_ENTRY(name, value) std::pair{AmdGpu::EventType::name, std::string_view{#name}},
    static constexpr std::array entries{AMDGPU_EVENT_TYPES(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};

template <>
struct Common::EnumNameTable<AmdGpu::EventIndex> {
#define AMDGPU_NAME_ENTRY(name, value)                                                         \
    std::pair{AmdGpu::EventIndex::name, std::string_view{#name}},
    static constexpr std::array entries{AMDGPU_EVENT_INDICES(AMDGPU_NAME_ENTRY)};
#undef AMDGPU_NAME_ENTRY
};

template <>
struct Common::EnumNameTable<AmdGpu::SourceSelect> {
    // Written out by hand, as this enum has no list macro: a new enumerator has to be added here
    // as well to get a name.
    static constexpr std::array entries{
        std::pair{AmdGpu::SourceSelect::BufferOffset, std::string_view{"BufferOffset"}},
        std::pair{AmdGpu::SourceSelect::VgtStrmoutBufferFilledSize,
                  std::string_view{"VgtStrmoutBufferFilledSize"}},
        std::pair{AmdGpu::SourceSelect::SrcAddress, std::string_view{"SrcAddress"}},
        std::pair{AmdGpu::SourceSelect::None, std::string_view{"None"}},
    };
};
