// The texels of one micro tile as block moves between their linear rows and
// the micro tile's guest bytes, worked out once per level so that converting
// a micro tile costs a few wide copies instead of an address per texel.
// Texels whose guest bytes follow each other move as one copy; where such
// runs are shorter than 16 bytes, linear vectors that are the low or the
// high halves of two guest vectors are unpacked from them, and other layouts
// gather whole 16-byte vectors when the processor has byte shuffles. Streamed
// rows of 64- and 128-bit texels are permuted into whole 64-byte lines where
// it has 64-byte vectors.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "common/types.h"

namespace TileTool {

// Where a micro tile's texels lie, by element offset (the byte of the micro
// tile a texel starts at), and how its guest bytes are spread: a micro tile
// is one part or several (tile split parts), each at an address of its own;
// within a part each further 256 bytes lie a fixed step further on.
struct MicroTileShape {
    u32 bytes_per_texel;          // a power of two
    std::span<const u32> element; // of texel (z, y, x) at (z * 8 + y) * 8 + x
    u32 depth;                    // slices of the micro tile the level holds
    u32 tile_bytes;               // above every element offset
    u32 part_bytes;               // a power of two, at least 16
    u32 chunk_shift;              // log2 of the address step of 256 bytes
    u32 row_bytes;                // linear
    u32 slice_bytes;              // linear
    // Detiling stores whole linear vectors past the caches, as a large copy
    // does: the level is too large for its output to stay cached.
    bool stream_linear = false;
};

class MicroTileMoves {
public:
    // `to_linear` chooses the direction the moves are planned for. Tiling
    // writes texel bytes only, so bytes of other samples or of slices past
    // `depth` keep what the guest holds.
    MicroTileMoves(const MicroTileShape& shape, bool to_linear);

    // Guest bytes from a part's address to the end of its last byte.
    u32 PartSpan() const {
        return part_span;
    }

    // Moves `count` micro tiles side by side in a row: the parts of tile i
    // start at the guest bytes `part_address[i * parts + s]`, and each part's
    // span from there must lie inside `guest`; its texel (0, 0, 0) is at
    // `linear` + 8 texels × i. Each direction runs only on moves planned for
    // it.
    void ToLinear(const u8* guest, const u32* part_address, u8* linear, u32 count) const {
        to_linear(*this, guest, part_address, linear, count);
    }
    void ToGuest(const u8* linear, u8* guest, const u32* part_address, u32 count) const {
        to_guest(*this, linear, guest, part_address, count);
    }

private:
    // 16 bytes (or a run) at a part's offset, or at a linear offset; linear
    // vectors of 8-bit texels take two rows of 8, `high` giving the second.
    struct Place {
        u32 part;
        u32 low;
        u32 high;
    };
    struct Run {
        Place guest;
        u32 linear;
    };
    // One 16-byte vector gathered from `count` sources, each through a byte
    // shuffle (0x80 clears a byte).
    struct Gather {
        Place to;
        u32 first;
        u32 count;
    };
    struct Source {
        Place from;
        alignas(16) std::array<u8, 16> shuffle;
    };
    // Two guest vectors and the two linear vectors of their low and their
    // high halves. With 8-bit texels the second guest vector is the first's
    // place in the next micro tile: a linear vector then holds the same row
    // of two neighbouring micro tiles.
    struct Unpack {
        u32 guest0;
        u32 guest1;
        u32 linear_low;
        u32 linear_high;
    };

    // A whole 64-byte linear line of a micro tile: the 8-byte words that
    // `permute` picks from two guest cache lines of 64 bytes.
    struct Line {
        Place first;
        Place second;
        u32 linear;
        u32 row;      // of texels in the micro tile, in linear order
        u32 row_line; // within its row
        u32 permute;  // into line_permutes
    };
    using Permute = std::array<u64, 8>;

    using ToLinearMoves = void (*)(const MicroTileMoves&, const u8*, const u32*, u8*, u32);
    using ToGuestMoves = void (*)(const MicroTileMoves&, const u8*, u8*, const u32*, u32);

