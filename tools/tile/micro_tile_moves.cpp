#include "tile/micro_tile_moves.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include <immintrin.h>

#include "common/cpu_features.h"

namespace TileTool {
namespace {

constexpr u32 MicroTileWidth = 8;
constexpr u32 VectorBytes = 16;
constexpr u32 MaxRunBytes = 32;
// Guest addresses are contiguous within 256 bytes of a part.
constexpr u32 ChunkBytes = 256;
constexpr u32 NoOwner = ~0u;
constexpr u32 CacheLineBytes = 64;
// Micro tiles ahead whose guest bytes are asked for: guest reads (and, when
// tiling, stores) jump between micro tiles where the processor's prefetcher
// does not follow.
constexpr u32 PrefetchDistance = 4;
// Micro tiles converted gather by gather: their guest and linear bytes stay
// in the first-level cache meanwhile.
constexpr u32 BatchTiles = 16;

bool HasByteShuffles() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

u32 TexelIndex(u32 z, u32 y, u32 x) {
    return (z * MicroTileWidth + y) * MicroTileWidth + x;
}

u32 LinearOffset(const MicroTileShape& s, u32 z, u32 y, u32 x) {
    return z * s.slice_bytes + y * s.row_bytes + x * s.bytes_per_texel;
}

// Offset from its part's address of byte `offset` of a part.
u32 PartOffset(const MicroTileShape& s, u32 offset) {
    return (offset / ChunkBytes) << s.chunk_shift | (offset % ChunkBytes);
}

// The guest bytes from element offset `element` on, which stay within a
// contiguous stretch of its part.
template <typename Place>
Place GuestPlace(const MicroTileShape& s, u32 element) {
    const u32 offset = PartOffset(s, element % s.part_bytes);
    return {element / s.part_bytes, offset, offset + VectorBytes / 2};
}

bool Contiguous(const MicroTileShape& s, u32 element, u32 length) {
    const u32 stretch = std::min(s.part_bytes, ChunkBytes);
    return element / stretch == (element + length - 1) / stretch;
}

// The longest run, of at most MaxRunBytes, in which every micro tile row
// splits into texels whose guest bytes follow each other.
u32 RunBytesOf(const MicroTileShape& s) {
    const u32 bytes = s.bytes_per_texel;
    for (u32 run = std::min(MaxRunBytes, MicroTileWidth * bytes); run > bytes; run /= 2) {
        const u32 texels = run / bytes;
        bool fits = true;
        for (u32 z = 0; z < s.depth && fits; ++z) {
            for (u32 y = 0; y < MicroTileWidth && fits; ++y) {
                for (u32 x = 0; x < MicroTileWidth && fits; x += texels) {
                    const u32 first = s.element[TexelIndex(z, y, x)];
                    fits = Contiguous(s, first, run);
                    for (u32 i = 1; i < texels && fits; ++i) {
                        fits = s.element[TexelIndex(z, y, x + i)] == first + i * bytes;
                    }
                }
            }
        }
        if (fits) {
            return run;
        }
    }
    return bytes;
}

// Byte `byte` of a linear vector of 16 bytes: 8-bit texels take two rows of
// 8, wider ones a piece of one row.
struct LinearByte {
    u32 z, y, x, byte;
};

template <typename Visit>
void ForEachLinearVector(const MicroTileShape& s, Visit&& visit) {
    const u32 bytes = s.bytes_per_texel;
    for (u32 z = 0; z < s.depth; ++z) {
        if (bytes == 1) {
            for (u32 y = 0; y < MicroTileWidth; y += 2) {
                visit(LinearOffset(s, z, y, 0), LinearOffset(s, z, y + 1, 0), [=](u32 k) {
                    return LinearByte{z, y + k / 8, k % 8, 0};
                });
            }
            continue;
        }
        const u32 texels = VectorBytes / bytes;
        for (u32 y = 0; y < MicroTileWidth; ++y) {
            for (u32 x = 0; x < MicroTileWidth; x += texels) {
                const u32 low = LinearOffset(s, z, y, x);
                visit(low, low + VectorBytes / 2, [=](u32 k) {
                    return LinearByte{z, y, x + k / bytes, k % bytes};
                });
            }
        }
    }
}

u32 ElementOf(const MicroTileShape& s, const LinearByte& b) {
    return s.element[TexelIndex(b.z, b.y, b.x)] + b.byte;
}

__m128i Load(const u8* low, const u8* high) {
    const __m128d half = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low)));
    return _mm_castpd_si128(_mm_loadh_pd(half, reinterpret_cast<const double*>(high)));
}

// The high half goes through the float form: the double form's store
// assumes a double's alignment, which a linear row need not have.
void Store(u8* low, u8* high, __m128i value) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(low), value);
    _mm_storeh_pi(reinterpret_cast<__m64*>(high), _mm_castsi128_ps(value));
}

__m128i Load(const u8* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void Store(u8* at, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

// A store past the caches to a 16-byte aligned place; the stores of a
// kernel call are fenced before it returns.
template <bool Stream>
void StoreLinear(u8* at, __m128i value) {
    if constexpr (Stream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(at), value);
    } else {
        Store(at, value);
    }
}

bool IsVectorAligned(const u8* at) {
    return reinterpret_cast<std::uintptr_t>(at) % VectorBytes == 0;
}

template <bool Stream>
__attribute__((target("avx512f"))) void StoreLine(u8* at, __m512i value) {
    if constexpr (Stream) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(at), value);
    } else {
        _mm512_storeu_si512(at, value);
    }
}

