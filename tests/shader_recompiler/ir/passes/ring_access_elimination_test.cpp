// Ring access elimination: ring and LDS stores become the attribute writes
// the IR evaluator records, ring loads become per-vertex attribute reads.
// The copy shader below is encoded as llvm-mc-14 -arch=amdgcn -mcpu=bonaire
// gives it.
#include <algorithm>
#include <bit>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Attribute;
using IR::Opcode;

// buffer_load_dword v1, v2, v3 from ring offsets 0, 256 and 512;
// exp param0 v1, v2, off, off; exp pos1 v3, off, off, off; s_endpgm.
const std::vector<u32> CopyShader{0xBEEB03FF, 0x00001234, 0xE0302000, 0x80020100,
                                  0xE0302100, 0x80020200, 0xE0302200, 0x80020300,
                                  0xF8000203, 0x00000201, 0xF80000D1, 0x00000003,
                                  0xBF810000};

// Both bits default to on because together they mark a ring access. A test clears one of them to
// get an ordinary buffer store.
IR::BufferInstInfo RingFlags(u32 offset, bool glc = true, bool slc = true) {
    IR::BufferInstInfo flags{};
    flags.offset = offset;
    flags.glc = glc;
    flags.slc = slc;
    return flags;
}

struct Stage {
    explicit Stage(Shader::HwStage stage) {
        info.hw_stage = stage;
        runtime_info.hw_stage = stage;
        // The size is in dwords: 12 make 48 bytes, room for Position0, Param0 and Param1. Offset
        // 48 is therefore the first one outside the vertex.
        runtime_info.es_info.vertex_data_size = 12;
    }
    IR::IREmitter Emitter() {
        // The block is created on first use, so repeated calls append to the same block and the
        // instructions keep the order in which the test adds them.
        if (g.order.empty()) {
            g.Add();
        }
        return IR::IREmitter{*g.order.front()};
    }
    IR::Value RingAddress(IR::IREmitter& ir, u32 index, u32 vertex_offset, u32 scalar_offset) {
        return ir.CompositeConstruct(ir.Imm32(index), ir.Imm32(vertex_offset),
                                     ir.Imm32(scalar_offset));
    }
    void StoreRing(u32 value, IR::BufferInstInfo flags) {
        IR::IREmitter ir = Emitter();
        // The address parts are zero, so flags.offset alone decides which component is written.
        ir.StoreBufferU32(1, ir.Imm32(0u), RingAddress(ir, 0, 0, 0), ir.Imm32(value), flags);
    }
    void Eliminate() {
        IR::Program program;
        program.blocks = g.order;
        program.info = &info;
        Shader::Optimization::RingAccessElimination(program, runtime_info);
    }
    // What lane 0 wrote, by attribute and component.
    std::map<std::pair<Attribute, u32>, u32> Outputs(const WaveInput& input = {}) {
        WaveEvaluator evaluator{input};
        evaluator.Run(g.order.front());
        // One lane is enough where stored values don't vary by lane. The map is returned by value
        // because the evaluator ends with this function.
        return evaluator.Lanes()[0].outputs;
    }
    std::size_t Count(Opcode op) const {
        return std::ranges::count_if(*g.order.front(),
                                     [op](const IR::Inst& inst) { return inst.GetOpcode() == op; });
    }

    HandGraph g;
    Shader::Info info;
    Shader::RuntimeInfo runtime_info{};
};

TEST(RingAccessElimination, ExportStoresWritePositionAndParameters) {
    Stage es{Shader::HwStage::Export};
    for (const u32 offset : {0u, 4u, 8u, 12u, 16u, 36u}) {
        // The value contains the offset, so an expected output shows which store produced it.
        es.StoreRing(100 + offset, RingFlags(offset));
    }
    es.Eliminate();
    using Out = std::map<std::pair<Attribute, u32>, u32>;
    // The first 16 bytes are the position and each further 16 a parameter. Offset 36 is 20 past
    // the position: one whole parameter and 4 bytes, so Param1.y.
    EXPECT_EQ(es.Outputs(), (Out{{{Attribute::Position0, 0}, 100},
                                 {{Attribute::Position0, 1}, 104},
                                 {{Attribute::Position0, 2}, 108},
                                 {{Attribute::Position0, 3}, 112},
                                 {{Attribute::Param0, 0}, 116},
                                 {{Attribute::Param1, 1}, 136}}));
    // Either coherence bit alone makes no ring access.
    Stage plain{Shader::HwStage::Export};
    plain.StoreRing(7, RingFlags(20, true, false));
    plain.StoreRing(7, RingFlags(20, false, true));
    plain.Eliminate();
    EXPECT_EQ(plain.Count(Opcode::StoreBufferU32), 2u);
}

