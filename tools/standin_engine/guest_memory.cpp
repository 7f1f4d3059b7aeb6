/*
 * Keeps a mutex-guarded table of guest address ranges and reaches their memory. MapGuest adds
 * entries, UnmapAllGuest drops them all, and lookups in between walk the table in mapping order.
 * WriteBacking and ReadBacking use the second view of a region's memory file, so they work even
 * while ProtectGuest has the guest pages closed. ProtectGuest and HostProtection bypass the table:
 * one changes the host's page protection, the other reads it back from the kernel.
 */
#include "guest_memory.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace StandinEngine {
namespace {

constexpr u64 GuestAddressLimit = u64{1} << 40;

struct Mapping {
    GuestRegion region;
    u8* backing = nullptr; // the engine's own view; null when not accessible
    // Stays open until UnmapAllGuest closes it; -1 for an inaccessible region.
    int file = -1;
};

std::mutex g_lock;
std::vector<Mapping> g_mappings; // guarded by g_lock

u64 PageSize() {
    return static_cast<u64>(::sysconf(_SC_PAGESIZE));
}

// Runs `access` on the engine's view of [address, address + size), under the
// lock; false when no accessible region holds the range.
template <typename Access>
bool AccessBacking(u64 address, u64 size, Access&& access) {
    // Held while `access` runs, so UnmapAllGuest cannot remove the view in mid-copy. The mutex is
    // not recursive: `access` must not call a function that locks it.
    std::scoped_lock lock{g_lock};
    for (const Mapping& mapping : g_mappings) {
        const GuestRegion& region = mapping.region;
        // Compares size with the room left, because address + size could wrap. In a region from
        // 0x1000 to 0x3000, address 0x2800 leaves 0x800 bytes. One region must hold the whole
        // range, as the views of neighbours need not be adjacent.
        if (mapping.backing != nullptr && address >= region.start && address < region.end &&
            size <= region.end - address) {
            access(mapping.backing + (address - region.start));
            return true;
        }
    }
    return false;
}

} // namespace

bool MapGuest(u64 address, u64 size, bool accessible) {
    const u64 page = PageSize();
    // The address test comes before the subtraction, which would otherwise wrap.
    if (size == 0 || address % page != 0 || size % page != 0 || address >= GuestAddressLimit ||
        size > GuestAddressLimit - address) {
        return false;
    }
    Mapping mapping{{address, address + size, accessible}};
    if (accessible) {
        mapping.file = ::memfd_create("zyrn-guest", MFD_CLOEXEC);
        if (mapping.file < 0 || ::ftruncate(mapping.file, static_cast<off_t>(size)) != 0) {
            if (mapping.file >= 0) {
                ::close(mapping.file);
            }
            return false;
        }
        // NOREPLACE refuses a range already in use instead of replacing it. MAP_SHARED on both
        // views makes a write through one visible in the other.
        void* guest = ::mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_FIXED_NOREPLACE, mapping.file, 0);
        void* backing = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, mapping.file, 0);
        // A kernel that does not know MAP_FIXED_NOREPLACE may take the address as a hint and map
        // elsewhere. Comparing addresses catches that as well as MAP_FAILED.
        if (guest != reinterpret_cast<void*>(address) || backing == MAP_FAILED) {
            if (guest != MAP_FAILED) {
                ::munmap(guest, size);
            }
            if (backing != MAP_FAILED) {
                ::munmap(backing, size);
            }
            ::close(mapping.file);
            return false;
        }
        mapping.backing = static_cast<u8*>(backing);
    }
    std::scoped_lock lock{g_lock};
    g_mappings.push_back(mapping);
    return true;
}

void UnmapAllGuest() {
    std::scoped_lock lock{g_lock};
    for (const Mapping& mapping : g_mappings) {
        if (mapping.backing != nullptr) {
            const u64 size = mapping.region.end - mapping.region.start;
            ::munmap(reinterpret_cast<void*>(mapping.region.start), size);
            ::munmap(mapping.backing, size);
            ::close(mapping.file);
        }
    }
    g_mappings.clear();
}

std::optional<GuestRegion> FindRegion(u64 address) {
    std::scoped_lock lock{g_lock};
    for (const Mapping& mapping : g_mappings) {
        if (address >= mapping.region.start && address < mapping.region.end) {
            // Returned as a copy, which stays valid after the lock is released.
            return mapping.region;
        }
    }
    return std::nullopt;
}

// An empty copy may come with a null pointer, which memcpy must not be given.
bool WriteBacking(u64 address, const void* source, u64 size) {
    return AccessBacking(address, size, [&](u8* backing) {
        if (size != 0) {
            std::memcpy(backing, source, size);
        }
    });
}

bool ReadBacking(u64 address, void* destination, u64 size) {
    return AccessBacking(address, size, [&](const u8* backing) {
        if (size != 0) {
            std::memcpy(destination, backing, size);
        }
    });
}

void ProtectGuest(u64 address, u64 size, bool read, bool write) {
    const u64 page = PageSize();
    const u64 first = address / page * page;
    // Rounds outwards to whole pages: with 4,096-byte pages, address 0x1800 and size 0x1000 cover
    // 0x1000 to 0x3000.
    const u64 last = (address + size + page - 1) / page * page;
    const int protection = (read ? PROT_READ : 0) | (write ? PROT_WRITE : 0);
    ::mprotect(reinterpret_cast<void*>(first), last - first, protection);
}

std::vector<std::string> HostProtection(u64 start, u64 pages) {
    struct Mapping {
        u64 start;
        u64 end;
        std::string perms;
    };
    std::vector<Mapping> mappings;
    std::ifstream maps{"/proc/self/maps"};
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields{line};
        std::string range;
        Mapping mapping;
        fields >> range >> mapping.perms;
        const auto dash = range.find('-');
        mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
        mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        mappings.push_back(mapping);
    }
    const u64 page = PageSize();
    std::vector<std::string> result;
    for (u64 i = 0; i < pages; ++i) {
        const u64 address = start + i * page;
        std::string perms = "unmapped";
        for (const Mapping& mapping : mappings) {
            if (address >= mapping.start && address < mapping.end) {
                // Keeps the read and write letters: "rw-s" becomes "rw".
                perms = mapping.perms.substr(0, 2);
            }
        }
        result.push_back(perms);
    }
    return result;
}

} // namespace StandinEngine