// Stores the rows of eight micro tiles side by side from the four vectors
// that hold, for each pair of tiles, row `rows[2 * lane]` of both tiles in
// each 128-bit lane: two rounds of lane shuffles give each row one vector.
template <bool Stream>
__attribute__((target("avx512f"))) void StoreRowsOfEight(u8* to, const u32* rows,
                                                         const __m512i* pairs) {
    // Lanes 0 and 2, or 1 and 3, of each of two vectors.
    const __m512i even_lanes = _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13);
    const __m512i odd_lanes = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
    const __m512i even0 = _mm512_permutex2var_epi64(pairs[0], even_lanes, pairs[1]);
    const __m512i odd0 = _mm512_permutex2var_epi64(pairs[0], odd_lanes, pairs[1]);
    const __m512i even1 = _mm512_permutex2var_epi64(pairs[2], even_lanes, pairs[3]);
    const __m512i odd1 = _mm512_permutex2var_epi64(pairs[2], odd_lanes, pairs[3]);
    StoreLine<Stream>(to + rows[0], _mm512_permutex2var_epi64(even0, even_lanes, even1));
    StoreLine<Stream>(to + rows[4], _mm512_permutex2var_epi64(even0, odd_lanes, even1));
    StoreLine<Stream>(to + rows[2], _mm512_permutex2var_epi64(odd0, even_lanes, odd1));
    StoreLine<Stream>(to + rows[6], _mm512_permutex2var_epi64(odd0, odd_lanes, odd1));
}

// The bytes two shuffles pick from two vectors.
__attribute__((target("ssse3"))) __m128i Gather2(__m128i bytes0, __m128i shuffle0,
                                                 __m128i bytes1, __m128i shuffle1) {
    return _mm_or_si128(_mm_shuffle_epi8(bytes0, shuffle0), _mm_shuffle_epi8(bytes1, shuffle1));
}

} // namespace

MicroTileMoves::MicroTileMoves(const MicroTileShape& shape, bool to_linear_moves)
    : part_span{PartOffset(shape, shape.part_bytes - 1) + 1},
      parts{(shape.tile_bytes + shape.part_bytes - 1) / shape.part_bytes},
      tile_row_bytes{MicroTileWidth * shape.bytes_per_texel} {
    for (u32 z = 0; z < shape.depth; ++z) {
        for (u32 y = 0; y < MicroTileWidth; ++y) {
            row_offsets.push_back(LinearOffset(shape, z, y, 0));
        }
    }
    const u32 run_bytes = RunBytesOf(shape);
    const bool stream = to_linear_moves && shape.stream_linear;
    if (run_bytes < VectorBytes && parts == 1 && PlanUnpacks(shape)) {
        const bool tile_pairs = shape.bytes_per_texel == 1;
        if (tile_pairs) {
            to_linear = stream ? UnpacksToLinear<true, true> : UnpacksToLinear<true, false>;
            to_guest = UnpacksToGuest<true>;
        } else {
            to_linear = stream ? UnpacksToLinear<false, true> : UnpacksToLinear<false, false>;
            to_guest = UnpacksToGuest<false>;
        }
    } else if (run_bytes < VectorBytes && HasByteShuffles() &&
               PlanGathers(shape, to_linear_moves)) {
        if (shape.bytes_per_texel == 1) {
            ChooseGathers<true>(to_linear_moves, stream);
        } else {
            ChooseGathers<false>(to_linear_moves, stream);
        }
    } else {
        PlanRuns(shape, run_bytes, parts == 1, stream);
    }
    if (to_linear_moves) {
        PlanPermutes(shape, stream);
        PlanLines(shape, stream);
    }
    PlanPrefetches();
}

// A micro tile of one part and 64 bytes lies in one stretch of its part.
// Streamed stores of whole cache lines need every row to start on one;
// rows that do not keep the planned streamed moves, since cached 64-byte
// stores to eight rows at once ran at half their speed.
void MicroTileMoves::PlanPermutes(const MicroTileShape& s, bool stream) {
    const ToLinearMoves permutes = permutes_to_linear[stream];
    if (permutes == nullptr || s.bytes_per_texel != 1 || s.depth != 1 || parts != 1 ||
        s.tile_bytes != CacheLineBytes || (stream && s.row_bytes % CacheLineBytes != 0)) {
        return;
    }
    for (u32 odd = 0; odd < 2; ++odd) {
        for (u32 half = 0; half < MicroTileWidth; ++half) {
            const u32 y = half / 2 * 2 + odd;
            for (u32 x = 0; x < MicroTileWidth; ++x) {
                const u32 element = s.element[TexelIndex(0, y, x)];
                row_pair_permutes[(odd * MicroTileWidth + half) * MicroTileWidth + x] =
                    static_cast<u8>(element + half % 2 * CacheLineBytes);
            }
        }
    }
    edge_to_linear = to_linear;
    to_linear = permutes;
}

