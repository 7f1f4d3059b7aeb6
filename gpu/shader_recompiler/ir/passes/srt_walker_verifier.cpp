/*
 * Accepts a byte sequence as walker code only if each instruction matches a fixed table of forms
 * and keeps the rules of a small model of the stack and of rdi. VerifyWalkerCode decodes from the
 * first byte to the ret, MatchForm turns the operands into shapes and finds the form, and
 * WalkerModel then checks displacements and pairs pushes with pops. None of the forms branches, so
 * the order of decoding is the order of execution and one straight pass is enough. The model also
 * records the highest flat-buffer word, which becomes the footprint.
 */
#include "shader_recompiler/ir/passes/srt_walker_verifier.h"

#include <algorithm>
#include <array>
#include <vector>

#include <Zydis/Zydis.h>

#include "common/decoder.h"
#include "common/singleton.h"
#include "shader_recompiler/ir/passes/srt_pass_state.h"
#include "shader_recompiler/ir/passes/srt_walker_code.h"

namespace Shader::Optimization {
namespace {

// Root pointers are read from user-data registers 0 to 15.
constexpr s64 MaxRootByteOffset = 15 * 4;
constexpr u8 NearRet = 0xC3;

// The operand shapes walker code uses.
enum class Operand : u8 {
    Rdi,
    R10,
    R10d,
    Rcx,
    Ecx,
    Edx,
    Cl,
    Rsp,
    Imm,
    Guest64, // [rdi + displacement] or [rdi + r10]
    Guest32,
    Flat32,  // [rsi + displacement]: a flat-buffer word
    Stack32, // [rsp]: the value pushed last
};

// What an instruction does to the stack.
enum class Stack : u8 { None, PushRdi, PushValue, PopRdi, PopValue, DropValue };

// A form with fewer than three operands leaves the rest at zero, which reads as Rdi, so only the
// first count entries mean anything.
struct Form {
    ZydisMnemonic mnemonic;
    std::array<Operand, 3> operands;
    u8 count;
    Stack stack = Stack::None;
};

using enum Operand;

// Every form the generator emits; d is always r10d.
constexpr std::array Forms{
    Form{ZYDIS_MNEMONIC_PUSH, {Rdi}, 1, Stack::PushRdi},
    Form{ZYDIS_MNEMONIC_PUSH, {R10}, 1, Stack::PushValue},
    Form{ZYDIS_MNEMONIC_POP, {Rdi}, 1, Stack::PopRdi},
    Form{ZYDIS_MNEMONIC_POP, {R10}, 1, Stack::PopValue},
    Form{ZYDIS_MNEMONIC_POP, {Rcx}, 1, Stack::PopValue},
    Form{ZYDIS_MNEMONIC_ADD, {Rsp, Imm}, 2, Stack::DropValue},
    Form{ZYDIS_MNEMONIC_MOV, {Rdi, Guest64}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {R10d, Guest32}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {R10, Imm}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {R10d, Flat32}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {Flat32, R10d}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {R10d, R10d}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {R10d, Imm}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {Ecx, R10d}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {Ecx, Imm}, 2},
    Form{ZYDIS_MNEMONIC_MOV, {Edx, Imm}, 2},
    Form{ZYDIS_MNEMONIC_AND, {Rdi, R10}, 2},
    Form{ZYDIS_MNEMONIC_AND, {R10d, Imm}, 2},
    Form{ZYDIS_MNEMONIC_AND, {R10d, Stack32}, 2},
    Form{ZYDIS_MNEMONIC_AND, {Stack32, Edx}, 2},
    Form{ZYDIS_MNEMONIC_ADD, {R10d, Imm}, 2},
    Form{ZYDIS_MNEMONIC_ADD, {R10d, Stack32}, 2},
    Form{ZYDIS_MNEMONIC_OR, {R10d, Imm}, 2},
    Form{ZYDIS_MNEMONIC_OR, {R10d, Stack32}, 2},
    Form{ZYDIS_MNEMONIC_XOR, {R10d, Imm}, 2},
    Form{ZYDIS_MNEMONIC_XOR, {R10d, Stack32}, 2},
    Form{ZYDIS_MNEMONIC_SUB, {R10d, Imm}, 2},
    Form{ZYDIS_MNEMONIC_NEG, {R10d}, 1},
    Form{ZYDIS_MNEMONIC_NOT, {R10d}, 1},
    Form{ZYDIS_MNEMONIC_IMUL, {R10d, R10d, Imm}, 3},
    Form{ZYDIS_MNEMONIC_IMUL, {R10d, Stack32}, 2},
    Form{ZYDIS_MNEMONIC_SHL, {R10d, Imm}, 2},
    Form{ZYDIS_MNEMONIC_SHL, {R10d, Cl}, 2},
    Form{ZYDIS_MNEMONIC_SHL, {Edx, Cl}, 2},
    Form{ZYDIS_MNEMONIC_SHR, {R10d, Imm}, 2},
    Form{ZYDIS_MNEMONIC_SHR, {R10d, Cl}, 2},
    Form{ZYDIS_MNEMONIC_SHR, {Stack32, Cl}, 2},
    Form{ZYDIS_MNEMONIC_CMP, {R10d, Ecx}, 2},
    Form{ZYDIS_MNEMONIC_CMP, {R10d, Stack32}, 2},
    Form{ZYDIS_MNEMONIC_CMOVNBE, {R10d, Ecx}, 2},
    Form{ZYDIS_MNEMONIC_CMOVNBE, {R10d, Stack32}, 2},
    Form{ZYDIS_MNEMONIC_CMOVB, {R10d, Ecx}, 2},
    Form{ZYDIS_MNEMONIC_CMOVB, {R10d, Stack32}, 2},
    Form{ZYDIS_MNEMONIC_DEC, {Edx}, 1},
};

// Width matters: r10 and r10d are different shapes. A register without a shape refuses the whole
// instruction. That includes rsi, so no accepted instruction can change the base of the flat
// buffer.
std::optional<Operand> RegisterShape(ZydisRegister reg) {
    switch (reg) {
    case ZYDIS_REGISTER_RDI:
        return Rdi;
    case ZYDIS_REGISTER_R10:
        return R10;
    case ZYDIS_REGISTER_R10D:
        return R10d;
    case ZYDIS_REGISTER_RCX:
        return Rcx;
    case ZYDIS_REGISTER_ECX:
        return Ecx;
    case ZYDIS_REGISTER_EDX:
        return Edx;
    case ZYDIS_REGISTER_CL:
        return Cl;
    case ZYDIS_REGISTER_RSP:
        return Rsp;
    default:
        return std::nullopt;
    }
}

// Sorts a memory operand by base register and size. Only rdi, rsi and rsp serve as bases, so
// absolute and rip-relative addresses get no shape. Both DS and SS pass the segment test because
// SS is the default segment for an rsp base.
std::optional<Operand> MemoryShape(const ZydisDecodedOperand& operand) {
    const auto& mem = operand.mem;
    // A segment override would reach thread or other memory instead.
    if (mem.type != ZYDIS_MEMOP_TYPE_MEM ||
        (mem.segment != ZYDIS_REGISTER_DS && mem.segment != ZYDIS_REGISTER_SS)) {
        return std::nullopt;
    }
    const bool dword = operand.size == 32;
    if (mem.base == ZYDIS_REGISTER_RDI) {
        const bool no_index = mem.index == ZYDIS_REGISTER_NONE;
        // The indexed form is exactly [rdi + r10]; [rdi + r10 + 8] or a scaled index is refused.
        const bool r10_index = mem.index == ZYDIS_REGISTER_R10 && mem.scale == 1 &&
                               mem.disp.value == 0;
        if (!no_index && !r10_index) {
            return std::nullopt;
        }
        return dword ? std::optional{Guest32}
                     : (operand.size == 64 ? std::optional{Guest64} : std::nullopt);
    }
    // From here on only plain 32-bit accesses are left: flat-buffer words and the pushed value
    // take no index.
    if (mem.index != ZYDIS_REGISTER_NONE || !dword) {
        return std::nullopt;
    }
    if (mem.base == ZYDIS_REGISTER_RSI) {
        return Flat32;
    }
    if (mem.base == ZYDIS_REGISTER_RSP && mem.disp.value == 0) {
        return Stack32;
    }
    return std::nullopt;
}

std::optional<Operand> Shape(const ZydisDecodedOperand& operand) {
    switch (operand.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER:
        return RegisterShape(operand.reg.value);
    case ZYDIS_OPERAND_TYPE_IMMEDIATE:
        return Imm;
    case ZYDIS_OPERAND_TYPE_MEMORY:
        return MemoryShape(operand);
    default:
        return std::nullopt;
    }
}

// Finds the table entry with the same mnemonic and operand shapes, or null. Guest shapes stand
// only as sources in the table, so mov [rdi + 4], r10d matches nothing and guest memory is not
// written. The result points into the constant table and stays valid.
const Form* MatchForm(const ZydisDecodedInstruction& instruction,
                      const ZydisDecodedOperand* operands) {
    std::array<Operand, 3> shapes{};
    // Visible operands leave out the hidden ones, such as the stack memory a push writes, so push
    // rdi counts one.
    const u8 count = instruction.operand_count_visible;
    if (count > shapes.size()) {
        return nullptr;
    }
    for (u8 i = 0; i < count; ++i) {
        const std::optional<Operand> shape = Shape(operands[i]);
        if (!shape) {
            return nullptr;
        }
        shapes[i] = *shape;
    }
    const auto found = std::ranges::find_if(Forms, [&](const Form& form) {
        return form.mnemonic == instruction.mnemonic && form.count == count &&
               std::equal(shapes.begin(), shapes.begin() + count, form.operands.begin());
    });
    return found != Forms.end() ? &*found : nullptr;
}

// Follows the walker's stack and what rdi holds, instruction by instruction.
class WalkerModel {
public:
    // Applies one matched instruction to the model, or returns false when it breaks a rule; the
    // caller must then give up, as the state may be half updated. For push rdi, mov rdi, [rdi +
    // 8], mov [rsi + 64], r10d, pop rdi: the push saves the user-data mark, the load clears it,
    // the store raises flat_words to 17, and the pop restores the mark and empties the stack.
    bool Step(const Form& form, const ZydisDecodedOperand* operands) {
        // Operands are checked against the state before the instruction: mov rdi, [rdi + 8] still
        // reads through the user data, and only afterwards does rdi count as a loaded pointer.
        for (u8 i = 0; i < form.count; ++i) {
            if (!CheckOperand(form.operands[i], operands[i])) {
                return false;
            }
        }
        if (form.mnemonic == ZYDIS_MNEMONIC_MOV && form.operands[0] == Rdi) {
            rdi_holds_user_data = false;
        }
        // The address mask applies to loaded pointers only.
        if (form.mnemonic == ZYDIS_MNEMONIC_AND && form.operands[0] == Rdi &&
            rdi_holds_user_data) {
            return false;
        }
        switch (form.stack) {
        case Stack::None:
            return true;
        case Stack::PushRdi:
            stack.push_back({true, rdi_holds_user_data});
            return true;
        case Stack::PushValue:
            stack.push_back({false, false});
            return true;
        case Stack::PopRdi:
            // Only a slot pushed from rdi may return to rdi. Otherwise a computed value would
            // become a base address.
            if (stack.empty() || !stack.back().saved_rdi) {
                return false;
            }
            rdi_holds_user_data = stack.back().user_data;
            stack.pop_back();
            return true;
        case Stack::DropValue:
            // One slot is 8 bytes. Any other amount would move rsp away from the stack modelled
            // here.
            if (operands[1].imm.value.u != 8) {
                return false;
            }
            // Dropping a value obeys the same rule as popping it: the top must not be a saved rdi.
            [[fallthrough]];
        case Stack::PopValue:
            if (!TopIsValue()) {
                return false;
            }
            stack.pop_back();
            return true;
        }
        return false;
    }

