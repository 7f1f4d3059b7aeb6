// Buffer (MUBUF, MTBUF) and image (MIMG) instructions. Resources stay raw:
// a buffer or image is named by the IR values of its descriptor's SGPRs, an
// address keeps its GCN parts, and the instruction's variant travels in the
// option word; the resource passes resolve descriptors, formats and address
// layout later.
#include <bit>
#include <type_traits>
#include <utility>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

// SRSRC and SSAMP count groups of four SGPRs; a V#, an S# and each half of
// a T# are one group.
constexpr u32 SharpGroupRegisters = 4;
// EmitImageSample also uses this as its base count, before it adds the registers a variant puts in
// front of the coordinates.
constexpr u32 ImageBodyRegisters = 4;
// Sample addresses: the four base registers and up to nine that a variant
// puts in front of the coordinates, in three F32x4 groups and one F32.
constexpr u32 SampleAddressComponents = 13;
// Counted in full for any derivative variant. With the four base registers and one each for
// offsets, bias and compare it gives the largest address: 4 + 1 + 1 + 1 + 6 = 13, which is
// SampleAddressComponents, so these constants must change together.
constexpr u32 DerivativeRegisters = 6;
// In a depth-compare sample, destination components 0 to 2 receive the comparison result and
// component 3 receives 1.0.
constexpr u32 CompareOnlyComponents = 3;
// The option word receives only the low 16 bits of the program counter: 0x12345 is recorded as
// 0x2345, so two instructions 0x10000 apart record the same value.
constexpr u32 NextPcMask = 0xFFFF;

// The U32 values of the group of SGPRs from `first` on as one vector.
IR::Value SharpWords(IR::IREmitter& ir, u32 first) {
    // The four words are spelled out below, so a different group size must fail to compile here
    // until they are rewritten.
    static_assert(SharpGroupRegisters == 4);
    // Word 0 comes from the lowest register and becomes component 0. Whatever reads the descriptor
    // back from the vector depends on this order.
    const IR::U32 word0 = ir.GetScalarReg(ScalarRegister(first, 0));
    const IR::U32 word1 = ir.GetScalarReg(ScalarRegister(first, 1));
    const IR::U32 word2 = ir.GetScalarReg(ScalarRegister(first, 2));
    const IR::U32 word3 = ir.GetScalarReg(ScalarRegister(first, 3));
    return ir.CompositeConstruct(word0, word1, word2, word3);
}

// The T# at SGPR `tsharp`: eight dwords, or four with R128.
IR::Value ImageResource(IR::IREmitter& ir, u32 tsharp, bool r128) {
    const IR::Value low = SharpWords(ir, tsharp);
    // An R128 descriptor has no second group. The registers after it belong to something else, so
    // the upper half is passed as an empty value instead of being read. For a full T# at s8 the
    // halves are s8 to s11 and s12 to s15.
    const IR::Value high = r128 ? IR::Value{} : SharpWords(ir, tsharp + SharpGroupRegisters);
    return ir.ImageHandle(low, high);
}

// Takes the descriptor's place from the instruction: the SRSRC code counts groups, so code 3 means
// SGPR 3 * 4 = 12.
IR::Value ImageResource(IR::IREmitter& ir, const GcnInst& inst) {
    return ImageResource(ir, inst.sources[2].code * SharpGroupRegisters, inst.control.mimg.r128);
}

// The four address VGPRs of a load, store or atomic, read as T.
template <typename T>
IR::Value ImageBody(IR::IREmitter& ir, const GcnInst& inst) {
    // All four registers are read whatever the image's dimensionality, because that is known only
    // once the descriptor is resolved. A 2D access therefore carries registers it has no
    // coordinate for.
    std::array<IR::Value, ImageBodyRegisters> body;
    for (u32 i = 0; i < ImageBodyRegisters; ++i) {
        body[i] = ir.GetVectorReg<T>(VectorRegister(inst.sources[0].code, i));
    }
    return ir.CompositeConstruct(body);
}

// The `da` and `r128` bits every image operation carries.
IR::TextureInstInfo ImageFlags(const GcnInst& inst) {
    // Zero-initialized, so options an operation does not set read as off. Callers add their own
    // flags to the returned word.
    IR::TextureInstInfo flags{};
    flags.da = inst.control.mimg.da;
    flags.r128 = inst.control.mimg.r128;
    return flags;
}

// True when at least one bit of the mask is set in the instruction's modifiers.
bool Has(const GcnInst& inst, u32 modifier) {
    return (inst.control.mimg.modifiers & modifier) != 0;
}

} // namespace

