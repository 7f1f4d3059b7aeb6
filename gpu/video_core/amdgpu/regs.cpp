/*
 * Gives the register file its starting values, derives a colour target's component selectors from
 * its INFO register, and marks and tests groups of changed registers. The first two work from
 * constant tables. SetDefaults records nothing in RegDirty, so register contents and dirty bits
 * are separate state.
 */
#include <algorithm>

#include "video_core/amdgpu/regs.h"

namespace AmdGpu {

namespace {

using enum CompSwizzle;

// Selectors by component swap (rows) and component count 1 to 4 (columns).
// Swaps 2 and 3 read the stored components in reverse order.
constexpr std::array<std::array<CompMapping, 4>, 4> mrt_swizzles{{
    {{{Red, Zero, Zero, Zero},
      {Red, Green, Zero, Zero},
      {Red, Green, Blue, Zero},
      {Red, Green, Blue, Alpha}}},
    {{{Green, Zero, Zero, Zero},
      {Red, Alpha, Zero, Zero},
      {Red, Green, Alpha, Zero},
      {Blue, Green, Red, Alpha}}},
    {{{Blue, Zero, Zero, Zero},
      {Green, Red, Zero, Zero},
      {Blue, Green, Red, Zero},
      {Alpha, Blue, Green, Red}}},
    {{{Alpha, Zero, Zero, Zero},
      {Alpha, Red, Zero, Zero},
      {Alpha, Green, Red, Zero},
      {Alpha, Red, Green, Blue}}},
}};

// A run of registers that start out with the same value: `count` registers
// from `first`, `stride` apart.
struct DefaultRun {
    u32 first;
    u32 count;
    u32 stride;
    u32 value;
};

constexpr u32 OneF = 0x3F800000; // 1.0f
// Scissor and window extents of 16384 x 16384.
constexpr u32 MaxExtent = 0x40004000;
// Top-left corners with the window offset disabled.
constexpr u32 NoWindowOffset = 0x80000000;

// Runs with stride 2 fill every other register: those from 0xA094 and 0xA095 interleave into 16
// corner and extent pairs. No two runs share a register, so their order is free.
constexpr std::array<DefaultRun, 25> DefaultRuns{{
    {0xA00D, 1, 1, MaxExtent},
    {0xA081, 1, 1, NoWindowOffset},
    {0xA082, 1, 1, MaxExtent},
    {0xA083, 1, 1, 0xDEADBEEF},
    {0xA085, 4, 2, MaxExtent},
    {0xA08C, 1, 1, 0xAA99AAAA},
    {0xA08E, 2, 1, 0xDEADBEEF},
    {0xA090, 1, 1, NoWindowOffset},
    {0xA091, 1, 1, MaxExtent},
    {0xA094, 16, 2, NoWindowOffset},
    {0xA095, 16, 2, MaxExtent},
    {0xA0B5, 16, 2, OneF},
    {0xA0D4, 1, 1, 0x2A00161A},
    {0xA1B6, 1, 1, 0x2},
    {0xA204, 1, 1, 0x90000},
    {0xA205, 1, 1, 0x4},
    {0xA295, 1, 1, 0x100},
    {0xA296, 1, 1, 0x80},
    {0xA297, 1, 1, 0x2},
    {0xA2AA, 1, 1, 0x1000},
    {0xA2F7, 1, 1, 0x1000},
    {0xA2F9, 1, 1, 0x5},
    {0xA2FA, 4, 1, OneF},
    {0xA316, 1, 1, 0xE},
    {0xA317, 1, 1, 0x10},
}};

} // namespace

CompMapping ColorBuffer::Swizzle() const {
    const u32 components = NumComponents(GetDataFormat());
    // Keeps components - 1 within the four columns; CompSwap() is two bits wide, so the row always
    // fits.
    if (components == 0 || components > 4) {
        return {};
    }
    return mrt_swizzles[CompSwap()][components - 1];
}

void Regs::SetDefaults() {
    // Must come first, as it would wipe the defaults.
    reg_array.fill(0);
    for (const DefaultRun& run : DefaultRuns) {
        for (u32 i = 0; i < run.count; ++i) {
            reg_array[run.first + i * run.stride] = run.value;
        }
    }
}

void RegDirty::MarkRangeSlow(u32 first_bit, u32 last_bit) {
    for (u32 word = first_bit / 64; word <= last_bit / 64; ++word) {
        // Clips the range to this word: bits 60 to 70 give 60-63 in word 0, then 0-6 in word 1.
        const u32 lo = std::max(first_bit, word * 64) - word * 64;
        const u32 hi = std::min(last_bit, word * 64 + 63) - word * 64;
        // Shifting a u64 by 64 is undefined, so a full upper end is handled apart.
        const u64 upto_hi = hi == 63 ? ~u64{0} : (u64{1} << (hi + 1)) - 1;
        bits[word] |= upto_hi & ~((u64{1} << lo) - 1);
    }
}

// A neighbour's change also reports true: 0xA318 shares group 1304, word 20 bit 24, with 0xA300 to
// 0xA31F.
bool RegDirty::IsDirty(u32 reg) const {
    const u32 bit = reg / RegsPerBit;
    return all || (bits[bit / 64] >> (bit % 64)) & 1;
}

} // namespace AmdGpu
