// The structured control flow of a program: a list of nodes that the
// structuring pass builds and the backend walks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;
class Inst;

class AbstractSyntaxNode {
public:
    enum class Type : u32 {
        Block = 0,
        If = 1,
        EndIf = 2,
        Loop = 3,
        Repeat = 4,
        Break = 5,
        Return = 6,
        Unreachable = 7,
    };

    union Data {
        IR::Block* block{};
        struct {
            U1 cond;
            IR::Block* body;
            IR::Block* merge;
        } if_node;
        struct {
            IR::Block* merge;
        } end_if;
        struct {
            IR::Block* body;
            IR::Block* continue_block;
            IR::Block* merge;
        } loop;
        struct {
            U1 cond;
            IR::Block* loop_header;
            IR::Block* merge;
        } repeat;
        struct {
            U1 cond;
            IR::Block* merge;
            IR::Block* skip;
        } break_node;
    };

    Data data{};
    Type type{};
};
static_assert(sizeof(AbstractSyntaxNode::Data) == 4 * sizeof(u64));

using AbstractSyntaxList = std::vector<AbstractSyntaxNode>;

// One line of syntax-list text, without the line end. The blocks and
// conditions it names must already be numbered by the block dumps.
std::string DumpASLNode(const AbstractSyntaxNode& node,
                        const std::map<const Block*, std::size_t>& block_numbers,
                        const std::map<const Inst*, std::size_t>& inst_numbers);

} // namespace Shader::IR