// Emits the raw sample or gather and returns its value; writing destination registers is left to
// the caller. `tsharp` and `ssharp` are SGPR numbers, already multiplied by the group size, and
// `vaddr` is the first address VGPR. The result is a single F32 for a compare sample and a vector
// to extract from in the other cases, so callers must make the same distinction.
IR::Value EmitImageSample(IR::IREmitter& ir, const GcnInst& inst, u32 tsharp, u32 ssharp, u32 vaddr,
                          bool gather, u32 pc) {
    const auto& mimg = inst.control.mimg;
    const u32 dmask = static_cast<u32>(mimg.dmask);
    const bool compare = Has(inst, MimgModifier::Pcf);
    const bool offsets = Has(inst, MimgModifier::Offsets);
    const bool bias = Has(inst, MimgModifier::LodBias);
    // Both kinds of derivatives put the same number of registers into the address, so one flag
    // serves for counting them.
    const bool derivatives =
        Has(inst, MimgModifier::Derivative) || Has(inst, MimgModifier::CoarseDerivative);

    IR::TextureInstInfo flags = ImageFlags(inst);
    flags.compare = compare;
    flags.bias = bias;
    flags.lod_clamp = Has(inst, MimgModifier::LodClamp);
    flags.level_zero = Has(inst, MimgModifier::Level0);
    flags.lod = Has(inst, MimgModifier::Lod);
    flags.offsets = offsets;
    flags.unorm = mimg.unorm;
    flags.next_pc = pc & NextPcMask;
    if (gather) {
        flags.gather = 1;
        // For a gather, dmask names the component to fetch: the index of its highest set bit. A
        // dmask of 0b0100 has a bit width of 3 and gives component 2. Zero has no set bit and
        // would give an index below zero, so it is mapped to 3; IMAGE_GATHER asserts exactly one
        // bit and does not reach that case.
        flags.gather_component = dmask == 0 ? 3 : std::bit_width(dmask) - 1;
    } else {
        flags.derivatives = derivatives;
    }

    // Descriptor and sampler are read here as plain register values, so the handle refers to
    // whatever the SGPRs hold at this point of the program.
    const IR::Value handle = ImageResource(ir, tsharp, mimg.r128);
    const IR::Value sampler = SharpWords(ir, ssharp);

    // The registers GCN puts in front of the coordinates count whatever the
    // image's dimensionality; the resource passes sort them out.
    const u32 address_count = ImageBodyRegisters + (offsets ? 1 : 0) + (bias ? 1 : 0) +
                              (compare ? 1 : 0) + (derivatives ? DerivativeRegisters : 0);
    // Components past the variant's count become the constant 0.0 and not a register read, so the
    // sample does not depend on unrelated VGPRs. A plain sample counts 4 and has zeros from
    // component 4 on; a compare sample with offsets counts 6 and has them from component 6 on.
    const auto component = [&](u32 k) {
        return k < address_count ? ir.GetVectorReg<IR::F32>(VectorRegister(vaddr, k))
                                 : ir.Imm32(0.0f);
    };
    // Made in place, in order (a braced list runs left to right): an array
    // filled afterwards would be cleared first, on every sample.
    const auto address = [&]<std::size_t... k>(std::index_sequence<k...>) {
        return std::array<IR::F32, SampleAddressComponents>{component(k)...};
    }(std::make_index_sequence<SampleAddressComponents>{});
    // Called with 0, 4 and 8 this covers components 0 to 11. Component 12 is left over and is
    // passed on its own.
    const auto group = [&](u32 first) {
        return ir.CompositeConstruct(address[first], address[first + 1], address[first + 2],
                                     address[first + 3]);
    };
    const IR::Value sample =
        ir.ImageSampleRaw(handle, sampler, group(0), group(4), group(8), address[12], flags);
    // A compare sample has one meaningful result, so it is reduced to a scalar. A compare gather
    // still yields one result for each of four texels and keeps its vector.
    if (compare && !gather) {
        return ir.CompositeExtract(sample, 0);
    }
    return sample;
}

