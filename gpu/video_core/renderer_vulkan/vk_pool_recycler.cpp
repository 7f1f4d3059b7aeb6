/*
 * Keeps emptied pools on a mutex-guarded stack, so Acquire hands out the latest one returned and
 * allocates only when the stack is empty. Release empties the pools before it takes the lock, so
 * other threads do not wait for that work.
 */
#include "video_core/renderer_vulkan/vk_pool_recycler.h"

#include "shader_recompiler/pools.h"
#include "video_core/renderer_vulkan/vk_compiler_stats.h"

namespace Vulkan {

PoolRecycler::PoolRecycler() = default;
PoolRecycler::~PoolRecycler() = default;

std::unique_ptr<Shader::Pools> PoolRecycler::Acquire() {
    {
        const std::scoped_lock lock{mutex};
        if (!free_pools.empty()) {
            std::unique_ptr<Shader::Pools> pools = std::move(free_pools.back());
            free_pools.pop_back();
            g_zyrn_pool_reuses.fetch_add(1, std::memory_order_relaxed);
            return pools;
        }
    }
    return std::make_unique<Shader::Pools>();
}

void PoolRecycler::Release(std::unique_ptr<Shader::Pools>& pools) {
    if (pools == nullptr) {
        return;
    }
    pools->ReleaseContents();
    const std::scoped_lock lock{mutex};
    // With eight already held the move is skipped, and the caller still owns the emptied pools.
    if (free_pools.size() < MaxRetained) {
        free_pools.push_back(std::move(pools));
    }
}

std::size_t PoolRecycler::NumRetained() {
    const std::scoped_lock lock{mutex};
    return free_pools.size();
}

} // namespace Vulkan
