// What the buffer cache uses of the texture cache: that pending readbacks of
// images over a range are complete, so that guest memory is current before
// the buffer cache reads or writes it; and, for texel buffers, the images and
// metadata surfaces registered over guest memory, with the re-tiling of an
// image into a buffer in guest layout.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "common/enum_names.h"
#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

class Buffer;
class Image;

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

class TextureCacheServices {
public:
    // Metadata surfaces of render and depth targets, by guest address.
    enum class MetaType : u32 {
        CMask = 0,
        FMask = 1,
        HTile = 2,
    };
    struct MetaDataInfo {
        MetaType type;
        u32 clear_value;
    };

    // Completes the readbacks of images overlapping [address, address + size);
    // true when there was one.
    virtual bool ResolveReadbacks(u64 address, u64 size, bool gpu_thread,
                                  ReadbackSource source) = 0;

    // The metadata surface recorded at `address`, if any.
    virtual std::optional<MetaDataInfo> FindSurfaceMeta(u64 address) = 0;
    // Bumped by every image registration and unregistration.
    virtual u64 Generation() const = 0;
    // The image that starts at `address` (of `size` bytes when several do);
    // with `gpu_modified_only` only a GPU-written, CPU-clean one. The invalid
    // id when there is none.
    virtual Common::SlotId FindImageFromRange(u64 address, u64 size, bool gpu_modified_only) = 0;
    virtual Image& GetImage(Common::SlotId id) = 0;
    // Marks the image used in the current collection tick.
    virtual void TouchImage(Image& image) = 0;
    // Records the copy of the listed levels of `image` into `output` at
    // `output_offset`, in the image's guest layout; false, with nothing
    // recorded, for a surface that cannot be converted.
    virtual bool TileImage(Image& image, std::span<const vk::BufferImageCopy> regions,
                           const Buffer* output, u64 output_offset) = 0;

protected:
    ~TextureCacheServices() = default;
};

} // namespace VideoCore

template <>
struct Common::EnumNameTable<VideoCore::TextureCacheServices::MetaType> {
    using enum VideoCore::TextureCacheServices::MetaType;
    static constexpr std::array entries{std::pair{CMask, std::string_view{"CMask"}},
                                        std::pair{FMask, std::string_view{"FMask"}},
                                        std::pair{HTile, std::string_view{"HTile"}}};
};
