// A set of guest byte ranges in which touching or overlapping ranges join.
// Kept apart from buffer_cache.h so that the interval-set headers stay out of it.
#pragma once

#include <boost/icl/interval_set.hpp>
#include <boost/pool/pool_alloc.hpp>

#include "common/types.h"

namespace VideoCore {

template <typename T>
using RangeSetsAllocator = boost::fast_pool_allocator<T>;

struct RangeSet {
    using Set = boost::icl::interval_set<u64, std::less,
                                         ICL_INTERVAL_INSTANCE(ICL_INTERVAL_DEFAULT, u64, std::less),
                                         RangeSetsAllocator>;
    using Interval = Set::interval_type;

    Set set;
};

} // namespace VideoCore
