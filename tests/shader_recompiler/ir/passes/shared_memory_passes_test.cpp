// The shared-memory passes: 16- and 64-bit accesses as 32-bit ones, shared
// memory moved to a storage buffer, and barriers in 64-invocation
// workgroups. Programs run in the IR evaluator before and after a pass and
// must leave the same lanes; the evaluator runs a wave's lanes one after the
// other, so a lost update between lanes shows.
#include <algorithm>
#include <functional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/hand_graph.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "support/stderr_capture.h"

namespace ZyrnTest {
namespace shared_memory_passes_test {

namespace IR = Shader::IR;
using IR::Opcode;
using Node = IR::AbstractSyntaxNode;

// HalvesAndDoubles fills this size exactly: lane 63's 64-bit value starts at 512 + 63 * 8 = 1016
// and ends at 1024. Atomics keeps its counter in the last word, at 1020.
constexpr u32 SharedBytes = 1024;

IR::VectorReg V(u32 index) {
    return static_cast<IR::VectorReg>(index);
}

// Holds one hand-built shader and the settings the passes read. Passes rewrite its blocks in
// place, so Count and a new evaluator run over g.order see the changed code. The default 1024
// bytes lie below the host limit of 32768; a test that needs the limit exceeded sets its own size.
struct ComputeShader {
    ComputeShader() {
        info.hw_stage = Shader::HwStage::Compute;
        info.sw_stage = Shader::SwStage::Compute;
        runtime_info.cs_info.shared_memory_size = SharedBytes;
        runtime_info.cs_info.workgroup_size = {64, 1, 1};
        profile.max_shared_memory_size = 32768;
    }
    // Needs at least one block in g, the first being the entry. The program points at this
    // object's blocks and info, so it must not outlive the ComputeShader, and what a pass adds to
    // info shows up in cs.info.
    IR::Program Program() {
        IR::Program program;
        program.blocks = g.order;
        program.post_order_blocks = IR::PostOrder(g.order.front());
        program.info = &info;
        return program;
    }
    std::size_t Count(Opcode op) const {
        std::size_t count = 0;
        for (const IR::Block* block : g.order) {
            count += std::ranges::count_if(
                *block, [op](const IR::Inst& inst) { return inst.GetOpcode() == op; });
        }
        return count;
    }

