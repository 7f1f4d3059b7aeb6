// The guest surface- and depth-format tables of the guest-to-Vulkan
// translation, as the rows the format-support table checks.
#include <algorithm>
#include <vector>

#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_format_support.h"

namespace Vulkan {

namespace {

// Sizes the vector first, because transform writes through rows.begin() and does not grow it. Row
// i comes from info i, so the table order is kept, and an empty span gives an empty vector.
template <typename Info, typename Fields>
std::vector<GuestFormatRow> ToRows(std::span<const Info> infos, Fields fields) {
    std::vector<GuestFormatRow> rows(infos.size());
    std::ranges::transform(infos, rows.begin(), fields);
    return rows;
}

} // namespace

std::span<const GuestFormatRow> GuestSurfaceFormatRows() {
    // Built on the first call and kept until program exit, so the returned span stays valid and
    // later calls do no conversion.
    static const std::vector<GuestFormatRow> rows =
        ToRows(LiverpoolToVK::SurfaceFormats(), [](const LiverpoolToVK::SurfaceFormatInfo& info) {
            return GuestFormatRow{static_cast<u32>(info.data_format),
                                  static_cast<u32>(info.number_format), info.vk_format,
                                  vk::FormatFeatureFlags2{info.features}};
        });
    return rows;
}

std::span<const GuestFormatRow> GuestDepthFormatRows() {
    static const std::vector<GuestFormatRow> rows =
        ToRows(LiverpoolToVK::DepthFormats(), [](const LiverpoolToVK::DepthFormatInfo& info) {
            // The two generic format slots hold the depth and stencil formats here, where a
            // surface row holds the data and number formats.
            return GuestFormatRow{static_cast<u32>(info.z_format),
                                  static_cast<u32>(info.stencil_format), info.vk_format,
                                  vk::FormatFeatureFlags2{info.features}};
        });
    return rows;
}

} // namespace Vulkan
