/*
 * Runs the shader builders on sentinel-filled buffers and decodes what they wrote with the PM4
 * reader. StageCases is the shared table: one test checks the register writes and the closing
 * filler of each row, another feeds the same rows bad input and expects an untouched buffer.
 * Further tests cover modifier bits, pixel builders without a register table, and the built-in
 * programs, whose bytes are compared with llvm-mc output and whose instructions are read back by
 * the project's decoder. Expected writes are compared in order, so reordering packets in a builder
 * breaks these tests.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "amd_registers.h"
#include "core/libraries/gnmdriver/embedded_shaders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "pm4_reader.h"
#include "shader_recompiler/frontend/decode.h"
#include "video_core/amdgpu/binary_info.h"
#include "support/stderr_capture.h"

namespace shader_builders_test {

using namespace Libraries::GnmDriver;
using namespace GnmTest;
using namespace GnmTest::AmdReg;

// Buffers are filled with this beforehand, so a dword that still holds it counts as not written.
constexpr u32 Sentinel = 0xDEADBEEF;
constexpr u32 Extra = 3; // dwords past the builder's size that must stay untouched

// Context writes that an update variant hides in a NOP: first body dword
// 0xC01E0000 | register offset, then the values.
std::vector<RegWrite> WrappedWrites(const std::vector<Packet>& packets) {
    std::vector<RegWrite> writes;
    for (const Packet& p : packets) {
        // Reading body[0] is fine because ReadPackets gives each packet at least one body dword. A
        // NOP whose first dword lacks the 0xC01E tag, such as the closing filler with its 0, is
        // passed over. With 0xC01E0203 and one value, the result is a write to register 0xA203.
        if (p.opcode == IT_NOP && (p.body[0] & 0xFFFF0000) == 0xC01E0000) {
            for (size_t i = 1; i < p.body.size(); ++i) {
                writes.push_back(
                    {0xA000 + (p.body[0] & 0xFFFF) + static_cast<u32>(i - 1), p.body[i]});
            }
        }
    }
    return writes;
}

using Build = std::function<s32(u32* cmd, u32 size, const u32* regs)>;

// One row per builder. A Set row lists its context writes in expected, while an Update row lists
// them in wrapped, since that variant hides them in NOPs.
struct StageCase {
    const char* name;
    // Dwords the builder needs and fills; one fewer is refused.
    u32 size;
    Build build;
    std::vector<RegWrite> expected; // register writes (SET_*_REG), in order
    std::vector<RegWrite> wrapped;  // context writes hidden in NOPs
    // Dword index of the closing NOP, which takes the last 12 dwords: 17 + 12 = 29 for SetVs.
    u32 filler_at;
};

// Distinct values; index 1 (program address high) must be 0.
constexpr std::array<u32, 12> Regs{0x00123456, 0,    0x000C0041, 0x00000014, 0x55, 0x66,
                                   0x77,       0x88, 0x99,       0xAA,       0xBB, 0xCC};

std::vector<StageCase> StageCases() {
    const u32 r0 = Regs[0], r2 = Regs[2], r3 = Regs[3], r4 = Regs[4], r5 = Regs[5], r6 = Regs[6],
              r7 = Regs[7], r8 = Regs[8], r9 = Regs[9], r10 = Regs[10], r11 = Regs[11];
    // Listed in the order the builder emits them, which differs from the order of the input table:
    // word 6 goes out before words 4 and 5.
    const std::vector<RegWrite> vs_ctx{
        {PA_CL_VS_OUT_CNTL, r6}, {SPI_VS_OUT_CONFIG, r4}, {SPI_SHADER_POS_FORMAT, r5}};
    const std::vector<RegWrite> vs_prog{{SPI_SHADER_PGM_LO_VS, r0},
                                        {SPI_SHADER_PGM_HI_VS, 0},
                                        {SPI_SHADER_PGM_RSRC1_VS, r2},
                                        {SPI_SHADER_PGM_RSRC2_VS, r3}};
    const std::vector<RegWrite> gs_ctx{
        {VGT_STRMOUT_CONFIG, r4}, {VGT_GS_OUT_PRIM_TYPE, r5}, {VGT_GS_INSTANCE_CNT, r6}};
    const std::vector<RegWrite> gs_prog{{SPI_SHADER_PGM_LO_GS, r0},
                                        {SPI_SHADER_PGM_HI_GS, 0},
                                        {SPI_SHADER_PGM_RSRC1_GS, r2},
                                        {SPI_SHADER_PGM_RSRC2_GS, r3}};
    // Comes from the builder's last argument, not from the register table, so it must equal the
    // 0x1234 passed in the SetHs and UpdateHs rows.
    constexpr u32 LsHsConfigValue = 0x1234;
    const std::vector<RegWrite> hs_ctx{{VGT_HOS_MAX_TESS_LEVEL, r5},
                                       {VGT_HOS_MIN_TESS_LEVEL, r6},
                                       {VGT_TF_PARAM, r4},
                                       {VGT_LS_HS_CONFIG, LsHsConfigValue}};
    const std::vector<RegWrite> hs_prog{{SPI_SHADER_PGM_LO_HS, r0},
                                        {SPI_SHADER_PGM_HI_HS, 0},
                                        {SPI_SHADER_PGM_RSRC1_HS, r2},
                                        {SPI_SHADER_PGM_RSRC2_HS, r3}};
    const std::vector<RegWrite> ps_ctx{{SPI_SHADER_Z_FORMAT, r4}, {SPI_SHADER_COL_FORMAT, r5},
                                       {SPI_PS_INPUT_ENA, r6},    {SPI_PS_INPUT_ADDR, r7},
                                       {SPI_PS_IN_CONTROL, r8},   {SPI_BARYC_CNTL, r9},
                                       {DB_SHADER_CONTROL, r10},  {CB_SHADER_MASK, r11}};
    const std::vector<RegWrite> ps_prog{{SPI_SHADER_PGM_LO_PS, r0},
                                        {SPI_SHADER_PGM_HI_PS, 0},
                                        {SPI_SHADER_PGM_RSRC1_PS, r2},
                                        {SPI_SHADER_PGM_RSRC2_PS, r3}};
    // Takes the first list by value, so the program writes stay intact for the Update row that
    // uses them again. They go first because the builders emit them before the context writes.
    auto concat = [](std::vector<RegWrite> a, const std::vector<RegWrite>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<RegWrite> cs{{COMPUTE_PGM_LO, r0},       {COMPUTE_PGM_HI, 0},
                                   {COMPUTE_PGM_RSRC1, r2},    {COMPUTE_PGM_RSRC2, r3},
                                   {COMPUTE_NUM_THREAD_X, r4}, {COMPUTE_NUM_THREAD_Y, r5},
                                   {COMPUTE_NUM_THREAD_Z, r6}};
    // Builders that take a modifier get 0 here, which leaves resource word 1 as given. SetLs
    // expects its RSRC2 register twice, before and after RSRC1, which makes its program part 4 + 3
    // + 4 = 11 dwords where the other stages use 8.
    return {
        {"SetVs",
         29,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetVsShader(c, s, r, 0); },
         concat(vs_prog, vs_ctx),
         {},
         17},
        {"UpdateVs", 29,
         [](u32* c, u32 s, const u32* r) { return sceGnmUpdateVsShader(c, s, r, 0); }, vs_prog,
         vs_ctx, 17},
        {"SetEs",
         20,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetEsShader(c, s, r, 0); },
         {{SPI_SHADER_PGM_LO_ES, r0},
          {SPI_SHADER_PGM_HI_ES, 0},
          {SPI_SHADER_PGM_RSRC1_ES, r2},
          {SPI_SHADER_PGM_RSRC2_ES, r3}},
         {},
         8},
        {"SetLs",
         23,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetLsShader(c, s, r, 0); },
         {{SPI_SHADER_PGM_LO_LS, r0},
          {SPI_SHADER_PGM_HI_LS, 0},
          {SPI_SHADER_PGM_RSRC2_LS, r3},
          {SPI_SHADER_PGM_RSRC1_LS, r2},
          {SPI_SHADER_PGM_RSRC2_LS, r3}},
         {},
         11},
        {"SetGs",
         29,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetGsShader(c, s, r); },
         concat(gs_prog, gs_ctx),
         {},
         17},
        {"UpdateGs", 29, [](u32* c, u32 s, const u32* r) { return sceGnmUpdateGsShader(c, s, r); },
         gs_prog, gs_ctx, 17},
        {"SetHs",
         30,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetHsShader(c, s, r, 0x1234); },
         concat(hs_prog, hs_ctx),
         {},
         18},
        {"UpdateHs", 30,
         [](u32* c, u32 s, const u32* r) { return sceGnmUpdateHsShader(c, s, r, 0x1234); }, hs_prog,
         hs_ctx, 18},
        {"SetPs",
         40,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetPsShader(c, s, r); },
         concat(ps_prog, ps_ctx),
         {},
         28},
        {"SetPs350",
         40,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetPsShader350(c, s, r); },
         concat(ps_prog, ps_ctx),
         {},
         28},
        {"UpdatePs", 40, [](u32* c, u32 s, const u32* r) { return sceGnmUpdatePsShader(c, s, r); },
         ps_prog, ps_ctx, 28},
        {"UpdatePs350", 40,
         [](u32* c, u32 s, const u32* r) { return sceGnmUpdatePsShader350(c, s, r); }, ps_prog,
         ps_ctx, 28},
        {"SetCs",
         25,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetCsShader(c, s, r); },
         cs,
         {},
         13},
        {"SetCsWithModifier",
         25,
         [](u32* c, u32 s, const u32* r) { return sceGnmSetCsShaderWithModifier(c, s, r, 0); },
         cs,
         {},
         13},
    };
}

TEST(GnmDriverShaderBuilders, StageBuildersWriteTheirRegisters) {
    for (const StageCase& c : StageCases()) {
        SCOPED_TRACE(c.name);
        // Three dwords more than needed, to show that the output does not grow with the space
        // offered.
        std::vector<u32> space(c.size + Extra, Sentinel);
        ASSERT_EQ(c.build(space.data(), c.size + Extra, Regs.data()), 0);
        EXPECT_TRUE(
            std::all_of(space.begin() + c.size, space.end(), [](u32 w) { return w == Sentinel; }));
        std::string error;
        // Only the builder's own dwords are read, so an empty error means that its packets end
        // exactly at c.size, with no gap or overrun.
        const auto packets = ReadPackets(std::span{space}.first(c.size), error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(RegisterWrites(packets), c.expected);
        EXPECT_EQ(WrappedWrites(packets), c.wrapped);
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets.back().offset, c.filler_at);
        // The count field 0x00A means 11 body dwords, so the NOP spans 12 with its header. For
        // SetEs it starts at 8 and ends at 20.
        EXPECT_EQ(space[c.filler_at], 0xC00A1000u);
        // Only the first body dword is pinned; being 0, it cannot pass for the tag of a hidden
        // context write.
        EXPECT_EQ(space[c.filler_at + 1], 0u);
    }
}

TEST(GnmDriverShaderBuilders, RefusalsWriteNothing) {
    // A copy of the valid table with a nonzero high address word, which the stage builders refuse.
    auto high_address = Regs;
    high_address[1] = 1;
    for (const StageCase& c : StageCases()) {
        SCOPED_TRACE(c.name);
        std::vector<u32> space(c.size, Sentinel);
        // Each call has a single thing wrong with it, so a -1 can be traced to that argument.
        EXPECT_EQ(c.build(space.data(), c.size - 1, Regs.data()), -1);
        EXPECT_EQ(c.build(space.data(), c.size, high_address.data()), -1);
        EXPECT_EQ(c.build(nullptr, c.size, Regs.data()), -1);
        // Pixel builders accept a null table and emit their unbound form, checked in
        // UnboundPixelShaderForms, so they are left out of the null-table check. The test goes by
        // the row's name: a new pixel row needs "Ps" in it, and other rows must not have it.
        const bool pixel = std::string{c.name}.find("Ps") != std::string::npos;
        if (!pixel) {
            EXPECT_EQ(c.build(space.data(), c.size, nullptr), -1);
        }
        // The refusals share one buffer, so this single check covers each call that was given it.
        EXPECT_TRUE(std::all_of(space.begin(), space.end(), [](u32 w) { return w == Sentinel; }));
    }
}

// Builds with the given RSRC1 value and modifier and returns one dword of the output. A refused
// build returns Sentinel, which the refusal checks below rely on.
u32 ResourceWord1(const std::function<s32(u32*, u32, const u32*, u32)>& build, u32 size, u32 rsrc1,
                  u32 modifier, u32 dword) {
    auto regs = Regs;
    // Index 2 of the table is the RSRC1 word.
    regs[2] = rsrc1;
    std::vector<u32> space(size, Sentinel);
    if (build(space.data(), size, regs.data(), modifier) != 0) {
        return Sentinel;
    }
    return space[dword];
}

// A nonzero modifier replaces bit fields of RSRC1 instead of being ORed in. For VS with 0x40, bits
// 0x3C0 of 0x03000FFF are cleared, leaving 0xC3F in the low part, then 0x40 is set, giving 0xC7F;
// bits 0x03000000 are replaced as well and end up 0.
TEST(GnmDriverShaderBuilders, ModifiersReplaceResourceBits) {
    // Resource word 1 is dword 6 (second value of the resource pair), except
    // for LS, whose pair starts at dword 7.
    EXPECT_EQ(ResourceWord1(sceGnmSetVsShader, 29, 0x03000FFF, 0x40, 6), 0x00000C7Fu);
    // Dwords 0 to 3 are the packet with the address pair; 4 and 5 are the next header and register
    // offset, which puts RSRC1 at 6.
    EXPECT_EQ(ResourceWord1(sceGnmSetEsShader, 20, 0x03000FFF, 0x40, 6), 0x00000C7Fu);
    // LS differs from VS and ES: a modifier with none of the 0x03000000 bits set leaves those bits
    // of RSRC1 alone.
    EXPECT_EQ(ResourceWord1(sceGnmSetLsShader, 23, 0x03000FFF, 0x40, 9), 0x03000C7Fu);
    // With one of those bits set, LS replaces the upper field too, so 0x03 becomes 0x01.
    EXPECT_EQ(ResourceWord1(sceGnmSetLsShader, 23, 0x03000FFF, 0x01000040, 9), 0x01000C7Fu);
    // The low field is replaced even when the modifier has no bit in it: 0xFFF drops to 0xC3F.
    EXPECT_EQ(ResourceWord1(sceGnmSetVsShader, 29, 0x03000FFF, 0x01000000, 6), 0x01000C3Fu);
    // The compute builder replaces the low field only: 0xC3F with 0x380 gives 0xFBF, and the upper
    // bits stay.
    EXPECT_EQ(ResourceWord1(sceGnmSetCsShaderWithModifier, 25, 0x03000FFF, 0x380, 6), 0x03000FBFu);
    // Modifier 0 means no replacement at all; the word passes through whole.
    EXPECT_EQ(ResourceWord1(sceGnmSetVsShader, 29, 0x03000FFF, 0, 6), 0x03000FFFu);

    ZyrnTest::StderrCapture capture;
    // The upper bit that VS accepts is outside the compute builder's mask, so the build is
    // refused.
    EXPECT_EQ(ResourceWord1(sceGnmSetCsShaderWithModifier, 25, 0, 0x01000000, 6), Sentinel);
    EXPECT_EQ(ResourceWord1(sceGnmSetVsShader, 29, 0, 0x400, 6), Sentinel);
    // The two messages differ in the full stop alone. Including the newline in the search keeps
    // one from matching the other, so both must have been printed.
    EXPECT_NE(capture.Text().find("Invalid modifier mask.\n"), std::string::npos);
    EXPECT_NE(capture.Text().find("Invalid modifier mask\n"), std::string::npos);
}

TEST(GnmDriverShaderBuilders, UnboundPixelShaderForms) {
    const std::vector<u32> head{0xC0027600, 0x8, 0, 0};
    struct Case {
        s32 (*build)(u32*, u32, const u32*);
        std::vector<u32> expected;
    };
    // Without a table the builders write a zero program address and a zero at context offset
    // 0x203; the 350 variants add 0xF at offset 0x8F, the shader mask. The filler takes up the
    // difference: 7 dwords plus a 33-dword NOP, or 10 plus a 30-dword NOP, both make 40.
    const std::array<Case, 4> cases{{
        {sceGnmSetPsShader, {0xC0027600, 0x8, 0, 0, 0xC0016900, 0x203, 0, 0xC01F1000, 0}},
        {sceGnmSetPsShader350,
         {0xC0027600, 0x8, 0, 0, 0xC0016900, 0x203, 0, 0xC0016900, 0x8F, 0xF, 0xC01C1000, 0}},
        {sceGnmUpdatePsShader, {0xC0027600, 0x8, 0, 0, 0xC0011000, 0xC01E0203, 0, 0xC01F1000, 0}},
        {sceGnmUpdatePsShader350,
         {0xC0027600, 0x8, 0, 0, 0xC0011000, 0xC01E0203, 0, 0xC0016900, 0x8F, 0xF, 0xC01C1000, 0}},
    }};
    for (const Case& c : cases) {
        std::vector<u32> space(40, Sentinel);
        // The full 40 dwords are required even for this short form.
        EXPECT_EQ(c.build(space.data(), 39, nullptr), -1);
        ASSERT_EQ(c.build(space.data(), 40, nullptr), 0);
        // Compares just the listed leading dwords; the filler's remaining body is not checked.
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), space.begin()));
        std::string error;
        // Run for its error alone: the packets must cover all 40 dwords, which confirms the
        // filler's length.
        ReadPackets(space, error);
        EXPECT_EQ(error, "");
    }
}

// ---- Built-in shaders ----

TEST(GnmDriverEmbeddedShaders, BuildersBindTheBuiltInPrograms) {
    std::vector<u32> vs(29, Sentinel);
    ASSERT_EQ(sceGnmSetEmbeddedVsShader(vs.data(), 29, 0, 0), 0);
    const auto vs_words = EmbeddedShaderWords(EmbeddedShader::FullViewportVs);
    const u64 vs_address = reinterpret_cast<u64>(vs_words.data());
    // The address registers hold the address divided by 256, so a program off that alignment could
    // not be expressed.
    EXPECT_EQ(vs_address % 256, 0u);
    EXPECT_EQ(vs[2], static_cast<u32>(vs_address / 256));
    // The high word takes what lies above bit 39. These programs sit at host addresses, so it is
    // compared with the real value and not with 0.
    EXPECT_EQ(vs[3], static_cast<u32>(vs_address >> 40));
    std::string error;
    auto packets = ReadPackets(vs, error);
    EXPECT_EQ(error, "");
    auto writes = RegisterWrites(packets);
    // The first two writes are the address halves, already checked above, and they vary from run
    // to run.
    EXPECT_EQ(std::vector<RegWrite>(writes.begin() + 2, writes.end()),
              (std::vector<RegWrite>{{SPI_SHADER_PGM_RSRC1_VS, 0x000C0000},
                                     {SPI_SHADER_PGM_RSRC2_VS, 0x4},
                                     {PA_CL_VS_OUT_CNTL, 0},
                                     {SPI_VS_OUT_CONFIG, 0},
                                     {SPI_SHADER_POS_FORMAT, 0x4}}));
    // A second bind must give identical dwords, address included, so the program may not move
    // between calls.
    std::vector<u32> again(29, Sentinel);
    ASSERT_EQ(sceGnmSetEmbeddedVsShader(again.data(), 29, 0, 0), 0);
    EXPECT_EQ(again, vs);

    std::vector<u32> ps(40, Sentinel);
    // Id 1 selects ZeroColorRgPs, as the address check below confirms.
    ASSERT_EQ(sceGnmSetEmbeddedPsShader(ps.data(), 40, 1, 0), 0);
    // Dwords 25 to 27 are the last packet before the filler at 28. It sets the shader mask, which
    // is 0x3 for this program's two colour channels.
    EXPECT_EQ(ps[25], 0xC0016900u);
    EXPECT_EQ(ps[26], 0x8Fu);
    EXPECT_EQ(ps[27], 0x3u);
    const u64 ps1_address =
        reinterpret_cast<u64>(EmbeddedShaderWords(EmbeddedShader::ZeroColorRgPs).data());
    EXPECT_EQ(ps[2], static_cast<u32>(ps1_address / 256));
    packets = ReadPackets(ps, error);
    EXPECT_EQ(error, "");
    writes = RegisterWrites(packets);
    EXPECT_EQ(std::vector<RegWrite>(writes.begin() + 2, writes.end()),
              (std::vector<RegWrite>{{SPI_SHADER_PGM_RSRC1_PS, 0x00002000},
                                     {SPI_SHADER_PGM_RSRC2_PS, 0},
                                     {SPI_SHADER_Z_FORMAT, 0},
                                     {SPI_SHADER_COL_FORMAT, 0x2},
                                     {SPI_PS_INPUT_ENA, 0x2},
                                     {SPI_PS_INPUT_ADDR, 0x2},
                                     {SPI_PS_IN_CONTROL, 0},
                                     {SPI_BARYC_CNTL, 0},
                                     {DB_SHADER_CONTROL, 0x10},
                                     {CB_SHADER_MASK, 0x3}}));
    // Id 0 is built over the same buffer, and its mask covers all four channels.
    ASSERT_EQ(sceGnmSetEmbeddedPsShader(ps.data(), 40, 0, 0), 0);
    EXPECT_EQ(ps[27], 0xFu);
}

TEST(GnmDriverEmbeddedShaders, RefuseUnknownIdsAndShortSpace) {
    std::vector<u32> space(40, Sentinel);
    // The space is large enough here, so the id alone causes the refusal. 2 and 1 are the first
    // ids past the accepted ones, and they give a different code from the -1 for lack of space.
    EXPECT_EQ(sceGnmSetEmbeddedPsShader(space.data(), 40, 2, 0), static_cast<s32>(0x8EEE00FF));
    EXPECT_EQ(sceGnmSetEmbeddedVsShader(space.data(), 40, 1, 0), static_cast<s32>(0x8EEE00FF));
    EXPECT_EQ(sceGnmSetEmbeddedVsShader(space.data(), 28, 0, 0), -1);
    EXPECT_EQ(sceGnmSetEmbeddedPsShader(space.data(), 39, 0, 0), -1);
    EXPECT_EQ(sceGnmSetEmbeddedPsShader(nullptr, 40, 0, 0), -1);
    EXPECT_TRUE(std::all_of(space.begin(), space.end(), [](u32 w) { return w == Sentinel; }));
}

// The built-in programs lie in the library's constant data, not in guest
// memory; once a builder bound them, their information blocks are found
// where they lie, while other host memory stays out of the search's reach.
TEST(GnmDriverEmbeddedShaders, InformationBlocksAreFoundWhereTheProgramsLie) {
    // The bind has to come before the searches. Only the vertex program is bound here, yet all
    // three programs must then be found.
    std::vector<u32> space(29);
    ASSERT_EQ(sceGnmSetEmbeddedVsShader(space.data(), 29, 0, 0), 0);
    for (const EmbeddedShader shader : {EmbeddedShader::FullViewportVs,
                                        EmbeddedShader::ZeroColorPs,
                                        EmbeddedShader::ZeroColorRgPs}) {
        const auto words = EmbeddedShaderWords(shader);
        const AmdGpu::BinaryInfo* info = AmdGpu::SearchBinaryInfo(words.data());
        ASSERT_NE(info, nullptr) << static_cast<int>(shader);
        // The block must start right behind the code; the byte length is divided by 4 because
        // words counts dwords.
        EXPECT_EQ(reinterpret_cast<const u32*>(info),
                  words.data() + EmbeddedShaderCodeBytes(shader) / 4);
        EXPECT_EQ(info->CodeLengthBytes(), EmbeddedShaderCodeBytes(shader));
    }
    // Static data of the test itself, which no builder has bound. It carries the OrbShdr signature
    // in dwords 4 and 5, so a search that did read it would have something to find.
    static constexpr std::array<u32, 10> Foreign{0xBEEB03FF, 1, 0xBF810000, 0,
                                                 0x5362724F, 0x07726468, 0x800, 0, 1, 0};
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(Foreign.data()), nullptr);
}

// The bytes llvm-mc gives for GCN source; empty when it cannot run.
std::vector<u8> Assemble(const std::string& source) {
    // One file per process: several checkouts may run this test at once.
    const std::string path =
        ::testing::TempDir() + "embedded_shader_" + std::to_string(getpid()) + ".s";
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs(source.c_str(), file);
        std::fclose(file);
    }
    const std::string command =
        std::string{ZYRN_LLVM_MC} + " -arch=amdgcn -mcpu=bonaire -show-encoding " + path;
    std::vector<u8> bytes;
    // If the pipe cannot be opened, the source file is still removed and the empty result is left
    // for the caller to notice.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::remove(path.c_str());
        return bytes;
    }
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        // With -show-encoding, llvm-mc prints an instruction's bytes in a trailing comment; lines
        // without one, such as directives, carry no code.
        const char* at = std::strstr(line, "encoding: [");
        if (at == nullptr) {
            continue;
        }
        at += std::strlen("encoding: [");
        unsigned value = 0;
        int used = 0;
        // %n stores how many characters were read and does not count towards sscanf's result, so
        // success is 1. For "0xff,0x03]" the first pass takes 4 characters and skips the comma;
        // after the second, the bracket fails to match and ends the loop.
        while (std::sscanf(at, "0x%x%n", &value, &used) == 1) {
            bytes.push_back(static_cast<u8>(value));
            at += used;
            if (*at == ',') {
                ++at;
            }
        }
    }
    pclose(pipe);
    std::remove(path.c_str());
    return bytes;
}

TEST(GnmDriverEmbeddedShaders, CodeMatchesTheAssembler) {
    if (std::string{ZYRN_LLVM_MC}.empty()) {
        GTEST_SKIP() << "llvm-mc-14 not found";
    }
    // The first instruction loads vcc_hi from a literal dword even where an
    // inline constant would do; assemble it with a value that forces the
    // literal form and put the program's value in the literal slot.
    struct Case {
        EmbeddedShader shader;
        // The program's second dword, which replaces the placeholder 0x12345 after assembly.
        u32 literal;
        const char* source;
    };
    const std::array<Case, 3> cases{{
        {EmbeddedShader::FullViewportVs, 7,
         "s_mov_b32 vcc_hi, 0x12345\n"
         "v_and_b32 v1, 1, v0\n"
         "v_lshlrev_b32 v1, 1, v1\n"
         "v_and_b32 v0, 2, v0\n"
         "v_add_i32 v1, vcc, -1, v1\n"
         "v_add_i32 v0, vcc, -1, v0\n"
         "v_cvt_f32_i32 v1, v1\n"
         "v_cvt_f32_i32 v0, v0\n"
         "v_mov_b32 v2, 0\n"
         "v_mov_b32 v3, 1.0\n"
         "exp pos0 v1, v0, v2, v3 done\n"
         "exp param0 v3, v3, v3, v3\n"
         "s_endpgm\n"},
        {EmbeddedShader::ZeroColorPs, 3,
         "s_mov_b32 vcc_hi, 0x12345\n"
         "v_mov_b32 v0, 0\n"
         "v_cvt_pkrtz_f16_f32 v0, v0, v0\n"
         "s_nop 0\n"
         "exp mrt0 v0, v0, off, off done compr vm\n"
         "s_endpgm\n"},
        {EmbeddedShader::ZeroColorRgPs, 3,
         "s_mov_b32 vcc_hi, 0x12345\n"
         "v_mov_b32 v2, 0\n"
         "exp mrt0 v2, v2, off, off done vm\n"
         "s_endpgm\n"},
    }};
    for (const Case& c : cases) {
        auto expected = Assemble(c.source);
        // Catches an assembler that could not run, which yields no bytes, and keeps the copy into
        // bytes 4 to 7 inside the vector.
        ASSERT_GE(expected.size(), 8u);
        // The literal dword follows the 4-byte instruction word. The placeholder is outside the
        // inline constant range, so this slot is sure to exist.
        std::memcpy(expected.data() + 4, &c.literal, 4);
        const auto words = EmbeddedShaderWords(c.shader);
        const auto* bytes = reinterpret_cast<const u8*>(words.data());
        // Must be fatal: the comparisons below use the assembled length to index into the program.
        ASSERT_EQ(EmbeddedShaderCodeBytes(c.shader), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes));
        // The information block follows the code directly.
        EXPECT_EQ(std::memcmp(bytes + expected.size(), "OrbShdr\x07", 8), 0);
        // The information block adds 28 bytes and nothing follows it. ZeroColorRgPs has 8 + 4 + 8
        // + 4 = 24 bytes of code, so 52 bytes or 13 words in all.
        EXPECT_EQ(words.size() * 4, expected.size() + 28);
    }
}

} // namespace shader_builders_test

namespace shader_builders_test {

// The project's own decoder reads the built-in programs as the shader
// recompiler will: the instructions the programs are made of, in order.
TEST(GnmDriverEmbeddedShaders, DecodeToTheirInstructions) {
    using Shader::Gcn::Opcode;
    struct Case {
        EmbeddedShader shader;
        std::vector<Opcode> opcodes;
    };
    // The opcodes mirror the assembler sources in CodeMatchesTheAssembler, so a change to a
    // program has to be made in both tables.
    const std::array<Case, 3> cases{{
        {EmbeddedShader::FullViewportVs,
         {Opcode::S_MOV_B32, Opcode::V_AND_B32, Opcode::V_LSHLREV_B32, Opcode::V_AND_B32,
          Opcode::V_ADD_I32, Opcode::V_ADD_I32, Opcode::V_CVT_F32_I32, Opcode::V_CVT_F32_I32,
          Opcode::V_MOV_B32, Opcode::V_MOV_B32, Opcode::EXP, Opcode::EXP, Opcode::S_ENDPGM}},
        {EmbeddedShader::ZeroColorPs,
         {Opcode::S_MOV_B32, Opcode::V_MOV_B32, Opcode::V_CVT_PKRTZ_F16_F32, Opcode::S_NOP,
          Opcode::EXP, Opcode::S_ENDPGM}},
        {EmbeddedShader::ZeroColorRgPs,
         {Opcode::S_MOV_B32, Opcode::V_MOV_B32, Opcode::EXP, Opcode::S_ENDPGM}},
    }};
    for (const Case& c : cases) {
        // Cut to the code alone, because the information block behind it is data and would be
        // decoded as instructions.
        const auto code =
            EmbeddedShaderWords(c.shader).first(EmbeddedShaderCodeBytes(c.shader) / 4);
        Shader::Gcn::GcnCodeSlice slice{code};
        Shader::Gcn::GcnDecodeContext decoder;
        std::vector<Opcode> decoded;
        // Each decode moves the slice on by the instruction's length, literal included, so the
        // loop ends only when the lengths add up to the code size.
        while (!slice.atEnd()) {
            decoded.push_back(decoder.decodeInstruction(slice).opcode);
        }
        // Comparing whole vectors also catches a missing or an extra instruction.
        EXPECT_EQ(decoded, c.opcodes);
    }
}

} // namespace shader_builders_test
