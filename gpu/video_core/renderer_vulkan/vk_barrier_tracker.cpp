/*
 * Keeps the buffer ranges recorded for reads and for writes in separate red-black trees and
 * answers whether a new range overlaps one of them. InsertRange and FindRange pick a tree with
 * TreeOf, then work on nodes that sit in one vector and name each other by index, 0 meaning none.
 * Ranges within a tree never overlap, which lets a search follow a single path. A root stays in
 * its fixed slot, whose range counts only while the tree's bit in active_trees is set. Clear drops
 * these bits and leaves deeper nodes for AllocateNode to recover.
 */
#include <algorithm>
#include <bit>

#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

namespace Vulkan {

namespace {

using TrackerNode = BarrierTracker::TrackerNode;

constexpr u32 TreesPerKind = BarrierTracker::NumTrees / 2;
// Spreads buffer identities (object addresses, mostly multiples of a
// power of two) over the trees of a kind.
constexpr u64 TreeHashMultiplier = 93887;

bool Overlaps(const AddressRange& a, const AddressRange& b) {
    return a.buffer == b.buffer && a.first <= b.last && b.first <= a.last;
}

// True when `range` sorts after `node`: by buffer, then by first byte.
bool GoesRight(const AddressRange& node, const AddressRange& range) {
    return node.buffer < range.buffer || (node.buffer == range.buffer && node.first < range.first);
}

} // namespace

BarrierTracker::BarrierTracker() {
    // The sentinel at index 0, then the root slots of trees 1 to 64.
    for (u32 i = 0; i <= NumTrees; ++i) {
        AllocateNode();
    }
}

// Folding the high part of the product down matters because aligned addresses leave its low bits
// zero: buffer 4096 gives 384561152, whose low five bits are 0, while the shifted value 5867 masks
// to 11. The result is read tree 12, or write tree 44.
u32 BarrierTracker::TreeOf(u64 buffer, Access access) {
    const u64 h = buffer * TreeHashMultiplier;
    const u32 tree = static_cast<u32>((h ^ (h >> 16)) & (TreesPerKind - 1)) + 1;
    return access == Access::Write ? tree + TreesPerKind : tree;
}

// Expects range.first <= range.last. With [0, 99] stored, [50, 149] widens that node to [0, 149]
// if nothing else lies in [100, 149]; if [120, 130] is stored too, both nodes are removed and a
// single [0, 149] goes in.
void BarrierTracker::InsertRange(const AddressRange& range, Access access) {
    if (saturated) {
        return;
    }
    const u32 root = TreeOf(range.buffer, access);
    const u32 found = InsertNode(range, root);
    if (found == 0) {
        return;
    }
    const AddressRange stored = nodes[found].range;
    if (range.first >= stored.first && range.last <= stored.last) {
        return;
    }
    // A range reaching past the stored one on a side where no other range
    // lies just widens it: the tree's order stays as it is.
    bool others = false;
    if (range.first < stored.first) {
        others = FindNode({range.buffer, range.first, stored.first - 1}, root) != 0;
    }
    if (!others && range.last > stored.last) {
        others = FindNode({range.buffer, stored.last + 1, range.last}, root) != 0;
    }
    if (!others) {
        nodes[found].range.first = std::min(stored.first, range.first);
        nodes[found].range.last = std::max(stored.last, range.last);
        return;
    }
    AddressRange merged = range;
    // Searching with range instead of merged is enough: stored ranges are disjoint, so a node that
    // met only the widened part would overlap one of the nodes already merged. Each search
    // restarts at the root because RemoveNode may move ranges between slots.
    for (u32 index = found; index != 0; index = FindNode(range, root)) {
        merged.first = std::min(merged.first, nodes[index].range.first);
        merged.last = std::max(merged.last, nodes[index].range.last);
        RemoveNode(index, root);
    }
    InsertNode(merged, root);
}

bool BarrierTracker::FindRange(const AddressRange& range, Access access) const {
    return saturated || FindNode(range, TreeOf(range.buffer, access)) != 0;
}

void BarrierTracker::Clear() {
    // A tree missing from touched_trees has no children to give back, so dropping its active bit
    // empties it. The stale range left in its root slot is overwritten by the next InsertNode.
    active_trees = 0;
    // Only the roots of grown trees are cut loose; their subtrees are freed
    // node by node as the nodes above them are reused.
    for (u64 touched = touched_trees; touched != 0; touched &= touched - 1) {
        const u32 root = static_cast<u32>(std::countr_zero(touched)) + 1;
        FreeNode(nodes[root].Left());
        FreeNode(nodes[root].Right());
        nodes[root].links = 0;
    }
    touched_trees = 0;
    saturated = false;
}

u32 BarrierTracker::FindNode(const AddressRange& range, u32 root) const {
    // The root slot keeps its old range after Clear or RemoveNode, so the active bit has to be
    // tested before that range is looked at.
    if (root == 0 || !IsActive(root)) {
        return 0;
    }
    u32 index = root;
    while (index != 0) {
        const TrackerNode& node = nodes[index];
        if (Overlaps(node.range, range)) {
            return index;
        }
        index = GoesRight(node.range, range) ? node.Right() : node.Left();
    }
    return 0;
}

u32 BarrierTracker::InsertNode(const AddressRange& range, u32 root) {
    const u64 root_bit = u64{1} << (root - 1);
    if (!IsActive(root)) {
        active_trees |= root_bit;
        nodes[root].range = range;
        nodes[root].links = 0;
        return 0;
    }
    u32 parent = root;
    bool right = false;
    for (;;) {
        const TrackerNode& node = nodes[parent];
        if (Overlaps(node.range, range)) {
            return parent;
        }
        right = GoesRight(node.range, range);
        const u32 child = right ? node.Right() : node.Left();
        if (child == 0) {
            break;
        }
        parent = child;
    }
    // AllocateNode may grow the vector and move the nodes, so only the index in parent is carried
    // across the call.
    const u32 index = AllocateNode();
    if (index == 0) {
        // No index left: forget nothing silently, answer "conflict" instead.
        saturated = true;
        return 0;
    }
    if (right) {
        SetRight(parent, index);
    } else {
        SetLeft(parent, index);
    }
    nodes[index].range = range;
    SetLinks(index, true, 0, 0, parent);
    // A red node under the black root breaks no rule. In an unbalanced tree the root's red bit is
    // only a mark, and the rebalancing loop, which relies on a black root to stop, must not run.
    if (parent != root && !IsUnbalanced(root)) {
        RebalancePostInsert(index, root);
    }
    touched_trees |= root_bit;
    return 0;
}

void BarrierTracker::RemoveNode(u32 index, u32 root) {
    // A node with two children takes over the range of its successor, and the successor's slot,
    // which has no left child, is the one removed.
    if (nodes[index].Left() != 0 && nodes[index].Right() != 0) {
        u32 successor = nodes[index].Right();
        while (nodes[successor].Left() != 0) {
            successor = nodes[successor].Left();
        }
        nodes[index].range = nodes[successor].range;
        index = successor;
    }
    const u32 left = nodes[index].Left();
    const u32 right = nodes[index].Right();
    if (index == root && left == 0 && right == 0) {
        const u64 root_bit = u64{1} << (root - 1);
        active_trees &= ~root_bit;
        touched_trees &= ~root_bit;
        return;
    }
    if (index != root && !nodes[index].IsRed()) {
        // Removing a black node would need the deletion fix-up; the tree is
        // marked instead and stays unbalanced, but ordered, until Clear.
        SetRed(root, true);
    }
    const u32 child = left != 0 ? left : right;
    if (child == 0) {
        const u32 parent = nodes[index].Parent();
        if (nodes[parent].Left() == index) {
            SetLeft(parent, 0);
        } else {
            SetRight(parent, 0);
        }
        nodes[index].links = 0;
        FreeNode(index);
        return;
    }
    // The child moves up into this slot, so a root slot never moves.
    const TrackerNode moved = nodes[child];
    // The root keeps its own bit, so an unbalanced mark survives the child's move into its slot.
    const bool red = index == root ? nodes[index].IsRed() : moved.IsRed();
    nodes[index].range = moved.range;
    SetLinks(index, red, moved.Left(), moved.Right(), nodes[index].Parent());
    if (moved.Left() != 0) {
        SetParent(moved.Left(), index);
    }
    if (moved.Right() != 0) {
        SetParent(moved.Right(), index);
    }
    // The grandchildren now belong to index. Left in these links, they would be freed when
    // AllocateNode reuses the slot, while still in the tree.
    nodes[child].links = 0;
    FreeNode(child);
}

// Rotations exchange the ranges of the two slots involved instead of moving
// the top slot, so the root of a tree stays in its fixed slot.
void BarrierTracker::RotateLeft(u32 index, u32 root) {
    // Afterwards the slot index holds the right child's range, and the slot child, now on the
    // left, holds the old top's. below.Left() stays under the same slot, so its parent link needs
    // no update.
    const u32 child = nodes[index].Right();
    const TrackerNode top = nodes[index];
    const TrackerNode below = nodes[child];
    std::swap(nodes[index].range, nodes[child].range);
    SetLinks(child, top.IsRed(), top.Left(), below.Left(), index);
    // Colours travel with the ranges, except that a root slot is written black here, since red
    // there would read as the unbalanced mark.
    SetLinks(index, index != root && below.IsRed(), child, below.Right(), top.Parent());
    if (top.Left() != 0) {
        SetParent(top.Left(), child);
    }
    if (below.Right() != 0) {
        SetParent(below.Right(), index);
    }
}

void BarrierTracker::RotateRight(u32 index, u32 root) {
    const u32 child = nodes[index].Left();
    const TrackerNode top = nodes[index];
    const TrackerNode below = nodes[child];
    std::swap(nodes[index].range, nodes[child].range);
    SetLinks(child, top.IsRed(), below.Right(), top.Right(), index);
    SetLinks(index, index != root && below.IsRed(), below.Left(), child, top.Parent());
    if (top.Right() != 0) {
        SetParent(top.Right(), child);
    }
    if (below.Left() != 0) {
        SetParent(below.Left(), index);
    }
}

// With slot-keeping rotations the inner grandchild's rotation leaves the
// lower red node in `index`'s slot, so the loop goes on from `index`.
void BarrierTracker::RebalancePostInsert(u32 index, u32 root) {
    // A red parent is never the root here, because the caller skips unbalanced trees, so the
    // grandparent exists.
    while (index != root && nodes[nodes[index].Parent()].IsRed()) {
        const u32 parent = nodes[index].Parent();
        const u32 grandparent = nodes[parent].Parent();
        const bool parent_is_left = nodes[grandparent].Left() == parent;
        const u32 uncle =
            parent_is_left ? nodes[grandparent].Right() : nodes[grandparent].Left();
        if (uncle != 0 && nodes[uncle].IsRed()) {
            SetRed(parent, false);
            SetRed(uncle, false);
            SetRed(grandparent, true);
            index = grandparent;
            continue;
        }
        if (parent_is_left) {
            if (nodes[parent].Right() == index) {
                RotateLeft(parent, root);
            }
            SetRed(parent, false);
            SetRed(grandparent, true);
            RotateRight(grandparent, root);
        } else {
            if (nodes[parent].Left() == index) {
                RotateRight(parent, root);
            }
            SetRed(parent, false);
            SetRed(grandparent, true);
            RotateLeft(grandparent, root);
        }
    }
    // The recolouring above can leave the root red, which would otherwise pass for the unbalanced
    // mark.
    SetRed(root, false);
}

u32 BarrierTracker::AllocateNode() {
    if (!free_nodes.empty()) {
        const u32 index = free_nodes.back();
        free_nodes.pop_back();
        FreeNode(nodes[index].Left());
        FreeNode(nodes[index].Right());
        nodes[index].links = 0;
        return index;
    }
    if (nodes.size() > MaxNodeIndex) {
        return 0;
    }
    nodes.push_back(TrackerNode{0, {}});
    return static_cast<u32>(nodes.size() - 1);
}

void BarrierTracker::FreeNode(u32 index) {
    if (index != 0) {
        free_nodes.push_back(index);
    }
}

// The indices are widened before shifting, since the right and parent fields begin at bits 22 and
// 43 and would not fit a 32-bit shift.
void BarrierTracker::SetLinks(u32 index, bool red, u32 left, u32 right, u32 parent) {
    nodes[index].links = u64{red} | (u64{left} << TrackerNode::LeftShift) |
                         (u64{right} << TrackerNode::RightShift) |
                         (u64{parent} << TrackerNode::ParentShift);
}

void BarrierTracker::SetRed(u32 index, bool red) {
    nodes[index].links = (nodes[index].links & ~u64{1}) | u64{red};
}

void BarrierTracker::SetLeft(u32 index, u32 child) {
    constexpr u64 mask = TrackerNode::IndexMask << TrackerNode::LeftShift;
    nodes[index].links = (nodes[index].links & ~mask) | (u64{child} << TrackerNode::LeftShift);
}

void BarrierTracker::SetRight(u32 index, u32 child) {
    constexpr u64 mask = TrackerNode::IndexMask << TrackerNode::RightShift;
    nodes[index].links = (nodes[index].links & ~mask) | (u64{child} << TrackerNode::RightShift);
}

void BarrierTracker::SetParent(u32 index, u32 parent) {
    constexpr u64 mask = TrackerNode::IndexMask << TrackerNode::ParentShift;
    nodes[index].links =
        (nodes[index].links & ~mask) | (u64{parent} << TrackerNode::ParentShift);
}

} // namespace Vulkan
