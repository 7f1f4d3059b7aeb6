// The guest address range the library may use, as an interval set. Kept
// apart from memory.h so that the interval-set headers stay out of it.
#pragma once

#include <boost/icl/interval_set.hpp>

#include "common/types.h"

namespace Core {

// One right-open interval, [64 GiB, 1008 GiB).
boost::icl::interval_set<u64> GetUsableRegions();

} // namespace Core