TEST(RingAccessElimination, LocalWritesSplitIntoParameterComponents) {
    Stage ls{Shader::HwStage::Local};
    IR::IREmitter ir = ls.Emitter();
    // A 64-bit write is split into dwords at bytes 20 and 24. Parameters start at 0 here with 16
    // bytes each, so 20 is Param1.y and 24 is Param1.z, while 496 / 16 = 31 gives Param31.x.
    ir.WriteShared(64, ir.PackUint2x32(ir.CompositeConstruct(ir.Imm32(11u), ir.Imm32(22u))),
                   ir.Imm32(20u));
    ir.WriteShared(32, ir.Imm32(33u), ir.Imm32(496u));
    ls.Eliminate();
    using Out = std::map<std::pair<Attribute, u32>, u32>;
    EXPECT_EQ(ls.Outputs(), (Out{{{Attribute::Param1, 1}, 11},
                                 {{Attribute::Param1, 2}, 22},
                                 {{Attribute::Param31, 0}, 33}}));
}

TEST(RingAccessElimination, OtherStagesAreLeftAlone) {
    for (const Shader::HwStage stage : {Shader::HwStage::Vertex, Shader::HwStage::Fragment,
                                        Shader::HwStage::Hull, Shader::HwStage::Compute}) {
        Stage other{stage};
        other.StoreRing(1, RingFlags(0));
        IR::IREmitter ir = other.Emitter();
        ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u));
        other.Eliminate();
        // The store carries both ring bits and still has to stay, so the pass must decide by stage
        // before it looks at the flags.
        EXPECT_EQ(other.Count(Opcode::StoreBufferU32), 1u);
        EXPECT_EQ(other.Count(Opcode::WriteSharedU32), 1u);
    }
}

TEST(RingAccessElimination, GeometryLoadsReadVerticesAndStoresFollowTheCopyShader) {
    Stage gs{Shader::HwStage::Geometry};
    gs.runtime_info.gs_info.copy_shader_code = CopyShader;
    gs.runtime_info.gs_info.output_vertex_size = 3;
    gs.runtime_info.gs_info.max_vertices_out = 4;
    // The third component that the copy shader loads goes to Position1.x. This entry says what
    // that component means, so value 77 comes out as ClipDistance component 2.
    gs.runtime_info.gs_info.outputs[0] = {Shader::Output::ClipDist2, Shader::Output::None,
                                          Shader::Output::None, Shader::Output::None};
    IR::IREmitter ir = gs.Emitter();
    // Vertex offset 8 (no index), scalar offset 256: Position0.y of vertex 2;
    // index 0, scalar offset 1024 + 512: Param0.z of vertex 0.
    const IR::U32 position_y{ir.LoadBufferU32(1, ir.Imm32(0u), gs.RingAddress(ir, 5, 8, 256),
                                              RingFlags(0))};
    IR::BufferInstInfo indexed = RingFlags(0);
    // Now the index picks the vertex and the vertex offset 9 is ignored. In the load above it is
    // the reverse: index 5 is ignored and 8 / 4 gives vertex 2. Each component takes 256 bytes, so
    // 1536 is component 6, the z of the second attribute.
    indexed.idxen = 1;
    const IR::U32 param_z{ir.LoadBufferU32(1, ir.Imm32(0u), gs.RingAddress(ir, 0, 9, 1536),
                                           indexed)};
    // Ring offsets 0, 16 and 32 are the copy shader's 0, 256 and 512; 52
    // falls on the first component again.
    for (const auto& [offset, value] : {std::pair{52u, IR::U32{ir.Imm32(88u)}},
                                        std::pair{0u, position_y}, std::pair{16u, param_z},
                                        std::pair{32u, IR::U32{ir.Imm32(77u)}}}) {
        // The store at 52 comes first on purpose. It also goes to Param0.x, and the later store at
        // 0 overwrites its 88, which is why four attribute writes below leave three outputs.
        ir.StoreBufferU32(1, ir.Imm32(0u), gs.RingAddress(ir, 0, 0, 0), value,
                          RingFlags(offset));
    }
    gs.Eliminate();
    EXPECT_EQ(gs.info.copy_shader_layout.offset_step, 4u);
    WaveInput input;
    input.vertex_values[{Attribute::Position0, 1, 2}].fill(std::bit_cast<u32>(2.5f));
    // Vertex 0 is looked up without a vertex number, so its input is given as a system value and
    // not under vertex_values.
    input.system_values[{Attribute::Param0, 2}].fill(std::bit_cast<u32>(-1.0f));
    using Out = std::map<std::pair<Attribute, u32>, u32>;
    EXPECT_EQ(gs.Outputs(input), (Out{{{Attribute::Param0, 0}, std::bit_cast<u32>(2.5f)},
                                      {{Attribute::Param0, 1}, std::bit_cast<u32>(-1.0f)},
                                      {{Attribute::ClipDistance, 2}, 77}}));
    EXPECT_EQ(gs.Count(Opcode::SetAttribute), 4u); // 52 is the next vertex's Param0.x
}

