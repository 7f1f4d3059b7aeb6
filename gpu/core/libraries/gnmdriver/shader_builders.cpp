// Builders that bind a shader program to one hardware stage: the program
// address, its two resource words and the stage's other registers, from the
// register array the game's shader tools lay out. The update variants wrap
// the context-register writes in NOPs, so those writes reach no register.
#include <array>
#include <optional>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/embedded_shaders.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_writer.h"

namespace Libraries::GnmDriver {
namespace {

using Pm4::Header;

// Each size is the stage's packets plus a closing NOP of 12 dwords. For the vertex stage that is
// two 4-dword pairs, three 3-dword context writes and the NOP: 8 + 9 + 12 = 29. Adding a packet to
// a builder shortens its NOP unless the size here grows too.
constexpr u32 VsDwords = 29;
constexpr u32 EsDwords = 20;
constexpr u32 LsDwords = 23;
constexpr u32 GsDwords = 29;
constexpr u32 HsDwords = 30;
constexpr u32 PsDwords = 40;
constexpr u32 CsDwords = 25;
constexpr u32 FillerDwords = 12;

// First body dword of a wrapped context write.
constexpr u32 WrappedContextTag = 0xC01E0000;

// Register indices of the stages' program addresses and resource words.
constexpr u32 VsProgramLow = 0x2C48;
constexpr u32 VsResource1 = 0x2C4A;
constexpr u32 PsProgramLow = 0x2C08;
constexpr u32 PsResource1 = 0x2C0A;
constexpr u32 EsProgramLow = 0x2CC8;
constexpr u32 EsResource1 = 0x2CCA;
constexpr u32 LsProgramLow = 0x2D48;
constexpr u32 LsResource1 = 0x2D4A;
// The register right after LsResource1, so the resource pair written there covers it as well.
constexpr u32 LsResource2 = 0x2D4B;
constexpr u32 GsProgramLow = 0x2C88;
constexpr u32 GsResource1 = 0x2C8A;
constexpr u32 HsProgramLow = 0x2D08;
constexpr u32 HsResource1 = 0x2D0A;
constexpr u32 CsProgramLow = 0x2E0C;
constexpr u32 CsResource1 = 0x2E12;
constexpr u32 CsThreadsX = 0x2E07;

// Context registers of the stage parts.
constexpr u32 VsOutConfig = 0xA1B1;
constexpr u32 PosExportFormat = 0xA1C3;
constexpr u32 ClipOutputControl = 0xA207;
constexpr u32 DepthExportFormat = 0xA1C4; // followed by the colour export format
constexpr u32 PsInputEnable = 0xA1B3;     // followed by the input address
constexpr u32 PsInputControl = 0xA1B6;
constexpr u32 BarycentricControl = 0xA1B8;
constexpr u32 DepthShaderControl = 0xA203;
constexpr u32 ColorTargetMask = 0xA08F;
constexpr u32 StreamOutConfig = 0xA2E5;
constexpr u32 GsOutPrimType = 0xA29B;
constexpr u32 GsInstanceCount = 0xA2E4;
constexpr u32 MaxTessLevel = 0xA286; // followed by the minimum level
constexpr u32 TessFactorParams = 0xA2DB;
constexpr u32 LsHsConfig = 0xA2D6;

constexpr u32 UnboundColorTargetMask = 0xF;

// Bits of resource word 1 a modifier may replace.
constexpr u32 ModifierVgprBits = 0x000003C0;
// With the bits above, these are the two fields a modifier can carry: bits 6 to 9 and bits 24 to
// 25.
constexpr u32 ModifierSgprBits = 0x03000000;

// A replaces both fields, B leaves the second field alone when the modifier has none of its bits,
// and C knows the first field only. The VS and ES builders use A, LS uses B and CS uses C.
enum class ModifierRule : u8 { A, B, C };

// Resource word 1 after the modifier; false when the modifier holds a bit
// its rule does not allow.
bool ApplyModifier(ModifierRule rule, u32 modifier, u32 resource1, u32& out) {
    const u32 allowed =
        rule == ModifierRule::C ? ModifierVgprBits : (ModifierVgprBits | ModifierSgprBits);
    // Checked before anything is stored, so a refused modifier leaves `out` untouched. Rule C
    // refuses 0x01000000, which A and B accept.
    if ((modifier & ~allowed) != 0) {
        return false;
    }
    // Zero means no modifier, not fields of zero; without this case rule A would clear both
    // fields.
    if (modifier == 0) {
        out = resource1;
    } else if (rule == ModifierRule::C ||
               (rule == ModifierRule::B && (modifier & ModifierSgprBits) == 0)) {
        // The second field survives: under rule B, modifier 0x100 on resource word 0x010000C0
        // gives 0x01000100.
        out = modifier | (resource1 & ~ModifierVgprBits);
    } else {
        // Both fields are cleared first, even if the modifier fills just one: under rule A the
        // same 0x100 on 0x010000C0 gives 0x00000100.
        out = modifier | (resource1 & ~(ModifierVgprBits | ModifierSgprBits));
    }
    return true;
}

// Writes packets from the start of the command space.
class Writer {
public:
    // Takes no size and checks no bounds, so a caller must have made sure of the room first. With
    // `wrap_context` set, both Context forms write NOPs; the shader-register writes are
    // unaffected.
    explicit Writer(u32* cmd, bool wrap_context = false) : at{cmd}, wrap{wrap_context} {
    }

