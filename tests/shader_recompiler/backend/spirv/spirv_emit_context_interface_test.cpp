// The declared interface of each stage: which inputs and outputs exist, at
// which locations, with which decorations; and the guest states it refuses.
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/ir/attribute.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::Attribute;
using IR::Opcode;
using IR::Value;
using ZyrnTest::SpirvText;

std::size_t Index(Attribute attribute) {
    return static_cast<std::size_t>(attribute);
}

// The base variable's name of the access chain behind a load or store
// pointer operand.
std::string ChainBase(const SpirvText& text, const std::string& pointer) {
    // A pointer prints as "%12", so substr(1) leaves the number. The operands of an access chain
    // are its result type, the base and then the indices, which makes at(1) the base variable.
    const std::vector<std::string> chain = text.Operands(std::stoul(pointer.substr(1)));
    const u32 base = static_cast<u32>(std::stoul(chain.at(1).substr(1)));
    const std::string& all = text.Text();
    // The space and quote after the id keep a search for %1 from stopping at %12.
    const std::string key = fmt::format("OpName %{} \"", base);
    const std::size_t at = all.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + key.size();
    return all.substr(start, all.find('"', start) - start);
}

// Returns the Location as printed, or nothing when the variable has none; an empty optional never
// equals a string, so comparing with a number also checks that the decoration exists. A missing
// name is a nonfatal failure here, and the test goes on with id 0.
std::optional<std::string> LocationOf(const SpirvText& text, const std::string& name) {
    const u32 id = text.IdOf(name);
    EXPECT_NE(id, 0u) << name << " not declared";
    return text.Decoration(id, "Location");
}

// Builds a one-block program for the stage a test has set up and hands back its checked
// disassembly. Tests fill runtime and info first, because the emission works from their state at
// the time of the call.
class EmitInterface : public ZyrnTest::EmitSpirvTest {
protected:
    // One block holding the instructions `body` appends, then a return.
    template <typename Body>
    SpirvText Emit(const Profile& profile, Body&& body) {
        IR::Block* const block = NewBlock();
        body(block);
        AddBlockNode(block);
        AddNode(IR::AbstractSyntaxNode::Type::Return);
        // Ids stay numeric in this text, so the Definition() of an IR instruction kept from the
        // body can be looked up in it once Emit has returned.
        return SpirvText{ZyrnTest::Disassemble(EmitChecked(profile))};
    }
};

// Locations and decorations of guest inputs when the emulated clip distances are injected as an
// extra input. Input 2 has use_default without flat and becomes a constant; input 1 has both and
// still gets a variable.
TEST_F(EmitInterface, FragmentInputsTakeTheirLocationsAndRecords) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    auto& fs = runtime.fs_info;
    fs.clip_distance_emulation = true;
    fs.input_address = 1; // per-sample interpolation
    fs.num_interp = 4; // three guest inputs and the injected clip distances
    fs.inputs[0] = {.param_offset = 0};
    fs.inputs[1] = {.param_offset = 2, .use_default = true, .flat = true};
    fs.inputs[2] = {.param_offset = 3, .use_default = true};
    info.param_qualifiers[0] = {Qualifier::Flat, Qualifier::Centroid};
    info.param_qualifiers[1] = {Qualifier::Smooth, Qualifier::Sample};
    IR::Inst* clip = nullptr;
    const SpirvText text = Emit(ZyrnTest::LavapipeProfile(), [&](IR::Block* block) {
        clip = Append(block, Opcode::GetAttribute,
                      {Value{Attribute::Param3}, Value{u32{2}}, Value{u32{0}}});
    });
    // The clip distances take location 0, so the guest inputs move up by one from their
    // param_offset: 0 becomes 1 and 2 becomes 3.
    EXPECT_EQ(LocationOf(text, "fs_in_attr0"), "1");
    EXPECT_EQ(LocationOf(text, "fs_in_attr1"), "3");
    EXPECT_EQ(text.IdOf("fs_in_attr2"), 0u) << "a constant input is not declared";
    EXPECT_EQ(LocationOf(text, "cldist_attr0"), "0");
    const u32 first = text.IdOf("fs_in_attr0");
    EXPECT_TRUE(text.Decoration(first, "Flat"));
    EXPECT_TRUE(text.Decoration(first, "Centroid"));
    EXPECT_FALSE(text.Decoration(text.IdOf("fs_in_attr1"), "NoPerspective"));
    EXPECT_TRUE(text.Decoration(text.IdOf("fs_in_attr1"), "Sample"));
    // Param3 is the clip-distance input.
    EXPECT_EQ(ChainBase(text, text.Operands(clip->Definition()).at(1)), "cldist_attr0");
}

