// Dispatch recording on lavapipe under validation, with a real compute
// pipeline over two storage buffers: the recorded dispatch and its group
// counts, the deferred and direct roads, indirect arguments from the buffer
// cache, and the three shapes that copy or clear surfaces on the cache's
// images instead of dispatching.
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/zyrn_stats.h"
#include "shaders/bind_store_comp.h"
#include "support/stderr_capture.h"
#include "texture_cache/guest_descriptors.h"
#include "video_core/renderer_vulkan/vk_command_count.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_program_registers.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "disabled_optimizations.h"
#include "vk_draw_state_rig.h"

namespace ZyrnTest {
namespace vk_rasterizer_dispatch_test {

using Desc = VideoCore::TextureCache::ImageDesc;
using BindingType = VideoCore::TextureCache::BindingType;

// What reached vkCmdDispatch and vkCmdDispatchIndirect while it lives, and
// on which thread.
class DispatchSpy {
public:
    // The two kinds of call share one record: a direct dispatch leaves `buffer` null and `offset`
    // zero, while an indirect one leaves `groups` at zero, because its counts sit in the buffer
    // and are not passed to the command.
    struct Call {
        std::array<u32, 3> groups{};
        VkBuffer buffer = VK_NULL_HANDLE;
        u64 offset = 0;
        // The thread that entered the hook, which tells a command recorded by the test itself from
        // one replayed on another thread.
        std::thread::id thread;
    };

    // Saves the dispatcher's current pointers before putting the hooks in their place, and empties
    // the log so each spy starts from zero calls. One spy may live at a time: a second would save
    // the hooks as the next functions, and each hook would then call itself without end.
    DispatchSpy() {
        next_direct = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch;
        next_indirect = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatchIndirect;
        calls.clear();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch = &Direct;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatchIndirect = &Indirect;
    }
    // Puts the saved pointers back but leaves `calls` filled; the next constructor clears it.
    ~DispatchSpy() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch = next_direct;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatchIndirect = next_indirect;
    }
    // A copy's destructor would unhook the driver functions while the original still expects to
    // see calls.
    DispatchSpy(const DispatchSpy&) = delete;
    DispatchSpy& operator=(const DispatchSpy&) = delete;

    // Static because the hooks are plain function pointers, to which Vulkan passes no object of
    // ours. Nothing locks the list, so read it when no other thread can be recording, for instance
    // after Finish.
    static inline std::vector<Call> calls;

private:
    static VKAPI_ATTR void VKAPI_CALL Direct(VkCommandBuffer cmdbuf, u32 x, u32 y, u32 z) {
        // Logged before forwarding; the real dispatch still runs, so validation and the GPU see
        // the same commands as without the spy.
        calls.push_back({{x, y, z}, VK_NULL_HANDLE, 0, std::this_thread::get_id()});
        next_direct(cmdbuf, x, y, z);
    }
    static VKAPI_ATTR void VKAPI_CALL Indirect(VkCommandBuffer cmdbuf, VkBuffer buffer,
                                               VkDeviceSize offset) {
        // Keeps the buffer and offset so that a test can look up the counts in the memory the GPU
        // reads them from.
        calls.push_back({{}, buffer, offset, std::this_thread::get_id()});
        next_indirect(cmdbuf, buffer, offset);
    }
    static inline PFN_vkCmdDispatch next_direct = nullptr;
    static inline PFN_vkCmdDispatchIndirect next_indirect = nullptr;
};

// The colour of every vkCmdClearColorImage while it lives.
class ClearColors {
public:
    // Hooks in the same way as DispatchSpy and under the same rule: one living object at a time,
    // with a log that starts empty.
    ClearColors() {
        next = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdClearColorImage;
        words.clear();
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdClearColorImage = &Clear;
    }
    ~ClearColors() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdClearColorImage = next;
    }
    ClearColors(const ClearColors&) = delete;
    ClearColors& operator=(const ClearColors&) = delete;

    static inline std::vector<std::array<u32, 4>> words;

private:
    static VKAPI_ATTR void VKAPI_CALL Clear(VkCommandBuffer cmdbuf, VkImage image,
                                            VkImageLayout layout, const VkClearColorValue* color,
                                            u32 count, const VkImageSubresourceRange* ranges) {
        // Copies the four words at once, since the caller's colour need only stay valid during the
        // call. Raw words keep the exact bits, so a comparison involves no float conversion.
        words.push_back({color->uint32[0], color->uint32[1], color->uint32[2], color->uint32[3]});
        next(cmdbuf, image, layout, color, count, ranges);
    }
    static inline PFN_vkCmdClearColorImage next = nullptr;
};