// Lines of 64- and 128-bit texels lie within a row of a micro tile. Every
// 8-byte word of a line is a texel or half of one, so it lies whole in the
// guest; a line takes the permute when its words lie in at most two guest
// lines. A part of 64 bytes or more holds each guest line within one of its
// stretches. Lines move in guest order: reads that jump between a micro
// tile's stretches ran at up to half the speed, the stretches of one tile
// sharing few first-level cache sets.
void MicroTileMoves::PlanLines(const MicroTileShape& s, bool stream) {
    constexpr u32 Words = CacheLineBytes / sizeof(u64);
    const u32 bytes = s.bytes_per_texel;
    if (lines_to_linear == nullptr || !stream || (bytes != 8 && bytes != 16) ||
        s.part_bytes < CacheLineBytes || s.row_bytes % CacheLineBytes != 0 ||
        s.slice_bytes % CacheLineBytes != 0) {
        return;
    }
    std::vector<Line> planned;
    for (u32 z = 0; z < s.depth; ++z) {
        for (u32 y = 0; y < MicroTileWidth; ++y) {
            for (u32 x = 0; x < MicroTileWidth; x += CacheLineBytes / bytes) {
                std::array<u32, 2> sources{NoOwner, NoOwner};
                Permute permute{};
                for (u32 word = 0; word < Words; ++word) {
                    const u32 at = word * sizeof(u64);
                    const u32 element = s.element[TexelIndex(z, y, x + at / bytes)] + at % bytes;
                    const u32 line = element - element % CacheLineBytes;
                    const auto source = std::find_if(sources.begin(), sources.end(), [&](u32 l) {
                        return l == line || l == NoOwner;
                    });
                    if (source == sources.end()) {
                        return;
                    }
                    *source = line;
                    permute[word] =
                        (source - sources.begin()) * Words + element % CacheLineBytes / sizeof(u64);
                }
                if (sources[1] == NoOwner) {
                    sources[1] = sources[0];
                }
                auto known = std::find(line_permutes.begin(), line_permutes.end(), permute);
                if (known == line_permutes.end()) {
                    known = line_permutes.insert(known, permute);
                }
                planned.push_back({GuestPlace<Place>(s, sources[0]),
                                   GuestPlace<Place>(s, sources[1]), LinearOffset(s, z, y, x),
                                   z * MicroTileWidth + y, x * bytes / CacheLineBytes,
                                   static_cast<u32>(known - line_permutes.begin())});
            }
        }
    }
    std::stable_sort(planned.begin(), planned.end(), [](const Line& a, const Line& b) {
        return a.first.part != b.first.part ? a.first.part < b.first.part
                                            : a.first.low < b.first.low;
    });
    // A line joined with the one before it in its row needs that one moved
    // first.
    std::vector<u32> next_in_row(s.depth * MicroTileWidth, 0);
    for (const Line& line : planned) {
        if (line.row_line != next_in_row[line.row]++) {
            return;
        }
    }
    line_moves = std::move(planned);
    edge_to_linear = to_linear;
    to_linear = lines_to_linear;
}

void MicroTileMoves::PlanRuns(const MicroTileShape& s, u32 run_bytes, bool one_part,
                              bool stream) {
    const u32 texels = run_bytes / s.bytes_per_texel;
    for (u32 z = 0; z < s.depth; ++z) {
        for (u32 y = 0; y < MicroTileWidth; ++y) {
            for (u32 x = 0; x < MicroTileWidth; x += texels) {
                runs.push_back({GuestPlace<Place>(s, s.element[TexelIndex(z, y, x)]),
                                LinearOffset(s, z, y, x)});
            }
        }
    }
    switch (run_bytes) {
    case 1:
        return ChooseRuns<1>(one_part, stream);
    case 2:
        return ChooseRuns<2>(one_part, stream);
    case 4:
        return ChooseRuns<4>(one_part, stream);
    case 8:
        return ChooseRuns<8>(one_part, stream);
    case 16:
        return ChooseRuns<16>(one_part, stream);
    default:
        return ChooseRuns<32>(one_part, stream);
    }
}

template <u32 RunBytes>
void MicroTileMoves::ChooseRuns(bool one_part, bool stream) {
    to_linear = one_part ? RunsToLinear<RunBytes, true> : RunsToLinear<RunBytes, false>;
    to_guest = one_part ? RunsToGuest<RunBytes, true> : RunsToGuest<RunBytes, false>;
    // Runs of whole vectors can be streamed.
    if constexpr (RunBytes >= VectorBytes) {
        if (stream) {
            to_linear =
                one_part ? RunsToLinear<RunBytes, true, true> : RunsToLinear<RunBytes, false, true>;
        }
    }
}

// Most layouts gather every vector from two others, and most micro tiles
// are one part.
template <bool SplitLinear>
void MicroTileMoves::ChooseGathers(bool to_linear_moves, bool stream) {
    const bool pairs = parts == 1 && std::all_of(gathers.begin(), gathers.end(), [](const Gather& g) {
                           return g.count == 2;
                       });
    if (to_linear_moves) {
        to_linear = !pairs   ? GathersToLinear<SplitLinear>
                    : stream ? PairsToLinear<SplitLinear, true>
                             : PairsToLinear<SplitLinear, false>;
    } else {
        to_guest = pairs ? PairsToGuest<SplitLinear> : GathersToGuest<SplitLinear>;
    }
}

void MicroTileMoves::PlanPrefetches() {
    std::vector<Place> touched;
    for (const Run& run : runs) {
        touched.push_back(run.guest);
    }
    for (const Unpack& unpack : unpacks) {
        touched.push_back({0, unpack.guest0, 0});
        touched.push_back({0, unpack.guest1, 0});
    }
    // Gathers planned for detiling read guest vectors, those for tiling
    // write them.
    const bool gathers_to_linear = to_guest == nullptr;
    for (const Source& source : sources) {
        if (gathers_to_linear) {
            touched.push_back(source.from);
        }
    }
    for (const Gather& gather : gathers) {
        if (!gathers_to_linear) {
            touched.push_back(gather.to);
        }
    }
    for (Place& place : touched) {
        place.low -= place.low % CacheLineBytes;
    }
    std::sort(touched.begin(), touched.end(), [](const Place& a, const Place& b) {
        return a.part != b.part ? a.part < b.part : a.low < b.low;
    });
    for (const Place& place : touched) {
        if (lines.empty() || lines.back().part != place.part || lines.back().low != place.low) {
            lines.push_back({place.part, place.low, 0});
        }
    }
}

