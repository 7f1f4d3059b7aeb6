#include "tile/cpu_tiling.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

#include "tile/micro_tile_moves.h"
#include "video_core/amdgpu/tiling.h"

namespace TileTool {
namespace {

constexpr u32 MicroTileWidth = 8;
constexpr u32 MaxThickness = 8;
// Linear output of a level this large is written past the caches, as a
// large memcpy does: it would not stay cached anyway.
constexpr std::size_t StreamLevelBytes = 1_MiB;

u32 Bit(u32 value, u32 index) {
    return (value >> index) & 1;
}

// Pipes, banks, bank sizes, aspect, thickness and tile split are powers of
// two: dividing by one is a shift, which keeps per-tile addressing cheap.
u32 DivPow2(u32 value, u32 divisor) {
    return value >> std::countr_zero(divisor);
}

u32 ModPow2(u32 value, u32 divisor) {
    return value & (divisor - 1);
}

u32 NumPipes(const Tiling& t) {
    return t.pipe_config == 0 ? 2 : 8;
}

u32 NumPipeBits(const Tiling& t) {
    return t.pipe_config == 0 ? 1 : 3;
}

u32 NumBankBits(const Tiling& t) {
    return t.num_banks == 0 ? ~0u : static_cast<u32>(std::bit_width(t.num_banks) - 1);
}

bool IsPartiallyResident(u32 array_mode) {
    switch (array_mode) {
    case 5:
    case 6:
    case 9:
    case 10:
    case 11:
    case 15:
        return true;
    default:
        return false;
    }
}

bool Is3DTiled(u32 array_mode) {
    return array_mode >= 12 && array_mode <= 14;
}

// Index of a texel within its micro tile, from the low three bits of its
// coordinates.
u32 PixelIndexWithinMicroTile(const Tiling& t, u32 x, u32 y, u32 z) {
    const u32 x0 = Bit(x, 0), x1 = Bit(x, 1), x2 = Bit(x, 2);
    const u32 y0 = Bit(y, 0), y1 = Bit(y, 1), y2 = Bit(y, 2);
    const u32 z0 = Bit(z, 0), z1 = Bit(z, 1), z2 = Bit(z, 2);
    std::array<u32, 9> p{};
    const u32 bpp = t.bits_per_texel;
    switch (t.micro_tile_mode) {
    case 0:
        switch (bpp) {
        case 8:
            p = {x0, x1, x2, y1, y0, y2};
            break;
        case 16:
            p = {x0, x1, x2, y0, y1, y2};
            break;
        case 32:
            p = {x0, x1, y0, x2, y1, y2};
            break;
        case 64:
            p = {x0, y0, x1, x2, y1, y2};
            break;
        case 128:
            p = {y0, x0, x1, x2, y1, y2};
            break;
        default:
            break;
        }
        break;
    case 1:
    case 2:
        p = {x0, y0, x1, y1, x2, y2};
        break;
    default:
        switch (bpp) {
        case 8:
        case 16:
            p = {x0, y0, x1, y1, z0, z1};
            break;
        case 32:
            p = {x0, y0, x1, z0, y1, z1};
            break;
        case 64:
        case 128:
            p = {x0, y0, z0, x1, y1, z1};
            break;
        default:
            break;
        }
        p[6] = x2;
        p[7] = y2;
        p[8] = t.thickness == 8 ? z2 : 0;
        break;
    }
    u32 index = 0;
    for (u32 i = 0; i < p.size(); ++i) {
        index |= p[i] << i;
    }
    return index;
}

u32 MicroTileBytes(const Tiling& t) {
    return 64 * t.thickness * t.bits_per_texel * t.samples / 8;
}

// Byte offset of sample 0 of the texel with index `pixel` in its micro tile.
u32 ElementOffset(const Tiling& t, u32 pixel) {
    if (t.micro_tile_mode == 2) {
        return pixel * t.bits_per_texel * t.samples / 8;
    }
    return pixel * t.bits_per_texel / 8;
}

// How a macro-tiled surface splits a micro tile whose bytes exceed the tile
// split: the part an element offset falls in, and its offset within it.
struct Split {
    u32 slice = 0;  // tile split slice
    u32 offset = 0; // within the part
};

struct SplitGeometry {
    bool split;
    u32 micro_tile_bytes; // of one part
    u32 slices_per_tile;  // as the slice offset counts them
    u32 parts;            // that element offsets fall in
};

SplitGeometry SplitOf(const Tiling& t) {
    const u32 bytes = MicroTileBytes(t);
    if (t.macro_tiled && bytes > t.tile_split_bytes && t.thickness == 1) {
        // A split that does not divide the micro tile still splits it: the
        // last part's element offsets count on past the slices per tile.
        return {true, t.tile_split_bytes, bytes / t.tile_split_bytes,
                (bytes + t.tile_split_bytes - 1) / t.tile_split_bytes};
    }
    return {false, bytes, 1, 1};
}

Split SplitElement(const Tiling& t, const SplitGeometry& g, u32 element) {
    if (!g.split) {
        return {0, element};
    }
    return {DivPow2(element, t.tile_split_bytes), ModPow2(element, t.tile_split_bytes)};
}

u32 PipeFromCoord(const Tiling& t, u32 x, u32 y, u32 slice) {
    const u32 tx = x / MicroTileWidth, ty = y / MicroTileWidth;
    const u32 x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2);
    const u32 y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2);
    u32 p0 = 0, p1 = 0, p2 = 0;
    switch (t.pipe_config) {
    case 0:
        p0 = x3 ^ y3;
        break;
    case 10:
        p0 = x4 ^ y3 ^ x5;
        p1 = x3 ^ y4;
        p2 = x5 ^ y5;
        break;
    case 12:
        p0 = x3 ^ y3 ^ x4;
        p1 = x4 ^ y4;
        p2 = x5 ^ y5;
        break;
    default:
        break;
    }
    const u32 pipe = p0 | p1 << 1 | p2 << 2;
    const u32 pipes = NumPipes(t);
    const u32 swizzle =
        Is3DTiled(t.array_mode) ? std::max(1u, pipes / 2 - 1) * DivPow2(slice, t.thickness) : 0;
    return pipe ^ (swizzle & (pipes - 1));
}