// Two barycentric attributes are loaded, yet the weights must be declared once: the per-sample
// variant brings in SampleId instead of a second BaryCoordKHR variable.
TEST_F(EmitInterface, KhrBarycentricsShareOneVariable) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    info.attribute_loads[Index(Attribute::BaryCoordSmooth)] = 1;
    info.attribute_loads[Index(Attribute::BaryCoordSmoothSample)] = 1;
    Profile khr = ZyrnTest::LavapipeProfile();
    khr.supports_fragment_shader_barycentric = true;
    IR::Inst* smooth = nullptr;
    const SpirvText text = Emit(khr, [&](IR::Block* block) {
        smooth = Append(block, Opcode::GetAttribute,
                        {Value{Attribute::BaryCoordSmooth}, Value{u32{0}}, Value{u32{0}}});
        Append(block, Opcode::GetAttribute,
               {Value{Attribute::BaryCoordSmoothSample}, Value{u32{1}}, Value{u32{0}}});
    });
    EXPECT_EQ(ZyrnTest::CountOf(text.Text(), "BuiltIn BaryCoordKHR"), 1u);
    EXPECT_EQ(ZyrnTest::CountOf(text.Text(), "BuiltIn SampleId"), 1u);
    // The KHR weights start with vertex 0's: component 0 is the second.
    EXPECT_EQ(text.Operands(smooth->Definition()).back(), "1");
}

// With the AMD form the guest components map straight through: component 0 reads index 0, where
// the KHR test above expects index 1.
TEST_F(EmitInterface, AmdBarycentricReadsItsOwnInput) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    info.attribute_loads[Index(Attribute::BaryCoordSmooth)] = 1;
    IR::Inst* smooth = nullptr;
    const SpirvText text = Emit(ZyrnTest::EveryFeatureProfile(), [&](IR::Block* block) {
        smooth = Append(block, Opcode::GetAttribute,
                        {Value{Attribute::BaryCoordSmooth}, Value{u32{0}}, Value{u32{0}}});
    });
    // Walks from the IR instruction back to its address: the result is a load, whose operand 1 is
    // the access chain, whose operand 2 is the first index, held as the id of a constant.
    const std::vector<std::string> chain =
        text.Operands(std::stoul(text.Operands(smooth->Definition()).at(1).substr(1)));
    EXPECT_TRUE(text.Has("BuiltIn BaryCoordSmoothAMD"));
    EXPECT_EQ(text.ConstantValue(std::stoul(chain.at(2).substr(1))), 0u);
}

TEST_F(EmitInterface, GeometryInputsArePerVertex) {
    SetStage(HwStage::Geometry, SwStage::Geometry);
    runtime.gs_info.input_primitive = 4; // triangle list
    runtime.gs_info.output_primitive[0] = 2;
    runtime.gs_info.max_vertices_out = 3;
    runtime.gs_info.num_invocations = 1;
    // In dwords: 4 for the position and 4 for each parameter, so 12 leaves two parameters,
    // gs_in_attr0 and gs_in_attr1, and no gs_in_attr2.
    runtime.gs_info.input_vertex_size = 12;
    const SpirvText text = Emit(ZyrnTest::LavapipeProfile(), [](IR::Block*) {});
    // Goes from the variable to the array type it points to. Operand 1 of that type is the id of a
    // length constant, not the length itself; a triangle gives 3, one element per vertex.
    const auto length_of = [&](const std::string& name) {
        const std::vector<std::string> array = text.Operands(text.PointeeOf(text.IdOf(name)));
        return text.ConstantValue(std::stoul(array.at(1).substr(1)));
    };
    EXPECT_EQ(length_of("gl_in"), 3u);
    EXPECT_EQ(length_of("gs_in_attr0"), 3u);
    EXPECT_EQ(LocationOf(text, "gs_in_attr1"), "1");
    EXPECT_EQ(text.IdOf("gs_in_attr2"), 0u);
}