// Dispatches on the opcode. The variants of an operation share one emitter and differ in the
// arguments given here or in bits the emitter reads from the instruction itself. An opcode without
// a case is reported through LogMissingOpcode.
void Translator::EmitVectorMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    // Typed through the descriptor's format.
    case Opcode::BUFFER_LOAD_FORMAT_X:
        // The arguments are the component count, whether the format comes from the instruction,
        // and whether it comes from the descriptor. Either flag makes the access typed.
        return BUFFER_LOAD(1, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, false, true, inst);
    case Opcode::BUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, false, true, inst);
    case Opcode::BUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, false, true, inst);

    // Untyped.
    case Opcode::BUFFER_LOAD_UBYTE:
        // The last two arguments are the element width in bits and whether to sign-extend it to
        // the 32-bit register.
        return BUFFER_LOAD(1, false, false, inst, 8, false);
    case Opcode::BUFFER_LOAD_SBYTE:
        return BUFFER_LOAD(1, false, false, inst, 8, true);
    case Opcode::BUFFER_LOAD_USHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, false);
    case Opcode::BUFFER_LOAD_SSHORT:
        return BUFFER_LOAD(1, false, false, inst, 16, true);
    case Opcode::BUFFER_LOAD_DWORD:
        // The width is left to its default, which has to be 32: BUFFER_LOAD asserts that for every
        // untyped load that is neither 8 nor 16 bits wide.
        return BUFFER_LOAD(1, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX2:
        return BUFFER_LOAD(2, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX3:
        return BUFFER_LOAD(3, false, false, inst);
    case Opcode::BUFFER_LOAD_DWORDX4:
        return BUFFER_LOAD(4, false, false, inst);
    case Opcode::BUFFER_STORE_BYTE:
        return BUFFER_STORE(1, false, false, inst, 8);
    case Opcode::BUFFER_STORE_SHORT:
        return BUFFER_STORE(1, false, false, inst, 16);
    case Opcode::BUFFER_STORE_DWORD:
        return BUFFER_STORE(1, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX2:
        return BUFFER_STORE(2, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX3:
        return BUFFER_STORE(3, false, false, inst);
    case Opcode::BUFFER_STORE_DWORDX4:
        return BUFFER_STORE(4, false, false, inst);

    // Typed through the instruction's own format.
    case Opcode::TBUFFER_LOAD_FORMAT_X:
        // Takes the same typed path as BUFFER_LOAD_FORMAT_X. GetBufferOperands tells the two apart
        // by encoding and copies the format fields only for MTBUF.
        return BUFFER_LOAD(1, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XY:
        return BUFFER_LOAD(2, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZ:
        return BUFFER_LOAD(3, true, false, inst);
    case Opcode::TBUFFER_LOAD_FORMAT_XYZW:
        return BUFFER_LOAD(4, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_X:
        return BUFFER_STORE(1, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XY:
        return BUFFER_STORE(2, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XYZ:
        return BUFFER_STORE(3, true, false, inst);
    case Opcode::TBUFFER_STORE_FORMAT_XYZW:
        return BUFFER_STORE(4, true, false, inst);

    // Buffer atomics.
    case Opcode::BUFFER_ATOMIC_SWAP:
        // The template argument is the type in which the data is read from registers and the old
        // value is written back.
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Swap, inst);
    case Opcode::BUFFER_ATOMIC_CMPSWAP:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::CmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_ADD:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Add, inst);
    case Opcode::BUFFER_ATOMIC_SMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::SMin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::UMin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::SMax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::UMax, inst);
    case Opcode::BUFFER_ATOMIC_AND:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::And, inst);
    case Opcode::BUFFER_ATOMIC_OR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Or, inst);
    case Opcode::BUFFER_ATOMIC_XOR:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Xor, inst);
    case Opcode::BUFFER_ATOMIC_INC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Inc, inst);
    case Opcode::BUFFER_ATOMIC_DEC:
        return BUFFER_ATOMIC<IR::U32>(AtomicOp::Dec, inst);
    case Opcode::BUFFER_ATOMIC_FCMPSWAP:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::FCmpSwap, inst);
    case Opcode::BUFFER_ATOMIC_FMIN:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::FMin, inst);
    case Opcode::BUFFER_ATOMIC_FMAX:
        return BUFFER_ATOMIC<IR::F32>(AtomicOp::FMax, inst);
    case Opcode::BUFFER_ATOMIC_SMIN_X2:
        // The X2 forms work on 64-bit values held in two consecutive VGPRs. Signed and unsigned
        // forms share the U64 type; the operation carries the signedness.
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::SMin, inst);
    case Opcode::BUFFER_ATOMIC_UMIN_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::UMin, inst);
    case Opcode::BUFFER_ATOMIC_SMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::SMax, inst);
    case Opcode::BUFFER_ATOMIC_UMAX_X2:
        return BUFFER_ATOMIC<IR::U64>(AtomicOp::UMax, inst);

    // Images.
    case Opcode::IMAGE_LOAD:
        return IMAGE_LOAD(false, inst);
    case Opcode::IMAGE_LOAD_MIP:
        return IMAGE_LOAD(true, inst);
    case Opcode::IMAGE_STORE:
        return IMAGE_STORE(false, inst);
    case Opcode::IMAGE_STORE_MIP:
        return IMAGE_STORE(true, inst);
    case Opcode::IMAGE_GET_RESINFO:
        return IMAGE_GET_RESINFO(inst);
    case Opcode::IMAGE_ATOMIC_SWAP:
        return IMAGE_ATOMIC(AtomicOp::Swap, inst);
    case Opcode::IMAGE_ATOMIC_CMPSWAP:
        return IMAGE_ATOMIC(AtomicOp::CmpSwap, inst);
    case Opcode::IMAGE_ATOMIC_ADD:
        return IMAGE_ATOMIC(AtomicOp::Add, inst);
    case Opcode::IMAGE_ATOMIC_SMIN:
        return IMAGE_ATOMIC(AtomicOp::SMin, inst);
    case Opcode::IMAGE_ATOMIC_UMIN:
        return IMAGE_ATOMIC(AtomicOp::UMin, inst);
    case Opcode::IMAGE_ATOMIC_SMAX:
        return IMAGE_ATOMIC(AtomicOp::SMax, inst);
    case Opcode::IMAGE_ATOMIC_UMAX:
        return IMAGE_ATOMIC(AtomicOp::UMax, inst);
    case Opcode::IMAGE_ATOMIC_AND:
        return IMAGE_ATOMIC(AtomicOp::And, inst);
    case Opcode::IMAGE_ATOMIC_OR:
        return IMAGE_ATOMIC(AtomicOp::Or, inst);
    case Opcode::IMAGE_ATOMIC_XOR:
        return IMAGE_ATOMIC(AtomicOp::Xor, inst);
    case Opcode::IMAGE_ATOMIC_INC:
        return IMAGE_ATOMIC(AtomicOp::Inc, inst);
    case Opcode::IMAGE_ATOMIC_DEC:
        return IMAGE_ATOMIC(AtomicOp::Dec, inst);
    case Opcode::IMAGE_ATOMIC_FMIN:
        return IMAGE_ATOMIC(AtomicOp::FMin, inst);
    case Opcode::IMAGE_ATOMIC_FMAX:
        return IMAGE_ATOMIC(AtomicOp::FMax, inst);
    // These variants share one case body because EmitImageSample derives offsets, bias, compare,
    // LOD and derivatives from the instruction's modifier bits, not from the opcode. A new variant
    // needs its modifiers set by the decoder as well as a label here.
    case Opcode::IMAGE_SAMPLE:
    case Opcode::IMAGE_SAMPLE_D:
    case Opcode::IMAGE_SAMPLE_L:
    case Opcode::IMAGE_SAMPLE_B:
    case Opcode::IMAGE_SAMPLE_LZ:
    case Opcode::IMAGE_SAMPLE_C:
    case Opcode::IMAGE_SAMPLE_C_LZ:
    case Opcode::IMAGE_SAMPLE_O:
    case Opcode::IMAGE_SAMPLE_D_O:
    case Opcode::IMAGE_SAMPLE_L_O:
    case Opcode::IMAGE_SAMPLE_B_O:
    case Opcode::IMAGE_SAMPLE_LZ_O:
    case Opcode::IMAGE_SAMPLE_C_O:
    case Opcode::IMAGE_SAMPLE_C_LZ_O:
    case Opcode::IMAGE_SAMPLE_CD:
        return IMAGE_SAMPLE(inst);
    // As with the samples, modifier bits tell these apart. They need their own emitter because
    // dmask selects the fetched component here and not the registers written.
    case Opcode::IMAGE_GATHER4:
    case Opcode::IMAGE_GATHER4_L:
    case Opcode::IMAGE_GATHER4_LZ:
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_LZ:
    case Opcode::IMAGE_GATHER4_O:
    case Opcode::IMAGE_GATHER4_LZ_O:
    case Opcode::IMAGE_GATHER4_C_O:
    case Opcode::IMAGE_GATHER4_C_LZ_O:
        return IMAGE_GATHER(inst);
    case Opcode::IMAGE_GET_LOD:
        return IMAGE_GET_LOD(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Gathers what the buffer loads, stores and atomics have in common. Callers unpack the result with
// a structured binding, which goes by position, so the members of BufferOperands must stay in the
// order handle, address, info.
Translator::BufferOperands Translator::GetBufferOperands(const GcnInst& inst, bool typed) {
    const auto& mubuf = inst.control.mubuf;
    const u32 vaddr = inst.sources[0].code;
    // Without IDXEN no register holds an index, and the constant 0 takes its place so that the
    // address keeps three components.
    const IR::U32 index =
        mubuf.idxen ? ir.GetVectorReg<IR::U32>(VectorRegister(vaddr)) : ir.Imm32(0u);
    // The offset follows the index if both are present. With VADDR at v4, IDXEN and OFFEN together
    // read the index from v4 and the offset from v5, while OFFEN alone reads the offset from v4.
    const IR::U32 offset =
        mubuf.offen ? ir.GetVectorReg<IR::U32>(VectorRegister(vaddr, mubuf.idxen ? 1 : 0))
                    : ir.Imm32(0u);
    const IR::U32 soffset = GetSrc<IR::U32>(inst.sources[3]);

    BufferOperands operands;
    // Nothing is added up here. The instruction's immediate offset is not part of this vector
    // either; it goes into the option word below.
    operands.address = ir.CompositeConstruct(index, offset, soffset);
    operands.handle = SharpWords(ir, inst.sources[2].code * SharpGroupRegisters);
    // Clears the whole word first, so that bits not assigned below, such as the formats of a MUBUF
    // instruction, are defined as zero. It has to stay ahead of the field assignments.
    operands.info.raw = 0;
    operands.info.idxen = mubuf.idxen;
    operands.info.offen = mubuf.offen;
    operands.info.offset = mubuf.offset;
    operands.info.slc = mubuf.slc;
    operands.info.glc = mubuf.glc;
    operands.info.typed = typed;
    // A typed MUBUF access takes its format from the descriptor and has no format fields of its
    // own, so dfmt and nfmt stay zero for it.
    if (typed && inst.encoding == InstEncoding::MTBUF) {
        operands.info.dfmt = inst.control.mtbuf.dfmt;
        operands.info.nfmt = inst.control.mtbuf.nfmt;
    }
    return operands;
}

// Loads `dword_count` components into consecutive VGPRs from VDATA on, which the decoder lists as
// source 1 even though a load writes it. A typed load ignores the element width; an untyped one is
// either a single 8-bit or 16-bit element or one to four dwords.
void Translator::BUFFER_LOAD(u32 dword_count, bool format_from_inst, bool format_from_sharp,
                             const GcnInst& inst, u32 element_bits, bool signed_elements) {
    const bool typed = format_from_inst || format_from_sharp;
    const auto [handle, address, info] = GetBufferOperands(inst, typed);
    const u32 vdata = inst.sources[1].code;
    if (typed) {
        // The load does not take the component count. The texel is fetched once and its first
        // `dword_count` components are written, so an XY load leaves the registers after the
        // second untouched.
        const IR::Value texel = ir.LoadBufferFormat(handle, address, info);
        for (u32 i = 0; i < dword_count; ++i) {
            ir.SetVectorReg(VectorRegister(vdata, i), IR::F32{ir.CompositeExtract(texel, i)});
        }
        return;
    }
    if (element_bits == 8 || element_bits == 16) {
        const IR::UAny element = element_bits == 8
                                     ? IR::UAny{ir.LoadBufferU8(handle, address, info)}
                                     : IR::UAny{ir.LoadBufferU16(handle, address, info)};
        // A register is always written in full. The byte 0xFF becomes 0x000000FF when unsigned and
        // 0xFFFFFFFF when signed.
        const IR::U32 widened =
            signed_elements ? ir.SConvert(32, element) : IR::U32{ir.UConvert(32, element)};
        ir.SetVectorReg(VectorRegister(vdata), widened);
        return;
    }
    ASSERT(element_bits == 32);
    const IR::Value loaded = ir.LoadBufferU32(static_cast<int>(dword_count), handle, address, info);
    // A single dword comes back as a scalar, which has no components to extract.
    if (dword_count == 1) {
        ir.SetVectorReg(VectorRegister(vdata), IR::U32{loaded});
        return;
    }
    for (u32 i = 0; i < dword_count; ++i) {
        ir.SetVectorReg(VectorRegister(vdata, i), IR::U32{ir.CompositeExtract(loaded, i)});
    }
}

// Mirrors BUFFER_LOAD: the data comes from consecutive VGPRs from VDATA on, and typed stores
// ignore the element width. Narrow stores take no signedness, since they only drop the upper bits.
void Translator::BUFFER_STORE(u32 dword_count, bool format_from_inst, bool format_from_sharp,
                              const GcnInst& inst, u32 element_bits) {
    const bool typed = format_from_inst || format_from_sharp;
    const auto [handle, address, info] = GetBufferOperands(inst, typed);
    const u32 vdata = inst.sources[1].code;
    std::array<IR::Value, 4> data;
    if (typed) {
        // The typed store takes a vector of four, so components the instruction does not supply
        // are filled with 0.0. An XY store from v2 passes (v2, v3, 0.0, 0.0).
        for (u32 i = 0; i < data.size(); ++i) {
            data[i] = i < dword_count
                          ? IR::Value{ir.GetVectorReg<IR::F32>(VectorRegister(vdata, i))}
                          : IR::Value{ir.Imm32(0.0f)};
        }
        ir.StoreBufferFormat(handle, address, ir.CompositeConstruct(data), info);
        return;
    }
    // Untyped data is read as U32. The 8-bit and 16-bit stores are dispatched with a count of 1,
    // so data[0] is all they need.
    for (u32 i = 0; i < dword_count; ++i) {
        data[i] = ir.GetVectorReg<IR::U32>(VectorRegister(vdata, i));
    }
    if (element_bits == 32) {
        // The span stops at `dword_count` because the later elements of `data` are still empty
        // values. One dword is passed as a scalar, matching what the load returns.
        const IR::Value value =
            dword_count == 1
                ? data[0]
                : ir.CompositeConstruct(std::span<const IR::Value>{data.data(), dword_count});
        ir.StoreBufferU32(static_cast<int>(dword_count), handle, address, value, info);
        return;
    }
    if (element_bits == 16) {
        // Keeps the low half of the register: 0x12345678 stores 0x5678.
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, IR::U32{data[0]})}, info);
        return;
    }
    ASSERT(element_bits == 8);
    // Keeps the lowest byte of the register: 0x12345678 stores 0x78.
    ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, IR::U32{data[0]})}, info);
}