// Builds one pipeline that reads buffer 0 and writes buffer 1. Tests then edit `info` and
// `program` and dispatch the same pipeline again, expecting the next dispatch to follow those
// edits.
class DispatchTest : public DrawStateTest {
protected:
    static constexpr u64 Hash = 0xC0FFEE;
    // The addresses lie 1 MiB apart. The largest surface here takes 64 x 64 x 4 = 16384 bytes, so
    // no test's colour surfaces or buffers run into each other.
    static constexpr u64 First = GuestStart + (1ull << 20);
    static constexpr u64 Second = GuestStart + (2ull << 20);
    static constexpr u64 Meta = GuestStart + (3ull << 20);
    static constexpr u64 OtherMeta = GuestStart + (4ull << 20);
    static constexpr u64 Arguments = GuestStart + (5ull << 20);
    // 1 MiB past the end of the guest window, for the case whose address must not be readable.
    static constexpr u64 Unmapped = GuestStart + GuestWindow + (1ull << 20);

    void SetUp() override {
        DrawStateTest::SetUp();
        info = MakeInfo(Shader::SwStage::Compute, Shader::HwStage::Compute, Hash, 2);
        // The resources are filled in before the pipeline is constructed from `info`.
        SetBuffer(0, First, 256, false, false);
        SetBuffer(1, Second, 256, true, false);
        module = Module(bind_store_comp);
        pipeline = std::make_unique<Vulkan::ComputePipeline>(
            GetInstance(), *scheduler, *desc_heap, profile, vk::PipelineCache{},
            Vulkan::ComputePipelineKey{Hash}, info, *module, record, false);
        // 64 threads per group in x; the copy and clear tests multiply this width by `dim_x` to
        // work out how many bytes a dispatch covers.
        program.reg_array[Vulkan::Cs::NumThreadX] = 64;
        program.dim_x = 1;
        program.dim_y = 1;
        program.dim_z = 1;
        // The rasterizer gets a pointer to the fixture's own program, so a test changes the group
        // counts by writing to `program`.
        Vulkan::VulkanRasterizer::stage_cs = &program;
    }
    void TearDown() override {
        // The static pointer would otherwise outlive the fixture's `program`.
        Vulkan::VulkanRasterizer::stage_cs = nullptr;
        // Vulkan forbids destroying a pipeline that pending commands still use, so the GPU has to
        // be done before the reset below.
        scheduler->Finish();
        pipeline.reset();
        module.reset();
        DrawStateTest::TearDown();
    }

    // Buffer resource `i` names `bytes` bytes at `address`; `data_format`
    // goes into the descriptor's fourth word.
    void SetBuffer(u32 i, u64 address, u32 bytes, bool written, bool formatted,
                   u32 data_format = 0) {
        // Starts from four zero words, so descriptor fields not assigned below are zero.
        auto sharp = std::bit_cast<AmdGpu::Buffer>(std::array<u32, 4>{});
        sharp.base_address = address;
        sharp.num_records = bytes;
        sharp.data_format = data_format;
        Shader::BufferResource& resource = info.buffers[i];
        // Clears what an earlier call left behind, since tests set the same resource again for
        // each case.
        resource = {};
        resource.sharp_dwords = std::bit_cast<std::array<u32, 4>>(sharp);
        resource.kind = Shader::BufferKind::Guest;
        resource.written = written;
        resource.formatted = formatted;
    }
    // A render target of `width` x `height` 32-bit texels at `address`.
    Common::SlotId ColorImage(u64 address, u32 width, u32 height, bool fast_clear = false,
                              u64 cmask = 0) {
        const AmdGpu::ColorBuffer buffer =
            ColorTarget({.address = address,
                         .pitch = width,
                         .slice = width * height,
                         .fast_clear = fast_clear,
                         .cmask = cmask});
        Desc desc{VideoCore::ImageInfo{buffer, {}}, VideoCore::ImageViewInfo{buffer},
                  BindingType::RenderTarget};
        const Common::SlotId id = Cache().FindImage(desc, false);
        // A fatal ASSERT needs a function returning void, so a failed lookup is reported here and
        // the null id is handled below.
        EXPECT_TRUE(id);
        // The metadata test relies on this step: after it, the cache is expected to find the
        // surface at `cmask`.
        if (id && cmask != 0) {
            Cache().FindRenderTarget(id, desc);
        }
        return id;
    }
    VideoCore::TextureCache& Cache() {
        return rasterizer->GetTextureCache();
    }
    // Records the dispatch and waits for the GPU.
    void Dispatch() {
        rasterizer->DispatchRecord(pipeline.get());
        // Tests look at the spies after this wait, when the recorded commands have reached the
        // driver.
        scheduler->Finish();
    }