// Sizes of the hull output arrays and the place of the patch constants. A 40-byte stride rounds up
// to three 16-byte vectors per control point, and the first patch output follows them at location
// 3.
TEST_F(EmitInterface, HullOutputsAndPatchesFollowTheStride) {
    SetStage(HwStage::Hull, SwStage::TessellationControl);
    runtime.hs_info.tess_constant_1 = 40; // output control-point stride
    runtime.hs_info.output_control_points = 4;
    info.patch_mask = 1;
    info.writes_inner_tess_factors = true;
    const SpirvText text = Emit(ZyrnTest::LavapipeProfile(), [&](IR::Block* block) {
        Append(block, Opcode::SetPatch,
               {Value{IR::Patch::TessellationLodInteriorV}, Value{1.0f}});
    });
    const std::vector<std::string> points =
        text.Operands(text.PointeeOf(text.IdOf("out_attrs")));
    EXPECT_EQ(text.ConstantValue(std::stoul(points.at(1).substr(1))), 4u);
    const std::vector<std::string> vec4s = text.Operands(std::stoul(points.at(0).substr(1)));
    EXPECT_EQ(text.ConstantValue(std::stoul(vec4s.at(1).substr(1))), 3u);
    EXPECT_EQ(LocationOf(text, "patch_out0"), "3");
    EXPECT_TRUE(text.Decoration(text.IdOf("patch_out0"), "Patch"));
    // TessLevelInner[1].
    EXPECT_TRUE(text.Has("BuiltIn TessLevelInner"));
    // The patch write is a store, which has no result id to look up, so its access chain is found
    // by scanning the text. Each chain overwrites the flag, and the last one decides.
    bool found = false;
    std::istringstream lines{text.Text()};
    for (std::string line; std::getline(lines, line);) {
        if (line.find("OpAccessChain") != std::string::npos) {
            const std::vector<std::string> chain =
                text.Operands(std::stoul(line.substr(line.find('%') + 1)));
            found = text.ConstantValue(std::stoul(chain.at(2).substr(1))) == 1;
        }
    }
    EXPECT_TRUE(found);
}

// The motion vector output depends on render target 7 being unused: writing target 0 leaves room
// for it, while writing target 7 keeps it out and frag_color7 holds that location.
TEST_F(EmitInterface, MotionVectorNeedsATargetSevenFree) {
    for (const u32 target : {0u, 7u}) {
        SCOPED_TRACE(target);
        Reset();
        SetStage(HwStage::Fragment, SwStage::Fragment);
        runtime.fs_info.object_motion = true;
        info.attribute_stores[Index(Attribute::RenderTarget0 + target)] = 0xF;
        const SpirvText text = Emit(ZyrnTest::LavapipeProfile(), [](IR::Block*) {});
        EXPECT_EQ(text.IdOf("motion_vector") != 0, target != 7);
        EXPECT_EQ(LocationOf(text, fmt::format("frag_color{}", target)), std::to_string(target));
    }
}

// Dual-source blending with an integer second target. The format value 4 is binary 0100; its two
// low bits belong in bits 6 and 7 of byte 0 and are zero, so only the upper part, 4 >> 2 = 1, is
// written, into byte 1.
TEST_F(EmitInterface, IntegerRenderTargetsTakeTheFormatsType) {
    SetStage(HwStage::Fragment, SwStage::Fragment);
    runtime.fs_info.dual_source_blend = true;
    // Number format Uint (4) in bits 6-9 of the export description.
    runtime.fs_info.color_buffers[1][1] = 4 >> 2;
    info.attribute_stores[Index(Attribute::RenderTarget0)] = 1;
    info.attribute_stores[Index(Attribute::RenderTarget1)] = 1;
    IR::Inst* store = nullptr;
    const SpirvText text = Emit(ZyrnTest::LavapipeProfile(), [&](IR::Block* block) {
        store = Append(block, Opcode::SetAttribute,
                       {Value{Attribute::RenderTarget1}, Value{1.0f}, Value{u32{2}}});
    });
    const u32 color1 = text.IdOf("frag_color1");
    // Both blend sources share location 0 and are told apart by Index, so target 1 is not at
    // location 1.
    EXPECT_EQ(text.Decoration(color1, "Location"), "0");
    EXPECT_EQ(text.Decoration(color1, "Index"), "1");
    // The store mask names one component, yet the output is still a vector. The float written to
    // it has to be reinterpreted as an integer, which accounts for the single OpBitcast.
    EXPECT_TRUE(text.Definition(text.PointeeOf(color1)).find("OpTypeVector") != std::string::npos);
    EXPECT_EQ(ZyrnTest::CountOf(text.Text(), "OpBitcast"), 1u);
}

