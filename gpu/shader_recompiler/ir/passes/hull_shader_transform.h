// What the tessellation passes share to classify and address the LDS
// accesses through which a tessellated draw's local, hull and domain stages
// pass control points and patch constants. The game's shaders compute those
// LDS addresses from a small constants buffer (TessConstants); these helpers
// find that buffer, tag each LDS access with the region its address depends
// on, and turn an address into vertex, attribute and component.
#pragma once

#include <optional>
#include <vector>

#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {

enum class AttributeRegionKind : u32 {
    InputControlPoint = 0,
    OutputControlPoint = 1,
    PatchConstant = 2,
};

// Where a TessConstants V# lies: with base_register == UserDataSharp its four
// words are the user-data registers from `offset` on; otherwise they are read
// through the 64-bit pointer whose low half is user-data register
// `base_register`, at dword `offset`.
struct TessSharpLocation {
    static constexpr u32 UserDataSharp = 104;

    u32 base_register;
    u32 offset;

    bool operator==(const TessSharpLocation&) const = default;
};

// Where the V# of a ReadConstBuffer comes from, judged by its first word
// only; none when it is neither a user-data register nor a constant read at
// an immediate offset through a user-data pointer.
std::optional<TessSharpLocation> FindTessConstantsSharp(const IR::Inst& read_const_buffer);

// Tags the LDS accesses whose address depends on a tessellation-constant read
// by adding a region number to their flags. One walker serves one run of the
// tessellation pre-processing: the phis it passes are remembered across
// walks, so an access reached in a later walk through another operand of a
// phi than before is known to mix regions.
class TessConstantUseWalker {
public:
    // One walk: every use of `constant_read`, with a walk number of its own.
    void WalkUsersOfTessConstant(const IR::Inst& constant_read, u32 region);

    // Visits one use (user, operand index) of a walked value and everything
    // depending on it. Throws TranslationError when it reaches an LDS access
    // through an ambiguous phi, or takes more steps than a shader can need.
    void WalkUsersOfTessConstantHelper(IR::Inst* user, u32 operand_index, u32 region,
                                       bool ambiguous);

private:
    struct PhiVisit {
        u32 operand_index;
        u32 walk;
    };

    tsl::robin_map<const IR::Inst*, PhiVisit> phis;
    u32 walk = 1;
};

// The region of a LoadSharedU32/U64 or WriteSharedU32/U64 from its tag. A
// hull shader whose output control point is laid out as its input (one output
// point, equal strides, TessConstants word 3 zero) keeps its outputs in the
// patch-constant region. Throws TranslationError for a tag that mixes
// regions.
AttributeRegionKind GetAttributeRegionKind(const IR::Inst& access, SwStage stage,
                                           const RuntimeInfo& runtime_info);

// True when `value` is visibly k times something: k itself, a product with a
// factor that is, or a 24-bit extract (how 24-bit multiplies are translated)
// of one.
bool IsMultipleOf(const IR::Value& value, u32 k);

// Appends to `rest`, left to right, the terms of the IAdd32 tree `address`
// that are not multiples of `stride`; true when at least one term was.
bool SplitStrideTerms(const IR::Value& address, u32 stride, std::vector<IR::U32>& rest);

// `address` without its multiples of `stride`, summed anew in front of the
// emitter's insertion point; `address` itself when it has none.
IR::U32 StripStrideMultiples(const IR::U32& address, u32 stride, IR::IREmitter& ir);

// Reads the generic tessellation attribute at LDS byte `address`, for
// control points `stride` bytes apart, 16 bytes per attribute and 4 per
// component: the output form for a hull shader's own outputs. `second_word`
// reads the second dword of a 64-bit access.
IR::F32 ReadTessAttribute(const IR::U32& address, u32 stride, IR::IREmitter& ir,
                          bool second_word, bool output);

} // namespace Shader::Optimization
