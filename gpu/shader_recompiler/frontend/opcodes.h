// The vocabulary of the GCN decoder: encodings, opcodes, instruction
// categories and operand value types. Every opcode is declared once, in
// GCN_OPCODE_LIST, as (encoding, name, opcode number within the encoding);
// the enumeration, the name table and the format tables are generated from it.
#pragma once

#include <array>
#include <utility>

#include "common/enum_names.h"
#include "common/types.h"

namespace Shader::Gcn {

// One value per GCN encoding: the encoding's fixed bit pattern.
enum class InstEncoding : u32 {
    // Zero is a real encoding here, so a value-initialised InstEncoding, such as the one in a
    // default GcnInst, reads as VOP2 and not as Illegal. The one fixed bit is a clear bit 31,
    // which VOPC and VOP1 words have as well, so those two longer patterns have to be ruled out
    // before a word can be taken as VOP2.
    VOP2 = 0x00000000,
    // A marker, not a pattern found in instruction words. EncodingTable has no entry for it and
    // GetEncodingInfo hands it back when a lookup fails. Its top nine bits are 0, the same as
    // VOP2's, so code that indexes by those bits must also compare the whole value.
    Illegal = 0x00000001,
    // The fixed part is the top seven bits, 0111110. Its opcode numbers run to 247 and start at
    // Opcode 165, the numbering GcnInst::IsCmpx relies on for its ranges.
    VOPC = 0x7C000000,
    // The fixed part is 0111111, so bit 25 alone separates a VOP1 word from a VOPC word.
    VOP1 = 0x7E000000,
    // Only the top two bits, 10, are fixed. SOPK, SOP1, SOPC and SOPP begin with the same two
    // bits, so they must be ruled out first, as VOPC and VOP1 must be for VOP2.
    SOP2 = 0x80000000,
    // The top four bits are 1011, which also begin the SOP1, SOPC and SOPP patterns. The opcode
    // sits in the next five bits, so with numbers up to 21 the top nine bits of a SOPK word reach
    // 352 + 21 = 373 and stay below SOP1's 381.
    SOPK = 0xB0000000,
    // SOP1, SOPC and SOPP are told apart by nine fixed bits and sit next to each other: shifted
    // right by 23 they give 381, 382 and 383. SOPC and SOPP differ in bit 23 alone, which is why
    // EncodingSlots needs nine bits and could not do with eight.
    SOP1 = 0xBE800000,
    SOPC = 0xBF000000,
    // GcnInst::BranchTarget applies to branches of this encoding. It takes the low 16 bits as a
    // signed count of dwords from the next instruction: at pc 8 a value of -1 gives 8 + 4 - 4 = 8,
    // a branch to itself.
    SOPP = 0xBF800000,
    // Five fixed bits, 11000, so these words run from 0xC0000000 up to 0xC7FFFFFF, just short of
    // VINTRP.
    SMRD = 0xC0000000,
    VINTRP = 0xC8000000,
    // Differs from VINTRP in bit 26 alone (110011 against 110010), yet a VINTRP instruction takes
    // 4 bytes and this one 8. Mistaking one for the other would therefore also misplace the
    // instructions that follow in the stream.
    VOP3P = 0xCC000000,
    // Besides its own opcodes this encoding carries the long forms of VOPC, VOP2 and VOP1
    // instructions, so the encoding cannot be inferred from the Opcode. V_ADD_F32 has VOP3 number
    // 259, which Vop3NumberToOpcode turns into 259 + 157 = 416, the same value as 413 + 3 from its
    // VOP2 form.
    VOP3 = 0xD0000000,
    DS = 0xD8000000,
    // MUBUF and MTBUF have separate layouts in InstControl, so the encoding decides which union
    // member may be read. The op field is seven bits wide in mubuf, enough for 114 rows, and three
    // bits wide in mtbuf, exactly enough for 8.
    MUBUF = 0xE0000000,
    MTBUF = 0xE8000000,
    MIMG = 0xF0000000,
    // Opcode has an enumerator of the same name for the single instruction of this encoding. Both
    // enumerations are scoped, so the two do not clash, but a use has to be qualified.
    EXP = 0xF8000000,
};

// The fixed facts of one encoding: size without extra words, the Opcode value
// of its opcode number 0 and the size of its format table. VOP3-only opcodes
// start at 559; VOP3 forms of VOPC, VOP2 and VOP1 opcodes share their 32-bit
// form's value.
struct EncodingInfo {
    // Kept in the entry so that EncodingIndex can compare it with the value asked for, since a
    // slot found by the top nine bits is not yet a match.
    InstEncoding encoding;
    // Either 4 or 8 in the table. A trailing literal is not counted: a SOP2 instruction with a
    // 32-bit literal has base length 4 but occupies 8 bytes, and GcnInst::length holds the larger
    // figure.
    u32 base_length; // bytes
    // Changing one of these moves the whole block of Opcode values for that encoding.
    // Vop3NumberToOpcode and its inverse contain the starts of VOPC, VOP2, VOP1 and VOP3 as plain
    // numbers (165, 413 - 256 = 157, 473 - 384 = 89 and 559), so they must be changed in step.
    u32 first_opcode;
    // Counts opcode numbers from 0 and includes those without a name, so it is not the number of
    // listed opcodes. SOP2 has 45 rows because its highest number is 44, although 12 and 13 are
    // not listed and just 43 opcodes have names.
    u32 row_count;
};

// The order of entries matters only as the position EncodingIndex returns; it does not follow
// first_opcode, as SMRD (1586) stands before VOP2 (413). The size is written out by hand. Raising
// it without adding an entry leaves a zeroed one whose encoding reads as VOP2, and the duplicate
// check in EncodingSlots then stops the build. The VOP3 block leaves room for all 1024 values of a
// 10-bit number: 559 + 1023 = 1582, and VINTRP begins at 1583.
inline constexpr std::array<EncodingInfo, 17> EncodingTable{{
    {InstEncoding::SOP2, 4, 0, 45},
    {InstEncoding::SOPK, 4, 45, 22},
    {InstEncoding::SOP1, 4, 67, 54},
    {InstEncoding::SOPC, 4, 121, 17},
    {InstEncoding::SOPP, 4, 138, 28},
    {InstEncoding::SMRD, 4, 1586, 32},
    {InstEncoding::VOP2, 4, 413, 60},
    {InstEncoding::VOPC, 4, 165, 248},
    {InstEncoding::VOP1, 4, 473, 86},
    {InstEncoding::VINTRP, 4, 1583, 4},
    {InstEncoding::VOP3P, 8, 2109, 36},
    {InstEncoding::VOP3, 8, 559, 884},
    {InstEncoding::DS, 8, 1618, 256},
    {InstEncoding::MUBUF, 8, 1874, 114},
    {InstEncoding::MTBUF, 8, 1988, 8},
    {InstEncoding::MIMG, 8, 1996, 112},
    {InstEncoding::EXP, 8, 2108, 1},
}};

// EncodingTable positions by the top nine bits of an encoding's value, which
// tell the encodings apart; EncodingTable.size() where no encoding lies.
inline constexpr auto EncodingSlots = [] {
    // Nine bits give 512 possible indices, so a u32 shifted right by 23 is within bounds whatever
    // its value, and lookups need no range check on the slot index.
    std::array<u8, 512> slots{};
    // The empty mark has to be a number that is no valid position. Zero would not do, because it
    // is the position of SOP2. The marks and positions are stored as u8, so the table must stay at
    // 255 entries or fewer.
    slots.fill(static_cast<u8>(EncodingTable.size()));
    // Each encoding fills one slot, the one of its bare pattern, and not the whole range its
    // instruction words cover. SOP2 fills slot 256, while a SOP2 word with opcode number 1,
    // 0x80800000, falls in slot 257, which stays empty. The lookup therefore takes InstEncoding
    // values and not raw instruction words.
    for (std::size_t i = 0; i < EncodingTable.size(); ++i) {
        // For SOPP this is 0xBF800000 >> 23 = 383. Taking a reference lets the check and the write
        // below use the same element.
        u8& slot = slots[static_cast<u32>(EncodingTable[i].encoding) >> 23];
        // Tested before the write, since a second encoding with the same slot would otherwise
        // silently replace the first and make its lookups fail.
        if (slot != EncodingTable.size()) {
            // EncodingSlots is constexpr, so reaching this throw means the initialiser is no
            // constant expression and compilation fails; nothing is thrown at run time. Adding an
            // entry for Illegal would end up here, as it shares slot 0 with VOP2.
            throw "two encodings share their top nine bits";
        }
        // The cast cannot lose anything while the table has at most 255 entries; the last position
        // today is 16, for EXP.
        slot = static_cast<u8>(i);
    }
    // The lambda is called on the spot during compilation, and as an inline variable the finished
    // array is one object shared by the translation units that include this header.
    return slots;
}();

// Position of the encoding in EncodingTable, EncodingTable.size() for Illegal.
constexpr std::size_t EncodingIndex(InstEncoding encoding) {
    // MIMG, for example, gives 0xF0000000 >> 23 = 480, and slot 480 holds 15, its position in the
    // table.
    const std::size_t index = EncodingSlots[static_cast<u32>(encoding) >> 23];
    // The size test has to come first, because the empty mark 17 is one past the last entry and
    // must not be used as an index. The second test rejects values that merely share the top nine
    // bits with a table entry: Illegal lands in slot 0, finds VOP2 there, and is turned away
    // because 1 is not 0.
    if (index == EncodingTable.size() || EncodingTable[index].encoding != encoding) {
        return EncodingTable.size();
    }
    // Below EncodingTable.size() at this point, so a caller that has checked for the size value
    // can index the table directly.
    return index;
}

// The table entry of an encoding; all zero (and Illegal) for Illegal.
constexpr EncodingInfo GetEncodingInfo(InstEncoding encoding) {
    // Going through the position keeps the matching rule in one place, so this function and
    // EncodingIndex agree on what counts as a known encoding.
    const std::size_t index = EncodingIndex(encoding);
    // Also taken for a number cast to InstEncoding that matches no table entry, not just for
    // Illegal itself.
    if (index == EncodingTable.size()) {
        // The zero first_opcode is also the true start of SOP2, so it does not show a failure;
        // callers should test the encoding or the zero base_length. Advancing through a program by
        // this length would never move forward.
        return {InstEncoding::Illegal, 0, 0, 0};
    }
    return EncodingTable[index];
}

// Has to stay constexpr, along with the lookups beneath it, because the enumerators of Opcode are
// computed with it. The result is an offset to add to an opcode number: FirstOpcodeValue(VOPC) +
// 16 = 181 is V_CMPX_F_F32.
constexpr u32 FirstOpcodeValue(InstEncoding encoding) {
    // An unknown encoding yields 0 here, indistinguishable from SOP2, so it must be excluded
    // before the sum is used as an Opcode.
    return GetEncodingInfo(encoding).first_opcode;
}

// (encoding, name, opcode number). For VOP3 only the VOP3-only opcodes are
// listed; their number is the 10-bit VOP3 opcode number.
#define GCN_OPCODE_LIST(X) \
    X(SOP2, S_ADD_U32, 0) \
    X(SOP2, S_SUB_U32, 1) \
    X(SOP2, S_ADD_I32, 2) \
    X(SOP2, S_SUB_I32, 3) \
    X(SOP2, S_ADDC_U32, 4) \
    X(SOP2, S_SUBB_U32, 5) \
    X(SOP2, S_MIN_I32, 6) \
    X(SOP2, S_MIN_U32, 7) \
    X(SOP2, S_MAX_I32, 8) \
    X(SOP2, S_MAX_U32, 9) \
    X(SOP2, S_CSELECT_B32, 10) \
    X(SOP2, S_CSELECT_B64, 11) \
    X(SOP2, S_AND_B32, 14) \
    X(SOP2, S_AND_B64, 15) \
    X(SOP2, S_OR_B32, 16) \
    X(SOP2, S_OR_B64, 17) \
    X(SOP2, S_XOR_B32, 18) \
    X(SOP2, S_XOR_B64, 19) \
    X(SOP2, S_ANDN2_B32, 20) \
    X(SOP2, S_ANDN2_B64, 21) \
    X(SOP2, S_ORN2_B32, 22) \
    X(SOP2, S_ORN2_B64, 23) \
    X(SOP2, S_NAND_B32, 24) \
    X(SOP2, S_NAND_B64, 25) \
    X(SOP2, S_NOR_B32, 26) \
    X(SOP2, S_NOR_B64, 27) \
    X(SOP2, S_XNOR_B32, 28) \
    X(SOP2, S_XNOR_B64, 29) \
    X(SOP2, S_LSHL_B32, 30) \
    X(SOP2, S_LSHL_B64, 31) \
    X(SOP2, S_LSHR_B32, 32) \
    X(SOP2, S_LSHR_B64, 33) \
    X(SOP2, S_ASHR_I32, 34) \
    X(SOP2, S_ASHR_I64, 35) \
    X(SOP2, S_BFM_B32, 36) \
    X(SOP2, S_BFM_B64, 37) \
    X(SOP2, S_MUL_I32, 38) \
    X(SOP2, S_BFE_U32, 39) \
    X(SOP2, S_BFE_I32, 40) \
    X(SOP2, S_BFE_U64, 41) \
    X(SOP2, S_BFE_I64, 42) \
    X(SOP2, S_CBRANCH_G_FORK, 43) \
    X(SOP2, S_ABSDIFF_I32, 44) \
    X(SOPK, S_MOVK_I32, 0) \
    X(SOPK, S_CMOVK_I32, 2) \
    X(SOPK, S_CMPK_EQ_I32, 3) \
    X(SOPK, S_CMPK_LG_I32, 4) \
    X(SOPK, S_CMPK_GT_I32, 5) \
    X(SOPK, S_CMPK_GE_I32, 6) \
    X(SOPK, S_CMPK_LT_I32, 7) \
    X(SOPK, S_CMPK_LE_I32, 8) \
    X(SOPK, S_CMPK_EQ_U32, 9) \
    X(SOPK, S_CMPK_LG_U32, 10) \
    X(SOPK, S_CMPK_GT_U32, 11) \
    X(SOPK, S_CMPK_GE_U32, 12) \
    X(SOPK, S_CMPK_LT_U32, 13) \
    X(SOPK, S_CMPK_LE_U32, 14) \
    X(SOPK, S_ADDK_I32, 15) \
    X(SOPK, S_MULK_I32, 16) \
    X(SOPK, S_CBRANCH_I_FORK, 17) \
    X(SOPK, S_GETREG_B32, 18) \
    X(SOPK, S_SETREG_B32, 19) \
    X(SOPK, S_GETREG_REGRD_B32, 20) \
    X(SOPK, S_SETREG_IMM32_B32, 21) \
    X(SOP1, S_MOV_B32, 3) \
    X(SOP1, S_MOV_B64, 4) \
    X(SOP1, S_CMOV_B32, 5) \
    X(SOP1, S_CMOV_B64, 6) \
    X(SOP1, S_NOT_B32, 7) \
    X(SOP1, S_NOT_B64, 8) \
    X(SOP1, S_WQM_B32, 9) \
    X(SOP1, S_WQM_B64, 10) \
    X(SOP1, S_BREV_B32, 11) \
    X(SOP1, S_BREV_B64, 12) \
    X(SOP1, S_BCNT0_I32_B32, 13) \
    X(SOP1, S_BCNT0_I32_B64, 14) \
    X(SOP1, S_BCNT1_I32_B32, 15) \
    X(SOP1, S_BCNT1_I32_B64, 16) \
    X(SOP1, S_FF0_I32_B32, 17) \
    X(SOP1, S_FF0_I32_B64, 18) \
    X(SOP1, S_FF1_I32_B32, 19) \
    X(SOP1, S_FF1_I32_B64, 20) \
    X(SOP1, S_FLBIT_I32_B32, 21) \
    X(SOP1, S_FLBIT_I32_B64, 22) \
    X(SOP1, S_FLBIT_I32, 23) \
    X(SOP1, S_FLBIT_I32_I64, 24) \
    X(SOP1, S_SEXT_I32_I8, 25) \
    X(SOP1, S_SEXT_I32_I16, 26) \
    X(SOP1, S_BITSET0_B32, 27) \
    X(SOP1, S_BITSET0_B64, 28) \
    X(SOP1, S_BITSET1_B32, 29) \
    X(SOP1, S_BITSET1_B64, 30) \
    X(SOP1, S_GETPC_B64, 31) \
    X(SOP1, S_SETPC_B64, 32) \
    X(SOP1, S_SWAPPC_B64, 33) \
    X(SOP1, S_RFE_B64, 34) \
    X(SOP1, S_AND_SAVEEXEC_B64, 36) \
    X(SOP1, S_OR_SAVEEXEC_B64, 37) \
    X(SOP1, S_XOR_SAVEEXEC_B64, 38) \
    X(SOP1, S_ANDN2_SAVEEXEC_B64, 39) \
    X(SOP1, S_ORN2_SAVEEXEC_B64, 40) \
    X(SOP1, S_NAND_SAVEEXEC_B64, 41) \
    X(SOP1, S_NOR_SAVEEXEC_B64, 42) \
    X(SOP1, S_XNOR_SAVEEXEC_B64, 43) \
    X(SOP1, S_QUADMASK_B32, 44) \
    X(SOP1, S_QUADMASK_B64, 45) \
    X(SOP1, S_MOVRELS_B32, 46) \
    X(SOP1, S_MOVRELS_B64, 47) \
    X(SOP1, S_MOVRELD_B32, 48) \
    X(SOP1, S_MOVRELD_B64, 49) \
    X(SOP1, S_CBRANCH_JOIN, 50) \
    X(SOP1, S_MOV_REGRD_B32, 51) \
    X(SOP1, S_ABS_I32, 52) \
    X(SOP1, S_MOV_FED_B32, 53) \
    X(SOPC, S_CMP_EQ_I32, 0) \
    X(SOPC, S_CMP_LG_I32, 1) \
    X(SOPC, S_CMP_GT_I32, 2) \
    X(SOPC, S_CMP_GE_I32, 3) \
    X(SOPC, S_CMP_LT_I32, 4) \
    X(SOPC, S_CMP_LE_I32, 5) \
    X(SOPC, S_CMP_EQ_U32, 6) \
    X(SOPC, S_CMP_LG_U32, 7) \
    X(SOPC, S_CMP_GT_U32, 8) \
    X(SOPC, S_CMP_GE_U32, 9) \
    X(SOPC, S_CMP_LT_U32, 10) \
    X(SOPC, S_CMP_LE_U32, 11) \
    X(SOPC, S_BITCMP0_B32, 12) \
    X(SOPC, S_BITCMP1_B32, 13) \
    X(SOPC, S_BITCMP0_B64, 14) \
    X(SOPC, S_BITCMP1_B64, 15) \
    X(SOPC, S_SETVSKIP, 16) \
    X(SOPP, S_NOP, 0) \
    X(SOPP, S_ENDPGM, 1) \
    X(SOPP, S_BRANCH, 2) \
    X(SOPP, S_CBRANCH_SCC0, 4) \
    X(SOPP, S_CBRANCH_SCC1, 5) \
    X(SOPP, S_CBRANCH_VCCZ, 6) \
    X(SOPP, S_CBRANCH_VCCNZ, 7) \
    X(SOPP, S_CBRANCH_EXECZ, 8) \
    X(SOPP, S_CBRANCH_EXECNZ, 9) \
    X(SOPP, S_BARRIER, 10) \
    X(SOPP, S_SETKILL, 11) \
    X(SOPP, S_WAITCNT, 12) \
    X(SOPP, S_SETHALT, 13) \
    X(SOPP, S_SLEEP, 14) \
    X(SOPP, S_SETPRIO, 15) \
    X(SOPP, S_SENDMSG, 16) \
    X(SOPP, S_SENDMSGHALT, 17) \
    X(SOPP, S_TRAP, 18) \
    X(SOPP, S_ICACHE_INV, 19) \
    X(SOPP, S_INCPERFLEVEL, 20) \
    X(SOPP, S_DECPERFLEVEL, 21) \
    X(SOPP, S_TTRACEDATA, 22) \
    X(SOPP, S_CBRANCH_CDBGSYS, 23) \
    X(SOPP, S_CBRANCH_CDBGUSER, 24) \
    X(SOPP, S_CBRANCH_CDBGSYS_OR_USER, 25) \
    X(SOPP, S_CBRANCH_CDBGSYS_AND_USER, 26) \
    X(VOPC, V_CMP_F_F32, 0) \
    X(VOPC, V_CMP_LT_F32, 1) \
    X(VOPC, V_CMP_EQ_F32, 2) \
    X(VOPC, V_CMP_LE_F32, 3) \
    X(VOPC, V_CMP_GT_F32, 4) \
    X(VOPC, V_CMP_LG_F32, 5) \
    X(VOPC, V_CMP_GE_F32, 6) \
    X(VOPC, V_CMP_O_F32, 7) \
    X(VOPC, V_CMP_U_F32, 8) \
    X(VOPC, V_CMP_NGE_F32, 9) \
    X(VOPC, V_CMP_NLG_F32, 10) \
    X(VOPC, V_CMP_NGT_F32, 11) \
    X(VOPC, V_CMP_NLE_F32, 12) \
    X(VOPC, V_CMP_NEQ_F32, 13) \
    X(VOPC, V_CMP_NLT_F32, 14) \
    X(VOPC, V_CMP_TRU_F32, 15) \
    X(VOPC, V_CMPX_F_F32, 16) \
    X(VOPC, V_CMPX_LT_F32, 17) \
    X(VOPC, V_CMPX_EQ_F32, 18) \
    X(VOPC, V_CMPX_LE_F32, 19) \
    X(VOPC, V_CMPX_GT_F32, 20) \
    X(VOPC, V_CMPX_LG_F32, 21) \
    X(VOPC, V_CMPX_GE_F32, 22) \
    X(VOPC, V_CMPX_O_F32, 23) \
    X(VOPC, V_CMPX_U_F32, 24) \
    X(VOPC, V_CMPX_NGE_F32, 25) \
    X(VOPC, V_CMPX_NLG_F32, 26) \
    X(VOPC, V_CMPX_NGT_F32, 27) \
    X(VOPC, V_CMPX_NLE_F32, 28) \
    X(VOPC, V_CMPX_NEQ_F32, 29) \
    X(VOPC, V_CMPX_NLT_F32, 30) \
    X(VOPC, V_CMPX_TRU_F32, 31) \
    X(VOPC, V_CMP_F_F64, 32) \
    X(VOPC, V_CMP_LT_F64, 33) \
    X(VOPC, V_CMP_EQ_F64, 34) \
    X(VOPC, V_CMP_LE_F64, 35) \
    X(VOPC, V_CMP_GT_F64, 36) \
    X(VOPC, V_CMP_LG_F64, 37) \
    X(VOPC, V_CMP_GE_F64, 38) \
    X(VOPC, V_CMP_O_F64, 39) \
    X(VOPC, V_CMP_U_F64, 40) \
    X(VOPC, V_CMP_NGE_F64, 41) \
    X(VOPC, V_CMP_NLG_F64, 42) \
    X(VOPC, V_CMP_NGT_F64, 43) \
    X(VOPC, V_CMP_NLE_F64, 44) \
    X(VOPC, V_CMP_NEQ_F64, 45) \
    X(VOPC, V_CMP_NLT_F64, 46) \
    X(VOPC, V_CMP_TRU_F64, 47) \
    X(VOPC, V_CMPX_F_F64, 48) \
    X(VOPC, V_CMPX_LT_F64, 49) \
    X(VOPC, V_CMPX_EQ_F64, 50) \
    X(VOPC, V_CMPX_LE_F64, 51) \
    X(VOPC, V_CMPX_GT_F64, 52) \
    X(VOPC, V_CMPX_LG_F64, 53) \
    X(VOPC, V_CMPX_GE_F64, 54) \
    X(VOPC, V_CMPX_O_F64, 55) \
    X(VOPC, V_CMPX_U_F64, 56) \
    X(VOPC, V_CMPX_NGE_F64, 57) \
    X(VOPC, V_CMPX_NLG_F64, 58) \
    X(VOPC, V_CMPX_NGT_F64, 59) \
    X(VOPC, V_CMPX_NLE_F64, 60) \
    X(VOPC, V_CMPX_NEQ_F64, 61) \
    X(VOPC, V_CMPX_NLT_F64, 62) \
    X(VOPC, V_CMPX_TRU_F64, 63) \
    X(VOPC, V_CMPS_F_F32, 64) \
    X(VOPC, V_CMPS_LT_F32, 65) \
    X(VOPC, V_CMPS_EQ_F32, 66) \
    X(VOPC, V_CMPS_LE_F32, 67) \
    X(VOPC, V_CMPS_GT_F32, 68) \
    X(VOPC, V_CMPS_LG_F32, 69) \
    X(VOPC, V_CMPS_GE_F32, 70) \
    X(VOPC, V_CMPS_O_F32, 71) \
    X(VOPC, V_CMPS_U_F32, 72) \
    X(VOPC, V_CMPS_NGE_F32, 73) \
    X(VOPC, V_CMPS_NLG_F32, 74) \
    X(VOPC, V_CMPS_NGT_F32, 75) \
    X(VOPC, V_CMPS_NLE_F32, 76) \
    X(VOPC, V_CMPS_NEQ_F32, 77) \
    X(VOPC, V_CMPS_NLT_F32, 78) \
    X(VOPC, V_CMPS_TRU_F32, 79) \
    X(VOPC, V_CMPSX_F_F32, 80) \
    X(VOPC, V_CMPSX_LT_F32, 81) \
    X(VOPC, V_CMPSX_EQ_F32, 82) \
    X(VOPC, V_CMPSX_LE_F32, 83) \
    X(VOPC, V_CMPSX_GT_F32, 84) \
    X(VOPC, V_CMPSX_LG_F32, 85) \
    X(VOPC, V_CMPSX_GE_F32, 86) \
    X(VOPC, V_CMPSX_O_F32, 87) \
    X(VOPC, V_CMPSX_U_F32, 88) \
    X(VOPC, V_CMPSX_NGE_F32, 89) \
    X(VOPC, V_CMPSX_NLG_F32, 90) \
    X(VOPC, V_CMPSX_NGT_F32, 91) \
    X(VOPC, V_CMPSX_NLE_F32, 92) \
    X(VOPC, V_CMPSX_NEQ_F32, 93) \
    X(VOPC, V_CMPSX_NLT_F32, 94) \
    X(VOPC, V_CMPSX_TRU_F32, 95) \
    X(VOPC, V_CMPS_F_F64, 96) \
    X(VOPC, V_CMPS_LT_F64, 97) \
    X(VOPC, V_CMPS_EQ_F64, 98) \
    X(VOPC, V_CMPS_LE_F64, 99) \
    X(VOPC, V_CMPS_GT_F64, 100) \
    X(VOPC, V_CMPS_LG_F64, 101) \
    X(VOPC, V_CMPS_GE_F64, 102) \
    X(VOPC, V_CMPS_O_F64, 103) \
    X(VOPC, V_CMPS_U_F64, 104) \
    X(VOPC, V_CMPS_NGE_F64, 105) \
    X(VOPC, V_CMPS_NLG_F64, 106) \
    X(VOPC, V_CMPS_NGT_F64, 107) \
    X(VOPC, V_CMPS_NLE_F64, 108) \
    X(VOPC, V_CMPS_NEQ_F64, 109) \
    X(VOPC, V_CMPS_NLT_F64, 110) \
    X(VOPC, V_CMPS_TRU_F64, 111) \
    X(VOPC, V_CMPSX_F_F64, 112) \
    X(VOPC, V_CMPSX_LT_F64, 113) \
    X(VOPC, V_CMPSX_EQ_F64, 114) \
    X(VOPC, V_CMPSX_LE_F64, 115) \
    X(VOPC, V_CMPSX_GT_F64, 116) \
    X(VOPC, V_CMPSX_LG_F64, 117) \
    X(VOPC, V_CMPSX_GE_F64, 118) \
    X(VOPC, V_CMPSX_O_F64, 119) \
    X(VOPC, V_CMPSX_U_F64, 120) \
    X(VOPC, V_CMPSX_NGE_F64, 121) \
    X(VOPC, V_CMPSX_NLG_F64, 122) \
    X(VOPC, V_CMPSX_NGT_F64, 123) \
    X(VOPC, V_CMPSX_NLE_F64, 124) \
    X(VOPC, V_CMPSX_NEQ_F64, 125) \
    X(VOPC, V_CMPSX_NLT_F64, 126) \
    X(VOPC, V_CMPSX_TRU_F64, 127) \
    X(VOPC, V_CMP_F_I32, 128) \
    X(VOPC, V_CMP_LT_I32, 129) \
    X(VOPC, V_CMP_EQ_I32, 130) \
    X(VOPC, V_CMP_LE_I32, 131) \
    X(VOPC, V_CMP_GT_I32, 132) \
    X(VOPC, V_CMP_NE_I32, 133) \
    X(VOPC, V_CMP_GE_I32, 134) \
    X(VOPC, V_CMP_TRU_I32, 135) \
    X(VOPC, V_CMP_CLASS_F32, 136) \
    X(VOPC, V_CMP_LT_I16, 137) \
    X(VOPC, V_CMP_EQ_I16, 138) \
    X(VOPC, V_CMP_LE_I16, 139) \
    X(VOPC, V_CMP_GT_I16, 140) \
    X(VOPC, V_CMP_NE_I16, 141) \
    X(VOPC, V_CMP_GE_I16, 142) \
    X(VOPC, V_CMPX_F_I32, 144) \
    X(VOPC, V_CMPX_LT_I32, 145) \
    X(VOPC, V_CMPX_EQ_I32, 146) \
    X(VOPC, V_CMPX_LE_I32, 147) \
    X(VOPC, V_CMPX_GT_I32, 148) \
    X(VOPC, V_CMPX_LG_I32, 149) \
    X(VOPC, V_CMPX_GE_I32, 150) \
    X(VOPC, V_CMPX_TRU_I32, 151) \
    X(VOPC, V_CMPX_CLASS_F32, 152) \
    X(VOPC, V_CMP_F_I64, 160) \
    X(VOPC, V_CMP_LT_I64, 161) \
    X(VOPC, V_CMP_EQ_I64, 162) \
    X(VOPC, V_CMP_LE_I64, 163) \
    X(VOPC, V_CMP_GT_I64, 164) \
    X(VOPC, V_CMP_LG_I64, 165) \
    X(VOPC, V_CMP_GE_I64, 166) \
    X(VOPC, V_CMP_TRU_I64, 167) \
    X(VOPC, V_CMP_CLASS_F64, 168) \
    X(VOPC, V_CMP_LT_U16, 169) \
    X(VOPC, V_CMP_EQ_U16, 170) \
    X(VOPC, V_CMP_LE_U16, 171) \
    X(VOPC, V_CMP_GT_U16, 172) \
    X(VOPC, V_CMP_NE_U16, 173) \
    X(VOPC, V_CMP_GE_U16, 174) \
    X(VOPC, V_CMPX_F_I64, 176) \
    X(VOPC, V_CMPX_LT_I64, 177) \
    X(VOPC, V_CMPX_EQ_I64, 178) \
    X(VOPC, V_CMPX_LE_I64, 179) \
    X(VOPC, V_CMPX_GT_I64, 180) \
    X(VOPC, V_CMPX_LG_I64, 181) \
    X(VOPC, V_CMPX_GE_I64, 182) \
    X(VOPC, V_CMPX_TRU_I64, 183) \
    X(VOPC, V_CMPX_CLASS_F64, 184) \
    X(VOPC, V_CMP_F_U32, 192) \
    X(VOPC, V_CMP_LT_U32, 193) \
    X(VOPC, V_CMP_EQ_U32, 194) \
    X(VOPC, V_CMP_LE_U32, 195) \
    X(VOPC, V_CMP_GT_U32, 196) \
    X(VOPC, V_CMP_NE_U32, 197) \
    X(VOPC, V_CMP_GE_U32, 198) \
    X(VOPC, V_CMP_TRU_U32, 199) \
    X(VOPC, V_CMP_F_F16, 200) \
    X(VOPC, V_CMP_LT_F16, 201) \
    X(VOPC, V_CMP_EQ_F16, 202) \
    X(VOPC, V_CMP_LE_F16, 203) \
    X(VOPC, V_CMP_GT_F16, 204) \
    X(VOPC, V_CMP_LG_F16, 205) \
    X(VOPC, V_CMP_GE_F16, 206) \
    X(VOPC, V_CMP_O_F16, 207) \
    X(VOPC, V_CMPX_F_U32, 208) \
    X(VOPC, V_CMPX_LT_U32, 209) \
    X(VOPC, V_CMPX_EQ_U32, 210) \
    X(VOPC, V_CMPX_LE_U32, 211) \
    X(VOPC, V_CMPX_GT_U32, 212) \
    X(VOPC, V_CMPX_NE_U32, 213) \
    X(VOPC, V_CMPX_GE_U32, 214) \
    X(VOPC, V_CMPX_TRU_U32, 215) \
    X(VOPC, V_CMP_F_U64, 224) \
    X(VOPC, V_CMP_LT_U64, 225) \
    X(VOPC, V_CMP_EQ_U64, 226) \
    X(VOPC, V_CMP_LE_U64, 227) \
    X(VOPC, V_CMP_GT_U64, 228) \
    X(VOPC, V_CMP_LG_U64, 229) \
    X(VOPC, V_CMP_GE_U64, 230) \
    X(VOPC, V_CMP_TRU_U64, 231) \
    X(VOPC, V_CMPX_F_U64, 240) \
    X(VOPC, V_CMPX_LT_U64, 241) \
    X(VOPC, V_CMPX_EQ_U64, 242) \
    X(VOPC, V_CMPX_LE_U64, 243) \
    X(VOPC, V_CMPX_GT_U64, 244) \
    X(VOPC, V_CMPX_LG_U64, 245) \
    X(VOPC, V_CMPX_GE_U64, 246) \
    X(VOPC, V_CMPX_TRU_U64, 247) \
    X(VOP2, V_CNDMASK_B32, 0) \
    X(VOP2, V_READLANE_B32, 1) \
    X(VOP2, V_WRITELANE_B32, 2) \
    X(VOP2, V_ADD_F32, 3) \
    X(VOP2, V_SUB_F32, 4) \
    X(VOP2, V_SUBREV_F32, 5) \
    X(VOP2, V_MAC_LEGACY_F32, 6) \
    X(VOP2, V_MUL_LEGACY_F32, 7) \
    X(VOP2, V_MUL_F32, 8) \
    X(VOP2, V_MUL_I32_I24, 9) \
    X(VOP2, V_MUL_HI_I32_I24, 10) \
    X(VOP2, V_MUL_U32_U24, 11) \
    X(VOP2, V_MUL_HI_U32_U24, 12) \
    X(VOP2, V_MIN_LEGACY_F32, 13) \
    X(VOP2, V_MAX_LEGACY_F32, 14) \
    X(VOP2, V_MIN_F32, 15) \
    X(VOP2, V_MAX_F32, 16) \
    X(VOP2, V_MIN_I32, 17) \
    X(VOP2, V_MAX_I32, 18) \
    X(VOP2, V_MIN_U32, 19) \
    X(VOP2, V_MAX_U32, 20) \
    X(VOP2, V_LSHR_B32, 21) \
    X(VOP2, V_LSHRREV_B32, 22) \
    X(VOP2, V_ASHR_I32, 23) \
    X(VOP2, V_ASHRREV_I32, 24) \
    X(VOP2, V_LSHL_B32, 25) \
    X(VOP2, V_LSHLREV_B32, 26) \
    X(VOP2, V_AND_B32, 27) \
    X(VOP2, V_OR_B32, 28) \
    X(VOP2, V_XOR_B32, 29) \
    X(VOP2, V_BFM_B32, 30) \
    X(VOP2, V_MAC_F32, 31) \
    X(VOP2, V_MADMK_F32, 32) \
    X(VOP2, V_MADAK_F32, 33) \
    X(VOP2, V_BCNT_U32_B32, 34) \
    X(VOP2, V_MBCNT_LO_U32_B32, 35) \
    X(VOP2, V_MBCNT_HI_U32_B32, 36) \
    X(VOP2, V_ADD_I32, 37) \
    X(VOP2, V_SUB_I32, 38) \
    X(VOP2, V_SUBREV_I32, 39) \
    X(VOP2, V_ADDC_U32, 40) \
    X(VOP2, V_SUBB_U32, 41) \
    X(VOP2, V_SUBBREV_U32, 42) \
    X(VOP2, V_LDEXP_F32, 43) \
    X(VOP2, V_CVT_PKACCUM_U8_F32, 44) \
    X(VOP2, V_CVT_PKNORM_I16_F32, 45) \
    X(VOP2, V_CVT_PKNORM_U16_F32, 46) \
    X(VOP2, V_CVT_PKRTZ_F16_F32, 47) \
    X(VOP2, V_CVT_PK_U16_U32, 48) \
    X(VOP2, V_CVT_PK_I16_I32, 49) \
    X(VOP2, V_ADD_F16, 50) \
    X(VOP2, V_SUB_F16, 51) \
    X(VOP2, V_SUBREV_F16, 52) \
    X(VOP2, V_MUL_F16, 53) \
    X(VOP2, V_MAX_F16, 57) \
    X(VOP2, V_MIN_F16, 58) \
    X(VOP2, V_LDEXP_F16, 59) \
    X(VOP1, V_NOP, 0) \
    X(VOP1, V_MOV_B32, 1) \
    X(VOP1, V_READFIRSTLANE_B32, 2) \
    X(VOP1, V_CVT_I32_F64, 3) \
    X(VOP1, V_CVT_F64_I32, 4) \
    X(VOP1, V_CVT_F32_I32, 5) \
    X(VOP1, V_CVT_F32_U32, 6) \
    X(VOP1, V_CVT_U32_F32, 7) \
    X(VOP1, V_CVT_I32_F32, 8) \
    X(VOP1, V_MOV_FED_B32, 9) \
    X(VOP1, V_CVT_F16_F32, 10) \
    X(VOP1, V_CVT_F32_F16, 11) \
    X(VOP1, V_CVT_RPI_I32_F32, 12) \
    X(VOP1, V_CVT_FLR_I32_F32, 13) \
    X(VOP1, V_CVT_OFF_F32_I4, 14) \
    X(VOP1, V_CVT_F32_F64, 15) \
    X(VOP1, V_CVT_F64_F32, 16) \
    X(VOP1, V_CVT_F32_UBYTE0, 17) \
    X(VOP1, V_CVT_F32_UBYTE1, 18) \
    X(VOP1, V_CVT_F32_UBYTE2, 19) \
    X(VOP1, V_CVT_F32_UBYTE3, 20) \
    X(VOP1, V_CVT_U32_F64, 21) \
    X(VOP1, V_CVT_F64_U32, 22) \
    X(VOP1, V_TRUNC_F64, 23) \
    X(VOP1, V_CEIL_F64, 24) \
    X(VOP1, V_RNDNE_F64, 25) \
    X(VOP1, V_FLOOR_F64, 26) \
    X(VOP1, V_FRACT_F32, 32) \
    X(VOP1, V_TRUNC_F32, 33) \
    X(VOP1, V_CEIL_F32, 34) \
    X(VOP1, V_RNDNE_F32, 35) \
    X(VOP1, V_FLOOR_F32, 36) \
    X(VOP1, V_EXP_F32, 37) \
    X(VOP1, V_LOG_CLAMP_F32, 38) \
    X(VOP1, V_LOG_F32, 39) \
    X(VOP1, V_RCP_CLAMP_F32, 40) \
    X(VOP1, V_RCP_LEGACY_F32, 41) \
    X(VOP1, V_RCP_F32, 42) \
    X(VOP1, V_RCP_IFLAG_F32, 43) \
    X(VOP1, V_RSQ_CLAMP_F32, 44) \
    X(VOP1, V_RSQ_LEGACY_F32, 45) \
    X(VOP1, V_RSQ_F32, 46) \
    X(VOP1, V_RCP_F64, 47) \
    X(VOP1, V_RCP_CLAMP_F64, 48) \
    X(VOP1, V_RSQ_F64, 49) \
    X(VOP1, V_RSQ_CLAMP_F64, 50) \
    X(VOP1, V_SQRT_F32, 51) \
    X(VOP1, V_SQRT_F64, 52) \
    X(VOP1, V_SIN_F32, 53) \
    X(VOP1, V_COS_F32, 54) \
    X(VOP1, V_NOT_B32, 55) \
    X(VOP1, V_BFREV_B32, 56) \
    X(VOP1, V_FFBH_U32, 57) \
    X(VOP1, V_FFBL_B32, 58) \
    X(VOP1, V_FFBH_I32, 59) \
    X(VOP1, V_FREXP_EXP_I32_F64, 60) \
    X(VOP1, V_FREXP_MANT_F64, 61) \
    X(VOP1, V_FRACT_F64, 62) \
    X(VOP1, V_FREXP_EXP_I32_F32, 63) \
    X(VOP1, V_FREXP_MANT_F32, 64) \
    X(VOP1, V_CLREXCP, 65) \
    X(VOP1, V_MOVRELD_B32, 66) \
    X(VOP1, V_MOVRELS_B32, 67) \
    X(VOP1, V_MOVRELSD_B32, 68) \
    X(VOP1, V_LOG_LEGACY_F32, 69) \
    X(VOP1, V_EXP_LEGACY_F32, 70) \
    X(VOP1, V_RCP_F16, 84) \
    X(VOP1, V_SQRT_F16, 85) \
    X(VOP3, V_MAD_LEGACY_F32, 320) \
    X(VOP3, V_MAD_F32, 321) \
    X(VOP3, V_MAD_I32_I24, 322) \
    X(VOP3, V_MAD_U32_U24, 323) \
    X(VOP3, V_CUBEID_F32, 324) \
    X(VOP3, V_CUBESC_F32, 325) \
    X(VOP3, V_CUBETC_F32, 326) \
    X(VOP3, V_CUBEMA_F32, 327) \
    X(VOP3, V_BFE_U32, 328) \
    X(VOP3, V_BFE_I32, 329) \
    X(VOP3, V_BFI_B32, 330) \
    X(VOP3, V_FMA_F32, 331) \
    X(VOP3, V_FMA_F64, 332) \
    X(VOP3, V_LERP_U8, 333) \
    X(VOP3, V_ALIGNBIT_B32, 334) \
    X(VOP3, V_ALIGNBYTE_B32, 335) \
    X(VOP3, V_MULLIT_F32, 336) \
    X(VOP3, V_MIN3_F32, 337) \
    X(VOP3, V_MIN3_I32, 338) \
    X(VOP3, V_MIN3_U32, 339) \
    X(VOP3, V_MAX3_F32, 340) \
    X(VOP3, V_MAX3_I32, 341) \
    X(VOP3, V_MAX3_U32, 342) \
    X(VOP3, V_MED3_F32, 343) \
    X(VOP3, V_MED3_I32, 344) \
    X(VOP3, V_MED3_U32, 345) \
    X(VOP3, V_SAD_U8, 346) \
    X(VOP3, V_SAD_HI_U8, 347) \
    X(VOP3, V_SAD_U16, 348) \
    X(VOP3, V_SAD_U32, 349) \
    X(VOP3, V_CVT_PK_U8_F32, 350) \
    X(VOP3, V_DIV_FIXUP_F32, 351) \
    X(VOP3, V_DIV_FIXUP_F64, 352) \
    X(VOP3, V_LSHL_B64, 353) \
    X(VOP3, V_LSHR_B64, 354) \
    X(VOP3, V_ASHR_I64, 355) \
    X(VOP3, V_ADD_F64, 356) \
    X(VOP3, V_MUL_F64, 357) \
    X(VOP3, V_MIN_F64, 358) \
    X(VOP3, V_MAX_F64, 359) \
    X(VOP3, V_LDEXP_F64, 360) \
    X(VOP3, V_MUL_LO_U32, 361) \
    X(VOP3, V_MUL_HI_U32, 362) \
    X(VOP3, V_MUL_LO_I32, 363) \
    X(VOP3, V_MUL_HI_I32, 364) \
    X(VOP3, V_DIV_SCALE_F32, 365) \
    X(VOP3, V_DIV_SCALE_F64, 366) \
    X(VOP3, V_DIV_FMAS_F32, 367) \
    X(VOP3, V_DIV_FMAS_F64, 368) \
    X(VOP3, V_MSAD_U8, 369) \
    X(VOP3, V_QSAD_U8, 370) \
    X(VOP3, V_MQSAD_U8, 371) \
    X(VOP3, V_TRIG_PREOP_F64, 372) \
    X(VOP3, V_MQSAD_U32_U8, 373) \
    X(VOP3, V_MAD_U64_U32, 374) \
    X(VOP3, V_MAD_I64_I32, 375) \
    X(VOP3, V_ADD_NC_U16, 771) \
    X(VOP3, V_LSHRREV_B16, 775) \
    X(VOP3, V_ASHRREV_I16, 776) \
    X(VOP3, V_ADD_NC_I16, 781) \
    X(VOP3, V_SUB_NC_I16, 782) \
    X(VOP3, V_SUB_CO_U32, 784) \
    X(VOP3, V_LSHLREV_B16, 788) \
    X(VOP3, V_MAD_F16, 833) \
    X(VOP3, V_LSHL_ADD_U32, 838) \
    X(VOP3, V_ADD_LSHL_U32, 839) \
    X(VOP3, V_MIN3_F16, 849) \
    X(VOP3, V_MAX3_F16, 852) \
    X(VOP3, V_MED3_F16, 855) \
    X(VOP3, V_MAD_I16, 862) \
    X(VOP3, V_ADD3_U32, 877) \
    X(VOP3, V_LSHL_OR_B32, 879) \
    X(VOP3, V_AND_OR_B32, 881) \
    X(VOP3, V_OR3_B32, 882) \
    X(VINTRP, V_INTERP_P1_F32, 0) \
    X(VINTRP, V_INTERP_P2_F32, 1) \
    X(VINTRP, V_INTERP_MOV_F32, 2) \
    X(SMRD, S_LOAD_DWORD, 0) \
    X(SMRD, S_LOAD_DWORDX2, 1) \
    X(SMRD, S_LOAD_DWORDX4, 2) \
    X(SMRD, S_LOAD_DWORDX8, 3) \
    X(SMRD, S_LOAD_DWORDX16, 4) \
    X(SMRD, S_BUFFER_LOAD_DWORD, 8) \
    X(SMRD, S_BUFFER_LOAD_DWORDX2, 9) \
    X(SMRD, S_BUFFER_LOAD_DWORDX4, 10) \
    X(SMRD, S_BUFFER_LOAD_DWORDX8, 11) \
    X(SMRD, S_BUFFER_LOAD_DWORDX16, 12) \
    X(SMRD, S_MEMTIME, 30) \
    X(SMRD, S_DCACHE_INV, 31) \
    X(DS, DS_ADD_U32, 0) \
    X(DS, DS_SUB_U32, 1) \
    X(DS, DS_RSUB_U32, 2) \
    X(DS, DS_INC_U32, 3) \
    X(DS, DS_DEC_U32, 4) \
    X(DS, DS_MIN_I32, 5) \
    X(DS, DS_MAX_I32, 6) \
    X(DS, DS_MIN_U32, 7) \
    X(DS, DS_MAX_U32, 8) \
    X(DS, DS_AND_B32, 9) \
    X(DS, DS_OR_B32, 10) \
    X(DS, DS_XOR_B32, 11) \
    X(DS, DS_MSKOR_B32, 12) \
    X(DS, DS_WRITE_B32, 13) \
    X(DS, DS_WRITE2_B32, 14) \
    X(DS, DS_WRITE2ST64_B32, 15) \
    X(DS, DS_CMPST_B32, 16) \
    X(DS, DS_CMPST_F32, 17) \
    X(DS, DS_MIN_F32, 18) \
    X(DS, DS_MAX_F32, 19) \
    X(DS, DS_NOP, 20) \
    X(DS, DS_GWS_SEMA_RELEASE_ALL, 24) \
    X(DS, DS_GWS_INIT, 25) \
    X(DS, DS_GWS_SEMA_V, 26) \
    X(DS, DS_GWS_SEMA_BR, 27) \
    X(DS, DS_GWS_SEMA_P, 28) \
    X(DS, DS_GWS_BARRIER, 29) \
    X(DS, DS_WRITE_B8, 30) \
    X(DS, DS_WRITE_B16, 31) \
    X(DS, DS_ADD_RTN_U32, 32) \
    X(DS, DS_SUB_RTN_U32, 33) \
    X(DS, DS_RSUB_RTN_U32, 34) \
    X(DS, DS_INC_RTN_U32, 35) \
    X(DS, DS_DEC_RTN_U32, 36) \
    X(DS, DS_MIN_RTN_I32, 37) \
    X(DS, DS_MAX_RTN_I32, 38) \
    X(DS, DS_MIN_RTN_U32, 39) \
    X(DS, DS_MAX_RTN_U32, 40) \
    X(DS, DS_AND_RTN_B32, 41) \
    X(DS, DS_OR_RTN_B32, 42) \
    X(DS, DS_XOR_RTN_B32, 43) \
    X(DS, DS_MSKOR_RTN_B32, 44) \
    X(DS, DS_WRXCHG_RTN_B32, 45) \
    X(DS, DS_WRXCHG2_RTN_B32, 46) \
    X(DS, DS_WRXCHG2ST64_RTN_B32, 47) \
    X(DS, DS_CMPST_RTN_B32, 48) \
    X(DS, DS_CMPST_RTN_F32, 49) \
    X(DS, DS_MIN_RTN_F32, 50) \
    X(DS, DS_MAX_RTN_F32, 51) \
    X(DS, DS_WRAP_RTN_B32, 52) \
    X(DS, DS_SWIZZLE_B32, 53) \
    X(DS, DS_READ_B32, 54) \
    X(DS, DS_READ2_B32, 55) \
    X(DS, DS_READ2ST64_B32, 56) \
    X(DS, DS_READ_I8, 57) \
    X(DS, DS_READ_U8, 58) \
    X(DS, DS_READ_I16, 59) \
    X(DS, DS_READ_U16, 60) \
    X(DS, DS_CONSUME, 61) \
    X(DS, DS_APPEND, 62) \
    X(DS, DS_ORDERED_COUNT, 63) \
    X(DS, DS_ADD_U64, 64) \
    X(DS, DS_SUB_U64, 65) \
    X(DS, DS_RSUB_U64, 66) \
    X(DS, DS_INC_U64, 67) \
    X(DS, DS_DEC_U64, 68) \
    X(DS, DS_MIN_I64, 69) \
    X(DS, DS_MAX_I64, 70) \
    X(DS, DS_MIN_U64, 71) \
    X(DS, DS_MAX_U64, 72) \
    X(DS, DS_AND_B64, 73) \
    X(DS, DS_OR_B64, 74) \
    X(DS, DS_XOR_B64, 75) \
    X(DS, DS_MSKOR_B64, 76) \
    X(DS, DS_WRITE_B64, 77) \
    X(DS, DS_WRITE2_B64, 78) \
    X(DS, DS_WRITE2ST64_B64, 79) \
    X(DS, DS_CMPST_B64, 80) \
    X(DS, DS_CMPST_F64, 81) \
    X(DS, DS_MIN_F64, 82) \
    X(DS, DS_MAX_F64, 83) \
    X(DS, DS_ADD_RTN_U64, 96) \
    X(DS, DS_SUB_RTN_U64, 97) \
    X(DS, DS_RSUB_RTN_U64, 98) \
    X(DS, DS_INC_RTN_U64, 99) \
    X(DS, DS_DEC_RTN_U64, 100) \
    X(DS, DS_MIN_RTN_I64, 101) \
    X(DS, DS_MAX_RTN_I64, 102) \
    X(DS, DS_MIN_RTN_U64, 103) \
    X(DS, DS_MAX_RTN_U64, 104) \
    X(DS, DS_AND_RTN_B64, 105) \
    X(DS, DS_OR_RTN_B64, 106) \
    X(DS, DS_XOR_RTN_B64, 107) \
    X(DS, DS_MSKOR_RTN_B64, 108) \
    X(DS, DS_WRXCHG_RTN_B64, 109) \
    X(DS, DS_WRXCHG2_RTN_B64, 110) \
    X(DS, DS_WRXCHG2ST64_RTN_B64, 111) \
    X(DS, DS_CMPST_RTN_B64, 112) \
    X(DS, DS_CMPST_RTN_F64, 113) \
    X(DS, DS_MIN_RTN_F64, 114) \
    X(DS, DS_MAX_RTN_F64, 115) \
    X(DS, DS_READ_B64, 118) \
    X(DS, DS_READ2_B64, 119) \
    X(DS, DS_READ2ST64_B64, 120) \
    X(DS, DS_CONDXCHG32_RTN_B64, 126) \
    X(DS, DS_ADD_SRC2_U32, 128) \
    X(DS, DS_SUB_SRC2_U32, 129) \
    X(DS, DS_RSUB_SRC2_U32, 130) \
    X(DS, DS_INC_SRC2_U32, 131) \
    X(DS, DS_DEC_SRC2_U32, 132) \
    X(DS, DS_MIN_SRC2_I32, 133) \
    X(DS, DS_MAX_SRC2_I32, 134) \
    X(DS, DS_MIN_SRC2_U32, 135) \
    X(DS, DS_MAX_SRC2_U32, 136) \
    X(DS, DS_AND_SRC2_B32, 137) \
    X(DS, DS_OR_SRC2_B32, 138) \
    X(DS, DS_XOR_SRC2_B32, 139) \
    X(DS, DS_WRITE_SRC2_B32, 141) \
    X(DS, DS_MIN_SRC2_F32, 146) \
    X(DS, DS_MAX_SRC2_F32, 147) \
    X(DS, DS_ADD_SRC2_U64, 192) \
    X(DS, DS_SUB_SRC2_U64, 193) \
    X(DS, DS_RSUB_SRC2_U64, 194) \
    X(DS, DS_INC_SRC2_U64, 195) \
    X(DS, DS_DEC_SRC2_U64, 196) \
    X(DS, DS_MIN_SRC2_I64, 197) \
    X(DS, DS_MAX_SRC2_I64, 198) \
    X(DS, DS_MIN_SRC2_U64, 199) \
    X(DS, DS_MAX_SRC2_U64, 200) \
    X(DS, DS_AND_SRC2_B64, 201) \
    X(DS, DS_OR_SRC2_B64, 202) \
    X(DS, DS_XOR_SRC2_B64, 203) \
    X(DS, DS_WRITE_SRC2_B64, 205) \
    X(DS, DS_MIN_SRC2_F64, 210) \
    X(DS, DS_MAX_SRC2_F64, 211) \
    X(DS, DS_WRITE_B96, 222) \
    X(DS, DS_WRITE_B128, 223) \
    X(DS, DS_CONDXCHG32_RTN_B128, 253) \
    X(DS, DS_READ_B96, 254) \
    X(DS, DS_READ_B128, 255) \
    X(MUBUF, BUFFER_LOAD_FORMAT_X, 0) \
    X(MUBUF, BUFFER_LOAD_FORMAT_XY, 1) \
    X(MUBUF, BUFFER_LOAD_FORMAT_XYZ, 2) \
    X(MUBUF, BUFFER_LOAD_FORMAT_XYZW, 3) \
    X(MUBUF, BUFFER_STORE_FORMAT_X, 4) \
    X(MUBUF, BUFFER_STORE_FORMAT_XY, 5) \
    X(MUBUF, BUFFER_STORE_FORMAT_XYZ, 6) \
    X(MUBUF, BUFFER_STORE_FORMAT_XYZW, 7) \
    X(MUBUF, BUFFER_LOAD_UBYTE, 8) \
    X(MUBUF, BUFFER_LOAD_SBYTE, 9) \
    X(MUBUF, BUFFER_LOAD_USHORT, 10) \
    X(MUBUF, BUFFER_LOAD_SSHORT, 11) \
    X(MUBUF, BUFFER_LOAD_DWORD, 12) \
    X(MUBUF, BUFFER_LOAD_DWORDX2, 13) \
    X(MUBUF, BUFFER_LOAD_DWORDX4, 14) \
    X(MUBUF, BUFFER_LOAD_DWORDX3, 15) \
    X(MUBUF, BUFFER_STORE_BYTE, 24) \
    X(MUBUF, BUFFER_STORE_SHORT, 26) \
    X(MUBUF, BUFFER_STORE_DWORD, 28) \
    X(MUBUF, BUFFER_STORE_DWORDX2, 29) \
    X(MUBUF, BUFFER_STORE_DWORDX4, 30) \
    X(MUBUF, BUFFER_STORE_DWORDX3, 31) \
    X(MUBUF, BUFFER_ATOMIC_SWAP, 48) \
    X(MUBUF, BUFFER_ATOMIC_CMPSWAP, 49) \
    X(MUBUF, BUFFER_ATOMIC_ADD, 50) \
    X(MUBUF, BUFFER_ATOMIC_SUB, 51) \
    X(MUBUF, BUFFER_ATOMIC_SMIN, 53) \
    X(MUBUF, BUFFER_ATOMIC_UMIN, 54) \
    X(MUBUF, BUFFER_ATOMIC_SMAX, 55) \
    X(MUBUF, BUFFER_ATOMIC_UMAX, 56) \
    X(MUBUF, BUFFER_ATOMIC_AND, 57) \
    X(MUBUF, BUFFER_ATOMIC_OR, 58) \
    X(MUBUF, BUFFER_ATOMIC_XOR, 59) \
    X(MUBUF, BUFFER_ATOMIC_INC, 60) \
    X(MUBUF, BUFFER_ATOMIC_DEC, 61) \
    X(MUBUF, BUFFER_ATOMIC_FCMPSWAP, 62) \
    X(MUBUF, BUFFER_ATOMIC_FMIN, 63) \
    X(MUBUF, BUFFER_ATOMIC_FMAX, 64) \
    X(MUBUF, BUFFER_ATOMIC_SWAP_X2, 80) \
    X(MUBUF, BUFFER_ATOMIC_CMPSWAP_X2, 81) \
    X(MUBUF, BUFFER_ATOMIC_ADD_X2, 82) \
    X(MUBUF, BUFFER_ATOMIC_SUB_X2, 83) \
    X(MUBUF, BUFFER_ATOMIC_SMIN_X2, 85) \
    X(MUBUF, BUFFER_ATOMIC_UMIN_X2, 86) \
    X(MUBUF, BUFFER_ATOMIC_SMAX_X2, 87) \
    X(MUBUF, BUFFER_ATOMIC_UMAX_X2, 88) \
    X(MUBUF, BUFFER_ATOMIC_AND_X2, 89) \
    X(MUBUF, BUFFER_ATOMIC_OR_X2, 90) \
    X(MUBUF, BUFFER_ATOMIC_XOR_X2, 91) \
    X(MUBUF, BUFFER_ATOMIC_INC_X2, 92) \
    X(MUBUF, BUFFER_ATOMIC_DEC_X2, 93) \
    X(MUBUF, BUFFER_ATOMIC_FCMPSWAP_X2, 94) \
    X(MUBUF, BUFFER_ATOMIC_FMIN_X2, 95) \
    X(MUBUF, BUFFER_ATOMIC_FMAX_X2, 96) \
    X(MUBUF, BUFFER_WBINVL1_SC, 112) \
    X(MUBUF, BUFFER_WBINVL1, 113) \
    X(MTBUF, TBUFFER_LOAD_FORMAT_X, 0) \
    X(MTBUF, TBUFFER_LOAD_FORMAT_XY, 1) \
    X(MTBUF, TBUFFER_LOAD_FORMAT_XYZ, 2) \
    X(MTBUF, TBUFFER_LOAD_FORMAT_XYZW, 3) \
    X(MTBUF, TBUFFER_STORE_FORMAT_X, 4) \
    X(MTBUF, TBUFFER_STORE_FORMAT_XY, 5) \
    X(MTBUF, TBUFFER_STORE_FORMAT_XYZ, 6) \
    X(MTBUF, TBUFFER_STORE_FORMAT_XYZW, 7) \
    X(MIMG, IMAGE_LOAD, 0) \
    X(MIMG, IMAGE_LOAD_MIP, 1) \
    X(MIMG, IMAGE_LOAD_PCK, 2) \
    X(MIMG, IMAGE_LOAD_PCK_SGN, 3) \
    X(MIMG, IMAGE_LOAD_MIP_PCK, 4) \
    X(MIMG, IMAGE_LOAD_MIP_PCK_SGN, 5) \
    X(MIMG, IMAGE_STORE, 8) \
    X(MIMG, IMAGE_STORE_MIP, 9) \
    X(MIMG, IMAGE_STORE_PCK, 10) \
    X(MIMG, IMAGE_STORE_MIP_PCK, 11) \
    X(MIMG, IMAGE_GET_RESINFO, 14) \
    X(MIMG, IMAGE_ATOMIC_SWAP, 15) \
    X(MIMG, IMAGE_ATOMIC_CMPSWAP, 16) \
    X(MIMG, IMAGE_ATOMIC_ADD, 17) \
    X(MIMG, IMAGE_ATOMIC_SUB, 18) \
    X(MIMG, IMAGE_ATOMIC_SMIN, 20) \
    X(MIMG, IMAGE_ATOMIC_UMIN, 21) \
    X(MIMG, IMAGE_ATOMIC_SMAX, 22) \
    X(MIMG, IMAGE_ATOMIC_UMAX, 23) \
    X(MIMG, IMAGE_ATOMIC_AND, 24) \
    X(MIMG, IMAGE_ATOMIC_OR, 25) \
    X(MIMG, IMAGE_ATOMIC_XOR, 26) \
    X(MIMG, IMAGE_ATOMIC_INC, 27) \
    X(MIMG, IMAGE_ATOMIC_DEC, 28) \
    X(MIMG, IMAGE_ATOMIC_FCMPSWAP, 29) \
    X(MIMG, IMAGE_ATOMIC_FMIN, 30) \
    X(MIMG, IMAGE_ATOMIC_FMAX, 31) \
    X(MIMG, IMAGE_SAMPLE, 32) \
    X(MIMG, IMAGE_SAMPLE_CL, 33) \
    X(MIMG, IMAGE_SAMPLE_D, 34) \
    X(MIMG, IMAGE_SAMPLE_D_CL, 35) \
    X(MIMG, IMAGE_SAMPLE_L, 36) \
    X(MIMG, IMAGE_SAMPLE_B, 37) \
    X(MIMG, IMAGE_SAMPLE_B_CL, 38) \
    X(MIMG, IMAGE_SAMPLE_LZ, 39) \
    X(MIMG, IMAGE_SAMPLE_C, 40) \
    X(MIMG, IMAGE_SAMPLE_C_CL, 41) \
    X(MIMG, IMAGE_SAMPLE_C_D, 42) \
    X(MIMG, IMAGE_SAMPLE_C_D_CL, 43) \
    X(MIMG, IMAGE_SAMPLE_C_L, 44) \
    X(MIMG, IMAGE_SAMPLE_C_B, 45) \
    X(MIMG, IMAGE_SAMPLE_C_B_CL, 46) \
    X(MIMG, IMAGE_SAMPLE_C_LZ, 47) \
    X(MIMG, IMAGE_SAMPLE_O, 48) \
    X(MIMG, IMAGE_SAMPLE_CL_O, 49) \
    X(MIMG, IMAGE_SAMPLE_D_O, 50) \
    X(MIMG, IMAGE_SAMPLE_D_CL_O, 51) \
    X(MIMG, IMAGE_SAMPLE_L_O, 52) \
    X(MIMG, IMAGE_SAMPLE_B_O, 53) \
    X(MIMG, IMAGE_SAMPLE_B_CL_O, 54) \
    X(MIMG, IMAGE_SAMPLE_LZ_O, 55) \
    X(MIMG, IMAGE_SAMPLE_C_O, 56) \
    X(MIMG, IMAGE_SAMPLE_C_CL_O, 57) \
    X(MIMG, IMAGE_SAMPLE_C_D_O, 58) \
    X(MIMG, IMAGE_SAMPLE_C_D_CL_O, 59) \
    X(MIMG, IMAGE_SAMPLE_C_L_O, 60) \
    X(MIMG, IMAGE_SAMPLE_C_B_O, 61) \
    X(MIMG, IMAGE_SAMPLE_C_B_CL_O, 62) \
    X(MIMG, IMAGE_SAMPLE_C_LZ_O, 63) \
    X(MIMG, IMAGE_GATHER4, 64) \
    X(MIMG, IMAGE_GATHER4_CL, 65) \
    X(MIMG, IMAGE_GATHER4_L, 68) \
    X(MIMG, IMAGE_GATHER4_B, 69) \
    X(MIMG, IMAGE_GATHER4_B_CL, 70) \
    X(MIMG, IMAGE_GATHER4_LZ, 71) \
    X(MIMG, IMAGE_GATHER4_C, 72) \
    X(MIMG, IMAGE_GATHER4_C_CL, 73) \
    X(MIMG, IMAGE_GATHER4_C_L, 76) \
    X(MIMG, IMAGE_GATHER4_C_B, 77) \
    X(MIMG, IMAGE_GATHER4_C_B_CL, 78) \
    X(MIMG, IMAGE_GATHER4_C_LZ, 79) \
    X(MIMG, IMAGE_GATHER4_O, 80) \
    X(MIMG, IMAGE_GATHER4_CL_O, 81) \
    X(MIMG, IMAGE_GATHER4_L_O, 84) \
    X(MIMG, IMAGE_GATHER4_B_O, 85) \
    X(MIMG, IMAGE_GATHER4_B_CL_O, 86) \
    X(MIMG, IMAGE_GATHER4_LZ_O, 87) \
    X(MIMG, IMAGE_GATHER4_C_O, 88) \
    X(MIMG, IMAGE_GATHER4_C_CL_O, 89) \
    X(MIMG, IMAGE_GATHER4_C_L_O, 92) \
    X(MIMG, IMAGE_GATHER4_C_B_O, 93) \
    X(MIMG, IMAGE_GATHER4_C_B_CL_O, 94) \
    X(MIMG, IMAGE_GATHER4_C_LZ_O, 95) \
    X(MIMG, IMAGE_GET_LOD, 96) \
    X(MIMG, IMAGE_SAMPLE_CD, 104) \
    X(MIMG, IMAGE_SAMPLE_CD_CL, 105) \
    X(MIMG, IMAGE_SAMPLE_C_CD, 106) \
    X(MIMG, IMAGE_SAMPLE_C_CD_CL, 107) \
    X(MIMG, IMAGE_SAMPLE_CD_O, 108) \
    X(MIMG, IMAGE_SAMPLE_CD_CL_O, 109) \
    X(MIMG, IMAGE_SAMPLE_C_CD_O, 110) \
    X(MIMG, IMAGE_SAMPLE_C_CD_CL_O, 111) \
    X(EXP, EXP, 0) \
    X(VOP3P, V_PK_MAD_I16, 0) \
    X(VOP3P, V_PK_MUL_LO_U16, 1) \
    X(VOP3P, V_PK_ADD_I16, 2) \
    X(VOP3P, V_PK_SUB_I16, 3) \
    X(VOP3P, V_PK_LSHLREV_B16, 4) \
    X(VOP3P, V_PK_LSHRREV_B16, 5) \
    X(VOP3P, V_PK_ASHRREV_I16, 6) \
    X(VOP3P, V_PK_MAX_I16, 7) \
    X(VOP3P, V_PK_MIN_I16, 8) \
    X(VOP3P, V_PK_MAD_U16, 9) \
    X(VOP3P, V_PK_ADD_U16, 10) \
    X(VOP3P, V_PK_SUB_U16, 11) \
    X(VOP3P, V_PK_MAX_U16, 12) \
    X(VOP3P, V_PK_MIN_U16, 13) \
    X(VOP3P, V_PK_FMA_F16, 14) \
    X(VOP3P, V_PK_ADD_F16, 15) \
    X(VOP3P, V_PK_MUL_F16, 16) \
    X(VOP3P, V_PK_MIN_F16, 17) \
    X(VOP3P, V_PK_MAX_F16, 18) \
    X(VOP3P, V_MAD_MIX_F32, 32) \
    X(VOP3P, V_MAD_MIXLO_F16, 33) \
    X(VOP3P, V_MAD_MIXHI_F16, 34)

// One flat numbering over the encodings, so an Opcode alone identifies the operation. Not every
// value has a name: numbers missing from the list leave gaps, such as 12 and 13 in SOP2. The fixed
// underlying type makes a cast from any u32 well defined, so unnamed values can occur; VOP3 number
// 250 becomes 559 + 250 = 809, which has none.
enum class Opcode : u32 {
// The value is the encoding's start plus the listed number. S_CBRANCH_SCC0 is 138 + 4 = 142 and
// S_CBRANCH_EXECNZ is 138 + 9 = 147, the run of six that GcnInst::IsConditionalBranch tests as a
// range, so the numbers of those branches must stay adjacent.
#define GCN_OPCODE_ENUMERATOR(encoding, name, number)                                           \
    name = FirstOpcodeValue(InstEncoding::encoding) + (number),
    // A name listed twice fails to compile here, but two names with the same number would quietly
    // become aliases of one value, so the numbers within an encoding must be kept distinct by
    // hand.
    GCN_OPCODE_LIST(GCN_OPCODE_ENUMERATOR)
#undef GCN_OPCODE_ENUMERATOR
};

// Number of named Opcode values.
inline constexpr std::size_t NamedOpcodeCount = 0
#define GCN_OPCODE_COUNT(encoding, name, number) +1
    GCN_OPCODE_LIST(GCN_OPCODE_COUNT)
#undef GCN_OPCODE_COUNT
    ;

// What the translator dispatches on.
enum class InstCategory : u32 {
    // The default of a FormatRow and of a GcnInst. FormatRow::IsComplete looks only at the operand
    // types, so a row with its types filled in counts as complete even if its category is still
    // this one; the category has to be set along with them.
    Undefined = 0,
    // The category is stored per table row and not derived from the encoding, so rows of the same
    // encoding may differ in it.
    ScalarALU = 1,
    ScalarMemory = 2,
    VectorALU = 3,
    VectorMemory = 4,
    // Instructions that change the program counter are spread over several encodings: S_BRANCH is
    // SOPP, S_SETPC_B64 is SOP1, S_CBRANCH_I_FORK is SOPK and S_CBRANCH_G_FORK is SOP2. The branch
    // predicates of GcnInst test the opcode and do not consult this category.
    FlowControl = 5,
    DataShare = 6,
    VectorInterpolation = 7,
    Export = 8,
    DebugProfile = 9,
};

// The value type a format table gives an operand.
enum class OperandType : u8 {
    // Must stay 0 and differ from the other values: it is the default in FormatRow and
    // InstOperand, and IsComplete treats a row as incomplete when its source or its destination
    // type still has it.
    Unset = 0,
    // A deliberate choice, unlike Unset: a row whose types are Untyped passes IsComplete.
    // Replacing one with the other would change which instructions the decoder accepts.
    Untyped = 1,
    // The u8 underlying type keeps this enumeration among the byte-wide members of InstOperand, so
    // widening it would disturb the packing of a record that occurs six times in each GcnInst.
    U16 = 2,
    U32 = 3,
    U64 = 4,
    I16 = 5,
    I32 = 6,
    I64 = 7,
    F16 = 8,
    F32 = 9,
    // A row has one type for its sources and a separate one for its destinations, which lets a
    // conversion such as V_CVT_F64_I32 take one type and produce another.
    F64 = 10,
};

} // namespace Shader::Gcn

