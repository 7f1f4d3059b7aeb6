/*
 * Builds a small fragment shader that demotes fragments lying beyond a clip plane. The Module
 * constructor creates the shared types and notes which output components carry clip distances;
 * EmitDiscardShader then declares one input vector per location used and tests the distances one
 * after another. Assemble turns the result into words, so it must come last.
 */
#include <algorithm>

#include <fmt/format.h>

#include "shader_recompiler/backend/spirv/emit_spirv_discard_frag.h"
#include "shader_recompiler/backend/spirv/sirit/module.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Backend::SPIRV {

namespace {

using Sirit::Id;

namespace emit_spirv_discard_frag {
constexpr u32 Spirv15 = 0x10500;
} // namespace emit_spirv_discard_frag
// The host has two clip-distance inputs at most to give this shader.
constexpr std::size_t MaxClipLocations = 2;

class Module : public Sirit::Module {
public:
    explicit Module(const std::array<OutputMap, MaxOutputMaps>& outputs)
        : Sirit::Module{emit_spirv_discard_frag::Spirv15} {
        void_id = OpTypeVoid();
        bool_id = OpTypeBool();
        f32_id = OpTypeFloat(32);
        vec4_id = OpTypeVector(f32_id, 4);
        zero = OpConstant(f32_id, 0.0f);
        for (u8 location = 0; location < outputs.size(); ++location) {
            for (u8 component = 0; component < outputs[location].size(); ++component) {
                const auto kind = static_cast<u8>(outputs[location][component]);
                // The difference is cut to 8 bits, so one comparison checks both ends: a kind just
                // below ClipDist0 gives 255 and fails, ClipDist7 gives 7 and passes.
                if (static_cast<u8>(kind - static_cast<u8>(Output::ClipDist0)) <= 7) {
                    clip_places.push_back({component, location});
                }
            }
        }
    }

    void EmitDiscardShader();

private:
    struct ClipPlace {
        u8 component;
        u8 location;
    };

    Id void_id;
    Id bool_id;
    Id f32_id;
    Id vec4_id;
    Id zero;
    std::vector<ClipPlace> clip_places;
};

void Module::EmitDiscardShader() {
    std::vector<u8> locations;
    for (const ClipPlace& place : clip_places) {
        locations.push_back(place.location);
    }
    // unique drops only neighbouring duplicates, hence the sort. Distances at locations 1, 1 and 2
    // leave {1, 2}, two inputs.
    std::ranges::sort(locations);
    locations.erase(std::unique(locations.begin(), locations.end()), locations.end());
    TRANSLATION_ASSERT_MSG(locations.size() <= MaxClipLocations,
                           "more than 2 clip planes locations");

    OpCapability(spv::Capability::Shader);
    OpExtension("SPV_EXT_demote_to_helper_invocation");
    OpCapability(spv::Capability::DemoteToHelperInvocationEXT);
    OpMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);

    const Id main = OpFunction(void_id, spv::FunctionControlMask::MaskNone,
                               OpTypeFunction(void_id));
    const Id input_pointer = OpTypePointer(spv::StorageClass::Input, vec4_id);
    std::vector<Id> inputs;
    for (std::size_t k = 0; k < locations.size(); ++k) {
        const Id input = OpVariable(input_pointer, spv::StorageClass::Input);
        OpDecorate(input, spv::Decoration::Location, u32{locations[k]});
        OpName(input, fmt::format("ccdist{}_in", k));
        inputs.push_back(input);
    }
    OpEntryPoint(spv::ExecutionModel::Fragment, main, "main", inputs);
    OpExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);

    OpLabel();
    // Indexed by location, not by input number, because a ClipPlace knows only its location;
    // locations without an input keep an empty id.
    std::array<Id, MaxOutputMaps> loads{};
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const Id load = OpLoad(vec4_id, inputs[k]);
        OpName(load, fmt::format("ccdist{}", k));
        loads[locations[k]] = load;
    }
    for (const ClipPlace& place : clip_places) {
        const Id distance = OpCompositeExtract(f32_id, loads[place.location], place.component);
        // Component 2 of location 1 is named plane6.
        OpName(distance, fmt::format("plane{}", place.component + 4 * place.location));
        // Ordered: 0, -0 and NaN keep the fragment.
        const Id negative = OpFOrdLessThan(bool_id, distance, zero);
        // The branch names both labels before their blocks exist, so their ids are reserved first.
        const Id demote = NewId();
        const Id merge = NewId();
        OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
        OpBranchConditional(negative, demote, merge);
        OpLabel(demote);
        // Demotion does not end the invocation, so this block must still branch to the merge
        // block, where the next distance is tested.
        OpDemoteToHelperInvocationEXT();
        OpBranch(merge);
        OpLabel(merge);
    }
    OpReturn();
    OpFunctionEnd();
}

} // namespace

// Without clip distances the result is still a complete module, whose main returns at once.
std::vector<u32> EmitDiscardFragmentShader(std::array<OutputMap, MaxOutputMaps> outputs) {
    Module module{outputs};
    module.EmitDiscardShader();
    return module.Assemble();
}

} // namespace Shader::Backend::SPIRV