TEST(RingAccessElimination, UnmappedPositionComponentsAreSkippedWithAWarning) {
    Stage gs{Shader::HwStage::Geometry};
    gs.runtime_info.gs_info.copy_shader_code = CopyShader;
    gs.runtime_info.gs_info.output_vertex_size = 1; // below the copy shader's 3 dwords
    gs.runtime_info.gs_info.max_vertices_out = 4;
    // Position1.x is stored, but outputs is left at its default, so there is no meaning to give
    // the component.
    gs.StoreRing(5, RingFlags(32));
    std::string log;
    {
        // The inner scope ends the capture before the checks, so that their failure messages still
        // reach the real stderr.
        StderrCapture capture;
        gs.Eliminate();
        log = capture.Text();
    }
    // An unmapped component is dropped and the shader goes on, in contrast to the shapes in the
    // next test, which throw.
    EXPECT_TRUE(gs.Outputs().empty());
    EXPECT_NE(log.find("The x component of Position1 isn't mapped, skipping"), std::string::npos)
        << log;
    // The size mismatch is also just a warning, and the count taken from the copy shader is 3.
    EXPECT_NE(log.find("VERT_ITEMSIZE 1 is different than actual number of dwords per vertex 3"),
              std::string::npos)
        << log;
}

TEST(RingAccessElimination, GuestShapesItCannotMapFailTheShader) {
    struct Case {
        const char* what;
        Shader::HwStage stage;
        std::function<void(Stage&)> build;
    };
    const auto geometry = [](Stage& gs, std::span<const u32> code, u32 vertices) {
        // The code is passed as a span. Both arrays given to it have static storage, so the words
        // outlive the stage that reads them.
        gs.runtime_info.gs_info.copy_shader_code = code;
        gs.runtime_info.gs_info.output_vertex_size = 3;
        gs.runtime_info.gs_info.max_vertices_out = vertices;
    };
    // This copy shader loads one dword. The distance between components is found by comparing load
    // offsets, and a single load leaves nothing to compare.
    static const std::vector<u32> one_load{0xBEEB03FF, 0x00001234, 0xE0302000, 0x80020100,
                                           0xF8000201, 0x00000001, 0xBF810000};
    const Case cases[] = {
        {"export past the vertex", Shader::HwStage::Export,
         [](Stage& es) { es.StoreRing(1, RingFlags(48)); }},
        {"local write at a computed address", Shader::HwStage::Local,
         [](Stage& ls) {
             IR::IREmitter ir = ls.Emitter();
             ir.WriteShared(32, ir.Imm32(1u), ir.LaneId());
         }},
        {"local write past the last parameter", Shader::HwStage::Local,
         [](Stage& ls) {
             IR::IREmitter ir = ls.Emitter();
             // 32 parameters of 16 bytes end at byte 511, so 512 would be the first byte of a
             // Param32.
             ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(512u));
         }},
        {"geometry load at a computed offset", Shader::HwStage::Geometry,
         [&](Stage& gs) {
             geometry(gs, CopyShader, 4);
             IR::IREmitter ir = gs.Emitter();
             // The attribute and vertex have to be known during translation, and a lane number in
             // the vertex offset is known only at run time.
             static_cast<void>(ir.LoadBufferU32(
                 1, ir.Imm32(0u), ir.CompositeConstruct(ir.Imm32(0u), ir.LaneId(), ir.Imm32(0u)),
                 RingFlags(0)));
         }},
        {"geometry store the copy shader does not read", Shader::HwStage::Geometry,
         [&](Stage& gs) {
             geometry(gs, CopyShader, 8);
             gs.StoreRing(1, RingFlags(48));
         }},
        {"edge flag output", Shader::HwStage::Geometry,
         [&](Stage& gs) {
             geometry(gs, CopyShader, 4);
             // Offset 32 reaches Position1.x as in the tests above, but unlike an unmapped
             // component an edge flag is refused.
             gs.runtime_info.gs_info.outputs[0][0] = Shader::Output::EdgeFlag;
             gs.StoreRing(1, RingFlags(32));
         }},
        {"copy shader of one dword: no component stride", Shader::HwStage::Geometry,
         [&](Stage& gs) {
             geometry(gs, one_load, 4);
             gs.StoreRing(1, RingFlags(0));
         }},
        {"no output vertices", Shader::HwStage::Geometry,
         [&](Stage& gs) {
             // The store at offset 0 is valid with four vertices. With none, no ring layout can be
             // worked out.
             geometry(gs, CopyShader, 0);
             gs.StoreRing(1, RingFlags(0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage stage{c.stage};
        c.build(stage);
        // The pass may log before it throws, and the capture keeps that text out of the test
        // output.
        StderrCapture quiet;
        EXPECT_THROW(stage.Eliminate(), Shader::TranslationError);
    }
}

} // namespace
} // namespace ZyrnTest
