// One decoded GCN instruction: its opcode, encoding and category, the raw
// control bits of its encoding (with a few decoder-computed fields), its
// length and up to four sources and two destinations. Records are plain
// values, copied freely.
#pragma once

#include <array>

#include "shader_recompiler/frontend/format.h"

namespace Shader::Gcn {

// What an operand code denotes: the GCN operand codes. Codes without a name
// keep their own number.
enum class OperandField : u32 {
    Sgpr = 0,
    VccLo = 106,
    VccHi = 107,
    M0 = 124,
    ExecLo = 126,
    ExecHi = 127,
    InlineZero = 128,
    InlineIntPos = 129,
    InlineIntNeg = 193,
    InlineHalf = 240,
    InlineNegHalf = 241,
    InlineOne = 242,
    InlineNegOne = 243,
    InlineTwo = 244,
    InlineNegTwo = 245,
    InlineFour = 246,
    InlineNegFour = 247,
    InlineInvTwoPi = 248,
    Sdwa = 249,
    Dpp = 250,
    VccZ = 251,
    ExecZ = 252,
    Scc = 253,
    LdsDirect = 254,
    Literal = 255,
    Vgpr = 256,
    Undefined = 0xFFFFFFFF,
};

// The DPP operation kept in the low half of InstOperand::dpp_control.
enum class DppCtrl : u32 {
    DppQuadPerm = 0x000,
    DppRowShl = 0x101,
    DppRowShr = 0x111,
    DppRowRor = 0x121,
    DppRowMirror = 0x140,
    DppRowHalfMirror = 0x141,
};

// Four-byte members first, then the byte-wide ones: six of these fill most of
// a record, which the decoder writes and the graph and translator read.
struct InstOperand {
    OperandField field = OperandField::Undefined;
    // Register number for Sgpr and Vgpr, the value for a read Literal, the raw
    // operand code otherwise.
    u32 code = 0xFFFFFFFF;
    float output_multiplier = 0.0f;  // first destination only; 0.0 means none
    u32 dpp_control = 0;             // DppCtrl in bits 15..0, its value in bits 31..16
    OperandType type = OperandType::Unset;
    bool neg = false;
    bool neg_hi = false;
    bool abs = false;
    bool sign_extend = false;
    bool clamp = false;              // first destination only
    bool op_sel = false;
    bool op_sel_hi = false;
    u8 sdwa_unused = 3;              // 3: not given
    u8 sdwa_sel = 7;                 // 7: not given
    bool dpp_bound_ctrl = false;
    u8 dpp_row_mask = 0;
    u8 dpp_bank_mask = 0;
    bool has_dpp = false;            // first source only
};

// Bits of InstControl::mimg.modifiers, from the mnemonic's suffix letters.
namespace MimgModifier {
inline constexpr u32 Lod = 1u << 0;             // _L
inline constexpr u32 LodBias = 1u << 1;         // _B
inline constexpr u32 LodClamp = 1u << 2;        // _CL
inline constexpr u32 Derivative = 1u << 3;      // _D
inline constexpr u32 CoarseDerivative = 1u << 4; // _CD
inline constexpr u32 Level0 = 1u << 5;          // _LZ
inline constexpr u32 Pcf = 1u << 6;             // _C
inline constexpr u32 Offsets = 1u << 7;         // _O
} // namespace MimgModifier

// The 64-bit control word; its layout depends on the encoding. SOP2, SOP1,
// SOPC, VOP1, VOP2 and VOPC leave it 0.
union InstControl {
    u64 raw;
    struct {
        s64 simm16 : 16;
        u64 : 48;
    } sopp, sopk;
    struct {
        u64 offset : 8;
        u64 imm : 1;
        u64 count : 5; // dwords loaded, for the loads
        u64 : 50;
    } smrd;
    struct {
        u64 vsrc : 8;
        u64 attr_chan : 2;
        u64 attr : 6;
        u64 op : 2;
        u64 vdst : 8;
        u64 : 38;
    } vintrp;
    struct {
        u64 vdst : 8;
        u64 abs : 3;
        u64 clamp : 1;
        u64 op_sel : 4;
        u64 op : 10;
        u64 : 6;
        u64 src0 : 9;
        u64 src1 : 9;
        u64 src2 : 9;
        u64 omod : 2;
        u64 neg : 3;
    } vop3;
    struct {
        u64 vdst : 8;
        u64 sdst : 7;
        u64 : 1;
        u64 op : 10;
        u64 : 38;
    } vop3b;
    struct {
        u64 vdst : 8;
        u64 neg_hi : 3;
        u64 op_sel : 3;
        u64 op_sel_hi_2 : 1;
        u64 clamp : 1;
        u64 op : 7;
        u64 : 9;
        u64 src0 : 9;
        u64 src1 : 9;
        u64 src2 : 9;
        u64 op_sel_hi : 2;
        u64 neg : 3;
    } vop3p;
    struct {
        u64 offset0 : 8;
        u64 offset1 : 8;
        u64 : 1;
        u64 gds : 1;
        u64 dual : 1;
        u64 signed_data : 1;
        u64 src2 : 1;
        u64 stride64 : 1;
        u64 size : 4; // bytes per element, 0 for the floating forms
        u64 : 6;
        u64 addr : 8;
        u64 data0 : 8;
        u64 data1 : 8;
        u64 vdst : 8;
    } ds;
    struct {
        u64 offset : 12;
        u64 offen : 1;
        u64 idxen : 1;
        u64 glc : 1;
        u64 addr64 : 1;
        u64 lds : 1;
        u64 : 1;
        u64 op : 7;
        u64 : 7;
        u64 vaddr : 8;
        u64 vdata : 8;
        u64 srsrc : 5;
        u64 : 1;
        u64 slc : 1;
        u64 tfe : 1;
        u64 count : 3; // dwords, for loads, stores and atomics
        u64 size : 5;  // bytes, likewise
    } mubuf;
    struct {
        u64 offset : 12;
        u64 offen : 1;
        u64 idxen : 1;
        u64 glc : 1;
        u64 addr64 : 1;
        u64 op : 3;
        u64 dfmt : 4;
        u64 nfmt : 3;
        u64 : 6;
        u64 vaddr : 8;
        u64 vdata : 8;
        u64 srsrc : 5;
        u64 : 1;
        u64 slc : 1;
        u64 tfe : 1;
        u64 count : 3;
        u64 soffset_hi : 5;
    } mtbuf;
    struct {
        u64 : 8;
        u64 dmask : 4;
        u64 unorm : 1;
        u64 glc : 1;
        u64 da : 1;
        u64 r128 : 1;
        u64 tfe : 1;
        u64 lwe : 1;
        u64 op : 7;
        u64 slc : 1;
        u64 modifiers : 32; // MimgModifier bits
        u64 : 6;
    } mimg;
    struct {
        u64 en : 4;
        u64 target : 6;
        u64 compr : 1;
        u64 done : 1;
        u64 vm : 1;
        u64 : 19;
        u64 vsrc0 : 8;
        u64 vsrc1 : 8;
        u64 vsrc2 : 8;
        u64 vsrc3 : 8;
    } exp;
};
static_assert(sizeof(InstControl) == sizeof(u64));

struct GcnInst {
    Opcode opcode{};
    InstEncoding encoding{};
    InstCategory category{};
    u32 length = 0; // bytes, extra words included
    u32 num_sources = 0;
    u32 num_destinations = 0;
    InstControl control{.raw = 0};
    std::array<InstOperand, 4> sources{};
    std::array<InstOperand, 2> destinations{};

