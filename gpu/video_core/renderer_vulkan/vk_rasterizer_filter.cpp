// Fixed-function passes: draws the guest GPU carries out with its colour
// and depth back ends instead of shaders (fast-clear elimination, MSAA
// resolve, FMask decompression, depth-stencil copies through render
// overrides) and draws without a primitive type. FilterDrawPasses decides
// from the registers alone; FilterDraw decides the same and does the work.
#include <fmt/format.h>

#include "common/logging/log.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan {
namespace vk_rasterizer_filter {

using BindingType = VideoCore::TextureCache::BindingType;

// CB_COLOR_CONTROL MODE.
constexpr u32 ModeDisabled = 0;
constexpr u32 ModeEliminateFastClear = 2;
constexpr u32 ModeResolve = 3;
constexpr u32 ModeFmaskDecompress = 5;

// DB_RENDER_OVERRIDE.
constexpr u32 ForceZDirty = 27;
// For each aspect, the dirty and the valid bit must both be set before Decide sees a copy.
constexpr u32 ForceStencilDirty = 28;
constexpr u32 ForceZValid = 29;
constexpr u32 ForceStencilValid = 30;

// Guest addresses have 40 bits.
constexpr u64 GuestAddressEnd = u64{1} << 40;

// Draw is the one value that lets the draw go on; the others replace or drop it.
enum class Pass { Draw, EliminateFastClear, FmaskDecompress, Resolve, NoPrimitive, Override };

// The default is a normal draw. The two flags are set only along with Pass::Override and tell
// which aspects asked for the copy.
struct Decision {
    Pass pass = Pass::Draw;
    bool depth = false;
    bool stencil = false;
};

u32 ColorMode(const AmdGpu::Regs& regs) {
    return Bits(regs.reg_array[Reg::CbColorControl], 4, 3);
}

// Depends on the registers alone and changes nothing, so both filter methods reach the same answer
// for the same registers. The order sets the priority: the three colour modes come before the
// primitive test, so a resolve with primitive type 0 is still a resolve.
Decision Decide(const AmdGpu::Regs& regs) {
    switch (ColorMode(regs)) {
    case ModeEliminateFastClear:
        return {Pass::EliminateFastClear};
    case ModeFmaskDecompress:
        return {Pass::FmaskDecompress};
    case ModeResolve:
        return {Pass::Resolve};
    default:
        break;
    }
    if (regs.reg_array[Reg::VgtPrimitiveType] == 0) {
        return {Pass::NoPrimitive};
    }
    // Depth-stencil overrides count only while the colour mode is disabled; the remaining modes
    // are normal draws.
    if (ColorMode(regs) != ModeDisabled) {
        return {};
    }
    const u32 render_override = regs.reg_array[Reg::DbRenderOverride];
    const AmdGpu::DepthBuffer& db = regs.depth_buffer;
    // A copy needs a valid format and two different, non-zero addresses. With equal addresses the
    // surface would be copied onto itself, so that case stays a normal draw.
    const bool depth = Bit(render_override, ForceZDirty) && Bit(render_override, ForceZValid) &&
                       db.z_read_base != 0 &&
                       db.GetZFormat() != AmdGpu::DepthBuffer::ZFormat::Invalid &&
                       db.z_write_base != 0 && db.z_read_base != db.z_write_base;
    const bool stencil =
        Bit(render_override, ForceStencilDirty) && Bit(render_override, ForceStencilValid) &&
        db.stencil_read_base != 0 &&
        db.GetStencilFormat() != AmdGpu::DepthBuffer::StencilFormat::Invalid &&
        db.stencil_write_base != 0 && db.stencil_read_base != db.stencil_write_base;
    if (depth || stencil) {
        return {Pass::Override, depth, stencil};
    }
    return {};
}

// The target's byte address: with linear-general addressing the view
// register holds the low address bits.
u64 TargetAddress(const AmdGpu::ColorBuffer& buffer) {
    // For example, an address of 0x12300 with 0x40 in the low view bits gives 0x12340.
    u64 address = buffer.Address();
    if (buffer.LinearGeneral()) {
        address |= buffer.view & 0xFF;
    }
    return address;
}

// Addresses a game writes into the registers are checked before a lookup.
bool UsableAddress(u64 address) {
    // Zero means that no surface is bound; values from 2^40 upwards lie outside the guest's
    // address space.
    return address != 0 && address < GuestAddressEnd;
}

// The extent hint must come from the same target slot as the buffer.
VideoCore::TextureCache::ImageDesc ColorDesc(const AmdGpu::ColorBuffer& buffer,
                                             AmdGpu::CbDbExtent extent) {
    return {VideoCore::ImageInfo{buffer, extent}, VideoCore::ImageViewInfo{buffer},
            BindingType::RenderTarget};
}

VideoCore::SubresourceRange ViewRange(const VideoCore::ImageViewInfo& view) {
    return {{view.base_level, view.base_layer}, {view.level_count, view.layer_count}};
}

} // namespace vk_rasterizer_filter