// A written parameter after a gap, or all 32 written, no longer shares a
// record with the emulated clip distances.
TEST_F(EmitInterface, EmulatedClipDistancesHaveTheirOwnOutput) {
    Profile profile = ZyrnTest::LavapipeProfile();
    profile.needs_clip_distance_emulation = true;
    for (const std::vector<u32>& written : {std::vector<u32>{0, 2},
                                           [] {
                                               std::vector<u32> all;
                                               for (u32 i = 0; i < 32; ++i) {
                                                   all.push_back(i);
                                               }
                                               return all;
                                           }()}) {
        SCOPED_TRACE(written.size());
        Reset();
        SetStage(HwStage::Vertex, SwStage::Vertex);
        info.attribute_stores[Index(Attribute::ClipDistance)] = 1;
        for (const u32 param : written) {
            info.attribute_stores[Index(Attribute::Param0 + param)] = 0xF;
        }
        IR::Inst* param_store = nullptr;
        IR::Inst* clip_store = nullptr;
        const u32 last = written.back();
        // The parameter is stored before the clip distance, and the comparison at the end relies
        // on this order.
        const SpirvText text = Emit(profile, [&](IR::Block* block) {
            param_store = Append(block, Opcode::SetAttribute,
                                 {Value{Attribute::Param0 + last}, Value{1.0f}, Value{u32{0}}});
            clip_store = Append(block, Opcode::SetAttribute,
                                {Value{Attribute::ClipDistance}, Value{2.0f}, Value{u32{3}}});
        });
        EXPECT_EQ(LocationOf(text, "cldist_attr0"), "0");
        // Location 0 belongs to the clip distances, so the parameters sit one higher: parameter 2
        // at location 3, parameter 31 at location 32.
        EXPECT_EQ(LocationOf(text, fmt::format("out_attr{}", last)), std::to_string(last + 1));
        EXPECT_FALSE(text.Has("BuiltIn ClipDistance"));
        // Stores carry no result id: find them in emission order.
        std::vector<std::string> bases;
        // Collects the base of every OpStore in the module, so the exact comparison below also
        // fails on a store too many.
        std::istringstream lines{text.Text()};
        for (std::string line; std::getline(lines, line);) {
            if (line.find("OpStore") != std::string::npos) {
                std::istringstream words{line};
                std::string op, pointer;
                words >> op >> pointer;
                bases.push_back(ChainBase(text, pointer));
            }
        }
        EXPECT_EQ(bases, (std::vector<std::string>{fmt::format("out_attr{}", last),
                                                   "cldist_attr0"}));
    }
}