    // Must hold at the ret, which takes its target from the top of the stack: a push left over
    // would be used as the return address.
    bool Balanced() const {
        return stack.empty();
    }
    u32 FlatWords() const {
        return flat_words;
    }

private:
    struct Slot {
        bool saved_rdi;  // else a value of an offset computation
        bool user_data;  // the saved rdi held the user-data pointer
    };

    bool TopIsValue() const {
        return !stack.empty() && !stack.back().saved_rdi;
    }

    bool CheckOperand(Operand shape, const ZydisDecodedOperand& operand) {
        switch (shape) {
        case Guest64:
        case Guest32:
            // A loaded pointer may be used with any displacement or with r10 as index, since a
            // guest address has no bounds to check against.
            if (!rdi_holds_user_data) {
                return true;
            }
            // Through the user data only the root pointers are read.
            return shape == Guest64 && operand.mem.index == ZYDIS_REGISTER_NONE &&
                   operand.mem.disp.value >= 0 && operand.mem.disp.value <= MaxRootByteOffset &&
                   operand.mem.disp.value % 4 == 0;
        case Flat32: {
            const s64 bytes = operand.mem.disp.value;
            // The displacement must be a whole word within the largest flat buffer: -4 and 6 are
            // refused, while 8 is word 2 and makes the footprint at least 3 words. Reads count as
            // well as writes.
            if (bytes < 0 || bytes % 4 != 0 || bytes / 4 >= MaxFlatBufferWords) {
                return false;
            }
            flat_words = std::max(flat_words, static_cast<u32>(bytes / 4) + 1);
            return true;
        }
        case Stack32:
            // Some forms write to [rsp], so the top must be a pushed value. This keeps them off a
            // saved rdi and, with an empty stack, off the return address.
            return TopIsValue();
        default:
            return true;
        }
    }

