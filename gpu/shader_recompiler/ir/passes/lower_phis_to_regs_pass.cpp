// Before the program is restructured, every phi goes back to being a read of
// the register it stands for; a phi that stands for none gets a virtual
// register of its own, written at the end of each predecessor.
#include <algorithm>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::RegTagKind;

// The read that stands for `phi`, emitted in front of it.
IR::Value LoadForRegType(IR::Program& program, IR::Inst& phi) {
    IR::IREmitter ir{phi};
    const IR::RegTag& tag = phi.GetRegTag();
    switch (tag.kind) {
    case RegTagKind::ScalarReg:
        return ir.GetScalarReg(static_cast<IR::ScalarReg>(tag.index));
    case RegTagKind::VectorReg:
        return ir.GetVectorReg(static_cast<IR::VectorReg>(tag.index));
    case RegTagKind::Scc:
        return ir.GetScc();
    case RegTagKind::Exec:
        return ir.GetExec();
    case RegTagKind::VccLo:
        return ir.GetVccLo();
    case RegTagKind::VccHi:
        return ir.GetVccHi();
    case RegTagKind::M0:
        return ir.GetM0();
    case RegTagKind::VirtualReg:
        return ir.GetVirtualReg({tag.index, static_cast<IR::Type>(tag.extra)});
    case RegTagKind::None: {
        const IR::VirtualReg reg{program.next_virtual_reg++, phi.Type()};
        for (std::size_t i = 0; i < phi.NumArgs(); ++i) {
            IR::Block* const predecessor = phi.PhiBlock(i);
            IR::IREmitter{*predecessor}.SetVirtualReg(reg, phi.Arg(i));
        }
        return ir.GetVirtualReg(reg);
    }
    default:
        UNREACHABLE_MSG("Unknown reg type {}", static_cast<u32>(tag.kind));
    }
}

} // namespace

void LowerPhisToRegsPass(IR::Program& program) {
    std::vector<IR::Inst*> phis;
    for (auto it = program.post_order_blocks.rbegin(); it != program.post_order_blocks.rend();
         ++it) {
        for (IR::Inst& inst : **it) {
            if (inst.GetOpcode() == IR::Opcode::Void) {
                continue;
            }
            if (inst.GetOpcode() != IR::Opcode::Phi) {
                break;
            }
            inst.SetMarked(inst.GetRegTag().kind != RegTagKind::None);
            phis.push_back(&inst);
        }
    }
    // A phi of a register goes without a trace, as a read of the register:
    // only a use outside such phis needs a read. Constant propagation
    // leaves most phis used by other phis alone, and a read nothing uses
    // would make the next rewrite build phis again for it. A phi of no
    // register stores its operands, so its uses count.
    for (IR::Inst* const phi : phis) {
        const bool needs_read = std::ranges::any_of(
            phi->Uses(), [](const IR::Use& use) { return !use.user->IsMarked(); });
        if (needs_read) {
            phi->ReplaceUsesWith(LoadForRegType(program, *phi));
        } else {
            phi->Invalidate();
        }
        // Out of the list, so that the passes up to dead-code elimination do
        // not walk it; a block's last instruction stays for the barrier pass.
        IR::Block& block = *phi->GetParent();
        const auto it = IR::Block::InstructionList::s_iterator_to(*phi);
        if (std::next(it) != block.end()) {
            block.Instructions().erase(it);
        }
    }
    for (IR::Inst* const phi : phis) {
        phi->SetMarked(false);
    }
}

} // namespace Shader::Optimization
