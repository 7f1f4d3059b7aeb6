// Spare IR object pools for the shader capture tasks: a translation borrows
// one and gives it back emptied but with its storage, so the next translation
// of a similar shader allocates nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "common/types.h"

namespace Shader {
struct Pools;
}

namespace Vulkan {

class PoolRecycler {
public:
    static constexpr u64 MaxRetained = 8;

    PoolRecycler();
    ~PoolRecycler();
    PoolRecycler(const PoolRecycler&) = delete;
    PoolRecycler& operator=(const PoolRecycler&) = delete;

    // The most recently returned pools (one more reuse counted), else new ones.
    std::unique_ptr<Shader::Pools> Acquire();
    // Empties `pools`, keeping one chunk per object pool large enough for
    // everything this round used, and keeps them when fewer than MaxRetained
    // are held: `pools` is then null. Otherwise they stay with the caller.
    void Release(std::unique_ptr<Shader::Pools>& pools);
    // Pools held for reuse.
    std::size_t NumRetained();

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<Shader::Pools>> free_pools; // guarded by mutex; a stack
};

} // namespace Vulkan
