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
#include "shader_recompiler/ir/passes/resource_fixture.h"
#include "shader_recompiler/ir/reinterpret.h"

namespace Shader::IR {
namespace {

using ZyrnTest::WaveEvaluator;
using ZyrnTest::WaveInput;

constexpr u64 BufferBase = 0x10000;
constexpr u32 BufferBytes = 16;

std::string RunPython(const char* script) {
    const std::string command = std::string{"python3 "} + script;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    while (const std::size_t n = fread(chunk, 1, sizeof(chunk), pipe)) {
        text.append(chunk, n);
    }
    EXPECT_EQ(pclose(pipe), 0);
    return text;
}

// Float bits one unit in the last place apart or closer.
bool WithinOneUlp(u32 a, u32 b) {
    if (a == b) {
        return true;
    }
    if ((a ^ b) >> 31 != 0) {
        return (a & 0x7FFFFFFF) + (b & 0x7FFFFFFF) <= 1;
    }
    return (a > b ? a - b : b - a) <= 1;
}

class LowerBufferFormatTest : public ResourceFixture {
protected:
    LowerBufferFormatTest() {
        Fresh();
    }
    // One buffer entry of the given descriptor word 3, from immediates.
    void BindBuffer(u32 word3) {
        BufferResource entry{};
        entry.sharp_dwords = {static_cast<u32>(BufferBase), 0, BufferBytes, word3};
        info.buffers = {};
        ASSERT_TRUE(info.buffers.push_back(entry));
    }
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
    static u32 Register(const WaveEvaluator& evaluator, u32 index) {
        return evaluator.Lanes()[0].vgpr[index].value_or(0xDEADBEEF);
    }
};

u32 Word3(u32 dfmt, u32 nfmt, const std::string& selects) {
    u32 word = dfmt << 15 | nfmt << 12;
    for (u32 i = 0; i < 4; ++i) {
        word |= static_cast<u32>(selects[i] - '0') << (3 * i);
    }
    return word;
}

bool ExactFormat(u32 dfmt, u32 nfmt) {
    constexpr u32 Uscaled = 2, Sscaled = 3, Uint = 4, Sint = 5, Float = 7;
    const bool thirty_two = dfmt == 4 || dfmt == 11 || dfmt == 13 || dfmt == 14;
    return nfmt == Uscaled || nfmt == Sscaled || nfmt == Uint || nfmt == Sint ||
           (nfmt == Float && (dfmt == 1 || thirty_two));
}

TEST_F(LowerBufferFormatTest, EveryFormatPairMatchesThePythonModel) {
    std::istringstream lines{RunPython(ZYRN_BUFFER_FORMAT_CASES)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in{line};
        std::string kind;
        in >> kind;
        if (kind == "C") {
            continue;
        }
        u32 dfmt = 0;
        u32 nfmt = 0;
        in >> dfmt >> nfmt;
        Fresh();
        if (kind == "R") {
            BindBuffer(Word3(dfmt, nfmt, "4567"));
            Load();
            EXPECT_THROW(Optimization::LowerBufferFormatToRaw(program), TranslationError) << line;
            Fresh();
            Store({0, 0, 0, 0});
            EXPECT_THROW(Optimization::LowerBufferFormatToRaw(program), TranslationError) << line;
            continue;
        }
        if (kind == "L") {
            std::string selects;
            std::array<u32, 4> words{};
            std::array<u32, 4> expected{};
            in >> selects >> std::hex;
            for (u32& word : words) {
                in >> word;
            }
            for (u32& e : expected) {
                in >> e;
            }
            ASSERT_FALSE(in.fail()) << line;
            BindBuffer(Word3(dfmt, nfmt, selects));
            Load();
            const WaveEvaluator evaluator = Run(words);
            for (u32 i = 0; i < 4; ++i) {
                const u32 got = Register(evaluator, i);
                if (ExactFormat(dfmt, nfmt)) {
                    EXPECT_EQ(got, expected[i]) << line << " component " << i;
                } else {
                    EXPECT_TRUE(WithinOneUlp(got, expected[i]))
                        << line << " component " << i << ": " << std::hex << got;
                }
            }
            continue;
        }
        ASSERT_EQ(kind, "S") << line;
        std::string selects;
        std::array<u32, 4> values{};
        in >> selects >> std::hex;
        for (u32& v : values) {
            in >> v;
        }
        BindBuffer(Word3(dfmt, nfmt, selects));
        Store(values);
        const WaveEvaluator evaluator = Run({0, 0, 0, 0});
        unsigned __int128 element = 0;
        for (u32 i = 0; i < 4; ++i) {
            element |= static_cast<unsigned __int128>(evaluator.Memory().Read(BufferBase + 4 * i))
                       << (32 * i);
        }
        std::string field;
        while (in >> field) {
            u32 offset = 0;
            u32 width = 0;
            u32 expected = 0;
            ASSERT_EQ(std::sscanf(field.c_str(), "%u:%u:%x", &offset, &width, &expected), 3);
            const u64 mask = (u64{1} << width) - 1;
            const u64 got = static_cast<u64>(element >> offset) & mask;
            const u64 diff = (got - expected) & mask;
            const bool close = ExactFormat(dfmt, nfmt) ? diff == 0 : diff <= 1 || diff == mask;
            EXPECT_TRUE(close) << line << " field at " << offset << ": " << std::hex << got;
        }
    }
}

TEST_F(LowerBufferFormatTest, ReadConversionsWithoutABufferForm) {
    std::istringstream lines{RunPython(ZYRN_BUFFER_FORMAT_CASES)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in{line};
        std::string kind;
        u32 conversion = 0;
        u32 x = 0;
        u32 expected = 0;
        in >> kind;
        if (kind != "C") {
            continue;
        }
        in >> conversion >> std::hex >> x >> expected;
        Fresh();
        const F32 value = ApplyReadNumberConversion(ir, ir.Imm32(std::bit_cast<f32>(x)),
                                                    static_cast<NumberConversion>(conversion));
        ir.SetVectorReg(VectorReg{0}, value);
        WaveEvaluator evaluator{WaveInput{}};
        evaluator.Run(block);
        const u32 got = Register(evaluator, 0);
        // pow() may be a few units off.
        const u32 diff = got > expected ? got - expected : expected - got;
        EXPECT_LE(diff, conversion == 7 ? 4u : 0u) << line << ": " << std::hex << got;
    }
}

TEST_F(LowerBufferFormatTest, NullBufferLoadsZeroAndDropsStores) {
    BindBuffer(0x7 << 9 | 0x1 << 6); // selects One and Alpha, no data format
    info.buffers[0].sharp_dwords[0] = 1;
    Load();
    Store({0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000});
    const WaveEvaluator evaluator = Run({0xAAAAAAAA, 0xBBBBBBBB, 0, 0});
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(Register(evaluator, i), 0u);
    }
    EXPECT_EQ(evaluator.Memory().Read(BufferBase), 0xAAAAAAAAu);
}

TEST_F(LowerBufferFormatTest, TypedInstructionsUseTheirOwnFormatAndIdentitySelects) {
    // The descriptor says 32 Float with swapped selects; the instruction says
    // 16_16_16_16 Unorm. An unresolved descriptor is lowered the same way.
    for (const bool resolved : {true, false}) {
        Fresh();
        BindBuffer(Word3(4, 7, "7654"));
        const BufferResource bound = info.buffers[0];
        if (!resolved) {
            info.buffers[0].sharp_location_mask = 0x8;
            info.buffers[0].sharp_locations[3] = NoSharpLocation;
        }
        BufferInstInfo flags{};
        flags.dfmt = 12;
        flags.nfmt = 0;
        Load(flags);
        const WaveEvaluator evaluator = Run({0xFFFF0000, 0x00008000, 0, 0}, bound);
        EXPECT_EQ(Register(evaluator, 0), std::bit_cast<u32>(0.0f));
        EXPECT_EQ(Register(evaluator, 1), std::bit_cast<u32>(1.0f));
        EXPECT_TRUE(WithinOneUlp(Register(evaluator, 2), std::bit_cast<u32>(32768.0f / 65535.0f)));
        EXPECT_EQ(Register(evaluator, 3), std::bit_cast<u32>(0.0f));
    }
}

TEST_F(LowerBufferFormatTest, Unorm32WritesSaturateAndNanWritesZero) {
    constexpr u32 Unorm = 0;
    const std::array<std::pair<f32, u32>, 5> cases{{
        {1.0f, 0xFFFFFFFF},
        {2.5f, 0xFFFFFFFF},
        {std::bit_cast<f32>(0x7FC00000u), 0},
        {-0.5f, 0},
        {0.5f, 0x80000000},
    }};
    for (const auto& [value, expected] : cases) {
        Fresh();
        BindBuffer(Word3(4, Unorm, "4567"));
        Store({std::bit_cast<u32>(value), 0, 0, 0});
        const WaveEvaluator evaluator = Run({0x12345678, 0, 0, 0});
        EXPECT_EQ(evaluator.Memory().Read(BufferBase), expected) << value;
    }
}

TEST_F(LowerBufferFormatTest, UnnamedDataFormatIsRefused) {
    BindBuffer(Word3(15, 4, "4567"));
    Load();
    EXPECT_THROW(Optimization::LowerBufferFormatToRaw(program), TranslationError);
}

} // namespace
} // namespace Shader::IR
