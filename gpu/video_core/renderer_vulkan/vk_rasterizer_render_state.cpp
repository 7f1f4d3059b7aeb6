// Render-state preparation: the colour and depth targets of a draw, found
// through per-slot memos and a small shared table before the texture cache,
// the G-buffer and scene hooks, the render-pass begin signature and the
// squaring-pass decision.
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/runtime.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_draw_registers.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace {

// The kind is the first word of each key, so a colour and a depth key in the shared table can
// never compare equal, whatever registers follow.
constexpr u32 ColorKeyKind = 1;
constexpr u32 DepthKeyKind = 2;
// The depth target uses the index just past the colour slots, both in target_memos and in the
// views of the begin signature.
constexpr u32 DepthMemo = VulkanRasterizer::MaxColorTargets;
// The standard 64-bit FNV parameters, applied by TargetTableIndex to whole words instead of single
// bytes.
constexpr u64 FnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr u64 FnvPrime = 0x100000001b3ull;

// DB_RENDER_OVERRIDE and DB_RENDER_CONTROL bits the depth-stencil use reads.
constexpr u32 ForceZLimitSummShift = 19;
constexpr u32 ForceZDirty = 27;
constexpr u32 ForceStencilDirty = 28;
constexpr u32 ForceZValid = 29;
constexpr u32 ForceStencilValid = 30;
constexpr u32 ResummarizeEnable = 4;

// CB_COLOR_CONTROL and CB_COLORn_INFO fields.
constexpr u32 DegammaEnable = 3;
constexpr u32 ColorInfoBlendBypass = 16;
constexpr u32 BlendEnable = 30;

// A scene draw this small is a full-screen pass.
constexpr u32 SmallDrawIndices = 6;

// Keys are compared by their length and hashed in whole words: only the
// words a key of either kind reaches need to start as zero.
class KeyWriter {
public:
    static constexpr u32 LongestKeyBytes = 72; // the 68-byte colour key, in whole words

    // Starts the key over, so one TargetKey can serve slot after slot. The hash of a 68-byte key
    // reads 9 words, or 72 bytes; without the clearing, the last 4 would hold leftovers and equal
    // keys could land on different table entries.
    explicit KeyWriter(VulkanRasterizer::TargetKey& key_) : key{key_} {
        std::memset(key.bytes.data(), 0, LongestKeyBytes);
        key.length = 0;
    }
    // Appends the raw bytes directly after the previous value. The assert bounds one value only;
    // the sum of all values in a key must stay within LongestKeyBytes too.
    template <typename T>
    void Put(const T& value) {
        static_assert(sizeof(T) <= LongestKeyBytes);
        std::memcpy(key.bytes.data() + key.length, &value, sizeof(T));
        key.length += sizeof(T);
    }

private:
    VulkanRasterizer::TargetKey& key;
};

// Only the bytes up to the length count; whatever lies beyond them has no influence.
bool KeysEqual(const VulkanRasterizer::TargetKey& a, const VulkanRasterizer::TargetKey& b) {
    return a.length == b.length && std::memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

bool SquarePassSwitchedOff() {
    // The variable is read once, on the first call, and later changes to it have no effect. Only a
    // value starting with the character 0 switches the pass off; an unset variable leaves it on.
    static const bool off = [] {
        const char* value = std::getenv("ZYRN_SQUARE_PASS");
        return value != nullptr && value[0] == '0';
    }();
    return off;
}

} // namespace

// The model again: the compiler takes it from the definition where it sees one.
[[gnu::tls_model("initial-exec")]] constinit thread_local const AmdGpu::Regs*
    VulkanRasterizer::stage_regs = nullptr;

// Gives the registers this thread should draw from: the set stage_regs points to if there is one,
// else the live register file. The pointer is thread_local, so setting it on one thread leaves the
// others on their own source.
const AmdGpu::Regs& VulkanRasterizer::DrawRegs() const {
    if (stage_regs != nullptr) {
        return *stage_regs;
    }
    ASSERT(liverpool != nullptr);
    return liverpool->RegisterFile();
}

// Works out from the registers alone whether a draw needs its depth target. PrepareRenderState
// uses the needed flag to look the target up or leave it out, while the begin and its signature
// use the two present flags.
DepthStencilUse DepthStencilUse::From(const AmdGpu::Regs& regs) {
    const auto& r = regs.reg_array;
    const AmdGpu::DepthBuffer& depth = regs.depth_buffer;
    const u32 control = r[Reg::DbDepthControl];
    const u32 render_override = r[Reg::DbRenderOverride];
    using namespace DepthControlBit;

    DepthStencilUse use;
    use.depth_present =
        depth.z_read_base != 0 && depth.GetZFormat() != AmdGpu::DepthBuffer::ZFormat::Invalid;
    use.stencil_present = depth.stencil_read_base != 0 && Bit(depth.stencil_info, 0);
    use.stencil_on = Bit(control, StencilEnable) && use.stencil_present;
    if (Bit(control, ZEnable) && use.depth_present) {
        use.depth_test = true;
        use.depth_write_requested = Bit(control, ZWriteEnable);
        const u32 zfunc = Bits(control, ZFuncShift, 3);
        const bool no_writes_on_pass = Bit(control, NoColorWritesOnDepthPass);
        // A test that always passes affects the picture only if passing suppresses colour writes.
        // If colour is also written on failure, the test again matters only through that
        // suppression, and not with function 0, which never passes. In the remaining cases a
        // failed test drops colour, so depth matters. Depth writes are tracked separately.
        if (zfunc == CompareAlways) {
            use.depth_matters = no_writes_on_pass;
        } else if (Bit(control, ColorWritesOnDepthFail)) {
            use.depth_matters = zfunc != 0 && no_writes_on_pass;
        } else {
            use.depth_matters = true;
        }
    }
    use.depth_bounds = Bit(control, DepthBoundsEnable) && use.depth_present;
    if (use.stencil_on) {
        const u32 ops = r[Reg::DbStencilControl];
        // A face matters when its test can fail or its ops can change stencil.
        const auto face_matters = [&](u32 func_shift, u32 ops_shift, u32 ref_mask) {
            // Stencil changes only if the write mask in bits 16 to 23 and at least one of the
            // face's three 4-bit ops are nonzero. The back ops start at bit 12: a register value
            // of 0x2000 gives 0 for the front and 2 for the back.
            const bool writes = Bits(ref_mask, 16, 8) != 0 && Bits(ops, ops_shift, 12) != 0;
            return Bits(control, func_shift, 3) != CompareAlways || writes;
        };
        const bool front = face_matters(StencilFuncShift, 0, r[Reg::DbStencilRefMask]);
        // With BackfaceEnable off, the back-face fields are ignored.
        const bool back = Bit(control, BackfaceEnable) &&
                          face_matters(StencilFuncBfShift, 12, r[Reg::DbStencilRefMaskBf]);
        use.stencil_matters = front || back;
    }
    const bool used =
        use.depth_matters || use.depth_write_requested || use.stencil_matters || use.depth_bounds;
    // With ForceZValid set, the target can be needed though no test or write uses it, because
    // resummarizing, forced dirty or a limit summary is requested.
    if (use.depth_present && Bit(render_override, ForceZValid)) {
        use.needed = Bit(r[Reg::DbRenderControl], ResummarizeEnable) ||
                     Bit(render_override, ForceZDirty) ||
                     Bits(render_override, ForceZLimitSummShift, 2) != 0 || used;
    } else {
        use.needed = used;
    }
    if (use.stencil_present && Bit(render_override, ForceStencilDirty) &&
        Bit(render_override, ForceStencilValid)) {
        use.needed = true;
    }
    return use;
}

// Hashes the key in 8-byte words, rounding its length up, so 68 bytes make 9 words. The final mask
// works as a modulo only while TargetTableEntries is a power of two.
u32 VulkanRasterizer::TargetTableIndex(const TargetKey& key) {
    const u32 words = (key.length + 7) / 8;
    u64 h = 0;
    for (u32 i = 0; i < words; ++i) {
        u64 word;
        std::memcpy(&word, key.bytes.data() + i * 8, sizeof(word));
        // Multiplication carries bits only upwards, so each round folds the high bits back down
        // before the next. The last fold does the same for the low bits that the table index is
        // taken from.
        h = i == 0 ? (word ^ FnvOffsetBasis) * FnvPrime : (word ^ h ^ (h >> 29)) * FnvPrime;
    }
    h ^= h >> 29;
    return static_cast<u32>(h & (TargetTableEntries - 1));
}

// Finds a slot's image in three steps: the slot's own memo, the shared table, then the texture
// cache with a freshly built description. False means only that the image could not be added to
// the bound list. Finding no image is a success that leaves the slot empty.
template <typename BuildDesc>
bool VulkanRasterizer::LookupTarget(u32 memo_index, const TargetKey& key, RenderTargetSlot& slot,
                                    BuildDesc&& build_desc) {
    const u64 generation = texture_cache.Generation();
    const bool memo_on =
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::RenderTargetMemo);
    TargetMemo& memo = target_memos[memo_index];
    Common::SlotId image_id{};
    bool hit = false;
    if (memo_on && memo.generation == generation && KeysEqual(memo.key, key)) {
        // The description is not copied on this path: slot.desc still belongs to the memo's key,
        // because every change to it below also renews or invalidates the memo.
        image_id = memo.image_id;
        hit = true;
    } else {
        TargetTableEntry& entry = target_table[TargetTableIndex(key)];
        if (memo_on && entry.generation == generation && KeysEqual(entry.key, key)) {
            slot.desc = entry.desc;
            image_id = entry.image_id;
            memo = {key, generation, image_id};
            hit = true;
        } else {
            build_desc(slot.desc);
            image_id = texture_cache.FindImage(slot.desc, false);
            // A refused description is asked again next draw rather than remembered.
            if (image_id && texture_cache.Generation() == generation) {
                entry = {key, generation, image_id, slot.desc};
                memo = {key, generation, image_id};
            } else {
                // Necessary because slot.desc has just been overwritten. With its old key and a
                // current generation, the memo could hit on the next draw and pair the old image
                // with this description.
                memo.generation = ~u64{0};
            }
        }
    }
    slot.image_id = image_id;
    if (!image_id) {
        return true;
    }
    VideoCore::Image& image = texture_cache.GetImage(image_id);
    if (hit) {
        // A hit has not gone through FindImage, so the use by the current tick is recorded here.
        image.last_gpu_tick = scheduler.CurrentTick();
    }
    if (!AppendBoundImage(image_id)) {
        return false;
    }
    texture_cache.TouchImage(image);
    image.binding.target_bound = 1;
    return true;
}

