// Opcode and format-table invariants, against values transcribed by hand.
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "support/assertion.h"

namespace Shader::Gcn {
namespace {

using enum OperandType;
using Category = InstCategory;

// Checks the frontend's opcode numbering and per-encoding format tables against hand-written
// literals. Each opcode is one number in a space shared by the encodings: an encoding's first
// opcode plus the row inside it, so 413 + 3 gives V_ADD_F32 = 416. VOP3 is the exception, since
// its numbers also reach the VOPC, VOP2 and VOP1 opcodes and need their own conversion. The tests
// fix the numbers first, then the block bounds, the VOP3 mapping and the row contents, and finally
// sweep the whole table to tie rows to names. They share no mutable state and can run in any
// order.
u32 Value(Opcode opcode) {
    return static_cast<u32>(opcode);
}

// Walks the name table once, using a set to catch repeated names and a comparison with the
// previous entry to catch repeated or misplaced values. Strictly increasing order rules out two
// names for one number.
TEST(GcnFormat, OpcodeNamesAreUniqueAndIncreasing) {
    const auto& entries = Common::EnumNameTable<Opcode>::entries;
    EXPECT_EQ(std::size(entries), 906u);
    // The constant is kept apart from the table, so adding or removing an opcode has to change
    // both, along with the total in UnnamedNumbersHaveNoCompleteRow.
    EXPECT_EQ(NamedOpcodeCount, 906u);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        // insert() returns false in second when the name is already in the set, which makes a
        // duplicate fail here with its text.
        EXPECT_TRUE(names.insert(entries[i].second).second) << entries[i].second;
        // The first entry has no predecessor to compare with.
        if (i > 0) {
            EXPECT_LT(Value(entries[i - 1].first), Value(entries[i].first)) << entries[i].second;
        }
    }
    // 12 is a gap in the numbering, inside the SOP2 block of 0 to 44. A number without a name
    // gives an empty string, and the sweep further down relies on that to detect unnamed opcodes.
    EXPECT_EQ(OpcodeName(static_cast<Opcode>(12)), "");
    EXPECT_EQ(OpcodeName(Opcode::V_PK_MAX_F16), "V_PK_MAX_F16");
}

// Samples mostly sit where one block ends and the next begins, because a row added or lost shifts
// everything after it. For example, S_ABSDIFF_I32 = 44 closes SOP2 and S_MOVK_I32 = 45 opens SOPK;
// V_LDEXP_F16 = 472 closes VOP2 and V_NOP = 473 opens VOP1.
TEST(GcnFormat, OpcodeValues) {
    struct Case {
        Opcode opcode;
        u32 value;
    };
    const Case cases[] = {
        {Opcode::S_ADD_U32, 0},          {Opcode::S_ABSDIFF_I32, 44},
        {Opcode::S_MOVK_I32, 45},        {Opcode::S_SETREG_IMM32_B32, 66},
        {Opcode::S_MOV_B32, 70},         {Opcode::S_MOV_FED_B32, 120},
        {Opcode::S_CMP_EQ_I32, 121},     {Opcode::S_ENDPGM, 139},
        {Opcode::S_CBRANCH_CDBGSYS_AND_USER, 164}, {Opcode::V_CMP_F_F32, 165},
        {Opcode::V_CMPX_TRU_U64, 412},   {Opcode::V_CNDMASK_B32, 413},
        {Opcode::V_ADD_F32, 416},        {Opcode::V_LDEXP_F16, 472},
        {Opcode::V_NOP, 473},            {Opcode::V_SQRT_F16, 558},
        {Opcode::V_MAD_LEGACY_F32, 879}, {Opcode::V_MAD_F32, 880},
        {Opcode::V_OR3_B32, 1441},       {Opcode::V_INTERP_P1_F32, 1583},
        {Opcode::S_LOAD_DWORD, 1586},    {Opcode::S_DCACHE_INV, 1617},
        {Opcode::DS_ADD_U32, 1618},      {Opcode::DS_READ_B128, 1873},
        {Opcode::BUFFER_LOAD_FORMAT_X, 1874}, {Opcode::BUFFER_WBINVL1, 1987},
        {Opcode::TBUFFER_LOAD_FORMAT_X, 1988}, {Opcode::IMAGE_LOAD, 1996},
        {Opcode::IMAGE_SAMPLE_C_CD_CL_O, 2107}, {Opcode::EXP, 2108},
        {Opcode::V_PK_MAD_I16, 2109},    {Opcode::V_MAD_MIXHI_F16, 2143},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(Value(entry.opcode), entry.value) << OpcodeName(entry.opcode);
    }
}

TEST(GcnFormat, RowCountsAndEncodingFacts) {
    struct Case {
        InstEncoding encoding;
        // Instruction size in bytes.
        u32 length;
        // Opcode value of row 0, which is added to a row to get the opcode in encodings other than
        // VOP3.
        u32 first;
        // Counts row numbers, including those without a name, so it can't be read as a number of
        // opcodes. VINTRP has 4 rows from 1583, yet its last one would land on 1586, which is
        // S_LOAD_DWORD; that row is expected to be incomplete.
        u32 rows;
    };
    const Case cases[] = {
        {InstEncoding::SOP2, 4, 0, 45},      {InstEncoding::SOPK, 4, 45, 22},
        {InstEncoding::SOP1, 4, 67, 54},     {InstEncoding::SOPC, 4, 121, 17},
        {InstEncoding::SOPP, 4, 138, 28},    {InstEncoding::SMRD, 4, 1586, 32},
        {InstEncoding::VOP2, 4, 413, 60},    {InstEncoding::VOPC, 4, 165, 248},
        {InstEncoding::VOP1, 4, 473, 86},    {InstEncoding::VINTRP, 4, 1583, 4},
        {InstEncoding::VOP3P, 8, 2109, 36},  {InstEncoding::VOP3, 8, 559, 884},
        {InstEncoding::DS, 8, 1618, 256},    {InstEncoding::MUBUF, 8, 1874, 114},
        {InstEncoding::MTBUF, 8, 1988, 8},   {InstEncoding::MIMG, 8, 1996, 112},
        {InstEncoding::EXP, 8, 2108, 1},
    };
    for (const Case& entry : cases) {
        // Adds the encoding to every failure message in this iteration, since the checks below
        // would otherwise not say which case failed.
        SCOPED_TRACE(fmt::format("{}", entry.encoding));
        EXPECT_EQ(GcnDecodeContext::getEncodingLength(entry.encoding), entry.length);
        EXPECT_EQ(GcnDecodeContext::getOpMapOffset(entry.encoding), entry.first);
        // The two lookups together pin the exact row count: the last valid row must exist, and the
        // one after it must give null rather than a neighbouring encoding's row.
        EXPECT_NE(InstructionFormat(entry.encoding, entry.rows - 1), nullptr);
        EXPECT_EQ(InstructionFormat(entry.encoding, entry.rows), nullptr);
        // The encoding's own bit pattern classifies as itself.
        EXPECT_EQ(GetInstructionEncoding(static_cast<u32>(entry.encoding)), entry.encoding);
    }
    // Illegal has neither size nor block, and these two helpers answer 0 for it instead of
    // stopping. A 0 offset is therefore ambiguous, as SOP2 also starts at 0.
    EXPECT_EQ(GcnDecodeContext::getEncodingLength(InstEncoding::Illegal), 0u);
    EXPECT_EQ(GcnDecodeContext::getOpMapOffset(InstEncoding::Illegal), 0u);
}

// A row past the end is an ordinary miss that returns null, but an encoding with no table at all
// stops the program with an assertion.
TEST(GcnFormatDeathTest, EncodingWithoutTableIsABrokenInvariant) {
    EXPECT_ASSERTION_STOP((void)InstructionFormat(InstEncoding::Illegal, 0), "Unreachable code!");
}

// VOP3 numbers are split into ranges: VOPC rows start at 0, VOP2 rows at 256 and VOP1 rows at 384,
// while VOP3's own opcodes are 559 plus the number. So 259 is VOP2 row 3, 386 is VOP1 row 2, and
// 321 gives 559 + 321 = 880, V_MAD_F32.
TEST(GcnFormat, Vop3NumbersMapOntoTheShortForms) {
    EXPECT_EQ(Vop3NumberToOpcode(259), Opcode::V_ADD_F32);
    // The same opcode has a different number in each encoding, so the encoding must be passed
    // along with it.
    EXPECT_EQ(GcnDecodeContext::mapEncodingOp(InstEncoding::VOP3, Opcode::V_ADD_F32), 259u);
    EXPECT_EQ(GcnDecodeContext::mapEncodingOp(InstEncoding::VOP2, Opcode::V_ADD_F32), 3u);
    EXPECT_EQ(Vop3NumberToOpcode(2), Opcode::V_CMP_EQ_F32);
    EXPECT_EQ(Vop3NumberToOpcode(386), Opcode::V_READFIRSTLANE_B32);
    EXPECT_EQ(Vop3NumberToOpcode(321), Opcode::V_MAD_F32);
    // Covers all 1024 values of the number, including those beyond the 884 table rows and those
    // with no name. The round trip holds only if no two numbers convert to the same opcode.
    for (u32 n = 0; n < 1024; ++n) {
        EXPECT_EQ(OpcodeToVop3Number(Vop3NumberToOpcode(n)), n) << n;
    }
}

// Compares chosen rows field by field. Several opcodes appear under two encodings because their
// rows differ: V_CVT_F32_UBYTE2 has U32 to F32 types in VOP1 but Unset ones in VOP3. Unset and
// Untyped are distinct expected values and can't be swapped.
TEST(GcnFormat, RowsStatedByTheRules) {
    struct Case {
        InstEncoding encoding;
        Opcode opcode;
        // Expected values in the order category, source count, source type, destination type.
        FormatRow row;
    };
    const auto vop3 = InstEncoding::VOP3;
    const Case cases[] = {
        {vop3, Opcode::V_MAD_F32, {Category::VectorALU, 3, F32, F32}},
        {InstEncoding::SOP2, Opcode::S_CBRANCH_G_FORK, {Category::FlowControl, 2, Unset, Unset}},
        {InstEncoding::SOPP, Opcode::S_SETHALT, {Category::Undefined, 0, Untyped, Untyped}},
        {InstEncoding::SOPP, Opcode::S_TTRACEDATA, {Category::DebugProfile, 0, Untyped, Untyped}},
        {InstEncoding::SOP1, Opcode::S_GETPC_B64, {Category::FlowControl, 0, U64, U64}},
        {InstEncoding::SOP1, Opcode::S_BCNT1_I32_B64, {Category::ScalarALU, 1, U64, I32}},
        {InstEncoding::SOP1, Opcode::S_SEXT_I32_I16, {Category::ScalarALU, 1, I32, I32}},
        {InstEncoding::SOP1, Opcode::S_RFE_B64, {Category::Undefined, 1, U64, U64}},
        {InstEncoding::SOPK, Opcode::S_SETREG_IMM32_B32, {Category::FlowControl, 0, U32, U32}},
        {InstEncoding::SMRD, Opcode::S_BUFFER_LOAD_DWORDX2, {Category::ScalarMemory, 1, F32, F32}},
        {InstEncoding::SMRD, Opcode::S_MEMTIME, {Category::ScalarMemory, 0, Untyped, U64}},
        {InstEncoding::VOP1, Opcode::V_CVT_F32_I32, {Category::VectorALU, 1, I32, F32}},
        {InstEncoding::VOP1, Opcode::V_NOP, {Category::VectorALU, 0, Untyped, Untyped}},
        {InstEncoding::VOP1, Opcode::V_CVT_F32_UBYTE2, {Category::VectorALU, 1, U32, F32}},
        {vop3, Opcode::V_CVT_F32_UBYTE2, {Category::VectorALU, 1, Unset, Unset}},
        {InstEncoding::VOP1, Opcode::V_CVT_OFF_F32_I4, {Category::VectorALU, 1, I32, F32}},
        {InstEncoding::VOP1, Opcode::V_MOV_FED_B32, {Category::Undefined, 1, U32, U32}},
        {vop3, Opcode::V_MOV_FED_B32, {Category::Undefined, 1, U32, U32}},
        {InstEncoding::VOP1, Opcode::V_FLOOR_F64, {Category::VectorALU, 1, F64, F64}},
        {vop3, Opcode::V_FLOOR_F64, {Category::VectorALU, 1, Unset, Unset}},
        {InstEncoding::VOP2, Opcode::V_SUBREV_F16, {Category::VectorALU, 2, Unset, Unset}},
        {vop3, Opcode::V_SUBREV_F16, {Category::VectorALU, 2, F16, F16}},
        {InstEncoding::VOP2, Opcode::V_MUL_HI_I32_I24, {Category::VectorALU, 2, I32, I32}},
        {InstEncoding::VOP2, Opcode::V_CVT_PKNORM_I16_F32, {Category::VectorALU, 2, F32, I32}},
        {vop3, Opcode::V_CVT_PK_I16_I32, {Category::VectorALU, 2, I32, I32}},
        {vop3, Opcode::V_CNDMASK_B32, {Category::VectorALU, 3, U32, U32}},
        {vop3, Opcode::V_SUBBREV_U32, {Category::VectorALU, 3, U32, U32}},
        {vop3, Opcode::V_ADD_F32, {Category::VectorALU, 2, F32, F32}},
        {vop3, Opcode::V_LDEXP_F64, {Category::VectorALU, 2, F64, F64}},
        {vop3, Opcode::V_MAD_U64_U32, {Category::VectorALU, 3, U32, U64}},
        {vop3, Opcode::V_MQSAD_U8, {Category::Undefined, 3, U32, U32}},
        {vop3, Opcode::V_MQSAD_U32_U8, {Category::VectorALU, 3, U32, U32}},
        {InstEncoding::VOPC, Opcode::V_CMP_LT_U16, {Category::VectorALU, 2, Unset, Unset}},
        {InstEncoding::VOPC, Opcode::V_CMP_EQ_U16, {Category::VectorALU, 2, U16, U16}},
        {vop3, Opcode::V_CMP_EQ_U16, {Category::VectorALU, 2, Unset, Unset}},
        {vop3, Opcode::V_CMPX_CLASS_F64, {Category::VectorALU, 2, F64, F64}},
        {InstEncoding::VINTRP, Opcode::V_INTERP_MOV_F32, {Category::VectorInterpolation, 1, F32, F32}},
        {InstEncoding::DS, Opcode::DS_GWS_BARRIER, {Category::FlowControl, 3, Unset, Unset}},
        {InstEncoding::DS, Opcode::DS_READ_U16, {Category::DataShare, 3, U32, U32}},
        {InstEncoding::DS, Opcode::DS_READ_I16, {Category::DataShare, 3, I32, I32}},
        {InstEncoding::DS, Opcode::DS_CMPST_F64, {Category::DataShare, 3, F64, F64}},
        {InstEncoding::MUBUF, Opcode::BUFFER_STORE_SHORT, {Category::VectorMemory, 4, U32, F32}},
        {InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_UMAX, {Category::VectorMemory, 4, U32, U32}},
        {InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_FMIN, {Category::VectorMemory, 4, F32, F32}},
        {InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_XOR_X2, {Category::VectorMemory, 4, U64, U32}},
        {InstEncoding::MUBUF, Opcode::BUFFER_ATOMIC_FMAX_X2, {Category::VectorMemory, 4, F64, F64}},
        {InstEncoding::MUBUF, Opcode::BUFFER_WBINVL1_SC, {Category::VectorMemory, 4, Unset, Unset}},
        {InstEncoding::MTBUF, Opcode::TBUFFER_STORE_FORMAT_XY, {Category::VectorMemory, 4, U32, F32}},
        {InstEncoding::MIMG, Opcode::IMAGE_STORE_MIP_PCK, {Category::VectorMemory, 4, U32, F32}},
        {InstEncoding::MIMG, Opcode::IMAGE_GET_RESINFO, {Category::VectorMemory, 4, U32, U32}},
        {InstEncoding::MIMG, Opcode::IMAGE_ATOMIC_SMAX, {Category::VectorMemory, 4, I32, I32}},
        {InstEncoding::MIMG, Opcode::IMAGE_ATOMIC_DEC, {Category::VectorMemory, 4, U32, U32}},
        {InstEncoding::MIMG, Opcode::IMAGE_ATOMIC_FCMPSWAP, {Category::VectorMemory, 4, F32, F32}},
        {InstEncoding::MIMG, Opcode::IMAGE_GATHER4_C_LZ_O, {Category::VectorMemory, 4, U32, F32}},
        {InstEncoding::MIMG, Opcode::IMAGE_GET_LOD, {Category::VectorMemory, 4, F32, F32}},
        {InstEncoding::MIMG, Opcode::IMAGE_SAMPLE_CD, {Category::VectorMemory, 4, F32, F32}},
        {InstEncoding::MIMG, Opcode::IMAGE_SAMPLE_CD_CL, {Category::VectorMemory, 4, Unset, Unset}},
        {InstEncoding::EXP, Opcode::EXP, {Category::Export, 4, F32, Untyped}},
        {InstEncoding::VOP3P, Opcode::V_PK_ASHRREV_I16, {Category::VectorALU, 2, I16, U16}},
        {InstEncoding::VOP3P, Opcode::V_PK_FMA_F16, {Category::VectorALU, 3, F16, F16}},
        {InstEncoding::VOP3P, Opcode::V_MAD_MIXLO_F16, {Category::VectorALU, 3, F32, F32}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(fmt::format("{} {}", entry.encoding, OpcodeName(entry.opcode)));
        // Rows are indexed by the number within the encoding, not by the opcode value, so the
        // opcode is converted first: V_ADD_F32 under VOP3 becomes row 259.
        const FormatRow* row = InstructionFormat(
            entry.encoding, GcnDecodeContext::mapEncodingOp(entry.encoding, entry.opcode));
        // ASSERT rather than EXPECT, because the lines below dereference the pointer. A failure
        // here ends the whole test, leaving later cases unchecked.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->category, entry.row.category);
        EXPECT_EQ(row->src_count, entry.row.src_count);
        EXPECT_EQ(row->src_type, entry.row.src_type);
        EXPECT_EQ(row->dst_type, entry.row.dst_type);
    }
}

// These rows exist, so the lookup is not null, but they belong to no named opcode. VOP3 316 is 256
// + 60, the first number past the 60 VOP2 rows, and 470 is 384 + 86, the first past the 86 VOP1
// rows.
TEST(GcnFormat, UnnamedNumbersHaveNoCompleteRow) {
    EXPECT_FALSE(InstructionFormat(InstEncoding::VINTRP, 3)->IsComplete());
    EXPECT_FALSE(InstructionFormat(InstEncoding::SOP2, 12)->IsComplete());
    EXPECT_FALSE(InstructionFormat(InstEncoding::VOP3, 316)->IsComplete());
    EXPECT_FALSE(InstructionFormat(InstEncoding::VOP3, 470)->IsComplete());
    u32 complete = 0;
    for (const EncodingInfo& info : EncodingTable) {
        for (u32 row = 0; row < info.row_count; ++row) {
            const FormatRow* format = InstructionFormat(info.encoding, row);
            // Skipped rows are left out of the total too, so a row that wrongly becomes complete
            // or incomplete shows up in the final count.
            if (!format->IsComplete()) {
                continue;
            }
            ++complete;
            // Adding the row to the first opcode would be wrong for VOP3's short forms: row 259
            // would give 559 + 259 = 818 instead of 416.
            const Opcode opcode = info.encoding == InstEncoding::VOP3
                                      ? Vop3NumberToOpcode(row)
                                      : static_cast<Opcode>(info.first_opcode + row);
            EXPECT_FALSE(OpcodeName(opcode).empty()) << fmt::format("{} row {}", info.encoding, row);
        }
    }
    // 906 names, the VOP3 forms of the 341 VOPC, VOP2 and VOP1 names, less the
    // 53 rows listed as incomplete.
    EXPECT_EQ(complete, 906u + 341u - 53u);
}

// Each suffix contributes its own bit to the mask. The two long names share _C, _CL and _O, and
// their masks share 0xC4; the remainder is 0x02 for _B and 0x10 for _CD. Opcodes without such
// suffixes, including non-image ones, give 0.
TEST(GcnFormat, ImageModifiersFromSuffixes) {
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_SAMPLE_C_B_CL_O), 0xC6u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_GATHER4_LZ), 0x20u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_SAMPLE_C_CD_CL_O), 0xD4u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_SAMPLE_D), 0x08u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_SAMPLE), 0u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_GATHER4), 0u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::IMAGE_GET_LOD), 0u);
    EXPECT_EQ(GcnDecodeContext::getMimgModifier(Opcode::S_ADD_U32), 0u);
}

// Cases sit on both edges of each range, where an off-by-one would show. A whole range collapses
// to one enumerator, so the register index or integer value has to be taken from the code itself.
TEST(GcnFormat, OperandFields) {
    struct Case {
        u32 code;
        OperandField field;
    };
    // Codes 104 and 209 lie just past the Sgpr and negative-integer ranges and are expected back
    // as their own number, cast to the enum without being folded into a neighbour.
    const Case cases[] = {
        {0, OperandField::Sgpr},          {103, OperandField::Sgpr},
        {104, static_cast<OperandField>(104)}, {106, OperandField::VccLo},
        {124, OperandField::M0},          {127, OperandField::ExecHi},
        {128, OperandField::InlineZero},  {129, OperandField::InlineIntPos},
        {192, OperandField::InlineIntPos}, {193, OperandField::InlineIntNeg},
        {208, OperandField::InlineIntNeg}, {209, static_cast<OperandField>(209)},
        {248, OperandField::InlineInvTwoPi}, {255, OperandField::Literal},
        {256, OperandField::Vgpr},        {511, OperandField::Vgpr},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(GcnDecodeContext::getOperandField(entry.code), entry.field) << entry.code;
    }
}

} // namespace
} // namespace Shader::Gcn
