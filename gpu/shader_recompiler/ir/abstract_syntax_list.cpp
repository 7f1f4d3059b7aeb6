/*
 * Turns one node of the syntax list into a line of text, with blocks written as $n and conditions
 * as %n. The node's type picks the member of the data union to read, and two small lookups turn
 * its pointers into numbers. The numbers come from the caller's maps, which are only read here, so
 * a block or condition missing from them hits an assertion instead of getting a new number.
 */
#include "shader_recompiler/ir/abstract_syntax_list.h"

#include <fmt/format.h>

#include "common/assert.h"

namespace Shader::IR {

std::string DumpASLNode(const AbstractSyntaxNode& node,
                        const std::map<const Block*, std::size_t>& block_numbers,
                        const std::map<const Inst*, std::size_t>& inst_numbers) {
    const auto block = [&](const Block* b) {
        const auto it = block_numbers.find(b);
        ASSERT(it != block_numbers.end());
        return it->second;
    };
    const auto cond = [&](const Value& value) {
        // An immediate has no instruction to look up, so it is mapped to end() and fails the
        // assertion below; GetInst is called only for values that have one.
        const auto it = value.IsImmediate() ? inst_numbers.end()
                                            : inst_numbers.find(value.GetInst());
        ASSERT(it != inst_numbers.end());
        return it->second;
    };
    const auto& data = node.data;
    // Only the union member that matches the type may be read. Return and Unreachable use none.
    switch (node.type) {
    case AbstractSyntaxNode::Type::Block:
        return fmt::format("Block: ${}", block(data.block));
    case AbstractSyntaxNode::Type::If:
        return fmt::format("If: cond = %{}, body = ${}, merge = ${}", cond(data.if_node.cond),
                           block(data.if_node.body), block(data.if_node.merge));
    case AbstractSyntaxNode::Type::EndIf:
        return fmt::format("EndIf: merge = ${}", block(data.end_if.merge));
    case AbstractSyntaxNode::Type::Loop:
        return fmt::format("Loop: body = ${}, continue = ${}, merge = ${}", block(data.loop.body),
                           block(data.loop.continue_block), block(data.loop.merge));
    case AbstractSyntaxNode::Type::Repeat:
        return fmt::format("Repeat: cond = %{}, header = ${}, merge = ${}",
                           cond(data.repeat.cond), block(data.repeat.loop_header),
                           block(data.repeat.merge));
    case AbstractSyntaxNode::Type::Break:
        return fmt::format("Break: cond = %{}, merge = ${}, skip = ${}",
                           cond(data.break_node.cond), block(data.break_node.merge),
                           block(data.break_node.skip));
    case AbstractSyntaxNode::Type::Return:
        return "Return";
    case AbstractSyntaxNode::Type::Unreachable:
        return "Unreachable";
    default:
        UNREACHABLE();
    }
}

} // namespace Shader::IR