// Fills the slots up to the highest bit of the mask and stops with false at the first image that
// cannot be bound. Slots above that keep their ids from earlier draws, so readers must limit
// themselves by the mask.
bool VulkanRasterizer::PrepareColorTargets(const GraphicsPipeline& pipeline) {
    const AmdGpu::Regs& regs = DrawRegs();
    const auto& r = regs.reg_array;
    const u32 color_control = r[Reg::CbColorControl];
    if (Bit(color_control, DegammaEnable)) {
        LOG_WARNING(Render_Vulkan, "Color buffers require gamma correction");
    }

    const u32 mrt_mask = pipeline.GetKey().mrt_mask;
    const u32 num_slots = mrt_mask == 0 ? 0 : std::bit_width(mrt_mask);
    const bool color_output = Bits(color_control, 4, 3) != 0;
    const u32 target_mask = r[Reg::CbTargetMask];
    TargetKey key;
    for (u32 n = 0; n < num_slots; ++n) {
        const AmdGpu::ColorBuffer& buffer = regs.color_buffers[n];
        RenderTargetSlot& slot = color_targets[n];
        // The target mask has four bits per slot: 0x0F0F enables slots 0 and 2. A slot failing any
        // of these conditions is emptied and skipped.
        const bool used = color_output && buffer.base_address != 0 &&
                          Bits(target_mask, 4 * n, 4) != 0 && Bits(buffer.info, 2, 5) != 0 &&
                          Bit(mrt_mask, n);
        if (!used) {
            slot.image_id = {};
            continue;
        }
        const AmdGpu::CbDbExtent extent = regs.cb_extent_hints[n];
        KeyWriter writer{key};
        writer.Put(ColorKeyKind);
        writer.Put(buffer);
        writer.Put(extent.raw);
        const bool fits = LookupTarget(n, key, slot, [&](VideoCore::TextureCache::ImageDesc& desc) {
            desc.info = VideoCore::ImageInfo{buffer, extent};
            desc.view_info = VideoCore::ImageViewInfo{buffer};
            desc.type = VideoCore::TextureCache::BindingType::RenderTarget;
        });
        if (!fits) {
            return false;
        }
    }
    return true;
}

