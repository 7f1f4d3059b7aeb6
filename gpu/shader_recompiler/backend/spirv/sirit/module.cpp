/*
 * Builds a SPIR-V module as streams of words. Instructions are sorted into sections by kind, which
 * frees emitters from the order the format demands between them; Assemble writes the header and
 * joins the sections in that order. Types and constants pass through a hash table over the
 * declarations section, so that asking again for an equal one returns the first id. Function
 * variables collect in a section of their own and are spliced in behind the first label of their
 * function. Section buffers are passed on from module to module within a thread.
 */
#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/sirit/module.h"

namespace Sirit {

namespace {

constexpr u32 MagicNumber = 0x07230203;
// Not a registered generator; SPIR-V allows 0.
constexpr u32 GeneratorNumber = 0;
constexpr std::size_t HeaderWords = 5;
// Most modules of thousand-instruction shaders declare more than 128 types
// and constants: room for 256 at half load spares most of them the rehash.
constexpr std::size_t InitialDeclarationSlots = 512;
// Room reserved for the extension and import names when assembling.
constexpr std::size_t NameWordsEstimate = 64;

// The high half of an instruction's first word is its length in words, that word included, which
// is what lets a section be walked.
u32 WordCount(u32 header) {
    return header >> 16;
}

// A declaration's hash, over every word but its result id.
template <std::size_t Extent>
u32 HashDeclaration(std::span<const u32, Extent> words, u32 result_index) {
    // Multiplication carries differences towards the high bits, so the upper half is returned; the
    // table then takes its slot from the low bits of that half.
    u64 hash = 0x9E3779B97F4A7C15ull;
    const auto mix = [&hash](u32 word) { hash = (hash ^ word) * 0xFF51AFD7ED558CCDull; };
    for (std::size_t i = 0; i < result_index; ++i) {
        mix(words[i]);
    }
    for (std::size_t i = result_index + 1; i < words.size(); ++i) {
        mix(words[i]);
    }
    return static_cast<u32>(hash >> 32);
}

// Whether a declaration made before (`existing`) equals the one asked for:
// equal headers give equal lengths, and the result ids differ. A plain loop:
// declarations are a few words, too short for memcmp.
template <std::size_t Extent>
bool SameDeclaration(const u32* existing, std::span<const u32, Extent> words, u32 result_index) {
    // Word 0, the header with the length, is compared first. A shorter existing declaration thus
    // fails there, before the loop could read past its end.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != result_index && existing[i] != words[i]) {
            return false;
        }
    }
    return true;
}

// Section buffers of the modules this thread has finished, kept with their
// capacity for the next module it builds. A compile thread builds one module
// after another; growing fresh buffers for each, and faulting their pages in,
// costs more than writing the words.
class SpareBuffers {
public:
    WordBuffer Take() {
        if (buffers.empty()) {
            return {};
        }
        WordBuffer buffer = std::move(buffers.back());
        buffers.pop_back();
        buffer.clear();
        return buffer;
    }

    // A buffer that is refused stays with the caller and is freed with it, so one huge module does
    // not hold its memory for the life of the thread. At most 32 buffers of 4 MiB, 128 MiB in all,
    // are kept.
    void Give(WordBuffer& buffer) {
        if (buffers.size() < MaxBuffers && buffer.capacity() <= MaxWords) {
            buffers.push_back(std::move(buffer));
        }
    }

private:
    static constexpr std::size_t MaxBuffers = 32;
    static constexpr std::size_t MaxWords = 4_MiB / sizeof(u32);

    std::vector<WordBuffer> buffers;
};

// One pool per thread needs no lock. A module destroyed on another thread than its builder's gives
// its buffers to the destroying thread.
thread_local SpareBuffers spare_buffers;

// Appends `op` with its result id, if it has one, and a literal string.
void AppendNamed(std::vector<u32>& words, spv::Op op, Id result, std::string_view text) {
    WordBuffer instruction;
    Instruction inst{instruction, op};
    if (result) {
        inst.Add(result);
    }
    inst.Add(text);
    const std::span<const u32> finished = inst.Finish();
    words.insert(words.end(), finished.begin(), finished.end());
}

} // namespace