    // The byte offset a SOPP branch at byte offset `pc` jumps to.
    u32 BranchTarget(u32 pc) const;

    // The predicates are inline: the graph asks them of every instruction.
    bool IsUnconditionalBranch() const {
        return opcode == Opcode::S_BRANCH || opcode == Opcode::S_SETPC_B64;
    }

    // Fails the shader (TranslationError) on the unsupported debugger branches.
    // SCC0, SCC1, VCCZ, VCCNZ, EXECZ and EXECNZ fill one run of opcode numbers, the
    // four debugger branches another.
    bool IsConditionalBranch() const {
        static_assert(static_cast<u32>(Opcode::S_CBRANCH_EXECNZ) -
                          static_cast<u32>(Opcode::S_CBRANCH_SCC0) == 5);
        static_assert(static_cast<u32>(Opcode::S_CBRANCH_CDBGSYS_AND_USER) -
                          static_cast<u32>(Opcode::S_CBRANCH_CDBGSYS) == 3);
        if (opcode >= Opcode::S_CBRANCH_SCC0 && opcode <= Opcode::S_CBRANCH_EXECNZ) {
            return true;
        }
        if (opcode >= Opcode::S_CBRANCH_CDBGSYS && opcode <= Opcode::S_CBRANCH_CDBGSYS_AND_USER)
            [[unlikely]] {
            RejectDebuggerBranch();
        }
        return false;
    }

