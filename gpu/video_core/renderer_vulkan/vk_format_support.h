// Which format features the physical device offers for every Vulkan format
// the system can produce, recorded once at device bring-up, and the answers
// drawn from that record: feature masks, support checks and substitutes.
// Read-only after it is built, so any thread may query it without locking.
#pragma once

#include <span>
#include <unordered_map>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// One row of a guest-format table: the two guest enumerations that identify
// it (data and number format, or depth and stencil format), its Vulkan
// format and the features wanted for it.
struct GuestFormatRow {
    u32 first;
    u32 second;
    vk::Format vk_format;
    vk::FormatFeatureFlags2 flags;
};

class FormatSupportTable {
public:
    // Asks the device once for every distinct format of `formats`.
    void Query(vk::PhysicalDevice physical_device, std::span<const vk::Format> formats);
    void Insert(vk::Format format, const vk::FormatProperties3& properties);

    // Optimal-tiling features OR buffer features. A format that was never
    // queried is an internal error.
    vk::FormatFeatureFlags2 GetFormatFeatureFlags(vk::Format format) const;
    // Undefined is always supported; otherwise every wanted bit must be set.
    bool IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 wanted) const;
    // The format itself when supported, else its first supported substitute,
    // else the format unchanged.
    vk::Format GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 wanted) const;

    // Warns about each guest format whose Vulkan format lacks wanted features.
    void WarnUnsupported(std::span<const GuestFormatRow> surface_rows,
                         std::span<const GuestFormatRow> depth_rows) const;

private:
    std::unordered_map<vk::Format, vk::FormatProperties3> table;
};

// The guest surface- and depth-format tables the device is asked about.
std::span<const GuestFormatRow> GuestSurfaceFormatRows();
std::span<const GuestFormatRow> GuestDepthFormatRows();

} // namespace Vulkan
