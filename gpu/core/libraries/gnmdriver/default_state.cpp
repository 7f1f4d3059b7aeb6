/*
 * Turns one compile-time table of register writes into the dword blocks that the accessors hand
 * out as spans. A row must pass two filters, its variant mask and the requested slice; the rows
 * left are encoded in table order as PM4 packets. The same filter serves the size count and the
 * encoder, so an array length taken from BlockDwords matches what is written. Nothing is built or
 * locked at run time: callers get views of constant arrays with static lifetime.
 */
#include "core/libraries/gnmdriver/default_state.h"

namespace Libraries::GnmDriver {
namespace {

// The kind sets both the packet's length in RowDwords and its encoding in BuildBlock. A new kind
// needs a case in both, since RowDwords would count it as 3 dwords by default.
enum class RowKind : u8 {
    ClearState,
    ShReg,
    ContextReg,
    ContextReg3, // three consecutive context registers
    NumInstances,
    UconfigReg,
};

// Serves as index into StateRow::value and as shift for the mask bits, so the values must run from
// 0 without gaps and VariantCount must stay last.
enum Variant : u8 { Old, Middle, New, VariantCount };

// The bits are 1, 2 and 4. A row marked InMiddle | InNew has mask 6, and 6 & 1 is 0, so the old
// sequence drops it.
constexpr u8 InOld = 1 << Old;
constexpr u8 InMiddle = 1 << Middle;
constexpr u8 InNew = 1 << New;
constexpr u8 InAll = InOld | InMiddle | InNew;

constexpr u32 ShRegBase = 0x2C00;
constexpr u32 ContextRegBase = 0xA000;
constexpr u32 UconfigRegBase = 0xC000;
constexpr u32 ScanConverterMode1 = 0xA293;
constexpr u32 ScanConverterMode1Middle = 0x06020000;

struct StateRow {
    RowKind kind;
    u32 reg; // absolute register index; 0 for packets without one
    std::array<u32, VariantCount> value;
    u8 variants = InAll;
};

// One row per packet, in order; ContextReg3 carries its three values in `value`.
constexpr std::array<StateRow, 42> Rows{{
    {RowKind::ClearState, 0, {0, 0, 0}},
    {RowKind::ShReg, 0x2E16, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {RowKind::ShReg, 0x2E17, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {RowKind::ShReg, 0x2E15, {0, 0, 0}},
    {RowKind::ContextReg, 0xA2F9, {0x2D, 0x2D, 0x2D}},
    {RowKind::ContextReg, 0xA282, {0x8, 0x8, 0x8}},
    {RowKind::ContextReg, 0xA280, {0x00080008, 0x00080008, 0x00080008}},
    {RowKind::ContextReg, 0xA281, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000}},
    {RowKind::ContextReg, 0xA204, {0, 0, 0}},
    {RowKind::ContextReg, 0xA206, {0x43F, 0x43F, 0x43F}},
    {RowKind::ContextReg, 0xA083, {0xFFFF, 0xFFFF, 0xFFFF}},
    {RowKind::ContextReg, 0xA317, {0x10, 0x10, 0x10}},
    {RowKind::ContextReg, 0xA2FA, {0x3F800000, 0x3F800000, 0x3F800000}},
    {RowKind::ContextReg, 0xA2FC, {0x3F800000, 0x3F800000, 0x3F800000}},
    {RowKind::ContextReg, 0xA2FB, {0x3F800000, 0x3F800000, 0x3F800000}},
    {RowKind::ContextReg, 0xA2FD, {0x3F800000, 0x3F800000, 0x3F800000}},
    {RowKind::ContextReg, 0xA202, {0x00CC0010, 0x00CC0010, 0x00CC0010}},
    {RowKind::ContextReg, 0xA30E, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {RowKind::ContextReg, 0xA30F, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {RowKind::NumInstances, 0, {1, 1, 1}},
    {RowKind::ShReg, 0x2C07, {0x1FF, 0x001701FF, 0x001701FF}},
    {RowKind::ShReg, 0x2C46, {0x1FF, 0x001701FD, 0x001701FD}},
    {RowKind::ShReg, 0x2C87, {0x1FF, 0x001701FF, 0x001701FF}},
    {RowKind::ShReg, 0x2CC7, {0x1FF, 0x001701FD, 0x001701FD}},
    {RowKind::ShReg, 0x2D07, {0, 0x17, 0x17}},
    {RowKind::ShReg, 0x2D47, {0x1FF, 0x001701FD, 0x001701FD}},
    {RowKind::ShReg, 0x2C47, {0, 0x1C, 0x1C}, InMiddle | InNew},
    {RowKind::ContextReg, 0xA1B1, {0x2, 0x2, 0x2}},
    {RowKind::ContextReg, 0xA101, {0, 0, 0}},
    {RowKind::ContextReg, 0xA100, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {RowKind::ContextReg, 0xA103, {0, 0, 0}},
    {RowKind::ContextReg, 0xA284, {0, 0, 0}},
    {RowKind::ContextReg, 0xA290, {0, 0, 0}},
    {RowKind::ContextReg, 0xA2AE, {0, 0, 0}},
    {RowKind::ContextReg, 0xA102, {0, 0, 0}, InNew},
    {RowKind::ContextReg, 0xA292, {0, 0, 0}},
    {RowKind::ContextReg,
     ScanConverterMode1,
     {0x06000000, ScanConverterMode1Middle, ScanConverterMode1Middle}},
    {RowKind::ContextReg, 0xA2F8, {0, 0, 0}},
    {RowKind::ContextReg, 0xA2DE, {0x1E9, 0x1E9, 0x1E9}},
    {RowKind::ContextReg3, 0xA295, {0x100, 0x100, 0x4}},
    {RowKind::UconfigReg, 0xC200, {0xE0000000, 0xE0000000, 0xE0000000}},
    {RowKind::ContextReg, 0xA2AA, {0, 0, 0xFF}, InNew},
}};

// Which rows a block takes.
enum class Slice : u8 {
    Whole,
    WithoutClearState,
    ContextOnly, // neither SH nor user-configuration registers, nor ClearState
};

constexpr bool Takes(const StateRow& row, Variant variant, Slice slice) {
    if ((row.variants & (1 << variant)) == 0) {
        return false;
    }
    switch (slice) {
    case Slice::Whole:
        return true;
    case Slice::WithoutClearState:
        return row.kind != RowKind::ClearState;
    case Slice::ContextOnly:
        // NumInstances passes this test, so its 2 dwords are part of the context-only block.
        return row.kind != RowKind::ClearState && row.kind != RowKind::ShReg &&
               row.kind != RowKind::UconfigReg;
    }
    return false;
}

// Must agree with what BuildBlock writes: a header, a register offset and a value make 3 dwords,
// three values make 5, and a packet without a register has 2.
constexpr u32 RowDwords(const StateRow& row) {
    switch (row.kind) {
    case RowKind::ClearState:
    case RowKind::NumInstances:
        return 2;
    case RowKind::ContextReg3:
        return 5;
    default:
        return 3;
    }
}

constexpr u32 BlockDwords(Variant variant, Slice slice) {
    u32 dwords = 0;
    for (const StateRow& row : Rows) {
        dwords += Takes(row, variant, slice) ? RowDwords(row) : 0;
    }
    return dwords;
}

// `scan_converter_mode1`, when not 0, replaces that register's value.
template <u32 Dwords>
constexpr std::array<u32, Dwords> BuildBlock(Variant variant, Slice slice,
                                             u32 scan_converter_mode1 = 0) {
    // If Dwords is too small, the constant evaluation indexes past the array and compilation
    // fails. If it is too large, zeroes stay at the end unnoticed, hence the exact size checks
    // below.
    std::array<u32, Dwords> out{};
    u32 at = 0;
    for (const StateRow& row : Rows) {
        if (!Takes(row, variant, slice)) {
            continue;
        }
        // Not used for ContextReg3, whose array holds three registers' values rather than one per
        // variant.
        const u32 value = row.value[variant];
        switch (row.kind) {
        case RowKind::ClearState:
            // In a PM4 type-3 header, bits 16 to 29 hold the body length minus one: 0 here for one
            // dword, 1 for an offset and a value, 3 for an offset and three values.
            out[at++] = 0xC0001200;
            out[at++] = 0;
            break;
        case RowKind::NumInstances:
            out[at++] = 0xC0002F00;
            out[at++] = value;
            break;
        case RowKind::ShReg:
            out[at++] = 0xC0017600;
            // Packets take the offset from the range's base: 0x2E16 - 0x2C00 = 0x216.
            out[at++] = row.reg - ShRegBase;
            out[at++] = value;
            break;
        case RowKind::UconfigReg:
            out[at++] = 0xC0017900;
            out[at++] = row.reg - UconfigRegBase;
            out[at++] = value;
            break;
        case RowKind::ContextReg:
            out[at++] = 0xC0016900;
            out[at++] = row.reg - ContextRegBase;
            // Since 0 means no replacement, this parameter cannot request the value 0.
            out[at++] = (row.reg == ScanConverterMode1 && scan_converter_mode1 != 0)
                            ? scan_converter_mode1
                            : value;
            break;
        case RowKind::ContextReg3:
            out[at++] = 0xC0036900;
            out[at++] = row.reg - ContextRegBase;
            for (u32 v : row.value) {
                out[at++] = v;
            }
            break;
        }
    }
    return out;
}

static_assert(BlockDwords(Old, Slice::Whole) == OldStateDwords);
static_assert(BlockDwords(Middle, Slice::Whole) == MiddleStateDwords);
static_assert(BlockDwords(New, Slice::Whole) == NewStateDwords);

constexpr auto OldState = BuildBlock<OldStateDwords>(Old, Slice::Whole);
constexpr auto MiddleState = BuildBlock<MiddleStateDwords>(Middle, Slice::Whole);
constexpr auto NewState = BuildBlock<NewStateDwords>(New, Slice::Whole);

constexpr auto OldBody =
    BuildBlock<BlockDwords(Old, Slice::WithoutClearState)>(Old, Slice::WithoutClearState);
// The replacement changes a value and not the length, so this block has OldBody's 115 dwords: 117
// less the 2 of ClearState.
constexpr auto OldBody175 = BuildBlock<BlockDwords(Old, Slice::WithoutClearState)>(
    Old, Slice::WithoutClearState, ScanConverterMode1Middle);
constexpr auto MiddleBody =
    BuildBlock<BlockDwords(Middle, Slice::WithoutClearState)>(Middle, Slice::WithoutClearState);
constexpr auto NewBody =
    BuildBlock<BlockDwords(New, Slice::WithoutClearState)>(New, Slice::WithoutClearState);
constexpr auto NewContextBody =
    BuildBlock<BlockDwords(New, Slice::ContextOnly)>(New, Slice::ContextOnly);
// NumInstances gives 2, the triple 5 and 28 single context registers 84.
static_assert(NewContextBody.size() == 91);

} // namespace

// Each threshold belongs to the newer side: 0x02000000 gets the middle sequence and 0x04000000 the
// new one. Version 0 gets the old one.
std::span<const u32> DefaultStateSequence(u32 compiled_sdk_version) {
    if (compiled_sdk_version < SdkVersionMiddleState) {
        return OldState;
    }
    if (compiled_sdk_version < SdkVersionNewState) {
        return MiddleState;
    }
    return NewState;
}

std::span<const u32> OldStateBody() {
    return OldBody;
}
std::span<const u32> OldStateBody175() {
    return OldBody175;
}
std::span<const u32> MiddleStateBody() {
    return MiddleBody;
}
std::span<const u32> NewStateBody() {
    return NewBody;
}
std::span<const u32> NewContextStateBody() {
    return NewContextBody;
}

} // namespace Libraries::GnmDriver
