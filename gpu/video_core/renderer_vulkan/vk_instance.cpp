/*
 * Brings up Vulkan in a fixed sequence and keeps what the driver reported for later readers. The
 * full constructor lists the physical devices, picks one, reads its extensions, formats and
 * properties, then creates the logical device with one queue and a memory allocator, and last
 * works out the memory budget and some optional diagnostics. Steps pass their results on through
 * members, so their order matters: the extension list feeds device creation, and the flags chosen
 * there decide how memory is queried. After construction, the remaining work is live sums of heap
 * usage and budget, and a locked memo of image format answers.
 */
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/ranges.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_device_choice.h"
#include "video_core/renderer_vulkan/vk_enumerate.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_budget.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_key.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

namespace {

// Encoded as major << 22 | minor << 12 | patch, so 1.3.0 is 4194304 + 12288 = 4206592. With patch
// zero, any 1.3.x device passes a plain >= comparison.
constexpr u32 RequiredApiVersion = VK_API_VERSION_1_3;
constexpr std::size_t MaxNameLength = 256;

// Formats queried in addition to the rows of the guest surface and depth tables. A format that
// neither table yields has to be listed here for FillFormatTable to ask the device about it.
constexpr std::array ExtraFormats{
    vk::Format::eA2R10G10B10UnormPack32,
    vk::Format::eB8G8R8A8Unorm,
    vk::Format::eB8G8R8A8Srgb,
    vk::Format::eD24UnormS8Uint,
};

// Stops at the first null byte or after MaxNameLength bytes, so an unterminated name is not read
// past that length. The view points into the caller's array and copies nothing, so the array must
// outlive it.
std::string_view BoundedName(const char* name) {
    return {name, strnlen(name, MaxNameLength)};
}

// Takes the largest single heap, not the sum: device-local heaps of 8 GiB and 256 MiB beside a 16
// GiB host heap give 8 GiB. Without a device-local heap the result is 0.
u64 LargestDeviceLocalHeap(const vk::PhysicalDeviceMemoryProperties& memory) {
    u64 largest = 0;
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        if (memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal) {
            largest = std::max<u64>(largest, memory.memoryHeaps[i].size);
        }
    }
    return largest;
}

} // namespace

Instance::Instance(Frontend::WindowSDL& window, int physical_device_index, bool enable_validation,
                   bool enable_crash_diagnostic)
    : Instance{Frontend::WindowSystemInfo{window.GetWindowInfo()}, physical_device_index,
               enable_validation, enable_crash_diagnostic} {}

// The instance is created in the initializer list because the whole body needs it. The steps below
// read members set by earlier ones, so check what a step uses before moving it.
Instance::Instance(const Frontend::WindowSystemInfo& info, int physical_device_index,
                   bool enable_validation, bool enable_crash_diagnostic)
    : instance{CreateInstance(info.type, enable_validation, enable_crash_diagnostic)} {
    EnumeratePhysicalDevices();
    if (enable_validation) {
        debug_callback = CreateDebugCallback(*instance);
    }
    // Enumeration can succeed and still list nothing; this stops start-up before a device is
    // chosen from an empty list.
    ASSERT_MSG(!physical_devices.empty(), "No physical devices found");
    LOG_INFO(Render_Vulkan, "Found {} physical devices", physical_devices.size());

    ChoosePhysicalDevice(physical_device_index);
    // The extension list must be complete before CollectDeviceParameters logs it and CreateDevice
    // selects from it.
    GetSupportedExtensions();
    FillFormatTable();
    // Read before CollectDeviceParameters, which takes the version, model and driver version from
    // this member.
    properties = physical_device.getProperties();
    memory_properties = physical_device.getMemoryProperties();
    CollectDeviceParameters();

    const u32 version = properties.apiVersion;
    // Compares the whole packed number: 1.2.300 is 4202796, below 4206592, and is refused. It runs
    // before CreateDevice, so no logical device is requested from a device that is too old.
    ASSERT_MSG(version >= RequiredApiVersion,
               "Vulkan {}.{} is required, but only {}.{} is supported by device!", 1, 3,
               version >> 22, (version >> 12) & 0x3ff);

    // Every later user needs the device, its queue and the allocator, so a
    // failed bring-up ends start-up here rather than leaving a half-built
    // Instance behind.
    const bool device_created = CreateDevice();
    ASSERT_MSG(device_created, "Failed to bring up the Vulkan device");
    // Must follow CreateDevice, which sets the extension flag that IsMemoryBudgetSupported reads.
    CollectPhysicalMemoryInfo();
    CollectImageFormatInfo();
    CollectToolingInfo();
}

