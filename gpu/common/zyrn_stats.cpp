#include "common/zyrn_stats.h"

namespace ZyrnStats {

std::atomic<s32> gpu_thread_clock{-1};
std::atomic<s64> hot_pages{0};

#define ZYRN_STATS_DEFINE(name) std::atomic<u64> name{0};
ZYRN_STATS_COUNTERS(ZYRN_STATS_DEFINE)
#undef ZYRN_STATS_DEFINE

} // namespace ZyrnStats
