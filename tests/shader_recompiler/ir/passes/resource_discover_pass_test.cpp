// Resource discovery: the seven descriptor rewrites in and out of their
// operand order, ReadFirstLane unwrapping, the sharp-source mark, records per
// opcode, and the shapes it refuses.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/resource_fixture.h"

namespace Shader::IR {
namespace {

using namespace Shader::Optimization;

// Builds descriptor words with the emitter and checks how they are recognised, first by calling
// the pattern checks on bare values, then by running discovery over loads, image reads, samples
// and shared writes. A record ties an instruction to the source values of its descriptors and to
// the pattern found. For a patched word the source is the word before the patch, while fields such
// as stride_bits and lod_source keep what else the pattern held. Shapes that cannot be traced to
// accepted sources throw TranslationError. NewBlock serves only to supply predecessors for phis.
class ResourceDiscoveryTest : public ResourceFixture {};

TEST_F(ResourceDiscoveryTest, PatternChecksMatchOnlyTheirOperandOrder) {
    struct Case {
        const char* name;
        // Builds the value under test around x. On a match the check has to return x itself, the
        // word before the patch.
        std::function<Value(IREmitter&, const U32& x)> build;
        std::function<std::optional<Value>(const Value&)> check;
        bool matches;
    };
    // Some checks return a pair. Keeping only its first part, the source word, gives them the same
    // signature as the others; the second part is tested through the records further down.
    const auto first = [](auto check) {
        return [check](const Value& v) -> std::optional<Value> {
            const auto result = check(v);
            return result ? std::optional<Value>{result->first} : std::nullopt;
        };
    };
    const auto imm = [](u32 value) { return U32{Value{value}}; };
    const Case cases[] = {
        {"wrap", [&](IREmitter& e, const U32& x) { return e.BitwiseAnd(imm(0xFFFFFE00), x); },
         CheckForceClampToWrapPattern, true},
        {"wrap swapped",
         [&](IREmitter& e, const U32& x) { return e.BitwiseAnd(x, imm(0xFFFFFE00)); },
         CheckForceClampToWrapPattern, false},
        {"last texel",
         [&](IREmitter& e, const U32& x) {
             // The wrap shape nested in an OR, with the constant as first operand on both levels.
             return e.BitwiseOr(imm(0x12), U32{e.BitwiseAnd(imm(0xFFFFFE00), x)});
         },
         CheckForceClampToLastTexelPattern, true},
        {"last texel is no wrap",
         [&](IREmitter& e, const U32& x) {
             // The same value as in the entry above, now given to the wrap check. Its outermost
             // operation is an OR, so a match would silently drop the 0x12.
             return e.BitwiseOr(imm(0x12), U32{e.BitwiseAnd(imm(0xFFFFFE00), x)});
         },
         CheckForceClampToWrapPattern, false},
        {"aniso", [&](IREmitter& e, const U32& x) { return e.BitwiseAnd(x, imm(0xFFF8F1FF)); },
         CheckClearAnisoRatioAndThresholdPattern, true},
        {"aniso swapped",
         [&](IREmitter& e, const U32& x) { return e.BitwiseAnd(imm(0xFFF8F1FF), x); },
         CheckClearAnisoRatioAndThresholdPattern, false},
        {"stride", [&](IREmitter& e, const U32& x) { return e.BitwiseOr(x, imm(0x40000)); },
         first(CheckStridePatchPattern), true},
        {"stride other op",
         [&](IREmitter& e, const U32& x) { return e.BitwiseXor(x, imm(0x40000)); },
         first(CheckStridePatchPattern), false},
        {"lod0",
         [&](IREmitter& e, const U32& x) {
             // If the eight bits from bit 12 of x are zero, the select takes x with bits 9 to 11
             // cleared, otherwise x unchanged. The entry after this one differs only in extracting
             // from bit 16, and that alone must prevent the match.
             const U1 single = e.IEqual(e.BitFieldExtract(x, imm(12), imm(8)), imm(0));
             return e.Select(single, e.BitwiseAnd(x, imm(0xFFFFF1FF)), x);
         },
         first(CheckDisableAnisoLod0Pattern), true},
        {"lod0 other field",
         [&](IREmitter& e, const U32& x) {
             const U1 single = e.IEqual(e.BitFieldExtract(x, imm(16), imm(8)), imm(0));
             return e.Select(single, e.BitwiseAnd(x, imm(0xFFFFF1FF)), x);
         },
         first(CheckDisableAnisoLod0Pattern), false},
    };
    for (const Case& c : cases) {
        // A new read for each case, so a match has to return the operand of this very expression.
        const U32 x = UserData(0);
        const std::optional<Value> result = c.check(c.build(ir, x));
        EXPECT_EQ(result.has_value(), c.matches) << c.name;
        if (result && c.matches) {
            // Reached only for an expected match; a wrong one has already been reported by the
            // check above, and its source means nothing.
            EXPECT_EQ(*result, Value{x}) << c.name;
        }
    }
}

TEST_F(ResourceDiscoveryTest, CubeTo2DArrayNeedsBothWordsInShape) {
    const U32 x3 = UserData(3);
    const U32 x4 = UserData(4);
    const U32 y = UserData(5);
    // The AND keeps the low 28 bits of x3, and the OR puts 0xD into the top four.
    const Value d3 =
        ir.BitwiseOr(ir.Imm32(0xD0000000u), U32{ir.BitwiseAnd(x3, ir.Imm32(0x0FFFFFFFu))});
    // The mask keeps the upper 19 bits of x4 and clears the low 13, into which y is merged. The
    // match returns x4 and says nothing of y.
    const Value d4 = ir.BitwiseOr(y, U32{ir.BitwiseAnd(x4, ir.Imm32(0xFFFFE000u))});
    const auto match = CheckCubeTo2DArrayPattern(d3, d4);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->first, Value{x3});
    EXPECT_EQ(match->second, Value{x4});
    // Same bits, but with the constant as second operand: the shape is compared by position, not
    // by value.
    const Value d3_swapped =
        ir.BitwiseOr(U32{ir.BitwiseAnd(x3, ir.Imm32(0x0FFFFFFFu))}, ir.Imm32(0xD0000000u));
    EXPECT_FALSE(CheckCubeTo2DArrayPattern(d3_swapped, d4));
    // An empty second word is refused as well, even when the first one fits.
    EXPECT_FALSE(CheckCubeTo2DArrayPattern(d3, Value{}));
}

TEST_F(ResourceDiscoveryTest, InlineConstantBufferInEitherOrderSkipsStridePatch) {
    for (const bool pc_first : {true, false}) {
        const U32 pc = ir.GetPcLo(ir.Imm32(0x100u));
        const U32 offset = ir.Imm32(0x20u);
        const Value word0 = pc_first ? ir.IAdd(pc, offset) : ir.IAdd(offset, pc);
        // This word has the shape of a stride patch on purpose, to show that the inline constant
        // buffer pattern takes precedence over it.
        const Value word1 = ir.BitwiseOr(UserData(1), ir.Imm32(0x40000u));
        const Value sharp = ir.CompositeConstruct(word0, word1, UserData(2), UserData(3));
        (void)ir.LoadBufferU32(1, sharp, Address(0, 0, 0), {});
    }
    const ResourceDiscoveryList records = Discover();
    ASSERT_EQ(records.size(), 2u);
    for (const ResourceDiscovery& record : records) {
        EXPECT_EQ(record.sharp_pattern, SharpPattern::InlineCbuf);
        // 0x100 + 0x20 = 0x120: the sum is folded into one immediate, whichever operand comes
        // first.
        EXPECT_EQ(record.sharp.sources[0], Value{0x120u});
        // Word 1 is replaced by an immediate zero, so neither the user data nor the OR survives,
        // and no stride bits are recorded.
        EXPECT_EQ(record.sharp.sources[1], Value{0u});
        EXPECT_EQ(record.stride_bits, 0u);
    }
}

TEST_F(ResourceDiscoveryTest, StridePatchIsTriedBeforeReadFirstLaneIsUnwrapped) {
    const U32 stride_source = UserData(1);
    // Word 1 holds the OR directly while word 2 sits behind a ReadFirstLane, so a single load
    // shows both the patch and the unwrapping.
    const Value patched = ir.BitwiseOr(stride_source, ir.Imm32(0x00100000u));
    const Value sharp =
        ir.CompositeConstruct(UserData(0), patched, ir.ReadFirstLane(UserData(2)), UserData(3));
    (void)ir.LoadBufferU32(1, sharp, Address(0, 0, 0), {});
    const ResourceDiscoveryList records = Discover();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sharp_pattern, SharpPattern::StridePatch);
    EXPECT_EQ(records[0].stride_bits, 0x00100000u);
    EXPECT_EQ(records[0].sharp.sources[1], Value{stride_source});
    // The source is the user-data read inside the ReadFirstLane, not the ReadFirstLane itself.
    EXPECT_EQ(records[0].sharp.sources[2].GetInst()->GetOpcode(), Opcode::GetUserData);
    EXPECT_EQ(records[0].sharp.num_sources, 4u);

