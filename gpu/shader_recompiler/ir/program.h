// A translated shader program: its structured control flow, its blocks in
// syntax-list order and in post order. It owns only these lists; blocks and
// instructions belong to the translation's pools.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader {
struct Info;
}

namespace Shader::IR {

struct Program {
    AbstractSyntaxList syntax_list;
    BlockList blocks;
    BlockList post_order_blocks;
    // The decoded guest instructions the program was translated from.
    std::vector<Gcn::GcnInst> ins_list;
    // Next index for virtual registers made by phi lowering and SSA repair.
    u32 next_virtual_reg = 0;
    Info* info = nullptr;
};

// When shader dumping is on, writes the program's blocks and its syntax list
// to "<stage>_<hash>.<suffix>irprogram.txt" and "...asl.txt" in the dump
// directory. A file that cannot be opened or written is logged and skipped;
// dumping never stops a translation.
void DumpProgram(const Program& program, const Info& info, const std::string& suffix = {});

} // namespace Shader::IR