    void PlanRuns(const MicroTileShape& shape, u32 run_bytes, bool one_part, bool stream);
    void PlanPermutes(const MicroTileShape& shape, bool stream);
    bool PlanUnpacks(const MicroTileShape& shape);
    bool PlanGathers(const MicroTileShape& shape, bool to_linear);
    void PlanLines(const MicroTileShape& shape, bool stream);
    void PlanPrefetches();
    // Asks for the guest cache lines the moves of tiles [first, last) touch
    // (with `off_lines`, where the guest bytes do not start on cache lines,
    // for the next line each reaches into too), and for their linear rows.
    void Prefetch(const u8* guest, const u32* part_address, u32 first, u32 last,
                  bool off_lines = false) const;
    void PrefetchLinear(const u8* linear, u32 first, u32 last) const;

    template <u32 RunBytes, bool OnePart, bool Stream = false>
    static void RunsToLinear(const MicroTileMoves& m, const u8* guest, const u32* part_address,
                             u8* linear, u32 count);
    template <u32 RunBytes, bool OnePart>
    static void RunsToGuest(const MicroTileMoves& m, const u8* linear, u8* guest,
                            const u32* part_address, u32 count);
    template <bool SplitLinear>
    static void GathersToLinear(const MicroTileMoves& m, const u8* guest,
                                const u32* part_address, u8* linear, u32 count);
    template <bool SplitLinear>
    static void GathersToGuest(const MicroTileMoves& m, const u8* linear, u8* guest,
                               const u32* part_address, u32 count);
    template <bool TilePairs, bool Stream>
    static void UnpacksToLinear(const MicroTileMoves& m, const u8* guest,
                                const u32* part_address, u8* linear, u32 count);
    template <bool TilePairs>
    static void UnpacksToGuest(const MicroTileMoves& m, const u8* linear, u8* guest,
                               const u32* part_address, u32 count);
    template <bool Stream>
    static void PermutesToLinear(const MicroTileMoves& m, const u8* guest,
                                 const u32* part_address, u8* linear, u32 count);
    template <bool OnLines>
    static void LinesToLinear(const MicroTileMoves& m, const u8* guest, const u32* part_address,
                              u8* linear, u32 count);
    template <bool SplitLinear, bool Stream>
    static void PairsToLinear(const MicroTileMoves& m, const u8* guest, const u32* part_address,
                              u8* linear, u32 count);
    template <bool SplitLinear>
    static void PairsToGuest(const MicroTileMoves& m, const u8* linear, u8* guest,
                             const u32* part_address, u32 count);
    template <u32 RunBytes>
    void ChooseRuns(bool one_part, bool stream);
    template <bool SplitLinear>
    void ChooseGathers(bool to_linear, bool stream);

    u32 part_span;
    u32 parts;
    u32 tile_row_bytes; // of a micro tile's row, between neighbours
    ToLinearMoves to_linear = nullptr;
    ToGuestMoves to_guest = nullptr;
    std::vector<Run> runs;
    std::vector<Gather> gathers;
    std::vector<Source> sources;
    std::vector<Unpack> unpacks;
    std::vector<Place> lines;     // guest cache lines the moves touch
    std::vector<u32> row_offsets; // of each row of texels, linear
    // Micro tiles of 64 8-bit texels in one stretch of guest bytes, detiled
    // eight side by side with byte permutes where the processor has them:
    // the indices that take rows 0, 2, 4, 6 (then 1, 3, 5, 7) of two tiles
    // into one vector, and the planned moves for the tiles at either end.
    alignas(64) std::array<u8, 128> row_pair_permutes{};
    ToLinearMoves edge_to_linear = nullptr;
    // By streaming; null where the processor lacks byte permutes. Chosen
    // while the library loads.
    static const std::array<ToLinearMoves, 2> permutes_to_linear;
    // Micro tiles of 64- and 128-bit texels, detiled in whole streamed cache
    // lines where the processor has 64-byte vectors (null otherwise): each
    // line permuted from two guest lines, in guest order.
    std::vector<Line> line_moves;
    std::vector<Permute> line_permutes;
    static const ToLinearMoves lines_to_linear;
};

} // namespace TileTool