// Emits one read-modify-write of the buffer. VDATA supplies the operand and, with GLC set, also
// receives the value memory held before the operation. T fixes the register type: U64 uses a pair
// of VGPRs, U32 and F32 a single one.
template <typename T>
void Translator::BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const u32 vdata = inst.sources[1].code;
    IR::Value data;
    if constexpr (std::is_same_v<T, IR::U64>) {
        // The pair is little-endian: VDATA holds the low dword and the next register the high one.
        const IR::U32 low = ir.GetVectorReg<IR::U32>(VectorRegister(vdata));
        const IR::U32 high = ir.GetVectorReg<IR::U32>(VectorRegister(vdata, 1));
        data = ir.PackUint2x32(ir.CompositeConstruct(low, high));
    } else {
        data = ir.GetVectorReg<T>(VectorRegister(vdata));
    }
    const auto [handle, address, info] = GetBufferOperands(inst, false);
    // A lambda, so the register after VDATA is read only by the compare-and-swap operations and
    // the others emit no such read. For U64 that register is the high half of the operand; the
    // 64-bit operations dispatched above are minimum and maximum, which take no comparand.
    const auto compare = [&] { return ir.GetVectorReg<IR::U32>(VectorRegister(vdata, 1)); };

    IR::Value original;
    switch (op) {
    case AtomicOp::Swap:
        original = ir.BufferAtomicSwap(handle, address, data, info);
        break;
    case AtomicOp::CmpSwap:
        original = ir.BufferAtomicCmpSwap(handle, address, data, compare(), info);
        break;
    case AtomicOp::Add:
        original = ir.BufferAtomicIAdd(handle, address, data, info);
        break;
    // One IR operation serves both signednesses, and the boolean passed is true for the signed
    // one. The maximum below works the same way.
    case AtomicOp::SMin:
    case AtomicOp::UMin:
        original = ir.BufferAtomicIMin(handle, address, data, op == AtomicOp::SMin, info);
        break;
    case AtomicOp::SMax:
    case AtomicOp::UMax:
        original = ir.BufferAtomicIMax(handle, address, data, op == AtomicOp::SMax, info);
        break;
    case AtomicOp::And:
        original = ir.BufferAtomicAnd(handle, address, data, info);
        break;
    case AtomicOp::Or:
        original = ir.BufferAtomicOr(handle, address, data, info);
        break;
    case AtomicOp::Xor:
        original = ir.BufferAtomicXor(handle, address, data, info);
        break;
    case AtomicOp::Inc:
        original = ir.BufferAtomicInc(handle, address, IR::U32{data}, info);
        break;
    case AtomicOp::Dec:
        original = ir.BufferAtomicDec(handle, address, IR::U32{data}, info);
        break;
    case AtomicOp::FCmpSwap:
        original = ir.BufferAtomicFCmpSwap(handle, address, data, compare(), info);
        break;
    case AtomicOp::FMin:
        original = ir.BufferAtomicFMin(handle, address, data, info);
        break;
    case AtomicOp::FMax:
        original = ir.BufferAtomicFMax(handle, address, data, info);
        break;
    default:
        UNREACHABLE();
    }
    // Without GLC the old value is dropped and the data registers keep their contents.
    if (!inst.control.mubuf.glc) {
        return;
    }
    if constexpr (std::is_same_v<T, IR::U64>) {
        // The old 64-bit value returns in the two data registers, low first.
        const IR::Value halves = ir.UnpackUint2x32(IR::U64{original});
        ir.SetVectorReg(VectorRegister(vdata), IR::U32{ir.CompositeExtract(halves, 0)});
        ir.SetVectorReg(VectorRegister(vdata, 1), IR::U32{ir.CompositeExtract(halves, 1)});
    } else {
        ir.SetVectorReg(VectorRegister(vdata), T{original});
    }
}

