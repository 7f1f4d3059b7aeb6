// The SPIR-V module builder the shader backend writes its modules with.
// Every instruction has a method named after it (OpFAdd, OpTypeVector,
// OpDecorate, OpFMin3AMD, ...), generated from the SPIR-V grammar, that puts
// it into the section of the module where SPIR-V wants it; instructions can
// therefore be requested in any order, and Assemble lays the sections out.
// Types and constants are made once: asking again returns the same id.
// Capabilities, extensions and execution modes are sets.
//
// Operands past the fixed ones of an instruction (optional and variadic
// operands, the literals of a decoration or execution mode, image and memory
// operands) are passed as trailing arguments in SPIR-V's order: ids, spans
// or vectors of ids, enumerants, 32-bit literals, strings or ImageOperands.
//
// A module is used by one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "common/types.h"
#include "shader_recompiler/backend/spirv/sirit/operands.h"

namespace Sirit {

// The value and the predecessor block of one operand of an open phi.
struct PhiOperand {
    Id value;
    Id predecessor;
};

class Module {
public:
    // `version` is the SPIR-V version word of the header (0x10500 is 1.5).
    explicit Module(u32 version);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The module's words: header with the id bound, then the sections in
    // SPIR-V's logical layout. Every open phi must have been patched.
    std::vector<u32> Assemble() const;

    // A fresh id, for an object that is placed later.
    Id NewId() {
        return Id{next_id++};
    }

    // Mode setting. Adding a capability, an extension or an execution mode
    // that the module already has does nothing.
    void OpCapability(spv::Capability capability);
    void OpExtension(std::string_view name);
    // The id of an extended instruction set, imported once.
    Id OpExtInstImport(std::string_view name);
    // Replaces the addressing and memory model (Logical GLSL450 by default).
    void OpMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory);
    void OpEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                      std::span<const Id> interface);
    template <typename... Literals>
    void OpExecutionMode(Id entry_point, spv::ExecutionMode mode, const Literals&... literals) {
        AddExecutionMode(spv::Op::OpExecutionMode, entry_point, mode, literals...);
    }
    template <typename... Ids>
    void OpExecutionModeId(Id entry_point, spv::ExecutionMode mode, const Ids&... ids) {
        AddExecutionMode(spv::Op::OpExecutionModeId, entry_point, mode, ids...);
    }

    // Scalar constants of the given type, deduplicated by their bits. The
    // value must have the type's width: u32/s32 for integers up to 32 bits
    // (and the bits of a 16-bit float), u64/s64 for 64-bit integers.
    Id OpConstant(Id type, u32 value);
    Id OpConstant(Id type, s32 value);
    Id OpConstant(Id type, u64 value);
    Id OpConstant(Id type, s64 value);
    Id OpConstant(Id type, f32 value);
    Id OpConstant(Id type, f64 value);

    // A variable. Storage class Function puts it at the head of the open
    // function's first block, wherever in the body it is asked for; any
    // other class makes a global. `initializer` is optional.
    Id OpVariable(Id pointer_type, spv::StorageClass storage, Id initializer = {});

    // Opens a function; its first OpLabel starts its body.
    Id OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type);
    void OpFunctionEnd();

    // Places a new label.
    Id OpLabel();
    // Places a label whose id was taken with NewId, typically because
    // branches to it were emitted first.
    Id OpLabel(Id label);

    // An OpPhi whose values are not known yet: one operand per predecessor
    // label, values left open until PatchOpenPhis.
    Id OpPhiOpen(Id result_type, std::span<const Id> predecessors);

    // Closes every open phi. `patch(index, predecessor)` is called for every
    // operand of every open phi, phis in the order they were emitted and
    // operands in order, with the predecessor label given at emission; it
    // returns the operand's value and the predecessor label to use.
    template <typename Patch>
    void PatchOpenPhis(Patch&& patch) {
        for (const OpenPhi& phi : open_phis) {
            for (u32 index = 0; index < phi.num_operands; ++index) {
                u32* const pair = code.data() + phi.first_operand + 2 * index;
                const PhiOperand operand = patch(index, Id{pair[1]});
                pair[0] = operand.value.value;
                pair[1] = operand.predecessor.value;
            }
        }
        open_phis.clear();
    }

#include "shader_recompiler/backend/spirv/sirit/ops.inc"

