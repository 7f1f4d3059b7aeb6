/*
 * Decides whether one host format can be viewed as another by comparing bit masks of classes. A
 * constant array pairs each format with its mask, a map built from that array serves the lookups,
 * and the one public function tests whether the right mask is contained in the left. Uncompressed
 * colour formats are classed by texel size alone, so eR8G8B8A8Unorm and eR32Sfloat share Bits32.
 * Each depth or stencil format has a class of its own and so shares none with colour formats of
 * equal size. Block-compressed rows carry two bits, one for the compression family and one for the
 * block size.
 */
#include <unordered_map>
#include <utility>

#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/format_compatibility.h"

namespace VideoCore {

namespace {

using enum CompatibilityClass;

// Undefined, every core format up to BC7, and the extension formats the
// substitutes and guest formats use.
constexpr std::pair<vk::Format, CompatibilityClass> FormatClasses[] = {
    {vk::Format::eUndefined, None},
    {vk::Format::eR4G4UnormPack8, Bits8},
    {vk::Format::eR4G4B4A4UnormPack16, Bits16},
    {vk::Format::eB4G4R4A4UnormPack16, Bits16},
    {vk::Format::eR5G6B5UnormPack16, Bits16},
    {vk::Format::eB5G6R5UnormPack16, Bits16},
    {vk::Format::eR5G5B5A1UnormPack16, Bits16},
    {vk::Format::eB5G5R5A1UnormPack16, Bits16},
    {vk::Format::eA1R5G5B5UnormPack16, Bits16},
    {vk::Format::eR8Unorm, Bits8},
    {vk::Format::eR8Snorm, Bits8},
    {vk::Format::eR8Uscaled, Bits8},
    {vk::Format::eR8Sscaled, Bits8},
    {vk::Format::eR8Uint, Bits8},
    {vk::Format::eR8Sint, Bits8},
    {vk::Format::eR8Srgb, Bits8},
    {vk::Format::eR8G8Unorm, Bits16},
    {vk::Format::eR8G8Snorm, Bits16},
    {vk::Format::eR8G8Uscaled, Bits16},
    {vk::Format::eR8G8Sscaled, Bits16},
    {vk::Format::eR8G8Uint, Bits16},
    {vk::Format::eR8G8Sint, Bits16},
    {vk::Format::eR8G8Srgb, Bits16},
    {vk::Format::eR8G8B8Unorm, Bits24},
    {vk::Format::eR8G8B8Snorm, Bits24},
    {vk::Format::eR8G8B8Uscaled, Bits24},
    {vk::Format::eR8G8B8Sscaled, Bits24},
    {vk::Format::eR8G8B8Uint, Bits24},
    {vk::Format::eR8G8B8Sint, Bits24},
    {vk::Format::eR8G8B8Srgb, Bits24},
    {vk::Format::eB8G8R8Unorm, Bits24},
    {vk::Format::eB8G8R8Snorm, Bits24},
    {vk::Format::eB8G8R8Uscaled, Bits24},
    {vk::Format::eB8G8R8Sscaled, Bits24},
    {vk::Format::eB8G8R8Uint, Bits24},
    {vk::Format::eB8G8R8Sint, Bits24},
    {vk::Format::eB8G8R8Srgb, Bits24},
    {vk::Format::eR8G8B8A8Unorm, Bits32},
    {vk::Format::eR8G8B8A8Snorm, Bits32},
    {vk::Format::eR8G8B8A8Uscaled, Bits32},
    {vk::Format::eR8G8B8A8Sscaled, Bits32},
    {vk::Format::eR8G8B8A8Uint, Bits32},
    {vk::Format::eR8G8B8A8Sint, Bits32},
    {vk::Format::eR8G8B8A8Srgb, Bits32},
    {vk::Format::eB8G8R8A8Unorm, Bits32},
    {vk::Format::eB8G8R8A8Snorm, Bits32},
    {vk::Format::eB8G8R8A8Uscaled, Bits32},
    {vk::Format::eB8G8R8A8Sscaled, Bits32},
    {vk::Format::eB8G8R8A8Uint, Bits32},
    {vk::Format::eB8G8R8A8Sint, Bits32},
    {vk::Format::eB8G8R8A8Srgb, Bits32},
    {vk::Format::eA8B8G8R8UnormPack32, Bits32},
    {vk::Format::eA8B8G8R8SnormPack32, Bits32},
    {vk::Format::eA8B8G8R8UscaledPack32, Bits32},
    {vk::Format::eA8B8G8R8SscaledPack32, Bits32},
    {vk::Format::eA8B8G8R8UintPack32, Bits32},
    {vk::Format::eA8B8G8R8SintPack32, Bits32},
    {vk::Format::eA8B8G8R8SrgbPack32, Bits32},
    {vk::Format::eA2R10G10B10UnormPack32, Bits32},
    {vk::Format::eA2R10G10B10SnormPack32, Bits32},
    {vk::Format::eA2R10G10B10UscaledPack32, Bits32},
    {vk::Format::eA2R10G10B10SscaledPack32, Bits32},
    {vk::Format::eA2R10G10B10UintPack32, Bits32},
    {vk::Format::eA2R10G10B10SintPack32, Bits32},
    {vk::Format::eA2B10G10R10UnormPack32, Bits32},
    {vk::Format::eA2B10G10R10SnormPack32, Bits32},
    {vk::Format::eA2B10G10R10UscaledPack32, Bits32},
    {vk::Format::eA2B10G10R10SscaledPack32, Bits32},
    {vk::Format::eA2B10G10R10UintPack32, Bits32},
    {vk::Format::eA2B10G10R10SintPack32, Bits32},
    {vk::Format::eR16Unorm, Bits16},
    {vk::Format::eR16Snorm, Bits16},
    {vk::Format::eR16Uscaled, Bits16},
    {vk::Format::eR16Sscaled, Bits16},
    {vk::Format::eR16Uint, Bits16},
    {vk::Format::eR16Sint, Bits16},
    {vk::Format::eR16Sfloat, Bits16},
    {vk::Format::eR16G16Unorm, Bits32},
    {vk::Format::eR16G16Snorm, Bits32},
    {vk::Format::eR16G16Uscaled, Bits32},
    {vk::Format::eR16G16Sscaled, Bits32},
    {vk::Format::eR16G16Uint, Bits32},
    {vk::Format::eR16G16Sint, Bits32},
    {vk::Format::eR16G16Sfloat, Bits32},
    {vk::Format::eR16G16B16Unorm, Bits48},
    {vk::Format::eR16G16B16Snorm, Bits48},
    {vk::Format::eR16G16B16Uscaled, Bits48},
    {vk::Format::eR16G16B16Sscaled, Bits48},
    {vk::Format::eR16G16B16Uint, Bits48},
    {vk::Format::eR16G16B16Sint, Bits48},
    {vk::Format::eR16G16B16Sfloat, Bits48},
    {vk::Format::eR16G16B16A16Unorm, Bits64},
    {vk::Format::eR16G16B16A16Snorm, Bits64},
    {vk::Format::eR16G16B16A16Uscaled, Bits64},
    {vk::Format::eR16G16B16A16Sscaled, Bits64},
    {vk::Format::eR16G16B16A16Uint, Bits64},
    {vk::Format::eR16G16B16A16Sint, Bits64},
    {vk::Format::eR16G16B16A16Sfloat, Bits64},
    {vk::Format::eR32Uint, Bits32},
    {vk::Format::eR32Sint, Bits32},
    {vk::Format::eR32Sfloat, Bits32},
    {vk::Format::eR32G32Uint, Bits64},
    {vk::Format::eR32G32Sint, Bits64},
    {vk::Format::eR32G32Sfloat, Bits64},
    {vk::Format::eR32G32B32Uint, Bits96},
    {vk::Format::eR32G32B32Sint, Bits96},
    {vk::Format::eR32G32B32Sfloat, Bits96},
    {vk::Format::eR32G32B32A32Uint, Bits128},
    {vk::Format::eR32G32B32A32Sint, Bits128},
    {vk::Format::eR32G32B32A32Sfloat, Bits128},
    {vk::Format::eR64Uint, Bits64},
    {vk::Format::eR64Sint, Bits64},
    {vk::Format::eR64Sfloat, Bits64},
    {vk::Format::eR64G64Uint, Bits128},
    {vk::Format::eR64G64Sint, Bits128},
    {vk::Format::eR64G64Sfloat, Bits128},
    {vk::Format::eR64G64B64Uint, Bits192},
    {vk::Format::eR64G64B64Sint, Bits192},
    {vk::Format::eR64G64B64Sfloat, Bits192},
    {vk::Format::eR64G64B64A64Uint, Bits256},
    {vk::Format::eR64G64B64A64Sint, Bits256},
    {vk::Format::eR64G64B64A64Sfloat, Bits256},
    {vk::Format::eB10G11R11UfloatPack32, Bits32},
    {vk::Format::eE5B9G9R9UfloatPack32, Bits32},
    {vk::Format::eD16Unorm, D16},
    {vk::Format::eX8D24UnormPack32, D24},
    {vk::Format::eD32Sfloat, D32},
    {vk::Format::eS8Uint, S8},
    {vk::Format::eD16UnormS8Uint, D16S8},
    {vk::Format::eD24UnormS8Uint, D24S8},
    {vk::Format::eD32SfloatS8Uint, D32S8},
    {vk::Format::eBc1RgbUnormBlock, Bc1Rgb | Bits64},
    {vk::Format::eBc1RgbSrgbBlock, Bc1Rgb | Bits64},
    {vk::Format::eBc1RgbaUnormBlock, Bc1Rgba | Bits64},
    {vk::Format::eBc1RgbaSrgbBlock, Bc1Rgba | Bits64},
    {vk::Format::eBc2UnormBlock, Bc2 | Bits128},
    {vk::Format::eBc2SrgbBlock, Bc2 | Bits128},
    {vk::Format::eBc3UnormBlock, Bc3 | Bits128},
    {vk::Format::eBc3SrgbBlock, Bc3 | Bits128},
    {vk::Format::eBc4UnormBlock, Bc4 | Bits64},
    {vk::Format::eBc4SnormBlock, Bc4 | Bits64},
    {vk::Format::eBc5UnormBlock, Bc5 | Bits128},
    {vk::Format::eBc5SnormBlock, Bc5 | Bits128},
    {vk::Format::eBc6HUfloatBlock, Bc6h | Bits128},
    {vk::Format::eBc6HSfloatBlock, Bc6h | Bits128},
    {vk::Format::eBc7UnormBlock, Bc7 | Bits128},
    {vk::Format::eBc7SrgbBlock, Bc7 | Bits128},
    {vk::Format::eR10X6UnormPack16, Bits16},
    {vk::Format::eR10X6G10X6Unorm2Pack16, Bits32},
    {vk::Format::eR12X4UnormPack16, Bits16},
    {vk::Format::eR12X4G12X4Unorm2Pack16, Bits32},
    {vk::Format::eA4R4G4B4UnormPack16, Bits16},
    {vk::Format::eA4B4G4R4UnormPack16, Bits16},
};
// Fixes the row count at compile time, so a row added or lost by accident stops the build; a
// deliberate change has to update the number too. It counts rows only and does not notice a format
// listed twice.
static_assert(std::size(FormatClasses) == 153);

// Built during static initialisation, so code that runs in another file's static initialisers must
// not count on it being filled. If a format appeared in two rows, the map would keep the first and
// ignore the second. The map is const and only searched afterwards, so lookups need no lock.
const std::unordered_map<vk::Format, CompatibilityClass> format_class_table{
    std::begin(FormatClasses), std::end(FormatClasses)};

} // namespace

// The order of the arguments matters. With lhs eBc1RgbaUnormBlock (Bc1Rgba | Bits64 = 2048 + 128 =
// 2176) and rhs eR16G16B16A16Sfloat (Bits64 = 128), 128 & ~2176 is 0 and the answer is true.
// Swapped, 2176 & ~128 leaves 2048, the family bit, and the answer is false. Two families of equal
// block size fail both ways, as eBc1RgbaUnormBlock and eBc4UnormBlock do, since each has a family
// bit that the other lacks.
bool IsVulkanFormatCompatible(vk::Format lhs, vk::Format rhs) {
    // Has to come before the lookup: it is what makes a format missing from the table compatible
    // with itself. It also spares the common case of equal formats two hash lookups.
    if (lhs == rhs) {
        return true;
    }
    const auto lhs_entry = format_class_table.find(lhs);
    const auto rhs_entry = format_class_table.find(rhs);
    // An unlisted format has no known classes, so any pairing of it with a different format is
    // refused. To let a new format take part in views, give it a row in the array.
    if (lhs_entry == format_class_table.end() || rhs_entry == format_class_table.end()) {
        return false;
    }
    const u32 lhs_classes = static_cast<u32>(lhs_entry->second);
    const u32 rhs_classes = static_cast<u32>(rhs_entry->second);
    // Keeps the bits of rhs that lhs lacks; a single one left over means no. eUndefined has an
    // empty mask, so as rhs it passes for every listed lhs, while as lhs it passes for nothing but
    // itself.
    return (rhs_classes & ~lhs_classes) == 0;
}

} // namespace VideoCore