void MicroTileMoves::Prefetch(const u8* guest, const u32* part_address, u32 first, u32 last,
                              bool off_lines) const {
    for (u32 tile = first; tile < last; ++tile) {
        const u32* tile_parts = part_address + tile * parts;
        for (const Place& line : lines) {
            const char* at = reinterpret_cast<const char*>(guest + tile_parts[line.part] + line.low);
            _mm_prefetch(at, _MM_HINT_T0);
            if (off_lines) {
                _mm_prefetch(at + CacheLineBytes - 1, _MM_HINT_T0);
            }
        }
    }
}

void MicroTileMoves::PrefetchLinear(const u8* linear, u32 first, u32 last) const {
    const u32 begin = first * tile_row_bytes;
    const u32 end = last * tile_row_bytes;
    for (const u32 row : row_offsets) {
        for (u32 at = begin; at < end; at += CacheLineBytes) {
            _mm_prefetch(reinterpret_cast<const char*>(linear + row + at), _MM_HINT_T0);
        }
    }
}

// Each linear vector must take its two halves from the same half (low or
// high) of two guest vectors, in order, and each such pair of guest vectors
// must give exactly one low and one high linear vector: then both directions
// move whole vectors. A half of 8-bit texels is one row of a micro tile; its
// other half is the same row of the next micro tile.
bool MicroTileMoves::PlanUnpacks(const MicroTileShape& s) {
    const u32 bytes = s.bytes_per_texel;
    const u32 half_texels = VectorBytes / 2 / bytes;
    // The element offset of the 8 bytes from texel (z, y, x) on, when they
    // follow each other from a multiple of 8.
    const auto half_at = [&](u32 z, u32 y, u32 x) -> std::optional<u32> {
        const u32 first = s.element[TexelIndex(z, y, x)];
        if (first % (VectorBytes / 2) != 0) {
            return std::nullopt;
        }
        for (u32 i = 1; i < half_texels; ++i) {
            if (s.element[TexelIndex(z, y, x + i)] != first + i * bytes) {
                return std::nullopt;
            }
        }
        return first;
    };
    struct Planned {
        u32 vector0, vector1;
        std::optional<u32> low, high;
    };
    std::vector<Planned> planned;
    const auto add = [&](u32 element0, u32 element1, u32 linear) {
        const u32 vector0 = element0 - element0 % VectorBytes;
        const u32 vector1 = element1 - element1 % VectorBytes;
        auto it = std::find_if(planned.begin(), planned.end(), [&](const Planned& p) {
            return p.vector0 == vector0 && p.vector1 == vector1;
        });
        if (it == planned.end()) {
            it = planned.insert(planned.end(), {vector0, vector1, {}, {}});
        }
        std::optional<u32>& half = element0 % VectorBytes == 0 ? it->low : it->high;
        const bool free = !half.has_value();
        half = linear;
        return free;
    };
    bool fits = true;
    for (u32 z = 0; z < s.depth && fits; ++z) {
        for (u32 y = 0; y < MicroTileWidth && fits; ++y) {
            if (bytes == 1) {
                const std::optional<u32> row = half_at(z, y, 0);
                fits = row && add(*row, *row, LinearOffset(s, z, y, 0));
                continue;
            }
            for (u32 x = 0; x < MicroTileWidth && fits; x += 2 * half_texels) {
                const std::optional<u32> low = half_at(z, y, x);
                const std::optional<u32> high = half_at(z, y, x + half_texels);
                fits = low && high && *low % VectorBytes == *high % VectorBytes &&
                       add(*low, *high, LinearOffset(s, z, y, x));
            }
        }
    }
    fits = fits && std::all_of(planned.begin(), planned.end(),
                               [](const Planned& p) { return p.low && p.high; });
    if (!fits) {
        return false;
    }
    for (const Planned& p : planned) {
        unpacks.push_back({PartOffset(s, p.vector0), PartOffset(s, p.vector1), *p.low, *p.high});
    }
    return true;
}

