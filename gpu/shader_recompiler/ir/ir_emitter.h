// The typed builder through which the translator and the passes create IR.
// Each builder checks its operands, picks the opcode that fits their types
// and inserts the instruction before the insertion point, which never moves:
// consecutive builders' instructions appear in call order. A builder that
// rejects its operands creates nothing and ends the process (a broken
// invariant of its caller).
#pragma once

#include <concepts>
#include <cstddef>
#include <source_location>
#include <span>
#include <type_traits>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace AmdGpu {
// The fixed underlying type makes this opaque declaration complete enough to pass the enum by
// value, so the pack and unpack signatures below need no header for it. The full definition must
// keep u32 as its underlying type, or the two declarations conflict.
enum class NumberFormat : u32;
}

namespace Shader::IR {

// The two floats that the 2x16 unpacks make and the packs take, and the two
// words of a 64-bit integer.
using F32x2 = TypedValue<Type::F32x2>;
using U32x2 = TypedValue<Type::U32x2>;

// The whole state is a block pointer and a position in it, so a copy is an independent cursor into
// the same block and owns nothing. Builders come in two kinds: forms that take wide types such as
// F32F64, U32U64 or Value, and forms whose operand types already fix the opcode. The inline
// builders here all end in Emit, directly or through a helper, and the results refer to the
// instructions it creates.
class IREmitter {
public:
    // Without a block: it must be given one before it builds anything.
    IREmitter() = default;
    // Appends to the end of `block`.
    explicit IREmitter(Block& block_) : block{&block_}, insertion_point{block_.end()} {}
    // Inserts before `inst`, in its block.
    explicit IREmitter(Inst& inst)
        : block{inst.GetParent()}, insertion_point{Block::InstructionList::s_iterator_to(inst)} {}
    // The iterator must belong to `block_`, as nothing here compares the two. Passing end() gives
    // the same appending cursor as the constructor that takes only a block.
    IREmitter(Block& block_, Block::iterator insertion_point_)
        : block{&block_}, insertion_point{insertion_point_} {}

    // Not owned, and null after default construction. Emit dereferences it without a test, so set
    // it together with the insertion point before the first builder call.
    Block* block{};
    // Names the instruction that new ones go in front of. If that instruction is taken out of the
    // list, the iterator no longer marks a usable place, so give the emitter a new position before
    // building again.
    Block::iterator insertion_point;

    // Immediates: no instruction is created. Inline, as the translator asks
    // for constants with nearly every operand.
    [[nodiscard]] U1 Imm1(bool value) const {
        return U1{Value{value}};
    }
    // The argument narrows silently before the body sees it: a run-time int of 300 arrives as 44,
    // that is 300 - 256. Range checks belong to the caller.
    [[nodiscard]] U8 Imm8(u8 value) const {
        return U8{Value{value}};
    }
    // The same narrowing applies at 16 bits, so 70000 would arrive as 4464.
    [[nodiscard]] U16 Imm16(u16 value) const {
        return U16{Value{value}};
    }
    [[nodiscard]] U32 Imm32(u32 value) const {
        return U32{Value{value}};
    }
    // Integer values carry no sign in their type, so a negative constant is kept as its
    // two's-complement bits: -1 becomes the U32 0xFFFFFFFF. Where the sign matters, the opcode or
    // an is_signed argument supplies it.
    [[nodiscard]] U32 Imm32(s32 value) const {
        return U32{Value{static_cast<u32>(value)}};
    }
    // The argument's C++ type decides the immediate's IR type: 1.0f gives an F32, while the u32
    // 0x3F800000 gives a U32 with the same bits. A double literal such as 1.0 is ambiguous between
    // the three overloads, so write the f suffix.
    [[nodiscard]] F32 Imm32(f32 value) const {
        return F32{Value{value}};
    }
    // A plain int literal converts equally well to u64, s64 and f64, so a call such as Imm64(1) is
    // ambiguous. Give the constant one of those types explicitly.
    [[nodiscard]] U64 Imm64(u64 value) const {
        return U64{Value{value}};
    }
    // An s32 variable has to be widened to s64 by the caller to reach this overload. The widening
    // extends the sign, so -1 ends up as 64 set bits rather than 0x00000000FFFFFFFF.
    [[nodiscard]] U64 Imm64(s64 value) const {
        return U64{Value{static_cast<u64>(value)}};
    }
    [[nodiscard]] F64 Imm64(f64 value) const {
        return F64{Value{value}};
    }

    // U32<-F32, F32<-U32, U16<-F16, F16<-U16 and U32<-U1 (1 or 0).
    template <typename Dest, typename Source>
    [[nodiscard]] Dest BitCast(const Source& value);

    // Control markers and timing.
    U1 ConditionRef(const U1& value);
    void Prologue();
    void Epilogue();
    void Discard();
    void Discard(const U1& cond);
    void Barrier();
    void WorkgroupMemoryBarrier();
    void DeviceMemoryBarrier();
    void EmitVertex();
    void EmitPrimitive();
    [[nodiscard]] U64 Memtime();

    // At most four format arguments; the format text must outlive the program.
    void DebugPrint(const char* format, boost::container::small_vector<Value, 5> format_args);

    // Guest registers and state bits. GetScalarReg<F32> and GetVectorReg<F32>
    // read the register and cast its bits, both instructions in one call:
    // float sources are read all the time.
    [[nodiscard]] U32 GetScalarReg(IR::ScalarReg reg);
    // The general template serves U32 only. F32 has an explicit specialization further down, and
    // any other type stops at the static_assert. The inner call names no template argument, and T
    // cannot be deduced from `reg`, so it reaches the plain overload instead of recursing.
    template <typename T>
    [[nodiscard]] T GetScalarReg(IR::ScalarReg reg) {
        static_assert(std::is_same_v<T, U32>);
        return GetScalarReg(reg);
    }
    [[nodiscard]] U32 GetVectorReg(IR::VectorReg reg);
    // Works as the scalar template does: U32 forwards to the plain overload and F32 is specialized
    // below.
    template <typename T>
    [[nodiscard]] T GetVectorReg(IR::VectorReg reg) {
        static_assert(std::is_same_v<T, U32>);
        return GetVectorReg(reg);
    }
    void SetScalarReg(IR::ScalarReg reg, const U32F32& value);
    void SetVectorReg(IR::VectorReg reg, const U32F32& value);
    [[nodiscard]] U32 GetUserData(IR::ScalarReg reg);
    // The static type says nothing about what the register holds, unlike the scalar and vector
    // reads, which are U32. Code that needs a particular type has to look at the returned value's
    // type.
    [[nodiscard]] Value GetVirtualReg(IR::VirtualReg reg);
    void SetVirtualReg(IR::VirtualReg reg, const Value& value);
    [[nodiscard]] U1 GetGotoVariable(u32 id);
    void SetGotoVariable(u32 id, const U1& value);
    [[nodiscard]] U1 GetScc();
    // EXEC, like SCC, is a single boolean here, while VCC is read and written as two 32-bit
    // halves. To get a mask over lanes, pass this value to Ballot.
    [[nodiscard]] U1 GetExec();
    [[nodiscard]] U32 GetVccLo();
    [[nodiscard]] U32 GetVccHi();
    [[nodiscard]] U32 GetM0();
    void SetScc(const U1& value);
    void SetExec(const U1& value);
    void SetVccLo(const U32& value);
    void SetVccHi(const U32& value);
    void SetM0(const U32& value);
    [[nodiscard]] U32 GetPcLo(const U32& value);

