/*
 * Takes a loaded job through guest memory, translation and one Vulkan dispatch, and replaces the
 * job's buffer with the result. DeviceRun::Run fixes the order: the V# gets its guest address
 * before translation sees it, the device profile shapes the translation, and the translation's
 * resource list decides what Dispatch binds. The steps share their results through DeviceRun's
 * members. Each failure prints a message and ends the run with a status.
 */
#include "device_run.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <unistd.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/push_data.h"
#include "shader_recompiler/recompiler.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "compute_stage.h"
#include "guest_memory.h"

namespace GcnExec {

namespace {

using Shader::BufferKind;

// The data buffer's guest address: page aligned, so 256-byte aligned too.
constexpr u64 DataAddress = StandinEngine::GuestBase;
constexpr u64 ProgramHash = 0x6763'6e65'7865'6300; // names the pipeline in logs
constexpr u32 DescriptorSetsPerPool = 4;
constexpr std::array<vk::DescriptorPoolSize, 1> DescriptorPoolSizes{{
    {vk::DescriptorType::eStorageBuffer, 4 * Shader::MaxBuffers},
}};
// Only bound with direct memory access, which the tool refuses.
constexpr u32 NoPageTableBits = 0;

// Rounds up to whole pages, with one page as the minimum so that an empty data buffer still gives
// a mapping of nonzero size. With 4096-byte pages, 5000 becomes 8192 and 0 becomes 4096.
u64 PageRounded(u64 bytes) {
    const u64 page = static_cast<u64>(::sysconf(_SC_PAGESIZE));
    return std::max<u64>(page, (bytes + page - 1) / page * page);
}

// Replaces an existing file. A failed open leaves the stream's fail bit set, so it too comes back
// as false.
bool WriteFile(const std::string& path, const void* data, std::size_t bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(file);
}

constexpr std::string_view ValidationLayer = "VK_LAYER_KHRONOS_validation";

// Why the loader, a device of Vulkan 1.3 or the validation layer is missing,
// found out without the instance's bring-up, which ends the process when it
// fails; empty when all are there.
std::string MissingVulkan(bool validation) {
    // Declared before the instance below, so the library is still loaded when the instance is
    // destroyed on return.
    vk::DynamicLoader loader;
    if (!loader.success()) {
        return "no Vulkan loader";
    }
    // The global dispatcher has no function pointers until this call. The layer listing and the
    // instance creation both go through it.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(
        loader.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr"));
    if (validation) {
        auto [listed, layers] = vk::enumerateInstanceLayerProperties();
        // The layer is looked up only when validation was asked for, so a machine without it can
        // still run the tool normally.
        if (listed != vk::Result::eSuccess ||
            std::ranges::none_of(layers, [](const vk::LayerProperties& layer) {
                return std::string_view{layer.layerName} == ValidationLayer;
            })) {
            return "the validation layer is not installed";
        }
    }
    const vk::ApplicationInfo application{"gcn-exec", 1, nullptr, 0, VK_API_VERSION_1_3};
    auto [result, instance] = vk::createInstanceUnique({{}, &application});
    if (result != vk::Result::eSuccess) {
        return "no Vulkan 1.3 instance";
    }
    // This loader and its driver are unloaded on return.
    Vulkan::KeepModulesLoadedForLeakCheck();
    // The second init loads the instance-level functions, which the device listing needs.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*instance);
    auto [enumerated, devices] = instance->enumeratePhysicalDevices();
    const bool found = enumerated == vk::Result::eSuccess &&
                       std::ranges::any_of(devices, [](vk::PhysicalDevice device) {
                           // Packed Vulkan versions compare in order, major before minor, so later
                           // versions pass as well. One matching device is enough here.
                           return device.getProperties().apiVersion >= VK_API_VERSION_1_3;
                       });
    return found ? std::string{} : "no Vulkan 1.3 device";
}

// Counts the error messages of the validation layer while it lives.
class ValidationErrors {
public:
    explicit ValidationErrors(vk::Instance instance) {
        // The callback gets the address of count, so the object must stay where it was built:
        // after a move, errors would still be counted at the old address. Only the error severity
        // is subscribed to, so warnings do not fail a run.
        const vk::DebugUtilsMessengerCreateInfoEXT create{
            {},
            vk::DebugUtilsMessageSeverityFlagBitsEXT::eError,
            vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation |
                vk::DebugUtilsMessageTypeFlagBitsEXT::ePerformance,
            Count, &count};
        auto [result, created] = instance.createDebugUtilsMessengerEXTUnique(create);
        // A failure is not reported here; it leaves messenger empty, which Listening shows.
        if (result == vk::Result::eSuccess) {
            messenger = std::move(created);
        }
    }