    // Sets two consecutive registers with one packet. For VsProgramLow the offset dword is 0x2C48
    // - 0x2C00 = 0x48, and the values land in 0x2C48 and 0x2C49.
    void ShPair(u32 reg, u32 first, u32 second) {
        Put({Header(Pm4::SetShReg, 4), reg - Pm4::ShRegBase, first, second});
    }
    void ShOne(u32 reg, u32 value) {
        Put({Header(Pm4::SetShReg, 3), reg - Pm4::ShRegBase, value});
    }
    void ShThree(u32 reg, u32 x, u32 y, u32 z) {
        Put({Header(Pm4::SetShReg, 5), reg - Pm4::ShRegBase, x, y, z});
    }
    // A context write, wrapped in a NOP when the writer wraps.
    void Context(u32 reg, u32 value) {
        const u32 offset = reg - Pm4::ContextRegBase;
        if (wrap) {
            // The NOP is as long as the real packet, so the set and update variants place
            // everything at the same dwords. The offset stays readable in the low bits:
            // VsOutConfig gives 0xC01E01B1.
            Put({Header(Pm4::Nop, 3), WrappedContextTag | offset, value});
        } else {
            Put({Header(Pm4::SetContextReg, 3), offset, value});
        }
    }
    void Context(u32 reg, u32 first, u32 second) {
        const u32 offset = reg - Pm4::ContextRegBase;
        if (wrap) {
            Put({Header(Pm4::Nop, 4), WrappedContextTag | offset, first, second});
        } else {
            Put({Header(Pm4::SetContextReg, 4), offset, first, second});
        }
    }
    // Reaches the register even when the writer wraps; the pixel stage needs this for its colour
    // mask without a shader.
    void UnwrappedContext(u32 reg, u32 value) {
        Put({Header(Pm4::SetContextReg, 3), reg - Pm4::ContextRegBase, value});
    }
    // A NOP over the rest, up to `end` dwords from the start.
    void FillTo(u32* start, u32 end) {
        // The length is what remains between the write position and `end`: after 17 dwords of the
        // vertex stage, 29 - 17 = 12. At least two dwords must remain, because the filler writes
        // two and its header subtracts two from the length.
        Pm4::WriteFiller(at, static_cast<u32>(start + end - at));
    }

private:
    // The only place that moves the write position, one dword at a time, so packets follow each
    // other without gaps.
    void Put(std::initializer_list<u32> dwords) {
        for (u32 dword : dwords) {
            *at++ = dword;
        }
    }