bool VulkanRasterizer::PrepareRenderState(const GraphicsPipeline& pipeline, bool starts_frame) {
    // The result is held back instead of returned at once, so a draw that starts a frame still
    // runs StartDisplayedFrame when its colours do not fit.
    const bool colors_fit = PrepareColorTargets(pipeline);
    // The display pass ends the frame on its own target; its depth and scene
    // hooks belong to the frame it starts.
    if (starts_frame) {
        StartDisplayedFrame();
    }
    if (!colors_fit) {
        return false;
    }
    const AmdGpu::Regs& regs = DrawRegs();
    const auto& r = regs.reg_array;
    const u32 mrt_mask = pipeline.GetKey().mrt_mask;
    TargetKey key;
    if (!DepthStencilUse::From(regs).needed) {
        // Emptied so that the begin does not attach the depth target of an earlier draw.
        depth_target.image_id = {};
    } else {
        const AmdGpu::DepthBuffer& buffer = regs.depth_buffer;
        const AmdGpu::DepthView view{r[Reg::DbDepthView]};
        const AmdGpu::DepthControl control{r[Reg::DbDepthControl]};
        const u64 htile_address = u64{r[Reg::DbHtileDataBase]} << 8;
        const AmdGpu::CbDbExtent extent = regs.db_extent_hint;
        KeyWriter writer{key};
        writer.Put(DepthKeyKind);
        writer.Put(buffer);
        writer.Put(view.raw);
        // Depth control is part of the key because the view is built from it; the same surface
        // under other control bits is a separate entry.
        writer.Put(control.raw);
        writer.Put(htile_address);
        writer.Put(extent.raw);
        const bool fits = LookupTarget(
            DepthMemo, key, depth_target, [&](VideoCore::TextureCache::ImageDesc& desc) {
                desc.info =
                    VideoCore::ImageInfo{buffer, view.SliceMax() + 1, htile_address, extent, false};
                desc.view_info = VideoCore::ImageViewInfo{buffer, view, control};
                desc.type = VideoCore::TextureCache::BindingType::DepthTarget;
            });
        if (!fits) {
            return false;
        }
    }

    const Common::SlotId depth_id = depth_target.image_id;
    // Takes at least five colour targets: mask 0x1F qualifies, 0x0F does not.
    if (camera_motion->Tracking() && std::popcount(mrt_mask) > 4 && depth_id) {
        gbuffer_pass = true;
        camera_motion->OnGBufferPass(depth_id);
    } else {
        gbuffer_pass = false;
    }
    if (upscaler->IsActive()) {
        RaiseSceneHooks(regs, mrt_mask);
    }
    return true;
}