    // Behind ReadFirstLane the OR is unwrapped but is no stride patch, and
    // an OR is no descriptor source.
    const Value wrapped = ir.ReadFirstLane(U32{patched});
    Inst* load =
        ir.LoadBufferU32(1, ir.CompositeConstruct(UserData(0), wrapped, UserData(2), UserData(3)),
                         Address(0, 0, 0), {})
            .GetInst();
    // Calls the buffer step directly with a list of its own, because the list that Discover
    // returns would be lost when it throws.
    ResourceDiscoveryList out;
    EXPECT_THROW(DiscoverBufferSharp(*block, *load, out), TranslationError);
    // The record is appended before the exception, so it shows how far the step came: word 1 is
    // unwrapped to the OR, and no pattern is set.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sharp_pattern, SharpPattern::None);
    EXPECT_EQ(out[0].sharp.sources[1], patched);
}

TEST_F(ResourceDiscoveryTest, MarksOnlyConstantBufferReadsThatFeedDescriptors) {
    const Value table = UserSharp(0);
    const U32 descriptor_word = ir.ReadConstBuffer(table, ir.Imm32(4u), {});
    const U32 data_word = ir.ReadConstBuffer(table, ir.Imm32(8u), {});
    const Value sharp =
        ir.CompositeConstruct(descriptor_word, UserData(5), UserData(6), UserData(7));
    (void)ir.LoadBufferU32(1, sharp, Address(0, 0, 0), {});
    // Gives the second read a use that is no descriptor. Its flag must stay 0, while the read that
    // supplies word 0 of the load gets 1.
    ir.SetVectorReg(static_cast<VectorReg>(0), data_word);
    const ResourceDiscoveryList records = Discover();
    // Both reads are buffer uses of the table; the load is the third record.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(descriptor_word.GetInst()->Flags<BufferInstInfo>().sharp_source, 1u);
    EXPECT_EQ(data_word.GetInst()->Flags<BufferInstInfo>().sharp_source, 0u);
}