Module::Module(u32 version_) : version{version_} {
    // Taken in this order and given back in the reverse one, each section
    // gets the buffer it had in this thread's previous module.
    for (Section* section : Sections()) {
        *section = spare_buffers.Take();
    }
    // The table size must be a power of two, because probes mask the hash with size - 1. Growth
    // doubles it and so keeps this.
    declared.resize(InitialDeclarationSlots);
}

Module::~Module() {
    const auto sections = Sections();
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        spare_buffers.Give(**it);
    }
}

// The order matters for the reuse of buffers, not for the binary: Assemble names the sections it
// writes itself and leaves out scratch.
std::array<Module::Section*, 9> Module::Sections() {
    return {&entry_points, &execution_modes, &debug_strings, &debug_names, &annotations,
            &declarations, &code,          &locals,        &scratch};
}

std::vector<u32> Module::Assemble() const {
    // An open phi still has zeros where its value ids belong, which is not valid SPIR-V.
    ASSERT_MSG(open_phis.empty(), "{} phis were never patched", open_phis.size());
    ASSERT_MSG(!in_function, "The last function has no OpFunctionEnd");

    std::vector<u32> words;
    // Two words for each capability and three for the memory model are exact. The names are only
    // estimated; a low estimate costs a reallocation and nothing else.
    words.reserve(HeaderWords + capabilities.size() * 2 + 3 + entry_points.size() +
                  execution_modes.size() + debug_strings.size() + debug_names.size() +
                  annotations.size() + declarations.size() + code.size() + locals.size() +
                  NameWordsEstimate);
    // next_id serves as the id bound, which must be greater than every id in the module. The final
    // 0 is the reserved schema word.
    words.insert(words.end(), {MagicNumber, version, GeneratorNumber, next_id, 0});
    for (const spv::Capability capability : capabilities) {
        words.insert(words.end(),
                     {Header(spv::Op::OpCapability, 2), static_cast<u32>(capability)});
    }
    for (const std::string& extension : extensions) {
        AppendNamed(words, spv::Op::OpExtension, {}, extension);
    }
    for (const auto& [name, id] : imports) {
        AppendNamed(words, spv::Op::OpExtInstImport, id, name);
    }
    words.insert(words.end(), {Header(spv::Op::OpMemoryModel, 3),
                               static_cast<u32>(addressing_model), static_cast<u32>(memory_model)});
    // The format fixes this order: entry points, execution modes, debug strings, names,
    // annotations, and then types, constants and global variables ahead of the functions.
    for (const Section* section : {&entry_points, &execution_modes, &debug_strings, &debug_names,
                                   &annotations, &declarations}) {
        words.insert(words.end(), section->begin(), section->end());
    }
    // Functions are closed one after another, so the splices are in rising code position. With 100
    // words of code and splices at 20 and 60, the code is copied as 0..20, 20..60 and 60..100,
    // with one function's variables after each of the first two parts.
    std::size_t copied = 0;
    for (const LocalsSplice& splice : locals_splices) {
        words.insert(words.end(), code.begin() + copied, code.begin() + splice.code_position);
        words.insert(words.end(), locals.begin() + splice.locals_begin,
                     locals.begin() + splice.locals_end);
        copied = splice.code_position;
    }
    words.insert(words.end(), code.begin() + copied, code.end());
    return words;
}

// Repeated requests are dropped, so an emitter can ask for its capability at each use.
void Module::OpCapability(spv::Capability capability) {
    if (std::find(capabilities.begin(), capabilities.end(), capability) == capabilities.end()) {
        capabilities.push_back(capability);
    }
}

void Module::OpExtension(std::string_view name) {
    if (std::find(extensions.begin(), extensions.end(), name) == extensions.end()) {
        extensions.emplace_back(name);
    }
}

Id Module::OpExtInstImport(std::string_view name) {
    for (const auto& [imported, id] : imports) {
        if (imported == name) {
            return id;
        }
    }
    const Id id = NewId();
    imports.emplace_back(std::string{name}, id);
    return id;
}

