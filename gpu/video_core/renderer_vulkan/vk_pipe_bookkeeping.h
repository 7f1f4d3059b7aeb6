// Bookkeeping that keeps work queued on the draw pipe consistent with guest
// memory: the guest ranges queued work will write, and the objects queued
// work points into. Both compare against the pipe's consumed position and
// belong to the command-processor thread.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "common/types.h"

namespace Vulkan {

class PendingGpuWrites {
public:
    // Queries between compactions.
    static constexpr u32 CompactInterval = 64;

    struct Entry {
        u64 begin;
        u64 end;
        u64 position; // the write is pending while the consumed position is below it
    };

    // Queued work up to `position` writes [address, address + size); merged
    // into the first entry it overlaps or touches. An empty range is ignored.
    void Note(u64 address, u64 size, u64 position) {
        if (size == 0) {
            return;
        }
        const u64 end = address + size;
        bool merged = false;
        for (Entry& entry : entries) {
            if (entry.end >= address && end >= entry.begin) {
                entry.begin = std::min(entry.begin, address);
                entry.end = std::max(entry.end, end);
                entry.position = position;
                merged = true;
                break;
            }
        }
        if (!merged) {
            entries.push_back({address, end, position});
        }
        lower = std::min(lower, address);
        upper = std::max(upper, end);
    }

    // Whether work not yet consumed writes into the range. Every
    // CompactInterval-th query that passes the bounds drops finished entries.
    bool Overlaps(u64 address, u64 size, u64 consumed) {
        if (entries.empty() || address >= upper || lower >= address + size) {
            return false;
        }
        if (++checks % CompactInterval == 0) {
            Compact(consumed);
            if (entries.empty()) {
                return false;
            }
        }
        for (const Entry& entry : entries) {
            if (entry.begin < address + size && address < entry.end && entry.position > consumed) {
                return true;
            }
        }
        return false;
    }

    const std::vector<Entry>& Entries() const {
        return entries;
    }
    // The hull of all entries: all ones and 0 when there are none.
    u64 Lower() const {
        return lower;
    }
    u64 Upper() const {
        return upper;
    }

private:
    void Compact(u64 consumed) {
        std::erase_if(entries, [consumed](const Entry& entry) { return entry.position <= consumed; });
        lower = ~u64{0};
        upper = 0;
        for (const Entry& entry : entries) {
            lower = std::min(lower, entry.begin);
            upper = std::max(upper, entry.end);
        }
    }

    std::vector<Entry> entries;
    u64 lower = ~u64{0};
    u64 upper = 0;
    u32 checks = 0;
};

// Keeps objects alive until the draw pipe has consumed the work that uses them.
class RetentionQueue {
public:
    void Retain(u64 position, std::shared_ptr<const void> object) {
        entries.push_back({position, std::move(object)});
    }
    // Releases, from the front, every entry whose position has been consumed.
    void Release(u64 consumed) {
        while (!entries.empty() && entries.front().position <= consumed) {
            entries.pop_front();
        }
    }
    std::size_t Size() const {
        return entries.size();
    }

private:
    struct Entry {
        u64 position;
        std::shared_ptr<const void> object;
    };
    std::deque<Entry> entries;
};

} // namespace Vulkan