    // Must be checked before Errors is relied on: without a messenger the count stays 0 whatever
    // the layer finds.
    bool Listening() const {
        return static_cast<bool>(messenger);
    }
    u32 Errors() const {
        return count;
    }

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL Count(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT*,
                                                void* counter) {
        ++*static_cast<u32*>(counter);
        // VK_FALSE lets the Vulkan call that raised the message carry on, so one run can count
        // several errors.
        return VK_FALSE;
    }

    u32 count = 0;
    // Declared after count, so it is destroyed first and the callback is unregistered while its
    // counter still exists.
    vk::UniqueDebugUtilsMessengerEXT messenger;
};

// Starts from what the device supports and only clears flags, so an option can take a capability
// away but cannot claim one the device lacks. This changes what the translator may emit, not how
// the Vulkan device was created.
Shader::Profile DeviceProfile(const Vulkan::Instance& instance,
                              const std::vector<Capability>& without) {
    Shader::Profile profile =
        Vulkan::BuildShaderProfile(Vulkan::ShaderProfileSourceOf(instance), NoPageTableBits);
    for (const Capability capability : without) {
        switch (capability) {
        case Capability::Float64:
            profile.supports_float64 = false;
            break;
        case Capability::Fp32AtomicMinMax:
            // One name covers both the buffer and the image form, so the translator cannot use
            // either.
            profile.supports_buffer_fp32_atomic_min_max = false;
            profile.supports_image_fp32_atomic_min_max = false;
            break;
        case Capability::Int64Atomics:
            profile.supports_buffer_int64_atomics = false;
            profile.supports_shared_int64_atomics = false;
            break;
        }
    }
    return profile;
}

// What one of the program's buffers is bound to.
struct BufferBinding {
    enum class Source { Data, FlatUserData, Zeros } source;
    u64 bytes; // 0: a null descriptor
};

// Gives one binding for each entry of info.buffers, in the same order, or the text of a refusal.
// The order matters because Dispatch numbers the descriptors by position. No Vulkan object is
// created here, so a refusal costs nothing to undo.
std::variant<std::vector<BufferBinding>, std::string> ResolveBindings(const Shader::Info& info,
                                                                      u64 data_bytes,
                                                                      u64 shared_memory_bytes) {
    if (info.images.size() != 0 || info.samplers.size() != 0) {
        return fmt::format("the program reads {} images and {} samplers: none can be bound",
                           info.images.size(), info.samplers.size());
    }
    if (info.uses_dma) {
        return std::string{"the program reads guest memory directly: not bound"};
    }
    std::vector<BufferBinding> bindings;
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        const Shader::BufferResource& resource = info.buffers[i];
        switch (resource.kind) {
        case BufferKind::Guest: {
            const AmdGpu::Buffer sharp = resource.GetSharp(info);
            // The base must match exactly. A V# pointing into the middle of the data buffer is
            // refused too, since Dispatch binds the data at offset 0.
            if (sharp.base_address != DataAddress) {
                return fmt::format("buffer {} has the V# base {:#x}, not the data buffer's {:#x}",
                                   i, static_cast<u64>(sharp.base_address), DataAddress);
            }
            // The smaller size wins: a V# spanning 4096 bytes over a 1000-byte input binds 1000
            // bytes. If either is 0 the result is a null descriptor.
            bindings.push_back({BufferBinding::Source::Data,
                                std::min<u64>(sharp.GetSize(), data_bytes)});
            break;
        }
        case BufferKind::Flatbuf:
            // Without flat user-data words the size is 0, which also becomes a null descriptor.
            bindings.push_back({BufferBinding::Source::FlatUserData,
                                info.FlatUserDataWords().size_bytes()});
            break;
        case BufferKind::GdsBuffer:
            bindings.push_back(
                {BufferBinding::Source::Zeros, VideoCore::BufferCache::GdsBufferBytes});
            break;
        case BufferKind::SharedMemory:
            // One work group's slice.
            bindings.push_back({BufferBinding::Source::Zeros, shared_memory_bytes});
            break;
        // Refusing the other kinds keeps the list complete: skipping one would shift the number of
        // every later descriptor.
        default:
            return fmt::format("buffer {} is of kind {}: not bound", i,
                               static_cast<u32>(resource.kind));
        }
    }
    return bindings;
}

// A host-visible storage buffer from the device's allocator, mapped while it
// lives.
class HostBuffer {
public:
    HostBuffer(Vulkan::MemoryAllocator& allocator_, u64 bytes) : allocator{allocator_} {
        // Vulkan does not allow a buffer of size zero, so an empty request still gets four bytes.
        const VkBufferCreateInfo create{
            .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
            .size = std::max<u64>(bytes, sizeof(u32)),
            .usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
            .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        };
        // The host both fills the buffer and reads results back, hence random access and a mapping
        // that stays in place. Such memory need not be coherent with the device, which is what
        // Flush and Invalidate are for.
        const Vulkan::AllocationCreateInfo allocation_create{
            .flags = Vulkan::AllocationCreateMapped | Vulkan::AllocationCreateHostAccessRandom,
            .usage = Vulkan::MemoryUsage::AutoPreferHost,
        };
        Vulkan::AllocationInfo info{};
        // The result is kept rather than thrown, so the owner has to ask Ready before using Data
        // or Handle.
        result = allocator.CreateBuffer(create, allocation_create, &buffer, &allocation, &info);
        mapped = static_cast<u8*>(info.mapped_data);
    }
    // Destroys the buffer with no wait of its own, so the device must have finished with it by
    // then. Dispatch sees to that by calling Finish before its buffers go out of scope.
    ~HostBuffer() {
        if (buffer != VK_NULL_HANDLE) {
            allocator.DestroyBuffer(buffer, allocation);
        }
    }
    // The object owns its handle and allocation; a copy would destroy both a second time.
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    bool Ready() const {
        return result == VK_SUCCESS && mapped != nullptr;
    }
    vk::Buffer Handle() const {
        return buffer;
    }
    u8* Data() const {
        return mapped;
    }
    // Makes host writes visible to the device, so it belongs after the last write through Data and
    // before the dispatch is submitted.
    bool Flush() {
        return allocator.FlushAllocation(allocation, 0, VK_WHOLE_SIZE) == VK_SUCCESS;
    }
    // The counterpart for reading: it belongs after the device has finished and before the host
    // looks at the bytes.
    bool Invalidate() {
        return allocator.InvalidateAllocation(allocation, 0, VK_WHOLE_SIZE) == VK_SUCCESS;
    }

private:
    Vulkan::MemoryAllocator& allocator;
    VkBuffer buffer = VK_NULL_HANDLE;
    Vulkan::Allocation* allocation = nullptr;
    VkResult result = VK_ERROR_UNKNOWN;
    u8* mapped = nullptr;
};

// Holds the state of a single run. Run calls Translate, which fills info, runtime_info, spirv and
// emitted, and then Dispatch, which reads them; Dispatch cannot come first.
class DeviceRun {
public:
    DeviceRun(const ExecOptions& options_, ExecJob& job_) : options{options_}, job{job_} {}

