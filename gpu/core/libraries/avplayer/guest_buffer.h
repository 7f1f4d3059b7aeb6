// The owner of one block of memory from the game's allocator: it gives the
// block back through the matching deallocate callback when it goes.
#pragma once

#include "common/types.h"
#include "core/libraries/avplayer/avplayer_types.h"

namespace Libraries::AvPlayer {

class GuestBuffer {
public:
    GuestBuffer() = default;
    // `memory` must outlive the buffer: the source keeps the one copy its
    // buffers point at.
    GuestBuffer(const AvPlayerMemAllocator& memory, void* address, u64 size, bool is_texture);
    ~GuestBuffer();

    GuestBuffer(GuestBuffer&& other) noexcept;
    // Releases the block this buffer held first.
    GuestBuffer& operator=(GuestBuffer&& other) noexcept;
    GuestBuffer(const GuestBuffer&) = delete;
    GuestBuffer& operator=(const GuestBuffer&) = delete;

    // Null for an empty or moved-from buffer.
    void* Address() const {
        return address;
    }
    u64 Size() const {
        return size;
    }
    bool IsTexture() const {
        return is_texture;
    }

private:
    void Release();

    const AvPlayerMemAllocator* memory = nullptr;
    void* address = nullptr;
    u64 size = 0;
    bool is_texture = false; // from allocate texture rather than allocate
};

} // namespace Libraries::AvPlayer
