// The buffer ranges read and written by commands recorded since the last
// pipeline barrier, so that the transfer runtime can tell when a new access
// needs a barrier first. 64 red-black interval trees (32 for reads, 32 for
// writes) share one index-addressed node pool; clearing at each barrier is
// lazy and costs almost nothing, and the steady state allocates nothing.
//
// Threads: none of its own; used by the thread that records commands.
#pragma once

#include <span>
#include <vector>

#include "common/types.h"

namespace Vulkan {

enum class Access : u32 {
    Read = 1,
    Write = 2, // the write trees; every other value reads
};

// Ranges that share a byte overlap; ranges that only touch do not.
struct AddressRange {
    u64 buffer; // identity of the buffer (its object's address), a key only
    u64 first;
    u64 last; // inclusive
};

class BarrierTracker {
public:
    // Node links: bit 0 red, then 21 bits each of left child, right child
    // and parent index, 0 standing for none.
    struct TrackerNode {
        static constexpr u32 IndexBits = 21;
        static constexpr u64 IndexMask = (u64{1} << IndexBits) - 1;
        static constexpr u32 LeftShift = 1;
        static constexpr u32 RightShift = LeftShift + IndexBits;
        static constexpr u32 ParentShift = RightShift + IndexBits;

        bool IsRed() const {
            return (links & 1) != 0;
        }
        u32 Left() const {
            return static_cast<u32>((links >> LeftShift) & IndexMask);
        }
        u32 Right() const {
            return static_cast<u32>((links >> RightShift) & IndexMask);
        }
        u32 Parent() const {
            return static_cast<u32>((links >> ParentShift) & IndexMask);
        }

        u64 links;
        AddressRange range;
    };

    static constexpr u32 NumTrees = 64;
    // The largest node index the links can hold.
    static constexpr u32 MaxNodeIndex = static_cast<u32>(TrackerNode::IndexMask);

    BarrierTracker();

    // Records `range`, merged with every overlapping range of its buffer and kind.
    void InsertRange(const AddressRange& range, Access access);
    // True when a recorded range of the same buffer and kind overlaps `range`.
    bool FindRange(const AddressRange& range, Access access) const;
    // Forgets every range.
    void Clear();

    // The tree (1 to 64) holding the ranges of `buffer` of that kind.
    static u32 TreeOf(u64 buffer, Access access);

    // The tree operations behind the three above; `root` is a tree's fixed
    // root slot. Node indices may name other ranges after a removal.
    u32 FindNode(const AddressRange& range, u32 root) const;
    // 0 when `range` was stored, else a node overlapping it (nothing stored).
    u32 InsertNode(const AddressRange& range, u32 root);
    void RemoveNode(u32 index, u32 root);
    void RotateLeft(u32 index, u32 root);
    void RotateRight(u32 index, u32 root);
    void RebalancePostInsert(u32 index, u32 root);
    // 0 when the pool is full (see `saturated`).
    u32 AllocateNode();
    void FreeNode(u32 index);

    // Observers for tests: the pool (slots 1 to 64 are the roots) and the
    // set of trees holding a range.
    std::span<const TrackerNode> Nodes() const {
        return nodes;
    }
    u64 ActiveTrees() const {
        return active_trees;
    }
    // The colour bit of a root slot marks its tree unbalanced until Clear.
    bool IsUnbalanced(u32 root) const {
        return nodes[root].IsRed();
    }

private:
    bool IsActive(u32 root) const {
        return ((active_trees >> (root - 1)) & 1) != 0;
    }
    void SetLinks(u32 index, bool red, u32 left, u32 right, u32 parent);
    void SetRed(u32 index, bool red);
    void SetLeft(u32 index, u32 child);
    void SetRight(u32 index, u32 child);
    void SetParent(u32 index, u32 parent);

    u64 active_trees = 0;  // bit t - 1: tree t holds a range
    u64 touched_trees = 0; // bit t - 1: tree t grew beyond its root since Clear
    std::vector<TrackerNode> nodes;
    std::vector<u32> free_nodes; // a stack
    // Set when a range found no node index left; every lookup then reports a
    // conflict, so the runtime flushes and clears.
    bool saturated = false;
};

} // namespace Vulkan