// Returns true when the draw should go ahead. It touches no image, records nothing and logs
// nothing, so it can be asked before FilterDraw does the work.
bool VulkanRasterizer::FilterDrawPasses() const {
    return vk_rasterizer_filter::Decide(DrawRegs()).pass == vk_rasterizer_filter::Pass::Draw;
}

// Returns true when the caller must carry on with the draw, and false when the pass was done here
// or dropped. False does not promise that work was recorded: the helpers return early when an
// image or address is missing.
bool VulkanRasterizer::FilterDraw() {
    using namespace vk_rasterizer_filter;
    const Decision decision = Decide(DrawRegs());
    switch (decision.pass) {
    case Pass::Draw:
        return true;
    case Pass::EliminateFastClear:
        EliminateFastClear();
        return false;
    case Pass::FmaskDecompress:
        LOG_TRACE(Render_Vulkan, "FMask decompression pass skipped");
        // Nothing is decompressed; the marker only leaves a trace of the pass in the command
        // stream.
        ScopedMarkerInsert("FmaskDecompress", false);
        return false;
    case Pass::Resolve:
        LOG_TRACE(Render_Vulkan, "Resolve pass");
        Resolve();
        return false;
    case Pass::NoPrimitive:
        LOG_TRACE(Render_Vulkan, "Primitive type 'None' skipped");
        ScopedMarkerInsert("PrimitiveTypeNone", false);
        return false;
    case Pass::Override:
        LOG_TRACE(Render_Vulkan, "Performing depth-stencil override copy");
        DepthStencilCopy(decision.depth, decision.stencil);
        return false;
    }
    // Not reached for the named Pass values, since each case returns.
    return true;
}

// Turns a fast clear that exists only as metadata into a real clear of the image. Only colour
// target 0 is handled, and the draw itself is dropped even if this returns early.
void VulkanRasterizer::EliminateFastClear() {
    using namespace vk_rasterizer_filter;
    const AmdGpu::Regs& regs = DrawRegs();
    const AmdGpu::ColorBuffer& buffer = regs.color_buffers[0];
    if (buffer.base_address == 0 || buffer.GetDataFormat() == AmdGpu::DataFormat::FormatInvalid ||
        !buffer.FastClear()) {
        return;
    }
    VideoCore::TextureCache::ImageDesc desc = ColorDesc(buffer, regs.cb_extent_hints[0]);
    const Common::SlotId id = texture_cache.FindImage(desc, false);
    if (!id) {
        return;
    }
    texture_cache.FindRenderTarget(id, desc);
    const u64 cmask = buffer.CmaskAddress();
    // The steps that can give up come before this call, so the metadata is asked only once there
    // is an image to clear. A false result means that these slices have no clear to carry out.
    if (!texture_cache.TakeSurfaceMetaClear(cmask, buffer.SliceStart(), buffer.SliceMax())) {
        return;
    }
    // The reference is taken after the lookups, which could otherwise leave it dangling.
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    const vk::ClearValue clear{LiverpoolToVK::ColorBufferClearValue(buffer)};
    ScopeMarkerBegin(
        fmt::format("EliminateFastClear:MRT={:#x}:M={:#x}", TargetAddress(buffer), cmask), false);
    // Clears just the levels and layers of the target's view, with the colour taken from the
    // buffer's registers.
    runtime.ClearImage(&image, vk_rasterizer_filter::ViewRange(desc.view_info), clear);
    ScopeMarkerEnd(false);
}

// Target 0 is the multisampled source and target 1 the destination. Both addresses are checked
// before the first lookup, so a bad destination does not cause a source image to be looked up.
void VulkanRasterizer::Resolve() {
    using namespace vk_rasterizer_filter;
    const AmdGpu::Regs& regs = DrawRegs();
    const AmdGpu::ColorBuffer& source_buffer = regs.color_buffers[0];
    const AmdGpu::ColorBuffer& dest_buffer = regs.color_buffers[1];
    const u64 source_address = TargetAddress(source_buffer);
    const u64 dest_address = TargetAddress(dest_buffer);
    if (!UsableAddress(source_address) || !UsableAddress(dest_address)) {
        LOG_WARNING(Render_Vulkan, "Resolve from {:#x} to {:#x} skipped: no target there",
                    source_address, dest_address);
        return;
    }
    VideoCore::TextureCache::ImageDesc source_desc =
        ColorDesc(source_buffer, regs.cb_extent_hints[0]);
    VideoCore::TextureCache::ImageDesc dest_desc = ColorDesc(dest_buffer, regs.cb_extent_hints[1]);
    const Common::SlotId source_id = texture_cache.FindImage(source_desc, true);
    if (!source_id) {
        return;
    }
    VideoCore::Image& source = texture_cache.GetImage(source_id);
    texture_cache.TouchImage(source);
    const Common::SlotId dest_id = texture_cache.FindImage(dest_desc, true);
    if (!dest_id) {
        return;
    }
    // The second lookup may have grown the slot store: look the source up again.
    VideoCore::Image& source_image = texture_cache.GetImage(source_id);
    // GetImage takes an existing id, so fetching the destination after the source keeps both
    // references usable for the resolve.
    VideoCore::Image& dest = texture_cache.GetImage(dest_id);
    texture_cache.TouchImage(dest);
    ScopeMarkerBegin(fmt::format("Resolve:MRT0={:#x}:MRT1={:#x}", source_address, dest_address),
                     false);
    // Each side uses the range of its own view, so source and destination may start at different
    // levels or layers.
    runtime.ResolveImage(&source_image, &dest,
                         vk_rasterizer_filter::ViewRange(source_desc.view_info),
                         vk_rasterizer_filter::ViewRange(dest_desc.view_info));
    ScopeMarkerEnd(false);
}

