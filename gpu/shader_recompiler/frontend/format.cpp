/*
 * Builds, at compile time, a table of format rows for each encoding, giving an opcode's category,
 * source count and operand types, and looks rows up by encoding and row number. AllOpcodes expands
 * the shared opcode list, BuildTable picks the entries belonging to one encoding, and MakeRow
 * fills each row from the encoding's defaults, the exception lists and the type suffixes in the
 * mnemonic. The VOP3 table also takes in the VOP1, VOP2 and VOPC opcodes, at offset rows.
 * FormatTables gathers the results in the order of EncodingTable, because InstructionFormat finds
 * a table by its position there. Nothing is modified at run time.
 */
#include "shader_recompiler/frontend/format.h"

#include <algorithm>
#include <span>

#include "common/assert.h"

namespace Shader::Gcn {

namespace {

// The rows follow from each opcode's mnemonic and encoding plus the short
// lists of exceptions below; building them at compile time keeps the opcode
// list the only place an opcode is declared.

using enum OperandType;
using O = Opcode;

struct NamedOpcode {
    InstEncoding encoding; // the encoding whose list declares the opcode
    Opcode opcode;
    std::string_view name;
    // Number within the declaring encoding; outside the VOP3 table it is also the row.
    u32 number;
};

// The macro turns each name into a string as well, because TypesFromSuffixes reads the operand
// types from the mnemonic's text.
constexpr NamedOpcode AllOpcodes[] = {
#define GCN_OPCODE_ENTRY(encoding, name, number)                                               \
    {InstEncoding::encoding, Opcode::name, #name, number},
    GCN_OPCODE_LIST(GCN_OPCODE_ENTRY)
#undef GCN_OPCODE_ENTRY
};

constexpr bool Contains(std::span<const Opcode> list, Opcode opcode) {
    return std::find(list.begin(), list.end(), opcode) != list.end();
}

// Both ends are included. The test relies on the numeric order of Opcode, so reordering or
// inserting opcodes can change what a range covers.
constexpr bool Between(Opcode opcode, Opcode first, Opcode last) {
    return opcode >= first && opcode <= last;
}

// These lists override the category that BaseCategory gives for the encoding. DS_GWS_BARRIER, for
// example, would otherwise be DataShare.
constexpr Opcode FlowControlOpcodes[] = {
    O::S_CBRANCH_G_FORK, O::S_CBRANCH_I_FORK, O::S_GETREG_B32,  O::S_SETREG_B32,
    O::S_SETREG_IMM32_B32, O::S_GETPC_B64,    O::S_SETPC_B64,   O::S_SWAPPC_B64,
    O::S_CBRANCH_JOIN,   O::S_SETVSKIP,       O::DS_GWS_BARRIER,
};
constexpr Opcode DebugProfileOpcodes[] = {O::S_INCPERFLEVEL, O::S_DECPERFLEVEL, O::S_TTRACEDATA};
// Needed because S_SETHALT and the debug branches, for example, would otherwise take the category
// of their encoding.
constexpr Opcode UndefinedOpcodes[] = {
    O::S_SETHALT,       O::S_CBRANCH_CDBGSYS,         O::S_CBRANCH_CDBGUSER,
    O::S_CBRANCH_CDBGSYS_OR_USER, O::S_CBRANCH_CDBGSYS_AND_USER, O::S_RFE_B64,
    O::S_MOV_FED_B32,   O::V_MOV_FED_B32,             O::V_QSAD_U8,
    O::V_MQSAD_U8,
};

// VOP2 opcodes whose VOP3 form takes a third source (carry-in, select mask or
// the constant operand).
constexpr Opcode Vop3ThreeSourceVop2Opcodes[] = {
    O::V_CNDMASK_B32, O::V_MADMK_F32, O::V_MADAK_F32, O::V_ADD_I32,   O::V_SUB_I32,
    O::V_SUBREV_I32,  O::V_ADDC_U32,  O::V_SUBB_U32,  O::V_SUBBREV_U32,
};
// Opcodes declared as VOP3 count three sources unless listed here.
constexpr Opcode Vop3TwoSourceOpcodes[] = {
    O::V_LSHL_B64,    O::V_LSHR_B64,    O::V_ASHR_I64,    O::V_ADD_F64,      O::V_MUL_F64,
    O::V_MIN_F64,     O::V_MAX_F64,     O::V_LDEXP_F64,   O::V_MUL_LO_U32,   O::V_MUL_HI_U32,
    O::V_MUL_LO_I32,  O::V_MUL_HI_I32,  O::V_TRIG_PREOP_F64, O::V_ADD_NC_U16, O::V_LSHRREV_B16,
    O::V_ASHRREV_I16, O::V_ADD_NC_I16,  O::V_SUB_NC_I16,  O::V_SUB_CO_U32,   O::V_LSHLREV_B16,
};
// The opposite default applies to VOP3P: two sources unless listed here.
constexpr Opcode Vop3PThreeSourceOpcodes[] = {
    O::V_PK_MAD_I16,  O::V_PK_MAD_U16,     O::V_PK_FMA_F16,
    O::V_MAD_MIX_F32, O::V_MAD_MIXLO_F16, O::V_MAD_MIXHI_F16,
};

// Incomplete in every form.
constexpr Opcode IncompleteOpcodes[] = {
    O::S_CBRANCH_G_FORK,   O::S_CBRANCH_I_FORK,   O::S_CBRANCH_JOIN,     O::S_GETREG_REGRD_B32,
    O::S_MOV_REGRD_B32,    O::S_SETVSKIP,         O::S_SETKILL,          O::S_DCACHE_INV,
    O::V_CLREXCP,          O::V_LOG_LEGACY_F32,   O::V_EXP_LEGACY_F32,   O::DS_NOP,
    O::DS_GWS_SEMA_RELEASE_ALL, O::DS_GWS_INIT,   O::DS_GWS_SEMA_V,      O::DS_GWS_SEMA_BR,
    O::DS_GWS_SEMA_P,      O::DS_GWS_BARRIER,     O::DS_WRITE_B96,       O::DS_WRITE_B128,
    O::DS_CONDXCHG32_RTN_B128, O::DS_READ_B96,    O::DS_READ_B128,       O::BUFFER_WBINVL1_SC,
    O::BUFFER_WBINVL1,     O::IMAGE_SAMPLE_CD_CL, O::IMAGE_SAMPLE_C_CD,  O::IMAGE_SAMPLE_C_CD_CL,
    O::IMAGE_SAMPLE_CD_O,  O::IMAGE_SAMPLE_CD_CL_O, O::IMAGE_SAMPLE_C_CD_O,
    O::IMAGE_SAMPLE_C_CD_CL_O,
};
// Applies to the VOP2 table alone; the VOP3 rows of these opcodes get their types.
constexpr Opcode IncompleteVop2FormOpcodes[] = {O::V_SUBREV_F16, O::V_LDEXP_F16};
// V_CMP_LT_U16 is also in the VOP3 list below, so it is incomplete in both forms.
constexpr Opcode IncompleteVopcFormOpcodes[] = {O::V_CMP_LT_U16};
// Checked for the VOP3 table alone; an opcode here keeps its types in its 32-bit form unless
// another list names it.
constexpr Opcode IncompleteVop3FormOpcodes[] = {
    O::V_CMP_LT_U16,     O::V_CMP_EQ_U16,     O::V_CMP_LE_U16,     O::V_CMP_GT_U16,
    O::V_CMP_NE_U16,     O::V_CMP_GE_U16,     O::V_NOP,            O::V_CVT_F32_UBYTE0,
    O::V_CVT_F32_UBYTE1, O::V_CVT_F32_UBYTE2, O::V_CVT_F32_UBYTE3, O::V_TRUNC_F64,
    O::V_CEIL_F64,       O::V_RNDNE_F64,      O::V_FLOOR_F64,
};

struct Types {
    OperandType src;
    OperandType dst;
};

// Untyped bits count as unsigned integers of the same width. Tokens such as CVT, U8 or I4 yield
// Unset, and the caller passes over them.
constexpr OperandType SuffixType(std::string_view token) {
    if (token == "U16" || token == "B16") {
        return U16;
    }
    if (token == "U32" || token == "B32") {
        return U32;
    }
    if (token == "U64" || token == "B64") {
        return U64;
    }
    if (token == "I16") {
        return I16;
    }
    if (token == "I32") {
        return I32;
    }
    if (token == "I64") {
        return I64;
    }
    if (token == "F16") {
        return F16;
    }
    if (token == "F32") {
        return F32;
    }
    if (token == "F64") {
        return F64;
    }
    return Unset;
}

// The destination type is the mnemonic's first type suffix, the source type
// its last.
constexpr Types TypesFromSuffixes(std::string_view name) {
    // V_CVT_F32_U32 gives destination F32 and source U32. With a single suffix, as in V_ADD_F32,
    // both types come from it; with none, both stay Unset.
    Types types{Unset, Unset};
    std::size_t begin = 0;
    // After the last token `begin` becomes size + 1, which ends the loop.
    while (begin <= name.size()) {
        std::size_t end = name.find('_', begin);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const OperandType type = SuffixType(name.substr(begin, end - begin));
        if (type != Unset) {
            if (types.dst == Unset) {
                types.dst = type;
            }
            types.src = type;
        }
        begin = end + 1;
    }
    return types;
}

// Types the suffix rule does not give; nullopt-like {Unset, Unset} with
// `found` false when the rule applies.
struct TypeException {
    bool found;
    Types types;
};

// Checks rules tied to the encoding first, then those tied to the opcode alone; the first match
// wins. A case that breaks out of the first switch still reaches the second.
constexpr TypeException ExceptionTypes(InstEncoding table, Opcode op) {
    // Takes the source type first, the reverse of the order in a mnemonic.
    const auto is = [](OperandType src, OperandType dst) { return TypeException{true, {src, dst}}; };
    switch (table) {
    case InstEncoding::SOPP:
        return is(Untyped, Untyped);
    case InstEncoding::EXP:
        return is(F32, Untyped);
    case InstEncoding::MTBUF:
        return is(U32, F32);
    case InstEncoding::SMRD:
        // Both SMRD groups need a rule because names such as S_LOAD_DWORD contain no type suffix.
        if (Between(op, O::S_LOAD_DWORD, O::S_LOAD_DWORDX16)) {
            return is(U32, U32);
        }
        if (Between(op, O::S_BUFFER_LOAD_DWORD, O::S_BUFFER_LOAD_DWORDX16)) {
            return is(F32, F32);
        }
        if (op == O::S_MEMTIME) {
            return is(Untyped, U64);
        }
        break;
    case InstEncoding::VOP1:
        if (op == O::V_NOP) {
            return is(Untyped, Untyped);
        }
        // UBYTE0 to UBYTE3 are not type suffixes, so the suffix rule would take F32 for the source
        // as well.
        if (Between(op, O::V_CVT_F32_UBYTE0, O::V_CVT_F32_UBYTE3)) {
            return is(U32, F32);
        }
        break;
    case InstEncoding::MUBUF:
        if (Between(op, O::BUFFER_LOAD_FORMAT_X, O::BUFFER_STORE_DWORDX3)) {
            return is(U32, F32);
        }
        // Must precede the range test below, which includes these opcodes and would type them as
        // U32.
        if (op == O::BUFFER_ATOMIC_FCMPSWAP || op == O::BUFFER_ATOMIC_FMIN ||
            op == O::BUFFER_ATOMIC_FMAX) {
            return is(F32, F32);
        }
        if (Between(op, O::BUFFER_ATOMIC_SWAP, O::BUFFER_ATOMIC_FMAX)) {
            return is(U32, U32);
        }
        // The same order matters for the 64-bit atomics: the range after this one would give U64
        // and U32.
        if (op == O::BUFFER_ATOMIC_FCMPSWAP_X2 || op == O::BUFFER_ATOMIC_FMIN_X2 ||
            op == O::BUFFER_ATOMIC_FMAX_X2) {
            return is(F64, F64);
        }
        if (Between(op, O::BUFFER_ATOMIC_SWAP_X2, O::BUFFER_ATOMIC_FMAX_X2)) {
            return is(U64, U32);
        }
        break;
    case InstEncoding::MIMG:
        if (Between(op, O::IMAGE_LOAD, O::IMAGE_STORE_MIP_PCK) ||
            Between(op, O::IMAGE_GATHER4, O::IMAGE_GATHER4_C_LZ_O)) {
            return is(U32, F32);
        }
        if (op == O::IMAGE_GET_RESINFO) {
            return is(U32, U32);
        }
        // The signed and float atomics are picked out before the range test that makes the
        // remaining image atomics U32.
        if (op == O::IMAGE_ATOMIC_SMIN || op == O::IMAGE_ATOMIC_SMAX) {
            return is(I32, I32);
        }
        if (op == O::IMAGE_ATOMIC_FCMPSWAP || op == O::IMAGE_ATOMIC_FMIN ||
            op == O::IMAGE_ATOMIC_FMAX) {
            return is(F32, F32);
        }
        if (Between(op, O::IMAGE_ATOMIC_SWAP, O::IMAGE_ATOMIC_FMAX)) {
            return is(U32, U32);
        }
        return is(F32, F32); // samples and IMAGE_GET_LOD
    case InstEncoding::DS:
        if (op == O::DS_WRITE_B8 || op == O::DS_WRITE_B16 || op == O::DS_READ_U8 ||
            op == O::DS_READ_U16 || op == O::DS_CONSUME || op == O::DS_APPEND ||
            op == O::DS_ORDERED_COUNT) {
            return is(U32, U32);
        }
        // The suffix rule would leave DS_READ_I8 without types and make DS_READ_I16 a 16-bit type;
        // both are given as I32.
        if (op == O::DS_READ_I8 || op == O::DS_READ_I16) {
            return is(I32, I32);
        }
        break;
    case InstEncoding::VOP3P:
        // The suffix rule would give I16 on both sides; here the destination is U16.
        if (op == O::V_PK_ASHRREV_I16) {
            return is(I16, U16);
        }
        // The mnemonic's only suffix is F16, yet these rows are typed F32 throughout.
        if (op == O::V_MAD_MIXLO_F16 || op == O::V_MAD_MIXHI_F16) {
            return is(F32, F32);
        }
        break;
    default:
        break;
    }
    // Reached for any encoding whose own rules did not match, so a VOP1 or VOP2 opcode here gets
    // the same types in its VOP3 row.
    switch (op) {
    // The suffix rule would make the source I16.
    case O::S_SEXT_I32_I16:
        return is(I32, I32);
    case O::V_CVT_OFF_F32_I4:
        return is(I32, F32);
    // Packed results are typed as one 32-bit value. For V_CVT_PKNORM_U16_F32 the suffix rule would
    // give a U16 destination, and for V_CVT_PK_U8_F32 an F32 one, as U8 is not a known suffix.
    case O::V_CVT_PKACCUM_U8_F32:
    case O::V_CVT_PKNORM_U16_F32:
    case O::V_CVT_PKRTZ_F16_F32:
    case O::V_CVT_PK_U8_F32:
        return is(F32, U32);
    case O::V_CVT_PKNORM_I16_F32:
        return is(F32, I32);
    case O::V_CVT_PK_U16_U32:
        return is(U32, U32);
    case O::V_CVT_PK_I16_I32:
        return is(I32, I32);
    // U8 yields no type, and V_SAD_U16 would come out as U16, so all of these are set to U32.
    case O::V_LERP_U8:
    case O::V_SAD_U8:
    case O::V_SAD_HI_U8:
    case O::V_SAD_U16:
    case O::V_MSAD_U8:
    case O::V_QSAD_U8:
    case O::V_MQSAD_U8:
        return is(U32, U32);
    default:
        return {false, {Unset, Unset}};
    }
}

// The default covers the vector ALU encodings: VOP1, VOP2, VOPC, VOP3 and VOP3P.
constexpr InstCategory BaseCategory(InstEncoding table) {
    switch (table) {
    case InstEncoding::SOP2:
    case InstEncoding::SOPK:
    case InstEncoding::SOP1:
    case InstEncoding::SOPC:
        return InstCategory::ScalarALU;
    case InstEncoding::SOPP:
        return InstCategory::FlowControl;
    case InstEncoding::SMRD:
        return InstCategory::ScalarMemory;
    case InstEncoding::VINTRP:
        return InstCategory::VectorInterpolation;
    case InstEncoding::DS:
        return InstCategory::DataShare;
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
    case InstEncoding::MIMG:
        return InstCategory::VectorMemory;
    case InstEncoding::EXP:
        return InstCategory::Export;
    default:
        return InstCategory::VectorALU;
    }
}

// `table` is the table being filled and `declared` the encoding that lists the opcode; they differ
// for the 32-bit opcodes in the VOP3 table.
constexpr u32 SourceCount(InstEncoding table, InstEncoding declared, Opcode op) {
    // A VOP3 row of a 32-bit opcode counts like its declaring encoding, with
    // the VOP2 three-source exceptions.
    const InstEncoding counted = table == InstEncoding::VOP3 ? declared : table;
    switch (counted) {
    case InstEncoding::SOP2:
    case InstEncoding::SOPC:
    case InstEncoding::VOPC:
        return 2;
    case InstEncoding::VOP2:
        // V_CNDMASK_B32 counts two sources in its VOP2 row and three in its VOP3 row.
        return table == InstEncoding::VOP3 && Contains(Vop3ThreeSourceVop2Opcodes, op) ? 3 : 2;
    case InstEncoding::SOPK:
    case InstEncoding::SOPP:
        return 0;
    case InstEncoding::SOP1:
        return op == O::S_GETPC_B64 ? 0 : 1;
    case InstEncoding::SMRD:
        return op == O::S_MEMTIME ? 0 : 1;
    case InstEncoding::VOP1:
        return op == O::V_NOP || op == O::V_CLREXCP ? 0 : 1;
    case InstEncoding::VINTRP:
        return 1;
    case InstEncoding::DS:
        // Memory, data share and export rows have one count for the whole encoding, whatever the
        // single opcode uses.
        return 3;
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
    case InstEncoding::MIMG:
    case InstEncoding::EXP:
        return 4;
    case InstEncoding::VOP3P:
        return Contains(Vop3PThreeSourceOpcodes, op) ? 3 : 2;
    case InstEncoding::VOP3:
        return Contains(Vop3TwoSourceOpcodes, op) ? 2 : 3;
    default:
        return 0;
    }
}

constexpr bool IsIncomplete(InstEncoding table, InstEncoding declared, Opcode op) {
    if (Contains(IncompleteOpcodes, op)) {
        return true;
    }
    if (table == InstEncoding::VOP3) {
        // For opcodes declared as VOP3, the general list above is the only one that applies.
        return declared != InstEncoding::VOP3 && Contains(IncompleteVop3FormOpcodes, op);
    }
    return (table == InstEncoding::VOP2 && Contains(IncompleteVop2FormOpcodes, op)) ||
           (table == InstEncoding::VOPC && Contains(IncompleteVopcFormOpcodes, op));
}

// The category lists are tried in order and the first match decides, so an opcode should appear in
// no more than one of them.
constexpr FormatRow MakeRow(InstEncoding table, const NamedOpcode& entry) {
    const Opcode op = entry.opcode;
    FormatRow row;
    row.category = BaseCategory(table);
    if (Contains(FlowControlOpcodes, op)) {
        row.category = InstCategory::FlowControl;
    } else if (Contains(DebugProfileOpcodes, op)) {
        row.category = InstCategory::DebugProfile;
    } else if (Contains(UndefinedOpcodes, op)) {
        row.category = InstCategory::Undefined;
    }
    // Set before the incomplete test, so an incomplete row still has its category and source
    // count; its types stay at the FormatRow defaults.
    row.src_count = SourceCount(table, entry.encoding, op);
    if (IsIncomplete(table, entry.encoding, op)) {
        return row;
    }
    // The VOP3 form of a 32-bit opcode takes that encoding's exceptions.
    const InstEncoding typed_as = table == InstEncoding::VOP3 ? entry.encoding : table;
    // Exceptions take precedence over the suffix rule. V_CVT_F32_UBYTE0 would match its VOP1 rule
    // in either table, but its VOP3 row is incomplete and has already returned.
    const TypeException exception = ExceptionTypes(typed_as, op);
    const Types types = exception.found ? exception.types : TypesFromSuffixes(entry.name);
    row.src_type = types.src;
    row.dst_type = types.dst;
    return row;
}

// The VOP3 opcode space holds VOPC from 0, VOP2 from 256 and VOP1 from 384. VOP2 number 3 lands in
// row 259 and VOP1 number 1 in row 385; opcodes declared as VOP3 already use their final number.
constexpr u32 Vop3RowOf(const NamedOpcode& entry) {
    switch (entry.encoding) {
    case InstEncoding::VOPC:
        return entry.number;
    case InstEncoding::VOP2:
        return entry.number + 256;
    case InstEncoding::VOP1:
        return entry.number + 384;
    default:
        return entry.number;
    }
}

template <InstEncoding Table>
constexpr auto BuildTable() {
    // Numbers no opcode claims keep a default row. As the tables are constexpr, an opcode number
    // beyond row_count stops the build.
    std::array<FormatRow, GetEncodingInfo(Table).row_count> rows{};
    for (const NamedOpcode& entry : AllOpcodes) {
        if constexpr (Table == InstEncoding::VOP3) {
            // A 32-bit vector opcode therefore gets two rows, one here and one in its own table,
            // and they may differ in source count and completeness.
            if (entry.encoding == InstEncoding::VOPC || entry.encoding == InstEncoding::VOP2 ||
                entry.encoding == InstEncoding::VOP1 || entry.encoding == InstEncoding::VOP3) {
                rows[Vop3RowOf(entry)] = MakeRow(Table, entry);
            }
        } else if (entry.encoding == Table) {
            rows[entry.number] = MakeRow(Table, entry);
        }
    }
    return rows;
}

// These have static storage, so the spans below and the pointers InstructionFormat returns stay
// valid for the whole run.
constexpr auto Sop2Rows = BuildTable<InstEncoding::SOP2>();
constexpr auto SopkRows = BuildTable<InstEncoding::SOPK>();
constexpr auto Sop1Rows = BuildTable<InstEncoding::SOP1>();
constexpr auto SopcRows = BuildTable<InstEncoding::SOPC>();
constexpr auto SoppRows = BuildTable<InstEncoding::SOPP>();
constexpr auto SmrdRows = BuildTable<InstEncoding::SMRD>();
constexpr auto Vop2Rows = BuildTable<InstEncoding::VOP2>();
constexpr auto VopcRows = BuildTable<InstEncoding::VOPC>();
constexpr auto Vop1Rows = BuildTable<InstEncoding::VOP1>();
constexpr auto VintrpRows = BuildTable<InstEncoding::VINTRP>();
constexpr auto Vop3pRows = BuildTable<InstEncoding::VOP3P>();
constexpr auto Vop3Rows = BuildTable<InstEncoding::VOP3>();
constexpr auto DsRows = BuildTable<InstEncoding::DS>();
constexpr auto MubufRows = BuildTable<InstEncoding::MUBUF>();
constexpr auto MtbufRows = BuildTable<InstEncoding::MTBUF>();
constexpr auto MimgRows = BuildTable<InstEncoding::MIMG>();
constexpr auto ExpRows = BuildTable<InstEncoding::EXP>();

struct EncodingRows {
    InstEncoding encoding;
    std::span<const FormatRow> rows;
};

constexpr EncodingRows FormatTables[] = {
    {InstEncoding::SOP2, Sop2Rows},   {InstEncoding::SOPK, SopkRows},
    {InstEncoding::SOP1, Sop1Rows},   {InstEncoding::SOPC, SopcRows},
    {InstEncoding::SOPP, SoppRows},   {InstEncoding::SMRD, SmrdRows},
    {InstEncoding::VOP2, Vop2Rows},   {InstEncoding::VOPC, VopcRows},
    {InstEncoding::VOP1, Vop1Rows},   {InstEncoding::VINTRP, VintrpRows},
    {InstEncoding::VOP3P, Vop3pRows}, {InstEncoding::VOP3, Vop3Rows},
    {InstEncoding::DS, DsRows},       {InstEncoding::MUBUF, MubufRows},
    {InstEncoding::MTBUF, MtbufRows}, {InstEncoding::MIMG, MimgRows},
    {InstEncoding::EXP, ExpRows},
};
// Without this check, adding or moving an encoding in one table alone would make InstructionFormat
// return rows of the wrong encoding. Differences in order and in length both fail the build.
static_assert([] {
    for (std::size_t i = 0; i < EncodingTable.size(); ++i) {
        if (FormatTables[i].encoding != EncodingTable[i].encoding) {
            return false;
        }
    }
    return std::size(FormatTables) == EncodingTable.size();
}(), "format tables follow EncodingTable");

} // namespace

const FormatRow* InstructionFormat(InstEncoding encoding, u32 row) {
    const std::size_t index = EncodingIndex(encoding);
    // An index equal to the table size means the encoding is not listed, which callers must rule
    // out beforehand.
    if (index == EncodingTable.size()) {
        UNREACHABLE();
    }
    const std::span<const FormatRow> rows = FormatTables[index].rows;
    // Null means the row lies past the table. An unclaimed number inside it returns a default row
    // instead, so a non-null result does not prove that the opcode exists.
    return row < rows.size() ? &rows[row] : nullptr;
}

std::string_view OpcodeName(Opcode opcode) {
    return Common::EnumName(opcode);
}

} // namespace Shader::Gcn
