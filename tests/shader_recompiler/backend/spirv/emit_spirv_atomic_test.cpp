// Atomic and barrier emitters called directly on an open entry function:
// the views and offsets atomics go through, the float minimum and maximum
// with and without the host's float atomics, the bounded image counters and
// the barriers' scopes per stage. Results on a device are checked in
// emit_spirv_device_test.cpp.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_fixture.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_check.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Backend::SPIRV {
namespace {

using IR::Value;
using ZyrnTest::CountOf;
using ZyrnTest::EmitterHarness;
using ZyrnTest::SpirvText;

// Spells an id the way an operand reads in the disassembly, so that an id returned by an emitter
// can be compared with an operand string: id 12 gives "%12".
std::string IdText(Id id) {
    return fmt::format("%{}", id.value);
}

// The inverse of IdText: drops the leading "%" and parses the rest, so "%12" gives 12. The operand
// must be a numeric id, since std::stoul throws on anything that does not start with a number.
u32 IdOf(const std::string& text) {
    return static_cast<u32>(std::stoul(text.substr(1)));
}

class EmitAtomic : public ZyrnTest::EmitterTest {
protected:
    // Replaces the whole image list, so the new image is at index 0, the handle the tests pass,
    // and a second call swaps the number format. The ASSERT returns only from this helper: a
    // failure is recorded, but the calling test goes on.
    void AddAtomicImage(AmdGpu::NumberFormat number = AmdGpu::NumberFormat::Uint) {
        info.images = {};
        AmdGpu::Image image{};
        image.type = static_cast<u64>(AmdGpu::ImageType::Color2D);
        image.data_format = static_cast<u64>(AmdGpu::DataFormat::Format32);
        image.num_format = static_cast<u64>(number);
        ImageResource resource{};
        resource.sharp_dwords = ZyrnTest::ImageWords(image);
        resource.is_written = true;
        resource.is_atomic = true;
        ASSERT_TRUE(info.images.push_back(resource));
    }
};

// Runs once with both widths declared and once with the 32-bit one alone, because the shape of the
// access chain depends on how many widths there are.
TEST_F(EmitAtomic, SharedAtomicsIndexTheirWidthsArray) {
    runtime.cs_info.shared_memory_size = 256;
    for (const u32 types : {static_cast<u32>(IR::Type::U32 | IR::Type::U64),
                            static_cast<u32>(IR::Type::U32)}) {
        info.shared_types = types;
        Start(ZyrnTest::EveryFeatureProfile());
        const Id address = harness->Opaque(Ctx().U32[1]);
        const Id add32 = EmitSharedAtomicIAdd32(Ctx(), address, Ctx().u32_one_value);
        // Without the 64-bit type no 64-bit atomic is emitted and its id stays 0. That zero later
        // tells which chain shape to expect and skips the second tuple.
        const Id add64 = types & static_cast<u32>(IR::Type::U64)
                             ? EmitSharedAtomicIAdd64(Ctx(), address, Ctx().u64_one_value)
                             : Id{};
        const SpirvText text = Finish();
        const bool two_widths = add64.value != 0;
        for (const auto& [atomic, name, shift] :
             {std::tuple{add32, "shared_mem_u32", 2u}, std::tuple{add64, "shared_mem_u64", 3u}}) {
            if (!atomic) {
                continue;
            }
            SCOPED_TRACE(name);
            const std::vector<std::string> op = text.Operands(atomic.value);
            // Result type, pointer, scope, semantics and value, in that order.
            ASSERT_EQ(op.size(), 5u) << text.Definition(atomic.value);
            EXPECT_EQ(text.ConstantValue(IdOf(op[2])), 1u); // Device scope
            EXPECT_EQ(op[3], IdText(Ctx().u32_zero_value));
            std::vector<std::string> chain = text.Operands(IdOf(op[1]));
            // The operands are the result type, the variable and its indices. With both widths
            // there is one more index between the variable and the element, hence 4 instead of 3.
            ASSERT_EQ(chain.size(), two_widths ? 4u : 3u) << text.Definition(IdOf(op[1]));
            EXPECT_EQ(chain[1], fmt::format("%{}", text.IdOf(name)));
            // The address counts bytes and the element index is made from it by a shift of log2 of
            // the element size. Byte address 24 is element 6 of the u32 array (24 >> 2) and
            // element 3 of the u64 array (24 >> 3).
            const std::vector<std::string> index = text.Operands(IdOf(chain.back()));
            EXPECT_EQ(index.at(1), IdText(address));
            EXPECT_EQ(text.ConstantValue(IdOf(index.at(2))), shift);
        }
    }
}

// The 64-bit atomic has to use the buffer's u64 view even though u32 and f32 views of the same
// buffer are declared beside it.
TEST_F(EmitAtomic, Buffer64BitAtomicsAddTheQwordOffset) {
    ASSERT_TRUE(info.buffers.push_back(
        {.type_mask = IR::Type::U32 | IR::Type::U64 | IR::Type::F32, .written = true}));
    Start(ZyrnTest::EveryFeatureProfile());
    // The emitter is called directly, with no Prologue instruction before it, so the offsets are
    // defined by hand, ahead of the atomic that adds one.
    Ctx().DefineBufferProperties();
    const Id index = harness->Opaque(Ctx().U32[1]);
    const Id result = EmitBufferAtomicUMax64(Ctx(), 0, index, Ctx().u64_one_value);
    const SpirvText text = Finish();
    const std::vector<std::string> op = text.Operands(result.value);
    EXPECT_EQ(op.at(0), IdText(Ctx().U64));
    EXPECT_NE(text.Definition(result.value).find("OpAtomicUMax"), std::string::npos);
    const std::vector<std::string> chain = text.Operands(IdOf(op.at(1)));
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(chain[1], IdText(Ctx().buffers[0].u64.variable));
    // The index is added to the offset unshifted, so it already counts qwords, unlike the byte
    // address of the shared atomics.
    const std::vector<std::string> moved = text.Operands(IdOf(chain[3]));
    EXPECT_EQ(moved.at(1), IdText(index));
    EXPECT_EQ(moved.at(2), fmt::format("%{}", text.IdOf("buf0_qword_off")));
}

// With the host's float atomics one float atomic on the F32 view or a float
// image; without, the bits go through exactly one of two integer atomics,
// which needs an image of integer texels.
TEST_F(EmitAtomic, FloatMinMaxWithAndWithoutHostSupport) {
    // Added once, outside the loop: AddAtomicImage replaces only the images, so both profiles see
    // this buffer at index 0.
    ASSERT_TRUE(
        info.buffers.push_back({.type_mask = IR::Type::U32 | IR::Type::F32, .written = true}));
    for (const bool supported : {true, false}) {
        SCOPED_TRACE(supported);
        Profile profile = ZyrnTest::LavapipeProfile();
        profile.supports_buffer_fp32_atomic_min_max = supported;
        profile.supports_image_fp32_atomic_min_max = supported;
        // First the image format that does not fit the profile: integer texels when float atomics
        // are used, float texels when integer atomics stand in for them.
        AddAtomicImage(supported ? AmdGpu::NumberFormat::Uint : AmdGpu::NumberFormat::Float);
        Start(profile);
        EXPECT_THROW(EmitImageAtomicFMin32(Ctx(), 0, harness->Opaque(Ctx().S32[2]),
                                           harness->Opaque(Ctx().F32[1])),
                     TranslationError);
        // The throw leaves the module above unfinished, so a fitting image is set and Start opens
        // a new module for the accesses that must succeed.
        AddAtomicImage(supported ? AmdGpu::NumberFormat::Float : AmdGpu::NumberFormat::Uint);
        Start(profile);
        const Id value = harness->Opaque(Ctx().F32[1]);
        const Id coords = harness->Opaque(Ctx().S32[2]);
        const Id buffer_max =
            EmitBufferAtomicFMax32(Ctx(), 0, harness->Opaque(Ctx().U32[1]), value);
        const Id image_min = EmitImageAtomicFMin32(Ctx(), 0, coords, value);
        const SpirvText text = Finish();
        EXPECT_EQ(text.Operands(buffer_max.value).at(0), IdText(Ctx().F32[1]));
        EXPECT_EQ(text.Operands(image_min.value).at(0), IdText(Ctx().F32[1]));
        if (supported) {
            EXPECT_EQ(CountOf(text.Text(), "OpAtomicFMaxEXT"), 1u);
            EXPECT_EQ(CountOf(text.Text(), "OpAtomicFMinEXT"), 1u);
            // The float value reaches the atomic as it is, and the pointer is taken from the f32
            // view, so nothing needs reinterpreting.
            EXPECT_EQ(CountOf(text.Text(), "OpBitcast"), 0u);
            EXPECT_NE(text.Definition(IdOf(text.Operands(buffer_max.value).at(1)))
                          .find(IdText(Ctx().buffers[0].f32.variable)),
                      std::string::npos);
        } else {
            EXPECT_FALSE(text.Has("EXT"));
            // Float bits order like signed integers unless both signs are set, where the order
            // reverses. A maximum with a non-negative value is thus a signed maximum, and with a
            // negative value an unsigned minimum: of -1.0 (0xBF800000) and -2.0 (0xC0000000) the
            // smaller bits are the greater float. The minimum mirrors this with SMin and UMax.
            for (const char* op : {"OpAtomicSMax", "OpAtomicUMin", "OpAtomicSMin", "OpAtomicUMax"}) {
                EXPECT_EQ(CountOf(text.Text(), op), 1u) << op;
            }
            // One selection for the buffer atomic and one for the image atomic. The phi joins the
            // old value from the two arms, and as its type is F32, each arm has to convert its
            // bits back before the merge.
            EXPECT_EQ(CountOf(text.Text(), "OpSelectionMerge"), 2u);
            EXPECT_NE(text.Definition(buffer_max.value).find("OpPhi"), std::string::npos);
        }
    }
}

// The texel pointer has the image's component type; the result is U32.
TEST_F(EmitAtomic, ImageAtomicsReturnUnsignedResults) {
    AddAtomicImage(AmdGpu::NumberFormat::Sint);
    Start(ZyrnTest::LavapipeProfile());
    const Id result = EmitImageAtomicSMin32(Ctx(), 0, harness->Opaque(Ctx().S32[2]),
                                            Ctx().u32_one_value);
    const SpirvText text = Finish();
    EXPECT_EQ(text.Operands(result.value).at(0), IdText(Ctx().U32[1]));
    // SPIR-V requires an atomic's result type to match the texel type, so the atomic itself is
    // signed and the id returned to the caller is a conversion of it.
    EXPECT_TRUE(text.Has(fmt::format("OpAtomicSMin {}", IdText(Ctx().S32[1]))));
    EXPECT_TRUE(text.Has("OpImageTexelPointer"));
}

// The plain counters serve only the all-ones bound, where they agree with
// the hardware's; other bounds take a compare-exchange loop.
TEST_F(EmitAtomic, CountersLoopUnlessTheBoundIsAllOnes) {
    AddAtomicImage();
    ASSERT_TRUE(info.buffers.push_back({.type_mask = IR::Type::U32, .written = true}));
    runtime.cs_info.shared_memory_size = 64;
    info.shared_types = static_cast<u32>(IR::Type::U32 | IR::Type::U64);
    struct Case {
        Value bound;
        Value bound64;
        bool loops;
    };
    // With the all-ones bound, 0xFFFFFFFF + 1 wraps to 0 and 0 - 1 wraps to the bound, just as a
    // plain counter does. With bound 9 an increment must take 9 to 0, where a plain one gives 10.
    // The 64-bit counter has its own bound, because 32 ones are not all ones in 64 bits.
    for (const Case& c : {Case{Value{0xFFFFFFFFu}, Value{~u64{0}}, false},
                          Case{Value{9u}, Value{u64{9}}, true}}) {
        Start(ZyrnTest::EveryFeatureProfile());
        const Id coords = harness->Opaque(Ctx().S32[2]);
        const Id address = harness->Opaque(Ctx().U32[1]);
        EmitImageAtomicInc32(Ctx(), 0, coords, c.bound);
        EmitImageAtomicDec32(Ctx(), 0, coords, c.bound);
        EmitSharedAtomicInc32(Ctx(), address, c.bound);
        EmitSharedAtomicDec64(Ctx(), address, c.bound64);
        EmitBufferAtomicInc32(Ctx(), 0, address, c.bound);
        const SpirvText text = Finish();
        // Five counters are emitted, three increments and two decrements, and each takes either
        // one loop with one compare-exchange or one plain instruction.
        EXPECT_EQ(CountOf(text.Text(), "OpLoopMerge"), c.loops ? 5u : 0u);
        EXPECT_EQ(CountOf(text.Text(), "OpAtomicCompareExchange"), c.loops ? 5u : 0u);
        EXPECT_EQ(CountOf(text.Text(), "OpAtomicIIncrement"), c.loops ? 0u : 3u);
        EXPECT_EQ(CountOf(text.Text(), "OpAtomicIDecrement"), c.loops ? 0u : 2u);
    }
}

TEST_F(EmitAtomic, BarrierScopesPerStage) {
    struct Case {
        HwStage hw;
        SwStage sw;
        u32 memory_scope;
        u32 semantics;
    };
    // In SPIR-V's numbering scope 2 is Workgroup and 4 is Invocation; 0x108 is AcquireRelease
    // (0x8) with WorkgroupMemory (0x100). The hull barrier orders execution only, so its semantics
    // are 0.
    for (const Case& c : {Case{HwStage::Compute, SwStage::Compute, 2, 0x108},
                          Case{HwStage::Hull, SwStage::TessellationControl, 4, 0}}) {
        SetStage(c.hw, c.sw);
        Start(ZyrnTest::LavapipeProfile());
        const bool compute = c.sw == SwStage::Compute;
        EmitBarrier(Ctx());
        if (compute) {
            EmitWorkgroupMemoryBarrier(Ctx());
            EmitDeviceMemoryBarrier(Ctx());
        }
        const SpirvText text = Finish();
        // Asks the context for the constant again after the text is taken. This relies on equal
        // constants sharing one id; a value the module never used gets an id that the text does
        // not hold, so the search fails as it should.
        const auto constant = [&](u32 value) {
            return IdText(Ctx().OpConstant(Ctx().U32[1], value));
        };
        // The newline ends the last operand, so that "%1" cannot match the start of "%12".
        EXPECT_TRUE(text.Has(fmt::format("OpControlBarrier {} {} {}\n", constant(2),
                                         constant(c.memory_scope), constant(c.semantics))))
            << text.Text();
        // 0xD48 is AcquireRelease with uniform, workgroup, atomic counter and image memory (0x8 +
        // 0x40 + 0x100 + 0x400 + 0x800). Comparing with `compute` also checks that the hull
        // barrier brings no separate memory barrier with it.
        EXPECT_EQ(
            text.Has(fmt::format("OpMemoryBarrier {} {}\n", constant(2), constant(0xD48))),
            compute);
        EXPECT_EQ(
            text.Has(fmt::format("OpMemoryBarrier {} {}\n", constant(1), constant(0xD48))),
            compute);
    }
}

} // namespace
} // namespace Shader::Backend::SPIRV
