/*
 * Checks that the named members of the register file sit at their hardware addresses and that the
 * helpers working on it respect their bounds. Static asserts cover addresses and bit fields at
 * compile time; the tests cover writes through the raw array, the defaults, the dirty set,
 * register runs and colour buffer decoding. The asserts use byte addresses while reg_array is
 * indexed in dwords, so a factor of 4 links them: 0x28C60 / 4 = 0xA318, the first colour buffer.
 */
#include <bit>
#include <memory>

#include <gtest/gtest.h>

#include "video_core/amdgpu/regs.h"

namespace {

using AmdGpu::ColorBuffer;
using AmdGpu::CompMapping;
using AmdGpu::CompSwizzle;
using AmdGpu::DataFormat;
using AmdGpu::DepthBuffer;
using AmdGpu::RegDirty;
using AmdGpu::Regs;

// Register byte addresses as AMD's Sea Islands register reference lists them
// (mm names); a register's index in the file is its byte address / 4.
constexpr std::size_t DbAddress(std::size_t field_offset) {
    // The index counts dwords and offsetof counts bytes, so only the index is scaled.
    return AMDGPU_REG_INDEX(depth_buffer) * 4 + field_offset;
}
constexpr std::size_t CbAddress(std::size_t target, std::size_t field_offset) {
    // One target takes 15 dwords, 0x3C bytes. Target 7 starts at 0x28C60 + 7 * 0x3C = 0x28E04, so
    // any change to the size of ColorBuffer shifts every target but the first.
    return AMDGPU_REG_INDEX(color_buffers) * 4 + target * sizeof(ColorBuffer) + field_offset;
}
static_assert(AMDGPU_REG_INDEX(depth_buffer) * 4 == 0x28040);           // DB_Z_INFO
static_assert(DbAddress(offsetof(DepthBuffer, stencil_info)) == 0x28044);
static_assert(DbAddress(offsetof(DepthBuffer, z_read_base)) == 0x28048);
static_assert(DbAddress(offsetof(DepthBuffer, stencil_read_base)) == 0x2804C);
static_assert(DbAddress(offsetof(DepthBuffer, z_write_base)) == 0x28050);
static_assert(DbAddress(offsetof(DepthBuffer, stencil_write_base)) == 0x28054);
static_assert(DbAddress(offsetof(DepthBuffer, depth_size)) == 0x28058);
static_assert(DbAddress(offsetof(DepthBuffer, depth_slice)) == 0x2805C);
// The high half of the index base comes first, one dword below the low half.
static_assert(AMDGPU_REG_INDEX(index_base_hi) * 4 == 0x287E4);          // VGT_DMA_BASE_HI
static_assert(AMDGPU_REG_INDEX(index_base_lo) * 4 == 0x287E8);          // VGT_DMA_BASE
static_assert(AMDGPU_REG_INDEX(draw_initiator) * 4 == 0x287F0);         // VGT_DRAW_INITIATOR
static_assert(AMDGPU_REG_INDEX(max_index_count) * 4 == 0x28A78);        // VGT_DMA_MAX_SIZE
static_assert(AMDGPU_REG_INDEX(index_type) * 4 == 0x28A7C);             // VGT_DMA_INDEX_TYPE
static_assert(AMDGPU_REG_INDEX(color_buffers) * 4 == 0x28C60);          // CB_COLOR0_BASE
static_assert(CbAddress(0, offsetof(ColorBuffer, pitch)) == 0x28C64);
static_assert(CbAddress(0, offsetof(ColorBuffer, slice)) == 0x28C68);
static_assert(CbAddress(0, offsetof(ColorBuffer, view)) == 0x28C6C);
static_assert(CbAddress(0, offsetof(ColorBuffer, info)) == 0x28C70);
static_assert(CbAddress(0, offsetof(ColorBuffer, attrib)) == 0x28C74);
// The step from 0x28C74 to 0x28C7C leaves a dword between attrib and this member, and the struct
// has to keep its place.
static_assert(CbAddress(0, offsetof(ColorBuffer, cmask_base_address)) == 0x28C7C);
static_assert(CbAddress(0, offsetof(ColorBuffer, cmask_slice)) == 0x28C80);
static_assert(CbAddress(0, offsetof(ColorBuffer, fmask_base_address)) == 0x28C84);
static_assert(CbAddress(0, offsetof(ColorBuffer, fmask_slice)) == 0x28C88);
static_assert(CbAddress(0, offsetof(ColorBuffer, clear_word0)) == 0x28C8C);
static_assert(CbAddress(0, offsetof(ColorBuffer, clear_word1)) == 0x28C90);
static_assert(CbAddress(1, 0) == 0x28C9C);       // CB_COLOR1_BASE
static_assert(CbAddress(7, 0) == 0x28E04);       // CB_COLOR7_BASE
static_assert(CbAddress(7, offsetof(ColorBuffer, clear_word1)) == 0x28E34);
static_assert(AMDGPU_REG_INDEX(streamout_control) * 4 == 0x300FC);      // CP_STRMOUT_CNTL
static_assert(AMDGPU_REG_INDEX(index_count) * 4 == 0x30930);            // VGT_NUM_INDICES
static_assert(AMDGPU_REG_INDEX(instance_count) * 4 == 0x30934);         // VGT_NUM_INSTANCES
// Register space bases: config 0x8000, SH 0xB000, context 0x28000, uconfig 0x30000.
static_assert(AmdGpu::ConfigRegBase * 4 == 0x8000);
static_assert(AmdGpu::ShRegBase * 4 == 0xB000);
static_assert(AmdGpu::ContextRegBase * 4 == 0x28000);
static_assert(AmdGpu::UconfigRegBase * 4 == 0x30000);
// COMPUTE_DISPATCH_INITIATOR 0xB800 to COMPUTE_DIM_Z 0xB80C.
static_assert((AmdGpu::ShRegBase + AmdGpu::ComputeProgram::FirstShOffset) * 4 == 0xB800);
// 0xC bytes makes dim_z the fourth dword of the block, index 3.
static_assert(offsetof(AmdGpu::ComputeProgram, dim_z) == 0xB80C - 0xB800);
// The hint words follow the registers.
static_assert(offsetof(Regs, cb_extent_hints) == AmdGpu::NumRegs * 4);
// The eight colour hints take one dword each, and the depth hint comes right after them.
static_assert(offsetof(Regs, db_extent_hint) == (AmdGpu::NumRegs + 8) * 4);

// Field masks of the same reference: CB_COLOR0_INFO FORMAT 0x7C, NUMBER_TYPE
// 0x700, COMP_SWAP 0x1800; DB_Z_INFO FORMAT 0x3; DB_STENCIL_INFO FORMAT 0x1.
constexpr ColorBuffer WithInfo(u32 info) {
    // Starts from zero so that the info word alone decides what the getters return.
    ColorBuffer cb{};
    cb.info = info;
    return cb;
}
// Masks are tested from both sides: with only the field's bits set it must read as its maximum,
// 0x7C >> 2 = 0x1F, and with every other bit set it must read 0. Together these rule out a mask
// that is too narrow, too wide or shifted.
static_assert(static_cast<u32>(WithInfo(0x7C).GetDataFormat()) == 0x1F);
static_assert(static_cast<u32>(WithInfo(~0x7Cu).GetDataFormat()) == 0);
static_assert(WithInfo(0x700).NumberType() == 7 && WithInfo(~0x700u).NumberType() == 0);
static_assert(WithInfo(0x1800).CompSwap() == 3 && WithInfo(~0x1800u).CompSwap() == 0);
// The depth and stencil formats live in separate words, so each check leaves the other word zero.
constexpr DepthBuffer WithDepthInfo(u32 z_info, u32 stencil_info) {
    DepthBuffer db{};
    db.z_info = z_info;
    db.stencil_info = stencil_info;
    return db;
}
static_assert(static_cast<u32>(WithDepthInfo(0x3, 0).GetZFormat()) == 3);
static_assert(static_cast<u32>(WithDepthInfo(~0x3u, 0).GetZFormat()) == 0);
static_assert(static_cast<u32>(WithDepthInfo(0, 0x1).GetStencilFormat()) == 1);
static_assert(static_cast<u32>(WithDepthInfo(0, ~0x1u).GetStencilFormat()) == 0);

TEST(RegisterFile, NamedMembersAliasTheArray) {
    // The register file is about 208 KiB, so the tests keep it on the heap.
    auto regs = std::make_unique<Regs>();
    // Target 2 starts 2 * 15 dwords after the first, and clear_word0 is dword 11 of a target:
    // (0x28C8C - 0x28C60) / 4 = 11.
    regs->reg_array[0xA318 + 15 * 2 + 11] = 0x12345678;
    regs->reg_array[0xC24D] = 3;
    EXPECT_EQ(regs->color_buffers[2].clear_word0, 0x12345678u);
    EXPECT_EQ(regs->instance_count, 3u);
}

TEST(RegisterFile, DefaultsSetScissorsViewportsAndLeaveTheRestZero) {
    auto regs = std::make_unique<Regs>();
    // Filling with a non-zero pattern first means that zeros found later were written by
    // SetDefaults and are not left over from construction.
    regs->reg_array.fill(0x55);
    // The hints lie behind the registers and SetDefaults has to leave them alone; the last check
    // reads this value back.
    regs->cb_extent_hints[7] = {0x10};
    regs->SetDefaults();
    // Scissor pairs: top-left with the window offset off, bottom-right 16384 x 16384.
    for (u32 pair = 0xA094; pair <= 0xA0B2; pair += 2) {
        EXPECT_EQ(regs->reg_array[pair], 0x80000000u) << std::hex << pair;
        // 0x4000 is 16384, once in each 16-bit half.
        EXPECT_EQ(regs->reg_array[pair + 1], 0x40004000u) << std::hex << pair;
    }
    // The two registers just below the first scissor pair must be zero, which catches a run of
    // defaults that starts too early.
    EXPECT_EQ(regs->reg_array[0xA092], 0u);
    EXPECT_EQ(regs->reg_array[0xA093], 0u);
    // Viewport depth ranges: minimum 0, maximum 1.0.
    for (u32 zmin = 0xA0B4; zmin <= 0xA0D2; zmin += 2) {
        EXPECT_EQ(regs->reg_array[zmin], 0u);
        EXPECT_EQ(std::bit_cast<float>(regs->reg_array[zmin + 1]), 1.0f);
    }
    // Two single registers also get non-zero defaults. The one right after the second, 0xA318,
    // must be zero again, as must the first and last of the file.
    EXPECT_EQ(regs->reg_array[0xA08E], 0xDEADBEEFu);
    EXPECT_EQ(regs->reg_array[0xA317], 0x10u);
    EXPECT_EQ(regs->reg_array[0xA318], 0u);
    EXPECT_EQ(regs->reg_array[0], 0u);
    EXPECT_EQ(regs->reg_array[0xCFFF], 0u);
    EXPECT_EQ(regs->cb_extent_hints[7].raw, 0x10u);
}

TEST(DirtySet, MarksWholeGroupsAcrossWords) {
    struct Case {
        u32 first;
        u32 count;
        u32 first_bit;
        u32 last_bit;
    };
    // One bit stands for 32 registers. A run of two from register 31 touches 31 and 32, so bits 0
    // and 1. The fourth row ends at register 2047 + 2050 - 1 = 4096, bit 128, and so fills word 1
    // completely with a single bit in the word on either side.
    const Case cases[] = {
        {0, 1, 0, 0},
        {31, 2, 0, 1},
        {32 * 63, 64, 63, 64},     // crosses from word 0 into word 1
        {32 * 64 - 1, 32 * 64 + 2, 63, 128},
        {0, AmdGpu::NumRegs, 0, 0x67F},
        {0xCFE0, 32, 0x67F, 0x67F},
    };
    for (const Case& c : cases) {
        RegDirty dirty;
        dirty.MarkRange(c.first, c.count);
        // Walks the whole set, not just the expected range, so that stray bits are found too. The
        // first register of a group stands for the group.
        for (u32 bit = 0; bit < RegDirty::NumWords * 64; ++bit) {
            const bool expected = bit >= c.first_bit && bit <= c.last_bit;
            ASSERT_EQ(dirty.IsDirty(bit * 32), expected) << c.first << " " << bit;
        }
    }
    RegDirty dirty;
    // The flag makes any register read as dirty with no bit marked, so Clear has to reset it along
    // with the words.
    dirty.all = true;
    EXPECT_TRUE(dirty.IsDirty(0x1234));
    dirty.Clear();
    EXPECT_FALSE(dirty.IsDirty(0x1234));
}

TEST(RegisterRun, BoundedByStartPlusCount) {
    AmdGpu::ComputeProgram program;
    const u32 values[] = {1, 2, 3};
    // The last register of the block takes one value, not two.
    EXPECT_TRUE(AmdGpu::WriteRegisterRun(program.reg_array, 79, values, 1));
    EXPECT_EQ(program.reg_array[79], 1u);
    // 79 + 2 = 81 exceeds the 80 registers. Nothing may be written on refusal, so register 79
    // keeps its 1 instead of taking the 2.
    EXPECT_FALSE(AmdGpu::WriteRegisterRun(program.reg_array, 79, values + 1, 2));
    EXPECT_EQ(program.reg_array[79], 1u);
    // A run starting right after the block, or far past it, is refused whole.
    EXPECT_FALSE(AmdGpu::WriteRegisterRun(program.reg_array, 80, values, 1));
    // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which a plain comparison of the sum with the size
    // would accept.
    EXPECT_FALSE(AmdGpu::WriteRegisterRun(program.reg_array, 0xFFFFFFFF, values, 2));
    // An empty run may start at the very end, since 80 + 0 does not pass it.
    EXPECT_TRUE(AmdGpu::WriteRegisterRun(program.reg_array, 80, values, 0));
    EXPECT_TRUE(AmdGpu::WriteRegisterRun(program.reg_array, 0, values, 3));
    EXPECT_EQ(program.dispatch_initiator, 1u);
    EXPECT_EQ(program.dim_y, 3u);
}

TEST(ColorBuffer, NumberTypeSixReadsAsSrgb) {
    // The raw number type is in bits 8 to 10. Value 6 is the special case; 7 and 4 show that other
    // values are not caught by it.
    EXPECT_EQ(WithInfo(6 << 8).GetNumberFormat(), AmdGpu::NumberFormat::Srgb);
    EXPECT_EQ(WithInfo(7 << 8).GetNumberFormat(), AmdGpu::NumberFormat::Float);
    EXPECT_EQ(WithInfo(4 << 8).GetNumberFormat(), AmdGpu::NumberFormat::Uint);
}

// Packs the two fields where GetDataFormat and CompSwap read them, from bit 2 and bit 11. The swap
// must stay below 4 to fit its field.
u32 InfoFor(DataFormat format, u32 swap) {
    return (static_cast<u32>(format) << 2) | (swap << 11);
}

TEST(ColorBuffer, SwizzleFollowsTheComponentSwap) {
    using enum CompSwizzle;
    // One component: the swap picks which stored component is read.
    const CompSwizzle single[] = {Red, Green, Blue, Alpha};
    for (u32 swap = 0; swap < 4; ++swap) {
        EXPECT_EQ(WithInfo(InfoFor(DataFormat::Format8, swap)).Swizzle(),
                  (CompMapping{single[swap], Zero, Zero, Zero}));
    }
    // Swaps 2 and 3 read the components of swaps 0 and 1 in reverse order.
    const DataFormat formats[] = {DataFormat::Format8_8, DataFormat::Format11_11_10,
                                  DataFormat::Format8_8_8_8};
    // n is the component count, and formats[n - 2] is a format with that many.
    for (u32 n = 2; n <= 4; ++n) {
        const DataFormat format = formats[n - 2];
        for (u32 swap = 0; swap < 2; ++swap) {
            const CompMapping forward = WithInfo(InfoFor(format, swap)).Swizzle();
            const CompMapping reverse = WithInfo(InfoFor(format, swap + 2)).Swizzle();
            const std::array f{forward.r, forward.g, forward.b, forward.a};
            const std::array r{reverse.r, reverse.g, reverse.b, reverse.a};
            for (u32 i = 0; i < 4; ++i) {
                // Only the first n entries are reversed. With n = 3, r[0] is f[2], r[1] is f[1],
                // r[2] is f[0], and r[3] must be Zero.
                EXPECT_EQ(r[i], i < n ? f[n - 1 - i] : Zero) << n << " " << swap << " " << i;
            }
        }
    }
    // The loop only relates swaps to one another, so these two checks fix the actual order for
    // swaps 0 and 1. A default CompMapping is the identity.
    EXPECT_EQ(WithInfo(InfoFor(DataFormat::Format8_8_8_8, 0)).Swizzle(), CompMapping{});
    EXPECT_EQ(WithInfo(InfoFor(DataFormat::Format8_8_8_8, 1)).Swizzle(),
              (CompMapping{Blue, Green, Red, Alpha}));
    // A format without components gets the identity.
    EXPECT_EQ(WithInfo(InfoFor(DataFormat::FormatInvalid, 3)).Swizzle(), CompMapping{});
}

} // namespace