    Shader::Info info;
    vk::UniqueShaderModule module;
    Vulkan::ComputePipeline::SerializationSupport record;
    std::unique_ptr<Vulkan::ComputePipeline> pipeline;
    AmdGpu::ComputeProgram program{};
};

TEST_F(DispatchTest, RecordsThePipelineAndTheProgramsGroupCounts) {
    // Three different counts, so that swapped axes would show.
    program.dim_x = 2;
    program.dim_y = 3;
    program.dim_z = 4;
    rasterizer->GetUpscaler().SetActive(true);
    // Set beforehand so that the check below proves the dispatch cleared it.
    rasterizer->gbuffer_pass = true;
    // The counter is global and may already hold other tests' dispatches, so it is compared with
    // its value before the call.
    const u64 dispatches = ZyrnStats::dispatches.load();
    DispatchSpy spy;
    CommandCount<&vk::DispatchLoaderDynamic::vkCmdBindPipeline> binds;
    Dispatch();
    ASSERT_EQ(spy.calls.size(), 1u);
    EXPECT_EQ(spy.calls[0].groups, (std::array<u32, 3>{2, 3, 4}));
    EXPECT_EQ(binds.Value(), 1u);
    EXPECT_EQ(rasterizer->GetUpscaler().LastDispatchHash(), Hash);
    EXPECT_FALSE(rasterizer->gbuffer_pass);
    EXPECT_TRUE(rasterizer->bound_buffers.empty()) << "the bindings were settled";
    EXPECT_EQ(ZyrnStats::dispatches.load(), dispatches) << "only the entry counts";
    rasterizer->GetUpscaler().SetActive(false);
}

class DeferredDispatchTest : public DispatchTest {
protected:
    bool Deferred() const override {
        return true;
    }
};

// Deferred, the dispatch waits in the record chunk until the chunk is
// replayed; with bit 4 set the scheduler switches to direct recording and
// the dispatch reaches the driver before DispatchRecord returns.
TEST_F(DeferredDispatchTest, BitFourSwitchesTheSchedulerToDirectRecording) {
    scheduler->KickRecording(false); // leaves the direct recording of the set-up
    ASSERT_FALSE(scheduler->IsRecordingDirect());
    DispatchSpy spy;
    rasterizer->DispatchRecord(pipeline.get());
    // Recording the dispatch must not itself have forced the scheduler back to direct recording.
    EXPECT_FALSE(scheduler->IsRecordingDirect());
    EXPECT_TRUE(spy.calls.empty());
    scheduler->Finish();
    ASSERT_EQ(spy.calls.size(), 1u);

    DisabledOptimizations off{Core::OptimizationMask(Core::DisabledOptimization::DeferredRecording)};
    rasterizer->DispatchRecord(pipeline.get());
    ASSERT_EQ(spy.calls.size(), 2u) << "recorded before DispatchRecord returned";
    // The caller's own thread made the call, so no recorder thread replayed it.
    EXPECT_EQ(spy.calls[1].thread, std::this_thread::get_id());
    scheduler->Finish();
}

