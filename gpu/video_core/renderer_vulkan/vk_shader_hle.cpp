/*
 * Replaces a guest compute dispatch that copies buffers with copies recorded by the host.
 * ExecuteShaderHLE picks the program by its hash; the CPU then reads the control list out of guest
 * memory, turns it into copies relative to the descriptors' base addresses and cuts these into
 * batches. A batch is checked for backing memory, given cache buffers, rebased to their offsets
 * and offered to MultiCopy, which records a compute dispatch or declines and leaves the batch to
 * Runtime::CopyBuffer. The copy and region lists are reused from one dispatch to the next, so
 * recorded commands must not point into them.
 */
#include "video_core/renderer_vulkan/vk_shader_hle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/host_shaders/multi_copy_comp.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace Vulkan {
namespace vk_shader_hle {

// Key under which MultiCopy registers its name with the profiler and writes its timestamp.
constexpr u64 CopyLabel = 0xC0B1;
constexpr const char* CopyLabelText = "copy shader HLE: barrier + dispatch";
constexpr u64 RegionBytes = 16;

// One region of the kernel's region list, in 32-bit words.
struct Region {
    // Source and destination are word indices counted from the start of the bound range, not from
    // the start of the buffer.
    u32 src;
    u32 dst;
    u32 words;
    // Written as 0; it brings the region to the 16 bytes asserted below.
    u32 zero;
};
static_assert(sizeof(Region) == RegionBytes);

// The copy list of every replacement. Only the thread that records
// dispatches uses it, one dispatch at a time.
std::vector<vk::BufferCopy>& CopyList() {
    // Static, so that the capacity grown by one dispatch serves the next; the user clears it
    // before filling it.
    static std::vector<vk::BufferCopy> copies;
    return copies;
}

// Each recording thread's region list, kept at its largest size.
thread_local std::vector<Region> regions;

// Unwraps a Vulkan-Hpp result and stops on anything but success. The unique handles passed here
// can only be moved, and a member of a parameter is not moved out by a plain return, hence the
// explicit std::move.
template <typename T>
T Created(vk::ResultValue<T>&& created) {
    ASSERT_MSG(created.result == vk::Result::eSuccess, "vk::Result={}",
               vk::to_string(created.result));
    return std::move(created.value);
}

// A byte range of a buffer.
struct Range {
    u64 offset;
    u64 size;
};

// Records one batch as a dispatch of the copy kernel, one work group per
// copy. False, with nothing recorded, when the kernel cannot take it.
bool MultiCopy(VulkanRasterizer& rasterizer, const VideoCore::Buffer* src,
               const VideoCore::Buffer* dst, std::span<const vk::BufferCopy> copies) {
    // With the kernel switched off, every batch falls back to the transfer copy.
    if (Core::IsOptimizationDisabled(Core::DisabledOptimization::CopyKernel)) {
        return false;
    }
    Runtime& runtime = rasterizer.GetRuntime();
    const Instance& instance = runtime.GetInstance();
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    const std::optional<CopyShader::KernelRanges> ranges =
        CopyShader::KernelRangesFor(copies, limits);
    if (!ranges) {
        return false;
    }
    // Serves the region list below as well: it is bound as a storage buffer too, so its offset in
    // the stream buffer has the same alignment to meet.
    const u64 alignment = limits.minStorageBufferOffsetAlignment;
    const Range src_bound{ranges->src_offset, ranges->src_size};
    const Range dst_bound{ranges->dst_offset, ranges->dst_size};

    const CopyKernel::Objects& kernel = rasterizer.GetCopyKernel().Get(instance);

    // An empty copy keeps its place here with words = 0, since the dispatch counts one group per
    // list entry; the transfer path filters such copies out instead.
    regions.resize(copies.size());
    for (std::size_t k = 0; k < copies.size(); ++k) {
        const vk::BufferCopy& copy = copies[k];
        // The divisions are exact, because KernelRangesFor has refused offsets and sizes that are
        // not multiples of 4. With an alignment of 256 and a lowest source offset of 4112, the
        // bound range starts at 4096 and that copy gets src = (4112 - 4096) / 4 = 4. The results
        // fit 32 bits, as the range is within maxStorageBufferRange.
        regions[k] = {
            .src = static_cast<u32>((copy.srcOffset - src_bound.offset) / 4),
            .dst = static_cast<u32>((copy.dstOffset - dst_bound.offset) / 4),
            .words = static_cast<u32>(copy.size / 4),
            .zero = 0,
        };
    }
    const u64 list_bytes = RegionBytes * copies.size();
    VideoCore::StreamBuffer& stream = rasterizer.GetBufferCache().GetStreamBuffer();
    const auto [mapped, list_offset] = stream.Map(list_bytes, alignment, true);
    ASSERT_MSG(mapped != nullptr, "Failed to copy {:#x} bytes", list_bytes);
    std::memcpy(mapped, regions.data(), list_bytes);
    stream.Commit();

    // The timestamp goes in ahead of the barrier flush, so that the labelled work includes the
    // barrier as its text says. try_emplace leaves the name alone once it is there.
    if (GpuProfiler* const profiler = GpuProfiler::instance_ptr) {
        profiler->names.try_emplace(CopyLabel, CopyLabelText);
        profiler->WriteTimestamp(CopyLabel);
    }
    Scheduler& scheduler = rasterizer.GetRecordScheduler();
    // Vulkan allows no dispatch inside a render pass instance.
    scheduler.EndRendering();
    // A range with an earlier access still outstanding needs its barrier ahead of the dispatch, so
    // the flush has to come before the Record call. The AccessBuffer calls after it enter this
    // dispatch's own accesses, against which later work is checked in turn.
    if (runtime.IsBufferAccessed(src, src_bound.offset, src_bound.size, false) ||
        runtime.IsBufferAccessed(dst, dst_bound.offset, dst_bound.size, true)) {
        runtime.FlushBarriers();
    }
    const u32 count = static_cast<u32>(copies.size());
    // Captures handles, ranges and the count by value: `copies` and `regions` are overwritten by
    // later batches and dispatches, so the command must not refer to them.
    scheduler.Record([pipeline = *kernel.pipeline, layout = *kernel.pipeline_layout,
                      src_buffer = src->Handle(), dst_buffer = dst->Handle(),
                      list_buffer = stream.Handle(), src_bound, dst_bound,
                      list = Range{list_offset, list_bytes}, count](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        // The array order is the binding order: 0 source, 1 destination, 2 region list. It has to
        // agree with the set layout made in CopyKernel::Get and with the kernel's own
        // declarations.
        const std::array<vk::DescriptorBufferInfo, 3> infos{{
            {src_buffer, src_bound.offset, src_bound.size},
            {dst_buffer, dst_bound.offset, dst_bound.size},
            {list_buffer, list.offset, list.size},
        }};
        std::array<vk::WriteDescriptorSet, 3> writes;
        for (u32 binding = 0; binding < writes.size(); ++binding) {
            writes[binding] = vk::WriteDescriptorSet{
                {}, binding, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &infos[binding]};
        }
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        // The one u32 of the push constant range declared in CopyKernel::Get.
        cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(count), &count);
        // KernelRangesFor has already held the count to the device's work group limit in X.
        cmdbuf.dispatch(count, 1, 1);
    });
    runtime.AccessBuffer(src, src_bound.offset, src_bound.size,
                         vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderRead);
    runtime.AccessBuffer(dst, dst_bound.offset, dst_bound.size,
                         vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
    return true;
}

// The whole span of guest memory from `address` is backed.
bool Mapped(u64 address, u64 size) {
    const Core::MemoryManager* const memory = Common::Singleton<Core::MemoryManager>::Instance();
    return memory->ClampRangeSize(address, size) == size;
}

// Returns true when the dispatch is dealt with, which includes dropping it or some of its batches
// for want of memory or a buffer. False is returned only at the descriptor check, before anything
// is recorded, so the caller can still run the program itself.
bool ExecuteCopyShaderHLE(const Shader::Info& info, const AmdGpu::Regs&,
                          const AmdGpu::ComputeProgram& program, VulkanRasterizer& rasterizer) {
    std::array<AmdGpu::Buffer, 3> sharps;
    for (u32 i = 0; i < sharps.size(); ++i) {
        // A program with fewer than three buffers gets a fixed descriptor for the missing ones, so
        // that the code below can read all three without indexing past info.buffers.
        sharps[i] = i < info.buffers.size()
                        ? info.buffers[i].GetSharp(info)
                        : std::bit_cast<AmdGpu::Buffer>(std::array<u32, 4>{1, 0, 0, 0});
    }
    const AmdGpu::Buffer& control = sharps[0];
    const AmdGpu::Buffer& source = sharps[1];
    const AmdGpu::Buffer& destination = sharps[2];
    // AppendCopies scales source and destination by a single stride and reads packed 12-byte
    // entries, so other layouts cannot be planned.
    if (source.stride != destination.stride ||
        control.stride != CopyShader::ControlEntryBytes) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {
            LOG_WARNING(Render_Vulkan,
                        "Copy program with control stride {}, source stride {} and destination "
                        "stride {}: dispatched as it is",
                        static_cast<u32>(control.stride), static_cast<u32>(source.stride),
                        static_cast<u32>(destination.stride));
        }
        return false;
    }
    // One control entry is taken per work group in X.
    const u32 groups = program.dim_x;
    const u64 list_bytes = u64{CopyShader::ControlEntryBytes} * groups;
    // The list is read through its guest address as a plain pointer further down, so it must be
    // backed in full first. With no groups there is nothing to read, and the empty list returns
    // true below.
    if (groups != 0 && !Mapped(control.base_address, list_bytes)) {
        LOG_ERROR(Render_Vulkan,
                  "Copy program control list of {} entries at {:#x} is not wholly mapped: "
                  "dispatch dropped",
                  groups, u64{control.base_address});
        return true;
    }
    std::vector<vk::BufferCopy>& copies = CopyList();
    copies.clear();
    if (copies.capacity() < groups) {
        copies.reserve(groups);
    }
    CopyShader::AppendCopies(
        {reinterpret_cast<const u8*>(static_cast<u64>(control.base_address)), list_bytes},
        static_cast<u32>(source.stride), copies);
    // The environment is read on the first dispatch to get here; later changes to the variable
    // have no effect.
    static const u64 merge_limit = CopyShader::MergeLimitFor(std::getenv("ZYRN_COPY_MERGE_KB"));
    if (copies.empty()) {
        return true;
    }