    // Next dword to write, inside the game's command space, which the writer does not own.
    u32* at;
    bool wrap;
};

// The program address pair with a zero high part, then the resource pair.
void WriteProgram(Writer& writer, u32 program_low_reg, u32 resource1_reg, const u32* regs,
                  u32 resource1) {
    // The high part is always written as zero, which is why callers must first have refused an
    // array whose regs[1] is set. The embedded shaders overwrite this zero afterwards.
    writer.ShPair(program_low_reg, regs[0], 0);
    // The first resource word comes as a separate argument because a modifier may have changed it;
    // the second is taken from the array as it is.
    writer.ShPair(resource1_reg, resource1, regs[3]);
}

// Selects between two log texts that differ only in the final full stop; the result is the same.
enum class AddressMessage : u8 { Plain, WithStop };

// Checks 1, 3 and 4 of every stage builder (the null array is the caller's).
bool ProgramValid(const u32* regs, AddressMessage message) {
    // regs[1] is the high part of the program address, for which WriteProgram has no place, so a
    // non-zero value is refused rather than dropped.
    if (regs[1] != 0) {
        if (message == AddressMessage::WithStop) {
            LOG_ERROR(Lib_GnmDriver, "Invalid shader address.");
        } else {
            LOG_ERROR(Lib_GnmDriver, "Invalid shader address");
        }
        return false;
    }
    return true;
}

// The checks the vertex-side stage builders share, in this order: room for
// `dwords`, a register array, the modifier when a rule is given, the program
// address. On success `resource1` holds the resource word to write.
bool StageArgsValid(const u32* cmd, u32 size, u32 dwords, const u32* regs,
                    std::optional<ModifierRule> rule, u32 modifier, u32& resource1) {
    // A larger space is accepted, but the builders write and fill only their own fixed size from
    // its start.
    if (cmd == nullptr || size < dwords) {
        return false;
    }
    if (regs == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "Null pointer passed as argument");
        return false;
    }
    // Stands as the result for the stages without a rule, GS and HS.
    resource1 = regs[2];
    if (rule && !ApplyModifier(*rule, modifier, regs[2], resource1)) {
        LOG_ERROR(Lib_GnmDriver, "Invalid modifier mask");
        return false;
    }
    return ProgramValid(regs, AddressMessage::Plain);
}

s32 SetVs(u32* cmd, u32 size, const u32* regs, u32 modifier, bool update) {
    u32 resource1 = 0;
    // All checks come before the first write, so a refusal leaves the command space as it was.
    if (!StageArgsValid(cmd, size, VsDwords, regs, ModifierRule::A, modifier, resource1)) {
        return GnmError::Refused;
    }
    // An update still writes the program and resource pairs for real; just the three context
    // writes below turn into NOPs.
    Writer writer{cmd, update};
    WriteProgram(writer, VsProgramLow, VsResource1, regs, resource1);
    // The packets do not follow the order of the array: entry 6 goes out before 4 and 5.
    writer.Context(ClipOutputControl, regs[6]);
    writer.Context(VsOutConfig, regs[4]);
    writer.Context(PosExportFormat, regs[5]);
    writer.FillTo(cmd, VsDwords);
    return 0;
}

s32 SetGs(u32* cmd, u32 size, const u32* regs, bool update) {
    u32 resource1 = 0;
    // No rule is given, so the modifier argument of 0 is never looked at and regs[2] is written
    // unchanged.
    if (!StageArgsValid(cmd, size, GsDwords, regs, std::nullopt, 0, resource1)) {
        return GnmError::Refused;
    }
    Writer writer{cmd, update};
    WriteProgram(writer, GsProgramLow, GsResource1, regs, resource1);
    writer.Context(StreamOutConfig, regs[4]);
    writer.Context(GsOutPrimType, regs[5]);
    writer.Context(GsInstanceCount, regs[6]);
    writer.FillTo(cmd, GsDwords);
    return 0;
}

s32 SetHs(u32* cmd, u32 size, const u32* regs, u32 ls_hs_config, bool update) {
    u32 resource1 = 0;
    if (!StageArgsValid(cmd, size, HsDwords, regs, std::nullopt, 0, resource1)) {
        return GnmError::Refused;
    }
    Writer writer{cmd, update};
    WriteProgram(writer, HsProgramLow, HsResource1, regs, resource1);
    // One packet for two neighbouring registers: regs[5] goes to 0xA286 and regs[6] to 0xA287.
    // With the two single writes below, the packets take 8 + 4 + 3 + 3 = 18 of the 30 dwords.
    writer.Context(MaxTessLevel, regs[5], regs[6]);
    writer.Context(TessFactorParams, regs[4]);
    // The one value here that comes from the caller's argument, not from the register array.
    writer.Context(LsHsConfig, ls_hs_config);
    writer.FillTo(cmd, HsDwords);
    return 0;
}

// The pixel stage's registers after the resource pair.
void WritePsPart(Writer& writer, const u32* regs) {
    // The two pairs and four single writes take 8 + 12 = 20 dwords; after the 8 of the program, 12
    // remain of 40 for the filler.
    writer.Context(DepthExportFormat, regs[4], regs[5]);
    writer.Context(PsInputEnable, regs[6], regs[7]);
    writer.Context(PsInputControl, regs[8]);
    writer.Context(BarycentricControl, regs[9]);
    writer.Context(DepthShaderControl, regs[10]);
    writer.Context(ColorTargetMask, regs[11]);
}

// Unlike the other stages, a null register array is a valid request that unbinds the pixel shader.
// `unbound_mask` matters in that case alone; with an array, the mask comes from regs[11].
s32 SetPs(u32* cmd, u32 size, const u32* regs, bool update, bool unbound_mask) {
    if (cmd == nullptr || size < PsDwords) {
        return GnmError::Refused;
    }
    Writer writer{cmd, update};
    if (regs == nullptr) {
        // No pixel shader: program address 0, depth shader control 0, and
        // for the later SDKs all colour channels enabled.
        writer.ShPair(PsProgramLow, 0, 0);
        writer.Context(DepthShaderControl, 0);
        if (unbound_mask) {
            // Written unwrapped, so the mask takes effect in the update variant too, where the
            // depth control above is only a NOP.
            writer.UnwrappedContext(ColorTargetMask, UnboundColorTargetMask);
        }
        // The filler absorbs the difference in length: 33 dwords after the plain unbind, 30 when
        // the mask was written.
        writer.FillTo(cmd, PsDwords);
        return 0;
    }
    // The writer exists by now but has written nothing, so refusing here still leaves the space
    // untouched.
    if (!ProgramValid(regs, AddressMessage::WithStop)) {
        return GnmError::Refused;
    }
    WriteProgram(writer, PsProgramLow, PsResource1, regs, regs[2]);
    WritePsPart(writer, regs);
    writer.FillTo(cmd, PsDwords);
    return 0;
}

s32 SetCs(u32* cmd, u32 size, const u32* regs, u32 modifier) {
    // Makes the same checks in the same order as StageArgsValid, but with its own log texts, so a
    // change to the checks has to be made in both.
    if (cmd == nullptr || size < CsDwords) {
        return GnmError::Refused;
    }
    if (regs == nullptr) {
        LOG_ERROR(Lib_GnmDriver, "Null pointer in shader registers.");
        return GnmError::Refused;
    }
    u32 resource1 = 0;
    if (!ApplyModifier(ModifierRule::C, modifier, regs[2], resource1)) {
        LOG_ERROR(Lib_GnmDriver, "Invalid modifier mask.");
        return GnmError::Refused;
    }
    if (!ProgramValid(regs, AddressMessage::WithStop)) {
        return GnmError::Refused;
    }
    Writer writer{cmd};
    WriteProgram(writer, CsProgramLow, CsResource1, regs, resource1);
    // One packet fills 0x2E07 to 0x2E09 from three array entries. It takes 5 dwords after the
    // program's 8, leaving 12 of the 25 for the filler.
    writer.ShThree(CsThreadsX, regs[4], regs[5], regs[6]);
    writer.FillTo(cmd, CsDwords);
    return 0;
}

// Register arrays of the built-in shaders, program address filled in.
std::array<u32, 7> EmbeddedVsRegs(ProgramAddress address) {
    // Entry 1, the high part of the address, stays zero so that the array passes ProgramValid; the
    // caller patches the real high part in later. The seven entries match the highest index SetVs
    // reads, 6.
    return {address.low, 0, 0x000C0000, 0x4, 0, 0x4, 0};
}

std::array<u32, 12> EmbeddedPsRegs(u32 shader_id, ProgramAddress address) {
    // The entries follow the order SetPs reads them. The last one becomes the colour target mask:
    // 0xF for shader 0, 0x3 for shader 1.
    if (shader_id == 0) {
        return {address.low, 0, 0x000C0000, 0x4, 0, 0x4, 0x2, 0x2, 0, 0, 0x10, 0xF};
    }
    return {address.low, 0, 0x00002000, 0, 0, 0x2, 0x2, 0x2, 0, 0, 0x10, 0x3};
}

// Position of the address's high part in the finished command: the first packet is header,
// register offset, low part, high part. It holds only while WriteProgram's address pair comes
// first.
constexpr u32 ProgramHighDword = 3;
constexpr u32 MaxEmbeddedPsId = 1;

} // namespace

