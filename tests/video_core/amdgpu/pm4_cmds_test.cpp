/*
 * Lays out PM4 packets dword by dword and reads them back through the packet views, so the
 * decoders are checked against bits placed by hand. A view gets only a pointer to the header and
 * learns the packet's length from the count field, so the count passed to Packet3 has to be the
 * number of body dwords minus one. Opcode numbers are pinned at compile time; the tests then cover
 * headers, printed names, payload sizes, joined addresses and the wait comparison, including
 * counts that wrap to an empty body.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packet_builder.h"
#include "support/stderr_capture.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace {

using namespace AmdGpu;
using ZyrnTest::Packet3;

// Opcode numbers as AMD's public PM4 definitions for Sea Islands give them
// (PACKET3_* constants).
static_assert(Packet3(PM4ItOpcode::Nop, 0) == PM4Header::NopHint);
static_assert(static_cast<u32>(PM4ItOpcode::SetContextReg) == 0x69);
static_assert(static_cast<u32>(PM4ItOpcode::SetShReg) == 0x76);
static_assert(static_cast<u32>(PM4ItOpcode::SetUconfigReg) == 0x79);
static_assert(static_cast<u32>(PM4ItOpcode::SetConfigReg) == 0x68);
static_assert(static_cast<u32>(PM4ItOpcode::DrawIndex2) == 0x27);
static_assert(static_cast<u32>(PM4ItOpcode::DrawIndexAuto) == 0x2D);
static_assert(static_cast<u32>(PM4ItOpcode::IndirectBuffer) == 0x3F);
static_assert(static_cast<u32>(PM4ItOpcode::WaitRegMem) == 0x3C);
static_assert(static_cast<u32>(PM4ItOpcode::WriteData) == 0x37);
static_assert(static_cast<u32>(PM4ItOpcode::EventWriteEop) == 0x47);
static_assert(static_cast<u32>(PM4ItOpcode::ReleaseMem) == 0x49);
static_assert(static_cast<u32>(PM4ItOpcode::DmaData) == 0x50);
static_assert(static_cast<u32>(PM4ItOpcode::AcquireMem) == 0x58);
static_assert(static_cast<u32>(PM4ItOpcode::WriteConstRam) == 0x81);
static_assert(static_cast<u32>(PM4ItOpcode::DumpConstRam) == 0x83);
static_assert(static_cast<u32>(PM4ItOpcode::WaitOnDeCounterDiff) == 0x88);
// Counts entries of the name table, so adding or removing a named opcode stops the build until
// this figure is updated.
static_assert(Common::EnumNameTable<PM4ItOpcode>::entries.size() == 55);

TEST(PM4Header, FieldsOfTypeThreeAndTypeZeroHeaders) {
    // Bits 0 and 1 are set on top of the usual header to exercise the predicate and shader type
    // fields. Count 1 means two body dwords, three with the header.
    const PM4Header draw{Packet3(PM4ItOpcode::DrawIndexAuto, 1) | 0x2 | 0x1};
    EXPECT_EQ(draw.Type(), 3u);
    EXPECT_EQ(draw.Opcode(), PM4ItOpcode::DrawIndexAuto);
    EXPECT_EQ(draw.Count(), 1u);
    EXPECT_EQ(draw.BodyDwords(), 2u);
    EXPECT_EQ(draw.PacketDwords(), 3u);
    EXPECT_EQ(draw.ShaderType(), 1u);
    EXPECT_EQ(draw.Predicate(), 1u);
    // The mask strips the count and the two low bits, so packets of one opcode compare equal
    // whatever their length.
    EXPECT_EQ(draw.raw & PM4Header::TypeOpcodeMask, Packet3(PM4ItOpcode::DrawIndexAuto, 0));
    // The largest count wraps to an empty body.
    const PM4Header wrapped{Packet3(PM4ItOpcode::Nop, 0x3FFF)};
    // The count field is 14 bits wide: 0x3FFF + 1 = 0x4000 wraps to 0, leaving just the header.
    EXPECT_EQ(wrapped.BodyDwords(), 0u);
    EXPECT_EQ(wrapped.PacketDwords(), 1u);
    // PACKET0(reg, n): base register in bits 0-15, count minus one in 16-29.
    const PM4Header type0{(0u << 30) | (5u << 16) | 0xA318};
    EXPECT_EQ(type0.Type(), 0u);
    EXPECT_EQ(type0.BaseIndex(), 0xA318u);
    EXPECT_EQ(type0.Count(), 5u);
    EXPECT_EQ(PM4Header{0x80000000}.Type(), 2u);
}

TEST(PM4Names, NamedOpcodesAndEventsPrintTheirNames) {
    EXPECT_EQ(fmt::format("{}", PM4ItOpcode::SetContextReg), "SetContextReg");
    // This enumerator prints as its decimal value, 0x9D = 157, and not as a name.
    EXPECT_EQ(fmt::format("{}", PM4ItOpcode::DrawIndexIndirectCountMulti), "157");
    EXPECT_EQ(fmt::format("{} {}", EventType::PixelPipeStatDump, EventIndex::ZpassDone),
              "PixelPipeStatDump ZpassDone");
}

TEST(PM4Packets, NopMarkerLabelAndColour) {
    // count 4: 8 bytes of label from dword 2, whatever they are.
    std::vector<u32> packet(6, 0);
    packet[0] = Packet3(PM4ItOpcode::Nop, 4);
    packet[1] = static_cast<u32>(PM4CmdNopPayloadType::ColorMarkerBegin);
    std::memcpy(reinterpret_cast<u8*>(packet.data()) + 8, "shadow", 7);
    const PM4CmdNop nop{packet.data()};
    EXPECT_EQ(nop.PayloadType(), PM4CmdNopPayloadType::ColorMarkerBegin);
    // The explicit length of 8 matters: a string_view built from the literal alone would stop at
    // the first NUL, while the label keeps its trailing NULs.
    EXPECT_EQ(nop.MarkerLabel(), std::string_view("shadow\0\0", 8));
    // A colour marker's name ends at its NUL (byte 14) and its colour sits
    // 9 bytes further, at byte 23: past these 24 bytes.
    EXPECT_FALSE(nop.ReadColorMarker());

    // count 5: the colour fits.
    packet.assign(7, 0);
    packet[0] = Packet3(PM4ItOpcode::Nop, 5);
    packet[1] = static_cast<u32>(PM4CmdNopPayloadType::ColorMarkerBegin);
    std::memcpy(reinterpret_cast<u8*>(packet.data()) + 8, "shadow", 7);
    const u32 colour = 0xFF8040C0;
    // Byte 23 is not dword-aligned, hence memcpy instead of a u32 store. The colour fills bytes 23
    // to 26 of a 28-byte packet.
    std::memcpy(reinterpret_cast<u8*>(packet.data()) + 23, &colour, 4);
    const auto marker = PM4CmdNop{packet.data()}.ReadColorMarker();
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->name, "shadow");
    EXPECT_EQ(marker->color, colour);

    // No NUL in the packet: nothing.
    std::memset(reinterpret_cast<u8*>(packet.data()) + 8, 'x', 20);
    EXPECT_FALSE(PM4CmdNop{packet.data()}.ReadColorMarker());
}

TEST(PM4Packets, WrappedCountLeavesNoPayload) {
    // A lone header whose count field wraps to an empty body: every view
    // finds nothing behind it (the vector ends there, for the sanitizer).
    const std::vector<u32> lone{Packet3(PM4ItOpcode::Nop, 0x3FFF)};
    const PM4CmdNop nop{lone.data()};
    EXPECT_TRUE(nop.MarkerLabel().empty());
    EXPECT_FALSE(nop.ReadColorMarker());
    // A size taken from the raw count would claim thousands of dwords behind a one-dword vector,
    // so these views must work from the wrapped body size.
    EXPECT_EQ(PM4CmdWriteConstRam{lone.data()}.DataBytes(), 0u);
    EXPECT_EQ(PM4CmdSetData{lone.data()}.NumValues(), 0u);
    EXPECT_EQ(PM4CmdWriteData{lone.data()}.NumData(), 0u);
    // The hint carrier's one body dword holds no label either.
    const std::vector<u32> hint{PM4Header::NopHint, 0x00400080};
    // Count 0 means one body dword, which is the payload type; a label would start at dword 2,
    // already past the end of this vector.
    EXPECT_TRUE(PM4CmdNop{hint.data()}.MarkerLabel().empty());
    EXPECT_FALSE(PM4CmdNop{hint.data()}.ReadColorMarker());
}

TEST(PM4Packets, AddressesAreMaskedAndJoined) {
    // The two low address bits are dropped, 0x12345677 becoming 0x12345674, and only the low 16
    // bits of the next dword join as the high part. Its top four bits are the command, 5. The
    // count keeps 14 bits, so 0x7FFF reads as 0x3FFF.
    const u32 cond_exec[] = {Packet3(PM4ItOpcode::CondExec, 2), 0x12345677, 0x5000ABCD, 0x7FFF};
    const PM4CmdCondExec cond{cond_exec};
    EXPECT_EQ(cond.BoolAddress(), 0xABCD'12345674u);
    EXPECT_EQ(cond.Command(), 5u);
    EXPECT_EQ(cond.ExecCount(), 0x3FFFu);

    // Here three low bits are dropped, 0x1000000F becoming 0x10000008, and the high part is only 8
    // bits wide. Bits 20, 30 and 31 of the last dword must not leak into the address.
    const u32 semaphore[] = {Packet3(PM4ItOpcode::MemSemaphore, 1), 0x1000000F, 0xC01000FF};
    const PM4CmdMemSemaphore sem{semaphore};
    EXPECT_EQ(sem.SemaphoreAddress(), 0xFF'10000008u);
    EXPECT_TRUE(sem.SignalSetsOne());
    EXPECT_TRUE(sem.IsSignal());

    // With Data as the source, the dword after the control word is the literal value itself. The
    // byte count takes the low 21 bits of the last dword, so bit 27 beside it must not alter the
    // count.
    const u32 dma[] = {Packet3(PM4ItOpcode::DmaData, 5), (2u << 29) | (1u << 20), 0xCAFE, 0,
                       0x40, 0, (1u << 27) | 0x1FFFFF};
    const PM4CmdDmaData dma_data{dma};
    EXPECT_EQ(dma_data.SrcSel(), PM4CmdDmaData::Src::Data);
    EXPECT_EQ(dma_data.DstSel(), PM4CmdDmaData::Dst::Gds);
    EXPECT_EQ(dma_data.Data(), 0xCAFEu);
    EXPECT_EQ(dma_data.DstAddressLo(), 0x40u);
    EXPECT_EQ(dma_data.NumBytes(), 0x1FFFFFu);
    EXPECT_EQ(dma_data.Bit27(), 1u);
}

TEST(PM4Packets, EventWriteAddressOnlyForCountingIndices) {
    const u32 zpass[] = {Packet3(PM4ItOpcode::EventWrite, 2), (1u << 8) | 57, 0x100, 0x2};
    EXPECT_EQ(PM4CmdEventWrite{zpass}.GetEventType(), EventType::PixelPipeStatDump);
    EXPECT_EQ(PM4CmdEventWrite{zpass}.GetAddress(), std::optional<u64>{0x2'00000100});
    // With count 0 the array ends after the event dword. Reading an address for this index would
    // run past it, which is why GetAddress returns an optional.
    const u32 flush[] = {Packet3(PM4ItOpcode::EventWrite, 0), (7u << 8) | 22};
    EXPECT_EQ(PM4CmdEventWrite{flush}.GetEventIndex(), EventIndex::CacheFlush);
    EXPECT_FALSE(PM4CmdEventWrite{flush}.GetAddress().has_value());
}

TEST(PM4Packets, WriteDataAndSetDataCountTheirPayload) {
    // Five body dwords less the control word and the two address halves leave two data dwords.
    const u32 write[] = {Packet3(PM4ItOpcode::WriteData, 4), 5u << 8, 0x1000, 0x1, 7, 8};
    const PM4CmdWriteData data{write};
    EXPECT_EQ(data.DstSel(), PM4CmdWriteData::DstMemoryAsync);
    EXPECT_EQ(data.DstAddress(), 0x1'00001000u);
    EXPECT_EQ(data.NumData(), 2u);
    EXPECT_EQ(data.Data()[1], 8u);
    // Three body dwords less the offset leave two values. Only the low 16 bits of the offset dword
    // count, so 0xFFFF0318 reads as 0x318.
    const u32 set[] = {Packet3(PM4ItOpcode::SetContextReg, 2), 0xFFFF0318, 1, 2};
    EXPECT_EQ(PM4CmdSetData{set}.RegOffset(), 0x318u);
    EXPECT_EQ(PM4CmdSetData{set}.NumValues(), 2u);
}

TEST(PM4Packets, WaitRegMemComparesMaskedValuesUnsigned) {
    struct Case {
        u32 function;
        u32 value;
        u32 mask;
        u32 reference;
        bool expected;
    };
    // The extreme values tell unsigned from signed comparison: as signed numbers 0xFFFFFFFF would
    // be less than 1, and 0x80000000 would not be greater or equal. In the masked rows 0x1234 &
    // 0xFF gives 0x34, which equals the reference.
    const Case cases[] = {
        {0, 5, 0xFFFFFFFF, 9, true},          {1, 5, 0xFFFFFFFF, 9, true},
        {1, 0xFFFFFFFF, 0xFFFFFFFF, 1, false}, {2, 9, 0xFFFFFFFF, 9, true},
        {3, 0x1234, 0xFF, 0x34, true},         {3, 0x1234, 0xFFFFFFFF, 0x34, false},
        {4, 0x1234, 0xFF, 0x34, false},        {5, 0x80000000, 0xFFFFFFFF, 1, true},
        {6, 9, 0xFFFFFFFF, 9, false},          {6, 10, 0xFFFFFFFF, 9, true},
    };
    for (const Case& c : cases) {
        // Bit 4 is set next to the function code, so the decoder has to mask the code out of the
        // dword.
        const u32 packet[] = {Packet3(PM4ItOpcode::WaitRegMem, 5), c.function | (1u << 4), 0, 0,
                              c.reference, c.mask};
        EXPECT_EQ(PM4CmdWaitRegMem{packet}.TestValue(c.value), c.expected)
            << c.function << " " << c.value;
    }
    // Function 7 has no comparison. The test still reports true after logging, even though value 0
    // differs from reference 1.
    const u32 invalid[] = {Packet3(PM4ItOpcode::WaitRegMem, 5), 7, 0, 0, 1, 0xFFFFFFFF};
    ZyrnTest::StderrCapture capture;
    EXPECT_TRUE(PM4CmdWaitRegMem{invalid}.TestValue(0));
    EXPECT_NE(capture.Text().find("Unreachable code!\nInvalid wait compare function 7"),
              std::string::npos);
}

} // namespace