    // One entry per 8-byte push, the latest at the back; the return address below them is not
    // modelled.
    std::vector<Slot> stack;
    // A walker is entered with the user-data pointer in rdi.
    bool rdi_holds_user_data = true;
    u32 flat_words = 0;
};

} // namespace

std::optional<WalkerFootprint> VerifyWalkerCode(std::span<const u8> code) {
    Common::DecoderImpl& decoder = *Common::Singleton<Common::DecoderImpl>::Instance();
    WalkerModel model;
    for (std::size_t at = 0; at < code.size();) {
        ZydisDecodedInstruction instruction;
        std::array<ZydisDecodedOperand, ZYDIS_MAX_OPERAND_COUNT> operands;
        // Limited to the bytes left, so an instruction cut off at the end fails to decode instead
        // of being read past the span.
        const u64 length = std::min<u64>(WalkerCode::MaxX86InstructionBytes, code.size() - at);
        if (!ZYAN_SUCCESS(decoder.decodeInstruction(instruction, operands.data(),
                                                    const_cast<u8*>(code.data() + at), length))) {
            return std::nullopt;
        }
        at += instruction.length;
        // The length test refuses a ret with a stack adjustment or a prefix, and the byte test
        // refuses the one-byte far return.
        if (instruction.mnemonic == ZYDIS_MNEMONIC_RET) {
            // Only the plain near return, as the last byte.
            const bool last = at == code.size() && instruction.length == 1 && code.back() == NearRet;
            if (!last || !model.Balanced()) {
                return std::nullopt;
            }
            return WalkerFootprint{model.FlatWords()};
        }
        const Form* const form = MatchForm(instruction, operands.data());
        if (form == nullptr || !model.Step(*form, operands.data())) {
            return std::nullopt;
        }
    }
    // Empty code ends up here too, as the loop never runs.
    return std::nullopt; // no ret
}

} // namespace Shader::Optimization