private:
    using Section = WordBuffer;

    struct OpenPhi {
        std::size_t first_operand; // word offset in `code`
        u32 num_operands;
    };

    // Appends an instruction to a section. Always inline: most instructions
    // have a fixed length, which the copy then knows.
    [[gnu::always_inline]] void Place(Section& section, std::span<const u32> words) {
        std::copy(words.begin(), words.end(), section.Extend(words.size()));
    }
    [[gnu::always_inline]] void Place(Section& section, std::initializer_list<u32> words) {
        Place(section, std::span<const u32>{words.begin(), words.size()});
    }
    // Appends an instruction of known length word by word, each written once
    // where it stays.
    template <typename... Words>
    [[gnu::always_inline]] void PlaceWords(Section& section, Words... words) {
        u32* at = section.Extend(sizeof...(Words));
        ((*at++ = static_cast<u32>(words)), ...);
    }
    // Appends an instruction whose word `result_index` receives a new id.
    [[gnu::always_inline]] Id Place(Section& section, std::span<const u32> words,
                                    u32 result_index) {
        const Id result = NewId();
        u32* const at = section.Extend(words.size());
        std::copy(words.begin(), words.end(), at);
        at[result_index] = result.value;
        return result;
    }
    [[gnu::always_inline]] Id Place(Section& section, std::initializer_list<u32> words,
                                    u32 result_index) {
        return Place(section, std::span<const u32>{words.begin(), words.size()}, result_index);
    }
    // Gives a new id to an instruction that was written at the end of its
    // section (see Instruction), in its word `result_index`.
    Id Placed(std::span<u32> words, u32 result_index) {
        const Id result = NewId();
        words[result_index] = result.value;
        return result;
    }
    // The scratch buffer, emptied, for an instruction that may not be kept.
    Section& Scratch() {
        scratch.clear();
        return scratch;
    }
    // A type or constant: the id of an identical declaration made before, or
    // the instruction appended to the declarations with a new id.
    Id Declare(std::span<const u32> words, u32 result_index);
    Id Declare(std::initializer_list<u32> words, u32 result_index) {
        return Declare(std::span<const u32>{words.begin(), words.size()}, result_index);
    }
    template <std::size_t Extent>
    Id DeclareWords(std::span<const u32, Extent> words, u32 result_index);

    // Every word buffer of the module.
    std::array<Section*, 9> Sections();

    // Starts an OpExtInst of `set` at the end of `code`, up to its operands.
    Instruction BeginExtInst(ExtSet set, Id result_type, u32 instruction);
    template <typename... Operands>
    void AddExecutionMode(spv::Op op, Id entry_point, spv::ExecutionMode mode,
                          const Operands&... operands) {
        Instruction inst{Scratch(), op};
        inst.Add(entry_point);
        inst.Add(mode);
        (inst.Add(operands), ...);
        AddExecutionMode(inst.Finish());
    }
    void AddExecutionMode(std::span<const u32> words);

    // The first empty slot of `declared` from the hash's own.
    std::size_t FreeSlot(u32 hash) const;
    void GrowDeclarationTable();

    u32 version;
    u32 next_id = 1;

    std::vector<spv::Capability> capabilities;
    std::vector<std::string> extensions;
    std::vector<std::pair<std::string, Id>> imports;
    std::array<Id, static_cast<std::size_t>(ExtSet::Count)> ext_sets{};
    spv::AddressingModel addressing_model = spv::AddressingModel::Logical;
    spv::MemoryModel memory_model = spv::MemoryModel::GLSL450;

    // Sections, in the order Assemble writes them.
    Section entry_points;
    Section execution_modes;
    Section debug_strings; // OpString, OpSource...
    Section debug_names;   // OpName, OpMemberName
    Section annotations;
    Section declarations; // types, constants, global variables
    Section code;         // function definitions

    // Open-addressing table of the deduplicated declarations: the hash of
    // each and its word offset in `declarations` plus one (0: empty slot).
    struct DeclarationSlot {
        u32 hash;
        u32 offset_plus_one;
    };
    std::vector<DeclarationSlot> declared;
    std::size_t num_declared = 0;

    // The open function: where its local variables go (just after its first
    // label, once placed) and where its own start in `locals`.
    bool in_function = false;
    std::size_t locals_position = 0;
    bool locals_position_known = false;
    std::size_t function_locals_begin = 0;
    // The local variables of every function, and where each function's go
    // into `code`: Assemble puts them there as it copies, so that code
    // offsets (those of the open phis) never move.
    struct LocalsSplice {
        std::size_t code_position;
        std::size_t locals_begin;
        std::size_t locals_end;
    };
    Section locals;
    std::vector<LocalsSplice> locals_splices;

    std::vector<OpenPhi> open_phis;
    Section scratch; // a type or constant being looked up
};

} // namespace Sirit