// Detiling gathers each linear vector from the guest vectors its bytes lie
// in; tiling gathers each guest vector from linear vectors, which it may do
// only where every byte of it is a texel's, since it writes all 16.
bool MicroTileMoves::PlanGathers(const MicroTileShape& s, bool to_linear) {
    const u32 vectors = (s.tile_bytes + VectorBytes - 1) / VectorBytes;
    if (to_linear) {
        std::vector<u32> source_of(vectors, NoOwner);
        ForEachLinearVector(s, [&](u32 low, u32 high, auto byte_at) {
            const u32 first = static_cast<u32>(sources.size());
            for (u32 k = 0; k < VectorBytes; ++k) {
                const u32 element = ElementOf(s, byte_at(k));
                const u32 vector = element / VectorBytes;
                if (source_of[vector] == NoOwner || source_of[vector] < first) {
                    source_of[vector] = static_cast<u32>(sources.size());
                    Source source{GuestPlace<Place>(s, vector * VectorBytes), {}};
                    source.shuffle.fill(0x80);
                    sources.push_back(source);
                }
                sources[source_of[vector]].shuffle[k] = static_cast<u8>(element % VectorBytes);
            }
            gathers.push_back({{0, low, high}, first, static_cast<u32>(sources.size()) - first});
        });
        return true;
    }
    // The linear vector and byte each guest byte comes from.
    struct Owner {
        u32 vector = NoOwner;
        u32 byte = 0;
    };
    std::vector<Owner> owner(vectors * VectorBytes);
    std::vector<Place> linear;
    ForEachLinearVector(s, [&](u32 low, u32 high, auto byte_at) {
        for (u32 k = 0; k < VectorBytes; ++k) {
            owner[ElementOf(s, byte_at(k))] = {static_cast<u32>(linear.size()), k};
        }
        linear.push_back({0, low, high});
    });
    std::vector<u32> source_of(linear.size(), NoOwner);
    for (u32 vector = 0; vector < vectors; ++vector) {
        const auto begin = owner.begin() + vector * VectorBytes;
        const auto end = begin + VectorBytes;
        const auto owned = [](const Owner& o) { return o.vector != NoOwner; };
        if (std::none_of(begin, end, owned)) {
            continue;
        }
        if (!std::all_of(begin, end, owned)) {
            sources.clear();
            gathers.clear();
            return false;
        }
        const u32 first = static_cast<u32>(sources.size());
        for (u32 k = 0; k < VectorBytes; ++k) {
            const Owner& o = begin[k];
            if (source_of[o.vector] == NoOwner || source_of[o.vector] < first) {
                source_of[o.vector] = static_cast<u32>(sources.size());
                Source source{linear[o.vector], {}};
                source.shuffle.fill(0x80);
                sources.push_back(source);
            }
            sources[source_of[o.vector]].shuffle[k] = static_cast<u8>(o.byte);
        }
        gathers.push_back({GuestPlace<Place>(s, vector * VectorBytes), first,
                           static_cast<u32>(sources.size()) - first});
    }
    return true;
}

// Unpacks go tile by tile (pair by pair for 8-bit texels), so that streamed
// rows fill whole cache lines within a few micro tiles. A lone last tile of
// a pair row moves its rows as halves.
template <bool TilePairs, bool Stream>
void MicroTileMoves::UnpacksToLinear(const MicroTileMoves& m, const u8* guest,
                                     const u32* part_address, u8* linear, u32 count) {
    const u32 step = m.tile_row_bytes;
    const auto single = [&](u32 tile) {
        const u8* from = guest + part_address[tile];
        u8* to = linear + std::size_t{tile} * step;
        for (const Unpack& unpack : m.unpacks) {
            Store(to + unpack.linear_low, to + unpack.linear_high, Load(from + unpack.guest0));
        }
    };
    if constexpr (Stream) {
        if (!IsVectorAligned(linear)) {
            return UnpacksToLinear<TilePairs, false>(m, guest, part_address, linear, count);
        }
    }
    constexpr u32 TileStep = TilePairs ? 2 : 1;
    for (u32 batch = 0; batch < count; batch += BatchTiles) {
        const u32 batch_end = std::min(count, batch + BatchTiles);
        m.Prefetch(guest, part_address, batch_end, std::min(count, batch_end + BatchTiles));
        if constexpr (!Stream) {
            m.PrefetchLinear(linear, batch_end, std::min(count, batch_end + BatchTiles));
        }
        u32 tile = batch;
        for (; tile + TileStep <= batch_end; tile += TileStep) {
            const u8* from0 = guest + part_address[tile];
            const u8* from1 = TilePairs ? guest + part_address[tile + 1] : from0;
            u8* to = linear + std::size_t{tile} * step;
            for (const Unpack& unpack : m.unpacks) {
                const __m128i vector0 = Load(from0 + unpack.guest0);
                const __m128i vector1 = Load(from1 + unpack.guest1);
                StoreLinear<Stream>(to + unpack.linear_low, _mm_unpacklo_epi64(vector0, vector1));
                StoreLinear<Stream>(to + unpack.linear_high, _mm_unpackhi_epi64(vector0, vector1));
            }
        }
        if (tile < batch_end) {
            single(tile);
        }
    }
    if constexpr (Stream) {
        _mm_sfence();
    }
}

template <bool TilePairs>
void MicroTileMoves::UnpacksToGuest(const MicroTileMoves& m, const u8* linear, u8* guest,
                                    const u32* part_address, u32 count) {
    const u32 step = m.tile_row_bytes;
    constexpr u32 TileStep = TilePairs ? 2 : 1;
    for (u32 batch = 0; batch < count; batch += BatchTiles) {
        const u32 batch_end = std::min(count, batch + BatchTiles);
        m.Prefetch(guest, part_address, batch_end, std::min(count, batch_end + BatchTiles));
        u32 tile = batch;
        for (; tile + TileStep <= batch_end; tile += TileStep) {
            u8* to0 = guest + part_address[tile];
            u8* to1 = TilePairs ? guest + part_address[tile + 1] : to0;
            const u8* from = linear + std::size_t{tile} * step;
            for (const Unpack& unpack : m.unpacks) {
                const __m128i low = Load(from + unpack.linear_low);
                const __m128i high = Load(from + unpack.linear_high);
                Store(to0 + unpack.guest0, _mm_unpacklo_epi64(low, high));
                Store(to1 + unpack.guest1, _mm_unpackhi_epi64(low, high));
            }
        }
        if (tile < batch_end) {
            u8* to = guest + part_address[tile];
            const u8* from = linear + std::size_t{tile} * step;
            for (const Unpack& unpack : m.unpacks) {
                Store(to + unpack.guest0,
                      Load(from + unpack.linear_low, from + unpack.linear_high));
            }
        }
    }
}