// Written after the Shader::Gcn namespace is closed, because a specialisation of a Common template
// cannot be declared inside an unrelated namespace. The same holds for the three tables below. A
// specialisation must also be visible before the first use that would instantiate it, so it
// belongs beside its enumeration.
template <>
struct Common::EnumNameTable<Shader::Gcn::InstEncoding> {
    using E = Shader::Gcn::InstEncoding;
    // Kept by hand, so a new encoding needs a pair here as well as an enumerator and an
    // EncodingTable entry. Illegal is included although it has no table entry. The pairs follow
    // the numeric order of the values, as the enumeration does.
    static constexpr std::pair<E, std::string_view> entries[] = {
        {E::VOP2, "VOP2"},   {E::Illegal, "Illegal"}, {E::VOPC, "VOPC"},   {E::VOP1, "VOP1"},
        {E::SOP2, "SOP2"},   {E::SOPK, "SOPK"},       {E::SOP1, "SOP1"},   {E::SOPC, "SOPC"},
        {E::SOPP, "SOPP"},   {E::SMRD, "SMRD"},       {E::VINTRP, "VINTRP"}, {E::VOP3P, "VOP3P"},
        {E::VOP3, "VOP3"},   {E::DS, "DS"},           {E::MUBUF, "MUBUF"}, {E::MTBUF, "MTBUF"},
        {E::MIMG, "MIMG"},   {E::EXP, "EXP"},
    };
};

