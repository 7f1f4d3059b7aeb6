// Buffer-format lowering: every data format and number format pair loaded and
// stored through the lowered code on the IR evaluator, against a Python model
// of Vulkan's conversion rules and the hardware's scaled and SNORM_NZ formats;
// the null buffer, typed instructions and the refused pairs.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_evaluator.h"
#include "shader_recompiler/ir/passes/buffer_format_cases.h"
#include "shader_recompiler/ir/passes/resource_fixture.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "support/tree_paths.h"

namespace Shader::IR {
namespace {

using ZyrnTest::BufferFormatCase;
using ZyrnTest::ExactBufferFormat;
using ZyrnTest::FieldMatches;
using ZyrnTest::ReadBufferFormatCases;
using ZyrnTest::WaveEvaluator;
using ZyrnTest::WaveInput;
using ZyrnTest::WithinUlps;

// Builds a one-block program around a formatted buffer load or store, lowers it to raw accesses
// and runs it on the wave evaluator, with memory seeded at this base address. Loaded components
// are copied to v0 to v3, and stored ones are read back from the evaluator's memory. The order
// matters: the descriptor has to be in info before the pass runs, and Fresh() has to come between
// cases, because the pass works on the block in place.
constexpr u64 BufferBase = 0x10000;
// As large as the four words Run() writes, which is enough for one 32_32_32_32 element at offset
// 0.
constexpr u32 BufferBytes = 16;

class LowerBufferFormatTest : public ResourceFixture {
protected:
    LowerBufferFormatTest() {
        Fresh();
    }
    // One buffer entry of the given descriptor word 3, from immediates.
    void BindBuffer(u32 word3) {
        BufferResource entry{};
        entry.sharp_dwords = {static_cast<u32>(BufferBase), 0, BufferBytes, word3};
        // Emptied first so that the new entry lands at index 0, the handle that Load() and Store()
        // pass.
        info.buffers = {};
        ASSERT_TRUE(info.buffers.push_back(entry));
    }
    // Points both block lists and the emitter at a new empty block. The info is left alone, so a
    // bound buffer stays bound across the call.
    void Fresh() {
        block = NewProgramBlock();
        program.blocks = {block};
        program.post_order_blocks = {block};
        ir = IREmitter{*block};
    }
    Value Load(BufferInstInfo flags = {}) {
        const Value value = ir.LoadBufferFormat(ir.Imm32(0u), ir.Imm32(0u), flags);
        for (u32 i = 0; i < 4; ++i) {
            ir.SetVectorReg(static_cast<VectorReg>(i), F32{ir.CompositeExtract(value, i)});
        }
        return value;
    }
    // Takes raw bits, so that a case can give an exact pattern such as a NaN or a negative zero.
    void Store(std::array<u32, 4> value_bits, BufferInstInfo flags = {}) {
        std::array<Value, 4> values;
        for (u32 i = 0; i < 4; ++i) {
            values[i] = ir.Imm32(std::bit_cast<f32>(value_bits[i]));
        }
        ir.StoreBufferFormat(ir.Imm32(0u), ir.Imm32(0u), ir.CompositeConstruct(values), flags);
    }
    // Lowers, checks no formatted access is left, runs the block over
    // `memory` at the buffer's base. `bound` is the entry the shader finds
    // when it runs, for a descriptor unknown when it was lowered.
    WaveEvaluator Run(std::array<u32, 4> memory,
                      std::optional<BufferResource> bound = std::nullopt) {
        Optimization::LowerBufferFormatToRaw(program);
        for (const Inst& inst : block->Instructions()) {
            EXPECT_NE(inst.GetOpcode(), Opcode::LoadBufferFormatF32);
            EXPECT_NE(inst.GetOpcode(), Opcode::StoreBufferFormatF32);
        }
        // Swapped in after the pass and before the evaluator reads its resources: the lowering
        // sees the unresolved entry, the run sees the real one.
        if (bound) {
            info.buffers[0] = *bound;
        }
        WaveInput input;
        input.memory.Write(BufferBase, memory);
        WaveEvaluator evaluator{input};
        evaluator.ReadResourcesFrom(info);
        evaluator.Run(block);
        return evaluator;
    }
    // The programs here start from immediates, so lane 0 stands for the whole wave. A register
    // that was not written gives 0xDEADBEEF, which fails a comparison where a default of zero
    // could pass.
    static u32 Register(const WaveEvaluator& evaluator, u32 index) {
        return evaluator.Lanes()[0].vgpr[index].value_or(0xDEADBEEF);
    }
};

TEST_F(LowerBufferFormatTest, EveryFormatPairMatchesThePythonModel) {
    for (const BufferFormatCase& c : ReadBufferFormatCases()) {
        if (c.kind == 'C') {
            continue;
        }
        Fresh();
        if (c.kind == 'R') {
            BindBuffer(ZyrnTest::BufferWord3(c.dfmt, c.nfmt, "4567"));
            Load();
            EXPECT_THROW(Optimization::LowerBufferFormatToRaw(program), TranslationError) << c.line;
            // The refused load has to go first: left in the block, it would throw again by itself
            // and hide a store that was accepted.
            Fresh();
            Store({0, 0, 0, 0});
            EXPECT_THROW(Optimization::LowerBufferFormatToRaw(program), TranslationError) << c.line;
            continue;
        }
        BindBuffer(ZyrnTest::BufferWord3(c.dfmt, c.nfmt, c.selects));
        if (c.kind == 'L') {
            Load();
            const WaveEvaluator evaluator = Run(c.words);
            for (u32 i = 0; i < 4; ++i) {
                const u32 got = Register(evaluator, i);
                // Formats that convert without rounding must match to the bit; the others may
                // differ from the model by one unit in the last place.
                const u32 ulps = ExactBufferFormat(c.dfmt, c.nfmt) ? 0 : 1;
                EXPECT_TRUE(WithinUlps(got, c.expected[i], ulps))
                    << c.line << " component " << i << ": " << std::hex << got;
            }
            continue;
        }
        Store(c.words);
        const WaveEvaluator evaluator = Run({0, 0, 0, 0});
        // Joins the four words with word i at bits 32 * i, so a field is cut out by its bit offset
        // in the element whichever word holds it.
        unsigned __int128 element = 0;
        for (u32 i = 0; i < 4; ++i) {
            element |= static_cast<unsigned __int128>(evaluator.Memory().Read(BufferBase + 4 * i))
                       << (32 * i);
        }
        for (const BufferFormatCase::Field& field : c.fields) {
            // The 64-bit one matters for a 32-bit field: shifting a u32 by 32 is undefined, while
            // here it gives 0xFFFFFFFF. A width of 10 gives 0x3FF.
            const u64 mask = (u64{1} << field.width) - 1;
            const u64 got = static_cast<u64>(element >> field.offset) & mask;
            EXPECT_TRUE(FieldMatches(c, field, got))
                << c.line << " field at " << field.offset << ": " << std::hex << got;
        }
    }
}

TEST_F(LowerBufferFormatTest, ReadConversionsWithoutABufferForm) {
    for (const BufferFormatCase& c : ReadBufferFormatCases()) {
        if (c.kind != 'C') {
            continue;
        }
        Fresh();
        // These cases carry the conversion's number in dfmt and use the first word and first
        // expected value alone. The conversion is emitted straight into the block, so neither a
        // buffer nor the pass is involved.
        const F32 value =
            ApplyReadNumberConversion(ir, ir.Imm32(std::bit_cast<f32>(c.words[0])),
                                      static_cast<NumberConversion>(c.dfmt));
        ir.SetVectorReg(VectorReg{0}, value);
        WaveEvaluator evaluator{WaveInput{}};
        evaluator.Run(block);
        const u32 got = Register(evaluator, 0);
        // pow() may be a few units off.
        EXPECT_TRUE(WithinUlps(got, c.expected[0], c.dfmt == 7 ? 4u : 0u))
            << c.line << ": " << std::hex << got;
    }
}

TEST_F(LowerBufferFormatTest, NullBufferLoadsZeroAndDropsStores) {
    BindBuffer(0x7 << 9 | 0x1 << 6); // selects One and Alpha, no data format
    info.buffers[0].sharp_dwords[0] = 1;
    Load();
    Store({0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000});
    const WaveEvaluator evaluator = Run({0xAAAAAAAA, 0xBBBBBBBB, 0, 0});
    for (u32 i = 0; i < 4; ++i) {
        // The third component selects the constant one, so a zero in v2 shows that the selects do
        // not apply to a null buffer.
        EXPECT_EQ(Register(evaluator, i), 0u);
    }
    EXPECT_EQ(evaluator.Memory().Read(BufferBase), 0xAAAAAAAAu);
}

TEST_F(LowerBufferFormatTest, TypedInstructionsUseTheirOwnFormatAndIdentitySelects) {
    // The descriptor says 32 Float with swapped selects; the instruction says
    // 16_16_16_16 Unorm. An unresolved descriptor is lowered the same way.
    for (const bool resolved : {true, false}) {
        Fresh();
        BindBuffer(ZyrnTest::BufferWord3(4, 7, "7654"));
        // Copied before the entry is marked unresolved, so that Run() can put the complete
        // descriptor back for the evaluator.
        const BufferResource bound = info.buffers[0];
        if (!resolved) {
            // Bit 3 of the mask and location 3 both stand for word 3, the one with the format and
            // selects, which the pass then cannot know.
            info.buffers[0].sharp_location_mask = 0x8;
            info.buffers[0].sharp_locations[3] = NoSharpLocation;
        }
        BufferInstInfo flags{};
        flags.dfmt = 12;
        flags.nfmt = 0;
        Load(flags);
        // The halfwords from the low end are 0x0000, 0xFFFF, 0x8000 and 0x0000, giving 0, 1,
        // 32768/65535 and 0. With the descriptor's swapped selects v1 and v2 would trade values,
        // so those two registers tell the cases apart.
        const WaveEvaluator evaluator = Run({0xFFFF0000, 0x00008000, 0, 0}, bound);
        EXPECT_EQ(Register(evaluator, 0), std::bit_cast<u32>(0.0f));
        EXPECT_EQ(Register(evaluator, 1), std::bit_cast<u32>(1.0f));
        EXPECT_TRUE(WithinUlps(Register(evaluator, 2), std::bit_cast<u32>(32768.0f / 65535.0f), 1));
        EXPECT_EQ(Register(evaluator, 3), std::bit_cast<u32>(0.0f));
    }
}

TEST_F(LowerBufferFormatTest, Unorm32WritesSaturateAndNanWritesZero) {
    constexpr u32 Unorm = 0;
    // The scale 2^32 - 1 has no exact single and rounds to 2^32. So 0.5 gives 0x80000000, and 1.0
    // gives 2^32, one past the largest u32, which has to saturate.
    const std::array<std::pair<f32, u32>, 5> cases{{
        {1.0f, 0xFFFFFFFF},
        {2.5f, 0xFFFFFFFF},
        {std::bit_cast<f32>(0x7FC00000u), 0},
        {-0.5f, 0},
        {0.5f, 0x80000000},
    }};
    for (const auto& [value, expected] : cases) {
        Fresh();
        BindBuffer(ZyrnTest::BufferWord3(4, Unorm, "4567"));
        Store({std::bit_cast<u32>(value), 0, 0, 0});
        // Memory starts nonzero, so the cases that expect 0 pass only if the store really wrote
        // it.
        const WaveEvaluator evaluator = Run({0x12345678, 0, 0, 0});
        EXPECT_EQ(evaluator.Memory().Read(BufferBase), expected) << value;
    }
}

TEST_F(LowerBufferFormatTest, UnnamedDataFormatIsRefused) {
    BindBuffer(ZyrnTest::BufferWord3(15, 4, "4567"));
    Load();
    EXPECT_THROW(Optimization::LowerBufferFormatToRaw(program), TranslationError);
}

} // namespace
} // namespace Shader::IR
