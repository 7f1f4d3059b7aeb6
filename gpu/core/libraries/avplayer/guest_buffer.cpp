/*
 * Gives one block of game memory back through its matching callback: the destructor and move
 * assignment both go through Release, and a null address marks a buffer with nothing to return.
 */
#include "core/libraries/avplayer/guest_buffer.h"

#include <utility>

namespace Libraries::AvPlayer {

GuestBuffer::GuestBuffer(const AvPlayerMemAllocator& memory_, void* address_, u64 size_,
                         bool is_texture_)
    : memory{&memory_}, address{address_}, size{size_}, is_texture{is_texture_} {}

GuestBuffer::~GuestBuffer() {
    Release();
}

GuestBuffer::GuestBuffer(GuestBuffer&& other) noexcept
    : memory{other.memory}, address{std::exchange(other.address, nullptr)}, size{other.size},
      is_texture{other.is_texture} {}

GuestBuffer& GuestBuffer::operator=(GuestBuffer&& other) noexcept {
    // Without this test a self-move would free the block the buffer is meant to keep.
    if (this != &other) {
        Release();
        memory = other.memory;
        address = std::exchange(other.address, nullptr);
        size = other.size;
        is_texture = other.is_texture;
    }
    return *this;
}

void GuestBuffer::Release() {
    if (address == nullptr) {
        return;
    }
    if (is_texture) {
        memory->deallocate_texture(memory->object_ptr, address);
    } else {
        memory->deallocate(memory->object_ptr, address);
    }
    // A second call then returns early.
    address = nullptr;
}

} // namespace Libraries::AvPlayer
