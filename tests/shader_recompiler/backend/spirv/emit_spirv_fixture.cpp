/*
 * Supplies what SPIR-V emitter tests need around the emitter: device profiles, programs to
 * translate and a reader for the disassembly. ShaderProgram builds a program from blocks and
 * syntax nodes and hands it whole to EmitSPIRV, either validating the module or expecting a
 * refusal. EmitterHarness does without a program: it opens a bare main in an EmitContext, and a
 * test emits into it until Finish closes and validates the module. EmitterTest holds one harness
 * at a time and turns its finished module into a SpirvText for lookups by name and id.
 */
#include <cstring>
#include <regex>
#include <sstream>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {

// Fields not set here keep the defaults of Profile. EveryFeatureProfile starts from this one, so a
// change here reaches both.
Shader::Profile LavapipeProfile() {
    Shader::Profile profile{};
    profile.supported_spirv = 0x10600;
    profile.subgroup_size = 8;
    profile.support_int8 = true;
    profile.support_int16 = true;
    profile.support_int64 = true;
    profile.support_float16 = true;
    profile.supports_float64 = true;
    profile.support_separate_denorm_behavior = true;
    profile.support_separate_rounding_mode = true;
    profile.support_fp16_signed_zero_nan_preserve = true;
    profile.support_fp32_signed_zero_nan_preserve = true;
    profile.support_fp64_signed_zero_nan_preserve = true;
    profile.supports_buffer_fp32_atomic_min_max = true;
    profile.supports_image_fp32_atomic_min_max = true;
    profile.supports_buffer_int64_atomics = true;
    profile.supports_shared_int64_atomics = true;
    profile.supports_shader_clock = true;
    profile.supports_shader_stencil_export = true;
    profile.bda_page_bits = 16;
    return profile;
}

Shader::Profile EveryFeatureProfile() {
    Shader::Profile profile = LavapipeProfile();
    profile.support_fp16_denorm_preserve = true;
    profile.support_fp16_denorm_flush = true;
    profile.support_fp16_round_to_zero = true;
    profile.support_fp32_denorm_preserve = true;
    profile.support_fp32_denorm_flush = true;
    profile.support_fp32_round_to_zero = true;
    profile.support_fp64_denorm_preserve = true;
    profile.support_fp64_denorm_flush = true;
    profile.support_fp64_round_to_zero = true;
    profile.supports_image_load_store_lod = true;
    profile.supports_image_read_without_format = true;
    profile.supports_amd_gcn_shader = true;
    profile.supports_amd_trinary_minmax = true;
    profile.supports_workgroup_explicit_memory_layout = true;
    profile.supports_amd_shader_explicit_vertex_parameter = true;
    profile.needs_buffer_offsets = true;
    // Never set with the AMD extension; the origin stays upper left, as
    // Vulkan requires.
    profile.supports_fragment_shader_barycentric = false;
    return profile;
}

Shader::Profile MinimalProfile() {
    Shader::Profile profile{};
    profile.supported_spirv = 0x10600;
    profile.bda_page_bits = 12;
    return profile;
}

std::vector<NamedProfile> AllProfiles() {
    return {{"lavapipe", LavapipeProfile()},
            {"every feature", EveryFeatureProfile()},
            {"minimal", MinimalProfile()}};
}

// Relies on numeric ids in the disassembly: a line such as "%7 = OpTypePointer Private %6" is
// stored whole under 7, while friendly names in place of numbers would match neither pattern. The
// stream reads the member, since text_ has been moved from.
SpirvText::SpirvText(std::string text_) : text{std::move(text_)} {
    std::istringstream lines{text};
    const std::regex definition{R"re(^\s*%(\d+) = Op)re"};
    const std::regex name{R"re(^\s*OpName %(\d+) "([^"]*)")re"};
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, definition)) {
            definitions[static_cast<u32>(std::stoul(match[1]))] = line;
        } else if (std::regex_search(line, match, name)) {
            names.emplace(match[2], static_cast<u32>(std::stoul(match[1])));
        }
    }
}