// Only records the choice; Assemble writes the instruction, so the last call before it counts.
void Module::OpMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory) {
    addressing_model = addressing;
    memory_model = memory;
}

void Module::OpEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                          std::span<const Id> interface) {
    Instruction inst{entry_points, spv::Op::OpEntryPoint};
    inst.Add(model);
    inst.Add(function);
    inst.Add(name);
    inst.Add(interface);
    inst.Finish();
}

void Module::AddExecutionMode(std::span<const u32> words) {
    // The walk steps by each instruction's own length, so whole instructions with correct headers
    // must be passed in: a length of zero would keep it from ending.
    for (std::size_t offset = 0; offset < execution_modes.size();
         offset += WordCount(execution_modes[offset])) {
        const std::span<const u32> existing{execution_modes.data() + offset,
                                            WordCount(execution_modes[offset])};
        if (std::ranges::equal(existing, words)) {
            return;
        }
    }
    Place(execution_modes, words);
}

// Inlined into each of its two callers: constants, the most asked for, have
// a fixed length and result index, which lets the hash and the comparison
// unroll.
template <std::size_t Extent>
[[gnu::always_inline]] inline Id Module::DeclareWords(std::span<const u32, Extent> words,
                                                     u32 result_index) {
    const u32 hash = HashDeclaration(words, result_index);
    const std::size_t mask = declared.size() - 1;
    std::size_t slot = hash & mask;
    // Linear probing. The table is kept at most half full, so a free slot exists and the loop
    // ends.
    for (; declared[slot].offset_plus_one != 0; slot = (slot + 1) & mask) {
        // Slots hold offsets because the section may move when it grows. They are stored plus one
        // so that 0 can mark a free slot while a declaration at offset 0 stays representable.
        const u32* const existing = declarations.data() + declared[slot].offset_plus_one - 1;
        if (declared[slot].hash == hash && SameDeclaration(existing, words, result_index)) {
            return Id{existing[result_index]};
        }
    }
    // With 512 slots, 256 declarations fit and the 257th doubles the table. Growth moves the
    // entries, so the slot found by the probe is stale and has to be looked up again.
    if (2 * (num_declared + 1) > declared.size()) {
        GrowDeclarationTable();
        slot = FreeSlot(hash);
    }
    // The offset must be taken before Place appends the words, while the section's size is still
    // where they will start.
    declared[slot] = {hash, static_cast<u32>(declarations.size() + 1)};
    ++num_declared;
    return Place(declarations, words, result_index);
}

Id Module::OpConstant(Id type, u32 value) {
    // The 0 at index 2 keeps the place of the result id; the hash and the comparison skip it.
    const std::array<u32, 4> words{Header(spv::Op::OpConstant, 4), type.value, 0, value};
    return DeclareWords(std::span<const u32, 4>{words}, 2);
}

Id Module::OpConstant(Id type, s32 value) {
    return OpConstant(type, static_cast<u32>(value));
}

// The low word comes first, as SPIR-V stores wide literals: 0x100000002 is written as 2, then 1.
// The type must be 64 bits wide to match the two words.
Id Module::OpConstant(Id type, u64 value) {
    return Declare({Header(spv::Op::OpConstant, 5), type.value, 0, static_cast<u32>(value),
                    static_cast<u32>(value >> 32)},
                   2);
}

Id Module::OpConstant(Id type, s64 value) {
    return OpConstant(type, static_cast<u64>(value));
}

Id Module::OpConstant(Id type, f32 value) {
    // Equality goes by bit pattern: 0.0f and -0.0f remain separate constants, while NaNs with the
    // same bits share one.
    return OpConstant(type, std::bit_cast<u32>(value));
}

Id Module::OpConstant(Id type, f64 value) {
    return OpConstant(type, std::bit_cast<u64>(value));
}