    HandGraph g;
    Shader::Info info;
    Shader::RuntimeInfo runtime_info{};
    Shader::Profile profile;
};

// Gives all lanes workgroup index 0. Code moved to the storage buffer offsets its accesses by this
// index, so the input has to supply it.
WaveInput Workgroup0() {
    WaveInput input;
    input.system_values[{IR::Attribute::WorkgroupIndex, 0}] = LaneWords{};
    return input;
}

// Each lane clears its word, then lanes 2k and 2k + 1 write the two halves
// of word k and every lane writes one 64-bit value; all is read back into
// v0 to v3.
void HalvesAndDoubles(IR::Block* block, bool with_u64 = true) {
    IR::IREmitter ir{*block};
    const IR::U32 lane = ir.LaneId();
    const IR::U32 word{ir.ShiftLeftLogical(lane, ir.Imm32(2u))};
    const IR::U32 half{ir.ShiftLeftLogical(lane, ir.Imm32(1u))};
    // The clear has to come first: word k is cleared by lane k but its halves come from lanes 2k
    // and 2k + 1, so a later clear would wipe them. Lanes 0 to 63 fill words 0 to 31; the words
    // above stay zero.
    ir.WriteShared(32, ir.Imm32(0u), word);
    ir.WriteShared(16, ir.UConvert(16, IR::U32{ir.IAdd(lane, ir.Imm32(0x100u))}), half);
    // The 32-bit words end at byte 256, so starting the 64-bit values at 512 keeps the two areas
    // apart.
    const IR::U32 wide{ir.IAdd(IR::U32{ir.ShiftLeftLogical(lane, ir.Imm32(3u))}, ir.Imm32(512u))};
    if (with_u64) {
        // The lane number fits in the low 16 bits, where the constant is zero, so the XOR acts as
        // an OR: lane 5 gets 0xABCD0005. A swap of the low and high words would show.
        const IR::U32 high{ir.BitwiseXor(lane, ir.Imm32(0xABCD0000u))};
        ir.WriteShared(64, ir.PackUint2x32(ir.CompositeConstruct(lane, high)), wide);
    }
    ir.SetVectorReg(V(0), IR::U32{ir.LoadShared(32, false, word)});
    ir.SetVectorReg(V(1), IR::U32{ir.UConvert(32, IR::U16{ir.LoadShared(16, false, half)})});
    if (with_u64) {
        const IR::Value parts = ir.UnpackUint2x32(IR::U64{ir.LoadShared(64, false, wide)});
        ir.SetVectorReg(V(2), IR::U32{ir.CompositeExtract(parts, 0)});
        ir.SetVectorReg(V(3), IR::U32{ir.CompositeExtract(parts, 1)});
    }
    ir.Epilogue();
}

// The pass edits the blocks in place, so the reference run has to finish before it. Each run gets
// a fresh evaluator, which keeps the first run's memory out of the second. Set patched when the
// pass adds resources to cs.info, so that the second run can reach them.
template <typename Pass>
void ExpectSameLanes(ComputeShader& cs, const WaveInput& input, Pass pass,
                     bool patched = false) {
    WaveEvaluator before{input};
    before.Run(cs.g.order.front());
    IR::Program program = cs.Program();
    pass(program);
    WaveEvaluator after{input};
    if (patched) {
        after.ReadResourcesFrom(cs.info);
    }
    after.Run(cs.g.order.front());
    for (u32 lane = 0; lane < WaveLanes; ++lane) {
        ASSERT_EQ(before.Lanes()[lane].vgpr, after.Lanes()[lane].vgpr) << "lane " << lane;
    }
}

TEST(SharedMemorySimplifyPass, NarrowAndWideAccessesBecomeWordsWithTheSameResults) {
    ComputeShader cs;
    HalvesAndDoubles(cs.g.Add());
    {
        // Checks known values first, because the comparison below would also succeed if both runs
        // were wrong in the same way.
        WaveEvaluator plain{Workgroup0()};
        plain.Run(cs.g.order.front());
        // Word 3 holds the halves of lanes 6 and 7.
        EXPECT_EQ(plain.Lanes()[3].vgpr[0], 0x01070106u);
        // v3 is the high word of the 64-bit value that the lane wrote itself.
        EXPECT_EQ(plain.Lanes()[5].vgpr[3], 0xABCD0005u);
    }
    ExpectSameLanes(cs, Workgroup0(), [&](IR::Program& program) {
        Shader::Optimization::SharedMemorySimplifyPass(program, cs.profile);
    });
    for (const Opcode op : {Opcode::LoadSharedU16, Opcode::WriteSharedU16, Opcode::LoadSharedU64,
                            Opcode::WriteSharedU64}) {
        EXPECT_EQ(cs.Count(op), 0u) << fmt::format("{}", op);
    }
    // Each half is written with an AND and an OR on its word.
    EXPECT_EQ(cs.Count(Opcode::SharedAtomicAnd32), 1u);
    // Counts are of instructions in the program, not of lanes that execute them, so the one 16-bit
    // store gives one of each. The AND clears the lane's half and the OR fills it, both
    // atomically; a plain load, change and store of the word could lose the half written by the
    // neighbouring lane.
    EXPECT_EQ(cs.Count(Opcode::SharedAtomicOr32), 1u);
}

TEST(SharedMemorySimplifyPass, WhatStaysByHostStageAndWideAtomics) {
    struct Case {
        const char* what;
        bool explicit_layout;
        Shader::HwStage stage;
        bool wide_atomic;
        bool lowers_16;
        bool lowers_64;
    };
    // The two widths are decided separately. A 64-bit atomic keeps the 64-bit loads and stores as
    // they are, while the 16-bit ones still become words. With explicit layout, or on a hardware
    // stage other than compute, both widths stay.
    const Case cases[] = {
        {"one type only", false, Shader::HwStage::Compute, false, true, true},
        {"explicit layout", true, Shader::HwStage::Compute, false, false, false},
        {"not compute", false, Shader::HwStage::Fragment, false, false, false},
        {"a 64-bit atomic keeps the width", false, Shader::HwStage::Compute, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComputeShader cs;
        // The software stage remains Compute, so the Fragment case shows that the hardware stage
        // is what counts.
        cs.info.hw_stage = c.stage;
        cs.profile.supports_workgroup_explicit_memory_layout = c.explicit_layout;
        IR::Block* block = cs.g.Add();
        HalvesAndDoubles(block);
        if (c.wide_atomic) {
            // HalvesAndDoubles has already closed the block with its epilogue, so the atomic is
            // inserted in front of that last instruction.
            IR::IREmitter ir{*block, std::prev(block->end())};
            static_cast<void>(ir.SharedAtomicIAdd(ir.Imm32(8u), ir.Imm64(u64{1})));
        }
        IR::Program program = cs.Program();
        Shader::Optimization::SharedMemorySimplifyPass(program, cs.profile);
        // The sum is zero only if neither the load nor the store of this width is left.
        EXPECT_EQ(cs.Count(Opcode::WriteSharedU16) + cs.Count(Opcode::LoadSharedU16) == 0,
                  c.lowers_16);
        EXPECT_EQ(cs.Count(Opcode::WriteSharedU64) + cs.Count(Opcode::LoadSharedU64) == 0,
                  c.lowers_64);
        EXPECT_EQ(cs.Count(Opcode::SharedAtomicIAdd64), c.wide_atomic ? 1u : 0u);
    }
}

// A 32-bit program: clear, add, maximum, compare-and-swap, increment and
// 16-bit accesses, read back into v0 to v4.
void Atomics(IR::Block* block, bool with_u16) {
    IR::IREmitter ir{*block};
    const IR::U32 lane = ir.LaneId();
    const IR::U32 word{ir.ShiftLeftLogical(lane, ir.Imm32(2u))};
    const IR::U32 counter = ir.Imm32(1020u);
    // Seeds each lane's word with its own number. Lanes 0 and 1 own bytes 0 and 4, which the
    // maximum and the increment below also use, so reordering these steps changes what v5 reads at
    // the end.
    ir.WriteShared(32, lane, word);
    ir.WriteShared(32, ir.Imm32(0u), counter);
    // The atomic returns the word's old value, so each lane gets the sum of the lanes that ran
    // before it. A lost or reordered update changes v0.
    ir.SetVectorReg(V(0), IR::U32{ir.SharedAtomicIAdd(counter, lane)});
    ir.SetVectorReg(V(1), IR::U32{ir.SharedAtomicIMax(ir.Imm32(0u), ir.Imm32(7u), false)});
    ir.SetVectorReg(V(2), IR::U32{ir.SharedAtomicCmpSwap(word, ir.Imm32(99u), lane)});
    ir.SetVectorReg(V(3), ir.SharedAtomicInc<IR::U32>(ir.Imm32(4u), ir.Imm32(0xFFFFFFFFu)));
    if (with_u16) {
        // Byte 514 is the upper half of the word at 512, clear of the lane words and the counter.
        // All lanes write it, so v4 holds the last lane's number in each lane.
        ir.WriteShared(16, ir.UConvert(16, lane), ir.Imm32(514u));
        ir.SetVectorReg(V(4), IR::U32{ir.UConvert(32, IR::U16{ir.LoadShared(16, false,
                                                                          ir.Imm32(514u))})});
    }
    ir.SetVectorReg(V(5), IR::U32{ir.LoadShared(32, false, word)});
    ir.Epilogue();
}

TEST(SharedMemoryToStoragePass, AccessesMoveToTheBufferWithTheSameResults) {
    ComputeShader cs;
    cs.runtime_info.cs_info.shared_memory_size = 65536; // more than the host has
    Atomics(cs.g.Add(), true);
    ExpectSameLanes(
        cs, Workgroup0(),
        [&](IR::Program& program) {
            Shader::Optimization::SharedMemoryToStoragePass(program, cs.runtime_info, cs.profile);
        },
        true);
    for (const IR::Block* block : cs.g.order) {
        for (const IR::Inst& inst : *block) {
            // Relies on the shared-memory opcodes standing together in the enum, from
            // LoadSharedU16 to SharedAtomicCmpSwap64. A shared opcode declared outside that range
            // would go unnoticed here.
            EXPECT_FALSE(inst.GetOpcode() >= Opcode::LoadSharedU16 &&
                         inst.GetOpcode() <= Opcode::SharedAtomicCmpSwap64)
                << fmt::format("{}", inst.GetOpcode());
        }
    }
    ASSERT_EQ(cs.info.buffers.size(), 1u);
    const Shader::BufferResource& buffer = cs.info.buffers[0];
    EXPECT_EQ(buffer.kind, Shader::BufferKind::SharedMemory);
    EXPECT_TRUE(buffer.written);
    // The mask collects the access widths the program used: Atomics has 16-bit and 32-bit accesses
    // here and no 64-bit one.
    EXPECT_EQ(buffer.type_mask, IR::Type::U16 | IR::Type::U32);
}

TEST(SharedMemoryToStoragePass, MovesOnlyWhatTheHostCannotHold) {
    struct Case {
        const char* what;
        Shader::HwStage stage;
        u32 size;
        bool explicit_layout;
        bool with_u16;
        bool moves;
    };
    // Either of two reasons moves the memory: a size above the host's 32768 bytes, or two access
    // widths when the host cannot overlay differently typed views. The last case has both reasons
    // and still stays, because its hardware stage is not compute.
    const Case cases[] = {
        {"one width that fits", Shader::HwStage::Compute, 1024, false, false, false},
        {"one width too large", Shader::HwStage::Compute, 65536, false, false, true},
        {"two widths without overlapping views", Shader::HwStage::Compute, 1024, false, true,
         true},
        {"two widths with overlapping views", Shader::HwStage::Compute, 1024, true, true, false},
        {"not compute", Shader::HwStage::Vertex, 65536, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComputeShader cs;
        cs.info.hw_stage = c.stage;
        cs.runtime_info.cs_info.shared_memory_size = c.size;
        cs.profile.supports_workgroup_explicit_memory_layout = c.explicit_layout;
        Atomics(cs.g.Add(), c.with_u16);
        IR::Program program = cs.Program();
        Shader::Optimization::SharedMemoryToStoragePass(program, cs.runtime_info, cs.profile);
        EXPECT_EQ(cs.info.buffers.size(), c.moves ? 1u : 0u);
        // Atomics ends with a 32-bit load whatever its flag, so the absence of that opcode shows
        // that the accesses moved.
        EXPECT_EQ(cs.Count(Opcode::LoadSharedU32) == 0, c.moves);
    }
    // Without a shared access no buffer is added, even though the declared size exceeds the limit.
    ComputeShader none;
    none.runtime_info.cs_info.shared_memory_size = 65536;
    IR::IREmitter{*none.g.Add()}.Epilogue();
    IR::Program program = none.Program();
    Shader::Optimization::SharedMemoryToStoragePass(program, none.runtime_info, none.profile);
    EXPECT_EQ(none.info.buffers.size(), 0u);
}

// Each workgroup's accesses land in its own slice of the buffer: a store of
// workgroup w at byte 40 is read back at byte w * size + 40 of the buffer.
TEST(SharedMemoryToStoragePass, EachWorkgroupWritesItsOwnSlice) {
    constexpr u32 Size = 65536;
    // Workgroup 0 alone would also succeed if the slice offset were left out. For workgroup 3 the
    // word has to appear at 3 * 65536 + 40 = 196648.
    for (const u32 workgroup : {0u, 3u}) {
        ComputeShader cs;
        cs.runtime_info.cs_info.shared_memory_size = Size;
        IR::Block* block = cs.g.Add();
        IR::IREmitter ir{*block};
        ir.WriteShared(32, ir.Imm32(5u), ir.Imm32(40u));
        IR::Program program = cs.Program();
        Shader::Optimization::SharedMemoryToStoragePass(program, cs.runtime_info, cs.profile);
        // Stops the test if the store is missing, since the search below dereferences its result
        // without a check.
        ASSERT_EQ(cs.Count(Opcode::StoreBufferU32), 1u);
        const IR::Inst& store = *std::ranges::find_if(*block, [](const IR::Inst& inst) {
            return inst.GetOpcode() == Opcode::StoreBufferU32;
        });
        EXPECT_EQ(store.Arg(0), IR::Value{0u});
        EXPECT_EQ(store.Flags<u32>(), 0u);
        // Read back by a probe that the pass did not see: the buffer is the
        // workgroups' shared memory side by side.
        IR::Block* probe = cs.g.Add();
        // The store's block has no epilogue, so it can still be joined to the probe. Adding the
        // probe after the pass keeps its load a shared one with an absolute address, free of any
        // slice offset.
        HandGraph::Jump(block, probe);
        IR::IREmitter probe_ir{*probe};
        probe_ir.SetVectorReg(
            V(0), IR::U32{probe_ir.LoadShared(32, false, probe_ir.Imm32(workgroup * Size + 40))});
        WaveInput input;
        input.system_values[{IR::Attribute::WorkgroupIndex, 0}].fill(workgroup);
        WaveEvaluator evaluator{input};
        // Has to follow the pass, which is what puts the buffer into cs.info.
        evaluator.ReadResourcesFrom(cs.info);
        evaluator.Run(cs.g.order.front());
        EXPECT_EQ(evaluator.Lanes()[0].vgpr[0], 5u) << workgroup;
    }
}

TEST(SharedMemoryToStoragePass, WideAtomicsWithoutABufferFormAndAFullListFail) {
    {
        // 64-bit minimum and maximum have a buffer form.
        ComputeShader cs;
        cs.runtime_info.cs_info.shared_memory_size = 65536;
        IR::IREmitter ir{*cs.g.Add()};
        // The last argument selects the signed comparison, hence BufferAtomicSMin64 below.
        static_cast<void>(ir.SharedAtomicIMin(ir.Imm32(0u), ir.Imm64(u64{1}), true));
        IR::Program program = cs.Program();
        Shader::Optimization::SharedMemoryToStoragePass(program, cs.runtime_info, cs.profile);
        EXPECT_EQ(cs.Count(Opcode::BufferAtomicSMin64), 1u);
    }
    // Each round has one cause of failure. With full clear, the 64-bit increment has no buffer
    // form. With full set, the access is a plain 32-bit load that could move, but the buffer list
    // has no free slot.
    for (const bool full : {false, true}) {
        ComputeShader cs;
        cs.runtime_info.cs_info.shared_memory_size = 65536;
        IR::IREmitter ir{*cs.g.Add()};
        if (full) {
            static_cast<void>(ir.LoadShared(32, false, ir.Imm32(0u)));
            for (std::size_t i = 0; i < Shader::MaxBuffers; ++i) {
                ASSERT_TRUE(cs.info.buffers.push_back({}));
            }
        } else {
            static_cast<void>(ir.SharedAtomicInc<IR::U64>(ir.Imm32(0u), ir.Imm64(~u64{0})));
        }
        ir.Epilogue();
        IR::Program program = cs.Program();
        // Keeps what the failing pass prints out of the test log; it has to be alive while the
        // pass runs.
        StderrCapture quiet;
        EXPECT_THROW(Shader::Optimization::SharedMemoryToStoragePass(program, cs.runtime_info,
                                                                      cs.profile),
                     Shader::TranslationError)
            << full;
    }
}

// Structured programs for the barrier pass.
class SharedMemoryBarriers : public ::testing::Test {
protected:
    // With the default 64 invocations and 1024 shared bytes, this flag completes the conditions
    // for the pass to act.
    SharedMemoryBarriers() {
        cs.profile.needs_shared_memory_barriers = true;
    }
    // Runs body at once, so values it stores through captures are ready for the If and Repeat
    // nodes that follow. No edges are added between blocks: the order of calls builds the
    // structure in list.
    IR::Block* Block(std::function<void(IR::IREmitter&)> body) {
        IR::Block* block = cs.g.Add();
        IR::IREmitter ir{*block};
        body(ir);
        ir.SetVectorReg(V(9), ir.Imm32(0u)); // the block's last instruction
        Place(block);
        return block;
    }
    // Separate from Block because a merge block must exist before the If or Loop node that names
    // it, but takes its place in the list only after the construct closes.
    void Place(IR::Block* block) {
        list.push_back(Node{.data = {.block = block}, .type = Node::Type::Block});
    }
    void If(const IR::U1& cond, IR::Block* merge) {
        Node node{.type = Node::Type::If};
        node.data.if_node = {cond, nullptr, merge};
        list.push_back(node);
    }
    void EndIf(IR::Block* merge) {
        Node node{.type = Node::Type::EndIf};
        node.data.end_if.merge = merge;
        list.push_back(node);
    }
    void Run() {
        IR::Program program = cs.Program();
        program.syntax_list = list;
        Shader::Optimization::SharedMemoryBarrierPass(program, cs.runtime_info, cs.profile);
    }
    // The block's shared accesses and barriers in order: W, R, B; a final
    // "." stands for the block's last instruction.
    static std::string Shape(const IR::Block& block) {
        std::string shape;
        for (const IR::Inst& inst : block) {
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::Barrier) {
                shape += 'B';
            } else if (op == Opcode::LoadSharedU32) {
                shape += 'R';
            } else if (op == Opcode::WriteSharedU32 || op == Opcode::SharedAtomicIAdd32) {
                // Only the opcode is looked at, so an atomic on the global data share also appears
                // as W.
                shape += 'W';
            } else if (&inst == &*std::prev(block.end())) {
                shape += '.';
            }
        }
        return shape;
    }
    static void Write(IR::IREmitter& ir) {
        ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u));
    }
    static void Read(IR::IREmitter& ir) {
        static_cast<void>(ir.LoadShared(32, false, ir.Imm32(0u)));
    }

