/*
 * Turns the page bits that shaders set in the fault buffer into requests to the buffer cache. A
 * recorded compute pass parses the bits into one slot of a host-readable download buffer, and a
 * callback queued on the scheduler reads that slot after the GPU has finished and asks the cache
 * for the pages. The slots are used in turn, and slot_ticks ties them together: a nonzero tick
 * means the slot's results are still to be read, zero that it is free.
 */
#include "video_core/buffer_cache/fault_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/host_shaders/fault_buffer_parser_comp.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace VideoCore {
namespace {

// The dispatch counts one invocation per 32-bit word of fault bits, so this must equal the parser
// shader's local size; a larger value here would leave the last words unparsed.
constexpr u32 ParserWorkgroupSize = 64;
// One allocation holds all slots, so that several passes can be in flight, each with its own
// results.
constexpr u64 DownloadBufferBytes = FaultManager::DownloadSlots * FaultManager::DownloadSlotBytes;

// Unwraps a creation result and hands ownership of the handle to the caller; a failed creation
// asserts here and does not go on with a null handle.
template <typename T>
T Created(vk::ResultValue<T>&& created) {
    ASSERT_MSG(created.result == vk::Result::eSuccess, "vk::Result={}",
               vk::to_string(created.result));
    return std::move(created.value);
}

// Covers the buffer from offset 0 to its end and ignores queue families, so it only orders
// accesses and transfers no ownership.
vk::BufferMemoryBarrier2 WholeBufferBarrier(const Buffer& buffer, vk::PipelineStageFlags2 src_stage,
                                            vk::AccessFlags2 src_access,
                                            vk::PipelineStageFlags2 dst_stage,
                                            vk::AccessFlags2 dst_access) {
    return vk::BufferMemoryBarrier2{src_stage,           src_access,
                                    dst_stage,           dst_access,
                                    VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                    buffer.Handle(),     0,
                                    VK_WHOLE_SIZE};
}

void RecordBarrier(vk::CommandBuffer cmdbuf, const vk::BufferMemoryBarrier2& barrier) {
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, barrier, {}});
}

} // namespace