TEST_F(DispatchTest, IndirectArgumentsComeFromTheBufferCacheWhenRecorded) {
    const std::array<u32, 3> groups{1, 2, 1};
    std::memcpy(reinterpret_cast<void*>(Arguments + 0x40), groups.data(), sizeof(groups));
    DispatchSpy spy;
    // Twelve bytes are exactly the three 32-bit group counts.
    rasterizer->DispatchIndirectRecord(pipeline.get(), Arguments + 0x40, 12);
    scheduler->Finish();
    ASSERT_EQ(spy.calls.size(), 1u);
    // Twelve read-only bytes travel through the stream buffer: the command
    // points at a copy of the guest's arguments.
    VideoCore::StreamBuffer& stream = rasterizer->GetBufferCache().GetStreamBuffer();
    // Fatal on a mismatch, because the offset used below means something only inside the stream
    // buffer.
    ASSERT_EQ(spy.calls[0].buffer, static_cast<VkBuffer>(stream.Handle()));
    std::array<u32, 3> read{};
    std::memcpy(read.data(), stream.MappedData().data() + spy.calls[0].offset, sizeof(read));
    EXPECT_EQ(read, groups);
    // Vulkan requires the offset of indirect arguments to be a multiple of 4.
    EXPECT_EQ(spy.calls[0].offset % 4, 0u);
    EXPECT_TRUE(rasterizer->bound_buffers.empty());

    // Ranges that cannot hold the arguments are dropped with a log line.
    for (const auto& [address, size] : {std::pair<u64, u32>{Arguments, 8},
                                        std::pair<u64, u32>{(1ull << 40) - 4, 12}}) {
        // The first range holds two of the three counts. The second starts 4 bytes below 1 << 40,
        // so its 12 bytes run 8 bytes past that address.
        StderrCapture capture;
        rasterizer->DispatchIndirectRecord(pipeline.get(), address, size);
        scheduler->Finish();
        EXPECT_NE(capture.Text().find("Indirect dispatch with arguments at"), std::string::npos)
            << capture.Text();
        EXPECT_TRUE(rasterizer->bound_buffers.empty());
    }
    // Still the one call made before the loop: neither refused range reached the driver.
    EXPECT_EQ(spy.calls.size(), 1u);
}

// 64-wide groups of 256 bytes over two formatted 4096-byte buffers that are
// two images of equal size, pitch and bits per block.
TEST_F(DispatchTest, CopyShaderOverTwoEqualImagesBecomesAnImageCopy) {
    const Common::SlotId source = ColorImage(First, 64, 16);
    const Common::SlotId dest = ColorImage(Second, 64, 16);
    ASSERT_EQ(Cache().GetImage(source).info.guest_size, 4096u);
    Cache().GetImage(source).flags = VideoCore::GpuModified;
    SetBuffer(0, First, 4096, false, true);
    SetBuffer(1, Second, 4096, true, true);
    struct Case {
        u32 dim_x;
        bool replaced;
    };
    // 15 groups x 256 bytes = 3840, short of the 4096-byte image, so the shader must run. 16 x 256
    // = 4096 covers it exactly and becomes one image copy.
    for (const Case c : {Case{15, false}, Case{16, true}}) {
        SCOPED_TRACE(c.dim_x);
        program.dim_x = c.dim_x;
        // Set again for each case so that both start with the source's newest contents on the GPU.
        Cache().GetImage(source).flags = VideoCore::GpuModified;
        DispatchSpy spy;
        CommandCount<&vk::DispatchLoaderDynamic::vkCmdCopyImage> copies;
        Dispatch();
        EXPECT_EQ(spy.calls.size(), c.replaced ? 0u : 1u);
        EXPECT_EQ(copies.Value(), c.replaced ? 1u : 0u);
    }
    EXPECT_TRUE(Cache().GetImage(dest).flags & VideoCore::GpuModified);
}