TEST_F(ResourceDiscoveryTest, ImagesSamplersAndGlobalDataShareRecords) {
    const Value short_image = UserSharp(0);
    (void)ir.ImageRead(ir.ImageHandle(short_image, Value{}), UserSharp(0), {}, {}, {});
    // The last-texel shape, so the sampler's record must hold the user-data read under the AND
    // rather than the OR.
    const Value sampler_word0 =
        ir.BitwiseOr(ir.Imm32(0x12u), U32{ir.BitwiseAnd(ir.Imm32(0xFFFFFE00u), UserData(8))});
    Inst* sample =
        Sample(ShortImage(short_image),
               ir.CompositeConstruct(sampler_word0, UserData(9), UserData(10), UserData(11)));
    // Two shared writes that differ only in their last argument. They are to share one record,
    // which with the image read and the sample makes three.
    ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u), true);
    ir.WriteShared(32, ir.Imm32(1u), ir.Imm32(0u), false);

    const ResourceDiscoveryList records = Discover();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].sharp.num_sources, 4u);
    // An image read has no sampler, so that half of the record stays empty, while its short image
    // descriptor fills four sources.
    EXPECT_EQ(records[0].sampler.num_sources, 0u);
    EXPECT_EQ(records[1].inst, sample);
    EXPECT_EQ(records[1].sampler_pattern, SharpPattern::ForceClampToLastTexel);
    EXPECT_EQ(records[1].sampler.sources[0].GetInst()->GetOpcode(), Opcode::GetUserData);
    EXPECT_EQ(records[2].inst->GetOpcode(), Opcode::WriteSharedU32);
    // A shared write has no descriptor at all, so its record has no sources.
    EXPECT_EQ(records[2].sharp.num_sources, 0u);
}

