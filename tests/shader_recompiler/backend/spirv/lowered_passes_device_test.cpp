// The shared-memory and wave64 lowerings emitted and run on lavapipe under
// the validation layers, one workgroup of 64 invocations (the guest's wave)
// on the device's smaller subgroups, against the CPU: invocations writing
// alternate halves of shared words through the 32-bit lowering, and ballots
// whose masks have bits above lane 31, in straight code and inside ifs that
// depend on the invocation.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/compute_on_device.h"
#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace lowered_passes_device_test {

using namespace Shader;
using Node = IR::AbstractSyntaxNode;

constexpr u32 Lanes = 64;
constexpr u32 Untouched = 0xDEADBEEF;

class LoweredPassesOnDevice : public ZyrnTest::ComputeOnDeviceTest {
protected:
    // A 64-invocation compute shader over the buffers of `types` (buffer 0
    // written, the others read).
    void Start(std::initializer_list<IR::Type> types) {
        shader.SetStage(HwStage::Compute, SwStage::Compute);
        shader.runtime.cs_info.workgroup_size = {Lanes, 1, 1};
        bool first = true;
        for (const IR::Type type : types) {
            ASSERT_TRUE(shader.info.buffers.push_back({.type_mask = type, .written = first}));
            first = false;
        }
    }

    u32 SubgroupSize() {
        const auto properties =
            GetInstance()
                .GetPhysicalDevice()
                .getProperties2<vk::PhysicalDeviceProperties2,
                                vk::PhysicalDeviceSubgroupProperties>();
        return properties.get<vk::PhysicalDeviceSubgroupProperties>().subgroupSize;
    }

    // What the backend reads of the program, then its module, checked.
    std::vector<u32> Emit(const Profile& profile) {
        shader.program.post_order_blocks.assign(shader.program.blocks.rbegin(),
                                                shader.program.blocks.rend());
        Optimization::CollectShaderInfoPass(shader.program, profile);
        return shader.EmitChecked(profile);
    }

    ZyrnTest::ShaderProgram shader;
};

// Every invocation sets its word, then invocations 2k and 2k + 1 write the
// low and the high half of word k, 16 bits each: on a host without mixed
// shared-memory widths the halves become two atomics each on the word, so
// both land.
TEST_F(LoweredPassesOnDevice, SixtyFourInvocationsWriteAlternateHalvesOfSharedWords) {
    Start({IR::Type::U32});
    shader.runtime.cs_info.shared_memory_size = 4 * Lanes;
    IR::Block* const block = shader.NewBlock();
    IR::IREmitter ir{*block};
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    const IR::U32 word{ir.ShiftLeftLogical(index, ir.Imm32(2u))};
    ir.WriteShared(32, ir.Imm32(Untouched), word);
    ir.Barrier();
    ir.WriteShared(16, ir.UConvert(16, IR::U32{ir.IAdd(index, ir.Imm32(0x100u))}),
                   IR::U32{ir.ShiftLeftLogical(index, ir.Imm32(1u))});
    ir.Barrier();
    ir.StoreBufferU32(1, ir.Imm32(0u), index, ir.LoadShared(32, false, word), {});
    shader.AddBlockNode(block);
    shader.AddNode(Node::Type::Return);
    const Profile profile = ZyrnTest::LavapipeProfile();
    ASSERT_FALSE(profile.supports_workgroup_explicit_memory_layout);
    Optimization::SharedMemorySimplifyPass(shader.program, profile);
    for (const IR::Inst& inst : *block) {
        ASSERT_NE(inst.GetOpcode(), IR::Opcode::WriteSharedU16);
    }
    const std::vector<u32> code = Emit(profile);
    ASSERT_FALSE(HasFailure());

    std::vector<std::vector<u32>> buffers{std::vector<u32>(Lanes, 0)};
    RunOnBuffers(code, buffers);
    for (u32 k = 0; k < Lanes; ++k) {
        // Words past the first 32 hold no halves.
        const u32 expected =
            k < Lanes / 2 ? (0x100 + 2 * k + 1) << 16 | (0x100 + 2 * k) : Untouched;
        EXPECT_EQ(buffers[0][k], expected) << "word " << k;
    }
}