s32 sceGnmSetVsShader(u32* cmd, u32 size, const u32* vs_regs, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetVs(cmd, size, vs_regs, modifier, false);
}

s32 sceGnmUpdateVsShader(u32* cmd, u32 size, const u32* vs_regs, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetVs(cmd, size, vs_regs, modifier, true);
}

s32 sceGnmSetEsShader(u32* cmd, u32 size, const u32* es_regs, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    u32 resource1 = 0;
    // This stage has no context registers, so the two program pairs make up the whole command: 8
    // dwords and a filler of 12.
    if (!StageArgsValid(cmd, size, EsDwords, es_regs, ModifierRule::A, modifier, resource1)) {
        return GnmError::Refused;
    }
    Writer writer{cmd};
    WriteProgram(writer, EsProgramLow, EsResource1, es_regs, resource1);
    writer.FillTo(cmd, EsDwords);
    return 0;
}

s32 sceGnmSetLsShader(u32* cmd, u32 size, const u32* ls_regs, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    u32 resource1 = 0;
    if (!StageArgsValid(cmd, size, LsDwords, ls_regs, ModifierRule::B, modifier, resource1)) {
        return GnmError::Refused;
    }
    Writer writer{cmd};
    writer.ShPair(LsProgramLow, ls_regs[0], 0);
    // regs[3] reaches LsResource2 twice, alone here and again as the second half of the next pair.
    // The extra packet makes the command 4 + 3 + 4 + 12 = 23 dwords.
    writer.ShOne(LsResource2, ls_regs[3]);
    writer.ShPair(LsResource1, resource1, ls_regs[3]);
    writer.FillTo(cmd, LsDwords);
    return 0;
}

