// The watch counts of one 4 KiB guest page and the host protection they call for.
#pragma once

#include <limits>

#include "common/assert.h"
#include "common/types.h"
#include "core/memory.h"

namespace VideoCore {

struct PageState {
    // Watchers that must see CPU writes to the page.
    u16 write_watchers;
    // Watchers that must see CPU reads (and writes) of the page.
    u16 read_watchers;

    // Read watchers make the page inaccessible, write watchers read-only.
    Core::MemoryPermission Perms() const {
        if (read_watchers > 0) {
            return Core::MemoryPermission::None;
        }
        return write_watchers > 0 ? Core::MemoryPermission::Read
                                  : Core::MemoryPermission::ReadWrite;
    }

    // Adds (track) or removes one watcher of one kind; returns the new count.
    template <bool track, bool is_read>
    u32 AddDelta() {
        u16& count = is_read ? read_watchers : write_watchers;
        if constexpr (track) {
            // The counts are wider than any plausible number of watchers; a
            // wrap would silently drop protection.
            ASSERT_MSG(count != std::numeric_limits<u16>::max(), "Too many watchers");
            ++count;
        } else {
            ASSERT_MSG(count != 0, "Not enough watchers");
            --count;
        }
        return count;
    }
};

} // namespace VideoCore