    // Shader interface attributes and tessellation values.
    [[nodiscard]] F32 GetAttribute(IR::Attribute attribute, u32 comp = 0, u32 index = 0);
    [[nodiscard]] U32 GetAttributeU32(IR::Attribute attribute, u32 comp = 0);
    [[nodiscard]] U1 GetAttributeU1(IR::Attribute attribute, u32 comp = 0);
    void SetAttribute(IR::Attribute attribute, const F32& value, u32 comp = 0);
    [[nodiscard]] F32 GetPatch(IR::Patch patch);
    void SetPatch(IR::Patch patch, const F32& value);
    [[nodiscard]] F32 GetTessGenericAttribute(const U32& vertex_index, const U32& attr_index,
                                              const U32& comp_index);
    [[nodiscard]] F32 ReadTcsGenericOuputAttribute(const U32& vertex_index,
                                                   const U32& attr_index,
                                                   const U32& comp_index);
    // The value comes first here, whereas SetAttribute and SetPatch take it after the attribute.
    // The two indices share the type U32, so the compiler does not notice them being swapped.
    void SetTcsGenericAttribute(const F32& value, const U32& attr_index, const U32& comp_index);

    // Lane (wave) operations.
    [[nodiscard]] U32 LaneId();
    [[nodiscard]] U32 WarpId();
    [[nodiscard]] U32 QuadBroadcast(const U32& value, const U32& index);
    [[nodiscard]] U32 Shuffle(const U32& value, const U32& index);
    [[nodiscard]] U32 ShuffleXor(const U32& value, const U32& mask);
    // The value of the lowest lane whose EXEC bit `exec` holds (every lane's
    // without one).
    [[nodiscard]] U32 ReadFirstLane(const U32& value);
    [[nodiscard]] U32 ReadFirstLane(const U32& value, const U1& exec);
    [[nodiscard]] U32 ReadLane(const U32& value, const U32& lane);
    // The three parameters are all U32, so a wrong order still compiles. The existing value comes
    // first, then the value to write, then the lane that receives it.
    [[nodiscard]] U32 WriteLane(const U32& value, const U32& write_value, const U32& lane);
    [[nodiscard]] U64 Ballot(const U1& bit);
    // Takes the U64 that Ballot returns, as InverseBallot does. Such a mask does not fit one guest
    // register, whose setters take 32-bit values, so storing it means splitting it with
    // UnpackUint2x32 and writing two registers.
    [[nodiscard]] U32 BallotFindLsb(const U64& mask);
    [[nodiscard]] U1 InverseBallot(const U64& mask);
    [[nodiscard]] U1 GroupAny(const U1& value);

    // A translator branch condition as a boolean expression.
    [[nodiscard]] U1 Condition(IR::Condition cond);

    // Constant data.
    [[nodiscard]] U32 ReadConst(const Value& base, const U32& offset);
    [[nodiscard]] U32 ReadConstBuffer(const Value& handle, const U32& index,
                                      BufferInstInfo info);