// Id 0 is never valid in SPIR-V, so it can stand for an unknown name. Passed on, it has no
// definition and hence no operands, and PointeeOf gives 0 again.
u32 SpirvText::IdOf(const std::string& name) const {
    const auto it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

std::string SpirvText::Definition(u32 id) const {
    const auto it = definitions.find(id);
    return it == definitions.end() ? std::string{} : it->second;
}

// For an instruction with a result type, operand 0 is that type: "%9 = OpVariable %7 Private"
// gives {"%7", "Private"}. With an empty definition the first reads fail and the list stays empty.
std::vector<std::string> SpirvText::Operands(u32 id) const {
    std::istringstream words{Definition(id)};
    std::vector<std::string> operands;
    std::string word;
    words >> word >> word >> word; // "%id", "=", the opcode
    while (words >> word) {
        operands.push_back(word);
    }
    return operands;
}

// Three outcomes: nullopt when the decoration is absent, an empty string when it has no operand,
// else its operand. The space after the id keeps %1 from matching %12, and the closing newline
// rules out lines with further operands.
std::optional<std::string> SpirvText::Decoration(u32 id, const std::string& decoration) const {
    const std::regex line{fmt::format(R"re(OpDecorate %{} {}( (\S+))?\n)re", id, decoration)};
    std::smatch match;
    if (!std::regex_search(text, match, line)) {
        return std::nullopt;
    }
    return match[2].str();
}

// Two steps, each dropping the "%": "%9 = OpVariable %7 Private" leads to 7, and "%7 =
// OpTypePointer Private %6" then gives 6.
u32 SpirvText::PointeeOf(u32 variable) const {
    const std::vector<std::string> pointer = Operands(variable);
    if (pointer.empty()) {
        return 0;
    }
    const std::vector<std::string> type =
        Operands(static_cast<u32>(std::stoul(pointer[0].substr(1))));
    return type.size() < 2 ? 0 : static_cast<u32>(std::stoul(type[1].substr(1)));
}

// Operand 0 is the type and operand 1 the literal: "%5 = OpConstant %4 16" gives 16. All bits set
// marks an id with no literal.
u64 SpirvText::ConstantValue(u32 id) const {
    const std::vector<std::string> operands = Operands(id);
    return operands.size() < 2 ? ~u64{0} : std::stoull(operands[1]);
}

ShaderProgram::ShaderProgram() {
    program.info = &info;
    Reset();
}

// Assigns info in place, so program.info stays valid. The stage is set last because the clearing
// wipes it.
void ShaderProgram::Reset() {
    info = {};
    runtime = {};
    program.syntax_list.clear();
    program.blocks.clear();
    SetStage(Shader::HwStage::Compute, Shader::SwStage::Compute);
}

void ShaderProgram::SetStage(Shader::HwStage hw, Shader::SwStage sw) {
    info.hw_stage = hw;
    info.sw_stage = sw;
    runtime.hw_stage = hw;
    runtime.sw_stage = sw;
    // The hardware parts share their bytes: start the stage's own from zero.
    if (hw == Shader::HwStage::Compute) {
        runtime.cs_info = {};
        runtime.cs_info.workgroup_size = {1, 1, 1};
    } else {
        runtime.fs_info = {};
    }
    if (sw == Shader::SwStage::Geometry) {
        // Each input vertex holds its position at least.
        runtime.gs_info.input_vertex_size = 4;
    }
}

// The pool owns the block; the program only points to it. The block also needs AddBlockNode to get
// a place in the syntax list.
Shader::IR::Block* ShaderProgram::NewBlock() {
    Shader::IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
    program.blocks.push_back(block);
    return block;
}

void ShaderProgram::AddNode(Shader::IR::AbstractSyntaxNode::Type type,
                            Shader::IR::AbstractSyntaxNode::Data data) {
    program.syntax_list.push_back({data, type});
}

void ShaderProgram::AddBlockNode(Shader::IR::Block* block) {
    Shader::IR::AbstractSyntaxNode::Data data{};
    data.block = block;
    AddNode(Shader::IR::AbstractSyntaxNode::Type::Block, data);
}

// Inserting before end() puts the instruction last, so call order is block order.
Shader::IR::Inst* ShaderProgram::Append(Shader::IR::Block* block, Shader::IR::Opcode op,
                                        std::initializer_list<Shader::IR::Value> args, u32 flags) {
    return &*block->PrependNewInst(block->end(), op, args, flags);
}

void ShaderProgram::MakeTrivialProgram() {
    AddBlockNode(NewBlock());
    AddNode(Shader::IR::AbstractSyntaxNode::Type::Return);
}

// A validation failure is recorded without ending the test, and the words are returned regardless.
std::vector<u32> ShaderProgram::EmitChecked(const Shader::Profile& profile,
                                            Shader::Backend::Bindings& bindings) {
    std::vector<u32> words = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    EXPECT_TRUE(ValidSpirv(words));
    return words;
}

std::vector<u32> ShaderProgram::EmitChecked(const Shader::Profile& profile) {
    Shader::Backend::Bindings bindings{};
    return EmitChecked(profile, bindings);
}

// Passes only if the emitter both throws and logs the message. The capture is opened first so that
// it sees the log.
void ShaderProgram::ExpectRefused(const Shader::Profile& profile, const std::string& message) {
    Shader::Backend::Bindings bindings{};
    const StderrCapture log;
    EXPECT_THROW(Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings),
                 Shader::TranslationError);
    EXPECT_NE(log.Text().find(message), std::string::npos) << log.Text();
}