void VulkanRasterizer::RaiseSceneHooks(const AmdGpu::Regs& regs, u32 mrt_mask) {
    // Slot 0 speaks for this draw only when the draw examined it.
    const Common::SlotId color_id = mrt_mask != 0 ? color_targets[0].image_id : Common::SlotId{};
    if (color_id) {
        upscaler->OnColorTarget(color_id);
        // Asked again because the call above may have ended the upscaler's activity.
        if (!upscaler->IsActive()) {
            return;
        }
    }
    const Common::SlotId depth_id = depth_target.image_id;
    if (!depth_id || depth_id != camera_motion->SceneDepth() || !color_id ||
        std::popcount(mrt_mask) > 2) {
        return;
    }
    VideoCore::Image& color = texture_cache.GetImage(color_id);
    VideoCore::Image& depth = texture_cache.GetImage(depth_id);
    texture_cache.TouchImage(color);
    texture_cache.TouchImage(depth);
    // Only a half-float RGBA target of exactly the scene depth's size is reported as scene colour.
    if (color.info.pixel_format != vk::Format::eR16G16B16A16Sfloat ||
        color.info.size.width != depth.info.size.width ||
        color.info.size.height != depth.info.size.height) {
        return;
    }
    upscaler->OnSceneColor(color_id);
    const auto& r = regs.reg_array;
    const bool small = r[Reg::VgtNumIndices] <= SmallDrawIndices && r[Reg::VgtNumInstances] <= 1;
    const bool blended = Bit(r[Reg::CbBlend0Control], BlendEnable) &&
                         !Bit(regs.color_buffers[0].info, ColorInfoBlendBypass) &&
                         !Bit(r[Reg::DbDepthControl], DepthControlBit::ZWriteEnable);
    // Size is tested first, so a small blended draw counts as a composite. A larger draw without
    // blending raises neither hook.
    if (small) {
        upscaler->OnSceneComposite();
    } else if (blended) {
        upscaler->OnBlendedSceneDraw();
    }
}