    ComputeShader cs;
    IR::AbstractSyntaxList list;
};

TEST_F(SharedMemoryBarriers, UniformBlocksSeparateWritesFromReads) {
    IR::Block* write_read = Block([](IR::IREmitter& ir) {
        Write(ir);
        Read(ir);
        Read(ir);
    });
    IR::Block* reads = Block([](IR::IREmitter& ir) { Read(ir); });
    IR::Block* read_atomic = Block([](IR::IREmitter& ir) {
        Read(ir);
        static_cast<void>(ir.SharedAtomicIAdd(ir.Imm32(0u), ir.Imm32(1u)));
        // An atomic on the global data share is no workgroup access.
        static_cast<void>(ir.SharedAtomicIAdd(ir.Imm32(0u), ir.Imm32(1u), true));
    });
    IR::Block* none = Block([](IR::IREmitter&) {});
    Run();
    // One barrier parts the write from the reads, and none is needed between two reads. The last
    // one stands before the block's final instruction and orders these accesses against those of
    // later blocks.
    EXPECT_EQ(Shape(*write_read), "WBRRB.");
    EXPECT_EQ(Shape(*reads), "RB.");
    EXPECT_EQ(Shape(*read_atomic), "RBWWB.");
    EXPECT_EQ(Shape(*none), ".");
}

TEST_F(SharedMemoryBarriers, NestedDivergentIfsGetOneBarrierAtTheOuterMerge) {
    IR::U1 outer, inner, uniform;
    Block([&](IR::IREmitter& ir) {
        // The invocation id differs between lanes, so conditions built on it are divergent. The
        // inner one reaches it through an addition, so divergence has to be followed through
        // operands. User data is the same for the whole workgroup, which makes the third condition
        // uniform.
        const IR::U32 id = ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0);
        outer = ir.IEqual(id, ir.Imm32(0u));
        inner = ir.ILessThan(IR::U32{ir.IAdd(id, ir.Imm32(1u))}, ir.Imm32(5u), false);
        uniform = ir.IEqual(ir.GetUserData(IR::ScalarReg{0}), ir.Imm32(0u));
    });
    IR::Block* outer_merge = cs.g.Add();
    IR::Block* inner_merge = cs.g.Add();
    IR::Block* uniform_merge = cs.g.Add();
    If(outer, outer_merge);
    IR::Block* outer_body = Block([](IR::IREmitter& ir) {
        Write(ir);
        Read(ir);
    });
    If(inner, inner_merge);
    IR::Block* inner_body = Block(Read);
    EndIf(inner_merge);
    Place(inner_merge);
    EndIf(outer_merge);
    Place(outer_merge);
    If(uniform, uniform_merge);
    IR::Block* uniform_body = Block([](IR::IREmitter& ir) {
        Write(ir);
        Read(ir);
    });
    EndIf(uniform_merge);
    Place(uniform_merge);
    for (IR::Block* merge : {inner_merge, outer_merge, uniform_merge}) {
        // Phis must stay at the head of a block, so a barrier put at the very start of the merge
        // would be misplaced.
        merge->PrependNewInst(merge->begin(), Opcode::Phi, {}, static_cast<u32>(IR::Type::U32));
        IR::IREmitter ir{*merge};
        ir.SetVectorReg(V(9), ir.Imm32(0u));
    }
    Run();
    // Some invocations skip a divergent body, and a barrier inside it would wait for them, so the
    // write and read stay unseparated there.
    EXPECT_EQ(Shape(*outer_body), "WR.");
    EXPECT_EQ(Shape(*inner_body), "R.");
    // The inner merge still lies within the outer divergent If, so not all invocations arrive
    // here. The outer merge is the first point where they do, and its one barrier covers both
    // bodies.
    EXPECT_EQ(Shape(*inner_merge), ".");
    EXPECT_EQ(Shape(*outer_merge), "B.");
    EXPECT_EQ(std::next(outer_merge->begin())->GetOpcode(), Opcode::Barrier); // after the phi
    EXPECT_EQ(Shape(*uniform_body), "WBRB.");
    EXPECT_EQ(Shape(*uniform_merge), ".");
}

