// The SPIR-V module builder, checked against SPIRV-Tools: every module built
// here must validate for Vulkan 1.3, and its layout is read back from the
// words or the disassembly.
#include <array>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/sirit/module.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"

namespace Sirit {
namespace {

using ZyrnTest::CountOf;
using ZyrnTest::Disassemble;
using ZyrnTest::ValidSpirv;

// The version word of a SPIR-V header keeps the major number in bits 16 to 23 and the minor in
// bits 8 to 15, so 0x10500 is 1.5. The version matters below: since 1.4 an entry point has to list
// every global variable it uses, not only its inputs and outputs.
constexpr u32 Spirv15 = 0x10500;

// One decoded instruction. The operands are all the words after the first, so a result type and a
// result id count as operands too: for OpVariable they are operands 0 and 1, and the storage class
// is operand 2.
struct Parsed {
    spv::Op op;
    std::vector<u32> operands;
};

// The instructions after the header.
std::vector<Parsed> Instructions(std::span<const u32> words) {
    std::vector<Parsed> result;
    // The header takes five words, so the first instruction starts at word 5.
    for (std::size_t at = 5; at < words.size();) {
        // An instruction's first word holds its length in the high 16 bits and its opcode in the
        // low 16. The length counts that first word: 0x0004003B is an OpVariable of four words,
        // three of them operands.
        const u32 count = words[at] >> 16;
        EXPECT_GT(count, 0u);
        // EXPECT_GT records the failure but does not leave the function, and a length of zero
        // would keep `at` where it is for ever, hence the break.
        if (count == 0) {
            break;
        }
        // A length of 1 gives an empty operand list. The end of the range is not checked against
        // the end of `words`, so the caller passes only modules that have already validated.
        result.push_back({static_cast<spv::Op>(words[at] & 0xFFFF),
                          {words.begin() + at + 1, words.begin() + at + count}});
        at += count;
    }
    return result;
}

// Opens "void main()"; its body starts at the next OpLabel.
Id OpenMain(Module& module) {
    const Id void_type = module.OpTypeVoid();
    // The void type is needed twice, as the function's result type and as the return type within
    // its function type; the two must agree for the module to validate. The caller still has to
    // place the blocks, their terminators and OpFunctionEnd.
    return module.OpFunction(void_type, spv::FunctionControlMask::MaskNone,
                             module.OpTypeFunction(void_type));
}

// A "void main()" that only returns.
Id EmptyMain(Module& module) {
    const Id main = OpenMain(module);
    module.OpLabel();
    module.OpReturn();
    module.OpFunctionEnd();
    return main;
}

// A compute entry point "main" with a one-invocation workgroup.
void AddComputeEntry(Module& module, Id function, std::span<const Id> interface = {}) {
    // The tests call this after the function's body is finished, although these instructions
    // belong near the start of a module; the builder sorts them into place. `interface` must name
    // each global variable the function uses, which is why tests that write the output buffer pass
    // its variable.
    module.OpCapability(spv::Capability::Shader);
    module.OpEntryPoint(spv::ExecutionModel::GLCompute, function, "main", interface);
    module.OpExecutionMode(function, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
}

// A storage buffer of one u32 at set 0, binding 0, and a pointer to its word.
struct OutputBuffer {
    Id variable;
    // The id of a pointer type, not of a pointer: it is what OpAccessChain takes as its result
    // type to reach the word inside the block.
    Id word_pointer;

    OutputBuffer(Module& module, Id u32_type) {
        const Id block = module.OpTypeStruct(u32_type);
        // Vulkan wants a storage buffer's struct decorated as Block with an explicit offset for
        // each member, and the variable given a set and a binding. Dropping one of these makes the
        // tests that use the buffer fail in ValidSpirv.
        module.OpDecorate(block, spv::Decoration::Block);
        module.OpMemberDecorate(block, 0, spv::Decoration::Offset, 0u);
        variable = module.OpVariable(
            module.OpTypePointer(spv::StorageClass::StorageBuffer, block),
            spv::StorageClass::StorageBuffer);
        module.OpDecorate(variable, spv::Decoration::DescriptorSet, 0u);
        module.OpDecorate(variable, spv::Decoration::Binding, 0u);
        word_pointer = module.OpTypePointer(spv::StorageClass::StorageBuffer, u32_type);
    }
};

// Reads the header words directly: magic number, version, id bound and the reserved last word.
// Word 2, the generator, is left unchecked.
TEST(SpirvModule, HeaderHoldsVersionAndIdBound) {
    Module module{Spirv15};
    const Id main = EmptyMain(module);
    AddComputeEntry(module, main);
    // No instruction ever defines this id, so a bound derived from the instructions in the module
    // would come out too small. If this id were 9, word 3 would have to be 10.
    const Id last = module.NewId();

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    EXPECT_EQ(words[0], 0x07230203u);
    EXPECT_EQ(words[1], Spirv15);
    EXPECT_EQ(words[3], last.value + 1) << "the bound follows the last id handed out";
    EXPECT_EQ(words[4], 0u);
}

// A module that does the same as HeaderHoldsVersionAndIdBound's, with `extra`
// constants.
std::vector<u32> SmallModule(u32 extra) {
    Module module{Spirv15};
    const Id u32_type = module.OpTypeInt(32, 0);
    // Each value is different, so no request is answered with an earlier constant: `extra` = 2
    // makes the constants 0 and 1. Nothing uses them; they only add content and take ids.
    for (u32 i = 0; i < extra; ++i) {
        module.OpConstant(u32_type, i);
    }
    const Id main = OpenMain(module);
    module.OpName(main, "main");
    module.OpLabel();
    module.OpReturn();
    module.OpFunctionEnd();
    AddComputeEntry(module, main);
    return module.Assemble();
}

// A thread reuses the memory of the modules it built before; nothing of
// their content may show in the next one.
TEST(SpirvModule, ModulesBuiltOneAfterAnotherAreIndependent) {
    std::vector<u32> fresh;
    // The new thread has built no module before, so its result does not depend on the tests that
    // ran earlier on this one. The join comes before `fresh` is read.
    std::thread{[&fresh] { fresh = SmallModule(2); }}.join();
    // The result is dropped on purpose. The call is there to leave the memory of a much larger
    // module behind for the small one that follows.
    SmallModule(3000);
    const std::vector<u32> after_large = SmallModule(2);
    // The whole word vectors are compared, so a leftover word, a different id or a different bound
    // all count as a failure.
    EXPECT_EQ(after_large, fresh);
    ASSERT_TRUE(ValidSpirv(after_large));
}

// Asks for the same types and constants repeatedly and compares the ids. Equal requests must give
// the same id, and a change in type, operand, operand order or storage class must give another.
// The disassembly at the end confirms that no duplicates were written either.
TEST(SpirvModule, TypesAndConstantsAreMadeOnce) {
    Module module{Spirv15};
    const Id f32 = module.OpTypeFloat(32);
    const Id u32_type = module.OpTypeInt(32, 0);
    const Id s32 = module.OpTypeInt(32, 1);
    EXPECT_EQ(module.OpTypeFloat(32), f32);
    EXPECT_NE(u32_type, s32);
    const Id vec4 = module.OpTypeVector(f32, 4);
    EXPECT_EQ(module.OpTypeVector(f32, 4), vec4);
    EXPECT_NE(module.OpTypeVector(f32, 3), vec4);
    const Id pointer = module.OpTypePointer(spv::StorageClass::Private, vec4);
    EXPECT_EQ(module.OpTypePointer(spv::StorageClass::Private, vec4), pointer);
    EXPECT_NE(module.OpTypePointer(spv::StorageClass::Function, vec4), pointer);
    const Id pair = module.OpTypeStruct(f32, s32);
    // The members come as an array here and as separate arguments one line above; both forms must
    // find the same struct. The next check swaps the members, which makes a different type.
    EXPECT_EQ(module.OpTypeStruct(std::array{f32, s32}), pair);
    EXPECT_NE(module.OpTypeStruct(s32, f32), pair);

    const Id one = module.OpConstant(f32, 1.0f);
    EXPECT_EQ(module.OpConstant(f32, 1.0f), one);
    EXPECT_NE(module.OpConstant(u32_type, 0x3F800000u), one) << "same bits, other type";
    // The two zeros compare equal as floats but differ in bits, 0x80000000 against 0, so constants
    // have to be looked up by their bits and not by their value.
    EXPECT_NE(module.OpConstant(f32, -0.0f), module.OpConstant(f32, 0.0f));
    EXPECT_EQ(module.OpConstant(s32, -1), module.OpConstant(s32, -1));
    // The 64-bit integer type below validates only with this capability.
    module.OpCapability(spv::Capability::Int64);
    const Id u64_type = module.OpTypeInt(64, 0);
    // The two values differ in both halves: 1 << 32 has a low word of 0 and a high word of 1, the
    // other the reverse. A constant that kept only one half would be written wrongly.
    EXPECT_NE(module.OpConstant(u64_type, u64{1} << 32), module.OpConstant(u64_type, u64{1}));
    const Id composite = module.OpConstantComposite(vec4, one, one, one, one);
    EXPECT_EQ(module.OpConstantComposite(vec4, one, one, one, one), composite);
    const Id true_value = module.OpConstantTrue(module.OpTypeBool());
    EXPECT_EQ(module.OpConstantTrue(module.OpTypeBool()), true_value);

    // Enough to grow the lookup table several times; every id stays found.
    std::vector<Id> constants;
    for (u32 value = 0; value < 5000; ++value) {
        constants.push_back(module.OpConstant(u32_type, value));
    }
    for (u32 value = 0; value < 5000; ++value) {
        // Asks again for every value once all have been made, so an entry lost or misplaced while
        // the table grew shows up as a new id.
        ASSERT_EQ(module.OpConstant(u32_type, value), constants[value]) << value;
    }
    EXPECT_EQ(module.OpTypeFloat(32), f32);

    const Id main = EmptyMain(module);
    AddComputeEntry(module, main);
    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    EXPECT_EQ(CountOf(text, "OpTypeFloat 32"), 1u);
    // Two vectors, because the inequality check above created the three-component one simply by
    // asking for it.
    EXPECT_EQ(CountOf(text, "OpTypeVector"), 2u);
    EXPECT_EQ(CountOf(text, "OpConstant %" + std::to_string(u32_type.value) + " 4999\n"), 1u);
}

bool IsTypeOrConstant(spv::Op op) {
    // Relies on the numbering of the opcodes: the core types lie in one run and the constants in
    // another, both ends included. A type whose opcode lies outside these runs, as some extensions
    // have, is not recognised and SectionOf would place it among the functions.
    const auto in = [op](spv::Op first, spv::Op last) {
        return static_cast<u32>(op) >= static_cast<u32>(first) &&
               static_cast<u32>(op) <= static_cast<u32>(last);
    };
    return in(spv::Op::OpTypeVoid, spv::Op::OpTypeForwardPointer) ||
           in(spv::Op::OpConstantTrue, spv::Op::OpSpecConstantOp);
}

// The section of SPIR-V's logical layout an instruction belongs to.
int SectionOf(const Parsed& inst) {
    // The numbers only have to rise in the order SPIR-V demands. Global variables share section 9
    // with types and constants, since the standard lets these mix, while Function variables belong
    // to the bodies in section 10.
    switch (inst.op) {
    case spv::Op::OpCapability:
        return 0;
    case spv::Op::OpExtension:
        return 1;
    case spv::Op::OpExtInstImport:
        return 2;
    case spv::Op::OpMemoryModel:
        return 3;
    case spv::Op::OpEntryPoint:
        return 4;
    case spv::Op::OpExecutionMode:
        return 5;
    case spv::Op::OpString:
    case spv::Op::OpSource:
        return 6;
    case spv::Op::OpName:
    case spv::Op::OpMemberName:
        return 7;
    case spv::Op::OpDecorate:
    case spv::Op::OpMemberDecorate:
        return 8;
    case spv::Op::OpVariable:
        // Operand 2 is the storage class.
        return inst.operands[2] == static_cast<u32>(spv::StorageClass::Function) ? 10 : 9;
    default:
        // Whatever is not listed above and is no type or constant is taken as part of a function,
        // so a new kind of instruction ahead of the functions needs its own case here.
        return IsTypeOrConstant(inst.op) ? 9 : 10;
    }
}

// Requests instructions in an order that is wrong for the file format and then walks the assembled
// words, expecting the section number never to fall.
TEST(SpirvModule, SectionsFollowTheLogicalLayoutWhateverTheRequestOrder) {
    Module module{Spirv15};
    // The body comes first; names, decorations, modes and new types are asked
    // for in the middle of it.
    const Id main = OpenMain(module);
    module.OpLabel();
    const Id u32_type = module.OpTypeInt(32, 0);
    // Built while a block of main is open. It asks for a struct, pointer types, decorations and a
    // global variable, none of which may appear inside a function.
    const OutputBuffer output{module, u32_type};
    module.OpName(output.variable, "result");
    const Id pointer = module.OpAccessChain(output.word_pointer, output.variable,
                                            module.OpConstant(u32_type, 0u));
    module.OpStore(pointer, module.OpConstant(u32_type, 7u));
    // The string's id is the source's file operand. The argument is evaluated first, so the string
    // precedes its use within their shared section.
    module.OpSource(spv::SourceLanguage::Unknown, 0u, module.OpString("generated"));
    module.OpReturn();
    module.OpFunctionEnd();
    module.OpExtension("SPV_KHR_storage_buffer_storage_class");
    module.OpName(main, "main");
    const std::array interface{output.variable};
    AddComputeEntry(module, main, interface);
    // Requested last of all, yet it must come out before the memory model and the entry point.
    module.OpExtInstImport("GLSL.std.450");

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    int section = 0;
    for (const Parsed& inst : Instructions(words)) {
        const int next = SectionOf(inst);
        EXPECT_GE(next, section) << "opcode " << static_cast<u32>(inst.op) << "\n"
                                 << Disassemble(words);
        // Follows the current instruction even after a failure, so each drop is reported once. The
        // opcode printed is the one after the drop, which need not be the misplaced one: with
        // sections 0, 9, 2 the message names the instruction of section 2.
        section = next;
    }
}

// Repeats requests for capabilities, extensions, an import and execution modes with the same
// operands, then counts the lines in the disassembly to see that each was written once.
TEST(SpirvModule, CapabilitiesExtensionsAndExecutionModesAreSets) {
    Module module{Spirv15};
    const Id main = EmptyMain(module);
    module.OpCapability(spv::Capability::Shader);
    module.OpCapability(spv::Capability::Int64);
    module.OpCapability(spv::Capability::Shader);
    module.OpExtension("SPV_KHR_shader_clock");
    module.OpExtension("SPV_KHR_shader_clock");
    module.OpCapability(spv::Capability::ShaderClockKHR);
    EXPECT_EQ(module.OpExtInstImport("GLSL.std.450"), module.OpExtInstImport("GLSL.std.450"));
    // A fragment entry point, since OriginUpperLeft applies to that model alone and Vulkan
    // requires it there. It also gives the test a mode without operands next to one with an
    // operand.
    module.OpEntryPoint(spv::ExecutionModel::Fragment, main, "main", {});
    module.OpExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    module.OpExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    module.OpExecutionMode(main, spv::ExecutionMode::DenormFlushToZero, 32u);
    module.OpExecutionMode(main, spv::ExecutionMode::DenormFlushToZero, 32u);
    // The execution mode above needs this capability. Asking for it afterwards is fine because the
    // module is only checked once assembled.
    module.OpCapability(spv::Capability::DenormFlushToZero);
    module.OpExtension("SPV_KHR_float_controls");

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    // The newline keeps ShaderClockKHR from being counted as Shader. The four capabilities in the
    // next check are Shader, Int64, ShaderClockKHR and DenormFlushToZero.
    EXPECT_EQ(CountOf(text, "OpCapability Shader\n"), 1u);
    EXPECT_EQ(CountOf(text, "OpCapability "), 4u);
    EXPECT_EQ(CountOf(text, "OpExtension \"SPV_KHR_shader_clock\""), 1u);
    EXPECT_EQ(CountOf(text, "OpExtInstImport"), 1u);
    EXPECT_EQ(CountOf(text, "OriginUpperLeft"), 1u);
    EXPECT_EQ(CountOf(text, "DenormFlushToZero 32"), 1u);
    // The memory model is Logical GLSL450 unless asked otherwise.
    EXPECT_EQ(CountOf(text, "OpMemoryModel Logical GLSL450"), 1u);
}

// sum = 0; for (i = 0; i < 10; ++i) { sum += i; if (i + 1 == 5) {} } with the
// phis of the loop header emitted before the values of the back edge exist.
// The continue block ends in another label than its own (as an emitter that
// branches inside one IR block leaves it), which the patch substitutes.
TEST(SpirvModule, LoopPhisArePatchedInEmissionOrder) {
    Module module{Spirv15};
    const Id u32_type = module.OpTypeInt(32, 0);
    const Id bool_type = module.OpTypeBool();
    const OutputBuffer output{module, u32_type};
    const Id zero = module.OpConstant(u32_type, 0u);
    const Id one = module.OpConstant(u32_type, 1u);

    const Id main = OpenMain(module);
    // Every label is taken before it is placed.
    const Id header = module.NewId();
    const Id body = module.NewId();
    const Id continue_label = module.NewId();
    const Id merge = module.NewId();
    const Id entry = module.OpLabel();
    module.OpBranch(header);

    module.OpLabel(header);
    // The back edge is given under the label the continue block starts with. The branch to the
    // header really leaves from `inner_merge`, which has no id yet at this point.
    const std::array predecessors{entry, continue_label};
    // The phi's result id can be used at once, while its value and predecessor pairs stay open
    // until PatchOpenPhis. Both phis must come first in the block, before the comparison.
    const Id i = module.OpPhiOpen(u32_type, predecessors);
    const Id sum = module.OpPhiOpen(u32_type, predecessors);
    const Id in_range = module.OpULessThan(bool_type, i, module.OpConstant(u32_type, 10u));
    // SPIR-V wants the merge instruction directly before the block's final branch, so nothing may
    // be emitted between these two calls.
    module.OpLoopMerge(merge, continue_label, spv::LoopControlMask::MaskNone);
    module.OpBranchConditional(in_range, body, merge);
    module.OpLabel(body);
    module.OpBranch(continue_label);

    module.OpLabel(continue_label);
    const Id next_i = module.OpIAdd(u32_type, i, one);
    // Adds the old `i`, not `next_i`: the first pass adds 0 and the last adds 9, which makes 45 if
    // the loop is run. The test only validates and disassembles it.
    const Id next_sum = module.OpIAdd(u32_type, sum, i);
    const Id then_label = module.NewId();
    const Id inner_merge = module.NewId();
    const Id is_five = module.OpIEqual(bool_type, next_i, module.OpConstant(u32_type, 5u));
    module.OpSelectionMerge(inner_merge, spv::SelectionControlMask::MaskNone);
    // Both ways lead to `inner_merge` and the block in between is empty. The selection is here
    // only to split the continue block, so that the back edge starts from a different label.
    module.OpBranchConditional(is_five, then_label, inner_merge);
    module.OpLabel(then_label);
    module.OpBranch(inner_merge);
    module.OpLabel(inner_merge);
    module.OpBranch(header);

    module.OpLabel(merge);
    // `sum` is defined in the header, which every path to the merge block passes through, so it
    // may be used here.
    module.OpStore(module.OpAccessChain(output.word_pointer, output.variable, zero), sum);
    module.OpReturn();
    module.OpFunctionEnd();
    const std::array interface{output.variable};
    AddComputeEntry(module, main, interface);

    std::vector<std::tuple<u32, u32, Id>> asked; // (phi, operand, predecessor)
    u32 phi = 0;
    // The callback is asked once per operand and gets the operand's index and the predecessor
    // recorded by OpPhiOpen, but not which phi it belongs to. The test works that out by counting:
    // an index of 0 on any call but the first starts the next phi. Indices 0, 1, 0, 1 therefore
    // give phis 0, 0, 1, 1.
    module.PatchOpenPhis([&](u32 operand, Id predecessor) {
        if (operand == 0 && !asked.empty()) {
            ++phi;
        }
        asked.emplace_back(phi, operand, predecessor);
        if (predecessor == entry) {
            return PhiOperand{zero, entry};
        }
        // Both phis start from zero on the entry edge; on the back edge they differ, `next_i` for
        // the first and `next_sum` for the second. The predecessor returned replaces the recorded
        // one, and validation would fail with `continue_label`, since that block does not branch
        // to the header.
        return PhiOperand{phi == 0 ? next_i : next_sum, inner_merge};
    });
    const std::vector<std::tuple<u32, u32, Id>> expected{
        {0, 0, entry}, {0, 1, continue_label}, {1, 0, entry}, {1, 1, continue_label}};
    EXPECT_EQ(asked, expected);

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    // Spells out a complete phi line, so values or predecessors that are swapped or left unpatched
    // do not match.
    const auto phi_line = [&](Id result, Id back_value) {
        return fmt::format("%{} = OpPhi %{} %{} %{} %{} %{}", result.value, u32_type.value,
                           zero.value, entry.value, back_value.value, inner_merge.value);
    };
    EXPECT_NE(text.find(phi_line(i, next_i)), std::string::npos) << text;
    EXPECT_NE(text.find(phi_line(sum, next_sum)), std::string::npos) << text;
}

// A Function variable asked for late lands at the head of the first block;
// the open phi placed before it still gets patched in place.
TEST(SpirvModule, FunctionVariablesGoToTheFirstBlock) {
    Module module{Spirv15};
    const Id u32_type = module.OpTypeInt(32, 0);
    const Id bool_type = module.OpTypeBool();
    const OutputBuffer output{module, u32_type};
    const Id zero = module.OpConstant(u32_type, 0u);
    const Id three = module.OpConstant(u32_type, 3u);

    const Id main = OpenMain(module);
    const Id entry = module.OpLabel();
    const Id merge = module.NewId();
    const Id then_label = module.NewId();
    const Id word = module.OpAccessChain(output.word_pointer, output.variable, zero);
    const Id is_zero = module.OpIEqual(bool_type, module.OpLoad(u32_type, word), zero);
    module.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    module.OpBranchConditional(is_zero, then_label, merge);
    module.OpLabel(then_label);
    module.OpBranch(merge);
    module.OpLabel(merge);
    const std::array predecessors{entry, then_label};
    // Opened before the Function variable is requested. Placing that variable at the head of the
    // entry block puts words in front of this phi, and the patch must still reach the right ones.
    const Id value = module.OpPhiOpen(u32_type, predecessors);
    const Id local_type = module.OpTypePointer(spv::StorageClass::Function, u32_type);
    // Requested in the merge block, but SPIR-V allows Function variables only at the start of a
    // function's first block. The initialiser is a constant, so it is available there as well.
    const Id local = module.OpVariable(local_type, spv::StorageClass::Function, three);
    module.OpStore(local, value);
    module.OpStore(word, module.OpLoad(u32_type, local));
    module.OpReturn();
    module.OpFunctionEnd();
    const std::array interface{output.variable};
    AddComputeEntry(module, main, interface);
    module.PatchOpenPhis([&](u32, Id predecessor) {
        // Keeps each predecessor as recorded and chooses the value by edge: zero when coming
        // straight from the entry block, three by way of `then_label`.
        return PhiOperand{predecessor == entry ? zero : three, predecessor};
    });

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    // The label and the variable are matched as neighbouring lines, so the check fails if anything
    // stands between them or if the variable stayed in the merge block.
    const std::string first_block =
        fmt::format("%{} = OpLabel\n%{} = OpVariable %{} Function %{}", entry.value, local.value,
                    local_type.value, three.value);
    EXPECT_NE(text.find(first_block), std::string::npos) << text;
    EXPECT_NE(text.find(fmt::format("%{} = OpPhi %{} %{} %{} %{} %{}", value.value,
                                    u32_type.value, zero.value, entry.value, three.value,
                                    then_label.value)),
              std::string::npos)
        << text;
}

// Each function's late variables land in its own first block, also when an
// earlier function had some, and an open phi of the later function keeps
// its place.
TEST(SpirvModule, FunctionVariablesStayWithTheirFunction) {
    Module module{Spirv15};
    const Id u32_type = module.OpTypeInt(32, 0);
    const OutputBuffer output{module, u32_type};
    const Id zero = module.OpConstant(u32_type, 0u);
    const Id seven = module.OpConstant(u32_type, 7u);
    const Id local_type = module.OpTypePointer(spv::StorageClass::Function, u32_type);

    const Id helper = module.OpFunction(u32_type, spv::FunctionControlMask::MaskNone,
                                        module.OpTypeFunction(u32_type));
    const Id helper_entry = module.OpLabel();
    const Id helper_next = module.NewId();
    // Leaves the first block before the variable is asked for, so that the variable has to be
    // moved back. main does the same below.
    module.OpBranch(helper_next);
    module.OpLabel(helper_next);
    const Id helper_local = module.OpVariable(local_type, spv::StorageClass::Function, seven);
    module.OpReturnValue(module.OpLoad(u32_type, helper_local));
    module.OpFunctionEnd();

    const Id main = OpenMain(module);
    const Id entry = module.OpLabel();
    const Id next = module.NewId();
    module.OpBranch(next);
    module.OpLabel(next);
    // One predecessor is enough for a phi; what counts is that it is still open when main's own
    // variable is moved in front of it.
    const std::array predecessors{entry};
    const Id value = module.OpPhiOpen(u32_type, predecessors);
    const Id local = module.OpVariable(local_type, spv::StorageClass::Function);
    const Id word = module.OpAccessChain(output.word_pointer, output.variable, zero);
    // The call is evaluated as an argument, so it is emitted ahead of the addition that uses it.
    // With the phi patched to seven and the helper returning seven, the stored sum would be 14.
    module.OpStore(local, module.OpIAdd(u32_type, value, module.OpFunctionCall(u32_type, helper)));
    module.OpStore(word, module.OpLoad(u32_type, local));
    module.OpReturn();
    module.OpFunctionEnd();
    const std::array interface{output.variable};
    AddComputeEntry(module, main, interface);
    module.PatchOpenPhis([&](u32, Id predecessor) { return PhiOperand{seven, predecessor}; });

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    EXPECT_NE(text.find(fmt::format("%{} = OpLabel\n%{} = OpVariable %{} Function %{}",
                                    helper_entry.value, helper_local.value, local_type.value,
                                    seven.value)),
              std::string::npos)
        << text;
    // The newline right after the storage class shows that this variable has no initialiser,
    // unlike the helper's, so the two cannot be mistaken for each other.
    EXPECT_NE(text.find(fmt::format("%{} = OpLabel\n%{} = OpVariable %{} Function\n", entry.value,
                                    local.value, local_type.value)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(fmt::format("%{} = OpPhi %{} %{} %{}", value.value, u32_type.value,
                                    seven.value, entry.value)),
              std::string::npos)
        << text;
}

// Image operands given out of order and an Aligned memory operand.
TEST(SpirvModule, ImageAndMemoryOperandsAreEncodedInSpirvOrder) {
    Module module{Spirv15};
    module.OpCapability(spv::Capability::Shader);
    module.OpCapability(spv::Capability::Int64);
    module.OpCapability(spv::Capability::PhysicalStorageBufferAddresses);
    // Sets the memory model explicitly. The load through a 64-bit address below needs physical
    // addressing, which the default Logical model does not offer.
    module.OpMemoryModel(spv::AddressingModel::PhysicalStorageBuffer64, spv::MemoryModel::GLSL450);
    const Id f32 = module.OpTypeFloat(32);
    const Id s32 = module.OpTypeInt(32, 1);
    const Id u32_type = module.OpTypeInt(32, 0);
    const Id vec2 = module.OpTypeVector(f32, 2);
    const Id vec4 = module.OpTypeVector(f32, 4);
    const Id ivec2 = module.OpTypeVector(s32, 2);
    // The numbers are, in order, depth, arrayed, multisampled and sampled; the final 1 marks an
    // image that is used with a sampler.
    const Id image = module.OpTypeImage(f32, spv::Dim::Dim2D, 0u, 0u, 0u, 1u,
                                        spv::ImageFormat::Unknown);
    const Id sampled_image = module.OpTypeSampledImage(image);
    const Id texture = module.OpVariable(
        module.OpTypePointer(spv::StorageClass::UniformConstant, sampled_image),
        spv::StorageClass::UniformConstant);
    module.OpDecorate(texture, spv::Decoration::DescriptorSet, 0u);
    module.OpDecorate(texture, spv::Decoration::Binding, 0u);
    const Id color = module.OpVariable(module.OpTypePointer(spv::StorageClass::Output, vec4),
                                       spv::StorageClass::Output);
    module.OpDecorate(color, spv::Decoration::Location, 0u);

    const Id main = OpenMain(module);
    module.OpLabel();
    const Id coords = module.OpConstantComposite(vec2, module.OpConstant(f32, 0.5f),
                                                 module.OpConstant(f32, 0.25f));
    const Id offset = module.OpConstantComposite(ivec2, module.OpConstant(s32, 1),
                                                 module.OpConstant(s32, -1));
    const Id bias = module.OpConstant(f32, 2.0f);
    ImageOperands operands;
    // Added in the wrong order on purpose. SPIR-V lists the operands by rising mask bit, and Bias
    // (0x1) comes before ConstOffset (0x8), so `bias` has to be written first.
    operands.Add(spv::ImageOperandsMask::ConstOffset, offset).Add(spv::ImageOperandsMask::Bias,
                                                                  bias);
    const Id sample = module.OpImageSampleImplicitLod(
        vec4, module.OpLoad(sampled_image, texture), coords, operands);
    // An empty set of image operands leaves the mask out.
    const Id plain = module.OpImageSampleImplicitLod(vec4, module.OpLoad(sampled_image, texture),
                                                     coords, ImageOperands{});
    // Explicit-LOD sampling requires its operands; they come the same way.
    const Id explicit_lod = module.OpImageSampleExplicitLod(
        vec4, module.OpLoad(sampled_image, texture), coords,
        ImageOperands{}.Add(spv::ImageOperandsMask::Lod, bias));
    const Id physical = module.OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, u32_type);
    const Id address = module.OpConstant(module.OpTypeInt(64, 0), u64{0x1000});
    // A load from the PhysicalStorageBuffer class must state its alignment. The 4 is a literal
    // that follows the mask, and the address 0x1000 is a multiple of it.
    const Id word = module.OpLoad(u32_type, module.OpConvertUToPtr(physical, address),
                                  spv::MemoryAccessMask::Aligned, 4u);
    const Id scale = module.OpConvertUToF(f32, word);
    const Id sum = module.OpFAdd(vec4, module.OpFAdd(vec4, sample, plain), explicit_lod);
    module.OpStore(color, module.OpVectorTimesScalar(vec4, sum, scale));
    module.OpReturn();
    module.OpFunctionEnd();
    const std::array interface{texture, color};
    module.OpEntryPoint(spv::ExecutionModel::Fragment, main, "main", interface);
    module.OpExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    // The disassembler prints the mask names in bit order whatever happens, so it is the order of
    // the two ids that shows whether the operands were sorted.
    EXPECT_NE(text.find(fmt::format("Bias|ConstOffset %{} %{}\n", bias.value, offset.value)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(fmt::format("%{} = OpImageSampleImplicitLod %{} %", plain.value,
                                    vec4.value)),
              std::string::npos);
    EXPECT_EQ(CountOf(text, "OpImageSampleImplicitLod"), 2u);
    EXPECT_EQ(CountOf(text, "Bias"), 1u) << "the plain sample has no operand mask";
    EXPECT_NE(text.find(fmt::format("%{} = OpImageSampleExplicitLod %{} %", explicit_lod.value,
                                    vec4.value)),
              std::string::npos);
    // The line end matters: the sampling opcodes also end in Lod, but there the result type and
    // further operands follow.
    EXPECT_NE(text.find(fmt::format("Lod %{}\n", bias.value)), std::string::npos) << text;
    EXPECT_NE(text.find("Aligned 4\n"), std::string::npos) << text;
}

// Each set the backend uses is imported when its first instruction is made,
// once however often it is used.
TEST(SpirvModule, ExtendedInstructionSetsAreImportedOnceOnFirstUse) {
    Module module{Spirv15};
    module.OpCapability(spv::Capability::Shader);
    // The extensions are declared here by the test itself; only the imports of the instruction
    // sets are left to the first use.
    module.OpExtension("SPV_AMD_shader_trinary_minmax");
    module.OpExtension("SPV_AMD_gcn_shader");
    module.OpExtension("SPV_AMD_shader_explicit_vertex_parameter");
    module.OpExtension("SPV_KHR_non_semantic_info");
    const Id void_type = module.OpTypeVoid();
    const Id f32 = module.OpTypeFloat(32);
    const Id vec3 = module.OpTypeVector(f32, 3);
    const Id input = module.OpVariable(module.OpTypePointer(spv::StorageClass::Input, f32),
                                       spv::StorageClass::Input);
    module.OpDecorate(input, spv::Decoration::Location, 0u);
    // Reading an input at a chosen vertex, as OpInterpolateAtVertexAMD does below, requires this
    // decoration on the variable.
    module.OpDecorate(input, spv::Decoration::ExplicitInterpAMD);
    const Id output = module.OpVariable(module.OpTypePointer(spv::StorageClass::Output, f32),
                                        spv::StorageClass::Output);
    module.OpDecorate(output, spv::Decoration::Location, 0u);

    const Id main = OpenMain(module);
    module.OpLabel();
    const Id x = module.OpLoad(f32, input);
    const Id a = module.OpFAbs(f32, x);
    // A second instruction from GLSL.std.450, which must reuse the import made for the first. The
    // negation in between is a core instruction and needs no set.
    const Id b = module.OpFAbs(f32, module.OpFNegate(f32, a));
    const Id c = module.OpFMin3AMD(f32, a, b, x);
    const Id face = module.OpCubeFaceIndexAMD(f32, module.OpCompositeConstruct(vec3, a, b, c));
    const Id vertex = module.OpInterpolateAtVertexAMD(f32, input, module.OpConstant(
                                                                      module.OpTypeInt(32, 0), 1u));
    module.OpDebugPrintf(void_type, module.OpString("%f %f"), face, vertex);
    module.OpStore(output, module.OpFAdd(f32, face, vertex));
    module.OpReturn();
    module.OpFunctionEnd();
    const std::array interface{input, output};
    module.OpEntryPoint(spv::ExecutionModel::Fragment, main, "main", interface);
    module.OpExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    EXPECT_EQ(CountOf(text, "OpExtInstImport"), 5u) << text;
    for (const char* set : {"\"GLSL.std.450\"", "\"SPV_AMD_shader_trinary_minmax\"",
                            "\"SPV_AMD_gcn_shader\"",
                            "\"SPV_AMD_shader_explicit_vertex_parameter\"",
                            "\"NonSemantic.DebugPrintf\""}) {
        EXPECT_EQ(CountOf(text, std::string{"OpExtInstImport "} + set), 1u) << set;
    }
    // The trailing space leaves the import lines out. Six uses on five sets: FAbs twice, then one
    // each for the three-way minimum, the cube face, the vertex interpolation and the printf.
    EXPECT_EQ(CountOf(text, "OpExtInst "), 6u) << text;
    // A module that uses one set imports that one only.
    Module printf_only{Spirv15};
    printf_only.OpCapability(spv::Capability::Shader);
    printf_only.OpExtension("SPV_KHR_non_semantic_info");
    const Id main2 = OpenMain(printf_only);
    printf_only.OpLabel();
    printf_only.OpDebugPrintf(printf_only.OpTypeVoid(), printf_only.OpString("hello"));
    printf_only.OpReturn();
    printf_only.OpFunctionEnd();
    AddComputeEntry(printf_only, main2);
    const std::vector<u32> printf_words = printf_only.Assemble();
    ASSERT_TRUE(ValidSpirv(printf_words));
    const std::string printf_text = Disassemble(printf_words);
    EXPECT_EQ(CountOf(printf_text, "OpExtInstImport \"NonSemantic.DebugPrintf\""), 1u);
    EXPECT_EQ(CountOf(printf_text, "OpExtInstImport"), 1u);
}

// Covers what the other tests leave out: member names, an initialised global, push constants, a
// function with parameters and a call to it. The results are looked up as lines of the
// disassembly.
TEST(SpirvModule, NamesDecorationsGlobalsAndFunctionCalls) {
    Module module{Spirv15};
    const Id f32 = module.OpTypeFloat(32);
    const Id pair = module.OpTypeStruct(f32, f32);
    module.OpMemberName(pair, 1, "second");
    // Member 1 is decorated before member 0, which is allowed. Offsets 0 and 4 lay the two floats
    // side by side, and a push constant block needs them stated.
    module.OpMemberDecorate(pair, 1, spv::Decoration::Offset, 4u);
    module.OpMemberDecorate(pair, 0, spv::Decoration::Offset, 0u);
    module.OpDecorate(pair, spv::Decoration::Block);
    const Id half = module.OpConstant(f32, 0.5f);
    const Id private_pointer = module.OpTypePointer(spv::StorageClass::Private, f32);
    // The initialiser has to be a constant or another global variable, as it is written outside
    // any function.
    const Id global = module.OpVariable(private_pointer, spv::StorageClass::Private, half);
    module.OpName(global, "initialised_global");
    const Id output = module.OpVariable(module.OpTypePointer(spv::StorageClass::Output, f32),
                                        spv::StorageClass::Output);
    module.OpDecorate(output, spv::Decoration::Location, 3u);
    const Id constants = module.OpVariable(
        module.OpTypePointer(spv::StorageClass::PushConstant, pair),
        spv::StorageClass::PushConstant);

    // float helper(float a, float b) { return a * b; }
    const Id helper = module.OpFunction(f32, spv::FunctionControlMask::Const,
                                        module.OpTypeFunction(f32, f32, f32));
    module.OpName(helper, "helper");
    // Parameters come between OpFunction and the first label, one for each parameter type of the
    // function type and in the same order.
    const Id a = module.OpFunctionParameter(f32);
    const Id b = module.OpFunctionParameter(f32);
    module.OpLabel();
    module.OpReturnValue(module.OpFMul(f32, a, b));
    module.OpFunctionEnd();

    const Id main = OpenMain(module);
    module.OpLabel();
    // A struct member is selected by a constant index; 1 picks the second float, at offset 4. The
    // pointer type must repeat the variable's PushConstant class.
    const Id second = module.OpLoad(
        f32, module.OpAccessChain(module.OpTypePointer(spv::StorageClass::PushConstant, f32),
                                  constants, module.OpConstant(module.OpTypeInt(32, 1), 1)));
    const Id product = module.OpFunctionCall(f32, helper, module.OpLoad(f32, global), second);
    module.OpStore(output, product);
    module.OpReturn();
    module.OpFunctionEnd();
    const std::array interface{global, output, constants};
    module.OpEntryPoint(spv::ExecutionModel::Fragment, main, "main", interface);
    module.OpExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
    module.OpCapability(spv::Capability::Shader);
    module.OpString("0x1234abcd");

    const std::vector<u32> words = module.Assemble();
    ASSERT_TRUE(ValidSpirv(words));
    const std::string text = Disassemble(words);
    // The call is matched only up to its callee, because the id of its first argument was not
    // kept. The other lines are built from the ids returned above.
    for (const std::string& line :
         {fmt::format("OpName %{} \"helper\"", helper.value),
          fmt::format("OpMemberName %{} 1 \"second\"", pair.value),
          fmt::format("OpDecorate %{} Location 3", output.value),
          fmt::format("OpMemberDecorate %{} 1 Offset 4", pair.value),
          fmt::format("%{} = OpVariable %{} Private %{}", global.value, private_pointer.value,
                      half.value),
          fmt::format("%{} = OpFunctionCall %{} %{} %", product.value, f32.value, helper.value),
          std::string{"OpString \"0x1234abcd\""}}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

} // namespace
} // namespace Sirit