// Guest states that must stop the compilation with the message in the table. Several rows sit just
// past a limit: 33 inputs, a third target with dual-source blending, a vertex of 3 dwords.
TEST_F(EmitInterface, GuestStatesWithoutAnInterfaceFailTheShader) {
    struct Case {
        const char* what;
        HwStage hw;
        SwStage sw;
        std::function<void(Info&, RuntimeInfo&)> setup;
        std::string message;
    };
    const std::vector<Case> cases{
        {"33 fragment inputs", HwStage::Fragment, SwStage::Fragment,
         [](Info&, RuntimeInfo& r) { r.fs_info.num_interp = 33; },
         "Overflow on register arithmetic"},
        {"32 inputs and the clip distances", HwStage::Fragment, SwStage::Fragment,
         [](Info&, RuntimeInfo& r) {
             // These are 32 guest inputs and the injected one: the clip distances count toward the
             // limit like the others.
             r.fs_info.num_interp = 33;
             r.fs_info.clip_distance_emulation = true;
         },
         "Overflow on register arithmetic"},
        {"three targets with dual-source blending", HwStage::Fragment, SwStage::Fragment,
         [](Info& i, RuntimeInfo& r) {
             r.fs_info.dual_source_blend = true;
             for (u32 t = 0; t < 3; ++t) {
                 i.attribute_stores[Index(Attribute::RenderTarget0 + t)] = 1;
             }
         },
         "Dual source blending enabled, there must be at most two MRT exports"},
        {"geometry vertex below a position", HwStage::Geometry, SwStage::Geometry,
         [](Info&, RuntimeInfo& r) {
             // Primitive 1 is accepted as a type, so the vertex size is what gets refused: 3
             // dwords cannot hold the 4 of a position.
             r.gs_info.input_primitive = 1;
             r.gs_info.input_vertex_size = 3;
         },
         "Geometry input vertex of 3 dwords"},
        {"geometry vertex of 33 parameters", HwStage::Geometry, SwStage::Geometry,
         [](Info&, RuntimeInfo& r) {
             // The position and 33 parameters, 4 dwords each, make 4 * 34 = 136, one parameter
             // more than 32.
             r.gs_info.input_primitive = 1;
             r.gs_info.input_vertex_size = 4 * 34;
         },
         "Geometry input vertex of 136 dwords"},
        {"unknown geometry input", HwStage::Geometry, SwStage::Geometry,
         [](Info&, RuntimeInfo& r) { r.gs_info.input_primitive = 9; },
         "Unknown input primitive type 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        SetStage(c.hw, c.sw);
        c.setup(info, runtime);
        MakeTrivialProgram();
        ExpectRefused(ZyrnTest::LavapipeProfile(), c.message);
    }
}

// Vertex attributes from the fetch shader: the type follows the descriptor's
// number format class, the name whether the attribute is per instance.
TEST_F(EmitInterface, VertexAttributesFollowTheirDescriptors) {
    // Inside this test the name hides the IR::Attribute alias from the top of the file.
    struct Attribute {
        u8 location;
        u8 index_vgpr;
        AmdGpu::NumberFormat number_format;
        AmdGpu::DataFormat data_format;
        const char* name;
        const char* component; // the vector's component type
    };
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    // An index_vgpr of 0 is expected to give a per-vertex name, 1 and 3 a per-instance one. The
    // component type depends on the data format as well: Unorm reads as u32_id in Format32_32 but
    // as f32_id in Format8_8_8_8. The locations have gaps, which must be kept and not packed.
    const std::vector<Attribute> attributes{
        {0, 0, NumberFormat::Float, DataFormat::Format8, "vs_in_attr0", "u32_id"},
        {3, 3, NumberFormat::Sscaled, DataFormat::Format8_8_8_8, "vs_instance_attr3", "i32_id"},
        {5, 1, NumberFormat::Unorm, DataFormat::Format32_32, "vs_instance_attr5", "u32_id"},
        {7, 0, NumberFormat::Unorm, DataFormat::Format8_8_8_8, "vs_in_attr7", "f32_id"},
    };
    SetStage(HwStage::Vertex, SwStage::Vertex);
    Gcn::FetchShaderSnapshot snapshot{.info = &info, .data = Gcn::FetchShaderData{}};
    // The attributes and sharps of the snapshot are filled in step: entry i of one is described by
    // entry i of the other.
    for (const Attribute& a : attributes) {
        snapshot.data->attributes.push_back({.attribute_index = a.location,
                                             .index_vgpr = a.index_vgpr});
        AmdGpu::Buffer sharp{};
        sharp.num_format = static_cast<u64>(a.number_format);
        sharp.data_format = static_cast<u64>(a.data_format);
        snapshot.sharps.push_back(sharp);
    }
    // Must be a named object that lives through Emit; a temporary would be destroyed at the end of
    // this statement.
    const Gcn::ScopedFetchShaderSnapshot installed{snapshot};
    const SpirvText text = Emit(ZyrnTest::LavapipeProfile(), [](IR::Block*) {});
    for (const Attribute& a : attributes) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(LocationOf(text, a.name), std::to_string(a.location));
        // Operand 0 of a vector type is its component type and operand 1 the literal width, which
        // is four even for the single-component Format8.
        const std::vector<std::string> vector = text.Operands(text.PointeeOf(text.IdOf(a.name)));
        EXPECT_EQ(vector.at(0), fmt::format("%{}", text.IdOf(a.component)));
        EXPECT_EQ(vector.at(1), "4");
    }
}