TEST_F(ResourceDiscoveryTest, DisableAnisoLod0KeepsTheTestedWord) {
    // The tested word and the patched word are different values here, whereas the pattern table
    // uses x for both. Only this way can it be seen that sampler source and lod_source are not
    // mixed up.
    const U32 tsharp_word = UserData(3);
    const U32 original = UserData(8);
    const U1 single =
        ir.IEqual(ir.BitFieldExtract(tsharp_word, ir.Imm32(12u), ir.Imm32(8u)), ir.Imm32(0u));
    const Value word0 = ir.Select(single, ir.BitwiseAnd(original, ir.Imm32(0xFFFFF1FFu)), original);
    (void)Sample(UserImage(0),
                 ir.CompositeConstruct(word0, UserData(9), UserData(10), UserData(11)));
    const ResourceDiscoveryList records = Discover();
    ASSERT_EQ(records.size(), 1u);
    // This is the full image descriptor with eight words, against the four of a short one.
    EXPECT_EQ(records[0].sharp.num_sources, 8u);
    EXPECT_EQ(records[0].sampler_pattern, SharpPattern::DisableAnisoLod0);
    EXPECT_EQ(records[0].sampler.sources[0], Value{original});
    EXPECT_EQ(records[0].lod_source, Value{tsharp_word});
}

TEST_F(ResourceDiscoveryTest, UnsupportedDescriptorShapesFailTheTranslation) {
    // A descriptor dword computed by arithmetic no pattern knows.
    const Value sum = ir.IAdd(UserData(0), UserData(1));
    (void)ir.LoadBufferU32(1, ir.CompositeConstruct(sum, UserData(1), UserData(2), UserData(3)),
                           Address(0, 0, 0), {});
    // The inline constant buffer pattern also starts from an IAdd, but from one of a GetPcLo and
    // an offset. This sum adds two user-data words, so it does not fit.
    EXPECT_THROW(Discover(), TranslationError);
}

TEST_F(ResourceDiscoveryTest, PhiHandleWithMoreThanEightValuesIsRefused) {
    // A phi of nine incoming descriptors cannot be copied into a reference.
    Inst* phi = &*block->PrependNewInst(block->begin(), Opcode::Phi);
    // Created without flags, so the type is set here; the phi stands for a whole four-word
    // descriptor, not for a single dword.
    phi->SetFlags(static_cast<u32>(Type::U32x4));
    // The start index rises in steps of four, from 0 to 32, so the nine descriptors are all
    // different and cannot be counted as one.
    for (u32 i = 0; i < 9; ++i) {
        phi->AddPhiOperand(NewBlock(), UserSharp(4 * i));
    }
    Inst* load = ir.LoadBufferU32(1, Value{phi}, Address(0, 0, 0), {}).GetInst();
    ResourceDiscoveryList out;
    EXPECT_THROW(DiscoverBufferSharp(*block, *load, out), TranslationError);
}

TEST_F(ResourceDiscoveryTest, DisableAnisoLod0WithAPhiOriginalDoesNotMatch) {
    Inst* phi = &*block->PrependNewInst(block->begin(), Opcode::Phi);
    phi->SetFlags(static_cast<u32>(Type::U32));
    // Two different registers arrive here, so the phi does not stand for one original word.
    phi->AddPhiOperand(NewBlock(), UserData(8));
    phi->AddPhiOperand(NewBlock(), UserData(9));
    const U1 single =
        ir.IEqual(ir.BitFieldExtract(UserData(3), ir.Imm32(12u), ir.Imm32(8u)), ir.Imm32(0u));
    // One arm masks a read of user data 8 while the other is the phi. The pattern needs the same
    // original word in both arms, and here there is none to return.
    const Value word0 =
        ir.Select(single, ir.BitwiseAnd(UserData(8), ir.Imm32(0xFFFFF1FFu)), U32{Value{phi}});
    EXPECT_FALSE(CheckDisableAnisoLod0Pattern(word0));
}

} // namespace
} // namespace Shader::IR