    Status Run();

private:
    // Hands the status back so that callers can report and return in one statement. The explicit
    // length is needed because a string_view need not end in a zero byte.
    Status Fail(Status status, std::string_view message) const {
        std::fprintf(stderr, "gcn-exec: %.*s\n", static_cast<int>(message.size()), message.data());
        return status;
    }
    Status Translate();
    Status Dispatch(const Vulkan::Instance& instance, const std::vector<BufferBinding>& buffers);

    const ExecOptions& options;
    // A reference, not a copy: Run rewrites the V# in the job's user SGPRs, and Dispatch
    // overwrites its buffer with the result.
    ExecJob& job;
    // Indexed by SGPR number. Registers beyond those given on the command line stay zero.
    std::array<u32, Shader::MaxUserData> user_data{};
    std::unique_ptr<Shader::Info> info;
    Shader::Profile profile{};
    Shader::RuntimeInfo runtime_info{};
    std::vector<u32> spirv;
    Shader::Backend::Bindings emitted{}; // the numbers the module uses
};

Status DeviceRun::Run() {
    // The mapping covers whole pages, while only the buffer's own bytes are written into it.
    if (!StandinEngine::MapGuest(DataAddress, PageRounded(job.buffer.size()), true) ||
        !StandinEngine::WriteBacking(DataAddress, job.buffer.data(), job.buffer.size())) {
        return Fail(BadInput, "cannot map the data buffer into guest memory");
    }
    // Has to happen before the copy on the next line. Otherwise user_data would keep the base from
    // the command line, and ResolveBindings compares the base with DataAddress.
    SetDataBufferAddress(job.user_sgprs, DataAddress);
    std::ranges::copy(job.user_sgprs, user_data.begin());

    if (const std::string missing = MissingVulkan(options.validation); !missing.empty()) {
        return Fail(VulkanFailed, missing);
    }
    const Vulkan::Instance instance{-1, options.validation};
    // Declared after the instance, so the messenger is destroyed before the instance it belongs
    // to. Building it in place keeps the counter's address fixed.
    std::optional<ValidationErrors> validation;
    if (options.validation) {
        validation.emplace(instance.GetInstance());
        // Going on without a listener would make a run with validation errors look like a clean
        // one.
        if (!validation->Listening()) {
            return Fail(VulkanFailed, "the validation layer cannot be listened to");
        }
    }
    profile = DeviceProfile(instance, options.without);
    // Everything below depends on what this fills in, down to the resource list and the shared
    // memory size.
    if (const Status status = Translate(); status != Done) {
        return status;
    }
    // Written before the bindings are resolved, so the module can be inspected even when a
    // resource is refused or the dispatch fails.
    if (!options.spirv_out.empty() &&
        !WriteFile(options.spirv_out, spirv.data(), spirv.size() * sizeof(u32))) {
        return Fail(BadInput, fmt::format("cannot write {}", options.spirv_out));
    }
    auto resolved =
        ResolveBindings(*info, job.buffer.size(), runtime_info.cs_info.shared_memory_size);
    // The variant holds either the bindings or the reason they were refused; the std::get below
    // relies on this return.
    if (const std::string* refusal = std::get_if<std::string>(&resolved)) {
        return Fail(BadInput, *refusal);
    }
    const Status status = Dispatch(instance, std::get<std::vector<BufferBinding>>(resolved));
    // Checked before the dispatch's own status, so validation errors are reported even if the
    // dispatch failed as well. They also keep the output buffer from being written.
    if (validation && validation->Errors() != 0) {
        return Fail(VulkanFailed,
                    fmt::format("the validation layer reported {} errors", validation->Errors()));
    }
    if (status != Done) {
        return status;
    }
    // Reached only after a successful dispatch, so a failed run leaves an existing output file as
    // it was.
    if (!options.buffer_out.empty() &&
        !WriteFile(options.buffer_out, job.buffer.data(), job.buffer.size())) {
        return Fail(BadInput, fmt::format("cannot write {}", options.buffer_out));
    }
    return Done;
}

Status DeviceRun::Translate() {
    // Needs the profile, which Run has set just before.
    runtime_info = ComputeRuntimeInfo(options, profile);
    const Shader::ShaderParams params{user_data.data(), job.code, ProgramHash};
    info = std::make_unique<Shader::Info>(Shader::HwStage::Compute, Shader::SwStage::Compute,
                                          params);
    // The pools stand outside the try block and so outlive the program built with them. Both are
    // gone on return; the SPIR-V words, info and binding counts are what remains.
    Shader::Pools pools;
    try {
        const Shader::IR::Program program =
            Shader::TranslateProgram(job.code, pools, *info, runtime_info, profile);
        // Also records in emitted how many bindings the module uses, which Dispatch later compares
        // with its own count.
        spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, emitted);
    } catch (const Shader::TranslationError& error) {
        // Only a TranslationError becomes the Refused status; other exceptions pass through to the
        // caller.
        return Fail(Refused, error.what());
    }
    return Done;
}