// Locations run from 0 to 31, so 32 is the first index refused. An empty descriptor is added to
// keep sharps as long as attributes.
TEST_F(EmitInterface, VertexAttributePast31FailsTheShader) {
    SetStage(HwStage::Vertex, SwStage::Vertex);
    Gcn::FetchShaderSnapshot snapshot{.info = &info, .data = Gcn::FetchShaderData{}};
    snapshot.data->attributes.push_back({.attribute_index = 32});
    snapshot.sharps.push_back({});
    const Gcn::ScopedFetchShaderSnapshot installed{snapshot};
    MakeTrivialProgram();
    ExpectRefused(ZyrnTest::LavapipeProfile(), "Assertion Failed!");
}

// Explicitly interpolated inputs: three values per vertex, through an array
// with the KHR extension, through the AMD interpolation at each vertex, or
// an ordinary input without either.
TEST_F(EmitInterface, PerVertexInputsFollowTheHost) {
    Profile khr = ZyrnTest::LavapipeProfile();
    khr.supports_fragment_shader_barycentric = true;
    struct Case {
        const char* what;
        Profile profile;
        const char* name;
        const char* expected;
    };
    // The KHR array is recognised by its own name, with the suffix _p. The AMD and plain paths
    // share the name fs_in_attr0 and are told apart by the text searched for.
    for (const Case& c : {Case{"khr", khr, "fs_in_attr0_p", "PerVertexKHR"},
                          Case{"amd", ZyrnTest::EveryFeatureProfile(), "fs_in_attr0",
                               "InterpolateAtVertexAMD"},
                          Case{"neither", ZyrnTest::LavapipeProfile(), "fs_in_attr0",
                               "NoPerspective"}}) {
        SCOPED_TRACE(c.what);
        Reset();
        SetStage(HwStage::Fragment, SwStage::Fragment);
        runtime.fs_info.num_interp = 1;
        info.param_qualifiers[0] = {Qualifier::PerVertex, Qualifier::None};
        IR::Inst* read = nullptr;
        const SpirvText text = Emit(c.profile, [&](IR::Block* block) {
            Append(block, Opcode::Prologue);
            read = Append(block, Opcode::GetAttribute,
                          {Value{Attribute::Param0}, Value{u32{1}}, Value{u32{2}}});
        });
        EXPECT_NE(text.IdOf(c.name), 0u);
        EXPECT_TRUE(text.Has(c.expected));
        // A nonzero id shows that the read produced a value, whichever path supplied it.
        EXPECT_NE(read->Definition(), 0u);
    }
}

// The linear index is x + y * nx + z * nx * ny. For group (1, 2, 3) of a 4 by 5 by 6 dispatch that
// is 1 + 8 + 60 = 69.
TEST_F(EmitInterface, WorkgroupIndexCountsRowsAndPlanes) {
    info.attribute_loads[Index(Attribute::WorkgroupIndex)] = 1;
    IR::Inst* index = nullptr;
    const SpirvText text = Emit(ZyrnTest::LavapipeProfile(), [&](IR::Block* block) {
        Append(block, Opcode::Prologue);
        index = Append(block, Opcode::GetAttributeU32,
                       {Value{Attribute::WorkgroupIndex}, Value{u32{0}}});
    });
    EXPECT_TRUE(text.Has("BuiltIn WorkgroupId"));
    EXPECT_TRUE(text.Has("BuiltIn NumWorkgroups"));
    // The read hands back the value named workgroup_index instead of computing another, so the
    // three multiplications of the formula occur once in the module.
    EXPECT_EQ(text.IdOf("workgroup_index"), index->Definition());
    EXPECT_EQ(ZyrnTest::CountOf(text.Text(), "OpIMul"), 3u);
}

} // namespace
} // namespace Shader::Backend::SPIRV