    bool IsFork() const {
        return opcode == Opcode::S_CBRANCH_G_FORK || opcode == Opcode::S_CBRANCH_I_FORK ||
               opcode == Opcode::S_CBRANCH_JOIN;
    }

    bool IsTerminateInstruction() const {
        return IsUnconditionalBranch() || IsConditionalBranch() || IsFork() ||
               opcode == Opcode::S_ENDPGM;
    }

    // A compare that also writes EXEC.
    bool IsCmpx() const {
        const u32 value = static_cast<u32>(opcode);
        const u32 first = FirstOpcodeValue(InstEncoding::VOPC);
        if (value < first || value > first + 247) {
            return false;
        }
        // The EXEC-writing compares sit in these ranges of the VOPC numbering.
        const u32 n = value - first;
        return (n >= 16 && n <= 31) || (n >= 48 && n <= 63) || (n >= 80 && n <= 95) ||
               (n >= 112 && n <= 127) || (n >= 144 && n <= 152) || (n >= 176 && n <= 184) ||
               (n >= 208 && n <= 215) || (n >= 240 && n <= 247);
    }

private:
    [[noreturn, gnu::cold]] static void RejectDebuggerBranch();
};

} // namespace Shader::Gcn

template <>
struct Common::EnumNameTable<Shader::Gcn::OperandField> {
    using E = Shader::Gcn::OperandField;
    static constexpr std::pair<E, std::string_view> entries[] = {
        {E::Sgpr, "Sgpr"},
        {E::VccLo, "VccLo"},
        {E::VccHi, "VccHi"},
        {E::M0, "M0"},
        {E::ExecLo, "ExecLo"},
        {E::ExecHi, "ExecHi"},
        {E::InlineZero, "InlineZero"},
        {E::InlineIntPos, "InlineIntPos"},
        {E::InlineIntNeg, "InlineIntNeg"},
        {E::InlineHalf, "InlineHalf"},
        {E::InlineNegHalf, "InlineNegHalf"},
        {E::InlineOne, "InlineOne"},
        {E::InlineNegOne, "InlineNegOne"},
        {E::InlineTwo, "InlineTwo"},
        {E::InlineNegTwo, "InlineNegTwo"},
        {E::InlineFour, "InlineFour"},
        {E::InlineNegFour, "InlineNegFour"},
        {E::InlineInvTwoPi, "InlineInvTwoPi"},
        {E::Sdwa, "Sdwa"},
        {E::Dpp, "Dpp"},
        {E::VccZ, "VccZ"},
        {E::ExecZ, "ExecZ"},
        {E::Scc, "Scc"},
        {E::LdsDirect, "LdsDirect"},
        {E::Literal, "Literal"},
        {E::Vgpr, "Vgpr"},
        {E::Undefined, "Undefined"},
    };
};

template <>
struct Common::EnumNameTable<Shader::Gcn::DppCtrl> {
    using E = Shader::Gcn::DppCtrl;
    static constexpr std::pair<E, std::string_view> entries[] = {
        {E::DppQuadPerm, "DppQuadPerm"},   {E::DppRowShl, "DppRowShl"},
        {E::DppRowShr, "DppRowShr"},       {E::DppRowRor, "DppRowRor"},
        {E::DppRowMirror, "DppRowMirror"}, {E::DppRowHalfMirror, "DppRowHalfMirror"},
    };
};