// The template's body is in this source file, so other translation units can link only against the
// instantiations listed here. Another register type used from outside needs its own line.
template void Translator::BUFFER_ATOMIC<IR::U32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::F32>(AtomicOp, const GcnInst&);
template void Translator::BUFFER_ATOMIC<IR::U64>(AtomicOp, const GcnInst&);

// Writes the components dmask enables, packed into consecutive VGPRs. The SRSRC and SSAMP codes
// are multiplied into SGPR numbers because EmitImageSample expects registers and not groups.
void Translator::IMAGE_SAMPLE(const GcnInst& inst) {
    const u32 dmask = static_cast<u32>(inst.control.mimg.dmask);
    const bool compare = Has(inst, MimgModifier::Pcf);
    const IR::Value sample = EmitImageSample(ir, inst, inst.sources[2].code * SharpGroupRegisters,
                                             inst.sources[3].code * SharpGroupRegisters,
                                             inst.sources[0].code, false, pc);
    u32 dest = inst.destinations[0].code;
    for (u32 k = 0; k < 4; ++k) {
        if ((dmask >> k & 1) == 0) {
            continue;
        }
        // The destination advances only for enabled components. With dmask 0b1010 and a
        // destination of v8, component 1 goes to v8 and component 3 to v9.
        const IR::VectorReg reg = VectorRegister(dest++);
        if (!compare) {
            ir.SetVectorReg(reg, IR::F32{ir.CompositeExtract(sample, k)});
        } else if (k < CompareOnlyComponents) {
            // EmitImageSample has already reduced a compare sample to one F32, so it is used
            // directly; there is no vector to extract from. With dmask 0b1001 at v8, v8 receives
            // the result and v9 receives 1.0.
            ir.SetVectorReg(reg, IR::F32{sample});
        } else {
            ir.SetVectorReg(reg, ir.Imm32(1.0f));
        }
    }
}