// Passes a default window description and leaves crash diagnostics off; device choice and bring-up
// are otherwise those of the full constructor.
Instance::Instance(int physical_device_index, bool enable_validation)
    : Instance{Frontend::WindowSystemInfo{}, physical_device_index, enable_validation, false} {}

// Stops after listing, and an empty list is accepted here. No device is chosen, so the physical
// and logical device handles, the queues and the allocator stay null, and calls that query the
// device must not be made on such an object.
Instance::Instance(bool enable_validation, bool enable_crash_diagnostic)
    : instance{CreateInstance(Frontend::WindowSystemType::Headless, enable_validation,
                              enable_crash_diagnostic)} {
    EnumeratePhysicalDevices();
}

// The allocator frees its memory through the logical device, so it goes first, while the device
// and instance members are still alive.
Instance::~Instance() {
    allocator.reset();
}

void Instance::EnumeratePhysicalDevices() {
    const vk::Result result = Enumerate(physical_devices, [this](u32* count, auto* devices) {
        return instance->enumeratePhysicalDevices(count, devices);
    });
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}",
               vk::to_string(result));
}

// An index of 0 or more is taken as given and must be in range; a negative one, such as -1, leaves
// the choice to the ranking.
void Instance::ChoosePhysicalDevice(int physical_device_index) {
    const std::size_t count = physical_devices.size();
    if (physical_device_index >= 0) {
        ASSERT_MSG(static_cast<std::size_t>(physical_device_index) < count,
                   "Invalid physical device index {} provided when only {} devices exist",
                   physical_device_index, count);
        physical_device = physical_devices[physical_device_index];
        return;
    }
    // One rank is pushed per device, in list order, so the index chosen from the ranks is also an
    // index into physical_devices. Skipping or sorting entries here would select the wrong device.
    std::vector<PhysicalDeviceRank> ranks;
    for (const vk::PhysicalDevice device_candidate : physical_devices) {
        const vk::PhysicalDeviceProperties candidate =
            device_candidate.getProperties2().properties;
        ranks.push_back({
            .api_version = candidate.apiVersion,
            .discrete = candidate.deviceType == vk::PhysicalDeviceType::eDiscreteGpu,
            .cpu = candidate.deviceType == vk::PhysicalDeviceType::eCpu,
            .largest_device_local_heap =
                LargestDeviceLocalHeap(device_candidate.getMemoryProperties()),
        });
    }
    // The namespace qualifier is needed: inside the class, the plain name finds this member
    // function instead of the free function that ranks.
    physical_device = physical_devices[Vulkan::ChoosePhysicalDevice(ranks)];
}

void Instance::GetSupportedExtensions() {
    std::vector<vk::ExtensionProperties> offered;
    const vk::Result result = Enumerate(offered, [this](u32* count, auto* extensions) {
        return physical_device.enumerateDeviceExtensionProperties(nullptr, count, extensions);
    });
    // A failure is logged but not fatal here. If it leaves the list empty, CreateDevice returns
    // false and the constructor stops start-up.
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Could not query supported extensions: {}",
                  vk::to_string(result));
    }
    // Names are copied into strings because the property records go away when this method returns.
    for (const auto& extension : offered) {
        available_extensions.emplace_back(extension.extensionName.data());
    }
}

// Gathers the formats of both guest tables plus ExtraFormats and queries them in one go. Only the
// physical device is needed, so this can run before the logical device exists.
void Instance::FillFormatTable() {
    std::vector<vk::Format> formats;
    for (const GuestFormatRow& row : GuestSurfaceFormatRows()) {
        formats.push_back(row.vk_format);
    }
    for (const GuestFormatRow& row : GuestDepthFormatRows()) {
        formats.push_back(row.vk_format);
    }
    formats.insert(formats.end(), ExtraFormats.begin(), ExtraFormats.end());
    FormatSupportTable table;
    table.Query(physical_device, formats);
    format_feature_table = std::move(table);
}

