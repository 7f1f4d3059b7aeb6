/*
 * Builds the SPIR-V of one small tessellation shader per call. A fresh module object picks the
 * fragment inputs to carry and declares the shared types; one of its Emit methods then declares
 * the interface, opens main, records the body and closes it, after which the module is assembled
 * into words. Declaring the interface sets the variable ids that the load and store helpers read,
 * so it has to come first. The control and evaluation shaders depend on one numbering: control
 * point u + 2v belongs to domain corner (u, v).
 */
#include <algorithm>
#include <array>

#include "shader_recompiler/backend/spirv/emit_spirv_aux_tess.h"
#include "shader_recompiler/backend/spirv/sirit/module.h"

namespace Shader::Backend::SPIRV {

namespace {

using Sirit::Id;

// The major version sits in bits 16 to 23 and the minor in bits 8 to 15. The rectangle shader
// needs at least 1.4, where OpSelect may choose between whole vectors with a scalar condition.
constexpr u32 Spirv15 = 0x10500;
// Input arrays are sized for the largest patch Vulkan promises.
constexpr u32 MaxPatchVertices = 32;
// Sizes the control shaders' output arrays and also their OutputVertices mode; the two must stay
// equal.
constexpr u32 QuadCorners = 4;
// The TessLevelInner and TessLevelOuter built-ins are fixed at two and four floats.
constexpr u32 InnerLevels = 2;
constexpr u32 OuterLevels = 4;

// State for a single shader. The id vectors are appended to and never cleared, so one object
// serves one Emit call.
class AuxTessModule : public Sirit::Module {
public:
    explicit AuxTessModule(const HwFragmentRuntimeInfo& fs_info) : Sirit::Module{Spirv15} {
        // The interpolant count comes from a guest register; the record holds 32.
        const u32 num_inputs = std::min<u32>(fs_info.num_interp, fs_info.inputs.size());
        for (u32 i = 0; i < num_inputs; ++i) {
            const PsInput& input = fs_info.inputs[i];
            // Flat outweighs the default flag: an input with both set is still carried, and only a
            // default without flat is dropped.
            if (!input.use_default || input.flat) {
                carried_locations.push_back(input.param_offset);
            }
        }
        void_id = OpTypeVoid();
        bool_id = OpTypeBool();
        f32_id = OpTypeFloat(32);
        u32_id = OpTypeInt(32, 0);
        s32_id = OpTypeInt(32, 1);
        bvec2_id = OpTypeVector(bool_id, 2);
        vec2_id = OpTypeVector(f32_id, 2);
        vec3_id = OpTypeVector(f32_id, 3);
        vec4_id = OpTypeVector(f32_id, 4);
        one = OpConstant(f32_id, 1.0f);
        minus_one = OpConstant(f32_id, -1.0f);
        // An access chain picks a struct member by the id of a constant, not by a literal, so
        // Position's index needs an id of its own.
        position_member = OpConstant(s32_id, 0);
        const Id one_element = OpConstant(u32_id, 1u);
        const Id distances = OpTypeArray(f32_id, one_element);
        // Only member 0 is loaded or stored by these shaders; the others complete the usual
        // per-vertex block. Input and output share this struct, so its decorations are set once,
        // here.
        per_vertex = OpTypeStruct(vec4_id, f32_id, distances, distances);
        OpDecorate(per_vertex, spv::Decoration::Block);
        OpMemberDecorate(per_vertex, 0, spv::Decoration::BuiltIn, spv::BuiltIn::Position);
        OpMemberDecorate(per_vertex, 1, spv::Decoration::BuiltIn, spv::BuiltIn::PointSize);
        OpMemberDecorate(per_vertex, 2, spv::Decoration::BuiltIn, spv::BuiltIn::ClipDistance);
        OpMemberDecorate(per_vertex, 3, spv::Decoration::BuiltIn, spv::BuiltIn::CullDistance);
    }

    void EmitRectListTcs();
    void EmitQuadListTcs();
    void EmitPassthroughTes();

private:
    // The stage's inputs and outputs, in the order the entry point lists them.
    void DefineInterface(bool control);
    Id Variable(Id type, spv::StorageClass storage);
    // Opens "main"; Finish closes it and declares it the entry point.
    void BeginMain();
    void FinishMain(spv::ExecutionModel model);

    Id Signed(s32 value) {
        return OpConstant(s32_id, value);
    }
    Id InputPosition(Id vertex);
    Id CarriedInput(std::size_t input, Id vertex);
    // `vertex` is the output control point, or no id for the single vertex
    // of an evaluation shader.
    void StoreOutputPosition(Id vertex, Id value);
    void StoreCarriedOutput(std::size_t output, Id vertex, Id value);
    void StoreTessLevels();