s32 sceGnmSetGsShader(u32* cmd, u32 size, const u32* gs_regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetGs(cmd, size, gs_regs, false);
}

s32 sceGnmUpdateGsShader(u32* cmd, u32 size, const u32* gs_regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetGs(cmd, size, gs_regs, true);
}

s32 sceGnmSetHsShader(u32* cmd, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetHs(cmd, size, hs_regs, ls_hs_config, false);
}

s32 sceGnmUpdateHsShader(u32* cmd, u32 size, const u32* hs_regs, u32 ls_hs_config) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetHs(cmd, size, hs_regs, ls_hs_config, true);
}

s32 sceGnmSetPsShader(u32* cmd, u32 size, const u32* ps_regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetPs(cmd, size, ps_regs, false, false);
}

s32 sceGnmSetPsShader350(u32* cmd, u32 size, const u32* ps_regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // Differs from sceGnmSetPsShader only for a null array, where it also enables the four colour
    // channels.
    return SetPs(cmd, size, ps_regs, false, true);
}

s32 sceGnmUpdatePsShader(u32* cmd, u32 size, const u32* ps_regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetPs(cmd, size, ps_regs, true, false);
}

s32 sceGnmUpdatePsShader350(u32* cmd, u32 size, const u32* ps_regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetPs(cmd, size, ps_regs, true, true);
}

s32 sceGnmSetCsShader(u32* cmd, u32 size, const u32* cs_regs) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // Modifier 0 keeps the array's resource word as it is.
    return SetCs(cmd, size, cs_regs, 0);
}

s32 sceGnmSetCsShaderWithModifier(u32* cmd, u32 size, const u32* cs_regs, u32 modifier) {
    LOG_TRACE(Lib_GnmDriver, "called");
    return SetCs(cmd, size, cs_regs, modifier);
}

s32 sceGnmSetEmbeddedVsShader(u32* cmd, u32 size, u32 shader_id, u32) {
    LOG_TRACE(Lib_GnmDriver, "called");
    // The id is tested before the space, so an unknown shader gives Failed even with a null
    // command pointer. The modifier is ignored.
    if (shader_id != 0) {
        LOG_ERROR(Lib_GnmDriver, "Unknown shader id {}", shader_id);
        return GnmError::Failed;
    }
    // The space is the game's to reserve; refuse what would not hold the command.
    if (cmd == nullptr || size < VsDwords) {
        return GnmError::Refused;
    }
    const ProgramAddress address = EmbeddedShaderAddress(EmbeddedShader::FullViewportVs);
    const auto regs = EmbeddedVsRegs(address);
    // The result can be dropped: space, array, modifier and the zero high part already meet every
    // check SetVs makes.
    SetVs(cmd, size, regs.data(), 0, false);
    // Must follow SetVs, which has just written zero into this dword.
    cmd[ProgramHighDword] = address.high;
    return 0;
}

s32 sceGnmSetEmbeddedPsShader(u32* cmd, u32 size, u32 shader_id, u32) {
    LOG_TRACE(Lib_GnmDriver, "called");
    if (shader_id > MaxEmbeddedPsId) {
        LOG_ERROR(Lib_GnmDriver, "Unknown shader id {}", shader_id);
        return GnmError::Failed;
    }
    // Tested here because SetPs's own refusal is not looked at below, and the patch of the high
    // part would then write through a null or short space.
    if (cmd == nullptr || size < PsDwords) {
        return GnmError::Refused;
    }
    const ProgramAddress address = EmbeddedShaderAddress(
        shader_id == 0 ? EmbeddedShader::ZeroColorPs : EmbeddedShader::ZeroColorRgPs);
    const auto regs = EmbeddedPsRegs(shader_id, address);
    // The array is never null here, so the unbind path is not taken and the last flag has no
    // effect.
    SetPs(cmd, size, regs.data(), false, false);
    cmd[ProgramHighDword] = address.high;
    return 0;
}

} // namespace Libraries::GnmDriver