// Each kernel walks the tiles of a row with its part addresses and its
// linear texels, asking for the guest bytes of tiles a few ahead.
template <u32 RunBytes, bool OnePart, bool Stream>
void MicroTileMoves::RunsToLinear(const MicroTileMoves& m, const u8* guest,
                                  const u32* part_address, u8* linear, u32 count) {
    if constexpr (Stream) {
        if (!IsVectorAligned(linear)) {
            return RunsToLinear<RunBytes, OnePart, false>(m, guest, part_address, linear, count);
        }
    }
    for (u32 tile = 0; tile < count; ++tile, linear += m.tile_row_bytes) {
        const u32 ahead = std::min(count, tile + PrefetchDistance);
        m.Prefetch(guest, part_address, ahead, std::min(count, ahead + 1));
        const u32* parts = part_address + tile * m.parts;
        for (const Run& run : m.runs) {
            const u8* from = guest + parts[OnePart ? 0 : run.guest.part];
            if constexpr (Stream) {
                for (u32 at = 0; at < RunBytes; at += VectorBytes) {
                    StoreLinear<true>(linear + run.linear + at, Load(from + run.guest.low + at));
                }
            } else {
                std::memcpy(linear + run.linear, from + run.guest.low, RunBytes);
            }
        }
    }
    if constexpr (Stream) {
        _mm_sfence();
    }
}

template <u32 RunBytes, bool OnePart>
void MicroTileMoves::RunsToGuest(const MicroTileMoves& m, const u8* linear, u8* guest,
                                 const u32* part_address, u32 count) {
    for (u32 tile = 0; tile < count; ++tile, linear += m.tile_row_bytes) {
        const u32 ahead = std::min(count, tile + PrefetchDistance);
        m.Prefetch(guest, part_address, ahead, std::min(count, ahead + 1));
        const u32* parts = part_address + tile * m.parts;
        for (const Run& run : m.runs) {
            u8* to = guest + parts[OnePart ? 0 : run.guest.part];
            std::memcpy(to + run.guest.low, linear + run.linear, RunBytes);
        }
    }
}

template <bool SplitLinear>
__attribute__((target("ssse3"))) void MicroTileMoves::GathersToLinear(const MicroTileMoves& m,
                                                                      const u8* guest,
                                                                      const u32* part_address,
                                                                      u8* linear, u32 count) {
    for (u32 tile = 0; tile < count; ++tile, linear += m.tile_row_bytes) {
        const u32 ahead = std::min(count, tile + PrefetchDistance);
        m.Prefetch(guest, part_address, ahead, std::min(count, ahead + 1));
        const u32* parts = part_address + tile * m.parts;
        const Source* source = m.sources.data();
        for (const Gather& gather : m.gathers) {
            __m128i value = _mm_setzero_si128();
            for (u32 i = 0; i < gather.count; ++i, ++source) {
                const __m128i shuffle =
                    _mm_load_si128(reinterpret_cast<const __m128i*>(source->shuffle.data()));
                const __m128i bytes = Load(guest + parts[source->from.part] + source->from.low);
                value = _mm_or_si128(value, _mm_shuffle_epi8(bytes, shuffle));
            }
            if constexpr (SplitLinear) {
                Store(linear + gather.to.low, linear + gather.to.high, value);
            } else {
                Store(linear + gather.to.low, value);
            }
        }
    }
}

template <bool SplitLinear>
__attribute__((target("ssse3"))) void MicroTileMoves::GathersToGuest(const MicroTileMoves& m,
                                                                     const u8* linear, u8* guest,
                                                                     const u32* part_address,
                                                                     u32 count) {
    for (u32 tile = 0; tile < count; ++tile, linear += m.tile_row_bytes) {
        const u32 ahead = std::min(count, tile + PrefetchDistance);
        m.Prefetch(guest, part_address, ahead, std::min(count, ahead + 1));
        const u32* parts = part_address + tile * m.parts;
        const Source* source = m.sources.data();
        for (const Gather& gather : m.gathers) {
            __m128i value = _mm_setzero_si128();
            for (u32 i = 0; i < gather.count; ++i, ++source) {
                const __m128i shuffle =
                    _mm_load_si128(reinterpret_cast<const __m128i*>(source->shuffle.data()));
                __m128i bytes;
                if constexpr (SplitLinear) {
                    bytes = Load(linear + source->from.low, linear + source->from.high);
                } else {
                    bytes = Load(linear + source->from.low);
                }
                value = _mm_or_si128(value, _mm_shuffle_epi8(bytes, shuffle));
            }
            Store(guest + parts[gather.to.part] + gather.to.low, value);
        }
    }
}