// Writes four consecutive VGPRs whatever dmask is, one for each gathered texel, because dmask has
// already been spent on choosing the component.
void Translator::IMAGE_GATHER(const GcnInst& inst) {
    const u32 dmask = static_cast<u32>(inst.control.mimg.dmask);
    // Several bits would name no single component, and none would silently select component 3 in
    // EmitImageSample, so translation stops on both.
    TRANSLATION_ASSERT_MSG(std::popcount(dmask) == 1, "Unexpected bits in gather dmask");
    // A compare gather has only the comparison result to return, so component 0 is the one
    // accepted selection.
    TRANSLATION_ASSERT(!Has(inst, MimgModifier::Pcf) || dmask == 1);
    const IR::Value gathered =
        EmitImageSample(ir, inst, inst.sources[2].code * SharpGroupRegisters,
                        inst.sources[3].code * SharpGroupRegisters, inst.sources[0].code, true, pc);
    const u32 dest = inst.destinations[0].code;
    for (u32 k = 0; k < 4; ++k) {
        ir.SetVectorReg(VectorRegister(dest, k), IR::F32{ir.CompositeExtract(gathered, k)});
    }
}

void Translator::IMAGE_LOAD(bool has_mip, const GcnInst& inst) {
    const IR::Value handle = ImageResource(ir, inst);
    // The coordinates of a load are integers, so the body is read as U32; IMAGE_GET_LOD reads its
    // own as F32.
    const IR::Value body = ImageBody<IR::U32>(ir, inst);
    IR::TextureInstInfo flags = ImageFlags(inst);
    // Marks that the body includes a mip level. Without this flag, nothing in the operands
    // distinguishes a _MIP load from a plain one.
    flags.lod = has_mip;
    // The LOD of a _MIP load travels in the body; the resource passes split
    // it out. Until then level and sample are the typed zero.
    const IR::Value texel = ir.ImageRead(handle, body, ir.Imm32(0u), ir.Imm32(0u), flags);
    const u32 dmask = static_cast<u32>(inst.control.mimg.dmask);
    u32 dest = inst.destinations[0].code;
    for (u32 k = 0; k < 4; ++k) {
        if ((dmask >> k & 1) != 0) {
            // F32 serves as the register type here whatever the image's number format. Enabled
            // components are packed as in IMAGE_SAMPLE.
            ir.SetVectorReg(VectorRegister(dest++), IR::F32{ir.CompositeExtract(texel, k)});
        }
    }
}

