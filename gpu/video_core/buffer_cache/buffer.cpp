/*
 * Creates Vulkan buffers with memory chosen by MemoryType and hands out pieces of them as a ring.
 * UniqueBuffer owns the handle, its allocation and its device address; Buffer adds the guest
 * address, a debug name and the host mapping. StreamBuffer places spans one after another and
 * wraps to the start when the next one does not fit. Each span is tied to the scheduler tick
 * current when it was committed, and after a wrap those ticks are waited for before their bytes
 * are reused. Callers pair Map with Commit, or use Reserve alone.
 */
#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "common/assert.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

// Every buffer may serve every use, its device address included; texel
// buffers are views the caches make themselves.
constexpr vk::BufferUsageFlags BufferUsage =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;

// Number of watch entries a list gains each time it is enlarged.
constexpr u64 WatchGrowth = 256;

// How one MemoryType is requested from the allocator. preferred is only a wish, so the properties
// actually obtained must be read back afterwards, as Describe does.
struct MemoryPolicy {
    std::string_view name;
    Vulkan::MemoryUsage usage;
    u32 flags;
    VkMemoryPropertyFlags preferred;
};

constexpr u32 MappedSequential =
    Vulkan::AllocationCreateMapped | Vulkan::AllocationCreateHostAccessSequentialWrite;
constexpr u32 MappedRandom =
    Vulkan::AllocationCreateMapped | Vulkan::AllocationCreateHostAccessRandom;
constexpr VkMemoryPropertyFlags Coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

// Indexed by MemoryType. Sparse memory never reaches the allocator.
constexpr std::array<MemoryPolicy, 5> Policies{{
    {"DeviceLocal", Vulkan::MemoryUsage::AutoPreferDevice, 0, 0},
    {"HostUncached", Vulkan::MemoryUsage::AutoPreferHost, MappedSequential, Coherent},
    {"HostCached", Vulkan::MemoryUsage::AutoPreferHost, MappedRandom, Coherent},
    {"Stream", Vulkan::MemoryUsage::AutoPreferDevice, MappedSequential, Coherent},
    {"Sparse", Vulkan::MemoryUsage::Unknown, 0, Coherent},
}};
constexpr MemoryPolicy InvalidPolicy{"Invalid", Vulkan::MemoryUsage::Unknown, 0, Coherent};

// A type beyond the table gets InvalidPolicy, so the name and flag getters stay defined for any
// value.
const MemoryPolicy& PolicyOf(MemoryType type) {
    const auto index = static_cast<std::size_t>(type);
    return index < Policies.size() ? Policies[index] : InvalidPolicy;
}

// Works for alignments that are not powers of two, but alignment must not be 0 and value +
// alignment - 1 must fit in u64. For example, 100 aligned to 64 is 163 / 64 * 64 = 128.
u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// As AlignUp, but a result beyond the u64 range is the largest u64.
u64 AlignUpSaturating(u64 value, u64 alignment) {
    const u64 remainder = value % alignment;
    if (remainder == 0) {
        return value;
    }
    // Distance to the next multiple: 70 aligned to 64 has remainder 6 and step 58, giving 128. The
    // test below compares before adding, so the sum cannot wrap to a small offset.
    const u64 step = alignment - remainder;
    return value > std::numeric_limits<u64>::max() - step ? std::numeric_limits<u64>::max()
                                                          : value + step;
}

} // namespace

vk::BufferCreateInfo BufferCreateInfo(u64 size_bytes) {
    return {{}, size_bytes, BufferUsage, vk::SharingMode::eExclusive};
}

std::string_view BufferTypeName(MemoryType type) {
    return PolicyOf(type).name;
}

Vulkan::MemoryUsage MemoryUsageVma(MemoryType type) {
    return PolicyOf(type).usage;
}

u32 MemoryUsageVmaFlags(MemoryType type) {
    return PolicyOf(type).flags;
}

VkMemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type) {
    return PolicyOf(type).preferred;
}

UniqueBuffer::UniqueBuffer(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

// Takes over an existing handle without an allocation. Destroy will therefore release the handle
// through the device and leave any memory bound to it alone.
UniqueBuffer::UniqueBuffer(vk::Device device_, vk::Buffer adopted, u64 device_address)
    : device{device_}, buffer{adopted}, bda_addr{device_address}, allocator{nullptr} {}

UniqueBuffer::~UniqueBuffer() {
    Destroy();
}

// Handle, address and allocation are taken out of the source, so its destructor finds nothing to
// release. Device and allocator are not owned and are simply copied.
UniqueBuffer::UniqueBuffer(UniqueBuffer&& other) noexcept
    : device{other.device}, buffer{std::exchange(other.buffer, {})},
      bda_addr{std::exchange(other.bda_addr, 0)}, allocator{other.allocator},
      allocation{std::exchange(other.allocation, nullptr)} {}

UniqueBuffer& UniqueBuffer::operator=(UniqueBuffer&& other) noexcept {
    if (this != &other) {
        // Must run before the members are replaced, because the old buffer has to be released
        // through its own device and allocator. The self-assignment test above keeps this from
        // destroying the buffer being moved.
        Destroy();
        device = other.device;
        allocator = other.allocator;
        buffer = std::exchange(other.buffer, {});
        bda_addr = std::exchange(other.bda_addr, 0);
        allocation = std::exchange(other.allocation, nullptr);
    }
    return *this;
}

// For callers that cannot go on without the buffer: failure is an assertion here, while TryCreate
// returns the result.
void UniqueBuffer::Create(const vk::BufferCreateInfo& info, MemoryType type,
                          Vulkan::AllocationInfo* allocation_info) {
    const vk::Result result = TryCreate(info, type, allocation_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating buffer with error {}",
               vk::to_string(result));
}

// Expects an object that holds no buffer, since the new handle overwrites the old one without
// releasing it. Sparse buffers come straight from the device with no memory behind them, so
// allocation stays null and allocation_info is not written.
vk::Result UniqueBuffer::TryCreate(const vk::BufferCreateInfo& info, MemoryType type,
                                   Vulkan::AllocationInfo* allocation_info) {
    const bool device_address =
        static_cast<bool>(info.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    if (type == MemoryType::Sparse) {
        vk::BufferCreateInfo sparse_info = info;
        sparse_info.flags |=
            vk::BufferCreateFlagBits::eSparseBinding | vk::BufferCreateFlagBits::eSparseResidency;
        auto [result, created] = device.createBuffer(sparse_info);
        if (result != vk::Result::eSuccess) {
            return result;
        }
        buffer = created;
        if (device_address) {
            bda_addr = device.getBufferAddress(vk::BufferDeviceAddressInfo{buffer});
        }
    } else {
        const Vulkan::AllocationCreateInfo memory{
            .flags = MemoryUsageVmaFlags(type),
            .usage = MemoryUsageVma(type),
            .required_flags = 0,
            .preferred_flags = MemoryUsagePreferredVmaFlags(type),
        };
        if (const vk::Result result = TryCreate(info, memory, allocation_info);
            result != vk::Result::eSuccess) {
            return result;
        }
    }
    // Zero stands for no address throughout this class, so a zero here after asking for one is
    // treated as a failure.
    ASSERT_MSG(!device_address || bda_addr != 0, "Failed to get buffer device address");
    return vk::Result::eSuccess;
}

vk::Result UniqueBuffer::TryCreate(const vk::BufferCreateInfo& info,
                                   const Vulkan::AllocationCreateInfo& memory,
                                   Vulkan::AllocationInfo* allocation_info) {
    const bool device_address =
        static_cast<bool>(info.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    Vulkan::AllocationCreateInfo create = memory;
    // These flags are added to whatever the caller's policy asks for. BufferCreateInfo includes
    // device address usage, so buffers described by it also request dedicated memory.
    create.flags |= Vulkan::AllocationCreateWithinBudget;
    if (device_address) {
        create.flags |= Vulkan::AllocationCreateDedicatedMemory;
    }
    VkBuffer created = VK_NULL_HANDLE;
    const VkResult result =
        allocator->CreateBuffer(static_cast<const VkBufferCreateInfo&>(info), create, &created,
                                &allocation, allocation_info);
    if (result != VK_SUCCESS) {
        return vk::Result{result};
    }
    // Reached only on success, so after an error the handle and address are still unset and
    // Destroy has no buffer to release through the device.
    buffer = created;
    if (device_address) {
        bda_addr = device.getBufferAddress(vk::BufferDeviceAddressInfo{buffer});
    }
    return vk::Result::eSuccess;
}

// The allocation decides the way back: with one, handle and memory go to the allocator together;
// without one, only the handle is destroyed. Clearing the members makes a second call do nothing.
void UniqueBuffer::Destroy() {
    if (allocation != nullptr) {
        allocator->DestroyBuffer(buffer, allocation);
    } else if (buffer) {
        device.destroyBuffer(buffer);
    }
    buffer = vk::Buffer{};
    allocation = nullptr;
    bda_addr = 0;
}

Buffer::Buffer(const Vulkan::Instance& instance, u64 cpu_addr_, u64 size_bytes_, MemoryType type_,
               std::string_view name)
    : cpu_addr{cpu_addr_}, size_bytes{size_bytes_}, type{type_},
      buffer{instance.GetDevice(), instance.GetAllocator()} {
    Vulkan::AllocationInfo allocation_info{};
    buffer.Create(BufferCreateInfo(size_bytes), type, &allocation_info);
    Describe(instance, name, allocation_info);
}

// Only stores the parts. The name, mapping and coherence are filled in by Describe, which the
// caller has to run afterwards.
Buffer::Buffer(UniqueBuffer&& created, u64 cpu_addr_, u64 size_bytes_, MemoryType type_)
    : cpu_addr{cpu_addr_}, size_bytes{size_bytes_}, type{type_}, buffer{std::move(created)} {}

Buffer::Buffer(const Vulkan::Instance& instance, UniqueBuffer&& adopted, u64 cpu_addr_,
               u64 size_bytes_, MemoryType type_, std::string_view name)
    : Buffer{std::move(adopted), cpu_addr_, size_bytes_, type_} {
    // The empty allocation info carries no host pointer, so an adopted buffer ends up without a
    // mapped span.
    Describe(instance, name, {});
}

// Reports a failed creation as nullopt, so the caller can free memory or choose another type. The
// local UniqueBuffer cleans up on that path, and on success moves into the result before it is
// described.
std::optional<Buffer> Buffer::TryCreate(const Vulkan::Instance& instance, u64 cpu_addr,
                                        u64 size_bytes, MemoryType type, std::string_view name) {
    UniqueBuffer created{instance.GetDevice(), instance.GetAllocator()};
    Vulkan::AllocationInfo allocation_info{};
    if (created.TryCreate(BufferCreateInfo(size_bytes), type, &allocation_info) !=
        vk::Result::eSuccess) {
        return std::nullopt;
    }
    std::optional<Buffer> result{Buffer{std::move(created), cpu_addr, size_bytes, type}};
    result->Describe(instance, name, allocation_info);
    return result;
}

void Buffer::Describe(const Vulkan::Instance& instance, std::string_view name,
                      const Vulkan::AllocationInfo& allocation_info) {
    // An unnamed buffer is labelled by its range: address 0x1000 and size 0x200 give "Buffer
    // 0x1000:0x200".
    if (name.empty()) {
        Vulkan::SetObjectName(instance.GetDevice(), buffer.Handle(),
                              fmt::format("Buffer {:#x}:{:#x}", cpu_addr, size_bytes));
    } else {
        Vulkan::SetObjectName(instance.GetDevice(), buffer.Handle(), name);
    }
    // Without an allocation there are no memory properties to ask for and no mapping to record.
    if (type == MemoryType::Sparse || buffer.GetAllocation() == nullptr) {
        return;
    }
    const VkMemoryPropertyFlags properties =
        instance.GetAllocator()->GetAllocationMemoryProperties(buffer.GetAllocation());
    mapped_data = allocation_info.mapped_data != nullptr
                      ? std::span<u8>{static_cast<u8*>(allocation_info.mapped_data), size_bytes}
                      : std::span<u8>{};
    is_coherent = (properties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

u64 Buffer::BufferDeviceAddress() const {
    const u64 address = buffer.DeviceAddress();
    ASSERT_MSG(address != 0, "Can't get BDA from a non BDA buffer");
    return address;
}

// Coherent memory needs no flush, and unmapped memory has no host writes to publish, so both cases
// skip the allocator.
void Buffer::Flush(u64 offset, u64 size) const {
    if (!mapped_data.empty() && !is_coherent) {
        buffer.GetAllocator()->FlushAllocation(buffer.GetAllocation(), offset, size);
    }
}

// The opposite direction to Flush: makes device writes visible to host reads, under the same
// conditions.
void Buffer::Invalidate(u64 offset, u64 size) const {
    if (!mapped_data.empty() && !is_coherent) {
        buffer.GetAllocator()->InvalidateAllocation(buffer.GetAllocation(), offset, size);
    }
}

// The base class first applies its default name, which is replaced below by one that shows the
// memory type. Guest address 0 is passed because the ring does not mirror a guest range.
StreamBuffer::StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                           MemoryType type, u64 size)
    : Buffer{instance, 0, size, type, {}}, scheduler{scheduler_},
      atom{instance.GetProperties().limits.nonCoherentAtomSize} {
    ReserveWatches(watches, WatchGrowth);
    ReserveWatches(old_watches, WatchGrowth);
    Vulkan::SetObjectName(instance.GetDevice(), Handle(),
                          fmt::format("StreamBuffer({}):{:#x}", BufferTypeName(type), size));
}

// Widens a request to whole non-coherent atoms, so that flushing one span does not touch its
// neighbours. The lcm satisfies both alignments: size 100, alignment 48 and atom 64 give size 128
// and alignment 192. An atom of 0 counts as 1, and alignment 0 means just the atom.
StreamBuffer::SpanShape StreamBuffer::AtomSpan(u64 size, u64 alignment, u64 atom) {
    atom = std::max<u64>(atom, 1);
    return {AlignUp(size, atom), alignment == 0 ? atom : std::lcm(alignment, atom)};
}

// Gives the host pointer and the offset of the same span. The span is not accounted for until
// Commit, so write the data first, then commit once. Unmapped memory yields a null pointer with a
// valid offset.
std::pair<u8*, u64> StreamBuffer::Map(u64 size, u64 alignment, bool allow_wait) {
    if (!PrepareMap(size, alignment, allow_wait)) {
        return {nullptr, 0};
    }
    const std::span<u8> mapping = MappedData();
    return {mapping.empty() ? nullptr : mapping.data() + write_offset, write_offset};
}

void StreamBuffer::Commit() {
    // Must precede AdvanceAndWatch, which moves write_offset past the span being flushed or
    // invalidated.
    if (Type() == MemoryType::HostCached) {
        Invalidate(write_offset, map_length);
    } else {
        Flush(write_offset, map_length);
    }
    AdvanceAndWatch();
}

std::optional<u64> StreamBuffer::Reserve(u64 size, u64 alignment, bool allow_wait) {
    if (!PrepareMap(size, alignment, allow_wait)) {
        return std::nullopt;
    }
    // Saved before AdvanceAndWatch moves it. There is no flush, so this suits spans the host does
    // not write.
    const u64 offset = write_offset;
    AdvanceAndWatch();
    return offset;
}

bool StreamBuffer::PrepareMap(u64 size, u64 alignment, bool allow_wait) {
    // A failed request leaves nothing for a stray Commit to move past.
    map_length = 0;
    // Checked before rounding too, so that a size from the guest cannot
    // overflow on its way up to an atom.
    if (size > SizeBytes()) {
        return false;
    }
    if (!MappedData().empty() && !IsCoherent()) {
        const SpanShape shape = AtomSpan(size, alignment, atom);
        size = shape.size;
        alignment = shape.alignment;
        if (size > SizeBytes()) {
            return false;
        }
    }
    // Alignment 0 means none. Near the top of the u64 range the saturated offset lies past the
    // buffer, which leads into the wrap below.
    if (alignment != 0) {
        write_offset = AlignUpSaturating(write_offset, alignment);
    }
    // The first test guards the subtraction in the second, and subtracting avoids an overflow in
    // write_offset + size. In a 1024-byte buffer, offset 1000 aligned to 256 becomes 1024, leaving
    // no room for 64 bytes, so the ring wraps.
    if (write_offset > SizeBytes() || size > SizeBytes() - write_offset) {
        // The finished pass becomes the list to wait on, and wrap_mark keeps how many of its
        // entries are real, so it must be read before watch_count is cleared. The swapped-in list
        // is overwritten from index 0.
        wrap_mark = watch_count;
        watch_count = 0;
        std::swap(watches, old_watches);
        write_offset = 0;
        old_watch_index = 0;
        waited_up_to = 0;
    }
    // On failure the aligned or wrapped offset is kept and map_length stays 0, so a retry
    // continues from here.
    if (!WaitPendingOperations(write_offset + size, allow_wait)) {
        return false;
    }
    map_length = size;
    return true;
}

bool StreamBuffer::WaitPendingOperations(u64 upper_bound, bool allow_wait) {
    // Before the first wrap no byte has been handed out twice, so there is nothing to wait for.
    if (!wrap_mark) {
        return true;
    }
    // Ticks only grow, so waiting for the previous pass in order up to the
    // span's end also covers bytes that only older passes used.
    while (waited_up_to < upper_bound && old_watch_index < *wrap_mark) {
        // With old watches ending at 256 and 512, an upper bound of 300 waits for both and sets
        // waited_up_to to 512, so later spans up to 512 pass without another check.
        const Watch watch = old_watches[old_watch_index];
        if (!scheduler.IsFree(watch.tick)) {
            scheduler.GetMasterSemaphore()->Refresh();
            if (!scheduler.IsFree(watch.tick)) {
                if (!allow_wait) {
                    // The index has not moved yet, so a later call tests this same watch again.
                    return false;
                }
                scheduler.Wait(watch.tick);
            }
        }
        ++old_watch_index;
        waited_up_to = watch.upper_end;
    }
    return true;
}

// Spans committed under one tick share a single watch whose end is pushed forward, so the list
// grows with ticks rather than with requests.
void StreamBuffer::AdvanceAndWatch() {
    write_offset += map_length;
    const u64 tick = scheduler.CurrentTick();
    recorded_tick = tick;
    if (watch_count > 0 && watches[watch_count - 1].tick == tick) {
        watches[watch_count - 1].upper_end = write_offset;
        return;
    }
    // Enlarges the list ahead of the write below: with 256 entries it grows once 255 are in use.
    if (watch_count + 1 >= watches.size()) {
        ReserveWatches(watches, WatchGrowth);
    }
    watches[watch_count++] = {tick, write_offset};
}

// The added entries are fillers. watch_count and wrap_mark bound the reads, so their zero ticks
// are not consulted.
void StreamBuffer::ReserveWatches(std::vector<Watch>& list, u64 grow) {
    list.resize(list.size() + grow, Watch{0, 0});
}

} // namespace VideoCore