// Eight micro tiles at a time, each pair's even and odd rows permuted into
// two vectors, so that each row of the eight is one 64-byte store. Tiles
// before the first whole cache line of streamed rows, and the last few,
// take the planned moves. Asking for guest lines ahead made both micro- and
// macro-tiled rows slower: whole 64-byte tiles keep the prefetcher on track.
template <bool Stream>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MicroTileMoves::PermutesToLinear(
    const MicroTileMoves& m, const u8* guest, const u32* part_address, u8* linear, u32 count) {
    constexpr u32 GroupTiles = 8;
    u32 tile = 0;
    if constexpr (Stream) {
        const u32 misaligned = reinterpret_cast<std::uintptr_t>(linear) % CacheLineBytes;
        if (misaligned % MicroTileWidth != 0) {
            return PermutesToLinear<false>(m, guest, part_address, linear, count);
        }
        tile = std::min(count, (CacheLineBytes - misaligned) % CacheLineBytes / MicroTileWidth);
        if (tile != 0) {
            m.edge_to_linear(m, guest, part_address, linear, tile);
        }
    }
    const __m512i even_rows = _mm512_load_si512(m.row_pair_permutes.data());
    const __m512i odd_rows = _mm512_load_si512(m.row_pair_permutes.data() + CacheLineBytes);
    for (; tile + GroupTiles <= count; tile += GroupTiles) {
        __m512i evens[GroupTiles / 2], odds[GroupTiles / 2];
        for (u32 pair = 0; pair < GroupTiles / 2; ++pair) {
            const __m512i left = _mm512_loadu_si512(guest + part_address[tile + 2 * pair]);
            const __m512i right = _mm512_loadu_si512(guest + part_address[tile + 2 * pair + 1]);
            evens[pair] = _mm512_permutex2var_epi8(left, even_rows, right);
            odds[pair] = _mm512_permutex2var_epi8(left, odd_rows, right);
        }
        u8* to = linear + std::size_t{tile} * MicroTileWidth;
        StoreRowsOfEight<Stream>(to, m.row_offsets.data(), evens);
        StoreRowsOfEight<Stream>(to, m.row_offsets.data() + 1, odds);
    }
    if (tile < count) {
        m.edge_to_linear(m, guest, part_address + tile, linear + std::size_t{tile} * MicroTileWidth,
                         count - tile);
    }
    if constexpr (Stream) {
        _mm_sfence();
    }
}

const std::array<MicroTileMoves::ToLinearMoves, 2> MicroTileMoves::permutes_to_linear =
    Common::ForAvx512Vbmi(std::array<ToLinearMoves, 2>{&PermutesToLinear<false>,
                                                       &PermutesToLinear<true>},
                          std::array<ToLinearMoves, 2>{});

// Streamed 16-byte stores beside the guest reads ran at half the speed of
// whole-line ones, so a linear span off cache lines is written in whole
// lines too: each stored line joins the end of the line before it in its row
// with the start of its own. The lines at either end of a row of tiles,
// which the span shares with its neighbours, are stored under a mask. Spans
// off 8-byte boundaries take the planned moves.
template <bool OnLines>
__attribute__((target("avx512f"))) void MicroTileMoves::LinesToLinear(const MicroTileMoves& m,
                                                                      const u8* guest,
                                                                      const u32* part_address,
                                                                      u8* linear, u32 count) {
    // Of a micro tile at most eight slices deep.
    constexpr u32 MaxRows = 8 * MicroTileWidth;
    const u32 misaligned = reinterpret_cast<std::uintptr_t>(linear) % CacheLineBytes;
    if constexpr (OnLines) {
        if (misaligned != 0) {
            return LinesToLinear<false>(m, guest, part_address, linear, count);
        }
    } else {
        if (misaligned % sizeof(u64) != 0) {
            return m.edge_to_linear(m, guest, part_address, linear, count);
        }
    }
    // Linear stores may alias the plan: read it once.
    const u32 rows = static_cast<u32>(m.row_offsets.size());
    const u32 tile_parts = m.parts;
    const Line* const lines = m.line_moves.data();
    const Line* const lines_end = lines + m.line_moves.size();
    const Permute* const permutes = m.line_permutes.data();
    const u32* const row_offsets = m.row_offsets.data();
    // The words of a stored line that come from the line before it.
    const u32 shift = misaligned / sizeof(u64);
    const __m512i join =
        _mm512_add_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(8 - shift));
    const __mmask8 head = static_cast<__mmask8>(0xff << shift);
    // The line last moved in each row.
    __m512i last[MaxRows];
    // The first tiles of a row are asked for at once: their reads have no
    // tiles before them to hide behind. Parts start a whole number of cache
    // lines apart.
    const bool guest_off_lines =
        count != 0 && (reinterpret_cast<std::uintptr_t>(guest) + part_address[0]) % CacheLineBytes;
    m.Prefetch(guest, part_address, 0, std::min(count, PrefetchDistance), guest_off_lines);
    for (u32 tile = 0; tile < count; ++tile, linear += m.tile_row_bytes) {
        const u32 ahead = std::min(count, tile + PrefetchDistance);
        m.Prefetch(guest, part_address, ahead, std::min(count, ahead + 1), guest_off_lines);
        const u32* parts = part_address + tile * tile_parts;
        for (const Line* line = lines; line != lines_end; ++line) {
            const __m512i first =
                _mm512_loadu_si512(guest + parts[line->first.part] + line->first.low);
            const __m512i second =
                _mm512_loadu_si512(guest + parts[line->second.part] + line->second.low);
            const __m512i permute = _mm512_loadu_si512(permutes[line->permute].data());
            const __m512i value = _mm512_permutex2var_epi64(first, permute, second);
            if constexpr (OnLines) {
                StoreLine<true>(linear + line->linear, value);
            } else {
                u8* to = linear + line->linear - misaligned;
                if (tile == 0 && line->row_line == 0) {
                    _mm512_mask_storeu_epi64(to, head,
                                             _mm512_permutex2var_epi64(value, join, value));
                } else {
                    StoreLine<true>(to, _mm512_permutex2var_epi64(last[line->row], join, value));
                }
                last[line->row] = value;
            }
        }
    }
    if constexpr (!OnLines) {
        for (u32 row = 0; row < rows && count != 0; ++row) {
            _mm512_mask_storeu_epi64(linear + row_offsets[row] - misaligned,
                                     static_cast<__mmask8>(~head),
                                     _mm512_permutex2var_epi64(last[row], join, last[row]));
        }
    }
    _mm_sfence();
}

const MicroTileMoves::ToLinearMoves MicroTileMoves::lines_to_linear =
    Common::ForAvx512<ToLinearMoves>(&LinesToLinear<true>, nullptr);