u32 BankFromCoord(const Tiling& t, u32 x, u32 y, u32 slice, u32 split_slice) {
    const u32 pipes = NumPipes(t);
    const u32 tx = DivPow2(x / MicroTileWidth, t.bank_width * pipes);
    const u32 ty = DivPow2(y / MicroTileWidth, t.bank_height);
    const u32 x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2), x6 = Bit(tx, 3);
    const u32 y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2), y6 = Bit(ty, 3);
    u32 b0 = 0, b1 = 0, b2 = 0, b3 = 0;
    switch (t.num_banks) {
    case 16:
        b0 = x3 ^ y6;
        b1 = x4 ^ y5 ^ y6;
        b2 = x5 ^ y4;
        b3 = x6 ^ y3;
        break;
    case 8:
        b0 = x3 ^ y5;
        b1 = x4 ^ y4 ^ y5;
        b2 = x5 ^ y3;
        break;
    case 4:
        b0 = x3 ^ y4;
        b1 = x4 ^ y3;
        break;
    case 2:
        b0 = x3 ^ y3;
        break;
    default:
        break;
    }
    const u32 bank = b0 | b1 << 1 | b2 << 2 | b3 << 3;
    const u32 slice_group = DivPow2(slice, t.thickness);
    u32 slice_rotation = 0;
    switch (t.array_mode) {
    case 4:
    case 7:
    case 8:
        slice_rotation = (t.num_banks / 2 - 1) * slice_group;
        break;
    case 12:
    case 13:
    case 14:
        slice_rotation = DivPow2(std::max(1u, pipes / 2 - 1) * slice_group, pipes);
        break;
    default:
        break;
    }
    u32 split_rotation = 0;
    switch (t.array_mode) {
    case 4:
    case 6:
    case 11:
    case 12:
        split_rotation = (t.num_banks / 2 + 1) * split_slice;
        break;
    default:
        break;
    }
    return ((bank ^ (t.bank_swizzle + slice_rotation)) ^ split_rotation) & (t.num_banks - 1);
}

// Where one split part of the micro tile holding (x, y, slice) lies: its
// linear byte total, to which the offset within the part is added, and the
// pipe and bank bits its address carries.
struct Anchor {
    u32 total;
    u32 pipe_bank_bits;
};