EmitterHarness::EmitterHarness(const Shader::Profile& profile_, const Shader::RuntimeInfo& runtime,
                               Shader::Info& info)
    : profile{profile_}, ctx{std::make_unique<Shader::Backend::SPIRV::EmitContext>(
                             profile, runtime, info, bindings)} {
    Shader::Backend::SPIRV::EmitContext& c = *ctx;
    main = c.OpFunction(c.void_id, spv::FunctionControlMask::MaskNone,
                        c.OpTypeFunction(c.void_id));
    c.current_label = c.OpLabel();
}

// Defined where EmitContext is complete, which the unique_ptr needs to delete it.
EmitterHarness::~EmitterHarness() = default;

// Gives a value of known type but unknown content, as the variable has no initializer. The
// variable joins the interface because, from SPIR-V 1.4 on, an entry point must list every global
// variable it uses.
Sirit::Id EmitterHarness::Opaque(Sirit::Id type) {
    Shader::Backend::SPIRV::EmitContext& c = *ctx;
    const Sirit::Id variable = c.OpVariable(c.OpTypePointer(spv::StorageClass::Private, type),
                                            spv::StorageClass::Private);
    c.interfaces.push_back(variable);
    return c.OpLoad(type, variable);
}

// Call once, after the last emitted instruction, since it ends main. EmitSPIRV is not involved
// here, so the capabilities are declared by hand, as a fixed set that does not depend on what was
// emitted.
std::vector<u32> EmitterHarness::Finish() {
    using Shader::SwStage;
    Shader::Backend::SPIRV::EmitContext& c = *ctx;
    c.OpReturn();
    c.OpFunctionEnd();
    for (const spv::Capability capability :
         {spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64,
          spv::Capability::Int64Atomics, spv::Capability::Image1D, spv::Capability::Sampled1D,
          spv::Capability::ImageQuery, spv::Capability::ImageGatherExtended,
          spv::Capability::StorageImageExtendedFormats,
          spv::Capability::StorageImageReadWithoutFormat,
          spv::Capability::StorageImageWriteWithoutFormat,
          spv::Capability::StorageBuffer8BitAccess, spv::Capability::StorageBuffer16BitAccess}) {
        c.OpCapability(capability);
    }
    if (c.profile.supports_buffer_fp32_atomic_min_max ||
        c.profile.supports_image_fp32_atomic_min_max) {
        c.OpExtension("SPV_EXT_shader_atomic_float_min_max");
        c.OpCapability(spv::Capability::AtomicFloat32MinMaxEXT);
    }
    if (c.profile.supports_image_load_store_lod) {
        c.OpExtension("SPV_AMD_shader_image_load_store_lod");
        c.OpCapability(spv::Capability::ImageReadWriteLodAMD);
    }
    switch (c.info.sw_stage) {
    case SwStage::Fragment:
        c.OpEntryPoint(spv::ExecutionModel::Fragment, main, "main", c.interfaces);
        c.OpExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
        break;
    case SwStage::TessellationControl:
        c.OpCapability(spv::Capability::Tessellation);
        c.OpEntryPoint(spv::ExecutionModel::TessellationControl, main, "main", c.interfaces);
        c.OpExecutionMode(main, spv::ExecutionMode::OutputVertices, 3u);
        break;
    // Software stages without a case above are assembled as compute shaders too, with their local
    // size taken from cs_info.
    default: {
        const auto& size = c.runtime_info.cs_info.workgroup_size;
        c.OpEntryPoint(spv::ExecutionModel::GLCompute, main, "main", c.interfaces);
        c.OpExecutionMode(main, spv::ExecutionMode::LocalSize, size[0], size[1], size[2]);
        break;
    }
    }
    std::vector<u32> words = c.Assemble();
    EXPECT_TRUE(ValidSpirv(words));
    return words;
}

// Set runtime and info before this call, as the context is built from them. The returned reference
// lasts until the next Start.
EmitterHarness& EmitterTest::Start(const Shader::Profile& profile) {
    harness.reset();
    harness.emplace(profile, runtime, info);
    return *harness;
}

SpirvText EmitterTest::Finish() {
    return SpirvText{Disassemble(harness->Finish())};
}

// Copies the descriptor's raw bytes, which must fit in 32; words beyond its size stay zero.
std::array<u32, 8> ImageWords(const AmdGpu::Image& image) {
    std::array<u32, 8> words{};
    std::memcpy(words.data(), &image, sizeof(image));
    return words;
}

} // namespace ZyrnTest