void VulkanRasterizer::DepthStencilCopy(bool depth, bool stencil) {
    using namespace vk_rasterizer_filter;
    // Either flag copies the whole depth-stencil image.
    (void)depth;
    (void)stencil;
    const AmdGpu::Regs& regs = DrawRegs();
    const AmdGpu::DepthBuffer& buffer = regs.depth_buffer;
    const AmdGpu::DepthView view{regs.reg_array[Reg::DbDepthView]};
    const AmdGpu::DepthControl control{regs.reg_array[Reg::DbDepthControl]};
    // The registers hold addresses in units of 256 bytes. Widening to 64 bits before the shift
    // keeps the top 8 bits, which a 32-bit shift would drop: 0x80000000 becomes 0x8000000000.
    const u64 htile = u64{regs.reg_array[Reg::DbHtileDataBase]} << 8;
    const u64 depth_read = u64{buffer.z_read_base} << 8;
    const u64 stencil_read = u64{buffer.stencil_read_base} << 8;
    const u64 depth_write = u64{buffer.z_write_base} << 8;
    const u64 stencil_write = u64{buffer.stencil_write_base} << 8;
    // The images stand at the depth addresses; without them there is nothing to copy.
    if (!UsableAddress(depth_read) || !UsableAddress(depth_write)) {
        // A stencil-only override also ends here when the depth addresses are unusable. The
        // stencil addresses computed above serve only the marker text.
        LOG_WARNING(Render_Vulkan,
                    "Depth-stencil copy from {:#x} to {:#x} skipped: no depth surface there",
                    depth_read, depth_write);
        return;
    }
    const u32 first = view.SliceStart();
    const u32 last = view.SliceMax();
    // Both ends are inclusive. The layer count below is unsigned, so slices 3 to 1 would wrap to a
    // huge number instead of giving an empty range.
    if (last < first) {
        LOG_WARNING(Render_Vulkan, "Depth-stencil copy of slices {} to {} skipped", first, last);
        return;
    }
    // Builds the source (false) or destination (true) description from the same registers; only
    // the `write` flag differs. The last slice is inclusive, so the image needs SliceMax + 1
    // layers, counted from slice 0.
    const auto describe = [&](bool write) {
        return VideoCore::TextureCache::ImageDesc{
            VideoCore::ImageInfo{buffer, view.SliceMax() + 1, htile, regs.db_extent_hint, write},
            VideoCore::ImageViewInfo{buffer, view, control}, BindingType::DepthTarget};
    };
    VideoCore::TextureCache::ImageDesc source_desc = describe(false);
    VideoCore::TextureCache::ImageDesc dest_desc = describe(true);
    const Common::SlotId source_id = texture_cache.FindImage(source_desc, false);
    if (!source_id) {
        return;
    }
    // The reference is used at once and not kept, because the next lookup may move the stored
    // images; the source is fetched again by id further down.
    texture_cache.TouchImage(texture_cache.GetImage(source_id));
    const Common::SlotId dest_id = texture_cache.FindImage(dest_desc, false);
    if (!dest_id) {
        return;
    }
    VideoCore::Image& source = texture_cache.GetImage(source_id);
    VideoCore::Image& dest = texture_cache.GetImage(dest_id);
    texture_cache.TouchImage(dest);
    // Covers level 0 and the viewed slices, and applies to both images: slices 2 to 5 give base
    // layer 2 and 4 layers.
    const VideoCore::SubresourceRange range{{0, first}, {1, last - first + 1}};
    ScopeMarkerBegin(fmt::format("DepthStencilCopy:DR={:#x}:SR={:#x}:DW={:#x}:SW={:#x}",
                                 depth_read, stencil_read, depth_write, stencil_write),
                     false);
    runtime.CopyDepthStencil(&source, &dest, range);
    ScopeMarkerEnd(false);
}

} // namespace Vulkan
