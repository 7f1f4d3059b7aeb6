// Guest buffers give their block back through the callback that matches how
// it was allocated, exactly once, whatever moves happened on the way.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/avplayer/guest_buffer.h"

namespace {

using Libraries::AvPlayer::AvPlayerMemAllocator;
using Libraries::AvPlayer::GuestBuffer;

// Keeps the blocks handed to each release callback, in call order. Storing addresses instead of a
// count lets one comparison catch the wrong callback, the wrong block and a second release.
struct Releases {
    std::vector<void*> ordinary;
    std::vector<void*> texture;
};

// The returned callbacks hold the address of `releases` as their object, so it must outlive the
// buffers built from them. The lambdas capture nothing, which lets them convert to plain function
// pointers. Both allocation callbacks return null because these tests hand the buffers their
// addresses directly.
AvPlayerMemAllocator CountingCallbacks(Releases& releases) {
    return {
        &releases,
        [](void*, u32, u32) -> void* { return nullptr; },
        [](void* object, void* memory) {
            static_cast<Releases*>(object)->ordinary.push_back(memory);
        },
        [](void*, u32, u32) -> void* { return nullptr; },
        [](void* object, void* memory) {
            static_cast<Releases*>(object)->texture.push_back(memory);
        },
    };
}

void* Block(uptr address) {
    return reinterpret_cast<void*>(address);
}

TEST(GuestBuffer, ReleaseTable) {
    struct Case {
        const char* name;
        void* address;
        bool is_texture;
        std::vector<void*> ordinary;
        std::vector<void*> texture;
    };
    const Case cases[] = {
        {"null address", nullptr, false, {}, {}},
        {"null texture address", nullptr, true, {}, {}},
        {"ordinary", Block(0x1000), false, {Block(0x1000)}, {}},
        {"texture", Block(0x2000), true, {}, {Block(0x2000)}},
    };
    for (const Case& test : cases) {
        Releases releases;
        const AvPlayerMemAllocator memory = CountingCallbacks(releases);
        { GuestBuffer buffer{memory, test.address, 4096, test.is_texture}; }
        // The braces above have already ended the buffer's life, so its destructor has run before
        // the lists are compared.
        EXPECT_EQ(releases.ordinary, test.ordinary) << test.name;
        EXPECT_EQ(releases.texture, test.texture) << test.name;
    }
}

TEST(GuestBuffer, MovesCarryTheBlockAndOverwritingReleasesTheOldOne) {
    Releases releases;
    const AvPlayerMemAllocator memory = CountingCallbacks(releases);
    {
        GuestBuffer first{memory, Block(0x1000), 32768, false};
        GuestBuffer moved{std::move(first)};
        EXPECT_EQ(first.Address(), nullptr);
        EXPECT_EQ(moved.Address(), Block(0x1000));
        EXPECT_EQ(moved.Size(), 32768u);

        GuestBuffer texture{memory, Block(0x2000), 3133440, true};
        moved = std::move(texture); // the ordinary block goes back now
        // Checked while the buffers are still in scope, so the entry can come from the move
        // assignment alone and not from a destructor.
        EXPECT_EQ(releases.ordinary, std::vector<void*>{Block(0x1000)});
        EXPECT_TRUE(releases.texture.empty());
        EXPECT_TRUE(moved.IsTexture());
        EXPECT_EQ(texture.Address(), nullptr);

        GuestBuffer empty;
        empty = std::move(moved);
        EXPECT_EQ(empty.Address(), Block(0x2000));
    }
    // Four buffers have now been destroyed, but just `empty` still held a block. One entry per
    // list shows that the moved-from ones released nothing.
    EXPECT_EQ(releases.ordinary, std::vector<void*>{Block(0x1000)});
    EXPECT_EQ(releases.texture, std::vector<void*>{Block(0x2000)});
}

} // namespace
