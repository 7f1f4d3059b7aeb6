// A large array of zeroed elements that is only reserved up front: the kernel
// commits its memory page by page as elements are first written, so tables
// indexed directly by guest address cost little until they are used.
#pragma once

#include <cstddef>

namespace Common {

namespace Detail {
// Throws std::bad_alloc when the address space cannot be had.
void* ReserveZeroed(std::size_t bytes);
void ReleaseReserved(void* memory, std::size_t bytes);
} // namespace Detail

template <typename T>
class ReservedArray {
public:
    explicit ReservedArray(std::size_t count_)
        : count{count_}, elements{static_cast<T*>(Detail::ReserveZeroed(count_ * sizeof(T)))} {}
    ~ReservedArray() {
        Detail::ReleaseReserved(elements, count * sizeof(T));
    }
    ReservedArray(const ReservedArray&) = delete;
    ReservedArray& operator=(const ReservedArray&) = delete;

    T& operator[](std::size_t index) {
        return elements[index];
    }
    const T& operator[](std::size_t index) const {
        return elements[index];
    }

private:
    std::size_t count;
    T* elements;
};

} // namespace Common
