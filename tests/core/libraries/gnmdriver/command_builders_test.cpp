/*
 * Checks the GnmDriver command builders by running them on sentinel-filled buffers, then comparing
 * the dwords with literal values or decoding them back into packets. Builders with a fixed size
 * run through one parameterised test, and a table of bad arguments must be refused without a
 * write. The default-state tests reduce the decoded packets to an ordered list of register writes
 * and compare it with a model built for one of three sequence kinds. Two tests depend on state
 * beyond their buffers: one sets the global SDK version and puts it back to 0, the other registers
 * the video-out library before asking for its label address.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "amd_registers.h"
#include "core/libraries/gnmdriver/default_state.h"
#include "core/libraries/gnmdriver/driver_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "pm4_reader.h"

namespace {

using namespace Libraries::GnmDriver;
using namespace GnmTest;
using namespace GnmTest::AmdReg;

// Also used inside the expected lists to mark gaps a builder leaves unwritten. Read as a packet
// header it would be type 3 with a count field of 0x1EAD, far longer than the spaces used here, so
// it can't pass for a packet that fits.
constexpr u32 Sentinel = 0xDEADBEEF;

// Command space pre-filled with a sentinel, so untouched dwords show.
struct Space {
    explicit Space(u32 dwords) : words(dwords, Sentinel) {
    }
    u32* data() {
        return words.data();
    }
    // Compares values, so a builder that wrote the sentinel itself would go unnoticed.
    bool Untouched() const {
        return std::all_of(words.begin(), words.end(), [](u32 w) { return w == Sentinel; });
    }
    std::vector<u32> words;
};

// Decodes the first `dwords` and expects them to be covered exactly.
std::vector<Packet> Decode(std::span<const u32> dwords) {
    std::string error;
    auto packets = ReadPackets(dwords, error);
    // A non-fatal check, because GoogleTest's ASSERT macros need a function returning void. The
    // caller therefore still gets whatever was decoded, and must check for an empty result before
    // using front() or an index.
    EXPECT_EQ(error, "");
    return packets;
}

// ---- Draws and dispatch ----

struct FixedCase {
    const char* name;
    // The one size the builder accepts; the test also tries one dword fewer and one more and
    // expects both to fail.
    u32 size;
    // A plain function pointer, so each case fixes its arguments inside a lambda without captures.
    s32 (*build)(u32* cmd, u32 size);
    std::vector<u32> expected; // dwords from 0; later dwords must keep the sentinel
    // Opcode of the first packet that isn't a NOP, or IT_NOP for markers, which consist of nothing
    // else.
    u32 first_opcode;
};

// Has no state of its own; it exists to hand a FixedCase to the test body through GetParam().
class FixedBuilder : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedBuilder, WritesGoldenDwordsAndCoversTheSpace) {
    const FixedCase& c = GetParam();
    Space space{c.size};
    // Fatal, since after a refusal the dword comparisons below would just repeat the same failure.
    ASSERT_EQ(c.build(space.data(), c.size), 0);
    for (u32 i = 0; i < c.size; ++i) {
        // An expected list may be shorter than the space because the closing NOP's body is left
        // partly unwritten. DrawIndex lists 8 of 10 dwords: the NOP header 0xC0021000 at dword 6
        // claims dwords 7 to 9, and just dword 7 is written.
        const u32 want = i < c.expected.size() ? c.expected[i] : Sentinel;
        EXPECT_EQ(space.words[i], want) << "dword " << i;
    }
    // Decodes the full space, unwritten dwords included, so a closing NOP with the wrong length
    // fails here even if the listed dwords match.
    const auto packets = Decode(space.words);
    ASSERT_FALSE(packets.empty());
    // Skips leading NOPs: the count-multi draws and the compute waits begin with one before their
    // real packet.
    const auto real = std::find_if(packets.begin(), packets.end(),
                                   [](const Packet& p) { return p.opcode != IT_NOP; });
    EXPECT_EQ(real != packets.end() ? real->opcode : packets.front().opcode, c.first_opcode);

    // The size must match exactly, so a space that is too large is refused just like one that is
    // too small. Both are checked for stray writes.
    Space smaller{c.size - 1};
    EXPECT_EQ(c.build(smaller.data(), c.size - 1), -1);
    EXPECT_TRUE(smaller.Untouched());
    Space larger{c.size + 1};
    EXPECT_EQ(c.build(larger.data(), c.size + 1), -1);
    EXPECT_TRUE(larger.Untouched());
    EXPECT_EQ(c.build(nullptr, c.size), -1);
}

// To read the headers: the top two bits are the packet type (3), bits 16 to 29 the number of body
// dwords minus one, bits 8 to 15 the opcode, bit 1 the compute flag and bit 0 the predicate flag.
// 0xC0042700 is thus opcode 0x27 with five body dwords. The last lambda turns the case name into
// the test name, so names must be unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    GnmDriver, FixedBuilder,
    ::testing::Values(
        FixedCase{"DrawIndex", 10,
                  [](u32* cmd, u32 size) { return sceGnmDrawIndex(cmd, size, 36, 0x1000, 0, 0); },
                  {0xC0042700, 36, 0x1000, 0, 36, 0, 0xC0021000, 0}, IT_DRAW_INDEX_2},
        FixedCase{"DrawIndexHighAddress", 10,
                  [](u32* cmd, u32 size) {
                      // The address is split into its low dword 0x34567890 and high dword 0x12.
                      // The flag value 0xE0000000 is accepted and leaves no mark on the packet,
                      // unlike flag bit 1, which the refusal table below expects to fail.
                      return sceGnmDrawIndex(cmd, size, 6, 0x12'3456'7890, 0xE0000000, 0);
                  },
                  {0xC0042700, 6, 0x34567890, 0x12, 6, 0, 0xC0021000, 0}, IT_DRAW_INDEX_2},
        FixedCase{"DrawIndexAuto", 7,
                  [](u32* cmd, u32 size) { return sceGnmDrawIndexAuto(cmd, size, 3, 0); },
                  {0xC0012D00, 3, 2, 0xC0021000, 0}, IT_DRAW_INDEX_AUTO},
        FixedCase{"DrawIndexOffsetPredicated", 9,
                  [](u32* cmd, u32 size) { return sceGnmDrawIndexOffset(cmd, size, 12, 30, 1); },
                  {0xC0033501, 30, 12, 30, 0, 0xC0021000, 0}, IT_DRAW_INDEX_OFFSET_2},
        FixedCase{"DrawIndirectVsSlots", 9,
                  [](u32* cmd, u32 size) { return sceGnmDrawIndirect(cmd, size, 64, 2, 3, 0, 0); },
                  {0xC0032400, 64, 0x4F, 0, 2, 0xC0021000, 0}, IT_DRAW_INDIRECT},
        FixedCase{"DrawIndirectStageWithoutBase", 9,
                  [](u32* cmd, u32 size) { return sceGnmDrawIndirect(cmd, size, 0, 1, 3, 0, 0); },
                  {0xC0032400, 0, 3, 0, 2, 0xC0021000, 0}, IT_DRAW_INDIRECT},
        FixedCase{"DrawIndexIndirectLs", 9,
                  [](u32* cmd, u32 size) {
                      // Stage 6 uses the LS user-data base 0x14C, so slots 1 and 2 become 0x14D
                      // and 0x14E. The final argument 1 sets bit 0 of the header, giving
                      // 0xC0032501.
                      return sceGnmDrawIndexIndirect(cmd, size, 20, 6, 1, 2, 1);
                  },
                  {0xC0032501, 20, 0x14D, 0x14E, 0, 0xC0021000, 0}, IT_DRAW_INDEX_INDIRECT},
        FixedCase{"DrawIndirectMultiStage3", 11,
                  [](u32* cmd, u32 size) {
                      // Stage 3 adds no register base, so slot 1 stays 1 in the packet. The 16
                      // after the draw count is the stride of one argument record, four dwords.
                      return sceGnmDrawIndirectMulti(cmd, size, 8, 5, 3, 1, 0, 0);
                  },
                  {0xC0052C00, 8, 1, 0, 5, 16, 2, 0xC0021000, 0}, IT_DRAW_INDIRECT_MULTI},
        FixedCase{"DrawIndexIndirectMultiEs", 11,
                  [](u32* cmd, u32 size) {
                      // Stage 4 uses the ES base 0xCC: slot 1 gives 0xCD and slot 15 gives 0xDB.
                      // The stride is 20 here, because an indexed argument record has five dwords.
                      return sceGnmDrawIndexIndirectMulti(cmd, size, 8, 5, 4, 1, 15, 0);
                  },
                  {0xC0053800, 8, 0xCD, 0xDB, 5, 20, 0, 0xC0021000, 0},
                  IT_DRAW_INDEX_INDIRECT_MULTI},
        FixedCase{"DrawIndexIndirectCountMultiNoCount", 16,
                  [](u32* cmd, u32 size) {
                      // The packet starts at dword 3, after a NOP whose second body dword stays
                      // unwritten. Slot 1 on stage 2 becomes 0x4C + 1 = 0x4D, but slot 0 is stored
                      // as plain 0 without the base added.
                      return sceGnmDrawIndexIndirectCountMulti(cmd, size, 4, 9, 0, 2, 1, 0, 0);
                  },
                  {0xC0011000, 0, Sentinel, 0xC0089D00, 4, 0x4D, 0, 0, 9, 0, 0, 20, 0,
                   0xC0011000, 0},
                  0x9D},
        FixedCase{"DrawIndexIndirectCountMultiWithCount", 16,
                  [](u32* cmd, u32 size) {
                      // A count address other than 0 sets 0x40000000 in the fourth body dword and
                      // is itself split into 0x40 and 1. The maximum count 9 stays in between.
                      return sceGnmDrawIndexIndirectCountMulti(cmd, size, 4, 9, 0x1'0000'0040, 2,
                                                               1, 0, 1);
                  },
                  {0xC0011000, 0, Sentinel, 0xC0089D01, 4, 0x4D, 0, 0x40000000, 9, 0x40, 1, 20, 0,
                   0xC0011000, 0},
                  0x9D},
        FixedCase{"DispatchDirect", 9,
                  [](u32* cmd, u32 size) { return sceGnmDispatchDirect(cmd, size, 4, 5, 6, 0x19); },
                  {0xC0031503, 4, 5, 6, 0x19, 0xC0021000, 0}, IT_DISPATCH_DIRECT},
        FixedCase{"ResetVgtControl", 3,
                  [](u32* cmd, u32 size) { return sceGnmResetVgtControl(cmd, size); },
                  {0xC0016900, 0x2AA, 0xFF}, IT_SET_CONTEXT_REG},
        FixedCase{"SetVgtControl", 3,
                  [](u32* cmd, u32 size) { return sceGnmSetVgtControl(cmd, size, 127, 1, 1); },
                  {0xC0016900, 0x2AA, 0x1007F}, IT_SET_CONTEXT_REG},
        FixedCase{"PopMarker", 6, [](u32* cmd, u32 size) { return sceGnmInsertPopMarker(cmd, size); },
                  {0xC0041000, 0x68750002, 0, 0, 0, 0}, IT_NOP},
        FixedCase{"DingDongMarker", 4,
                  [](u32* cmd, u32 size) { return sceGnmInsertDingDongMarker(cmd, size); },
                  {0xC0021000, 0, 0, 0}, IT_NOP},
        FixedCase{"DispatchIndirect", 7,
                  [](u32* cmd, u32 size) { return sceGnmDispatchIndirect(cmd, size, 48, 0x19); },
                  {0xC0011603, 48, 0x19, 0xC0021000, 0}, IT_DISPATCH_INDIRECT},
        FixedCase{"DispatchIndirectOnMec", 8,
                  [](u32* cmd, u32 size) {
                      // The full argument address goes into the packet as 0x1000 and 2, where the
                      // ordinary indirect dispatch carries an offset. The last argument is 0 yet
                      // its dword comes out as 1, so bit 0 is set by the builder.
                      return sceGnmDispatchIndirectOnMec(cmd, size, 0x2'0000'1000, 0);
                  },
                  {0xC0021602, 0x1000, 2, 1, 0xC0021000, 0}, IT_DISPATCH_INDIRECT},
        FixedCase{"ComputeWaitOnRegister", 14,
                  [](u32* cmd, u32 size) {
                      // 0xFFFF is the highest value below 0x10000 and is treated as a register: it
                      // is stored unchanged and the memory bit 0x10 stays clear. The compare
                      // function keeps its low three bits, so 0x0D becomes 5.
                      return sceGnmComputeWaitOnAddress(cmd, size, 0xFFFF, 0xF0, 0x0D, 7);
                  },
                  {0xC0021000, 0, Sentinel, Sentinel, 0xC0053C00, 5, 0xFFFF, 0, 7, 0xF0, 10,
                   0xC0011000, 0},
                  IT_WAIT_REG_MEM},
        FixedCase{"ComputeWaitOnMemory", 14,
                  [](u32* cmd, u32 size) {
                      // Past 0x10000 the value is a memory address: 0x10 is added to the function,
                      // 3 becoming 0x13, and the low two address bits are cleared, 0x10002
                      // becoming 0x10000.
                      return sceGnmComputeWaitOnAddress(cmd, size, 0x10002, ~0u, 3, 1);
                  },
                  {0xC0021000, 0, Sentinel, Sentinel, 0xC0053C00, 0x13, 0x10000, 0, 1, ~0u, 10,
                   0xC0011000, 0},
                  IT_WAIT_REG_MEM}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(GnmDriverDraws, RefuseBadArgumentsWithoutWriting) {
    struct Refusal {
        const char* what;
        u32 size;
        s32 (*build)(u32* cmd, u32 size);
    };
    // The count must match the list: a larger number would leave entries with a null `build` that
    // the loop then calls. Sizes are the ones the builders accept, so a refusal comes from the
    // named argument and not from the space. Supported stages differ between builders; stage 3
    // works for DrawIndirectMulti above but is refused by its indexed form.
    const std::array<Refusal, 13> refusals{{
        {"odd index address", 10,
         [](u32* c, u32 s) { return sceGnmDrawIndex(c, s, 36, 0x1001, 0, 0); }},
        {"null index address", 10,
         [](u32* c, u32 s) { return sceGnmDrawIndex(c, s, 36, 0, 0, 0); }},
        {"draw index flag bit 1", 10,
         [](u32* c, u32 s) { return sceGnmDrawIndex(c, s, 36, 0x1000, 2, 0); }},
        {"auto draw flag bit 2", 7, [](u32* c, u32 s) { return sceGnmDrawIndexAuto(c, s, 3, 4); }},
        {"instance slot 16", 9,
         [](u32* c, u32 s) { return sceGnmDrawIndirect(c, s, 0, 2, 3, 16, 0); }},
        {"stage 7", 9, [](u32* c, u32 s) { return sceGnmDrawIndirect(c, s, 0, 7, 0, 0, 0); }},
        {"indexed multi on stage 3", 11,
         [](u32* c, u32 s) { return sceGnmDrawIndexIndirectMulti(c, s, 0, 1, 3, 0, 0, 0); }},
        {"count multi on stage 0", 16,
         [](u32* c, u32 s) {
             return sceGnmDrawIndexIndirectCountMulti(c, s, 0, 1, 0, 0, 0, 0, 0);
         }},
        {"thread group bit 31", 9,
         [](u32* c, u32 s) { return sceGnmDispatchDirect(c, s, 0x80000000, 1, 1, 0); }},
        {"primitive group 256", 3,
         [](u32* c, u32 s) { return sceGnmSetVgtControl(c, s, 256, 0, 0); }},
        {"wave mode 2", 3, [](u32* c, u32 s) { return sceGnmSetVgtControl(c, s, 1, 2, 0); }},
        {"unaligned dispatch args", 8,
         [](u32* c, u32 s) { return sceGnmDispatchIndirectOnMec(c, s, 0x1002, 0); }},
        {"unsupported multi-instanced draw", 8,
         [](u32*, u32) { return sceGnmDrawIndexMultiInstanced(); }},
    }};
    for (const Refusal& r : refusals) {
        Space space{r.size};
        EXPECT_EQ(r.build(space.data(), r.size), -1) << r.what;
        // The return value alone would not reveal a builder that writes part of a packet before it
        // rejects an argument.
        EXPECT_TRUE(space.Untouched()) << r.what;
    }
}

// ---- Markers ----

TEST(GnmDriverMarkers, PushMarkerPacksTheNameAndZeroesTheRest) {
    // Nine dwords are 36 bytes: the header, the marker id and 28 bytes for the name and its
    // padding.
    Space space{9};
    ASSERT_EQ(sceGnmInsertPushMarker(space.data(), 9, "abcdef"), 0);
    const auto packets = Decode(space.words);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(space.words[0], 0xC0071000u);
    EXPECT_EQ(space.words[1], 0x68750001u);
    const auto* bytes = reinterpret_cast<const u8*>(space.words.data());
    // Seven bytes, so the terminator after the six letters is compared as well.
    EXPECT_EQ(std::memcmp(bytes + 8, "abcdef", 7), 0);
    EXPECT_TRUE(std::all_of(bytes + 15, bytes + 36, [](u8 b) { return b == 0; }));

    // These reuse the space filled above, so just the return values can be checked.
    EXPECT_EQ(sceGnmInsertPushMarker(space.data(), 8, "abcdef"), -1);
    EXPECT_EQ(sceGnmInsertPushMarker(space.data(), 9, nullptr), -1);
    // An empty name is valid and still takes six dwords: the header, the marker id and four more.
    Space empty{6};
    EXPECT_EQ(sceGnmInsertSetMarker(empty.data(), 6, ""), 0);
    EXPECT_EQ(empty.words[0], 0xC0041000u);
    EXPECT_EQ(empty.words[1], 0x68750003u);
}

TEST(GnmDriverMarkers, ColorMarkerPlacesTheColourAfterTheName) {
    Space space{9};
    ASSERT_EQ(sceGnmInsertPushColorMarker(space.data(), 9, "", 0xA1B2C3D4), 0);
    Decode(space.words);
    EXPECT_EQ(space.words[0], 0xC0071000u);
    EXPECT_EQ(space.words[1], 0x6875000Eu);
    const auto* bytes = reinterpret_cast<const u8*>(space.words.data());
    EXPECT_EQ(bytes[8], 0);
    u32 colour = 0;
    // Copied bytewise because the colour follows the terminator at byte 8 plus eight skipped
    // bytes, at offset 17, which isn't aligned for a u32.
    std::memcpy(&colour, bytes + 17, 4);
    EXPECT_EQ(colour, 0xA1B2C3D4u);
    // Bytes 9 to 16 keep what the space held.
    EXPECT_TRUE(std::all_of(bytes + 9, bytes + 17, [&](u8 b) {
        // These are the four bytes of the sentinel. The test accepts any of them at any position,
        // so it doesn't depend on where a dword begins.
        return b == 0xEF || b == 0xBE || b == 0xAD || b == 0xDE;
    }));
    EXPECT_TRUE(std::all_of(bytes + 21, bytes + 36, [](u8 b) { return b == 0; }));

    // "abcdefghi": c = 2 + 2 + 7 = 11, 13 dwords.
    Space named{13};
    // The short attempt must come first, while the space is still untouched; the call with 13
    // dwords then fills it.
    EXPECT_EQ(sceGnmInsertPushColorMarker(named.data(), 12, "abcdefghi", 1), -1);
    EXPECT_TRUE(named.Untouched());
    EXPECT_EQ(sceGnmInsertPushColorMarker(named.data(), 13, "abcdefghi", 1), 0);
    Decode(named.words);
}

// ---- Default state ----

enum SequenceKind { OldSeq, MiddleSeq, NewSeq };

// The register writes of a default-state sequence, without ClearState and
// NumInstances, named by AMD's registers.
std::vector<RegWrite> ExpectedDefaultWrites(SequenceKind kind, bool only_context = false) {
    // The middle and new kinds share their shader resource values and the late-allocation write;
    // the new kind adds two context writes further down.
    const bool middle_or_new = kind != OldSeq;
    std::vector<RegWrite> w;
    // Drops its write when just context registers are wanted. GRBM_GFX_INDEX goes through it too,
    // although it is a user-configuration register, because the context-only block must not
    // contain it either.
    auto sh = [&](u32 reg, u32 value) {
        if (!only_context) {
            w.push_back({reg, value});
        }
    };
    sh(COMPUTE_STATIC_THREAD_MGMT_SE0, 0xFFFFFFFF);
    sh(COMPUTE_STATIC_THREAD_MGMT_SE1, 0xFFFFFFFF);
    sh(COMPUTE_RESOURCE_LIMITS, 0);
    // The position in this list matters, since the tests compare whole vectors: a builder writing
    // the same values in another order fails.
    w.insert(w.end(), {{PA_SU_VTX_CNTL, 0x2D},
                       {PA_SU_LINE_CNTL, 0x8},
                       {PA_SU_POINT_SIZE, 0x00080008},
                       {PA_SU_POINT_MINMAX, 0xFFFF0000},
                       {PA_CL_CLIP_CNTL, 0},
                       {PA_CL_VTE_CNTL, 0x43F},
                       {PA_SC_CLIPRECT_RULE, 0xFFFF},
                       {VGT_OUT_DEALLOC_CNTL, 0x10},
                       {PA_CL_GB_VERT_CLIP_ADJ, 0x3F800000},
                       {PA_CL_GB_HORZ_CLIP_ADJ, 0x3F800000},
                       {PA_CL_GB_VERT_DISC_ADJ, 0x3F800000},
                       {PA_CL_GB_HORZ_DISC_ADJ, 0x3F800000},
                       {CB_COLOR_CONTROL, 0x00CC0010},
                       {PA_SC_AA_MASK_X0Y0_X1Y0, 0xFFFFFFFF},
                       {PA_SC_AA_MASK_X0Y1_X1Y1, 0xFFFFFFFF}});
    sh(SPI_SHADER_PGM_RSRC3_PS, middle_or_new ? 0x001701FF : 0x1FF);
    sh(SPI_SHADER_PGM_RSRC3_VS, middle_or_new ? 0x001701FD : 0x1FF);
    sh(SPI_SHADER_PGM_RSRC3_GS, middle_or_new ? 0x001701FF : 0x1FF);
    sh(SPI_SHADER_PGM_RSRC3_ES, middle_or_new ? 0x001701FD : 0x1FF);
    // HS is the odd one out: its low half is 0 in each kind, where the other stages have 0x1FF or
    // 0x1FD.
    sh(SPI_SHADER_PGM_RSRC3_HS, middle_or_new ? 0x17 : 0);
    sh(SPI_SHADER_PGM_RSRC3_LS, middle_or_new ? 0x001701FD : 0x1FF);
    if (middle_or_new) {
        sh(SPI_SHADER_LATE_ALLOC_VS, 0x1C);
    }
    w.insert(w.end(), {{SPI_VS_OUT_CONFIG, 0x2},
                       {VGT_MIN_VTX_INDX, 0},
                       {VGT_MAX_VTX_INDX, 0xFFFFFFFF},
                       {VGT_MULTI_PRIM_IB_RESET_INDX, 0},
                       {VGT_OUTPUT_PATH_CNTL, 0},
                       {VGT_GS_MODE, 0},
                       {VGT_VTX_CNT_EN, 0}});
    // Must stay between VGT_VTX_CNT_EN and PA_SC_MODE_CNTL_0, the place where the new sequence is
    // expected to write it.
    if (kind == NewSeq) {
        w.push_back({VGT_INDX_OFFSET, 0});
    }
    w.insert(w.end(), {{PA_SC_MODE_CNTL_0, 0},
                       {PA_SC_MODE_CNTL_1, middle_or_new ? 0x06020000u : 0x06000000u},
                       {PA_SC_AA_CONFIG, 0},
                       {PA_SU_POLY_OFFSET_DB_FMT_CNTL, 0x1E9},
                       {VGT_GS_PER_ES, 0x100},
                       {VGT_ES_PER_GS, 0x100},
                       {VGT_GS_PER_VS, 0x4}});
    sh(GRBM_GFX_INDEX, 0xE0000000);
    if (kind == NewSeq) {
        w.push_back({IA_MULTI_VGT_PARAM, 0xFF});
    }
    return w;
}

TEST(GnmDriverDefaultState, SequencesFollowTheSdkVersion) {
    struct Case {
        u32 sdk;
        SequenceKind kind;
        size_t dwords;
    };
    // The versions lie on both sides of the two switches, at 0x02000000 and 0x04000000. The
    // lengths follow from the extra writes at three dwords each (header, offset, value): one
    // late-allocation write takes 117 to 120, and the new kind's two context writes take 120 to
    // 126.
    for (const Case c : {Case{0, OldSeq, 117}, Case{0x01FFFFFF, OldSeq, 117},
                         Case{0x02000000, MiddleSeq, 120}, Case{0x03FFFFFF, MiddleSeq, 120},
                         Case{0x04000000, NewSeq, 126}, Case{0x05050001, NewSeq, 126}}) {
        const auto sequence = DefaultStateSequence(c.sdk);
        // Fatal, so a wrong or empty sequence stops the test before front() is used.
        ASSERT_EQ(sequence.size(), c.dwords) << std::hex << c.sdk;
        const auto packets = Decode(sequence);
        EXPECT_EQ(packets.front().opcode, IT_CLEAR_STATE);
        // Counted separately because the expected write list leaves out the instance count; it
        // must be set to 1 exactly once.
        const auto instances = std::count_if(packets.begin(), packets.end(), [](const Packet& p) {
            return p.opcode == IT_NUM_INSTANCES && p.body == std::vector<uint32_t>{1};
        });
        EXPECT_EQ(instances, 1);
        EXPECT_EQ(RegisterWrites(packets), ExpectedDefaultWrites(c.kind)) << std::hex << c.sdk;
    }
}

TEST(GnmDriverDefaultState, DrawBlocksCarryPrefixSequenceAndFiller) {
    struct Case {
        s32 (*build)(u32*, u32);
        SequenceKind kind;
        // Expected PA_SC_MODE_CNTL_1, kept apart from the kind because the first two builders
        // share the old sequence but differ in this value.
        u32 scan_converter;
        // Dword where the closing NOP starts. The prefix has 12 dwords including the two of
        // ClearState, which the sequence then doesn't repeat: 12 + 117 - 2 = 127, and likewise 130
        // and 136.
        u32 filler_at;
    };
    const std::array<Case, 4> cases{{
        {sceGnmDrawInitDefaultHardwareState, OldSeq, 0x06000000, 127},
        {sceGnmDrawInitDefaultHardwareState175, OldSeq, 0x06020000, 127},
        {sceGnmDrawInitDefaultHardwareState200, MiddleSeq, 0x06020000, 130},
        {sceGnmDrawInitDefaultHardwareState350, NewSeq, 0x06020000, 136},
    }};
    for (const Case& c : cases) {
        Space small{255};
        // These builders return the number of dwords written, so a refusal is 0 and not the -1 of
        // the draw builders.
        EXPECT_EQ(c.build(small.data(), 255), 0);
        EXPECT_TRUE(small.Untouched());
        // Larger than needed on purpose: the block stays 256 dwords long and the remaining 44 must
        // keep the sentinel.
        Space space{300};
        ASSERT_EQ(c.build(space.data(), 300), 256);
        EXPECT_TRUE(std::all_of(space.words.begin() + 256, space.words.end(),
                                [](u32 w) { return w == Sentinel; }));
        // Three packets: context control with two body dwords, ClearState with one, and an
        // ACQUIRE_MEM with six.
        const std::vector<u32> prefix{0xC0012800, 0x80000000, 0x80000000, 0xC0001200,
                                      0,          0xC0055800, 0x2EC47FC0, 0xFFFFFFFF,
                                      0,          0,          0,          0x0000000A};
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), space.words.begin()));
        const auto packets = Decode(std::span{space.words}.first(256));
        // The filler is the last packet, and decoding exactly 256 dwords shows that it ends at the
        // block's end.
        EXPECT_EQ(packets.back().offset, c.filler_at);
        EXPECT_EQ(packets.back().opcode, IT_NOP);
        EXPECT_EQ(packets.back().body[0], 0u);
        auto expected = ExpectedDefaultWrites(c.kind);
        // Starts from the model of the kind and replaces the single value that depends on the
        // entry point.
        for (RegWrite& write : expected) {
            if (write.reg == PA_SC_MODE_CNTL_1) {
                write.value = c.scan_converter;
            }
        }
        EXPECT_EQ(RegisterWrites(packets), expected);
        // ClearState belongs to the prefix here; a second one would undo nothing but would shift
        // the filler, and the count pins it to one.
        EXPECT_EQ(std::count_if(packets.begin(), packets.end(),
                                [](const Packet& p) { return p.opcode == IT_CLEAR_STATE; }),
                  1);
    }
}

TEST(GnmDriverDefaultState, DispatchBlock) {
    Space small{255};
    EXPECT_EQ(sceGnmDispatchInitDefaultHardwareState(small.data(), 255), 0);
    Space space{256};
    ASSERT_EQ(sceGnmDispatchInitDefaultHardwareState(space.data(), 256), 256);
    const auto packets = Decode(space.words);
    ASSERT_EQ(packets.size(), 5u);
    // The three register writes must carry the compute flag in their packet headers.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(packets[i].compute);
    }
    EXPECT_EQ(RegisterWrites(packets),
              (std::vector<RegWrite>{{COMPUTE_STATIC_THREAD_MGMT_SE0, 0xFFFFFFFF},
                                     {COMPUTE_STATIC_THREAD_MGMT_SE1, 0xFFFFFFFF},
                                     {COMPUTE_RESOURCE_LIMITS, 0x170}}));
    EXPECT_EQ(packets[3].opcode, IT_ACQUIRE_MEM);
    EXPECT_EQ(packets[3].body, (std::vector<uint32_t>{0x28000000, 0, 0, 0, 0, 0x0000000A}));
    // Three writes of three dwords and the seven-dword ACQUIRE_MEM make 16. The filler's count
    // field 0xEE means 239 body dwords, so with its header it covers the remaining 240.
    EXPECT_EQ(packets[4].offset, 16u);
    EXPECT_EQ(space.words[16], 0xC0EE1000u);
}

TEST(GnmDriverDefaultState, ContextStateBlocks) {
    Space space{32};
    // Unlike the draw blocks, this one needs the exact size: 33 is refused though 32 would fit.
    EXPECT_EQ(sceGnmDrawInitToDefaultContextState(space.data(), 33), 0);
    EXPECT_TRUE(space.Untouched());
    ASSERT_EQ(sceGnmDrawInitToDefaultContextState(space.data(), 32), 32);
    auto packets = Decode(space.words);
    EXPECT_EQ(packets[0].opcode, IT_CONTEXT_CONTROL);
    EXPECT_EQ(packets[1].opcode, IT_CLEAR_STATE);
    EXPECT_EQ(packets[2].opcode, IT_NUM_INSTANCES);
    EXPECT_EQ(RegisterWrites(packets),
              (std::vector<RegWrite>{{VGT_INDX_OFFSET, 0}, {CB_COLOR_CONTROL, 0x00CC0010}}));
    // The count field 0x11 means 18 body dwords; with the header that is 19, and 13 + 19 = 32.
    EXPECT_EQ(space.words[13], 0xC0111000u);

    Space large{256};
    EXPECT_EQ(sceGnmDrawInitToDefaultContextState400(large.data(), 257), 0);
    ASSERT_EQ(sceGnmDrawInitToDefaultContextState400(large.data(), 256), 256);
    packets = Decode(large.words);
    EXPECT_EQ(packets[0].opcode, IT_CONTEXT_CONTROL);
    EXPECT_EQ(packets[1].opcode, IT_CLEAR_STATE);
    // The context-only form of the model applies, without the shader, compute and GRBM_GFX_INDEX
    // writes.
    EXPECT_EQ(RegisterWrites(packets), ExpectedDefaultWrites(NewSeq, true));
    EXPECT_EQ(packets.back().offset, 96u);
    // The count field 0x9E gives 160 dwords with the header, which fills 96 to 256.
    EXPECT_EQ(large.words[96], 0xC09E1000u);
}

TEST(GnmDriverDefaultState, InternalCommandFollowsTheSdkVersion) {
    // This global selects the block: 256 dwords from 0x04000000 on, 32 just below it. The size
    // function and the builder must agree, so a caller can allocate by the first and pass that
    // size to the second.
    compiled_sdk_version = 0x04000000;
    Space space{256};
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), 256u);
    // The size of the older block is refused while the newer version is set.
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(space.data(), 32), 0);
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(space.data(), 256), 256);
    compiled_sdk_version = 0x03FFFFFF;
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalSize(), 32u);
    EXPECT_EQ(sceGnmDrawInitToDefaultContextStateInternalCommand(space.data(), 32), 32);
    // Put back so later tests don't inherit the version. The checks above are non-fatal, so this
    // line is reached even when one fails.
    compiled_sdk_version = 0;
}

// ---- Flip wait ----

TEST(GnmDriverFlipWait, WaitsOnTheBuffersLabel) {
    // Registration comes before the label address is requested, and the resolver lives until the
    // test ends.
    Core::Loader::SymbolsResolver resolver;
    Libraries::VideoOut::RegisterLib(&resolver);
    u64 labels = 0;
    ASSERT_EQ(Libraries::VideoOut::sceVideoOutGetBufferLabelAddress(1, &labels), 16);
    Space space{7};
    ASSERT_EQ(sceGnmInsertWaitFlipDone(space.data(), 7, 1, 3), 0);
    // Labels are eight bytes each, so buffer 3 is at 3 * 8 = 24 bytes from the base.
    const u64 label = labels + 24;
    EXPECT_EQ(space.words, (std::vector<u32>{0xC0053C00, 0x13, static_cast<u32>(label),
                                             static_cast<u32>(label >> 32), 0, 0xFFFFFFFF, 10}));
    Decode(space.words);

    Space refused{7};
    // The refusals differ from the accepted call in one argument each: another handle, index 16,
    // which is one past the 16 labels, and a space one dword short. They can share a space because
    // none may write to it.
    EXPECT_EQ(sceGnmInsertWaitFlipDone(refused.data(), 7, 2, 3), -1);
    EXPECT_EQ(sceGnmInsertWaitFlipDone(refused.data(), 7, 1, 16), -1);
    EXPECT_EQ(sceGnmInsertWaitFlipDone(refused.data(), 6, 1, 3), -1);
    EXPECT_TRUE(refused.Untouched());
}

} // namespace
