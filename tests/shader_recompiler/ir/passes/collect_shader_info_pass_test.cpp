// Shader info collection: the usage recorded per opcode, the masks, and the
// flat and direct-memory buffers under each value of the direct-memory switch
// (read once per process, so each value runs in a child process).
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/passes/resource_fixture.h"
#include "support/child_process.h"

namespace Shader::IR {
namespace {

using Optimization::CollectShaderInfoPass;

// Emits small pieces of IR, runs the collection pass over them and compares the usage flags, masks
// and buffer list left in info. The fixture's tests call Collect after emitting, since it sees
// just what has been built by then. The direct-memory cases work in two layers: the last test
// starts child processes with different values of the environment variable, and each child runs
// the Off or the On body, which holds the detailed checks. The parent then judges the child's exit
// code and its output.
class CollectShaderInfoTest : public ResourceFixture {
  protected:
    void Collect() {
        CollectShaderInfoPass(program, profile);
    }
    // A constant read; `location` is its place in the flat buffer (0: none).
    void ReadConst(u32 location) {
        const Value base = ir.CompositeConstruct(UserData(0), UserData(1));
        // The location travels in the instruction's flags, not as an operand, so it has to be set
        // on the instruction after it is emitted.
        ir.ReadConst(base, ir.Imm32(4u)).GetInst()->SetFlags(location);
    }
};

TEST_F(CollectShaderInfoTest, FlagsPerOpcode) {
    struct Case {
        const char* name;
        std::function<void(IREmitter&)> build;
        std::function<bool(const Info&)> recorded;
    };
    const U32 x = UserData(0);
    // Each case pairs a builder with a predicate on the resulting info. Several predicates also
    // name a neighbouring flag that must stay clear: a lane id needs the basic group operations
    // without ballot, while a ballot needs both.
    const Case cases[] = {
        {"discard", [](IREmitter& e) { e.Discard(); }, [](const Info& i) { return i.has_discard; }},
        {"xor", [&](IREmitter& e) { (void)e.BitwiseXor(x, x); },
         [](const Info& i) { return i.uses_xor32; }},
        {"clock", [](IREmitter& e) { (void)e.Memtime(); },
         [](const Info& i) { return i.uses_shader_clock; }},
        {"lane id", [](IREmitter& e) { (void)e.LaneId(); },
         [](const Info& i) { return i.uses_group_basic && !i.uses_group_ballot; }},
        {"ballot", [](IREmitter& e) { (void)e.Ballot(e.Imm1(true)); },
         [](const Info& i) { return i.uses_group_basic && i.uses_group_ballot; }},
        {"read lane", [&](IREmitter& e) { (void)e.ReadFirstLane(x); },
         [](const Info& i) { return i.uses_group_ballot && !i.uses_group_basic; }},
        {"quad", [&](IREmitter& e) { (void)e.QuadBroadcast(x, x); },
         [](const Info& i) { return i.uses_group_quad; }},
        {"shuffle", [&](IREmitter& e) { (void)e.ShuffleXor(x, x); },
         [](const Info& i) { return i.uses_group_shuffle; }},
        {"half", [](IREmitter& e) { (void)e.FPConvert(16, e.Imm32(1.0f)); },
         [](const Info& i) { return i.uses_fp16; }},
        {"double", [](IREmitter& e) { (void)e.UnpackDouble2x32(e.Imm64(1.0)); },
         [](const Info& i) { return i.uses_fp64; }},
        {"image write",
         [&](IREmitter& e) {
             e.ImageWrite(
                 x, x, {}, {},
                 e.CompositeConstruct(e.Imm32(0.0f), e.Imm32(0.0f), e.Imm32(0.0f), e.Imm32(0.0f)),
                 {});
         },
         [](const Info& i) { return i.has_image_writes && !i.has_image_query; }},
        {"image query", [&](IREmitter& e) { (void)e.ImageQueryDimension(x, x, e.Imm1(false), {}); },
         [](const Info& i) { return i.has_image_query; }},
        {"image float atomic",
         [&](IREmitter& e) { (void)e.ImageAtomicFMax(x, x, e.Imm32(1.0f), {}); },
         [](const Info& i) { return i.uses_image_atomic_float_min_max; }},
        {"buffer float atomic",
         [&](IREmitter& e) { (void)e.BufferAtomicFMin(x, x, e.Imm32(1.0f), {}); },
         [](const Info& i) { return i.uses_buffer_atomic_float_min_max; }},
        {"buffer 64-bit atomic",
         [&](IREmitter& e) { (void)e.BufferAtomicIMax(x, x, e.Imm64(u64{1}), false, {}); },
         [](const Info& i) { return i.uses_buffer_int64_atomics; }},
        {"shared 64-bit atomic",
         [&](IREmitter& e) { (void)e.SharedAtomicIAdd(x, e.Imm64(u64{1})); },
         [](const Info& i) {
             // Equality, not a bit test, so a further type recorded by mistake also fails the
             // case.
             return i.uses_shared_int64_atomics && i.shared_types == static_cast<u32>(Type::U64);
         }},
        {"shared 32-bit atomic", [&](IREmitter& e) { (void)e.SharedAtomicIAdd(x, x); },
         [](const Info& i) {
             return !i.uses_shared_int64_atomics && i.shared_types == static_cast<u32>(Type::U32);
         }},
        {"shared u16", [&](IREmitter& e) { (void)e.LoadShared(16, false, x); },
         [](const Info& i) { return i.shared_types == static_cast<u32>(Type::U16); }},
    };
    for (const Case& c : cases) {
        // Info is reset in place, so a flag set by an earlier case cannot satisfy this one.
        info = Info{};
        Block* fresh = NewBlock();
        // The list is replaced rather than extended, which keeps the blocks of earlier cases, and
        // the instruction that makes x, out of it.
        program.post_order_blocks = {fresh};
        IREmitter e{*fresh};
        c.build(e);
        Collect();
        EXPECT_TRUE(c.recorded(info)) << c.name;
        // None of these opcodes may add a buffer of its own, not even the buffer atomics, whose
        // handle here is a plain user-data word.
        EXPECT_EQ(info.buffers.size(), 0u) << c.name;
    }
}

TEST_F(CollectShaderInfoTest, MasksOfUserDataAttributesAndPatches) {
    (void)ir.GetUserData(static_cast<ScalarReg>(3));
    (void)ir.GetUserData(static_cast<ScalarReg>(37));
    (void)ir.GetAttribute(Attribute::Param0, 2);
    ir.SetAttribute(Attribute::Position0, ir.Imm32(1.0f), 3);
    ir.SetPatch(static_cast<Shader::IR::Patch>(2), ir.Imm32(1.0f));
    // This write and the read of patch 14 below set one bit each in patch_mask, so the mask covers
    // loads as well as stores.
    ir.SetPatch(static_cast<Shader::IR::Patch>(9), ir.Imm32(1.0f));
    (void)ir.GetPatch(static_cast<Shader::IR::Patch>(4));
    (void)ir.GetPatch(static_cast<Shader::IR::Patch>(14));
    Collect();
    // Register 37 wraps to bit 5.
    EXPECT_EQ(info.user_data_mask, (1u << 3) | (1u << 5));
    EXPECT_EQ(info.attribute_loads[static_cast<u32>(Attribute::Param0)], 1u << 2);
    EXPECT_EQ(info.attribute_stores[static_cast<u32>(Attribute::Position0)], 1u << 3);
    EXPECT_TRUE(info.writes_outer_tess_factors);
    // Patch 4 is read but not written, and a read must not raise a flag about writes.
    EXPECT_FALSE(info.writes_inner_tess_factors);
    // Patch 9 is generic vector 0, patch 14 vector 2; patch 4 is a factor.
    EXPECT_EQ(info.patch_mask, 0b101u);
}

TEST_F(CollectShaderInfoTest, OneFlatBufferForAllConstantReads) {
    // Two different nonzero locations, so the single buffer expected below shows that reads share
    // an entry instead of adding one each.
    ReadConst(17);
    ReadConst(18);
    Collect();
    ASSERT_EQ(info.buffers.size(), 1u);
    EXPECT_EQ(info.buffers[0].kind, BufferKind::Flatbuf);
    EXPECT_EQ(info.buffers[0].type_mask, Type::U32);
    EXPECT_FALSE(info.buffers[0].written);
    EXPECT_TRUE(info.has_flat_buffer);
    EXPECT_FALSE(info.uses_dma);
}

// Runs under the direct-memory switch the parent sets: a read the flat
// buffer does not hold needs guest memory, which the switch allows or not.
class DirectMemoryChild : public CollectShaderInfoTest {
  protected:
    void CollectUnflattenedRead() {
        // The hash is fixed because the parent test searches the child's output for a message
        // containing it.
        info.pgm_hash = 0xabcdef12;
        // Location 0 marks a read that has no place in the flat buffer. The flat buffer is still
        // expected as the first entry under both settings.
        ReadConst(0);
        Collect();
        ASSERT_GE(info.buffers.size(), 1u);
        EXPECT_EQ(info.buffers[0].kind, BufferKind::Flatbuf);
    }
};

TEST_F(DirectMemoryChild, Off) {
    ZYRN_CHILD_ONLY();
    CollectUnflattenedRead();
    EXPECT_EQ(info.buffers.size(), 1u);
    EXPECT_FALSE(info.uses_dma);
    EXPECT_EQ(info.readconst_types, 0u);
}

TEST_F(DirectMemoryChild, On) {
    ZYRN_CHILD_ONLY();
    CollectUnflattenedRead();
    // The count is asserted before entries 1 and 2 are indexed; a shorter list ends the test here
    // instead of reading past its end.
    ASSERT_EQ(info.buffers.size(), 3u);
    EXPECT_EQ(info.buffers[1].kind, BufferKind::BdaPagetable);
    EXPECT_EQ(info.buffers[1].type_mask, Type::U64);
    EXPECT_EQ(info.buffers[2].kind, BufferKind::FaultBuffer);
    EXPECT_EQ(info.buffers[2].type_mask, Type::U32);
    // Both extra buffers must be marked as written, unlike the flat buffer in the test of plain
    // constant reads.
    EXPECT_TRUE(info.buffers[1].written && info.buffers[2].written);
    EXPECT_TRUE(info.uses_dma);
    EXPECT_EQ(info.readconst_types, 0b11u);
}

TEST(DirectMemorySwitch, FlatAndDirectMemoryBuffersPerValue) {
    struct Case {
        std::optional<std::string> value;
        bool on;
    };
    // nullopt means the variable is not set, which counts as off, as does an empty string.
    // Spelling matters: "yes" turns the switch on but "Y" does not.
    const Case cases[] = {
        {std::nullopt, false}, {"0", false},  {"Y", false},   {"", false},
        {"1", true},           {"yes", true}, {"true", true},
    };
    for (const Case& c : cases) {
        const ZyrnTest::ChildResult result =
            ZyrnTest::RunTestInChild(c.on ? "DirectMemoryChild.On" : "DirectMemoryChild.Off",
                                     {{"ZYRN_DIRECT_MEMORY_ACCESS", c.value}});
        EXPECT_EQ(result.exit_code, 0) << c.value.value_or("unset") << "\n" << result.output;
        // The message must appear when the switch is on and be absent when it is off. For the on
        // values this also catches a child that exits with 0 without having run the body.
        EXPECT_EQ(result.output.find("Enabling DMA for shader 0xabcdef12") != std::string::npos,
                  c.on)
            << result.output;
    }
}

} // namespace
} // namespace Shader::IR
