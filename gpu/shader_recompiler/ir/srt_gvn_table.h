// Value numbering for the shader-resource-table flattening pass: equal
// expressions over the reads, user-data registers and offset operations that
// address the table get one number, so that a dword read twice through equal
// pointers is copied once. There is no normalisation: operand order counts.
#pragma once

#include <unordered_map>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

class SrtGvnTable {
public:
    using InstVector = boost::container::small_vector<u32, 8>;

    // The number of `value`: recorded, else computed for an instruction or
    // the next free number for anything else.
    u32 LookupValueNumber(const IR::Value& value);
    // Numbers an instruction that has no number yet.
    u32 ComputeInstValueNumber(const IR::Inst* inst);

    static u32 HashInstVector(const InstVector& vector);

private:
    struct ValueHash {
        std::size_t operator()(const IR::Value& value) const {
            return static_cast<std::size_t>(value.Hash());
        }
    };
    struct InstVectorHash {
        std::size_t operator()(const InstVector& vector) const {
            return HashInstVector(vector);
        }
    };

    u32 NextNumber() {
        return next_number++;
    }

    std::unordered_map<IR::Value, u32, ValueHash> value_numbers;
    std::unordered_map<InstVector, u32, InstVectorHash> inst_numbers;
    u32 next_number = 0;
};

// The twelve 32-bit operations a walker can compute offsets with.
bool IsOffsetOperation(IR::Opcode op);

// The opcodes numbered by their arguments rather than one by one: the reads
// and the offset operations the walker can compute.
bool IsArgHashInst(const IR::Inst& inst);

} // namespace Shader::Optimization