TEST_F(DispatchTest, AShaderWritingACmaskMarksItClearedUnlessItReadsMetadataOrXors) {
    // Both images get a cmask, so `OtherMeta` is a real metadata surface for the second case to
    // read.
    ColorImage(First, 64, 64, true, Meta);
    ColorImage(Second, 64, 64, true, OtherMeta);
    ASSERT_TRUE(Cache().FindSurfaceMeta(Meta));
    struct Case {
        const char* what;
        u64 read;
        bool xor32;
        bool dropped;
    };
    const Case cases[]{
        {"reads plain memory", Arguments, false, true},
        {"reads another metadata surface", OtherMeta, false, false},
        {"uses a 32-bit xor", Arguments, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes the mark and leaves `clear_value` at 0, so a set value after the dispatch must
        // come from that dispatch. The call succeeds only if the mark is present, which is why the
        // loop puts it back at its end.
        ASSERT_TRUE(Cache().TakeSurfaceMetaClear(Meta, 0, 31));
        ASSERT_EQ(Cache().FindSurfaceMeta(Meta)->clear_value, 0u);
        // Buffer 1 writes to `Meta` in every case; the address read and the xor flag are all that
        // differ.
        SetBuffer(0, c.read, 256, false, false);
        SetBuffer(1, Meta, 256, true, false);
        info.uses_xor32 = c.xor32;
        DispatchSpy spy;
        Dispatch();
        EXPECT_EQ(spy.calls.size(), c.dropped ? 0u : 1u);
        // A dropped dispatch leaves all 32 bits set; one that runs leaves the value at 0.
        EXPECT_EQ(Cache().FindSurfaceMeta(Meta)->clear_value, c.dropped ? ~u32{0} : 0u);
        // Restore the bit the next case takes.
        Cache().MarkSurfaceMetaCleared(Meta);
    }
}

// A 16-byte value buffer and a destination of 32-bit elements covering
// 16 groups x 128 elements x 4 bytes = 8192 bytes.
TEST_F(DispatchTest, ClearShaderOverAColourImageBecomesAClearWithTheGuestValue) {
    constexpr u32 Format32 = 4;
    const u64 value = Arguments;
    // As floats these are 0.25, 0.5, 0.75 and 1.0, all different, so a swapped channel would show.
    const std::array<u32, 4> words{0x3E800000, 0x3F000000, 0x3F400000, 0x3F800000};
    std::memcpy(reinterpret_cast<void*>(value), words.data(), sizeof(words));
    const Common::SlotId image = ColorImage(Second, 64, 32);
    ASSERT_EQ(Cache().GetImage(image).info.guest_size, 8192u);
    SetBuffer(1, Second, 8192, true, true, Format32);
    struct Case {
        const char* what;
        u64 value_address;
        u32 dim_x;
        bool replaced;
    };
    // 8 groups x 128 elements x 4 bytes = 4096, half of the 8192-byte image, so a clear would
    // touch too much. The second case covers the whole image, but its colour cannot be read from
    // guest memory.
    const Case cases[]{
        {"8 groups cover half", value, 8, false},
        {"value not in mapped memory", Unmapped, 16, false},
        {"16 groups cover the image", value, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetBuffer(0, c.value_address, 16, false, false);
        program.dim_x = c.dim_x;
        DispatchSpy spy;
        ClearColors clears;
        Dispatch();
        EXPECT_EQ(spy.calls.size(), c.replaced ? 0u : 1u);
        // Fatal on a mismatch, because the first entry is read next.
        ASSERT_EQ(clears.words.size(), c.replaced ? 1u : 0u);
        if (c.replaced) {
            EXPECT_EQ(clears.words[0], words);
        }
    }
}

TEST_F(DispatchTest, ClearShaderOverADepthImageRuns) {
    constexpr u32 Format32 = 4;
    // 64 x 32 texels of 32-bit depth: 8192 bytes.
    const AmdGpu::DepthBuffer depth = DepthTarget({.z_read = Second, .pitch = 64, .height = 32,
                                                   .slice = 64 * 32});
    Desc desc{VideoCore::ImageInfo{depth, 1, 0, {}, false},
              VideoCore::ImageViewInfo{depth, {}, {}}, BindingType::DepthTarget};
    const Common::SlotId image = Cache().FindImage(desc, false);
    ASSERT_TRUE(image);
    ASSERT_EQ(Cache().GetImage(image).info.guest_size, 8192u);
    // The value is mapped and readable, so a missing value cannot be why the shader runs.
    std::memset(reinterpret_cast<void*>(Arguments), 0, 16);
    SetBuffer(0, Arguments, 16, false, false);
    SetBuffer(1, Second, 8192, true, true, Format32);
    // 16 x 128 x 4 = 8192 bytes, the same coverage that turns into a clear on a colour image; here
    // the image is a depth target.
    program.dim_x = 16;
    DispatchSpy spy;
    ClearColors clears;
    Dispatch();
    EXPECT_EQ(spy.calls.size(), 1u);
    // vkCmdClearColorImage accepts colour images only, so it must not be recorded for this one.
    EXPECT_TRUE(clears.words.empty());
}

} // namespace vk_rasterizer_dispatch_test
} // namespace ZyrnTest