Id Module::OpVariable(Id pointer_type, spv::StorageClass storage, Id initializer) {
    ASSERT_MSG(storage != spv::StorageClass::Function || in_function,
               "Function variable outside a function");
    // SPIR-V wants function variables at the start of the function's first block, but emitters may
    // ask for one in the middle of the body; hence the separate section. Variables bypass the
    // declaration table, since two of the same type are still distinct.
    Section& section = storage == spv::StorageClass::Function ? locals : declarations;
    const Id result = NewId();
    if (initializer) {
        PlaceWords(section, Header(spv::Op::OpVariable, 5), pointer_type.value, result.value,
                   static_cast<u32>(storage), initializer.value);
    } else {
        PlaceWords(section, Header(spv::Op::OpVariable, 4), pointer_type.value, result.value,
                   static_cast<u32>(storage));
    }
    return result;
}

Id Module::OpFunction(Id result_type, spv::FunctionControlMask control, Id function_type) {
    ASSERT_MSG(!in_function, "Function opened inside a function");
    in_function = true;
    locals_position_known = false;
    // Functions share the locals section, so the start of this one's part is noted here for
    // OpFunctionEnd.
    function_locals_begin = locals.size();
    return Place(code,
                 {Header(spv::Op::OpFunction, 5), result_type.value, 0, static_cast<u32>(control),
                  function_type.value},
                 2);
}

void Module::OpFunctionEnd() {
    ASSERT_MSG(in_function, "OpFunctionEnd without a function");
    if (locals.size() != function_locals_begin) {
        ASSERT_MSG(locals_position_known, "Function variables in a function without a body");
        locals_splices.push_back({locals_position, function_locals_begin, locals.size()});
    }
    Place(code, {Header(spv::Op::OpFunctionEnd, 1)});
    in_function = false;
}

Id Module::OpLabel() {
    return OpLabel(NewId());
}

Id Module::OpLabel(Id label) {
    PlaceWords(code, Header(spv::Op::OpLabel, 2), label.value);
    // The first label opens the entry block, and the place right behind it is where the variables
    // go. Later labels of the function leave it alone.
    if (in_function && !locals_position_known) {
        locals_position = code.size();
        locals_position_known = true;
    }
    return label;
}

Id Module::OpPhiOpen(Id result_type, std::span<const Id> predecessors) {
    const std::size_t start = code.size();
    Instruction inst{code, spv::Op::OpPhi};
    inst.Add(result_type);
    inst.AddResult();
    for (const Id predecessor : predecessors) {
        // A zero holds the place of each value id until it is patched, as a loop's incoming value
        // may not exist yet.
        inst.Add(Id{});
        inst.Add(predecessor);
    }
    const Id result = Placed(inst.Finish(), 2);
    // Header, result type and result id take three words, so the value of pair i is at start + 3 +
    // 2 * i. An offset stays usable when the code buffer grows.
    open_phis.push_back({start + 3, static_cast<u32>(predecessors.size())});
    return result;
}

// The set is imported on first use, so a module without extended instructions does not name it.
// The instruction comes back open: the caller adds its operands and must finish it.
Instruction Module::BeginExtInst(ExtSet set, Id result_type, u32 instruction) {
    Id& set_id = ext_sets[static_cast<std::size_t>(set)];
    if (!set_id) {
        set_id = OpExtInstImport(ExtSetImportNames[static_cast<std::size_t>(set)]);
    }
    Instruction inst{code, spv::Op::OpExtInst};
    inst.Add(result_type);
    inst.AddResult();
    inst.Add(set_id);
    inst.Add(instruction);
    return inst;
}

Id Module::Declare(std::span<const u32> words, u32 result_index) {
    return DeclareWords(words, result_index);
}

// Looks for a free slot without comparing entries, so the caller must already know that the
// declaration is absent.
std::size_t Module::FreeSlot(u32 hash) const {
    const std::size_t mask = declared.size() - 1;
    std::size_t slot = hash & mask;
    while (declared[slot].offset_plus_one != 0) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void Module::GrowDeclarationTable() {
    std::vector<DeclarationSlot> old = std::move(declared);
    declared.assign(old.size() * 2, DeclarationSlot{});
    for (const DeclarationSlot& entry : old) {
        if (entry.offset_plus_one != 0) {
            // The hash kept in each entry places it again without reading its words, and entries
            // are already unique, so none are compared.
            declared[FreeSlot(entry.hash)] = entry;
        }
    }
}

} // namespace Sirit
