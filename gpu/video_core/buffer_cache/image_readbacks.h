// What the buffer cache asks of the texture cache before it reads or writes
// guest memory: that pending readbacks of images over a range are complete,
// so that the memory is current.
#pragma once

#include "common/types.h"

namespace VideoCore {

// Who asks; shown in the texture cache's readback statistics.
enum class ReadbackSource : u32 {
    BufferObtain = 1,
    BufferForImage = 2,
    BufferUpload = 3,
    CpuWrite = 4,
    CpuRead = 5,
    ImageDownload = 6,
    GpuPartialWrite = 7,
    ImageRefresh = 8,
    CacheCleanup = 9,
    ImageFree = 10,
};

class ImageReadbacks {
public:
    // Completes the readbacks of images overlapping [address, address + size);
    // true when there was one.
    virtual bool ResolveReadbacks(u64 address, u64 size, bool gpu_thread,
                                  ReadbackSource source) = 0;

protected:
    ~ImageReadbacks() = default;
};

} // namespace VideoCore