void Translator::IMAGE_STORE(bool has_mip, const GcnInst& inst) {
    const IR::Value handle = ImageResource(ir, inst);
    const IR::Value body = ImageBody<IR::U32>(ir, inst);
    IR::TextureInstInfo flags = ImageFlags(inst);
    flags.lod = has_mip;
    const u32 dmask = static_cast<u32>(inst.control.mimg.dmask);
    // For image instructions the decoder lists VDATA as the destination, so a store reads its data
    // from there. Buffer instructions have it as source 1.
    u32 data = inst.destinations[0].code;
    std::array<IR::Value, 4> texel;
    for (u32 k = 0; k < texel.size(); ++k) {
        // The registers are packed, so the index advances only for enabled components and the
        // others are stored as 0.0. With dmask 0b0101 and data at v8 the texel is (v8, 0.0, v9,
        // 0.0).
        texel[k] = (dmask >> k & 1) != 0
                       ? IR::Value{ir.GetVectorReg<IR::F32>(VectorRegister(data++))}
                       : IR::Value{ir.Imm32(0.0f)};
    }
    ir.ImageWrite(handle, body, ir.Imm32(0u), ir.Imm32(0u), ir.CompositeConstruct(texel), flags);
}

void Translator::IMAGE_GET_RESINFO(const GcnInst& inst) {
    const IR::Value handle = ImageResource(ir, inst);
    // This query takes no coordinates; the first address register holds the mip level whose size
    // is wanted.
    const IR::U32 lod = ir.GetVectorReg<IR::U32>(VectorRegister(inst.sources[0].code));
    const u32 dmask = static_cast<u32>(inst.control.mimg.dmask);
    // Only the mip-level count wanted: the size need not be queried.
    const IR::U1 skip_mips = ir.Imm1((dmask >> 3 & 1) != 0);
    const IR::Value size = ir.ImageQueryDimension(handle, lod, skip_mips, ImageFlags(inst));
    u32 dest = inst.destinations[0].code;
    for (u32 k = 0; k < 4; ++k) {
        if ((dmask >> k & 1) != 0) {
            // Sizes and counts are integers, so the results are written as U32, packed by dmask
            // like the other image results.
            ir.SetVectorReg(VectorRegister(dest++), IR::U32{ir.CompositeExtract(size, k)});
        }
    }
}