    VideoCore::BufferCache& buffer_cache = rasterizer.GetBufferCache();
    // Mutable, because the offsets of each batch are rewritten in place once the batch has been
    // split off.
    std::span<vk::BufferCopy> rest{copies};
    while (!rest.empty()) {
        // A batch holds at least one copy, so the loop always advances.
        const CopyShader::Batch batch = CopyShader::NextBatch(rest, merge_limit);
        const std::span<vk::BufferCopy> members = rest.first(batch.count);
        rest = rest.subspan(batch.count);
        // Batch bounds are offsets from the descriptor base; adding the base gives the guest
        // address to check and look up.
        const u64 src_address = source.base_address + batch.src_begin;
        const u64 dst_address = destination.base_address + batch.dst_begin;
        const u64 src_size = batch.src_end - batch.src_begin;
        const u64 dst_size = batch.dst_end - batch.dst_begin;
        // Only this batch is given up; the ones after it still run.
        if (!Mapped(src_address, src_size) || !Mapped(dst_address, dst_size)) {
            LOG_ERROR(Render_Vulkan,
                      "Copy program batch from {:#x} ({} bytes) to {:#x} ({} bytes) is not "
                      "wholly mapped: batch dropped",
                      src_address, src_size, dst_address, dst_size);
            continue;
        }
        // The 32-bit casts lose nothing: a merged span is at most 4194303 * 1024 = 4294966272
        // bytes, and a copy alone in its batch has a size computed in 32 bits.
        const auto [src_buffer, src_offset] =
            buffer_cache.ObtainBuffer(src_address, static_cast<u32>(src_size), false, false);
        const auto [dst_buffer, dst_offset] =
            buffer_cache.ObtainBuffer(dst_address, static_cast<u32>(dst_size), true, false);
        if (src_buffer == nullptr || dst_buffer == nullptr) {
            LOG_ERROR(Render_Vulkan,
                      "Copy program batch from {:#x} to {:#x} has no GPU buffer: batch dropped",
                      src_address, dst_address);
            continue;
        }
        // Moves the copies from descriptor offsets to buffer offsets, which both ways of copying
        // expect. With src_begin 0x400 and src_offset 0x10000, a copy at 0x480 moves to 0x10080.
        // The subtraction cannot go below zero, as src_begin is the lowest offset in the batch.
        for (vk::BufferCopy& copy : members) {
            copy.srcOffset = copy.srcOffset - batch.src_begin + src_offset;
            copy.dstOffset = copy.dstOffset - batch.dst_begin + dst_offset;
        }
        LOG_TRACE(Render_Vulkan, "HLE buffer copy: src_size = {}, dst_size = {}", src_size,
                  dst_size);
        if (MultiCopy(rasterizer, src_buffer, dst_buffer, members)) {
            continue;
        }
        // A transfer copy takes no empty region.
        const auto kept = std::remove_if(members.begin(), members.end(),
                                         [](const vk::BufferCopy& copy) { return copy.size == 0; });
        // remove_if has packed the copies with bytes to move at the front, in their order, and
        // only that head is passed on.
        rasterizer.GetRuntime().CopyBuffer(src_buffer, dst_buffer,
                                           members.first(static_cast<std::size_t>(
                                               kept - members.begin())));
    }
    return true;
}

} // namespace vk_shader_hle

bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs& regs,
                      const AmdGpu::ComputeProgram& program, VulkanRasterizer& rasterizer) {
    // The hash alone selects the replacement; any other program leaves here before a descriptor is
    // read.
    if (info.pgm_hash != CopyShader::ProgramHash) {
        return false;
    }
    // Descriptors the copy plan does not fit leave the program to run.
    return vk_shader_hle::ExecuteCopyShaderHLE(info, regs, program, rasterizer);
}

const CopyKernel::Objects& CopyKernel::Get(const Instance& instance) {
    // Only the first call uses `instance`; later ones return the objects made then. The reference
    // stays good for as long as the CopyKernel lives.
    std::call_once(made, [&] {
        using vk_shader_hle::Created;
        const vk::Device device = instance.GetDevice();
        auto made_objects = std::make_unique<Objects>();
        std::array<vk::DescriptorSetLayoutBinding, 3> bindings;
        for (u32 binding = 0; binding < bindings.size(); ++binding) {
            bindings[binding] = {binding, vk::DescriptorType::eStorageBuffer, 1,
                                 vk::ShaderStageFlagBits::eCompute};
        }
        // The push descriptor flag is what permits pushDescriptorSetKHR in MultiCopy, so no
        // descriptor pool or allocated set is needed.
        made_objects->set_layout = Created(device.createDescriptorSetLayoutUnique(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
        const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, sizeof(u32)};
        // The create info stores pointers to the handle and the push range, so both are named
        // locals that outlive the call.
        const vk::DescriptorSetLayout set_layout = *made_objects->set_layout;
        made_objects->pipeline_layout =
            Created(device.createPipelineLayoutUnique({{}, set_layout, push}));
        const vk::ShaderModule module = CompileSPV(multi_copy_comp, device);
        const vk::ComputePipelineCreateInfo pipeline_info{
            {},
            {{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
            *made_objects->pipeline_layout};
        // The result is checked only after the shader module is destroyed, so the module goes
        // whether creation succeeded or not. Vulkan needs the module no longer than the creation
        // call.
        auto pipeline = device.createComputePipelineUnique(nullptr, pipeline_info);
        device.destroyShaderModule(module);
        made_objects->pipeline = Created(std::move(pipeline));
        objects = std::move(made_objects);
    });
    return *objects;
}

namespace CopyShader {

// Text without a leading number gives 0, and with a limit of 0 a copy that has bytes to move
// always gets a batch to itself. "16" gives 16384.
u64 MergeLimitFor(const char* value) {
    if (value == nullptr) {
        return DefaultMergeLimit;
    }
    const unsigned long long kib = std::strtoull(value, nullptr, 10);
    // Tested before the multiplication, so the product cannot overflow; strtoull's saturated
    // result for an oversized number ends up here too.
    if (kib > MaxMergeKiB) {
        LOG_WARNING(Render_Vulkan, "ZYRN_COPY_MERGE_KB {} is above {}: {} taken", value,
                    MaxMergeKiB, MaxMergeKiB);
        return MaxMergeKiB * 1024;
    }
    return u64{kib} * 1024;
}

void AppendCopies(std::span<const u8> entries, u32 stride, std::vector<vk::BufferCopy>& copies) {
    // A tail shorter than an entry is ignored: 30 bytes yield two copies.
    for (std::size_t at = 0; at + ControlEntryBytes <= entries.size(); at += ControlEntryBytes) {
        std::array<u32, 3> entry;
        // The span is of bytes and promises no alignment, hence memcpy instead of a cast.
        std::memcpy(entry.data(), entries.data() + at, sizeof(entry));
        // With a stride of 16, the entry {2, 5, 3} becomes dst 32, src 80 and size (3 + 1) * 16 =
        // 64. A third word of 0xFFFFFFFF wraps to 0 and gives an empty copy.
        const u32 dst = entry[0] * stride;
        const u32 src = entry[1] * stride;
        const u32 size = (entry[2] + 1) * stride;
        copies.push_back({u64{src}, u64{dst}, u64{size}});
    }
}

// `copies` must not be empty. The first copy is taken whatever its size, so one larger than the
// limit forms a batch alone. The scan stops at the first copy that does not fit and never looks
// past it, which keeps the list in order.
Batch NextBatch(std::span<const vk::BufferCopy> copies, u64 limit) {
    const vk::BufferCopy& first = copies.front();
    Batch batch{1, first.srcOffset, first.srcOffset + first.size, first.dstOffset,
                first.dstOffset + first.size};
    for (; batch.count < copies.size(); ++batch.count) {
        const vk::BufferCopy& next = copies[batch.count];
        const u64 src_begin = std::min(batch.src_begin, next.srcOffset);
        const u64 src_end = std::max(batch.src_end, next.srcOffset + next.size);
        const u64 dst_begin = std::min(batch.dst_begin, next.dstOffset);
        const u64 dst_end = std::max(batch.dst_end, next.dstOffset + next.size);
        // The widened bounds are stored only when both sides fit, so a refused copy leaves the
        // batch untouched. With a limit of 65536, a batch spanning 0 to 4096 accepts a copy ending
        // at 65536 but not one ending at 69632.
        if (src_end - src_begin > limit || dst_end - dst_begin > limit) {
            break;
        }
        batch.src_begin = src_begin;
        batch.src_end = src_end;
        batch.dst_begin = dst_begin;
        batch.dst_end = dst_end;
    }
    return batch;
}

std::optional<KernelRanges> KernelRangesFor(std::span<const vk::BufferCopy> copies,
                                            const vk::PhysicalDeviceLimits& limits) {
    // One work group per copy, each side bound as one storage buffer.
    if (copies.size() < KernelMinCopies || copies.size() > limits.maxComputeWorkGroupCount[0]) {
        return std::nullopt;
    }
    u64 src_low = std::numeric_limits<u64>::max();
    u64 src_high = 0;
    u64 dst_low = std::numeric_limits<u64>::max();
    u64 dst_high = 0;
    for (const vk::BufferCopy& copy : copies) {
        // The OR has a low bit set if any of the three values has: 8 | 12 | 6 is 14, which leaves
        // 2.
        if ((copy.srcOffset | copy.dstOffset | copy.size) % 4 != 0) {
            return std::nullopt;
        }
        src_low = std::min(src_low, copy.srcOffset);
        src_high = std::max(src_high, copy.srcOffset + copy.size);
        dst_low = std::min(dst_low, copy.dstOffset);
        dst_high = std::max(dst_high, copy.dstOffset + copy.size);
    }
    // A storage buffer's bound offset must be a multiple of this alignment. With 256, a lowest
    // offset of 0x1234 and a highest end of 0x1300 give offset 0x1200 and size 0x100, so the range
    // also covers the bytes skipped by rounding down.
    const u64 alignment = limits.minStorageBufferOffsetAlignment;
    const u64 src_offset = src_low / alignment * alignment;
    const u64 dst_offset = dst_low / alignment * alignment;
    const KernelRanges ranges{src_offset, src_high - src_offset, dst_offset,
                              dst_high - dst_offset};
    // Tested after rounding, since the extra leading bytes count towards the limit as well.
    if (ranges.src_size > limits.maxStorageBufferRange ||
        ranges.dst_size > limits.maxStorageBufferRange) {
        return std::nullopt;
    }
    return ranges;
}

} // namespace CopyShader
} // namespace Vulkan
