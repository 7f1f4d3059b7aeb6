// The stand-in engine's guest address space: regions mapped at fixed
// addresses below 2^40, each backed by a memory file that is mapped twice,
// once at the guest address (whose protection the library may change) and
// once as the engine's own writable view (its "backing store").
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/types.h"

namespace StandinEngine {

// Where the stand-in maps guest memory: inside the range a game uses (from
// 64 GiB), except under AddressSanitizer, whose shadow gap covers everything
// from about 2 GiB to 2 TiB; there it is 1 GiB.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr u64 GuestBase = 0x4000'0000;
#else
inline constexpr u64 GuestBase = 0x10'0000'0000;
#endif

struct GuestRegion {
    u64 start;
    u64 end;          // first address after the region
    bool accessible;  // false: no backing, reads as zeros (and is not mapped)
};

// Maps [address, address + size) at that guest address. Both must be page
// aligned, the range below 2^40 and free. An inaccessible region is only
// recorded. False when the range cannot be had.
bool MapGuest(u64 address, u64 size, bool accessible);
// Removes every region; their memory is released.
void UnmapAllGuest();

// The region holding `address`, if any.
std::optional<GuestRegion> FindRegion(u64 address);

// Writes through the engine's own view; false outside accessible regions.
bool WriteBacking(u64 address, const void* source, u64 size);
// Reads through it, whatever the guest pages' protection; false outside
// accessible regions.
bool ReadBacking(u64 address, void* destination, u64 size);

// Sets the protection of the guest pages covering the range.
void ProtectGuest(u64 address, u64 size, bool read, bool write);

// What /proc/self/maps says of the protection of each of `pages` host pages
// from `start`: "rw", "r-", "--" (or "unmapped").
std::vector<std::string> HostProtection(u64 start, u64 pages);

} // namespace StandinEngine