void Translator::IMAGE_GET_LOD(const GcnInst& inst) {
    const IR::Value handle = ImageResource(ir, inst);
    const IR::Value body = ImageBody<IR::F32>(ir, inst);
    const IR::Value lod = ir.ImageQueryLod(handle, body, ImageFlags(inst));
    const u32 dmask = static_cast<u32>(inst.control.mimg.dmask);
    u32 dest = inst.destinations[0].code;
    // Only the two LOD components exist.
    for (u32 k = 0; k < 2; ++k) {
        // Bits 2 and 3 of dmask are not looked at, so at most two registers are written.
        if ((dmask >> k & 1) != 0) {
            ir.SetVectorReg(VectorRegister(dest++), IR::F32{ir.CompositeExtract(lod, k)});
        }
    }
}

// The image counterpart of BUFFER_ATOMIC, for single 32-bit registers. VDATA is both operand and
// result, so its value is taken before the old one is written over it at the end.
void Translator::IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst) {
    const u32 vdata = inst.destinations[0].code;
    const IR::U32 data = ir.GetVectorReg<IR::U32>(VectorRegister(vdata));
    const IR::Value handle = ImageResource(ir, inst);
    const IR::Value body = ImageBody<IR::U32>(ir, inst);
    const IR::TextureInstInfo flags = ImageFlags(inst);

    IR::Value original;
    switch (op) {
    case AtomicOp::Swap:
        original = ir.ImageAtomicExchange(handle, body, data, flags);
        break;
    case AtomicOp::CmpSwap:
        // VDATA holds the new value and the register after it the value to compare with, the same
        // layout as in the buffer form.
        original = ir.ImageAtomicCmpSwap(handle, body, data,
                                         ir.GetVectorReg<IR::U32>(VectorRegister(vdata, 1)), flags);
        break;
    case AtomicOp::Add:
        original = ir.ImageAtomicIAdd(handle, body, data, flags);
        break;
    case AtomicOp::SMin:
        // Here the boolean is fixed to signed, because the unsigned minimum and maximum have IR
        // operations of their own, unlike those for buffers.
        original = ir.ImageAtomicIMin(handle, body, data, true, flags);
        break;
    case AtomicOp::UMin:
        original = ir.ImageAtomicUMin(handle, body, data, flags);
        break;
    case AtomicOp::SMax:
        original = ir.ImageAtomicIMax(handle, body, data, true, flags);
        break;
    case AtomicOp::UMax:
        original = ir.ImageAtomicUMax(handle, body, data, flags);
        break;
    case AtomicOp::And:
        original = ir.ImageAtomicAnd(handle, body, data, flags);
        break;
    case AtomicOp::Or:
        original = ir.ImageAtomicOr(handle, body, data, flags);
        break;
    case AtomicOp::Xor:
        original = ir.ImageAtomicXor(handle, body, data, flags);
        break;
    case AtomicOp::Inc:
        original = ir.ImageAtomicInc(handle, body, data, flags);
        break;
    case AtomicOp::Dec:
        original = ir.ImageAtomicDec(handle, body, data, flags);
        break;
    case AtomicOp::FMin:
        original = ir.ImageAtomicFMin(handle, body, data, flags);
        break;
    case AtomicOp::FMax:
        original = ir.ImageAtomicFMax(handle, body, data, flags);
        break;
    default:
        // EmitVectorMemory passes no operation without a case here. A new image atomic needs both
        // its opcode there and its case in this switch; FCmpSwap, for example, is handled for
        // buffers only.
        UNREACHABLE();
    }
    // GLC asks for the value from before the operation. Without it VDATA keeps the operand.
    if (inst.control.mimg.glc) {
        // The float atomics return their old value as float bits.
        ir.SetVectorReg(VectorRegister(vdata), IR::U32F32{original});
    }
}

} // namespace Shader::Gcn
