// Stand-in for the few IR core types the control-flow graph uses, until the
// IR core is part of the tree: the branch condition, the IR block it links to
// (only referred to) and the object pool the graph's blocks come from. Each
// has the name and shape of the real one, so this header is replaced by
// including "shader_recompiler/ir/condition.h" and "common/object_pool.h".
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

#include "common/types.h"

namespace Shader::IR {

enum class Condition : u32 {
    False = 0,
    True = 1,
    Scc0 = 2,
    Scc1 = 3,
    Vccz = 4,
    Vccnz = 5,
    Execz = 6,
    Execnz = 7,
};

class Block;

} // namespace Shader::IR

namespace Common {

// Objects are created in place, keep their address and are released all
// together by the owner.
template <typename T>
class ObjectPool {
public:
    explicit ObjectPool(std::size_t /*chunk_size*/) {}
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    template <typename... Args>
    T* Create(Args&&... args) {
        return &objects.emplace_back(std::forward<Args>(args)...);
    }

    void ReleaseContents() {
        objects.clear();
    }

private:
    std::deque<T> objects; // a deque never moves what it holds
};

} // namespace Common