// Ballots of (y & 1) == 1, y read per invocation: in straight code every
// invocation stores the whole wave's mask; in the body of two nested ifs
// that depend on the invocation (index >= 8, then (y & 2) == 0) the
// invocations that reach it store the mask of those that reach it. Buffer
// 0: two words per invocation for each ballot; buffer 1: y.
TEST_F(LoweredPassesOnDevice, BallotsSeeTheWholeWaveOnSmallerSubgroups) {
    Start({IR::Type::U32, IR::Type::U32});
    const u32 subgroup = SubgroupSize();
    ASSERT_LT(subgroup, Lanes);
    std::vector<u32> ys(Lanes);
    u64 odd = 0;
    u64 reached = 0;
    for (u32 lane = 0; lane < Lanes; ++lane) {
        ys[lane] = (lane * 37 + 11) % 4;
        odd |= u64{ys[lane] & 1} << lane;
        reached |= u64{lane >= 8 && (ys[lane] & 2) == 0} << lane;
    }
    ASSERT_NE((odd & reached) >> 32, 0u) << "bits above lane 31";

    IR::Block* const entry = shader.NewBlock();
    IR::Block* const middle = shader.NewBlock();
    IR::Block* const body = shader.NewBlock();
    IR::Block* const inner_merge = shader.NewBlock();
    IR::Block* const outer_merge = shader.NewBlock();
    IR::IREmitter ir{*entry};
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    const IR::U32 y{ir.LoadBufferU32(1, ir.Imm32(1u), index, {})};
    const IR::U1 operand = ir.IEqual(IR::U32{ir.BitwiseAnd(y, ir.Imm32(1u))}, ir.Imm32(1u));
    const IR::U1 outer = ir.IGreaterThanEqual(index, ir.Imm32(8u), false);
    const IR::U1 inner = ir.IEqual(IR::U32{ir.BitwiseAnd(y, ir.Imm32(2u))}, ir.Imm32(0u));
    const auto store_mask = [&](IR::IREmitter& at, u32 first_word) {
        const IR::Value halves = at.UnpackUint2x32(at.Ballot(operand));
        const IR::U32 word{at.IAdd(IR::U32{at.ShiftLeftLogical(index, at.Imm32(1u))},
                                   at.Imm32(first_word))};
        at.StoreBufferU32(1, at.Imm32(0u), word, IR::U32{at.CompositeExtract(halves, 0)}, {});
        at.StoreBufferU32(1, at.Imm32(0u), IR::U32{at.IAdd(word, at.Imm32(1u))},
                          IR::U32{at.CompositeExtract(halves, 1)}, {});
    };
    store_mask(ir, 0);
    IR::IREmitter body_ir{*body};
    store_mask(body_ir, 2 * Lanes);

    shader.AddBlockNode(entry);
    Node::Data outer_if{};
    outer_if.if_node = {outer, middle, outer_merge};
    shader.AddNode(Node::Type::If, outer_if);
    shader.AddBlockNode(middle);
    Node::Data inner_if{};
    inner_if.if_node = {inner, body, inner_merge};
    shader.AddNode(Node::Type::If, inner_if);
    shader.AddBlockNode(body);
    for (IR::Block* const merge : {inner_merge, outer_merge}) {
        Node::Data end_if{};
        end_if.end_if.merge = merge;
        shader.AddNode(Node::Type::EndIf, end_if);
        shader.AddBlockNode(merge);
    }
    shader.AddNode(Node::Type::Return);

    Profile profile = ZyrnTest::LavapipeProfile();
    profile.subgroup_size = subgroup;
    Optimization::LowerWave64BallotPass(shader.program, shader.runtime, profile);
    ASSERT_NE(shader.info.extra_shared_memory_size, 0u);
    const std::vector<u32> code = Emit(profile);
    ASSERT_FALSE(HasFailure());

    std::vector<std::vector<u32>> buffers{std::vector<u32>(4 * Lanes, Untouched), ys};
    RunOnBuffers(code, buffers);
    const auto mask_at = [&](u32 word) {
        return u64{buffers[0][word]} | u64{buffers[0][word + 1]} << 32;
    };
    for (u32 lane = 0; lane < Lanes; ++lane) {
        SCOPED_TRACE(lane);
        EXPECT_EQ(mask_at(2 * lane), odd) << "straight code";
        if ((reached >> lane & 1) != 0) {
            EXPECT_EQ(mask_at(2 * Lanes + 2 * lane), odd & reached) << "inside the ifs";
        } else {
            EXPECT_EQ(mask_at(2 * Lanes + 2 * lane), u64{Untouched} << 32 | Untouched);
        }
    }
}

} // namespace lowered_passes_device_test