// Named values in increasing order; a value without a name prints as empty.
template <>
struct Common::EnumNameTable<Shader::Gcn::Opcode> {
    using E = Shader::Gcn::Opcode;
    // The increasing order comes from GCN_OPCODE_LIST, whose blocks are arranged by first_opcode
    // and not as in EncodingTable: VINTRP (1583) precedes SMRD (1586), and VOP3P (2109) comes
    // last, after EXP (2108). A new opcode must be inserted at its numeric place within its block
    // to keep this true. The array has NamedOpcodeCount elements, since both expand the same list
    // once per opcode.
    static constexpr std::pair<E, std::string_view> entries[] = {
#define GCN_OPCODE_NAME(encoding, name, number) {E::name, #name},
        GCN_OPCODE_LIST(GCN_OPCODE_NAME)
#undef GCN_OPCODE_NAME
    };
};

// Unlike the opcode names, these are not generated, so a category added to the enumeration gets no
// name until a pair is added here.
template <>
struct Common::EnumNameTable<Shader::Gcn::InstCategory> {
    using E = Shader::Gcn::InstCategory;
    // Each string repeats its enumerator's spelling; nothing checks the two against each other, so
    // a renamed category needs both halves of its pair changed.
    static constexpr std::pair<E, std::string_view> entries[] = {
        {E::Undefined, "Undefined"},
        {E::ScalarALU, "ScalarALU"},
        {E::ScalarMemory, "ScalarMemory"},
        {E::VectorALU, "VectorALU"},
        {E::VectorMemory, "VectorMemory"},
        {E::FlowControl, "FlowControl"},
        {E::DataShare, "DataShare"},
        {E::VectorInterpolation, "VectorInterpolation"},
        {E::Export, "Export"},
        {E::DebugProfile, "DebugProfile"},
    };
};

// Unset and Untyped have separate names, so printed output can still tell an operand whose type
// was never filled in from one that was given no particular type.
template <>
struct Common::EnumNameTable<Shader::Gcn::OperandType> {
    using E = Shader::Gcn::OperandType;
    // Lists the eleven values in numeric order, 0 to 10; a further operand type needs its pair
    // added by hand.
    static constexpr std::pair<E, std::string_view> entries[] = {
        {E::Unset, "Unset"}, {E::Untyped, "Untyped"}, {E::U16, "U16"}, {E::U32, "U32"},
        {E::U64, "U64"},     {E::I16, "I16"},         {E::I32, "I32"}, {E::I64, "I64"},
        {E::F16, "F16"},     {E::F32, "F32"},         {E::F64, "F64"},
    };
};