    // Shared memory and the global data share (gds: flags word 1).
    [[nodiscard]] Value LoadShared(int bit_size, bool is_signed, const U32& offset,
                                   bool is_gds = false);
    void WriteShared(int bit_size, const Value& value, const U32& offset, bool is_gds = false);
    [[nodiscard]] U32U64 SharedAtomicIAdd(const U32& address, const U32U64& data,
                                          bool is_gds = false);
    [[nodiscard]] U32U64 SharedAtomicISub(const U32& address, const U32U64& data,
                                          bool is_gds = false);
    [[nodiscard]] U32U64 SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed,
                                          bool is_gds = false);
    [[nodiscard]] U32U64 SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed,
                                          bool is_gds = false);
    [[nodiscard]] U32U64 SharedAtomicAnd(const U32& address, const U32U64& data,
                                         bool is_gds = false);
    [[nodiscard]] U32U64 SharedAtomicOr(const U32& address, const U32U64& data,
                                        bool is_gds = false);
    [[nodiscard]] U32U64 SharedAtomicXor(const U32& address, const U32U64& data,
                                         bool is_gds = false);
    // The new data precedes the value to compare with, and the buffer and image forms keep that
    // order. Both have the same type, so a swapped pair compiles and exchanges under the wrong
    // condition.
    [[nodiscard]] U32U64 SharedAtomicCmpSwap(const U32& address, const U32U64& data,
                                             const U32U64& cmp_value, bool is_gds = false);
    // The result and bound type T is U32 or U64. Increment wraps to 0 past
    // the bound; decrement wraps to the bound below 0 or from above it.
    template <typename T = U32>
    [[nodiscard]] T SharedAtomicInc(const U32& address, const T& bound, bool is_gds = false);
    // T is deduced from `bound`, so a U64 bound selects the 64-bit form without naming it. There
    // is no general body, so a bound of the wide type U32U64 would find no definition. With a
    // bound of 5, a stored 3 becomes 2, while both 0 and 9 become 5.
    template <typename T = U32>
    [[nodiscard]] T SharedAtomicDec(const U32& address, const T& bound, bool is_gds = false);
    [[nodiscard]] U32 DataAppend(const U32& counter);
    [[nodiscard]] U32 DataConsume(const U32& counter);

    // Buffers. The info record's low word becomes the flags word.
    [[nodiscard]] U8 LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info);
    [[nodiscard]] U16 LoadBufferU16(const Value& handle, const Value& address,
                                    BufferInstInfo info);
    // The element count is a run-time argument, so the static type cannot express the shape of the
    // result. That is why the 32-bit loads return a plain Value while the U8, U16 and U64 loads
    // return typed ones.
    [[nodiscard]] Value LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                                      BufferInstInfo info);
    [[nodiscard]] Value LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                                      BufferInstInfo info);
    [[nodiscard]] U64 LoadBufferU64(const Value& handle, const Value& address,
                                    BufferInstInfo info);
    [[nodiscard]] Value LoadBufferFormat(const Value& handle, const Value& address,
                                         BufferInstInfo info);
    void StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                       BufferInstInfo info);
    void StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                        BufferInstInfo info);
    void StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                        const Value& data, BufferInstInfo info);
    void StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                        const Value& data, BufferInstInfo info);
    void StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                        BufferInstInfo info);
    void StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                           BufferInstInfo info);

    // Buffer atomics. Forms without a 64-bit opcode reject 64-bit values.
    [[nodiscard]] Value BufferAtomicIAdd(const Value& handle, const Value& address,
                                         const Value& value, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicISub(const Value& handle, const Value& address,
                                         const Value& value, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicIMin(const Value& handle, const Value& address,
                                         const Value& value, bool is_signed,
                                         BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicIMax(const Value& handle, const Value& address,
                                         const Value& value, bool is_signed,
                                         BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicFMin(const Value& handle, const Value& address,
                                         const Value& value, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicFMax(const Value& handle, const Value& address,
                                         const Value& value, BufferInstInfo info);
    // The bound is statically U32 here and in BufferAtomicDec. The other buffer atomics take their
    // operand as a Value, whose type is known only when the instruction is built.
    [[nodiscard]] Value BufferAtomicInc(const Value& handle, const Value& address,
                                        const U32& bound, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicDec(const Value& handle, const Value& address,
                                        const U32& bound, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicAnd(const Value& handle, const Value& address,
                                        const Value& value, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicOr(const Value& handle, const Value& address,
                                       const Value& value, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicXor(const Value& handle, const Value& address,
                                        const Value& value, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicSwap(const Value& handle, const Value& address,
                                         const Value& value, BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicCmpSwap(const Value& handle, const Value& address,
                                            const Value& value, const Value& cmp_value,
                                            BufferInstInfo info);
    [[nodiscard]] Value BufferAtomicFCmpSwap(const Value& handle, const Value& address,
                                             const Value& value, const Value& cmp_value,
                                             BufferInstInfo info);

    // Images.
    [[nodiscard]] Value ImageHandle(const Value& image_descriptor,
                                    const Value& sampler_descriptor);
    // Unlike the other sampling builders, which take one handle, this takes the image and sampler
    // handles apart and the address as four separate values.
    [[nodiscard]] Value ImageSampleRaw(const Value& image_handle, const Value& sampler_handle,
                                       const Value& address1, const Value& address2,
                                       const Value& address3, const Value& address4,
                                       TextureInstInfo info);
    [[nodiscard]] Value ImageSampleImplicitLod(const Value& handle, const Value& coords,
                                               const F32& bias, const Value& offset,
                                               TextureInstInfo info);
    [[nodiscard]] Value ImageSampleExplicitLod(const Value& handle, const Value& coords,
                                               const F32& lod, const Value& offset,
                                               TextureInstInfo info);
    [[nodiscard]] Value ImageSampleDrefImplicitLod(const Value& handle, const Value& coords,
                                                   const F32& dref, const F32& bias,
                                                   const Value& offset, TextureInstInfo info);
    [[nodiscard]] Value ImageSampleDrefExplicitLod(const Value& handle, const Value& coords,
                                                   const F32& dref, const F32& lod,
                                                   const Value& offset, TextureInstInfo info);
    [[nodiscard]] Value ImageGather(const Value& handle, const Value& coords, const Value& offset,
                                    TextureInstInfo info);
    // The offset comes before the depth reference here, the reverse of the ImageSampleDref forms.
    [[nodiscard]] Value ImageGatherDref(const Value& handle, const Value& coords,
                                        const Value& offset, const F32& dref,
                                        TextureInstInfo info);
    [[nodiscard]] Value ImageGradient(const Value& handle, const Value& coords,
                                      const Value& derivatives_dx, const Value& derivatives_dy,
                                      const Value& offset, const F32& lod_clamp,
                                      TextureInstInfo info);
    [[nodiscard]] Value ImageQueryDimension(const Value& handle, const U32& lod,
                                            const U1& skip_mips, TextureInstInfo info);
    [[nodiscard]] Value ImageQueryLod(const Value& handle, const Value& coords,
                                      TextureInstInfo info);
    // The level and the multisampling operand are both U32 and sit side by side, here and in
    // ImageWrite, so an exchange of the two is not caught by the compiler.
    [[nodiscard]] Value ImageRead(const Value& handle, const Value& coords, const U32& lod,
                                  const U32& multisampling, TextureInstInfo info);
    void ImageWrite(const Value& handle, const Value& coords, const U32& lod,
                    const U32& multisampling, const Value& color, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicIAdd(const Value& handle, const Value& coords,
                                        const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicSMin(const Value& handle, const Value& coords,
                                        const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicUMin(const Value& handle, const Value& coords,
                                        const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicIMin(const Value& handle, const Value& coords,
                                        const Value& value, bool is_signed, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicSMax(const Value& handle, const Value& coords,
                                        const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicUMax(const Value& handle, const Value& coords,
                                        const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicIMax(const Value& handle, const Value& coords,
                                        const Value& value, bool is_signed, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicFMax(const Value& handle, const Value& coords,
                                        const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicFMin(const Value& handle, const Value& coords,
                                        const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicInc(const Value& handle, const Value& coords,
                                       const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicDec(const Value& handle, const Value& coords,
                                       const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicAnd(const Value& handle, const Value& coords,
                                       const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicOr(const Value& handle, const Value& coords,
                                      const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicXor(const Value& handle, const Value& coords,
                                       const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicExchange(const Value& handle, const Value& coords,
                                            const Value& value, TextureInstInfo info);
    [[nodiscard]] Value ImageAtomicCmpSwap(const Value& handle, const Value& coords,
                                           const Value& value, const Value& cmp_value,
                                           TextureInstInfo info);
    [[nodiscard]] F32 CubeFaceIndex(const Value& cube_coords);

    // Vectors of 32-bit elements.
    [[nodiscard]] Value CompositeConstruct(const Value& e1, const Value& e2);
    // Elements that are all statically U32 or all F32: the opcode is known
    // without looking at their types.
    [[nodiscard]] F32x2 CompositeConstruct(const F32& e1, const F32& e2);
    [[nodiscard]] U32x2 CompositeConstruct(const U32& e1, const U32& e2);
    [[nodiscard]] Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3);
    [[nodiscard]] Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3,
                                           const Value& e4);
    // All elements must be of one deduced type. With a mix of U32 and F32, deduction fails and the
    // call goes to the Value overload above. The result is a plain Value, as this header names
    // typed vectors for two elements only.
    template <typename T>
        requires(std::same_as<T, U32> || std::same_as<T, F32>)
    [[nodiscard]] Value CompositeConstruct(const T& e1, const T& e2, const T& e3) {
        // The test is a compile-time constant, so no choice is left at run time. The constraint
        // makes the second branch right: a T that is not U32 can only be F32.
        return Emit(std::same_as<T, U32> ? Opcode::CompositeConstructU32x3
                                         : Opcode::CompositeConstructF32x3,
                    {e1, e2, e3});
    }
    template <typename T>
        requires(std::same_as<T, U32> || std::same_as<T, F32>)
    [[nodiscard]] Value CompositeConstruct(const T& e1, const T& e2, const T& e3, const T& e4) {
        // As with three elements, the opcode must agree with both T and the number of operands in
        // the list. A new element type would need the constraint and this choice changed together.
        return Emit(std::same_as<T, U32> ? Opcode::CompositeConstructU32x4
                                         : Opcode::CompositeConstructF32x4,
                    {e1, e2, e3, e4});
    }
    [[nodiscard]] Value CompositeConstruct(std::span<const Value> elements);
    [[nodiscard]] Value CompositeExtract(const Value& vector, std::size_t element);
    // The two-element results of the 2x16 unpacks land in this overload, so each half comes out as
    // an F32 with no cast and no type lookup.
    [[nodiscard]] F32 CompositeExtract(const F32x2& vector, std::size_t element);
    [[nodiscard]] U32 CompositeExtract(const U32x2& vector, std::size_t element);
    [[nodiscard]] Value CompositeInsert(const Value& vector, const Value& object,
                                        std::size_t element);
    // Indices count the elements of both vectors, the first vector's first.
    [[nodiscard]] Value CompositeShuffle(const Value& vector1, const Value& vector2,
                                         std::size_t a, std::size_t b);
    // With two vectors of three elements the indices run from 0 to 5. Indices 0, 4, 2 take the
    // first vector's element 0, the second's element 1 and the first's element 2.
    [[nodiscard]] Value CompositeShuffle(const Value& vector1, const Value& vector2,
                                         std::size_t a, std::size_t b, std::size_t c);
    [[nodiscard]] Value CompositeShuffle(const Value& vector1, const Value& vector2,
                                         std::size_t a, std::size_t b, std::size_t c,
                                         std::size_t d);

    [[nodiscard]] Value Select(const U1& condition, const Value& true_value,
                               const Value& false_value);
    // Both values statically U32 or both F32: no type lookup.
    template <typename T>
        requires(std::same_as<T, U32> || std::same_as<T, F32>)
    [[nodiscard]] T Select(const U1& condition, const T& true_value, const T& false_value) {
        // The operands go in as condition, true value, false value. A call with one U32 and one
        // F32 cannot deduce T and goes to the Value overload instead.
        return Emit<T>(std::same_as<T, U32> ? Opcode::SelectU32 : Opcode::SelectF32,
                       {condition, true_value, false_value});
    }

    // Packing.
    [[nodiscard]] U64 PackUint2x32(const Value& vector);
    // The typed pair feeds the U32x2 overload of CompositeExtract, so the words of a 64-bit value
    // can be taken out as U32 without looking at types.
    [[nodiscard]] U32x2 UnpackUint2x32(const U64& value);
    [[nodiscard]] F64 PackDouble2x32(const Value& vector);
    [[nodiscard]] U32x2 UnpackDouble2x32(const F64& value);
    [[nodiscard]] U32 Pack2x16(AmdGpu::NumberFormat number_format, const Value& vector);
    [[nodiscard]] F32x2 Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value);
    [[nodiscard]] U32 Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector);
    [[nodiscard]] Value Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value);
    [[nodiscard]] U32 Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector);
    [[nodiscard]] Value Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value);
    [[nodiscard]] U32 Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector);
    [[nodiscard]] Value Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value);

    // Conversions; widths are in bits.
    [[nodiscard]] U32 ConvertFToS(std::size_t bitsize, const F32F64& value);
    [[nodiscard]] U32 ConvertFToU(std::size_t bitsize, const F32F64& value);
    [[nodiscard]] U32 ConvertFToI(std::size_t bitsize, bool is_signed, const F32F64& value);
    // The destination width comes first. Both widths are plain sizes, so an exchanged pair
    // compiles: 32, 16 asks for a 32-bit float from a 16-bit integer, while 16, 32 asks for the
    // opposite widths.
    [[nodiscard]] F32F64 ConvertSToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                                     const Value& value);
    [[nodiscard]] F32F64 ConvertUToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                                     const Value& value);
    [[nodiscard]] F32F64 ConvertIToF(std::size_t dest_bitsize, std::size_t src_bitsize,
                                     bool is_signed, const Value& value);
    [[nodiscard]] UAny UConvert(std::size_t result_bitsize, const UAny& value);
    [[nodiscard]] U32 SConvert(std::size_t result_bitsize, const UAny& value);
    [[nodiscard]] F16F32F64 FPConvert(std::size_t result_bitsize, const F16F32F64& value);

    // Float arithmetic.
    // Each builder of a width-generic set has a form for operands that are
    // all statically F32 (or U32 below): it knows its opcode without looking
    // at their types.
    [[nodiscard]] F32F64 FPAdd(const F32F64& a, const F32F64& b);
    // A template rather than a plain F32 overload, since deduction allows no implicit conversion:
    // it takes part only when both arguments are exactly F32. If either one is an F32F64,
    // deduction fails and the wide form above is used. The other typed forms with this constraint
    // rely on the same rule.
    template <std::same_as<F32> T>
    [[nodiscard]] F32 FPAdd(const T& a, const T& b) {
        return Emit<F32>(Opcode::FPAdd32, {a, b});
    }
    [[nodiscard]] F32 FPSub(const F32F64& a, const F32F64& b);
    [[nodiscard]] F32F64 FPMul(const F32F64& a, const F32F64& b);
    template <std::same_as<F32> T>
    [[nodiscard]] F32 FPMul(const T& a, const T& b) {
        return Emit<F32>(Opcode::FPMul32, {a, b});
    }
    [[nodiscard]] F32F64 FPDiv(const F32F64& a, const F32F64& b);
    template <std::same_as<F32> T>
    [[nodiscard]] F32 FPDiv(const T& a, const T& b) {
        return Emit<F32>(Opcode::FPDiv32, {a, b});
    }
    [[nodiscard]] F32F64 FPFma(const F32F64& a, const F32F64& b, const F32F64& c);
    // All three operands must be exactly F32. A single F32F64 among them sends the call to the
    // wide form, whose F32F64 result then has to be narrowed by the caller.
    template <std::same_as<F32> T>
    [[nodiscard]] F32 FPFma(const T& a, const T& b, const T& c) {
        return Emit<F32>(Opcode::FPFma32, {a, b, c});
    }
    [[nodiscard]] F32F64 FPAbs(const F32F64& value);
    // With one operand the constraint alone decides between the forms: an F32F64 argument fails it
    // even when it holds a 32-bit float at run time.
    template <std::same_as<F32> T>
    [[nodiscard]] F32 FPAbs(const T& value) {
        return Emit<F32>(Opcode::FPAbs32, {value});
    }
    [[nodiscard]] F32F64 FPNeg(const F32F64& value);
    template <std::same_as<F32> T>
    [[nodiscard]] F32 FPNeg(const T& value) {
        return Emit<F32>(Opcode::FPNeg32, {value});
    }
    [[nodiscard]] F32F64 FPAbsNeg(const F32F64& value, bool abs, bool neg);
    [[nodiscard]] F32 FPCos(const F32& value);
    [[nodiscard]] F32 FPSin(const F32& value);
    [[nodiscard]] F32 FPExp2(const F32& value);
    [[nodiscard]] F32 FPLog2(const F32& value);
    [[nodiscard]] F32 FPSqrt(const F32& value);
    [[nodiscard]] F32 FPPow(const F32& base, const F32& exponent);
    [[nodiscard]] F32 FPLdexp(const F32& value, const U32& exponent);
    [[nodiscard]] F32F64 FPRecip(const F32F64& value);
    [[nodiscard]] F32F64 FPRecipSqrt(const F32F64& value);
    [[nodiscard]] F32F64 FPSaturate(const F32F64& value);
    [[nodiscard]] F32F64 FPClamp(const F32F64& value, const F32F64& min_value,
                                 const F32F64& max_value);
    [[nodiscard]] F32F64 FPRoundEven(const F32F64& value);
    [[nodiscard]] F32F64 FPFloor(const F32F64& value);
    [[nodiscard]] F32F64 FPCeil(const F32F64& value);
    [[nodiscard]] F32F64 FPTrunc(const F32F64& value);
    [[nodiscard]] F32F64 FPFract(const F32F64& value);
    [[nodiscard]] F32F64 FPFrexpSig(const F32F64& value);
    [[nodiscard]] U32 FPFrexpExp(const F32F64& value);
    [[nodiscard]] F32F64 FPMax(const F32F64& a, const F32F64& b);
    template <std::same_as<F32> T>
    [[nodiscard]] F32 FPMax(const T& a, const T& b) {
        return Emit<F32>(Opcode::FPMax32, {a, b});
    }
    [[nodiscard]] F32F64 FPMin(const F32F64& a, const F32F64& b);
    template <std::same_as<F32> T>
    [[nodiscard]] F32 FPMin(const T& a, const T& b) {
        return Emit<F32>(Opcode::FPMin32, {a, b});
    }
    // The three-operand forms exist for 32-bit floats only.
    [[nodiscard]] F32 FPMinTri(const F32F64& a, const F32F64& b, const F32F64& c);
    [[nodiscard]] F32 FPMaxTri(const F32F64& a, const F32F64& b, const F32F64& c);
    [[nodiscard]] F32 FPMedTri(const F32F64& a, const F32F64& b, const F32F64& c);
    [[nodiscard]] U1 FPCmpClass32(const F32& value, const U32& op);

    // Float comparisons and classification.
    [[nodiscard]] U1 FPEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    // Each of the six float comparisons defaults to ordered, so a caller that wants the unordered
    // form must pass false explicitly.
    [[nodiscard]] U1 FPNotEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    [[nodiscard]] U1 FPLessThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    [[nodiscard]] U1 FPGreaterThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    [[nodiscard]] U1 FPLessThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    [[nodiscard]] U1 FPGreaterThanEqual(const F32F64& lhs, const F32F64& rhs,
                                        bool ordered = true);
    [[nodiscard]] U1 FPIsNan(const F32F64& value);
    [[nodiscard]] U1 FPIsInf(const F32F64& value);
    // True when neither operand is NaN / when either is.
    [[nodiscard]] U1 FPOrdered(const F32F64& lhs, const F32F64& rhs);
    [[nodiscard]] U1 FPUnordered(const F32F64& lhs, const F32F64& rhs);

    // Integer arithmetic and bit operations.
    [[nodiscard]] U32U64 IAdd(const U32U64& a, const U32U64& b);
    // No sign flag is needed, since two's-complement addition gives the same bits for signed and
    // unsigned operands: 5 plus 0xFFFFFFFF wraps to 4, which is also 5 + (-1).
    template <std::same_as<U32> T>
    [[nodiscard]] U32 IAdd(const T& a, const T& b) {
        return Emit<U32>(Opcode::IAdd32, {a, b});
    }
    [[nodiscard]] Value IAddCarry(const U32& a, const U32& b);
    [[nodiscard]] U32U64 ISub(const U32U64& a, const U32U64& b);
    template <std::same_as<U32> T>
    [[nodiscard]] U32 ISub(const T& a, const T& b) {
        return Emit<U32>(Opcode::ISub32, {a, b});
    }
    [[nodiscard]] U32U64 IMul(const U32U64& a, const U32U64& b);
    template <std::same_as<U32> T>
    [[nodiscard]] U32 IMul(const T& a, const T& b) {
        return Emit<U32>(Opcode::IMul32, {a, b});
    }
    // Unlike the low word that IMul gives, the high word depends on the sign. For 0xFFFFFFFF times
    // 2 it is 1 when unsigned, but 0xFFFFFFFF when the first operand is read as -1. Leaving out
    // the flag means unsigned, as it does for IDiv and IMod.
    [[nodiscard]] U32 IMulHi(const U32& a, const U32& b, bool is_signed = false);
    [[nodiscard]] U32 IDiv(const U32& a, const U32& b, bool is_signed = false);
    [[nodiscard]] U32 IMod(const U32& a, const U32& b, bool is_signed = false);
    [[nodiscard]] U32U64 INeg(const U32U64& value);
    [[nodiscard]] U32 IAbs(const U32& value);
    // A shift by an immediate 0 returns `base` and creates nothing.
    [[nodiscard]] U32U64 ShiftLeftLogical(const U32U64& base, const U32& shift);
    [[nodiscard]] U32U64 ShiftRightLogical(const U32U64& base, const U32& shift);
    [[nodiscard]] U32U64 ShiftRightArithmetic(const U32U64& base, const U32& shift);
    // Only the base takes part in deduction; the shift count is U32 for both widths. As the result
    // can be the base itself, do not treat it as a fresh instruction, for instance by changing it
    // in place.
    template <std::same_as<U32> T>
    [[nodiscard]] U32 ShiftLeftLogical(const T& base, const U32& shift) {
        return Shift32(Opcode::ShiftLeftLogical32, base, shift);
    }
    template <std::same_as<U32> T>
    [[nodiscard]] U32 ShiftRightLogical(const T& base, const U32& shift) {
        return Shift32(Opcode::ShiftRightLogical32, base, shift);
    }
    template <std::same_as<U32> T>
    [[nodiscard]] U32 ShiftRightArithmetic(const T& base, const U32& shift) {
        return Shift32(Opcode::ShiftRightArithmetic32, base, shift);
    }
    [[nodiscard]] U32U64 BitwiseAnd(const U32U64& a, const U32U64& b);
    template <std::same_as<U32> T>
    [[nodiscard]] U32 BitwiseAnd(const T& a, const T& b) {
        return Emit<U32>(Opcode::BitwiseAnd32, {a, b});
    }
    [[nodiscard]] U32U64 BitwiseOr(const U32U64& a, const U32U64& b);
    template <std::same_as<U32> T>
    [[nodiscard]] U32 BitwiseOr(const T& a, const T& b) {
        return Emit<U32>(Opcode::BitwiseOr32, {a, b});
    }
    [[nodiscard]] U32U64 BitwiseXor(const U32U64& a, const U32U64& b);
    template <std::same_as<U32> T>
    [[nodiscard]] U32 BitwiseXor(const T& a, const T& b) {
        return Emit<U32>(Opcode::BitwiseXor32, {a, b});
    }
    // The offset and count stay U32 when the base and the inserted value are 64 bits wide.
    [[nodiscard]] U32U64 BitFieldInsert(const U32U64& base, const U32U64& insert,
                                        const U32& offset, const U32& count);
    // The base and the inserted value are deduced together, so both must be exactly U32 for this
    // form to be chosen. The offset and count play no part in the choice.
    template <std::same_as<U32> T>
    [[nodiscard]] U32 BitFieldInsert(const T& base, const T& insert, const U32& offset,
                                     const U32& count) {
        return Emit<U32>(Opcode::BitFieldInsert32, {base, insert, offset, count});
    }
    [[nodiscard]] U32 BitFieldExtract(const U32& base, const U32& offset, const U32& count,
                                      bool is_signed = false);
    [[nodiscard]] U32 BitReverse(const U32& value);
    [[nodiscard]] U32 BitCount(const U32U64& value);
    [[nodiscard]] U32U64 BitwiseNot(const U32U64& value);
    [[nodiscard]] U32 MaskedBitCount(const U32& a, const U32& b, bool flag);
    [[nodiscard]] U32 FindSMsb(const U32& value);
    [[nodiscard]] U32 FindUMsb(const U32U64& value);
    [[nodiscard]] U32 FindILsb(const U32U64& value);
    [[nodiscard]] U32 SMin(const U32& a, const U32& b);
    [[nodiscard]] U32 UMin(const U32& a, const U32& b);
    // The flag has no default in the IMin, IMax and IMed families, so each caller has to state the
    // signedness. The S and U forms carry it in their names instead.
    [[nodiscard]] U32 IMin(const U32& a, const U32& b, bool is_signed);
    [[nodiscard]] U32 SMax(const U32& a, const U32& b);
    [[nodiscard]] U32 UMax(const U32& a, const U32& b);
    [[nodiscard]] U32 IMax(const U32& a, const U32& b, bool is_signed);
    [[nodiscard]] U32 SMinTri(const U32& a, const U32& b, const U32& c);
    [[nodiscard]] U32 UMinTri(const U32& a, const U32& b, const U32& c);
    [[nodiscard]] U32 IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    [[nodiscard]] U32 SMaxTri(const U32& a, const U32& b, const U32& c);
    [[nodiscard]] U32 UMaxTri(const U32& a, const U32& b, const U32& c);
    [[nodiscard]] U32 IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    [[nodiscard]] U32 SMedTri(const U32& a, const U32& b, const U32& c);
    [[nodiscard]] U32 UMedTri(const U32& a, const U32& b, const U32& c);
    [[nodiscard]] U32 IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    [[nodiscard]] U32 SClamp(const U32& value, const U32& min, const U32& max);
    [[nodiscard]] U32 UClamp(const U32& value, const U32& min, const U32& max);

    // Integer comparisons.
    [[nodiscard]] U1 ILessThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    [[nodiscard]] U1 IEqual(const U32U64& lhs, const U32U64& rhs);
    // The four integer order comparisons require the sign flag, as 0xFFFFFFFF is above 1 when
    // unsigned but below it as -1. IEqual and INotEqual take none, since equal bits are equal
    // either way.
    [[nodiscard]] U1 ILessThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    [[nodiscard]] U1 IGreaterThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    [[nodiscard]] U1 INotEqual(const U32U64& lhs, const U32U64& rhs);
    [[nodiscard]] U1 IGreaterThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);

    // Boolean logic.
    [[nodiscard]] U1 LogicalOr(const U1& a, const U1& b);
    // The logical builders work on U1, the bitwise ones on U32 or U64. A condition that has to be
    // combined with a register word goes through BitCast<U32> first, which makes it 1 or 0.
    [[nodiscard]] U1 LogicalAnd(const U1& a, const U1& b);
    [[nodiscard]] U1 LogicalXor(const U1& a, const U1& b);
    [[nodiscard]] U1 LogicalNot(const U1& value);

private:
    // Creates `op` with `args` and `flags` before the insertion point.
    // Inline: it is nearly all of what a builder costs.
    template <typename T = Value>
    [[gnu::always_inline]] T Emit(Opcode op, std::initializer_list<Value> args, u32 flags = 0) {
        // The new instruction goes directly before the insertion point, behind those emitted
        // earlier. With the cursor on X, emitting A and then B leaves A, B, X. The returned
        // iterator marks the new instruction and is used only for the result, so the cursor stays
        // on X.
        const auto it = block->PrependNewInst(insertion_point, op, args, flags);
        // A plain Value is returned as it is, while the typed wrappers need their tag argument,
        // which Value is not asked for. The branch must be constexpr, as the other one would not
        // have to compile for the given T.
        if constexpr (std::is_same_v<T, Value>) {
            return Value{&*it};
        } else {
            // Nothing in Emit compares T with the result type of `op`, so a wrong pair in a
            // builder would pass unnoticed here and mislead the code that uses the result. Change
            // the two together.
            return T{Value{&*it}, typename T::Unchecked{}};
        }
    }

    // A register write of `value`'s bits, a float's cast first.
    [[gnu::always_inline]] void SetRegister(Opcode op, const Value& reg, const U32F32& value) {
        // `value` goes straight into the new slots: a copy of it, made just
        // after the caller's field-by-field stores, would wait for them.
        if (value.Type() == IR::Type::F32) {
            // The inner Emit finishes while the argument list is being built, so the cast stands
            // before the write that uses it. BitCast<U32> would not do here: its source type would
            // be deduced as U32F32, for which no specialization exists.
            Emit(op, {reg, Emit(Opcode::BitCastU32F32, {value})});
        } else {
            // Any type other than F32 is taken to be U32 already and adds a single instruction,
            // whereas a float write adds two.
            Emit(op, {reg, value});
        }
    }

    // A shift by an immediate 0 is its base: the width-generic shifts pick
    // `op32` or `op64` by the base's type (a reject names the caller), the
    // typed forms give `op`.
    U32U64 Shift(Opcode op32, Opcode op64, const U32U64& base, const U32& shift,
                 std::source_location loc = std::source_location::current());
    // Takes no source location, unlike Shift: the base is statically U32, so there is no width to
    // choose and no type to reject.
    U32 Shift32(Opcode op, const U32& base, const U32& shift);

    // The rejects of the inline builders, out of line; they name `builder`.
    [[noreturn, gnu::cold]] static void RejectRegister(const char* builder);
    // Reports the element as well as the builder. It must not return, since the typed extracts go
    // straight on to build their instruction after the call.
    [[noreturn, gnu::cold]] static void RejectElement(const char* builder, std::size_t element);
    // Must not return either: in LoadShared the call is the last statement on its path, and coming
    // back would run off the end of a function that owes a value.
    [[noreturn, gnu::cold]] static void RejectBitSize(const char* builder, int bit_size);
    // The 2x16 opcodes for a number format; the formats without one are
    // rejected.
    static Opcode Pack2x16Opcode(AmdGpu::NumberFormat number_format);
    // Defined out of line, so this header does not need the enumerators of NumberFormat, only the
    // opaque declaration at the top.
    static Opcode Unpack2x16Opcode(AmdGpu::NumberFormat number_format);
};

// A declaration only; the body is not inline. An explicit specialization has to be declared before
// the first use that would instantiate it, so these declarations must stay in the header with the
// template.
template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value);
template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value);
// The exception among the casts: a U1 has no 32-bit pattern to reinterpret, so the value is
// widened rather than having its bits relabelled.
template <>
U32 IREmitter::BitCast<U32, U1>(const U1& value);
template <>
U32 IREmitter::SharedAtomicInc<U32>(const U32& address, const U32& bound, bool is_gds);
template <>
U64 IREmitter::SharedAtomicInc<U64>(const U32& address, const U64& bound, bool is_gds);
template <>
U32 IREmitter::SharedAtomicDec<U32>(const U32& address, const U32& bound, bool is_gds);
// U32 and U64 are the two bound types with a specialization. Another type needs its own
// declaration here and a definition to go with it.
template <>
U64 IREmitter::SharedAtomicDec<U64>(const U32& address, const U64& bound, bool is_gds);

// The builders the translator calls for nearly every instruction are
// inline: where the register number, the element or the size is known, their
// checks and choices fold away.

template <>
[[gnu::always_inline]] inline U32 IREmitter::BitCast<U32, F32>(const F32& value) {
    return Emit<U32>(Opcode::BitCastU32F32, {value});
}

// The explicit inline is needed: a full specialization is an ordinary function and does not become
// inline by being a template's, so without it every source file that includes this header would
// define it again.
template <>
[[gnu::always_inline]] inline F32 IREmitter::BitCast<F32, U32>(const U32& value) {
    return Emit<F32>(Opcode::BitCastF32U32, {value});
}

[[gnu::always_inline]] inline U32 IREmitter::GetScalarReg(IR::ScalarReg reg) {
    // Valid numbers run from 0 to NumScalarRegs - 1, so NumScalarRegs itself is already rejected.
    // The check comes before Emit, so a bad number leaves the block unchanged.
    if (static_cast<u32>(reg) >= NumScalarRegs) [[unlikely]] {
        RejectRegister("GetScalarReg");
    }
    // The register number travels as an immediate operand, so the read is a single instruction.
    return Emit<U32>(Opcode::GetScalarRegister, {Value{reg}});
}

[[gnu::always_inline]] inline U32 IREmitter::GetVectorReg(IR::VectorReg reg) {
    // Vector registers have a limit of their own; take care not to exchange the two constants when
    // copying this pattern.
    if (static_cast<u32>(reg) >= NumVectorRegs) [[unlikely]] {
        RejectRegister("GetVectorReg");
    }
    return Emit<U32>(Opcode::GetVectorRegister, {Value{reg}});
}

template <>
[[gnu::always_inline]] inline F32 IREmitter::GetScalarReg<F32>(IR::ScalarReg reg) {
    // The inner call checks the register and inserts the read first, then the cast is placed
    // behind it. The caller gets the cast, and the read stays reachable as its operand.
    return Emit<F32>(Opcode::BitCastF32U32, {GetScalarReg(reg)});
}

template <>
[[gnu::always_inline]] inline F32 IREmitter::GetVectorReg<F32>(IR::VectorReg reg) {
    // The range check comes from the inner call, as for the scalar form, so it is not repeated
    // here.
    return Emit<F32>(Opcode::BitCastF32U32, {GetVectorReg(reg)});
}

[[gnu::always_inline]] inline void IREmitter::SetScalarReg(IR::ScalarReg reg, const U32F32& value) {
    // Checked before SetRegister runs, since that may insert a cast first. A check made later
    // could leave a cast in the block with no write to use it.
    if (static_cast<u32>(reg) >= NumScalarRegs) [[unlikely]] {
        RejectRegister("SetScalarReg");
    }
    SetRegister(Opcode::SetScalarRegister, Value{reg}, value);
}

[[gnu::always_inline]] inline void IREmitter::SetVectorReg(IR::VectorReg reg, const U32F32& value) {
    if (static_cast<u32>(reg) >= NumVectorRegs) [[unlikely]] {
        RejectRegister("SetVectorReg");
    }
    // The opcode and the register kind have to match: SetRegister sees only a Value and does not
    // check that a vector number goes with the vector opcode.
    SetRegister(Opcode::SetVectorRegister, Value{reg}, value);
}

[[gnu::always_inline]] inline F32x2 IREmitter::CompositeConstruct(const F32& e1, const F32& e2) {
    // Chosen over the Value overload when both arguments are F32. The typed result can go straight
    // to the F32x2 extract, or to Pack2x16 as its vector.
    return Emit<F32x2>(Opcode::CompositeConstructF32x2, {e1, e2});
}

[[gnu::always_inline]] inline U32x2 IREmitter::CompositeConstruct(const U32& e1, const U32& e2) {
    return Emit<U32x2>(Opcode::CompositeConstructU32x2, {e1, e2});
}

[[gnu::always_inline]] inline F32 IREmitter::CompositeExtract(const F32x2& vector,
                                                              std::size_t element) {
    // The test is made on the full std::size_t, before the narrowing below. An index of 4294967296
    // would become 0 after the cast to u32 and quietly read the first element.
    if (element >= 2) [[unlikely]] {
        RejectElement("CompositeExtract", element);
    }
    // The index becomes an immediate, which creates no instruction, so an extract adds exactly
    // one.
    return Emit<F32>(Opcode::CompositeExtractF32x2, {vector, Imm32(static_cast<u32>(element))});
}

[[gnu::always_inline]] inline U32 IREmitter::CompositeExtract(const U32x2& vector,
                                                              std::size_t element) {
    // Only 0 and 1 pass. As in the F32 form, the test has to stay ahead of the cast to u32.
    if (element >= 2) [[unlikely]] {
        RejectElement("CompositeExtract", element);
    }
    return Emit<U32>(Opcode::CompositeExtractU32x2, {vector, Imm32(static_cast<u32>(element))});
}

// The sign flag is left unnamed, as it does not affect the opcode: a signed and an unsigned 16-bit
// load build the same instruction. A caller that needs the sign extended does so on the result.
// The return type is Value because each size loads a different type.
[[gnu::always_inline]] inline Value IREmitter::LoadShared(int bit_size, bool, const U32& offset,
                                                         bool is_gds) {
    switch (bit_size) {
    case 16:
        // The flag converts to the flags word, so true stores 1 and false stores 0. The three
        // sizes must agree on this for later readers of the flags.
        return Emit(Opcode::LoadSharedU16, {offset}, is_gds);
    case 32:
        return Emit(Opcode::LoadSharedU32, {offset}, is_gds);
    case 64:
        return Emit(Opcode::LoadSharedU64, {offset}, is_gds);
    default:
        // Sizes other than 16, 32 and 64 end here, 8 included. The function needs no return after
        // this call because the reject is declared noreturn.
        RejectBitSize("LoadShared", bit_size);
    }
}

// The size argument alone picks the opcode, and nothing here compares it with the value's type, so
// the caller must pass a value of that width. In the instruction the offset is the first operand,
// although the parameters put the value first.
[[gnu::always_inline]] inline void IREmitter::WriteShared(int bit_size, const Value& value,
                                                          const U32& offset, bool is_gds) {
    switch (bit_size) {
    case 16:
        Emit(Opcode::WriteSharedU16, {offset, value}, is_gds);
        break;
    case 32:
        Emit(Opcode::WriteSharedU32, {offset, value}, is_gds);
        break;
    case 64:
        Emit(Opcode::WriteSharedU64, {offset, value}, is_gds);
        break;
    default:
        // Reached before anything is emitted, so an unsupported size leaves no partial write in
        // the block.
        RejectBitSize("WriteShared", bit_size);
    }
}

[[gnu::always_inline]] inline U32 IREmitter::Pack2x16(AmdGpu::NumberFormat number_format,
                                                      const Value& vector) {
    // The opcode is looked up while the arguments are evaluated, so an unsupported format is
    // rejected before an instruction exists. The vector is a plain Value and its type is not
    // checked here; it must hold two floats.
    return Emit<U32>(Pack2x16Opcode(number_format), {vector});
}

[[gnu::always_inline]] inline F32x2 IREmitter::Unpack2x16(AmdGpu::NumberFormat number_format,
                                                          const U32& value) {
    // The result is typed as two floats for every format, integer ones included, so the halves are
    // read with the F32x2 extract.
    return Emit<F32x2>(Unpack2x16Opcode(number_format), {value});
}

[[gnu::always_inline]] inline U32 IREmitter::BitFieldExtract(const U32& base, const U32& offset,
                                                             const U32& count, bool is_signed) {
    // The sign only selects between two opcodes with the same operands. Taking 4 bits at offset 4
    // from 0xF0 gives 15 unsigned, but 0xFFFFFFFF signed, as the field's top bit is copied
    // upwards.
    return Emit<U32>(is_signed ? Opcode::BitFieldSExtract : Opcode::BitFieldUExtract,
                     {base, offset, count});
}

} // namespace Shader::IR