Anchor MicroTiledAnchor(const Tiling& t, const Tiling::Level& level, u32 x, u32 y, u32 slice) {
    const u32 micro_tile_bytes = MicroTileBytes(t);
    const u32 slice_bytes =
        (level.pitch * level.height * t.thickness * t.bits_per_texel * t.samples + 7) / 8;
    const u32 tile_index =
        (y / MicroTileWidth) * (level.pitch / MicroTileWidth) + x / MicroTileWidth;
    return {DivPow2(slice, t.thickness) * slice_bytes + tile_index * micro_tile_bytes, 0};
}

Anchor MacroTiledAnchor(const Tiling& t, const SplitGeometry& g, const Tiling::Level& level,
                        u32 x, u32 y, u32 slice, u32 split_slice) {
    const u32 pipes = NumPipes(t);
    const u32 macro_pitch = MicroTileWidth * t.bank_width * pipes * t.macro_tile_aspect;
    const u32 macro_height =
        DivPow2(MicroTileWidth * t.bank_height * t.num_banks, t.macro_tile_aspect);
    const u32 macro_bytes =
        DivPow2(g.micro_tile_bytes * (macro_pitch / MicroTileWidth) *
                    (macro_height / MicroTileWidth),
                pipes * t.num_banks);
    const u32 per_row = DivPow2(level.pitch, macro_pitch);
    const u32 macro_offset =
        (DivPow2(y, macro_height) * per_row + DivPow2(x, macro_pitch)) * macro_bytes;
    const u32 slice_bytes = per_row * DivPow2(level.height, macro_height) * macro_bytes;
    const u32 slice_offset =
        slice_bytes * (split_slice + g.slices_per_tile * DivPow2(slice, t.thickness));
    const u32 tile_offset = (ModPow2(y / MicroTileWidth, t.bank_height) * t.bank_width +
                             ModPow2(DivPow2(x / MicroTileWidth, pipes), t.bank_width)) *
                            g.micro_tile_bytes;
    if (IsPartiallyResident(t.array_mode)) {
        x = ModPow2(x, macro_pitch);
        y = ModPow2(y, macro_height);
    }
    const u32 pipe = PipeFromCoord(t, x, y, slice);
    const u32 bank = BankFromCoord(t, x, y, slice, split_slice);
    return {slice_offset + macro_offset + tile_offset,
            pipe << 8 | bank << (8 + NumPipeBits(t))};
}

Anchor AnchorOf(const Tiling& t, const SplitGeometry& g, const Tiling::Level& level, u32 x,
                u32 y, u32 slice, u32 split_slice) {
    return t.macro_tiled ? MacroTiledAnchor(t, g, level, x, y, slice, split_slice)
                         : MicroTiledAnchor(t, level, x, y, slice);
}

// Where the address bits above the pipe and bank bits of a macro-tiled
// surface start.
u32 HighShift(const Tiling& t) {
    return 8 + NumPipeBits(t) + NumBankBits(t);
}

// Macro-tiled surfaces put the pipe and bank bits above the low 256 bytes.
u32 MacroTiledAddress(u32 total, u32 pipe_bank_bits, u32 high_shift) {
    return (total & 255) | pipe_bank_bits | ((total >> 8) << high_shift);
}

// The address of byte `total` of a surface.
u32 Address(const Tiling& t, const Anchor& anchor, u32 offset) {
    const u32 total = anchor.total + offset;
    return t.macro_tiled ? MacroTiledAddress(total, anchor.pipe_bank_bits, HighShift(t)) : total;
}

// The side a conversion reads is const.
template <bool ToLinear>
using LinearPtr = std::conditional_t<ToLinear, u8*, const u8*>;
template <bool ToLinear>
using GuestPtr = std::conditional_t<ToLinear, const u8*, u8*>;

template <u32 Bytes, bool ToLinear>
void MoveTexel(LinearPtr<ToLinear> linear, GuestPtr<ToLinear> guest, std::size_t guest_size,
               u32 address) {
    const std::size_t at = std::size_t{address / Bytes} * Bytes;
    if (at + Bytes > guest_size) {
        if constexpr (!ToLinear) {
            return;
        } else {
            std::memset(linear, 0, Bytes);
            return;
        }
    }
    if constexpr (ToLinear) {
        std::memcpy(linear, guest + at, Bytes);
    } else {
        std::memcpy(guest + at, linear, Bytes);
    }
}