    std::vector<u8> carried_locations;

    Id void_id;
    Id bool_id;
    Id f32_id;
    Id u32_id;
    Id s32_id;
    Id bvec2_id;
    Id vec2_id;
    Id vec3_id;
    Id vec4_id;
    Id one;
    Id minus_one;
    Id position_member;
    Id per_vertex;

    // Its type follows the stage: a signed integer in a control shader, a three-float vector in an
    // evaluation shader.
    Id builtin_input; // InvocationId or TessCoord
    Id per_vertex_input;
    std::vector<Id> carried_inputs;
    Id per_vertex_output;
    // Both level ids are set for control shaders only, so StoreTessLevels must not be used from
    // the evaluation shader.
    Id tess_level_inner;
    Id tess_level_outer;
    std::vector<Id> carried_outputs;
    std::vector<Id> interfaces;
    Id main;
};

Id AuxTessModule::Variable(Id type, spv::StorageClass storage) {
    // The pointer type's storage class must match the variable's own, hence one argument for both.
    const Id variable = OpVariable(OpTypePointer(storage, type), storage);
    // Registering here keeps the entry point's list complete. A Function variable must stay out of
    // that list, so it is created with OpVariable directly.
    interfaces.push_back(variable);
    return variable;
}

// Declares the variables for either stage. `control` decides the built-in input, whether outputs
// are arrays, and whether tessellation levels exist.
void AuxTessModule::DefineInterface(bool control) {
    OpCapability(spv::Capability::Shader);
    OpCapability(spv::Capability::Tessellation);
    constexpr auto Input = spv::StorageClass::Input;
    constexpr auto Output = spv::StorageClass::Output;

    builtin_input = Variable(control ? s32_id : vec3_id, Input);
    OpDecorate(builtin_input, spv::Decoration::BuiltIn,
               control ? spv::BuiltIn::InvocationId : spv::BuiltIn::TessCoord);
    // Inputs are arrayed per vertex in both stages, since an evaluation shader also sees every
    // control point of its patch.
    per_vertex_input =
        Variable(OpTypeArray(per_vertex, OpConstant(u32_id, MaxPatchVertices)), Input);
    const Id carried_input_type =
        OpTypeArray(vec4_id, OpConstant(s32_id, static_cast<s32>(MaxPatchVertices)));
    for (const u8 location : carried_locations) {
        const Id input = Variable(carried_input_type, Input);
        OpDecorate(input, spv::Decoration::Location, u32{location});
        carried_inputs.push_back(input);
    }

    // A control shader writes one element per output control point, while an evaluation shader
    // writes the one vertex it was run for.
    per_vertex_output = Variable(
        control ? OpTypeArray(per_vertex, OpConstant(u32_id, QuadCorners)) : per_vertex, Output);
    if (control) {
        tess_level_inner = Variable(OpTypeArray(f32_id, OpConstant(u32_id, InnerLevels)), Output);
        OpDecorate(tess_level_inner, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelInner);
        // Patch marks the levels as one set per patch; without it a control output counts as
        // per-vertex.
        OpDecorate(tess_level_inner, spv::Decoration::Patch);
        tess_level_outer = Variable(OpTypeArray(f32_id, OpConstant(u32_id, OuterLevels)), Output);
        OpDecorate(tess_level_outer, spv::Decoration::BuiltIn, spv::BuiltIn::TessLevelOuter);
        OpDecorate(tess_level_outer, spv::Decoration::Patch);
    }
    const Id carried_output_type =
        control ? OpTypeArray(vec4_id, OpConstant(s32_id, static_cast<s32>(QuadCorners)))
                : vec4_id;
    // Same order as the input loop, so index i means the same Location in carried_inputs and
    // carried_outputs. The Emit methods copy by that shared index, and equal Locations let one
    // stage's outputs meet the next stage's inputs.
    for (const u8 location : carried_locations) {
        const Id output = Variable(carried_output_type, Output);
        OpDecorate(output, spv::Decoration::Location, u32{location});
        carried_outputs.push_back(output);
    }
}

void AuxTessModule::BeginMain() {
    main = OpFunction(void_id, spv::FunctionControlMask::MaskNone, OpTypeFunction(void_id));
    OpLabel();
}

void AuxTessModule::FinishMain(spv::ExecutionModel model) {
    OpReturn();
    OpFunctionEnd();
    // The interface list is read here, so all Input and Output variables must have been created by
    // now.
    OpEntryPoint(model, main, "main", interfaces);
}

Id AuxTessModule::InputPosition(Id vertex) {
    const Id pointer = OpTypePointer(spv::StorageClass::Input, vec4_id);
    return OpLoad(vec4_id, OpAccessChain(pointer, per_vertex_input, vertex, position_member));
}

Id AuxTessModule::CarriedInput(std::size_t input, Id vertex) {
    const Id pointer = OpTypePointer(spv::StorageClass::Input, vec4_id);
    return OpLoad(vec4_id, OpAccessChain(pointer, carried_inputs[input], vertex));
}

void AuxTessModule::StoreOutputPosition(Id vertex, Id value) {
    const Id pointer = OpTypePointer(spv::StorageClass::Output, vec4_id);
    // The chain indexes [vertex][0] into the control shader's array of blocks, but just [0] into
    // the evaluation shader's single block.
    OpStore(vertex ? OpAccessChain(pointer, per_vertex_output, vertex, position_member)
                   : OpAccessChain(pointer, per_vertex_output, position_member),
            value);
}

void AuxTessModule::StoreCarriedOutput(std::size_t output, Id vertex, Id value) {
    const Id pointer = OpTypePointer(spv::StorageClass::Output, vec4_id);
    // Without a vertex the output is a plain vec4, so the variable is itself the pointer to store
    // through.
    OpStore(vertex ? OpAccessChain(pointer, carried_outputs[output], vertex)
                   : carried_outputs[output],
            value);
}

// Sets the six levels to 1, which leaves the quad undivided. Each control invocation writes them,
// which is harmless because all write the same value.
void AuxTessModule::StoreTessLevels() {
    const Id pointer = OpTypePointer(spv::StorageClass::Output, f32_id);
    for (s32 i = 0; i < static_cast<s32>(OuterLevels); ++i) {
        OpStore(OpAccessChain(pointer, tess_level_outer, Signed(i)), one);
    }
    for (s32 i = 0; i < static_cast<s32>(InnerLevels); ++i) {
        OpStore(OpAccessChain(pointer, tess_level_inner, Signed(i)), one);
    }
}

// Patch a, b, c, d becomes control points b, c, a, d: domain corners (0,0)
// and (1,1) get the opposite vertices b and d.
void AuxTessModule::EmitQuadListTcs() {
    DefineInterface(true);
    BeginMain();
    const Id order_type = OpTypeArray(s32_id, OpConstant(u32_id, QuadCorners));
    // A Function variable has to precede the other instructions of the entry block, so this comes
    // before the level stores. The table lives in a variable because its index is known only at
    // run time, and OpCompositeExtract takes literal indices only.
    const Id order = OpVariable(
        OpTypePointer(spv::StorageClass::Function, order_type), spv::StorageClass::Function,
        OpConstantComposite(order_type, Signed(1), Signed(2), Signed(0), Signed(3)));
    StoreTessLevels();
    const Id id = OpLoad(s32_id, builtin_input);
    // Invocations 0, 1, 2, 3 read vertices 1, 2, 0, 3.
    const Id source = OpLoad(
        s32_id, OpAccessChain(OpTypePointer(spv::StorageClass::Function, s32_id), order, id));
    StoreOutputPosition(id, InputPosition(source));
    for (std::size_t i = 0; i < carried_inputs.size(); ++i) {
        StoreCarriedOutput(i, id, CarriedInput(i, source));
    }
    FinishMain(spv::ExecutionModel::TessellationControl);
    OpExecutionMode(main, spv::ExecutionMode::OutputVertices, QuadCorners);
}

// The vertex at the right angle (sharing x with one neighbour and y with the
// other) becomes control point 0, the two after it in input order points 1
// and 2, and the implied fourth corner, the sum of the other two minus the
// corner, point 3. Without a right angle the corner is vertex 0 and the
// fourth point the sum of all three.
void AuxTessModule::EmitRectListTcs() {
    DefineInterface(true);
    BeginMain();
    StoreTessLevels();
    std::array<Id, 3> positions;
    for (s32 k = 0; k < 3; ++k) {
        positions[k] = InputPosition(Signed(k));
    }
    // equal[k]: which of x and y p_k shares with p_(k+1).
    std::array<Id, 3> equal;
    // The comparison is exact, on x and y as the vertex stage wrote them, with no division by w.
    // It is also ordered, so a NaN coordinate equals nothing.
    for (std::size_t k = 0; k < 3; ++k) {
        const Id xy = OpVectorShuffle(vec2_id, positions[k], positions[k], 0u, 1u);
        const Id next = positions[(k + 1) % 3];
        const Id next_xy = OpVectorShuffle(vec2_id, next, next, 0u, 1u);
        equal[k] = OpFOrdEqual(bvec2_id, xy, next_xy);
    }
    std::array<Id, 3> corner;
    std::array<Id, 3> weight;
    // Vertex j is a corner if it shares one axis with the next vertex and the other axis with the
    // previous one. For (0,0), (4,0), (0,2), vertex 0 shares y with vertex 1 and x with vertex 2,
    // so corner[0] holds and the weights are -1, 1, 1.
    for (std::size_t j = 0; j < 3; ++j) {
        const Id current = equal[j];
        const Id previous = equal[(j + 2) % 3];
        const Id current_x = OpCompositeExtract(bool_id, current, 0u);
        const Id current_y = OpCompositeExtract(bool_id, current, 1u);
        const Id previous_x = OpCompositeExtract(bool_id, previous, 0u);
        const Id previous_y = OpCompositeExtract(bool_id, previous, 1u);
        const Id x_then_y = OpLogicalAnd(bool_id, current_x, previous_y);
        const Id y_then_x = OpLogicalAnd(bool_id, current_y, previous_x);
        corner[j] = OpLogicalOr(bool_id, x_then_y, y_then_x);
        weight[j] = OpSelect(f32_id, corner[j], minus_one, one);
    }
    // corner[0] needs no test of its own, because vertex 0 is also the fallback when no corner is
    // found. If several flags hold, vertex 1 wins over 2, and 2 over 0.
    const Id not_first = OpSelect(s32_id, corner[2], Signed(2), Signed(0));
    const Id first = OpSelect(s32_id, corner[1], Signed(1), not_first);

    const Id id = OpLoad(s32_id, builtin_input);
    // With first = 2, invocations 0, 1, 2 read vertices 2, 0, 1. Invocation 3 gets `first` again,
    // a valid index whose value the select below discards.
    const Id source = OpSMod(s32_id, OpIAdd(s32_id, first, id), Signed(3));
    const Id last = OpIEqual(bool_id, id, Signed(3));
    // w1 * v1 + w2 * v2 first, then + w0 * v0.
    const auto fourth = [&](const std::array<Id, 3>& values) {
        std::array<Id, 3> scaled;
        for (std::size_t k = 0; k < 3; ++k) {
            scaled[k] = OpVectorTimesScalar(vec4_id, values[k], weight[k]);
        }
        return OpFAdd(vec4_id, OpFAdd(vec4_id, scaled[1], scaled[2]), scaled[0]);
    };
    const Id fourth_position = fourth(positions);
    const Id source_position = InputPosition(source);
    // There is no branch: every invocation computes both candidates and keeps one.
    StoreOutputPosition(id, OpSelect(vec4_id, last, fourth_position, source_position));
    for (std::size_t i = 0; i < carried_inputs.size(); ++i) {
        std::array<Id, 3> values;
        for (s32 k = 0; k < 3; ++k) {
            values[k] = CarriedInput(i, Signed(k));
        }
        const Id fourth_value = fourth(values);
        const Id source_value = CarriedInput(i, source);
        StoreCarriedOutput(i, id, OpSelect(vec4_id, last, fourth_value, source_value));
    }
    FinishMain(spv::ExecutionModel::TessellationControl);
    OpExecutionMode(main, spv::ExecutionMode::OutputVertices, QuadCorners);
}

// With every level 1 the domain corners (0,0), (1,0), (0,1), (1,1) are
// emitted; each takes control point u + 2v.
void AuxTessModule::EmitPassthroughTes() {
    DefineInterface(false);
    BeginMain();
    const Id coord = OpLoad(vec3_id, builtin_input);
    // At level 1 the coordinates are exactly 0 or 1, so the conversion loses nothing. Corner (1,1)
    // gives 1 + 1 * 2 = 3, the last control point.
    const Id u = OpConvertFToS(s32_id, OpCompositeExtract(f32_id, coord, 0u));
    const Id v = OpConvertFToS(s32_id, OpCompositeExtract(f32_id, coord, 1u));
    const Id index = OpIAdd(s32_id, u, OpIMul(s32_id, v, Signed(2)));
    StoreOutputPosition({}, InputPosition(index));
    for (std::size_t i = 0; i < carried_inputs.size(); ++i) {
        StoreCarriedOutput(i, {}, CarriedInput(i, index));
    }
    FinishMain(spv::ExecutionModel::TessellationEvaluation);
    // Domain, spacing and winding are declared in this stage only; the control shaders set just
    // their output vertex count.
    OpExecutionMode(main, spv::ExecutionMode::Quads);
    OpExecutionMode(main, spv::ExecutionMode::SpacingEqual);
    OpExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
}

} // namespace

std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info) {
    AuxTessModule module{fs_info};
    switch (type) {
    case AuxShaderType::RectListTcs:
        module.EmitRectListTcs();
        break;
    case AuxShaderType::QuadListTcs:
        module.EmitQuadListTcs();
        break;
    case AuxShaderType::PassthroughTes:
        module.EmitPassthroughTes();
        break;
    }
    return module.Assemble();
}

} // namespace Shader::Backend::SPIRV