// Micro tiles of one part whose vectors each gather two: gather by gather
// over a batch of tiles, each gather's shuffles held in registers. Rows of
// 8-bit texels of two neighbouring tiles move as one 16-byte row. Streamed,
// each gather fills whole cache lines of its rows within the batch.
template <bool SplitLinear, bool Stream>
__attribute__((target("ssse3"))) void MicroTileMoves::PairsToLinear(const MicroTileMoves& m,
                                                                    const u8* guest,
                                                                    const u32* part_address,
                                                                    u8* linear, u32 count) {
    if constexpr (Stream) {
        if (!IsVectorAligned(linear)) {
            return PairsToLinear<SplitLinear, false>(m, guest, part_address, linear, count);
        }
    }
    const u32 step = m.tile_row_bytes;
    for (u32 first = 0; first < count; first += BatchTiles) {
        const u32 batch = std::min(BatchTiles, count - first);
        const u32 next_end = std::min(count, first + 2 * batch);
        m.Prefetch(guest, part_address, first + batch, next_end);
        if constexpr (!Stream) {
            m.PrefetchLinear(linear, first + batch, next_end);
        }
        const u32* parts = part_address + first;
        u8* const batch_linear = linear + std::size_t{first} * step;
        const Source* source = m.sources.data();
        for (const Gather& gather : m.gathers) {
            const __m128i shuffle0 =
                _mm_load_si128(reinterpret_cast<const __m128i*>(source[0].shuffle.data()));
            const __m128i shuffle1 =
                _mm_load_si128(reinterpret_cast<const __m128i*>(source[1].shuffle.data()));
            const u32 low0 = source[0].from.low;
            const u32 low1 = source[1].from.low;
            source += 2;
            u8* to = batch_linear + gather.to.low;
            u32 i = 0;
            if constexpr (SplitLinear) {
                const u32 high = gather.to.high - gather.to.low;
                for (; i + 1 < batch; i += 2, to += 2 * step) {
                    const u8* left_tile = guest + parts[i];
                    const u8* right_tile = guest + parts[i + 1];
                    const __m128i left = Gather2(Load(left_tile + low0), shuffle0,
                                                 Load(left_tile + low1), shuffle1);
                    const __m128i right = Gather2(Load(right_tile + low0), shuffle0,
                                                  Load(right_tile + low1), shuffle1);
                    StoreLinear<Stream>(to, _mm_unpacklo_epi64(left, right));
                    StoreLinear<Stream>(to + high, _mm_unpackhi_epi64(left, right));
                }
            }
            for (; i < batch; ++i, to += step) {
                const u8* tile = guest + parts[i];
                const __m128i value =
                    Gather2(Load(tile + low0), shuffle0, Load(tile + low1), shuffle1);
                if constexpr (SplitLinear) {
                    Store(to, to + (gather.to.high - gather.to.low), value);
                } else {
                    StoreLinear<Stream>(to, value);
                }
            }
        }
    }
    if constexpr (Stream) {
        _mm_sfence();
    }
}

template <bool SplitLinear>
__attribute__((target("ssse3"))) void MicroTileMoves::PairsToGuest(const MicroTileMoves& m,
                                                                   const u8* linear, u8* guest,
                                                                   const u32* part_address,
                                                                   u32 count) {
    const u32 step = m.tile_row_bytes;
    for (u32 first = 0; first < count; first += BatchTiles) {
        const u32 batch = std::min(BatchTiles, count - first);
        m.Prefetch(guest, part_address, first + batch, std::min(count, first + 2 * batch));
        const u32* parts = part_address + first;
        const u8* const batch_linear = linear + std::size_t{first} * step;
        const Source* source = m.sources.data();
        for (const Gather& gather : m.gathers) {
            const __m128i shuffle0 =
                _mm_load_si128(reinterpret_cast<const __m128i*>(source[0].shuffle.data()));
            const __m128i shuffle1 =
                _mm_load_si128(reinterpret_cast<const __m128i*>(source[1].shuffle.data()));
            const u8* from0 = batch_linear + source[0].from.low;
            const u8* from1 = batch_linear + source[1].from.low;
            const u32 high0 = source[0].from.high - source[0].from.low;
            const u32 high1 = source[1].from.high - source[1].from.low;
            source += 2;
            const u32 to = gather.to.low;
            u32 i = 0;
            if constexpr (SplitLinear) {
                for (; i + 1 < batch; i += 2, from0 += 2 * step, from1 += 2 * step) {
                    const __m128i upper0 = Load(from0), lower0 = Load(from0 + high0);
                    const __m128i upper1 = Load(from1), lower1 = Load(from1 + high1);
                    Store(guest + parts[i] + to,
                          Gather2(_mm_unpacklo_epi64(upper0, lower0), shuffle0,
                                  _mm_unpacklo_epi64(upper1, lower1), shuffle1));
                    Store(guest + parts[i + 1] + to,
                          Gather2(_mm_unpackhi_epi64(upper0, lower0), shuffle0,
                                  _mm_unpackhi_epi64(upper1, lower1), shuffle1));
                }
            }
            for (; i < batch; ++i, from0 += step, from1 += step) {
                __m128i bytes0, bytes1;
                if constexpr (SplitLinear) {
                    bytes0 = Load(from0, from0 + high0);
                    bytes1 = Load(from1, from1 + high1);
                } else {
                    bytes0 = Load(from0);
                    bytes1 = Load(from1);
                }
                Store(guest + parts[i] + to, Gather2(bytes0, shuffle0, bytes1, shuffle1));
            }
        }
    }
}

} // namespace TileTool