// Converts texels [first, last) of a level one at a time.
template <u32 Bytes, bool ToLinear>
void ConvertTexels(const Tiling& t, const Tiling::Level& level, u32 first, u32 last,
                   LinearPtr<ToLinear> linear, GuestPtr<ToLinear> guest, std::size_t guest_size) {
    for (u32 i = first; i < last; ++i) {
        const u32 x = i % level.pitch;
        const u32 y = (i / level.pitch) % level.height;
        const u32 slice = i / (level.pitch * level.height);
        MoveTexel<Bytes, ToLinear>(linear + std::size_t{i} * Bytes, guest, guest_size,
                                   level.offset + TexelAddress(t, level, x, y, slice));
    }
}

// Calls `move(texel, element)` for each texel of a micro tile: where its
// bytes lie in the linear rows, and its element offset.
template <u32 Bytes, typename Pointer, typename Move>
void ForEachMicroTileTexel(const u32* element, u32 depth, Pointer linear, std::size_t row_bytes,
                           std::size_t slice_bytes, Move&& move) {
    for (u32 z = 0; z < depth; ++z) {
        for (u32 y = 0; y < MicroTileWidth; ++y) {
            const Pointer row = linear + z * slice_bytes + y * row_bytes;
            const u32* cell = element + (z * MicroTileWidth + y) * MicroTileWidth;
#pragma GCC unroll 8
            for (u32 x = 0; x < MicroTileWidth; ++x) {
                move(row + x * Bytes, cell[x]);
            }
        }
    }
}

Anchor Combine(const Anchor& a, const Anchor& b) {
    return {a.total + b.total, a.pipe_bank_bits ^ b.pipe_bank_bits};
}

// The anchors of a level's whole micro tiles, found once per column, row and
// slice group: a linear total is the sum of a column's, a row's and a slice
// group's share, and the pipe and bank bits XOR bits of each coordinate, so
// the shares combine by adding and XOR.
class AnchorGrid {
public:
    AnchorGrid(const Tiling& t, const SplitGeometry& g, const Tiling::Level& level, u32 columns,
               u32 rows, u32 slice_groups)
        : parts{g.parts}, macro_tiled{t.macro_tiled},
          high_shift{t.macro_tiled ? HighShift(t) : 0},
          column_shares(columns), row_shares(rows),
          group_shares(std::size_t{slice_groups} * g.parts) {
        const Anchor origin = AnchorOf(t, g, level, 0, 0, 0, 0);
        const auto share = [&](const Anchor& a) {
            return Anchor{a.total - origin.total, a.pipe_bank_bits ^ origin.pipe_bank_bits};
        };
        for (u32 c = 0; c < columns; ++c) {
            column_shares[c] = share(AnchorOf(t, g, level, c * MicroTileWidth, 0, 0, 0));
        }
        for (u32 r = 0; r < rows; ++r) {
            row_shares[r] = share(AnchorOf(t, g, level, 0, r * MicroTileWidth, 0, 0));
        }
        for (u32 group = 0; group < slice_groups; ++group) {
            for (u32 s = 0; s < g.parts; ++s) {
                group_shares[group * g.parts + s] =
                    AnchorOf(t, g, level, 0, 0, group * t.thickness, s);
            }
        }
        for (const Anchor& column : column_shares) {
            highest_column = std::max(highest_column, column.total);
        }
    }

    // Whether every share's total is a multiple of `step`, so that no sum of
    // them carries into its lower bits.
    bool AlignedTo(u32 step) const {
        const auto aligned = [step](const Anchor& a) { return a.total % step == 0; };
        return std::all_of(column_shares.begin(), column_shares.end(), aligned) &&
               std::all_of(row_shares.begin(), row_shares.end(), aligned) &&
               std::all_of(group_shares.begin(), group_shares.end(), aligned);
    }

    // The anchors of each part of the micro tiles in `row` of slice group
    // `group`, but for their column's share.
    void RowAnchors(u32 row, u32 group, Anchor* anchors) const {
        for (u32 s = 0; s < parts; ++s) {
            anchors[s] = Combine(row_shares[row], group_shares[group * parts + s]);
        }
    }

    const Anchor& Column(u32 column) const {
        return column_shares[column];
    }

