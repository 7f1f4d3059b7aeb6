// Resource binding: the descriptor writes and push data of one draw or
// dispatch, with every buffer resource bound through the buffer cache or,
// for what the draw thread executes, the constant-ring copy of its posting.
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_texture_rules.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {

namespace {

using Shader::BufferKind;

namespace BindReg {
constexpr u32 PaClVportXScale = 0xA10F; // then x offset, y scale, y offset
// The first of 24 consecutive 32-bit registers: BindBuffers copies ClipPlaneBytes from here as one
// block.
constexpr u32 PaClUcp0X = 0xA16F;
constexpr u32 PaClVteCntl = 0xA206;
} // namespace BindReg

// COMPUTE_PGM_RSRC2's shared-memory size field (bits 15-23) times 512.
constexpr u32 SharedMemoryBytesMask = 0x3FE00;

// Six planes of four 32-bit words each: 6 * 4 * 4 = 96.
constexpr u32 ClipPlaneBytes = 96;
// One enable bit per plane. If one or more are set, the whole 96-byte block is uploaded, so each
// plane keeps its fixed place in it.
constexpr u32 ClipPlaneEnables = 0x3F;
// Guest buffers are matched by exactly this size, and only while gbuffer_pass is set, before their
// address goes to camera_motion.
constexpr u32 CameraConstantBytes = 864;
// The bias needs more than this many colour targets, so it starts at five.
constexpr u32 SceneTargetCountForBias = 4;

namespace vk_rasterizer_binding {
// Vulkan's null descriptor: with a null handle the offset must be 0 and the range VK_WHOLE_SIZE.
constexpr vk::DescriptorBufferInfo NullBuffer{VK_NULL_HANDLE, 0, VK_WHOLE_SIZE};
} // namespace vk_rasterizer_binding

// Reinterprets the register's bits instead of converting the number: 0x3F800000 gives 1.0f.
float RegisterFloat(const AmdGpu::Regs& regs, u32 reg) {
    return std::bit_cast<float>(regs.reg_array[reg]);
}

} // namespace

// The model again: the compiler takes it from the definition where it sees one.
[[gnu::tls_model("initial-exec")]] constinit thread_local const AmdGpu::ComputeProgram*
    VulkanRasterizer::stage_cs = nullptr;

// The calling thread's stage_cs takes precedence. Without it the program comes from the command
// processor, which must then still be attached.
const AmdGpu::ComputeProgram& VulkanRasterizer::BindingComputeProgram() const {
    if (stage_cs != nullptr) {
        return *stage_cs;
    }
    ASSERT(liverpool != nullptr);
    return liverpool->CurrentComputeProgram();
}

// Returns false before any binding state is touched when one of the three checks accepts a compute
// pipeline, and also when BindStages refuses the draw. In both cases the descriptor writes must
// not be used.
bool VulkanRasterizer::BindResources(const Pipeline& pipeline) {
    if (pipeline.is_compute && (IsComputeImageCopy(pipeline) || IsComputeMetaClear(pipeline) ||
                                IsComputeImageClear(pipeline))) {
        return false;
    }
    if (FrameStatsEnabled()) {
        const u64 now = static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
        if (const std::optional<std::string> line = bind_helper_stats.Report(now, bind_helper)) {
            std::fputs(line->c_str(), stdout);
            std::fflush(stdout);
        }
    }
    // The cast holds only for graphics pipelines, so compute passes an empty target mask.
    const u32 mrt_mask =
        pipeline.is_compute ? 0 : static_cast<const GraphicsPipeline&>(pipeline).GetKey().mrt_mask;
    return BindStages(pipeline.infos, pipeline.is_compute, mrt_mask, HelperEligible(pipeline));
}

// Builds the descriptor writes and push data for all stages in the order of `infos`. It first
// checks the totals, then binds either through the helper or stage by stage on this thread. False
// means the draw must be skipped, and the lists may then be partly filled.
bool VulkanRasterizer::BindStages(std::span<const Shader::Info* const> infos, bool is_compute,
                                  u32 mrt_mask, bool fork) {
    u32 write_index = 0;
    // The writes hold pointers to elements of the info lists, so the lists are reset together, and
    // their elements must not move until the writes have been consumed.
    set_writes.clear();
    buffer_infos.clear();
    image_infos.clear();
    binding_refused = false;
    scene_lod_bias = 0.0f;

    // Counts the bits set in the low eight: mask 0x1F has five targets and takes the upscaler's
    // bias, while 0x0F has four and keeps 0.
    if (!is_compute &&
        !Core::IsOptimizationDisabled(Core::DisabledOptimization::SceneLodBias) &&
        std::popcount(mrt_mask & 0xFF) > static_cast<int>(SceneTargetCountForBias)) {
        scene_lod_bias = upscaler->SceneMipBias();
        // Remembers the last printed value across calls. Draws with four targets or fewer never
        // reach this block, so alternating passes do not print the line again each time.
        static float printed_bias = 0.0f;
        if (scene_lod_bias != printed_bias) {
            std::printf("Upscaler: scene texture LOD bias %.2f\n", scene_lod_bias);
            std::fflush(stdout);
            printed_bias = scene_lod_bias;
        }
    }

    const AmdGpu::Regs& regs = DrawRegs();
    const u32 vte = regs.reg_array[BindReg::PaClVteCntl];
    // Reads the viewport register `reg` places after the x scale if its enable bit is set in
    // `vte`, else gives the neutral value: 0 for an offset, 1 for a scale.
    const auto viewport = [&](u32 enable_bit, u32 reg, float otherwise) {
        return Bit(vte, enable_bit) ? RegisterFloat(regs, BindReg::PaClVportXScale + reg)
                                    : otherwise;
    };
    // Clearing the block keeps offsets and user data of the previous draw out of this one. The
    // first four words are then x offset, y offset, x scale and y scale, which is not the register
    // order (x scale, x offset, y scale, y offset).
    push_data = {};
    push_data.words[0] = std::bit_cast<u32>(viewport(1, 1, 0.0f));
    push_data.words[1] = std::bit_cast<u32>(viewport(3, 3, 0.0f));
    push_data.words[2] = std::bit_cast<u32>(viewport(0, 0, 1.0f));
    push_data.words[3] = std::bit_cast<u32>(viewport(2, 2, 1.0f));

    // The push block and the buffer lists are checked before anything is
    // bound: the shaders index them by these numbers.
    u32 total_buffers = 0;
    u32 total_pushed = 0;
    for (const Shader::Info* info : infos) {
        if (info == nullptr) {
            continue;
        }
        total_buffers += static_cast<u32>(info->buffers.size());
        // Each set bit of the mask costs one pushed word, whatever its register number.
        total_pushed += static_cast<u32>(std::popcount(info->user_data_mask));
        // A set bit at or above the limit refuses the draw. The message names the highest such
        // register: mask 0x50000 has 13 leading zeros, so 31 - 13 = 18.
        if ((info->user_data_mask >> MaxPushedUserData) != 0) {
            LOG_ERROR(Render_Vulkan,
                      "Shader {:#x} pushes user data from register {}: draw skipped",
                      info->pgm_hash, 31 - std::countl_zero(info->user_data_mask));
            return false;
        }
    }
    // The limits apply to the sum over all stages, since the stages share one push block and one
    // run of buffer numbers.
    if (total_buffers > MaxBufferBindings || total_pushed > MaxPushedUserData) {
        LOG_ERROR(Render_Vulkan, "{} buffers and {} pushed user-data words exceed {} and {}: "
                  "draw skipped",
                  total_buffers, total_pushed, MaxBufferBindings, MaxPushedUserData);
        return false;
    }

    // One set of counters runs through all stages, so a stage's binding numbers, buffer numbers
    // and user-data words continue where the previous stage stopped. Changing the order of `infos`
    // would renumber them.
    Shader::Backend::Bindings bindings{};
    bool uses_dma = false;
    // The helper path takes all stages in one call, and the loop below then skips every stage. A
    // refusal is therefore reported for the draw and not for one shader.
    if (fork) {
        BindStagesWithHelper(infos, bindings, write_index, uses_dma);
        if (binding_refused) {
            LOG_ERROR(Render_Vulkan, "A draw binds more images or samplers than it can hold: "
                      "draw skipped");
            return false;
        }
    } else {
        ++bind_helper_stats.serial;
    }
    for (const Shader::Info* info : infos) {
        if (info == nullptr || fork) {
            continue;
        }
        // Adds one write slot per buffer, image and sampler of this stage; WriteDescriptor then
        // fills slots by index. Growing the list is harmless to earlier writes, as they point into
        // the info lists and not into this one.
        set_writes.resize(set_writes.size() + info->buffers.size() + info->images.size() +
                          info->samplers.size());
        PushStageUserData(*info, bindings);
        const PreparedStage* prepared = FindPreparedStage(*info);
        // Buffers come before textures because both draw numbers from the same `bindings`:
        // swapping the calls would shift the binding numbers the stage ends up with.
        BindBuffers(*info, prepared, bindings, push_data, write_index);
        BindTextures(*info, prepared, bindings, write_index, buffer_access_pending, false);
        uses_dma |= info->uses_dma;
        if (binding_refused) {
            LOG_ERROR(Render_Vulkan, "Shader {:#x} binds more images or samplers than a draw "
                      "can hold: draw skipped",
                      info->pgm_hash);
            return false;
        }
    }
    // Runs once after the last stage, however many stages use DMA. A refused draw has returned
    // earlier and does not get here.
    if (uses_dma) {
        buffer_cache.SynchronizeDmaBuffers();
        fault_buffer_pending = true;
    }
    return true;
}

// Packs the registers named by the mask into consecutive push words, lowest first: mask 0b1010
// puts register 1 in the next word and register 3 in the one after. A register beyond the
// available words pushes 0, so later ones keep their places. BindStages has already bounded the
// total.
void VulkanRasterizer::PushStageUserData(const Shader::Info& info,
                                         Shader::Backend::Bindings& bindings) {
    const std::span<const u32> user_data = info.UserDataWords();
    for (u32 mask = info.user_data_mask; mask != 0; mask &= mask - 1) {
        const u32 reg = static_cast<u32>(std::countr_zero(mask));
        push_data.words[Shader::PushData::UserDataWord + bindings.user_data++] =
            reg < user_data.size() ? user_data[reg] : 0;
    }
}

// Finds the stage's data gathered ahead of the draw. Null is a normal result: GuestBinding then
// reads the descriptor through GetSharp.
const PreparedStage* VulkanRasterizer::FindPreparedStage(const Shader::Info& info) const {
    if (prepared_draw == nullptr || prepared_draw->num_stages == 0 ||
        Core::IsOptimizationDisabled(Core::DisabledOptimization::PreparedStageData)) {
        return nullptr;
    }
    const u32 count = std::min<u32>(prepared_draw->num_stages, NumStages);
    for (u32 i = 0; i < count; ++i) {
        const PreparedStage& stage = prepared_draw->stages[i];
        // The stage is matched by the identity of its Info object. The counts must agree too,
        // because callers index the prepared arrays with the Info's own resource indices.
        if (stage.info == &info && stage.num_images == info.images.size() &&
            stage.num_samplers == info.samplers.size() &&
            stage.num_buffers == info.buffers.size()) {
            return &stage;
        }
    }
    return nullptr;
}

// Fills the next slot and advances the binding number by `count`: three descriptors at binding 5
// leave the next write at 8. Only the info pointers are stored, so what they point to must outlive
// this call. The destination set is not filled in here.
void VulkanRasterizer::WriteDescriptor(u32& write_index, Shader::Backend::Bindings& bindings,
                                       vk::DescriptorType type, u32 count,
                                       const vk::DescriptorBufferInfo* buffer_info,
                                       const vk::DescriptorImageInfo* image_info) {
    vk::WriteDescriptorSet& write = set_writes[write_index++];
    write.dstBinding = bindings.unified;
    write.dstArrayElement = 0;
    write.descriptorCount = count;
    write.descriptorType = type;
    write.pBufferInfo = buffer_info;
    write.pImageInfo = image_info;
    bindings.unified += count;
}

// Uploads `bytes` of per-draw data through the stream buffer and binds exactly that range. `fill`
// must write no more than `bytes` to the pointer it gets, and it runs before Commit. Zero bytes or
// a failed mapping give the null buffer, so the draw still goes on.
template <typename Fill>
vk::DescriptorBufferInfo VulkanRasterizer::StreamBinding(u64 bytes, const Shader::Info& info,
                                                         Fill&& fill) {
    if (bytes == 0) {
        return vk_rasterizer_binding::NullBuffer;
    }
    VideoCore::StreamBuffer& stream = buffer_cache.GetStreamBuffer();
    const u64 alignment = instance.GetProperties().limits.minStorageBufferOffsetAlignment;
    // A request larger than the whole stream buffer never reaches Map; the empty pair's null
    // pointer leads it into the same error path as a failed mapping.
    const auto [pointer, offset] =
        bytes <= stream.SizeBytes() ? stream.Map(bytes, alignment, true) : std::pair<u8*, u64>{};
    if (pointer == nullptr) {
        LOG_ERROR(Render_Vulkan, "Stream buffer cannot hold {} bytes for shader {:#x}: bound "
                  "as a null buffer",
                  bytes, info.pgm_hash);
        return vk_rasterizer_binding::NullBuffer;
    }
    fill(pointer);
    stream.Commit();
    return {stream.Handle(), offset, bytes};
}

// Binds a guest memory range through the buffer cache. An empty, unmappable or oversized range
// becomes the null buffer, but the resource still keeps its descriptor and buffer number.
vk::DescriptorBufferInfo VulkanRasterizer::GuestBinding(const Shader::Info& info,
                                                        const Shader::BufferResource& resource,
                                                        const PreparedStage* prepared, u32 index,
                                                        u32 buffer_number,
                                                        Shader::PushData& push) {
    const AmdGpu::Buffer sharp =
        prepared != nullptr ? prepared->buffers[index] : resource.GetSharp(info);
    const u64 address = sharp.base_address;
    const u64 size = sharp.GetSize();
    if (size == CameraConstantBytes && gbuffer_pass) {
        camera_motion->OnConstants(address);
    }
    if (address == 0 || size == 0) {
        return vk_rasterizer_binding::NullBuffer;
    }
    const u64 clamped = memory->ClampRangeSize(address, size);
    if (clamped != size) {
        LOG_ERROR(Render, "Clamped size from {} to {} for stage {:#x}", size, clamped,
                  info.pgm_hash);
    }
    if (clamped == 0) {
        return vk_rasterizer_binding::NullBuffer;
    }
    // The cache is asked with a 32-bit size, so a larger range is refused here instead of being
    // truncated.
    if (clamped > std::numeric_limits<u32>::max()) {
        LOG_ERROR(Render_Vulkan, "Buffer of {} bytes in shader {:#x}: bound as a null buffer",
                  clamped, info.pgm_hash);
        return vk_rasterizer_binding::NullBuffer;
    }
    const auto [buffer, offset] = buffer_cache.ObtainBuffer(
        address, static_cast<u32>(clamped), resource.written, resource.formatted);
    if (buffer == nullptr) {
        return vk_rasterizer_binding::NullBuffer;
    }
    const u64 alignment = instance.GetProperties().limits.minStorageBufferOffsetAlignment;
    // Vulkan needs an aligned descriptor offset, so the binding starts lower and the shader gets
    // the difference. With alignment 256, offset 4660 and 100 bytes, the remainder is 52: the
    // descriptor starts at 4608 and covers 152 bytes.
    const u64 remainder = offset % alignment;
    if (remainder % 4 != 0) {
        LOG_WARNING(Render_Vulkan, "Buffer binding in shader {:#x} isn't dword aligned",
                    info.pgm_hash);
    }
    auto* const offsets =
        reinterpret_cast<u8*>(push.words.data()) + Shader::PushData::BufferOffsetsByte;
    // The remainder fits in a byte because Vulkan allows this alignment to be at most 256.
    offsets[buffer_number] = static_cast<u8>(remainder);
    bound_buffers.push_back({buffer, offset, static_cast<u32>(clamped),
                             static_cast<u8>(resource.written)});
    if (resource.written) {
        texture_cache.InvalidateMemoryFromGPU(address, clamped);
    }
    // Accumulates over all buffers of the draw, so a later buffer without a conflict cannot clear
    // an earlier hit. The check uses the true offset and size, not the widened descriptor range.
    buffer_access_pending |= runtime.IsBufferAccessed(buffer, offset, clamped, resource.written);
    return {buffer->Handle(), offset - remainder, remainder + clamped};
}

// Looks up the ring copy of one buffer of a stage in the installed register mirror. Null sends
// BindBuffers to the regular path for that resource.
const DrawPacket::RingBinding* VulkanRasterizer::FindRingBinding(const Shader::Info& info,
                                                                 u32 index) const {
    const RegisterMirror* const installed = RegisterMirror::executing;
    if (installed == nullptr) {
        return nullptr;
    }
    for (u32 s = 0; s < installed->num_stages; ++s) {
        const RegisterMirror::StageBindings& stage = installed->stage_bindings[s];
        if (stage.info != &info) {
            continue;
        }
        for (u32 k = 0; k < stage.count; ++k) {
            if (stage.bindings[k].buffer_index == index) {
                return &stage.bindings[k];
            }
        }
        // The first entry for this Info settles the answer; later stages are not searched.
        return nullptr;
    }
    return nullptr;
}

// Binds a range of the constant ring without going through the buffer cache, so nothing is added
// to bound_buffers or buffer_access_pending. The ring offset is used as it is and must already
// meet the device's storage-buffer alignment.
vk::DescriptorBufferInfo VulkanRasterizer::RingBufferBinding(const Shader::BufferResource& resource,
                                                             const DrawPacket::RingBinding& ring,
                                                             u32 buffer_number,
                                                             Shader::PushData& push) {
    if (resource.kind == BufferKind::Guest) {
        if (ring.size == CameraConstantBytes && gbuffer_pass &&
            ring.guest_address < GuestAddressEnd) {
            camera_motion->OnConstants(ring.guest_address);
        }
        auto* const offsets =
            reinterpret_cast<u8*>(push.words.data()) + Shader::PushData::BufferOffsetsByte;
        // The descriptor starts exactly at the data, so the shader has no remainder to add.
        offsets[buffer_number] = 0;
    }
    return {constant_ring->GetBuffer().Handle(), ring.ring_offset, ring.size};
}

// Writes one storage-buffer descriptor per buffer resource, in the order of info.buffers. A
// resource with nothing to bind still gets a null one, since skipping it would shift all numbers
// after it.
void VulkanRasterizer::BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                                   Shader::Backend::Bindings& bindings, Shader::PushData& push,
                                   u32& write_index) {
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        vk::DescriptorBufferInfo binding = vk_rasterizer_binding::NullBuffer;
        // What the draw thread executes binds the copy taken when it was posted.
        if (const DrawPacket::RingBinding* ring = FindRingBinding(info, i)) {
            binding = RingBufferBinding(resource, *ring, bindings.buffer, push);
        } else {
            switch (resource.kind) {
            case BufferKind::Guest:
                binding = GuestBinding(info, resource, prepared, i, bindings.buffer, push);
                break;
            case BufferKind::Flatbuf: {
                const std::span<const u32> words = info.FlatUserDataWords();
                binding = StreamBinding(words.size_bytes(), info, [&](u8* pointer) {
                    std::memcpy(pointer, words.data(), words.size_bytes());
                });
                break;
            }
            case BufferKind::BdaPagetable: {
                const VideoCore::Buffer& table = buffer_cache.PageTableBuffer();
                binding = vk::DescriptorBufferInfo{table.Handle(), 0, table.SizeBytes()};
                break;
            }
            case BufferKind::FaultBuffer: {
                const VideoCore::Buffer& faults = buffer_cache.FaultBuffer();
                binding = vk::DescriptorBufferInfo{faults.Handle(), 0, faults.SizeBytes()};
                break;
            }
            case BufferKind::GdsBuffer: {
                const VideoCore::Buffer& gds = buffer_cache.GdsBuffer();
                binding = vk::DescriptorBufferInfo{gds.Handle(), 0, gds.SizeBytes()};
                // The access is checked as a read of the whole buffer.
                buffer_access_pending |= runtime.IsBufferAccessed(&gds, 0, gds.SizeBytes(), false);
                break;
            }
            case BufferKind::SharedMemory: {
                const AmdGpu::ComputeProgram& program = BindingComputeProgram();
                // Widening the first factor makes the whole product 64-bit.
                const u64 groups = u64{program.dim_x} * program.dim_y * program.dim_z;
                // The shift moves the size field from bits 15-23 to bits 9-17, which multiplies it
                // by 512. A field of 3 (0x18000) becomes 0x600, or 1536 bytes per group; 4 x 2 x 1
                // groups then need 12288 bytes, all zeroed. A field of 0 ends in the null buffer.
                const u64 bytes =
                    groups * ((program.reg_array[Cs::PgmRsrc2] >> 6) & SharedMemoryBytesMask);
                binding = StreamBinding(bytes, info,
                                        [bytes](u8* pointer) { std::memset(pointer, 0, bytes); });
                break;
            }
            case BufferKind::ClipPlanes: {
                const AmdGpu::Regs& regs = DrawRegs();
                if ((regs.reg_array[Reg::PaClClipCntl] & ClipPlaneEnables) != 0) {
                    binding = StreamBinding(ClipPlaneBytes, info, [&regs](u8* pointer) {
                        std::memcpy(pointer, &regs.reg_array[BindReg::PaClUcp0X], ClipPlaneBytes);
                    });
                }
                break;
            }
            default:
                UNREACHABLE_MSG("Unexpected buffer type {}", static_cast<u32>(resource.kind));
            }
        }
        buffer_infos.push_back(binding);
        WriteDescriptor(write_index, bindings, vk::DescriptorType::eStorageBuffer, 1,
                        &buffer_infos.back(), nullptr);
        // Counts every kind of buffer, not just guest ones, so a guest buffer's offset byte sits
        // at its position among all buffers of the draw.
        ++bindings.buffer;
    }
}

} // namespace Vulkan