Status DeviceRun::Dispatch(const Vulkan::Instance& instance,
                           const std::vector<BufferBinding>& buffers) {
    Vulkan::MemoryAllocator& allocator = *instance.GetAllocator();
    HostBuffer data{allocator, job.buffer.size()};
    // HostBuffer can be neither copied nor moved, so the vector holds pointers. The buffers and
    // this list are declared before the scheduler and therefore outlive it.
    std::vector<std::unique_ptr<HostBuffer>> others;
    std::vector<vk::DescriptorBufferInfo> buffer_infos;
    buffer_infos.reserve(buffers.size());
    if (!data.Ready()) {
        return Fail(VulkanFailed, "cannot create the data buffer");
    }
    std::memcpy(data.Data(), job.buffer.data(), job.buffer.size());
    for (const BufferBinding& binding : buffers) {
        if (binding.bytes == 0) {
            // For a null handle Vulkan requires offset 0 and the range VK_WHOLE_SIZE. The entry is
            // still pushed, so that later buffers keep their numbers.
            buffer_infos.push_back({VK_NULL_HANDLE, 0, VK_WHOLE_SIZE});
            continue;
        }
        if (binding.source == BufferBinding::Source::Data) {
            // All guest buffers share the one data buffer, so a write through one V# is seen
            // through the others. They differ only in range.
            buffer_infos.push_back({data.Handle(), 0, binding.bytes});
            continue;
        }
        auto& buffer = others.emplace_back(std::make_unique<HostBuffer>(allocator, binding.bytes));
        if (!buffer->Ready()) {
            return Fail(VulkanFailed, "cannot create a buffer");
        }
        // New device memory has undefined contents, so it is cleared first. Flat user data is then
        // copied over the zeros; GDS and shared memory stay zeroed.
        std::memset(buffer->Data(), 0, binding.bytes);
        if (binding.source == BufferBinding::Source::FlatUserData) {
            const std::span<const u32> words = info->FlatUserDataWords();
            std::memcpy(buffer->Data(), words.data(), words.size_bytes());
        }
        buffer->Flush();
        buffer_infos.push_back({buffer->Handle(), 0, binding.bytes});
    }
    // The last host write to the data buffer was the copy above, so one flush before the
    // submission is enough.
    data.Flush();

    // Numbered as the backend numbered them when it emitted the stage.
    Shader::Backend::Bindings bindings{};
    Shader::PushData push_data{};
    // Visits the set bits from lowest to highest, since mask & (mask - 1) drops the lowest one.
    // The words are packed without gaps: mask 0b1011 puts s0, s1 and s3 into the first, second and
    // third user-data words.
    for (u32 mask = info->user_data_mask; mask != 0; mask &= mask - 1) {
        const u32 reg = static_cast<u32>(std::countr_zero(mask));
        push_data.words[Shader::PushData::UserDataWord + bindings.user_data++] = user_data[reg];
    }
    std::vector<vk::WriteDescriptorSet> writes;
    for (const vk::DescriptorBufferInfo& buffer_info : buffer_infos) {
        // Each write points at an element of buffer_infos, so that vector must not grow or go away
        // until the resources are bound.
        writes.push_back({{}, bindings.unified++, 0, 1, vk::DescriptorType::eStorageBuffer,
                          nullptr, &buffer_info});
        ++bindings.buffer;
    }
    // Stops the run if the numbering here has drifted from the backend's, as the shader would then
    // read the wrong descriptors or push words.
    ASSERT(bindings.unified == emitted.unified && bindings.buffer == emitted.buffer &&
           bindings.user_data == emitted.user_data);

    Vulkan::Scheduler scheduler{instance, false};
    Vulkan::DescriptorHeap desc_heap{instance, scheduler.GetMasterSemaphore(), DescriptorPoolSizes,
                                     DescriptorSetsPerPool};
    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(spirv, device);
    Vulkan::ComputePipeline::SerializationSupport serialization;
    {
        const Vulkan::ComputePipeline pipeline{instance,   scheduler, desc_heap,
                                               profile,    {},        {ProgramHash},
                                               *info,      module,    serialization,
                                               false};
        // Vulkan allows a module to be destroyed once the pipelines using it have been created.
        device.destroyShaderModule(module);
        // The command holds a reference to the pipeline and may be executed later than it is
        // recorded, so the pipeline has to live until Finish returns.
        scheduler.Record([&pipeline](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, *pipeline.pipeline);
        });
        pipeline.BindResources(writes, push_data);
        scheduler.Record([](vk::CommandBuffer cmdbuf) {
            cmdbuf.dispatch(1, 1, 1);
            // Makes the shader's writes available to the host. Waiting for the dispatch to end
            // does not do that by itself.
            const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite,
                                            vk::AccessFlagBits::eHostRead};
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                                   vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
        });
        // Inside the block on purpose: the work must be complete before the pipeline is destroyed
        // and before the data is read back.
        scheduler.Finish();
    }
    if (!data.Invalidate()) {
        return Fail(VulkanFailed, "cannot read the data buffer back");
    }
    // Copies the whole buffer, not just the bound range. Bytes the program did not write come back
    // as they were uploaded.
    std::memcpy(job.buffer.data(), data.Data(), job.buffer.size());
    return Done;
}

} // namespace

// Builds a fresh DeviceRun for each call, so no state carries over between jobs. On success
// job.buffer holds the data after the dispatch.
Status RunOnDevice(const ExecOptions& options, ExecJob& job) {
    return DeviceRun{options, job}.Run();
}

} // namespace GcnExec
