// Hand-built IR programs emitted to SPIR-V, and the module read back from
// its disassembly, for the backend's tests.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/resource.h"

namespace ZyrnTest {

// The host profiles every module is emitted under: lavapipe's features, every
// feature a Vulkan host can report, and none.
struct NamedProfile {
    const char* name;
    Shader::Profile profile;
};
Shader::Profile LavapipeProfile();
Shader::Profile EveryFeatureProfile();
Shader::Profile MinimalProfile();
std::vector<NamedProfile> AllProfiles();

// A module's disassembly, with its instructions looked up by result id.
class SpirvText {
public:
    explicit SpirvText(std::string text);

    const std::string& Text() const {
        return text;
    }
    // The id named `name` by OpName; 0 when there is none.
    u32 IdOf(const std::string& name) const;
    // The line defining `id` ("%5 = OpTypeInt 32 0"); empty when none.
    std::string Definition(u32 id) const;
    // The operand words (after the opcode name) of the definition of `id`.
    std::vector<std::string> Operands(u32 id) const;
    // The value of decoration `decoration` on `id` ("Binding" -> "3"); empty
    // when the id lacks it, "" + "set" for a decoration without a value.
    std::optional<std::string> Decoration(u32 id, const std::string& decoration) const;
    // The type a variable points to.
    u32 PointeeOf(u32 variable) const;
    // The value of an integer constant.
    u64 ConstantValue(u32 id) const;
    bool Has(const std::string& needle) const {
        return text.find(needle) != std::string::npos;
    }

private:
    std::string text;
    std::map<u32, std::string> definitions;
    std::map<std::string, u32> names;
};

// An IR program built block by block with its syntax list, and the state an
// emission reads. The program starts empty; Info says compute, 1x1x1.
class ShaderProgram {
public:
    ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    Shader::IR::Block* NewBlock();
    void AddNode(Shader::IR::AbstractSyntaxNode::Type type,
                 Shader::IR::AbstractSyntaxNode::Data data = {});
    void AddBlockNode(Shader::IR::Block* block);
    // Appends an instruction and returns it.
    Shader::IR::Inst* Append(Shader::IR::Block* block, Shader::IR::Opcode op,
                             std::initializer_list<Shader::IR::Value> args = {}, u32 flags = 0);
    // One block that returns.
    void MakeTrivialProgram();
    // Empties the program and the state, back to a compute stage.
    void Reset();

    // Sets the stages and zeroes the hardware stage's runtime part (compute:
    // a 1x1x1 workgroup; geometry: input vertices of a position only).
    void SetStage(Shader::HwStage hw, Shader::SwStage sw);

    // Emits the program; checks the module with SPIRV-Tools.
    std::vector<u32> EmitChecked(const Shader::Profile& profile,
                                 Shader::Backend::Bindings& bindings);
    std::vector<u32> EmitChecked(const Shader::Profile& profile = LavapipeProfile());
    // Emits the program expecting Shader::TranslationError, with `message`
    // in the log.
    void ExpectRefused(const Shader::Profile& profile, const std::string& message);

    Shader::Pools pools;
    Shader::Info info{};
    Shader::RuntimeInfo runtime{};
    Shader::IR::Program program;
};

class EmitSpirvTest : public ::testing::Test, public ShaderProgram {};

// An emit context whose entry function is open, for tests that call
// emitters directly with ids of their own. The entry point follows the
// Info's stage (compute: the runtime's workgroup size). The harness keeps
// its own copy of the profile, which the context reads until the end.
class EmitterHarness {
public:
    EmitterHarness(const Shader::Profile& profile, const Shader::RuntimeInfo& runtime,
                   Shader::Info& info);
    ~EmitterHarness();

    Shader::Backend::SPIRV::EmitContext& Context() {
        return *ctx;
    }
    // The id of a fresh variable of `type` (Private storage), loaded: a
    // value the module cannot fold.
    Sirit::Id Opaque(Sirit::Id type);
    // Closes the function and returns the module, checked by SPIRV-Tools.
    std::vector<u32> Finish();

private:
    Shader::Profile profile;
    Shader::Backend::Bindings bindings{};
    std::unique_ptr<Shader::Backend::SPIRV::EmitContext> ctx;
    Sirit::Id main;
};

// A test that calls emitters directly on a harness over its own program
// state.
class EmitterTest : public ::testing::Test, public ShaderProgram {
protected:
    // A new harness over the current state; the previous one is dropped.
    EmitterHarness& Start(const Shader::Profile& profile = LavapipeProfile());
    Shader::Backend::SPIRV::EmitContext& Ctx() {
        return harness->Context();
    }
    // The module, checked, as text.
    SpirvText Finish();

    std::optional<EmitterHarness> harness;
};

// Descriptor words of an image.
std::array<u32, 8> ImageWords(const AmdGpu::Image& image);

} // namespace ZyrnTest