VulkanRasterizer::BeginSignature
VulkanRasterizer::MakeBeginSignature(const GraphicsPipeline& pipeline) const {
    const AmdGpu::Regs& regs = DrawRegs();
    const GraphicsPipelineKey& key = pipeline.GetKey();
    BeginSignature signature{};
    // The same invalid value that the memo check in BeginRendering accepts as an empty slot. Views
    // of empty slots stay at their initial value, so a stale description cannot make two
    // signatures differ.
    signature.color_ids.fill(static_cast<s32>(Common::SlotId::InvalidIndex));
    const u32 num_slots = key.mrt_mask == 0 ? 0 : std::min<u32>(std::bit_width(key.mrt_mask), 8);
    for (u32 n = 0; n < num_slots; ++n) {
        const RenderTargetSlot& slot = color_targets[n];
        signature.color_ids[n] = static_cast<s32>(slot.image_id.index);
        if (slot.image_id) {
            signature.views[n] = slot.desc.view_info;
        }
        signature.attachment_samples[n] = key.color_samples[n];
    }
    signature.depth_id = static_cast<s32>(depth_target.image_id.index);
    if (depth_target.image_id) {
        signature.views[DepthMemo] = depth_target.desc.view_info;
    }
    signature.attachment_mask = key.mrt_mask;
    signature.samples = key.num_samples;
    // A begin without the object-motion slot never serves a motion pipeline.
    signature.object_motion = static_cast<u8>(key.motion_target);
    signature.scene_pass = scene_pass ? 1 : 0;
    signature.raster_scaling = upscaler->RasterScaling() ? 1 : 0;
    signature.upscaler_state = upscaler->SignatureState();
    signature.texture_cache_generation = texture_cache.Generation();
    signature.depth_control = regs.reg_array[Reg::DbDepthControl];
    const DepthStencilUse use = DepthStencilUse::From(regs);
    // Depth control does not tell whether the surfaces exist; that comes from the depth buffer
    // registers, so both answers are recorded separately.
    signature.depth_present = use.depth_present ? 1 : 0;
    signature.stencil_present = use.stencil_present ? 1 : 0;
    return signature;
}

// Returns the squaring pipeline if this draw may use it, or a null handle if there is none, it is
// switched off, or the draw writes depth or has stencil enabled.
vk::Pipeline VulkanRasterizer::SquarePass(const GraphicsPipeline& pipeline) const {
    const vk::Pipeline squaring = pipeline.GetSquaringPipeline();
    if (!squaring || SquarePassSwitchedOff()) {
        return {};
    }
    const AmdGpu::Regs& regs = DrawRegs();
    const u32 control = regs.reg_array[Reg::DbDepthControl];
    using namespace DepthControlBit;
    const bool writes_depth = Bit(control, ZEnable) && Bit(control, ZWriteEnable) &&
                              DepthStencilUse::From(regs).depth_present;
    if (writes_depth || Bit(control, StencilEnable)) {
        static std::atomic_flag warned;
        // The flag lets one caller log, once per run, even if several threads arrive together.
        // Relaxed order is enough because no other data depends on it.
        if (!warned.test_and_set(std::memory_order_relaxed)) {
            LOG_WARNING(Render_Vulkan,
                        "Scaled MIN/MAX blend not squared: the draw writes depth or stencil");
        }
        return {};
    }
    return squaring;
}

} // namespace Vulkan
