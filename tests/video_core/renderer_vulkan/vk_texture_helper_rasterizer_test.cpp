/*
 * Checks when the rasterizer may share a draw's resource binding with a helper thread, and that
 * sharing it leaves the descriptor writes as they were. The plain fixture covers which pipelines
 * qualify, the wait before a barrier flush and the switched-off state. The fork fixture binds one
 * fixed draw serially and then forked, compares the recorded writes, and reads the rasterizer's
 * counters to see how far the helper got. The last test is the entry point: it starts each of
 * these cases in a child process with ZYRN_TEXTURE_HELPER set to the value that case needs.
 */
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "video_core/renderer_vulkan/disabled_optimizations.h"
#include "video_core/renderer_vulkan/vk_binding_fixture.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"

namespace ZyrnTest {
namespace vk_texture_helper_rasterizer_test {

class TextureHelperChild : public BindingTest {
protected:
    // Returns the pipeline held by the fixture, so use the reference before the next call. The
    // array is indexed by stage: vertex is slot 3, fragment slot 4 and compute slot 5.
    const Vulkan::Pipeline& Build(const std::array<Shader::Info*, 6>& infos) {
        RecordThroughPipeline(infos);
        return *pipeline;
    }
};

TEST_F(TextureHelperChild, EligibilityFollowsStagesAndSwitches) {
    ZYRN_CHILD_ONLY();
    ASSERT_TRUE(rasterizer->GetBindHelper().Enabled());
    Shader::Info vs = StageInfo(Shader::SwStage::Vertex, 1);
    Shader::Info fs = StageInfo(Shader::SwStage::Fragment, 2);
    ASSERT_TRUE(fs.buffers.push_back(InlineBuffer(BufferSharp(GuestStart, 0, 64))));
    ASSERT_TRUE(fs.images.push_back(InlineImage(GuestTexture(GuestStart + 0x1000))));
    // The baseline: one read-only buffer and one plain image in the fragment stage qualify. The
    // refusals below each change one thing from here, so a false answer points at that change.
    EXPECT_TRUE(rasterizer->HelperEligible(Build({nullptr, nullptr, nullptr, &vs, &fs, nullptr})));
    // Each switch alone must be enough to refuse the fork. The pipeline is still the one just
    // accepted, so only the switch can change the answer.
    for (const auto bit : {Core::DisabledOptimization::TextureHelper,
                           Core::DisabledOptimization::RenderTargetMemo,
                           Core::DisabledOptimization::LockFreePreparationCheck}) {
        // Lives for one pass of the loop. The switches must be back on afterwards, or the flat
        // buffer check below could not expect true.
        DisabledOptimizations off{Core::OptimizationMask(bit)};
        EXPECT_FALSE(rasterizer->HelperEligible(*pipeline)) << static_cast<u32>(bit);
    }
    // A written guest buffer, or a mip-fallback image, in any stage.
    Shader::Info written = fs;
    written.buffers[0].written = true;
    EXPECT_FALSE(
        rasterizer->HelperEligible(Build({nullptr, nullptr, nullptr, &vs, &written, nullptr})));
    // The same written flag on a flat buffer does not count, so the rule looks at the kind of
    // buffer as well as at the flag.
    Shader::Info written_flat = fs;
    written_flat.buffers[0].kind = Shader::BufferKind::Flatbuf;
    written_flat.buffers[0].written = true;
    EXPECT_TRUE(rasterizer->HelperEligible(
        Build({nullptr, nullptr, nullptr, &vs, &written_flat, nullptr})));
    // The changed copy takes the vertex slot while the fragment slot keeps the accepted stage: one
    // unsuitable stage refuses the whole draw.
    Shader::Info mips = fs;
    mips.images[0].mip_mode = Shader::MipMode::Immediate;
    EXPECT_FALSE(
        rasterizer->HelperEligible(Build({nullptr, nullptr, nullptr, &mips, &fs, nullptr})));
    // A compute pipeline never forks.
    Shader::Info cs = StageInfo(Shader::SwStage::Compute, 3);
    EXPECT_FALSE(rasterizer->HelperEligible(Build({nullptr, nullptr, nullptr, nullptr, nullptr, &cs})));
}

// A task that keeps the helper busy until `open` is set. It polls the object it was posted with,
// so the gate has to outlive the task.
struct Gate {
    std::atomic<bool> open{false};
    static void Run(void* argument) {
        while (!static_cast<Gate*>(argument)->open.load()) {
            std::this_thread::yield();
        }
    }
};

// The runtime's barrier flush on the recording thread waits for the helper.
TEST_F(TextureHelperChild, BarriersOfTheRecordingThreadWaitForTheHelper) {
    ZYRN_CHILD_ONLY();
    Vulkan::BindHelper& helper = rasterizer->GetBindHelper();
    Gate gate;
    helper.Post(&Gate::Run, &gate);
    std::atomic<bool> flushed{false};
    // The flush needs a thread of its own: it blocks until the gate opens, and the test thread is
    // the one that opens it.
    std::thread recording{[&] {
        runtime->FlushBarriers();
        flushed = true;
    }};
    // Gives a flush that does not wait the time to return and set `flushed`.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(flushed.load());
    gate.open = true;
    recording.join();
    EXPECT_TRUE(flushed.load());
    // Nothing here calls Join, so it is the flush itself that must have joined the helper.
    EXPECT_FALSE(helper.Active());
}

TEST_F(TextureHelperChild, WithoutTheSwitchNoHelperAndEveryBindIsSerial) {
    ZYRN_CHILD_ONLY();
    EXPECT_FALSE(rasterizer->GetBindHelper().Enabled());
    Shader::Info cs = StageInfo(Shader::SwStage::Compute, 3);
    const Vulkan::Pipeline& compute = Build({nullptr, nullptr, nullptr, nullptr, nullptr, &cs});
    EXPECT_FALSE(rasterizer->HelperEligible(compute));
    // Compared as a difference, so that binds counted earlier do not matter.
    const u64 before = rasterizer->GetBindHelperStats().serial;
    rasterizer->BindResources(compute);
    rasterizer->ResetBindings(true);
    EXPECT_EQ(rasterizer->GetBindHelperStats().serial, before + 1);
    // Checked as absolute values: without a helper no bind can have forked at all.
    EXPECT_EQ(rasterizer->GetBindHelperStats().parallel + rasterizer->GetBindHelperStats().partly,
              0u);
}

// What a bind wrote, comparable across binds (small buffers are staged at
// a new stream offset by every bind, so offsets are left out).
struct WriteRecord {
    u32 binding;
    vk::DescriptorType type;
    u32 count;
    vk::Buffer buffer;
    vk::ImageView view;
    vk::ImageLayout layout;
    bool operator==(const WriteRecord&) const = default;
};

// Holds one draw with five resources: a buffer and an image in the vertex stage, a buffer and two
// images in the fragment stage. `stages` points at the members `vs` and `fs`, so a test that edits
// them changes its next bind.
class TextureHelperForkChild : public TextureHelperChild {
protected:
    void SetUp() override {
        TextureHelperChild::SetUp();
        vs = StageInfo(Shader::SwStage::Vertex, 1);
        fs = StageInfo(Shader::SwStage::Fragment, 2);
        ASSERT_TRUE(vs.buffers.push_back(InlineBuffer(BufferSharp(GuestStart + 0x40000, 0, 64))));
        ASSERT_TRUE(vs.images.push_back(InlineImage(GuestTexture(VsTexture))));
        ASSERT_TRUE(fs.buffers.push_back(InlineBuffer(BufferSharp(GuestStart + 0x50000, 0, 128))));
        ASSERT_TRUE(fs.images.push_back(InlineImage(GuestTexture(FsTexture, 32))));
        ASSERT_TRUE(fs.images.push_back(InlineImage(GuestTexture(FsTexture + 0x8000))));
        stages = {nullptr, nullptr, nullptr, &vs, &fs, nullptr};
    }
    // Binds the draw, forking when it qualifies; what it wrote.
    std::vector<WriteRecord> BindDraw(bool fork) {
        // Drops what the previous bind left, so that the records below belong to this draw alone.
        rasterizer->ResetBindings(false);
        std::array<const Shader::Info*, 6> infos{};
        // Copied element by element because an array of pointers to mutable stages does not
        // convert to one of pointers to const stages.
        std::copy(stages.begin(), stages.end(), infos.begin());
        // Expected for serial calls too: being eligible only allows a fork, and the counters tell
        // what the helper did with it.
        EXPECT_TRUE(rasterizer->HelperEligibleStages(infos, false));
        EXPECT_TRUE(rasterizer->BindStages(infos, false, 0, fork));
        std::vector<WriteRecord> records;
        // Handles are copied out of the write structures, so a result can still be compared after
        // a later bind. Of a write with several descriptors only the first is looked at; `count`
        // holds how many there are.
        for (const vk::WriteDescriptorSet& write : Writes()) {
            WriteRecord r{write.dstBinding, write.descriptorType, write.descriptorCount, {}, {},
                          {}};
            if (write.pBufferInfo != nullptr) {
                r.buffer = write.pBufferInfo->buffer;
            }
            if (write.pImageInfo != nullptr) {
                r.view = write.pImageInfo->imageView;
                r.layout = write.pImageInfo->imageLayout;
            }
            records.push_back(r);
        }
        return records;
    }
    // Takes a pointer to member so that a test can name the counter it expects to move.
    u64 Count(u64 Vulkan::BindHelperStats::*counter) const {
        return rasterizer->GetBindHelperStats().*counter;
    }

