// What the shader-resource-table flattening pass and its walker generator
// share during one run: value numbers, the canonical read of each number,
// the reads made through each pointer, and the slot counter. Private to the
// compiling thread; discarded when the pass returns.
#pragma once

#include <map>
#include <unordered_map>
#include <unordered_set>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/srt_gvn_table.h"
#include "shader_recompiler/ir/value.h"

namespace Shader {
struct Info;
}

namespace Shader::Optimization {

// Immediates first, by unsigned payload; then instructions by block address
// and, within a block, by their place in it.
struct OffsetKeyLess {
    bool operator()(const IR::Value& a, const IR::Value& b) const;
};

// The reads made through one pointer, by offset key.
using UseList = std::map<IR::Value, IR::Inst*, OffsetKeyLess>;

// Slot numbers start past the stage's user-data words; 0 means unflattened.
inline constexpr u16 FirstWalkerSlot = 16;
// The flat buffer, user data included, is addressed with 16 bits.
inline constexpr u32 MaxFlatBufferWords = 0xFFFF;

struct SrtPassState {
    // The first instruction registered under the value number of `inst`,
    // after registering `inst` when the number has none.
    IR::Inst* CanonicalInstruction(IR::Inst* inst);

    SrtGvnTable gvn_table;
    std::unordered_map<u32, IR::Inst*> canonical;
    std::unordered_map<const IR::Inst*, UseList> use_lists;
    std::map<u32, IR::Inst*> roots; // user-data register -> canonical GetUserData
    u16 next_slot = FirstWalkerSlot;
    bool slots_exhausted = false; // the one error line was logged
    boost::container::small_vector<IR::Inst*, 32> collected_reads;
    std::unordered_set<const IR::Inst*> visited; // of the offset scans, for the whole run
};

// The flat offset of a ReadConst or ReadConstBuffer.
u16 GetFlatbufOffset(const IR::Inst* inst);
void SetFlatbufOffset(IR::Inst* inst, u16 offset);

// Emits the walker of the pointer graph in `state`, appends it to the
// process-wide walker code, sets `info.srt_info` and gives every read it
// copies its slot. Throws TranslationError when the walker code is full.
void GenerateSrtProgram(Info& info, SrtPassState& state);

} // namespace Shader::Optimization
