// The passes the recompiler's driver runs over a translated program. Each
// changes the program in place and is a free function in a file of its own in
// this folder. They run on the translating thread and share nothing.
#pragma once

#include <span>
#include <unordered_set>
#include <utility>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"

namespace Shader {
struct Info;
struct Profile;
struct RuntimeInfo;
} // namespace Shader

namespace Shader::IR {
class IREmitter;
struct Program;
} // namespace Shader::IR

namespace Shader::Optimization {

class InvocationDependence;

// Folds constant expressions and instructions that undo their argument's
// producer, in one walk over `blocks` from the last to the first (the driver
// passes the post order, so definitions are seen before their uses). A folded
// instruction has its uses redirected and becomes Void in its block; no block
// is created or emptied. Operations without a defined result stay unfolded.
void ConstantPropagationPass(IR::BlockList& blocks);

// Unlinks from the blocks of `program.post_order_blocks` every instruction
// that no instruction with an effect needs, directly or through arguments and
// phi operands, and every Void instruction. Blocks, their order and control
// flow stay; the remaining instructions keep their order.
void DeadCodeEliminationPass(IR::Program& program);

// Replaces every register, flag, goto-variable and virtual-register read in
// the blocks of `program.post_order_blocks` by the value that reaches it,
// with phis at joins (each records the variable it stands for). Writes stay
// in place for dead-code elimination; phis merging one value are removed.
void SsaRewritePass(IR::Program& program);

// After restructuring: routes every value whose definition no longer
// dominates a use through a new virtual register (written right after the
// definition, read right before the use) for the next SsaRewritePass.
void SsaRepairPass(IR::Program& program);

// Export, local and geometry shaders: ring and LDS accesses between stages
// become attribute writes and per-vertex attribute reads; a geometry
// shader's outputs go where its copy shader would export them.
void RingAccessElimination(IR::Program& program, const RuntimeInfo& runtime_info);

// Hull and domain shaders: finds the tessellation constants V#, records its
// location in the Info, reads the constants into the runtime information,
// replaces the reads of the control-point strides by their values and tags
// each LDS access with the region (input or output control points, patch
// constants) its address depends on. Runs constant propagation after.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info);

// Hull shaders, after the preprocessing: LDS reads and writes become control
// point and patch accesses, tessellation-factor buffer stores become patch
// writes, and a pass-through shader copies its input control point out.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);

// Domain shaders, after the preprocessing: LDS reads become output control
// point and patch reads.
void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info);

// Replaces each ReadLane at a constant lane by the value written into that
// lane by WriteLane, through new phis where the write flows through control
// flow; reads whose lane content cannot be followed stay.
void ReadLaneEliminationPass(IR::Program& program);

// For a vertex shader: appends the clip-planes buffer, and when user clip
// planes are enabled and the shader writes the whole position but no clip
// distance of its own, writes each enabled plane's distance after the last
// position write.
void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info);

// Moves a unary operation shared by all outside inputs of a strongly
// connected group of phis behind the group, and merges groups of one shape
// over the same inputs.
void PhiSimplificationPass(IR::Program& program);

// Replaces InverseBallot of masks built from Ballot, bitwise logic, selects,
// phis and constants by the boolean logic they stand for.
void InverseBallotEliminationPass(IR::Program& program);

// Expands MaskedBitCount32, FPCmpClass32 (exactly, for any mask) and bit
// extracts of the packed ancillary value, whose own read then becomes 0.
void LowerHardwareIntrinsics(IR::Program& program);

// Turns every phi back into a read of the register it stands for, or of a
// new virtual register written at the end of each predecessor.
void LowerPhisToRegsPass(IR::Program& program);

// Fragment shaders: nudges interpolated parameters that are floored,
// truncated or converted to integers so that values just short of an
// integer reach it; prints a notice for the first 32 changed programs.
void InterpolatedIntegerPass(IR::Program& program);

// Compute shaders on hosts that cannot declare shared memory in several
// types at once: 16-bit shared accesses become 32-bit ones (a 16-bit write
// updates its half of the word with two atomics), and 64-bit loads and writes
// become two 32-bit ones unless a 64-bit shared atomic needs the width.
void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile);

// Compute shaders whose shared memory the host cannot hold, or holds only in
// one width while several remain: every shared access becomes the same
// access on a storage buffer appended to the Info, each workgroup in its own
// slice. A 64-bit access without a buffer form fails the translation.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile);

// 64-invocation compute workgroups on hosts that need it: workgroup barriers
// between shared writes and reads in uniform control flow, and after
// regions whose control flow depends on the invocation.
void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile);

// Compute shaders on hosts whose subgroups hold fewer invocations than the
// guest's 64-lane wave: ballots whose masks are read, lane reads at a fixed
// lane and the lower-lanes mask work on the whole wave, exchanged through
// shared memory the pass reserves behind the guest's; only in blocks every
// invocation reaches.
void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile);
// The blocks of the structured program outside loops and outside ifs whose
// condition depends on the invocation; none when the structure is unbalanced.
std::unordered_set<const IR::Block*> FindUniformBlocks(
    const IR::AbstractSyntaxList& syntax_list, const InvocationDependence& depends_on_invocation);

// Turns every LoadBufferFormatF32 and StoreBufferFormatF32 into raw buffer
// accesses with the unpacking, packing, number conversion and component
// selects of the format the instruction or its descriptor names. A format
// the lowering cannot express fails the translation.
void LowerBufferFormatToRaw(IR::Program& program);
// Lowers one such instruction of `block`.
void LowerBufferFormatInst(IR::Block& block, IR::Inst& inst, const Info& info);

// For hosts without 64-bit floats: every F64 operation becomes its F32 twin,
// F32-F64 conversions disappear and the double packing opcodes become
// explicit narrowing and widening of the IEEE layouts. Expects no phis.
void LowerFp64ToFp32(IR::Program& program);
// The binary64 bits of `value` (F32) as a U32x2 (low word, high word).
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& value);

// Gives every distinct dword the shader reads through the resource-table
// pointer chains rooted in its user data a slot of the flat buffer (its flat
// offset, 16 on), generates the walker that copies them there and refreshes
// the Info's flat buffer. Reads it cannot flatten keep flat offset 0. Throws
// TranslationError when the walker code buffer is full.
void FlattenExtendedUserdataPass(IR::Program& program);
// The same, from `candidates`: with their blocks, in block and instruction
// order, every ReadConst and ReadConstBuffer of the program, among any other
// instructions.
void FlattenExtendedUserdataPass(IR::Program& program,
                                 std::span<const std::pair<IR::Block*, IR::Inst*>> candidates);
// ReadConst and ReadConstBuffer: the reads flattening looks at.
bool IsConstantRead(IR::Opcode op);

// Records in the program's Info which features the final program uses and
// appends the flat buffer, and with direct memory access on the page-table
// and fault buffers, when constant reads need them.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);
// Records what one instruction uses.
void Visit(Info& info, const IR::Inst& inst);

} // namespace Shader::Optimization

namespace Shader {

// Fragment shaders with emulated clip distances: reads four distances from
// one more input parameter and discards the fragment when any is below zero.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info);

} // namespace Shader