// The fault buffer has one bit per page, hence page_count / 8 bytes: 2^24 pages take 2 MiB. The
// constructor records commands, so the scheduler must already have a command buffer open, outside
// a render pass because fills are not allowed in one.
FaultManager::FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                           BufferCache& buffer_cache_, u32 page_bits, u64 page_count_)
    : scheduler{scheduler_}, buffer_cache{buffer_cache_},
      fault_ranges{std::make_unique<RangeSet>()}, page_size{u64{1} << page_bits},
      page_count{page_count_}, fault_buffer_size{page_count_ / 8},
      fault_buffer{instance, 0, fault_buffer_size, MemoryType::DeviceLocal, ""},
      download_buffer{instance, 0, DownloadBufferBytes, MemoryType::HostCached, ""} {
    const vk::Device device = instance.GetDevice();
    Vulkan::SetObjectName(device, fault_buffer.Handle(), "Fault Buffer");
    // Stale bits would read as faults of pages nobody needed.
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.fillBuffer(fault_buffer.Handle(), 0, VK_WHOLE_SIZE, 0);
    // Shaders both read and write the bits, so the clear must be finished and visible before any
    // of them runs.
    RecordBarrier(cmdbuf, WholeBufferBarrier(fault_buffer, vk::PipelineStageFlagBits2::eTransfer,
                                             vk::AccessFlagBits2::eTransferWrite,
                                             vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eShaderRead |
                                                 vk::AccessFlagBits2::eShaderWrite));

    const std::array bindings = {
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    // The push descriptor flag lets each pass write its bindings straight into the command buffer,
    // with no descriptor set to allocate or keep alive until the GPU is done.
    parser_set_layout = Created(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::ShaderModule module = Vulkan::CompileSPV(fault_buffer_parser_comp, device);
    Vulkan::SetObjectName(device, module, "Fault Buffer Parser");
    parser_layout = Created(device.createPipelineLayoutUnique({{}, *parser_set_layout}));
    // The order matters: the map entries below give constant 0 the first word (page_bits) and
    // constant 1 the second (MaxPageFaults).
    const std::array<u32, 2> constants{page_bits, MaxPageFaults};
    const std::array entries = {
        vk::SpecializationMapEntry{0, 0, sizeof(u32)},
        vk::SpecializationMapEntry{1, sizeof(u32), sizeof(u32)},
    };
    const vk::SpecializationInfo specialization{static_cast<u32>(entries.size()), entries.data(),
                                                sizeof(constants), constants.data()};
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eCompute, module, "main", &specialization};
    parser_pipeline = Created(
        device.createComputePipelineUnique(nullptr, {{}, stage, *parser_layout}));
    Vulkan::SetObjectName(device, *parser_pipeline, "Fault Buffer Parser Pipeline");
    // A pipeline does not need its shader module once it has been created.
    device.destroyShaderModule(module);
}

FaultManager::~FaultManager() {
    // Callbacks still queued point at this manager: run them now.
    const u64 last = *std::ranges::max_element(slot_ticks);
    // Ticks grow, so waiting for the largest covers the older passes as well; zero means no slot
    // has results outstanding.
    if (last != 0) {
        scheduler.Wait(last);
        scheduler.PopPendingOperations();
    }
}

// Records one parse pass into the current slot and moves on to the next. Nothing is read back
// here: the pages are requested by ObtainFaultedPages, when the scheduler runs it.
void FaultManager::ProcessFaultBuffer() {
    const u32 slot = current_slot;
    // The ring has come round to a slot whose results may be unread. Waiting for its tick and
    // running the queued callbacks consumes them before the memset below would wipe them.
    if (slot_ticks[slot] != 0) {
        scheduler.Wait(slot_ticks[slot]);
        scheduler.PopPendingOperations();
    }
    const u64 slot_offset = slot * DownloadSlotBytes;
    // Zeroing makes the count start at 0 and removes addresses of the slot's previous use. The
    // flush is needed where the memory is not coherent; submission then makes the host write
    // visible to the GPU.
    std::memset(download_buffer.MappedData().data() + slot_offset, 0, DownloadSlotBytes);
    download_buffer.Flush(slot_offset, DownloadSlotBytes);

    // A dispatch is not allowed inside a render pass.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Waits for the fault bits written by earlier shaders in any stage, so that the parser sees
    // them.
    RecordBarrier(cmdbuf, WholeBufferBarrier(fault_buffer,
                                             vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eShaderWrite,
                                             vk::PipelineStageFlagBits2::eComputeShader,
                                             vk::AccessFlagBits2::eShaderRead));
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *parser_pipeline);
    const vk::DescriptorBufferInfo input{fault_buffer.Handle(), 0, fault_buffer_size};
    // The slot offset is used as a descriptor offset, so DownloadSlotBytes must be a multiple of
    // the device's storage buffer offset alignment.
    const vk::DescriptorBufferInfo output{download_buffer.Handle(), slot_offset,
                                          DownloadSlotBytes};
    const std::array writes = {
        vk::WriteDescriptorSet{nullptr, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &input},
        vk::WriteDescriptorSet{nullptr, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &output},
    };
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, *parser_layout, 0, writes);
    // 32 pages share a word, and the group count is rounded up: 2^24 pages give 524288 words and
    // 8192 groups, while 65 words would give 2 groups. A page_count that is not a multiple of 32
    // would lose its last pages in the shift.
    const auto words = static_cast<u32>(page_count >> 5);
    cmdbuf.dispatch((words + ParserWorkgroupSize - 1) / ParserWorkgroupSize, 1, 1);
    // Keeps fault bits set by later shaders from racing with the parser's own accesses to the
    // buffer.
    RecordBarrier(cmdbuf, WholeBufferBarrier(fault_buffer,
                                             vk::PipelineStageFlagBits2::eComputeShader,
                                             vk::AccessFlagBits2::eShaderWrite,
                                             vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eShaderWrite));
    // The callback reads the slot on the host.
    const vk::BufferMemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eComputeShader,
                                           vk::AccessFlagBits2::eShaderWrite,
                                           vk::PipelineStageFlagBits2::eHost,
                                           vk::AccessFlagBits2::eHostRead,
                                           VK_QUEUE_FAMILY_IGNORED,
                                           VK_QUEUE_FAMILY_IGNORED,
                                           download_buffer.Handle(),
                                           slot_offset,
                                           DownloadSlotBytes};
    RecordBarrier(cmdbuf, to_host);
    // The slot is captured by value because current_slot changes before the callback runs.
    scheduler.PushPendingOperation([this, slot] { ObtainFaultedPages(slot); });
    slot_ticks[slot] = scheduler.CurrentTick();
    current_slot = (slot + 1) % DownloadSlots;
}

// Reads one finished slot: a u32 count in the first 8 bytes, then 64-bit page addresses from index
// 1 on. Must run only after the GPU has completed the pass that filled the slot.
void FaultManager::ObtainFaultedPages(u32 slot) {
    fault_ranges->set.clear();
    const u64 slot_offset = slot * DownloadSlotBytes;
    // The barrier alone does not refresh CPU caches on non-coherent memory; without this, stale
    // bytes could be read.
    download_buffer.Invalidate(slot_offset, DownloadSlotBytes);
    const u8* const data = download_buffer.MappedData().data() + slot_offset;
    u32 count = 0;
    std::memcpy(&count, data, sizeof(count));
    // The second bound stops at index MaxPageFaults - 1 however large the count is, so at most
    // MaxPageFaults - 1 addresses are taken per pass.
    for (u32 i = 1; i <= count && i < MaxPageFaults; ++i) {
        u64 address = 0;
        std::memcpy(&address, data + i * sizeof(u64), sizeof(address));
        // Collecting the pages in an interval set means an address reported twice is requested
        // once.
        fault_ranges->set.add(RangeSet::Interval::right_open(address, address + page_size));
        LOG_INFO(Render_Vulkan, "Accessed non-GPU cached memory at {:#x}", address);
    }
    for (const auto& range : fault_ranges->set) {
        const u64 size = range.upper() - range.lower();
        // ObtainBuffer takes a 32-bit size, so a joined range of 4 GiB or more would be truncated
        // by the cast below.
        ASSERT_MSG(size <= UINT32_MAX, "Buffer size is too large");
        // Called for its effect on the cache; the returned buffer is dropped. Both flags are
        // false, so the range is not marked GPU-modified and no images are copied in.
        buffer_cache.ObtainBuffer(range.lower(), static_cast<u32>(size), false, false);
    }
    // Frees the slot, so the next pass that uses it does not wait.
    slot_ticks[slot] = 0;
}

} // namespace VideoCore
