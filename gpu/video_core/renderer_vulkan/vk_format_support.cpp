/*
 * Records what the device can do with each Vulkan format and answers support questions from that
 * record. Query or Insert has to put a format in the table before its features are looked up,
 * because the lookup asserts on a missing entry. The support check, the choice of a substitute and
 * the warnings about guest formats all go through that one lookup, so they agree on what counts as
 * supported.
 */
#include <array>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_format_support.h"

namespace Vulkan {

namespace {

struct Substitution {
    vk::Format asked;
    std::array<vk::Format, 2> candidates; // Undefined ends the list
};

// Candidates are tried from left to right, so D16S8 goes to D24S8 before D32S8. Each candidate
// needs its own entry in the table, since it is looked up when the asked format falls short.
constexpr std::array Substitutions{
    Substitution{vk::Format::eR8G8Srgb, {vk::Format::eR8G8Unorm, vk::Format::eUndefined}},
    Substitution{vk::Format::eR8Srgb, {vk::Format::eR8Unorm, vk::Format::eUndefined}},
    Substitution{vk::Format::eD16UnormS8Uint,
                 {vk::Format::eD24UnormS8Uint, vk::Format::eD32SfloatS8Uint}},
};

void WarnRows(const FormatSupportTable& table, std::span<const GuestFormatRow> rows,
              const char* kind, const char* first_name, const char* second_name) {
    for (const GuestFormatRow& row : rows) {
        if (table.IsFormatSupported(row.vk_format, row.flags)) {
            continue;
        }
        // The missing features are the wanted bits the device lacks: wanted 0b110 with 0b010
        // offered reports 0b100.
        LOG_WARNING(Render_Vulkan,
                    "{} format {}={}, {}={} is not fully supported (vk_format={}, missing "
                    "features={})",
                    kind, first_name, row.first, second_name, row.second,
                    vk::to_string(row.vk_format),
                    vk::to_string(row.flags & ~table.GetFormatFeatureFlags(row.vk_format)));
    }
}

} // namespace

void FormatSupportTable::Query(vk::PhysicalDevice physical_device,
                               std::span<const vk::Format> formats) {
    for (const vk::Format format : formats) {
        // Skips repeats within the list as well as formats already recorded by an earlier Query or
        // Insert.
        if (table.contains(format)) {
            continue;
        }
        vk::FormatProperties3 properties3;
        vk::FormatProperties2 properties2;
        // The driver fills properties3 through this chain; properties2 itself is not kept.
        properties2.pNext = &properties3;
        physical_device.getFormatProperties2(format, &properties2);
        properties3.pNext = nullptr;
        table.emplace(format, properties3);
    }
}

void FormatSupportTable::Insert(vk::Format format, const vk::FormatProperties3& properties) {
    // Unlike Query, this replaces an entry that already exists.
    table.insert_or_assign(format, properties);
}

vk::FormatFeatureFlags2 FormatSupportTable::GetFormatFeatureFlags(vk::Format format) const {
    const auto it = table.find(format);
    ASSERT_MSG(it != table.end(), "Properties of format {} have not been queried.",
               vk::to_string(format));
    // A feature found in either set counts, so one mask can ask for image or buffer use.
    // Linear-tiling features are left out.
    return it->second.optimalTilingFeatures | it->second.bufferFeatures;
}

bool FormatSupportTable::IsFormatSupported(vk::Format format,
                                           vk::FormatFeatureFlags2 wanted) const {
    // Tested before the lookup, so Undefined needs no entry in the table.
    if (format == vk::Format::eUndefined) {
        return true;
    }
    return (GetFormatFeatureFlags(format) & wanted) == wanted;
}

vk::Format FormatSupportTable::GetSupportedFormat(vk::Format format,
                                                  vk::FormatFeatureFlags2 wanted) const {
    if (IsFormatSupported(format, wanted)) {
        return format;
    }
    for (const Substitution& substitution : Substitutions) {
        if (substitution.asked != format) {
            continue;
        }
        for (const vk::Format candidate : substitution.candidates) {
            if (candidate != vk::Format::eUndefined && IsFormatSupported(candidate, wanted)) {
                return candidate;
            }
        }
    }
    // An unsupported format also ends up here when no candidate fits, so the return value alone
    // does not prove support.
    return format;
}

void FormatSupportTable::WarnUnsupported(std::span<const GuestFormatRow> surface_rows,
                                         std::span<const GuestFormatRow> depth_rows) const {
    // Saves walking both tables when warnings would not be logged.
    if (!Common::Log::ShouldLog(spdlog::level::warn)) {
        return;
    }
    WarnRows(*this, surface_rows, "Surface", "data_format", "number_format");
    WarnRows(*this, depth_rows, "Depth", "z_format", "stencil_format");
}

} // namespace Vulkan