// Chains the driver record to a second property query, since the plain properties do not carry the
// driver id. That id is later used to format the driver version, build the pipeline binary key and
// decide whether to list tools.
void Instance::CollectDeviceParameters() {
    vk::PhysicalDeviceDriverProperties driver;
    vk::PhysicalDeviceProperties2 properties2;
    properties2.pNext = &driver;
    physical_device.getProperties2(&properties2);
    driver_id = driver.driverID;
    vendor_name = driver.driverName.data();

    const u32 version = properties.apiVersion;
    LOG_INFO(Render_Vulkan, "GPU_Vendor: {}", vendor_name);
    LOG_INFO(Render_Vulkan, "GPU_Model: {}", BoundedName(properties.deviceName.data()));
    LOG_INFO(Render_Vulkan, "GPU_Integrated: {}",
             properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu ? "Yes" : "No");
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Driver: {} {}", vendor_name, GetDriverVersionName());
    // Unpacks the version: 4206842 gives 4206842 >> 22 = 1, (4206842 >> 12) & 0x3ff = 3 and
    // 4206842 & 0xfff = 250, logged as 1.3.250.
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Version: {}.{}.{}", version >> 22,
             (version >> 12) & 0x3ff, version & 0xfff);
    LOG_INFO(Render_Vulkan, "GPU_Vulkan_Extensions: {}", fmt::join(available_extensions, ", "));
}

std::string Instance::GetDriverVersionName() const {
    return DriverVersionName(static_cast<u32>(driver_id), properties.driverVersion);
}

// Queries features and properties, selects extensions and a queue family, then creates the device,
// its queues and the allocator. Returns false, after a critical log entry, when there are no
// extensions, no queue families, no graphics family or device creation fails; the constructor
// turns that into a stop.
bool Instance::CreateDevice() {
    DeviceFeatures queried;
    queried.LinkQueryChain(available_extensions);
    physical_device.getFeatures2(&queried.features);
    features = queried.features.features;

    // A property record may be chained only if the device knows its extension, so the push
    // descriptor record is linked only when the name is listed.
    const bool has_push_descriptor =
        std::ranges::find(available_extensions, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME) !=
        available_extensions.end();
    vk::PhysicalDeviceProperties2 properties2;
    properties2.pNext = &vk11_props;
    vk11_props.pNext = &vk12_props;
    vk12_props.pNext = &vk13_props;
    vk13_props.pNext = has_push_descriptor ? &push_descriptor_props : nullptr;
    physical_device.getProperties2(&properties2);
    // The links served this one query. Cutting them keeps the stored records, and copies made
    // through the getters, from dragging a chain along.
    vk11_props.pNext = vk12_props.pNext = vk13_props.pNext = nullptr;

    LOG_INFO(Render_Vulkan, "Physical device subgroup size {}", vk11_props.subgroupSize);

    if (available_extensions.empty()) {
        LOG_CRITICAL(Render_Vulkan, "No extensions supported by device.");
        return false;
    }
    DeviceExtensionChoice choice = ProbeDeviceExtensions(available_extensions, queried);
    extensions = choice.flags;
    enabled_extensions = std::move(choice.names);

    const std::vector<vk::QueueFamilyProperties> families =
        physical_device.getQueueFamilyProperties();
    if (families.empty()) {
        LOG_CRITICAL(Render_Vulkan, "Physical device reported no queues.");
        return false;
    }
    // Searches from the back, so the last family with graphics support wins.
    const auto graphics = std::ranges::find_if(families.rbegin(), families.rend(),
                                               [](const vk::QueueFamilyProperties& family) {
        return static_cast<bool>(family.queueFlags & vk::QueueFlagBits::eGraphics);
    });
    if (graphics == families.rend()) {
        LOG_CRITICAL(Render_Vulkan, "Unable to find graphics and/or present queues.");
        return false;
    }
    // Turns the reverse iterator into a forward index. With families {graphics, graphics,
    // transfer} the search stops at index 1, two steps from rend, and 2 - 1 = 1.
    queue_family_index = static_cast<u32>(std::distance(graphics, families.rend()) - 1);

    vk12_features = queried.vulkan12;
    vk13_features = queried.vulkan13;
    // The queried records live in a local chain; links left in these copies would dangle once this
    // method returns.
    vk12_features.pNext = vk13_features.pNext = nullptr;
    // Stores a feature record only if its extension was selected. Otherwise the member keeps its
    // default state with all features off, so a reader of the record alone does not see a feature
    // whose extension is not enabled.
    const auto keep = [](bool enabled, auto& member, const auto& record) {
        if (enabled) {
            member = record;
            member.pNext = nullptr;
        }
    };
    keep(extensions.extended_dynamic_state3, dynamic_state_3_features,
         queried.extended_dynamic_state3);
    keep(extensions.primitive_topology_list_restart, primitive_topology_list_restart_features,
         queried.primitive_topology_list_restart);
    keep(extensions.shader_atomic_float2, shader_atomic_float2_features,
         queried.shader_atomic_float2);
    keep(extensions.workgroup_memory_explicit_layout, workgroup_memory_explicit_layout_features,
         queried.workgroup_memory_explicit_layout);
    keep(extensions.image_2d_view_of_3d, image_2d_view_of_3d_features,
         queried.image_2d_view_of_3d);
    keep(extensions.shader_clock, shader_clock_features, queried.shader_clock);
    keep(extensions.compute_shader_derivatives, compute_shader_derivatives_features,
         queried.compute_shader_derivatives);

    constexpr float QueuePriority = 1.0f;
    const vk::DeviceQueueCreateInfo queue_info{{}, queue_family_index, 1, &QueuePriority};
    // The create info holds pointers to the chain, the queue info and the priority, so these are
    // named locals that stay alive through createDeviceUnique.
    const DeviceCreateChain chain{queried, extensions};
    vk::DeviceCreateInfo create_info{{}, queue_info, {}, enabled_extensions};
    create_info.pNext = chain.Head();

    auto [result, created] = physical_device.createDeviceUnique(create_info);
    if (result != vk::Result::eSuccess) {
        LOG_CRITICAL(Render_Vulkan, "Failed to create device: {}", vk::to_string(result));
        return false;
    }
    device = std::move(created);
    // Loads the device-level functions into the default dispatcher. It has to come after creation
    // and before the device calls below, which go through it.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*device);

    if (extensions.pipeline_binary) {
        CreatePipelineBinaryKey();
    }
    // Both handles name queue 0 of the same family. Vulkan wants access to a queue synchronized by
    // the caller, so submitting and presenting must share one lock.
    graphics_queue = device->getQueue(queue_family_index, 0);
    present_queue = device->getQueue(queue_family_index, 0);
    CreateAllocator();
    return true;
}

