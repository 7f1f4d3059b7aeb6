// Dispatches of guest compute programs that the renderer carries out itself
// instead of running them. The one known program is the game's buffer-copy
// program: its control list becomes byte copies, grouped into batches that
// are recorded as one dispatch of a small copy kernel or as one transfer copy.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace AmdGpu {
struct ComputeProgram;
struct Regs;
} // namespace AmdGpu
namespace Shader {
struct Info;
}

namespace Vulkan {

class Instance;
class VulkanRasterizer;

// Carries out a direct dispatch of a known program and returns true; returns
// false, having done nothing, for any other program and for a copy program
// whose descriptors its plan does not fit (logged once). On the thread that
// records dispatches; `regs` is not read.
bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs& regs,
                      const AmdGpu::ComputeProgram& program, VulkanRasterizer& rasterizer);

// The copy kernel's Vulkan objects: made once, by the first batch recorded
// with the kernel, and destroyed with their owner, pipeline first.
class CopyKernel {
public:
    struct Objects {
        vk::UniqueDescriptorSetLayout set_layout;
        vk::UniquePipelineLayout pipeline_layout;
        vk::UniquePipeline pipeline;
    };

    // Concurrent first callers wait for the one that makes them.
    const Objects& Get(const Instance& instance);

private:
    std::once_flag made;
    std::unique_ptr<Objects> objects;
};

namespace CopyShader {

inline constexpr u64 ProgramHash = 0xFEFEBF9F;
inline constexpr u32 ControlEntryBytes = 12;
inline constexpr u64 DefaultMergeLimit = 64_KiB;
// The largest ZYRN_COPY_MERGE_KB taken: batch spans stay 32-bit sizes.
inline constexpr u64 MaxMergeKiB = 4194303;
// Batches of fewer copies go through a transfer copy.
inline constexpr std::size_t KernelMinCopies = 8;

// The merge limit in bytes for a ZYRN_COPY_MERGE_KB value (null when unset):
// its leading decimal number, at most MaxMergeKiB, times 1024.
u64 MergeLimitFor(const char* value);

// Appends one copy per 12-byte control entry (destination element, source
// element, last element), in element units of `stride` bytes; products wrap
// at 32 bits.
void AppendCopies(std::span<const u8> entries, u32 stride, std::vector<vk::BufferCopy>& copies);

// The batch that begins with copies.front(): the copies that follow join
// while the source and the destination span each stay within `limit` bytes.
struct Batch {
    std::size_t count;
    u64 src_begin;
    u64 src_end;
    u64 dst_begin;
    u64 dst_end;
};
Batch NextBatch(std::span<const vk::BufferCopy> copies, u64 limit);

// The byte ranges of the source and destination buffers that the copy
// kernel binds for a batch: from the lowest offset, rounded down to the
// storage-buffer offset alignment, to the highest end.
struct KernelRanges {
    u64 src_offset;
    u64 src_size;
    u64 dst_offset;
    u64 dst_size;
};
// The kernel's ranges for the batch, or nothing when the kernel cannot take
// it on a device with these limits: fewer than KernelMinCopies copies, a copy
// not in whole 32-bit words, more copies than work groups in X, or a range
// longer than a storage buffer may be.
std::optional<KernelRanges> KernelRangesFor(std::span<const vk::BufferCopy> copies,
                                            const vk::PhysicalDeviceLimits& limits);

} // namespace CopyShader
} // namespace Vulkan
