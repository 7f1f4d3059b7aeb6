/*
 * Backs the array with private anonymous pages, which the kernel hands out zeroed; the release
 * must pass the same size as the reservation.
 */
#include "common/reserved_array.h"

#include <new>

#include <sys/mman.h>

namespace Common::Detail {

void* ReserveZeroed(std::size_t bytes) {
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc{};
    }
    return memory;
}

void ReleaseReserved(void* memory, std::size_t bytes) {
    munmap(memory, bytes);
}

} // namespace Common::Detail