void Instance::CreatePipelineBinaryKey() {
    const vk::Device logical = *device;
    // getenv yields null when the variable is unset, and that null is passed on as it is. The
    // lambda copies the device handle, not a reference to this object.
    pipeline_binary_key = QueryPipelineBinaryKey(
        [logical](const char* name) { return logical.getProcAddr(name); }, logical,
        static_cast<u32>(driver_id), std::getenv("ZYRN_PIPELINE_BINARY_GLOBAL_KEY"));
}

// Needs the instance, physical device and logical device in place. The allocator's own budget
// tracking stays off even if the extension is enabled; the budget figures of this class come from
// its own queries.
void Instance::CreateAllocator() {
    const MemoryAllocator::CreateInfo create_info{
        .flags = AllocatorCreateBufferDeviceAddress,
        .instance = *instance,
        .physical_device = physical_device,
        .device = *device,
        .memory_budget = false,
    };
    const VkResult result = MemoryAllocator::Create(create_info, allocator);
    if (result != VK_SUCCESS) {
        UNREACHABLE_MSG("Failed to initialize VMA with error {}",
                        vk::to_string(static_cast<vk::Result>(result)));
    }
}

void Instance::CollectPhysicalMemoryInfo() {
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget;
    vk::PhysicalDeviceMemoryProperties2 memory2;
    // The budget record is chained only when its extension is enabled. Otherwise it keeps its
    // zeroes, and the last argument of ComputeMemoryBudget tells that the budget and usage fields
    // carry no data.
    if (IsMemoryBudgetSupported()) {
        memory2.pNext = &budget;
    }
    physical_device.getMemoryProperties2(&memory2);
    const auto& memory = memory2.memoryProperties;
    std::vector<MemoryHeapInfo> heaps;
    // Heaps are added in driver order without skipping one, so a position in this list equals the
    // Vulkan heap index. SumCountedHeaps relies on that when it indexes the driver's arrays with
    // counted_heaps.
    for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
        heaps.push_back({
            .size = memory.memoryHeaps[i].size,
            .device_local =
                static_cast<bool>(memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal),
            .budget = budget.heapBudget[i],
            .usage = budget.heapUsage[i],
        });
    }
    MemoryBudget result = ComputeMemoryBudget(
        heaps, properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu,
        IsMemoryBudgetSupported());
    counted_heaps = std::move(result.counted_heaps);
    total_memory_budget = result.total;
}