    // The address, from `base`, of each part of each micro tile of a row
    // whose parts have `row_anchors` but for their column's share, by column
    // and part; gives the highest.
    u32 RowAddresses(const Anchor* row_anchors, u32 base, u32* addresses) const {
        u32 highest = 0;
        const u32 columns = static_cast<u32>(column_shares.size());
        for (u32 s = 0; s < parts; ++s) {
            const Anchor row = row_anchors[s];
            u32* out = addresses + s;
            // One loop per addressing rule keeps the loop to a few steps.
            if (macro_tiled) {
                for (u32 c = 0; c < columns; ++c, out += parts) {
                    const Anchor anchor = Combine(row, column_shares[c]);
                    *out = base +
                           MacroTiledAddress(anchor.total, anchor.pipe_bank_bits, high_shift);
                    highest = std::max(highest, *out);
                }
            } else {
                // Column shares only add here: unless a sum wraps, the
                // highest column gives the highest address without a running
                // maximum.
                const u32 row_base = base + row.total;
                const bool wraps = u64{base} + row.total + highest_column >
                                   std::numeric_limits<u32>::max();
                if (!wraps) {
                    for (u32 c = 0; c < columns; ++c, out += parts) {
                        *out = row_base + column_shares[c].total;
                    }
                    highest = columns != 0 ? std::max(highest, row_base + highest_column)
                                           : highest;
                    continue;
                }
                for (u32 c = 0; c < columns; ++c, out += parts) {
                    *out = row_base + column_shares[c].total;
                    highest = std::max(highest, *out);
                }
            }
        }
        return highest;
    }

private:
    u32 parts;
    bool macro_tiled;
    u32 high_shift; // of the address bits above the pipe and bank bits
    u32 highest_column = 0; // the largest column share's total
    std::vector<Anchor> column_shares;
    std::vector<Anchor> row_shares;
    std::vector<Anchor> group_shares; // by group, then part
};

