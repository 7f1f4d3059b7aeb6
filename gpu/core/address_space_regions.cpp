/*
 * Builds a fresh set holding one interval; the end is excluded, so the last usable byte is
 * 0xFB'FFFF'FFFF.
 */
#include "core/address_space_regions.h"

namespace Core {
namespace {
constexpr u64 UsableStart = 0x10'0000'0000; // 64 GiB
constexpr u64 UsableEnd = 0xFC'0000'0000;   // 1008 GiB
} // namespace

boost::icl::interval_set<u64> GetUsableRegions() {
    boost::icl::interval_set<u64> regions;
    regions.insert(boost::icl::interval<u64>::right_open(UsableStart, UsableEnd));
    return regions;
}

} // namespace Core