u64 Instance::SumCountedHeaps(bool usage) const {
    // The budget record belongs to VK_EXT_memory_budget; without it there is
    // nothing to report.
    if (!IsMemoryBudgetSupported()) {
        return 0;
    }
    // Queried afresh on each call, since usage and budget change while the program runs.
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget;
    vk::PhysicalDeviceMemoryProperties2 memory2;
    memory2.pNext = &budget;
    physical_device.getMemoryProperties2(&memory2);
    u64 sum = 0;
    for (const u64 heap : counted_heaps) {
        // With counted heaps 0 and 2 and usages of 1 GiB, 3 GiB and 256 MiB, the sum is 1.25 GiB;
        // heap 1 is left out.
        sum += usage ? budget.heapUsage[heap] : budget.heapBudget[heap];
    }
    return sum;
}

u64 Instance::GetDeviceMemoryUsage() const {
    return SumCountedHeaps(true);
}

// Unlike GetTotalMemoryBudget, which returns the figure fixed at start-up, this asks the driver
// again.
u64 Instance::GetDeviceMemoryBudgetNow() const {
    return SumCountedHeaps(false);
}

std::size_t Instance::ImageFormatQueryHash::operator()(const ImageFormatQuery& query) const {
    // Packs two 32-bit values into one word: format 37 with type 1 gives 0x100000025. Usage and
    // flags are packed likewise below.
    const u64 low = static_cast<u64>(query.format) | static_cast<u64>(query.type) << 32;
    const u64 high = static_cast<u64>(static_cast<u32>(query.usage)) |
                     static_cast<u64>(static_cast<u32>(query.flags)) << 32;
    // The product is taken before the XOR and wraps modulo 2^64; it keeps equal bits in the two
    // words from simply cancelling out. A collision costs only time, as the map still compares the
    // full key.
    return std::hash<u64>{}(low * 0x9E3779B97F4A7C15ull ^ high);
}

vk::ResultValue<vk::ImageFormatProperties> Instance::GetImageFormatProperties(
    vk::Format format, vk::ImageType type, vk::ImageUsageFlags usage,
    vk::ImageCreateFlags flags) const {
    const ImageFormatQuery query{format, type, usage, flags};
    // Held across the driver call too, so two threads asking the same question cause one query.
    // The answer is copied into the return value before the lock is released.
    std::scoped_lock lock{image_format_mutex};
    auto it = image_format_answers.find(query);
    if (it == image_format_answers.end()) {
        const auto [result, properties] = physical_device.getImageFormatProperties(
            format, type, vk::ImageTiling::eOptimal, usage, flags);
        // Failures are stored like successes, so an unsupported combination is not asked again
        // either.
        it = image_format_answers.emplace(query, ImageFormatAnswer{result, properties}).first;
    }
    return {it->second.result, it->second.properties};
}

void Instance::CollectImageFormatInfo() {
    // One probe stands for the device: a sampled 2D BC1 image with the block-texel-view flag. Any
    // result other than success counts as unsupported.
    vk::PhysicalDeviceImageFormatInfo2 probe{vk::Format::eBc1RgbaUnormBlock, vk::ImageType::e2D,
                                             vk::ImageTiling::eOptimal,
                                             vk::ImageUsageFlagBits::eSampled,
                                             vk::ImageCreateFlagBits::eBlockTexelViewCompatible};
    vk::ImageFormatProperties2 probe_result;
    block_texel_view_supported =
        physical_device.getImageFormatProperties2(&probe, &probe_result) == vk::Result::eSuccess;
    LOG_INFO(Render_Vulkan, "Block Texel View support: {}",
             block_texel_view_supported ? "Yes" : "No");
    format_feature_table.WarnUnsupported(GuestSurfaceFormatRows(), GuestDepthFormatRows());
}

void Instance::CollectToolingInfo() const {
    // With these two drivers the tool query is skipped and nothing is logged. The check relies on
    // driver_id from CollectDeviceParameters.
    if (driver_id == vk::DriverId::eAmdProprietary ||
        driver_id == vk::DriverId::eIntelProprietaryWindows) {
        return;
    }
    std::vector<vk::PhysicalDeviceToolProperties> tools;
    const vk::Result result = Enumerate(tools, [this](u32* count, auto* out) {
        return physical_device.getToolProperties(count, out);
    });
    // The tool list is informative only, so a failure is logged and start-up goes on.
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Could not get Vulkan tool properties: {}",
                  vk::to_string(result));
        return;
    }
    for (const auto& tool : tools) {
        LOG_INFO(Render_Vulkan, "Attached debugging tool: {}", BoundedName(tool.name.data()));
    }
}

} // namespace Vulkan