TEST_F(SharedMemoryBarriers, DivergentLoopsGetOneBarrierAtTheirExit) {
    IR::U1 divergent;
    Block([&](IR::IREmitter& ir) {
        const IR::U32 id = ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 1);
        divergent = ir.IEqual(id, ir.Imm32(3u));
    });
    IR::Block* merge = cs.g.Add();
    Node loop{.type = Node::Type::Loop};
    loop.data.loop = {nullptr, nullptr, merge};
    list.push_back(loop);
    IR::Block* body = Block([](IR::IREmitter& ir) {
        Write(ir);
        Read(ir);
    });
    Node repeat{.type = Node::Type::Repeat};
    // The condition sits on the Repeat node, behind the body in the list, yet it decides whether
    // that body may hold barriers.
    repeat.data.repeat = {divergent, nullptr, merge};
    list.push_back(repeat);
    IR::IREmitter merge_ir{*merge};
    merge_ir.SetVectorReg(V(9), merge_ir.Imm32(0u));
    Place(merge);
    Run();
    // Invocations may leave after different numbers of rounds, so a barrier in the body could be
    // reached by only some of them. All meet again at the merge.
    EXPECT_EQ(Shape(*body), "WR.");
    EXPECT_EQ(Shape(*merge), "B.");
}

TEST_F(SharedMemoryBarriers, OnlySixtyFourInvocationsWithSharedMemoryAndTheFlag) {
    struct Case {
        const char* what;
        std::array<u32, 3> size;
        u32 shared;
        bool flag;
    };
    // Each case breaks one condition and keeps the others. The sizes multiply out: 8 * 8 * 2 = 128
    // is too many, while 8 * 8 * 1 = 64 would qualify if the flag were set.
    const Case cases[] = {
        {"32 invocations", {32, 1, 1}, SharedBytes, true},
        {"128 invocations", {8, 8, 2}, SharedBytes, true},
        {"no shared memory", {64, 1, 1}, 0, true},
        {"flag clear", {8, 8, 1}, SharedBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cs.runtime_info.cs_info.workgroup_size = c.size;
        cs.runtime_info.cs_info.shared_memory_size = c.shared;
        cs.profile.needs_shared_memory_barriers = c.flag;
        // The fixture is shared by all cases, so the nodes of the previous one are dropped. Its
        // blocks stay in the graph, but Shape looks only at the new block.
        list.clear();
        IR::Block* block = Block([](IR::IREmitter& ir) {
            Write(ir);
            Read(ir);
        });
        Run();
        EXPECT_EQ(Shape(*block), "WR.");
    }
}

} // namespace shared_memory_passes_test
} // namespace ZyrnTest
