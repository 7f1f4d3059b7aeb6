// VideoCore::ReadbackQueue: image readbacks whose copies are recorded on the
// GPU and written into guest memory later, in the order they were queued.
// It keeps the entries and their byte count and answers which entries a
// guest range touches; the texture cache does the waiting, the page watches
// and the writing.
//
// Threads: no lock; the texture cache's readback mutex guards it.
#pragma once

#include <deque>

#include "common/types.h"

namespace VideoCore {

template <typename Staging>
class ReadbackQueue {
public:
    static constexpr u64 MaxEntries = 64;
    static constexpr u64 MaxPendingBytes = 64_MiB;
    // Pending readbacks up to this size spare CPU writers of their pages'
    // other bytes in stale mode.
    static constexpr u64 ByteRuleMaxBytes = 64_KiB;
    static constexpr u64 PageBytes = 4_KiB;

    struct Entry {
        u64 address;
        u64 size;
        u64 tick; // the GPU has copied the bytes once it passed this tick
        Staging staging;
        bool valid;   // still to be written back; cleared by cancellation
        bool watched; // its pages carry a watch
    };

    // True when the entry shares a 4 KiB page with [a, a + s).
    static bool OverlapsPages(const Entry& entry, u64 a, u64 s) {
        const u64 begin = entry.address & ~(PageBytes - 1);
        const u64 end = (entry.address + entry.size + PageBytes - 1) & ~(PageBytes - 1);
        return s != 0 && a < end && begin < a + s;
    }
    static bool OverlapsBytes(const Entry& entry, u64 a, u64 s) {
        return s != 0 && a < entry.address + entry.size && entry.address < a + s;
    }

    // True when one more readback of `size` bytes would pass the bounds.
    bool IsFullFor(u64 size) const {
        return entries.size() >= MaxEntries || size > MaxPendingBytes ||
               pending_bytes > MaxPendingBytes - size;
    }

    void Push(const Entry& entry) {
        entries.push_back(entry);
        pending_bytes += entry.size;
    }

    // The tick of the last valid, watched entry sharing a page with the
    // range, or nothing.
    bool FindLastWatched(u64 a, u64 s, u64& tick) const {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->valid && it->watched && OverlapsPages(*it, a, s)) {
                tick = it->tick;
                return true;
            }
        }
        return false;
    }

    // Drops the watch (`unwatch(entry)`) of small entries that share a page
    // with the range but none of its bytes; returns how many.
    template <typename Unwatch>
    u64 ReleaseNeighbours(u64 a, u64 s, Unwatch&& unwatch) {
        u64 released = 0;
        for (Entry& entry : entries) {
            if (entry.valid && entry.watched && entry.size <= ByteRuleMaxBytes &&
                OverlapsPages(entry, a, s) && !OverlapsBytes(entry, a, s)) {
                unwatch(entry);
                entry.watched = false;
                ++released;
            }
        }
        return released;
    }

    // Marks every valid entry sharing a page with the range as never to be
    // written; `unwatch(entry)` runs for those with a watch. Returns how many.
    template <typename Unwatch>
    u64 Cancel(u64 a, u64 s, Unwatch&& unwatch) {
        u64 canceled = 0;
        for (Entry& entry : entries) {
            if (entry.valid && OverlapsPages(entry, a, s)) {
                if (entry.watched) {
                    unwatch(entry);
                }
                entry.valid = false;
                ++canceled;
            }
        }
        return canceled;
    }

    // Pops entries from the front while `reached(tick)`, handing each to
    // `retire(entry)` first.
    template <typename Reached, typename Retire>
    void RetireReached(Reached&& reached, Retire&& retire) {
        while (!entries.empty() && reached(entries.front().tick)) {
            retire(entries.front());
            pending_bytes -= entries.front().size;
            entries.pop_front();
        }
    }

    u64 PendingBytes() const {
        return pending_bytes;
    }
    std::size_t Size() const {
        return entries.size();
    }
    const std::deque<Entry>& Entries() const {
        return entries;
    }

private:
    std::deque<Entry> entries; // ticks never decrease front to back
    u64 pending_bytes = 0;     // cancelled entries included until they retire
};

} // namespace VideoCore