// Whole micro tiles move by planned block moves where texels are a power of
// two wide and every part of a micro tile lies in stretches of whole
// vectors; the others, and micro tiles reaching past the guest span, move
// texel by texel. Texels outside whole micro tiles (right and bottom edges,
// a last partial slice) move texel by texel afterwards.
template <u32 Bytes, bool ToLinear>
void ConvertLevel(const Tiling& t, const Tiling::Level& level, LinearPtr<ToLinear> linear,
                  GuestPtr<ToLinear> guest, std::size_t guest_size) {
    const u32 texels = level.size / Bytes;
    const u32 slice_texels = level.pitch * level.height;
    if (slice_texels == 0) {
        return;
    }
    const u32 slices = texels / slice_texels;
    const u32 columns = level.pitch / MicroTileWidth;
    const u32 rows = level.height / MicroTileWidth;
    const u32 slice_groups = (slices + t.thickness - 1) / t.thickness;
    const SplitGeometry g = SplitOf(t);
    const AnchorGrid grid(t, g, level, columns, rows, slice_groups);
    // Element offset of each texel of a micro tile, by (z, y, x).
    std::array<u32, MaxThickness * 64> element{};
    for (u32 z = 0; z < t.thickness; ++z) {
        for (u32 y = 0; y < MicroTileWidth; ++y) {
            for (u32 x = 0; x < MicroTileWidth; ++x) {
                element[(z * MicroTileWidth + y) * MicroTileWidth + x] =
                    ElementOffset(t, PixelIndexWithinMicroTile(t, x, y, z));
            }
        }
    }
    const std::size_t row_bytes = std::size_t{level.pitch} * Bytes;
    const std::size_t slice_bytes = std::size_t{slice_texels} * Bytes;
    // Texel addresses must stay multiples of the texel width, and macro-tiled
    // parts must start where their 256-byte stretches do.
    const u32 alignment = t.macro_tiled ? std::min(g.micro_tile_bytes, 256u) : Bytes;
    const bool by_moves = std::has_single_bit(Bytes) && std::has_single_bit(g.micro_tile_bytes) &&
                          g.micro_tile_bytes >= 16 && level.offset % Bytes == 0 &&
                          grid.AlignedTo(alignment);
    // Planned for whole slice groups and for a last, thinner one.
    std::array<std::optional<MicroTileMoves>, 2> plans;
    const bool stream = ToLinear && level.size >= StreamLevelBytes && row_bytes % 16 == 0 &&
                        slice_bytes % 16 == 0;
    const auto plan_for = [&](u32 depth) -> const MicroTileMoves& {
        auto& plan = plans[depth == t.thickness ? 0 : 1];
        if (!plan) {
            plan.emplace(MicroTileShape{Bytes, element, depth, MicroTileBytes(t),
                                        g.micro_tile_bytes,
                                        t.macro_tiled ? HighShift(t) : 8,
                                        static_cast<u32>(row_bytes),
                                        static_cast<u32>(slice_bytes), stream},
                         ToLinear);
        }
        return *plan;
    };

    // The parts' guest addresses of each micro tile of a row, and whether
    // the moves may take it whole.
    std::vector<Anchor> row_anchors(g.parts);
    std::vector<u32> part_address(std::size_t{columns} * g.parts);
    std::vector<u8> whole(columns);
    const auto convert_row = [&](const MicroTileMoves* moves, u32 slice0, u32 depth, u32 row) {
        const u32 highest =
            grid.RowAddresses(row_anchors.data(), level.offset, part_address.data());
        if (moves != nullptr && std::size_t{highest} + moves->PartSpan() <= guest_size) {
            std::fill(whole.begin(), whole.end(), 1);
        } else {
            for (u32 column = 0; column < columns; ++column) {
                bool inside = moves != nullptr;
                for (u32 s = 0; s < g.parts; ++s) {
                    inside = inside && std::size_t{part_address[column * g.parts + s]} +
                                               moves->PartSpan() <=
                                           guest_size;
                }
                whole[column] = inside;
            }
        }
        const LinearPtr<ToLinear> row_linear =
            linear + slice0 * slice_bytes + row * MicroTileWidth * row_bytes;
        for (u32 column = 0; column < columns;) {
            const LinearPtr<ToLinear> tile_linear =
                row_linear + std::size_t{column} * MicroTileWidth * Bytes;
            const u32* parts = &part_address[column * g.parts];
            if (whole[column]) {
                const u32 end = static_cast<u32>(
                    std::find(whole.begin() + column, whole.end(), 0) - whole.begin());
                if constexpr (ToLinear) {
                    moves->ToLinear(guest, parts, tile_linear, end - column);
                } else {
                    moves->ToGuest(tile_linear, guest, parts, end - column);
                }
                column = end;
                continue;
            }
            ForEachMicroTileTexel<Bytes>(
                element.data(), depth, tile_linear, row_bytes, slice_bytes,
                [&](LinearPtr<ToLinear> texel, u32 offset) {
                    const Split split = SplitElement(t, g, offset);
                    const Anchor anchor = Combine(grid.Column(column), row_anchors[split.slice]);
                    const u32 address = level.offset + Address(t, anchor, split.offset);
                    MoveTexel<Bytes, ToLinear>(texel, guest, guest_size, address);
                });
            ++column;
        }
    };
    for (u32 group = 0; group < slice_groups; ++group) {
        const u32 slice0 = group * t.thickness;
        const u32 depth = std::min(t.thickness, slices - slice0);
        const MicroTileMoves* moves = by_moves ? &plan_for(depth) : nullptr;
        for (u32 row = 0; row < rows; ++row) {
            grid.RowAnchors(row, group, row_anchors.data());
            convert_row(moves, slice0, depth, row);
        }
    }
    // Right and bottom edges of each slice, then the texels of a last
    // partial slice.
    for (u32 slice = 0; slice < slices; ++slice) {
        const u32 first = slice * slice_texels;
        if (columns * MicroTileWidth < level.pitch) {
            for (u32 y = 0; y < rows * MicroTileWidth; ++y) {
                const u32 row_first = first + y * level.pitch;
                ConvertTexels<Bytes, ToLinear>(t, level, row_first + columns * MicroTileWidth,
                                               row_first + level.pitch, linear, guest,
                                               guest_size);
            }
        }
        ConvertTexels<Bytes, ToLinear>(t, level, first + rows * MicroTileWidth * level.pitch,
                                       first + slice_texels, linear, guest, guest_size);
    }
    ConvertTexels<Bytes, ToLinear>(t, level, slices * slice_texels, texels, linear, guest,
                                   guest_size);
}