    // The two stages' textures start 1 MiB apart, so a CPU write to one leaves the other clean.
    static constexpr u64 VsTexture = GuestStart + 0x100000;
    static constexpr u64 FsTexture = GuestStart + 0x200000;
    Shader::Info vs;
    Shader::Info fs;
    std::array<Shader::Info*, 6> stages{};
};

// Helper on and off give the same descriptor writes; stages whose images are
// resolved, registered and clean are bound in parallel.
TEST_F(TextureHelperForkChild, ForkedBindsWriteWhatSerialBindsWrite) {
    ZYRN_CHILD_ONLY();
    BindDraw(false); // resolves and uploads the textures
    const std::vector<WriteRecord> serial = BindDraw(false);
    // One buffer and one image from the vertex stage, one buffer and two images from the fragment
    // stage.
    ASSERT_EQ(serial.size(), 5u);
    const u64 parallel = Count(&Vulkan::BindHelperStats::parallel);
    const std::vector<WriteRecord> forked = BindDraw(true);
    EXPECT_EQ(forked, serial);
    EXPECT_EQ(Count(&Vulkan::BindHelperStats::parallel), parallel + 1);
    // The bind has to join the helper before it returns, since its writes are read right after it.
    EXPECT_FALSE(rasterizer->GetBindHelper().Active());
    RecordThroughPipeline(stages);
}

// A CPU write to a texture stops the helper at its stage: in the first stage
// the fork counts as serial, in the second as partly; the recording thread
// binds the rest with the same result.
TEST_F(TextureHelperForkChild, ACpuDirtyTextureStopsTheHelperAtItsStage) {
    ZYRN_CHILD_ONLY();
    struct Case {
        u64 texture;
        u64 Vulkan::BindHelperStats::*counter;
    };
    for (const Case& c : {Case{VsTexture, &Vulkan::BindHelperStats::serial},
                          Case{FsTexture, &Vulkan::BindHelperStats::partly}}) {
        // The first bind brings the textures up to date, including the one the previous case wrote
        // to; the second gives the clean reference.
        BindDraw(false);
        const std::vector<WriteRecord> clean = BindDraw(false);
        *reinterpret_cast<volatile u32*>(c.texture) = 0x01020304; // faults: the image goes dirty
        const u64 before = Count(c.counter);
        const u64 parallel = Count(&Vulkan::BindHelperStats::parallel);
        const std::vector<WriteRecord> forked = BindDraw(true);
        EXPECT_EQ(Count(c.counter), before + 1);
        EXPECT_EQ(Count(&Vulkan::BindHelperStats::parallel), parallel);
        ASSERT_EQ(forked.size(), clean.size());
        // Compared field by field, leaving the view out: the refreshed image need not keep its old
        // view, it only has to have one.
        for (std::size_t i = 0; i < forked.size(); ++i) {
            EXPECT_EQ(forked[i].binding, clean[i].binding);
            EXPECT_EQ(forked[i].type, clean[i].type);
            EXPECT_EQ(forked[i].buffer, clean[i].buffer);
            if (forked[i].type == vk::DescriptorType::eSampledImage) {
                EXPECT_NE(forked[i].view, vk::ImageView{}) << "write " << i;
            }
        }
        RecordThroughPipeline(stages);
    }
}

// The helper reads descriptors through the recording thread's user-data
// snapshot, as the draw thread installs one for every draw it executes, not
// through the shader's live words, which the command processor may have
// moved on.
TEST_F(TextureHelperForkChild, TheHelperReadsTheRecordingThreadsSnapshot) {
    ZYRN_CHILD_ONLY();
    const auto words_of = [](const AmdGpu::Image& image) {
        return std::bit_cast<std::array<u32, 8>>(image);
    };
    // The two descriptors name different textures, so reading the wrong words would show up as a
    // different view.
    const std::array<u32, 8> live = words_of(GuestTexture(FsTexture, 32));
    const std::array<u32, 8> snapshot = words_of(GuestTexture(FsTexture + 0x8000));
    Shader::ImageResource from_user_data{};
    // Word i of the descriptor comes from user-data word i, and the mask below has one bit for
    // each of the eight words.
    for (u16 i = 0; i < 8; ++i) {
        from_user_data.sharp_locations[i] = i;
    }
    from_user_data.sharp_location_mask = 0xFF;
    // Leaves the user-data image as the only image of the fragment stage.
    fs.images.count = 1;
    fs.images[0] = from_user_data;
    fs.user_data = live;
    BindDraw(false); // both textures resolved and uploaded
    Shader::Info::ud_snapshots[0] = {&fs, snapshot.data(), 8, nullptr, 0, 0};
    Shader::Info::num_ud_snapshots = 1;
    // The first bind under the snapshot gets its texture ready; the next one is the serial
    // reference.
    BindDraw(false);
    const std::vector<WriteRecord> serial = BindDraw(false);
    const u64 parallel = Count(&Vulkan::BindHelperStats::parallel);
    const std::vector<WriteRecord> forked = BindDraw(true);
    // Removed before the checks, because the entry points at `fs` and at a local array that both
    // go away with the test.
    Shader::Info::num_ud_snapshots = 0;
    EXPECT_EQ(forked, serial);
    EXPECT_EQ(Count(&Vulkan::BindHelperStats::parallel), parallel + 1);
}

// Only images with scene proxies stay with the recording thread: a proxy of
// an image the draw does not sample leaves the fork parallel, one of the
// fragment stage's texture stops the helper there.
TEST_F(TextureHelperForkChild, OnlyImagesWithSceneProxiesStayOnTheRecordingThread) {
    ZYRN_CHILD_ONLY();
    BindDraw(false);
    const std::vector<WriteRecord> serial = BindDraw(false);
    // One image from the vertex stage, then two from the fragment stage, so the last entry is a
    // fragment image.
    ASSERT_EQ(rasterizer->bound_images.size(), 3u);
    const u64 fragment_uid =
        rasterizer->GetTextureCache().GetImage(rasterizer->bound_images.back()).uid;
    auto& proxied = rasterizer->GetSceneTargets().proxied_images;
    proxied.insert(fragment_uid + 1000); // no image of this draw
    u64 parallel = Count(&Vulkan::BindHelperStats::parallel);
    // A proxy set that is merely not empty must not stop the helper.
    EXPECT_EQ(BindDraw(true), serial);
    EXPECT_EQ(Count(&Vulkan::BindHelperStats::parallel), parallel + 1);

    proxied.insert(fragment_uid);
    parallel = Count(&Vulkan::BindHelperStats::parallel);
    const u64 partly = Count(&Vulkan::BindHelperStats::partly);
    // The vertex stage was already bound when the helper met the proxied image, so this counts as
    // partly, and the writes still match.
    EXPECT_EQ(BindDraw(true), serial);
    EXPECT_EQ(Count(&Vulkan::BindHelperStats::partly), partly + 1);
    EXPECT_EQ(Count(&Vulkan::BindHelperStats::parallel), parallel);
    proxied.clear();
}

// A name with the prefix "Fork." runs in the fork fixture: "Fork.X" loses its five leading
// characters and becomes "TextureHelperForkChild.X". The switched-off case runs with the variable
// unset, "0" and "yes", as only a value beginning with 1 turns the helper on.
TEST(TextureHelper, EachCaseInAChild) {
    struct Case {
        const char* child;
        std::optional<std::string> value;
    };
    for (const Case& c : {Case{"EligibilityFollowsStagesAndSwitches", "1"},
                          Case{"BarriersOfTheRecordingThreadWaitForTheHelper", "1"},
                          Case{"WithoutTheSwitchNoHelperAndEveryBindIsSerial", std::nullopt},
                          Case{"WithoutTheSwitchNoHelperAndEveryBindIsSerial", "0"},
                          Case{"WithoutTheSwitchNoHelperAndEveryBindIsSerial", "yes"},
                          Case{"Fork.ForkedBindsWriteWhatSerialBindsWrite", "1"},
                          Case{"Fork.ACpuDirtyTextureStopsTheHelperAtItsStage", "1"},
                          Case{"Fork.TheHelperReadsTheRecordingThreadsSnapshot", "1"},
                          Case{"Fork.OnlyImagesWithSceneProxiesStayOnTheRecordingThread", "1"}}) {
        const std::string child = c.child;
        const std::string name = child.starts_with("Fork.")
                                     ? "TextureHelperForkChild." + child.substr(5)
                                     : "TextureHelperChild." + child;
        const ChildResult result = RunTestInChild(name,
                                                  {{"ZYRN_TEXTURE_HELPER", c.value}});
        EXPECT_EQ(result.exit_code, 0) << c.child << " " << c.value.value_or("unset") << ":\n"
                                       << result.output;
    }
}

} // namespace vk_texture_helper_rasterizer_test
} // namespace ZyrnTest