template <bool ToLinear>
void Convert(const Tiling& t, LinearPtr<ToLinear> linear, GuestPtr<ToLinear> guest,
             std::size_t size) {
    std::size_t done = 0;
    for (u32 m = 0; m < t.num_levels; ++m) {
        const Tiling::Level& level = t.levels[m];
        const u32 bytes = t.bits_per_texel / 8;
        const std::size_t texels = std::min<std::size_t>(level.size, size - done) / bytes;
        Tiling::Level clipped = level;
        clipped.size = static_cast<u32>(texels * bytes);
        const LinearPtr<ToLinear> out = linear + done;
        switch (t.bits_per_texel) {
        case 8:
            ConvertLevel<1, ToLinear>(t, clipped, out, guest, size);
            break;
        case 16:
            ConvertLevel<2, ToLinear>(t, clipped, out, guest, size);
            break;
        case 32:
            ConvertLevel<4, ToLinear>(t, clipped, out, guest, size);
            break;
        case 64:
            ConvertLevel<8, ToLinear>(t, clipped, out, guest, size);
            break;
        case 96:
            ConvertLevel<12, ToLinear>(t, clipped, out, guest, size);
            break;
        case 128:
            ConvertLevel<16, ToLinear>(t, clipped, out, guest, size);
            break;
        default:
            return;
        }
        done += clipped.size;
    }
}

} // namespace

bool HasTexelWidth(u32 bits_per_texel) {
    switch (bits_per_texel) {
    case 8:
    case 16:
    case 32:
    case 64:
    case 96:
    case 128:
        return true;
    default:
        return false;
    }
}

Tiling TilingOf(const VideoCore::ImageInfo& info) {
    Tiling t;
    t.bits_per_texel = info.bits_per_block;
    t.samples = info.samples;
    t.array_mode = static_cast<u32>(info.array_mode);
    const AmdGpu::MicroTileMode micro = AmdGpu::GetMicroTileMode(info.tile_mode);
    t.micro_tile_mode = static_cast<u32>(micro);
    t.thickness = AmdGpu::GetMicroTileThickness(info.array_mode);
    t.macro_tiled = AmdGpu::IsMacroTiled(info.array_mode);
    if (t.macro_tiled) {
        const auto m = static_cast<AmdGpu::MacroTileMode>(
            AmdGpu::CalculateMacrotileMode(info.tile_mode, info.bits_per_block, info.samples));
        t.pipe_config = static_cast<u32>(AmdGpu::GetPipeConfig(info.tile_mode));
        t.bank_width = AmdGpu::GetBankWidth(m);
        t.bank_height = AmdGpu::GetBankHeight(m);
        t.num_banks = AmdGpu::GetNumBanks(m);
        t.tile_split_bytes = AmdGpu::CalculateTileSplit(info.tile_mode, info.array_mode, micro,
                                                        info.bits_per_block);
        t.macro_tile_aspect = AmdGpu::GetMacrotileAspect(m);
    }
    t.bank_swizzle = info.alt_bank;
    t.num_levels = info.levels;
    for (u32 m = 0; m < info.levels && m < t.levels.size(); ++m) {
        const auto& level = info.mip_layout[m];
        t.levels[m] = {level.size, level.pitch, level.height, level.offset};
        if (info.properties.block_compressed) {
            t.levels[m].pitch = std::max(1u, (level.pitch + 3) / 4);
            t.levels[m].height = std::max(1u, (level.height + 3) / 4);
        }
    }
    return t;
}

u32 TexelAddress(const Tiling& t, const Tiling::Level& level, u32 x, u32 y, u32 slice) {
    const SplitGeometry g = SplitOf(t);
    const u32 element = ElementOffset(t, PixelIndexWithinMicroTile(t, x, y, slice));
    const Split split = SplitElement(t, g, element);
    return Address(t, AnchorOf(t, g, level, x, y, slice, split.slice), split.offset);
}

void Detile(const Tiling& tiling, std::span<const u8> guest, std::span<u8> linear) {
    Convert<true>(tiling, linear.data(), guest.data(), std::min(guest.size(), linear.size()));
}

void Tile(const Tiling& tiling, std::span<const u8> linear, std::span<u8> guest) {
    Convert<false>(tiling, linear.data(), guest.data(), std::min(guest.size(), linear.size()));
}

} // namespace TileTool
