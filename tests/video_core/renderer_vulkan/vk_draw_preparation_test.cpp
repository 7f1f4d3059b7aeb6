// Draw preparation on lavapipe with guest shaders assembled by llvm-mc: the
// packet walk, the worker count and its line, the queue's edges (queued
// before the first submission, rebases, dropped ids, extra draws, the
// disabled-optimisation bit), workers catching up through deltas checked
// against a direct key refresh, the statistics line, and random submissions
// through the real command processor whose every usable prepared draw must
// equal what the live registers give.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>

#include "amdgpu/packet_builder.h"
#include "common/zyrn_stats.h"
#include "core/runtime.h"
#include "liverpool/recording_rasterizer.h"
#include "support/child_process.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"
#include "video_core/renderer_vulkan/vk_draw_preparation.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_prepared_snapshot.h"
#include "vk_shader_program_fixture.h"

namespace vk_draw_preparation_test {

using namespace ZyrnTest;
using AmdGpu::PM4ItOpcode;
using Submission = Vulkan::DrawPreparation::Submission;

// The helpers below take absolute register numbers and subtract the matching base, since
// set-register packets carry an offset. ScissorTl, for example, goes into the packet as 0xA00C -
// 0xA000 = 0xC. A register of the other block would underflow the unsigned subtraction or give a
// wrong offset, so context and SH registers each need their own helper.
constexpr u32 ContextBase = 0xA000;
constexpr u32 ShBase = 0x2C00;
constexpr u32 ScissorTl = 0xA00C; // PA_SC_SCREEN_SCISSOR_TL: outside every key
constexpr u32 SpiPsInControl = 0xA1B6;
constexpr u32 VgtShaderStagesEn = 0xA2D5;
constexpr u32 TessellationStages = 0x5; // local and hull stages on

std::vector<u32> SetContext(u32 reg, std::vector<u32> values) {
    return MakeSetRegs(PM4ItOpcode::SetContextReg, reg - ContextBase, values);
}
std::vector<u32> SetSh(u32 reg, std::vector<u32> values) {
    return MakeSetRegs(PM4ItOpcode::SetShReg, reg - ShBase, values);
}
// Header and two payload words, three in total. The walk test below indexes draw[0] to draw[2] and
// expects the next packet at offset 3, so the length must stay as it is.
std::vector<u32> DrawAutoPacket() {
    return MakePacket(PM4ItOpcode::DrawIndexAuto, {3, 2});
}
std::vector<u32> DrawOffsetPacket() {
    return MakePacket(PM4ItOpcode::DrawIndexOffset2, {6, 0, 6, 0});
}
std::vector<u32> DrawIndexPacket() {
    return MakePacket(PM4ItOpcode::DrawIndex2, {6, 0, 0, 6, 0});
}
std::vector<u32> ClearState() {
    return MakePacket(PM4ItOpcode::ClearState, {0});
}
void Append(std::vector<u32>& to, const std::vector<u32>& packet) {
    to.insert(to.end(), packet.begin(), packet.end());
}

// Offsets of the packets the walk hands over.
std::vector<std::size_t> Walked(const std::vector<u32>& words) {
    std::vector<std::size_t> offsets;
    // The callback gets a pointer into words, so subtracting data() gives the offset of the header
    // counted in u32 words, not bytes.
    Vulkan::WalkPackets(words,
                        [&](const u32* packet) { offsets.push_back(packet - words.data()); });
    return offsets;
}

TEST(DrawPreparationPackets, WalkStopsWhereTheBufferCannotBeRead) {
    const std::vector<u32> draw = DrawAutoPacket();
    struct Case {
        const char* name;
        std::vector<u32> words;
        std::vector<std::size_t> packets;
    };
    // In the cut case the Nop at offset 3 asks for more words than the two that follow, so it is
    // not handed over although its header is readable. In the type 0 and type 1 cases the draws
    // after the bad header stay unseen. In the last case the type 2 filler at 0 is skipped
    // silently, and the Nop with count 0x3FFF has no body, so the draw is found right behind it at
    // offset 2.
    const std::vector<Case> cases{
        {"empty", {}, {}},
        {"cut at the end", {draw[0], draw[1], draw[2], Packet3(PM4ItOpcode::Nop, 5), 0, 0}, {0}},
        {"type 0 ends the walk", {draw[0], draw[1], draw[2], 0x00010000, 0, draw[0], draw[1],
                                  draw[2]}, {0}},
        {"type 1 ends the walk", {0x40000000, draw[0], draw[1], draw[2]}, {}},
        {"fillers and a header-only packet",
         {0x80000000, Packet3(PM4ItOpcode::Nop, 0x3FFF), draw[0], draw[1], draw[2]}, {1, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Walked(c.words), c.packets) << c.name;
    }
    // IsDrawPacket judges by the header word alone. Each packet form the tests use as a draw must
    // give true, because prepared draws are handed out by counting these packets.
    for (const auto& [packet, is_draw] :
         {std::pair{DrawAutoPacket(), true}, {DrawOffsetPacket(), true},
          {DrawIndexPacket(), true}, {ClearState(), false}, {SetContext(ScissorTl, {1}), false}}) {
        EXPECT_EQ(Vulkan::IsDrawPacket(AmdGpu::PM4Header{packet[0]}), is_draw);
    }
}

TEST(DrawPreparationWorkers, CountFromTheEnvironmentOrTheProcessors) {
    struct Case {
        const char* value;
        u32 hardware_threads;
        u32 workers;
    };
    // An unset variable falls back to the processor count and gives at least one worker, even for
    // zero reported threads. A variable that is set wins over the processors: 3 stays 3 on 64
    // threads, negative or non-numeric text means no workers, and 40 is capped at 16. The last
    // value is 2^32 + 2, which must come out as its low 32 bits, 2, and not as the cap.
    for (const Case& c : {Case{nullptr, 1, 1}, {nullptr, 0, 1}, {nullptr, 5, 2},
                          {nullptr, 32, 8}, {"0", 8, 0}, {"-3", 8, 0}, {"abc", 8, 0},
                          {"40", 8, 16}, {"3", 64, 3}, {"4294967298", 8, 2}}) {
        EXPECT_EQ(Vulkan::PreparationWorkerCount(c.value, c.hardware_threads), c.workers)
            << (c.value ? c.value : "unset") << " with " << c.hardware_threads;
    }
}

class DrawPreparationTest : public ShaderProgramTest {
protected:
    void SetUp() override {
        ShaderProgramTest::SetUp();
        // A skip in the base SetUp returns from that function but not from this one, so it has to
        // be tested here before the registers are touched.
        if (IsSkipped()) {
            return;
        }
        // A written colour target, so the ROP3 reaches the key.
        Reg(CbColorControl) = 1u << 4;
        Reg(CbColor0Base) = 0x100;
        Reg(CbColor0Base + 4) = 10u << 2;
        Reg(CbTargetMask) = 0xF;
    }
    void TearDown() override {
        // The preparation works on the cache by reference, so it goes before the base class tears
        // its own state down. The environment variable and the global switch are process-wide, and
        // clearing them here also covers a test that an ASSERT left early while the bit was set.
        preparation.reset();
        unsetenv("ZYRN_PREP_WORKERS");
        __atomic_store_n(&runtime_disabled_optimizations, 0, __ATOMIC_RELAXED);
        ShaderProgramTest::TearDown();
    }
    void Start(const char* workers) {
        // The worker count is taken from the environment during construction, so the variable must
        // be set before the object is made.
        setenv("ZYRN_PREP_WORKERS", workers, 1);
        preparation = std::make_unique<Vulkan::DrawPreparation>(*cache);
    }
    // Needs at least one worker, because Build returns null without any and the callers
    // dereference the result. The returned shared pointer keeps the draws readable after the queue
    // has folded the submission away.
    std::shared_ptr<Submission> Queue(u64 id, const std::vector<u32>& words) {
        auto submission = preparation->Build(words);
        preparation->Enqueue(id, submission);
        return submission;
    }
    // Returns true for a refused draw as well as a ready one; callers check which it is. The 30 s
    // limit turns a stuck worker into a test failure in place of a hang.
    static bool WaitPrepared(const Vulkan::PreparedDraw& draw) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
        while (draw.LoadStatus() == Vulkan::PreparedDraw::NotPrepared) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        return true;
    }

    std::unique_ptr<Vulkan::DrawPreparation> preparation;
};

// One stage as the command thread resolves it, copied when computed: the
// shared description changes with every later refresh.
struct ExpectedStage {
    // Compared by address: it ties a prepared stage to its expected one, so worker and command
    // thread must resolve to the same Info object.
    const Shader::Info* info;
    u64 hash;
    u64 pgm_base;
    u32 hw_stage;
    std::vector<u32> flat;
    std::vector<AmdGpu::Buffer> buffers;
    std::vector<AmdGpu::Image> images;
    std::vector<u64> image_hashes;
    std::vector<AmdGpu::Sampler> samplers;
};

// What the command thread computes for one draw from the same registers.
struct Expected {
    // When false, the stages stay empty and the hash and key are not compared; the prepared draw
    // must then be refused.
    bool ready;
    u64 hash;
    Vulkan::GraphicsPipelineKey key;
    std::vector<ExpectedStage> stages;
};

// Call this straight after the RefreshGraphicsKey whose result is passed as ready. The sharps are
// read through the shared infos, and the next refresh would change what they yield.
Expected Capture(const Vulkan::PipelineSelection& sel, bool ready, u64 hash) {
    Expected expected{ready, hash, sel.key, {}};
    for (const Shader::Info* info : sel.infos) {
        // Unused stage slots are null and leave no entry, so the stage list is dense and its size
        // can be compared with num_stages.
        if (info == nullptr || !ready) {
            continue;
        }
        ExpectedStage& stage = expected.stages.emplace_back();
        stage.info = info;
        stage.hash = info->pgm_hash;
        stage.pgm_base = info->pgm_base;
        stage.hw_stage = static_cast<u32>(info->hw_stage);
        stage.flat = info->flat_user_data;
        for (const Shader::BufferResource& buffer : info->buffers) {
            // Only a Guest buffer has a V# to read from the user data. For the other kinds a
            // prepared draw has to hold a fixed placeholder of four words, 1, 0, 0, 0.
            stage.buffers.push_back(buffer.kind == Shader::BufferKind::Guest
                                        ? buffer.GetSharp(*info)
                                        : std::bit_cast<AmdGpu::Buffer>(
                                              std::array<u32, 4>{1, 0, 0, 0}));
        }
        for (const Shader::ImageResource& image : info->images) {
            stage.images.push_back(image.GetSharp(*info));
            // The hash is made from the sharp pushed one line above, so images and image_hashes
            // share their indices.
            stage.image_hashes.push_back(Vulkan::ImageDescriptorHash(stage.images.back(), image));
        }
        for (const Shader::SamplerResource& sampler : info->samplers) {
            stage.samplers.push_back(sampler.GetSharp(*info));
        }
    }
    return expected;
}

template <typename T>
bool SameBytes(const T* prepared, const std::vector<T>& expected) {
    // An empty list passes without looking at the prepared pointer, which need not be valid then.
    // Otherwise expected.size() elements are read from it, so the caller must have checked that
    // both counts agree.
    return expected.empty() ||
           std::memcmp(prepared, expected.data(), expected.size() * sizeof(T)) == 0;
}

// Checks a prepared draw against the direct computation: status, hash, key
// bytes and every stage's program, address, user data and descriptors.
void ExpectSameDraw(const Vulkan::PreparedDraw& draw, const Expected& expected,
                    const std::string& where) {
    // The caller must have waited for the worker first, since a draw still marked NotPrepared
    // fails either branch. An ASSERT here leaves just this function, and the calling test goes on.
    if (!expected.ready) {
        ASSERT_EQ(draw.LoadStatus(), Vulkan::PreparedDraw::Refused) << where;
        // The draw is const, so its bytes are copied and the four status bytes are zeroed in the
        // copy. Whatever is left nonzero was written by a worker that then refused the draw.
        std::array<u8, sizeof(Vulkan::PreparedDraw)> bytes;
        std::memcpy(bytes.data(), &draw, sizeof(draw));
        std::fill_n(bytes.begin() + offsetof(Vulkan::PreparedDraw, status), sizeof(u32), 0);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](u8 b) { return b == 0; }))
            << where << ": a refused draw keeps every other byte zero";
        return;
    }
    ASSERT_EQ(draw.LoadStatus(), Vulkan::PreparedDraw::Ready) << where;
    EXPECT_EQ(draw.hash, expected.hash) << where;
    EXPECT_EQ(draw.key, expected.key) << where;
    ASSERT_EQ(draw.num_stages, expected.stages.size()) << where;
    for (u32 i = 0; i < draw.num_stages; ++i) {
        const Vulkan::PreparedStage& stage = draw.stages[i];
        // Stages are looked up by their Info address and not by index, so the prepared order may
        // differ from the order of the selection's infos.
        const auto live =
            std::find_if(expected.stages.begin(), expected.stages.end(),
                         [&](const ExpectedStage& e) { return e.info == stage.info; });
        ASSERT_NE(live, expected.stages.end()) << where << " stage " << i;
        EXPECT_EQ(stage.shader_hash, live->hash) << where;
        EXPECT_EQ(stage.pgm_base, live->pgm_base) << where;
        EXPECT_EQ(stage.stage, live->hw_stage) << where;
        // The sizes are ASSERTs, unlike the plain values above, because SameBytes reads as many
        // prepared elements as the expected list has.
        ASSERT_EQ(stage.flat_ud_size, live->flat.size()) << where;
        EXPECT_TRUE(SameBytes(stage.flat_ud, live->flat)) << where;
        ASSERT_EQ(stage.num_buffers, live->buffers.size()) << where;
        ASSERT_EQ(stage.num_images, live->images.size()) << where;
        ASSERT_EQ(stage.num_samplers, live->samplers.size()) << where;
        EXPECT_TRUE(SameBytes(stage.buffers, live->buffers)) << where;
        EXPECT_TRUE(SameBytes(stage.images, live->images)) << where;
        EXPECT_TRUE(SameBytes(stage.image_hashes, live->image_hashes)) << where;
        EXPECT_TRUE(SameBytes(stage.samplers, live->samplers)) << where;
    }
}

// The V# of the vertex stage's user data 0-3, in one of two formats.
std::vector<u32> VertexFormat(u32 which) {
    // Only the parity of which matters, so callers may pass any number. Address, stride and count
    // are the same in both forms; the last two arguments alone differ, which changes the
    // descriptor but not the memory it points at.
    const auto words = which % 2 == 0 ? BufferWords(VertexBuffer, 16, 48, 14, 7)
                                      : BufferWords(VertexBuffer, 16, 48, 10, 0);
    // The four user data registers start right behind the four program registers that Programs
    // writes at VsProgram.
    return SetSh(VsProgram + 4, {words[0], words[1], words[2], words[3]});
}
std::vector<u32> Rop(u32 rop) {
    // The register is written as a whole, so bit 4 from SetUp has to be repeated. The ROP3 sits
    // from bit 16 upward: Rop(0x66) writes 0x00660010. Callers keep the value below 256.
    return SetContext(CbColorControl, {1u << 4 | rop << 16});
}
// The vertex and pixel programs, as the fixture points them.
std::vector<u32> Programs() {
    // The code address is split in units of 256 bytes: bits 8 to 39 go into the first word and the
    // bits from 40 up into the second. Together with the colour target writes further down, this
    // rebuilds through packets what a state clear wipes, so a draw after ClearState and Programs
    // can be ready again.
    std::vector<u32> words = SetSh(VsProgram, {static_cast<u32>(VsCode >> 8),
                                               static_cast<u32>(VsCode >> 40), 0, 4u << 1});
    Append(words, SetSh(PsProgram, {static_cast<u32>(PsCode >> 8),
                                    static_cast<u32>(PsCode >> 40), 0, 0}));
    Append(words, VertexFormat(0));
    Append(words, SetContext(CbColor0Base, {0x100}));
    Append(words, SetContext(CbColor0Base + 4, {10u << 2}));
    Append(words, SetContext(CbTargetMask, {0xF}));
    Append(words, Rop(0xCC));
    // No interpolated inputs: the defaults after a state clear declare two.
    Append(words, SetContext(SpiPsInControl, {0}));
    return words;
}

TEST_F(DrawPreparationTest, WorkersPrepareEveryDrawFromItsOwnState) {
    Start("2");
    ASSERT_EQ(preparation->NumWorkers(), 2u);
    // Even submissions change the ROP3, odd ones the vertex format, so a
    // draw is right only when every earlier delta was applied. 6 is empty;
    // 7 turns tessellation on (never prepared: its draw is refused) and 8
    // clears the state and sets it up again.
    std::vector<std::vector<u32>> buffers(10);
    for (u32 i = 0; i < buffers.size(); ++i) {
        std::vector<u32>& words = buffers[i];
        if (i == 6) {
            continue;
        }
        if (i == 7) {
            Append(words, SetContext(VgtShaderStagesEn, {TessellationStages}));
        } else if (i == 8) {
            Append(words, ClearState());
            Append(words, Programs());
        } else if (i % 2 == 0) {
            Append(words, Rop(0x11 * i));
        } else {
            // Submissions 1, 5 and 9 select the first format and 3 the second, because i / 2 gives
            // 0, 2, 4 and 1. A worker that missed one of these deltas would carry the wrong V#
            // into the following even submission, which sets no format itself.
            Append(words, VertexFormat(i / 2));
        }
        // Gives each non-empty submission a register change that leaves the key alone, so the
        // deltas are not limited to registers the key reads.
        Append(words, SetContext(ScissorTl, {i}));
        Append(words, DrawAutoPacket());
        if (i % 2 == 1) {
            // Odd submissions get a second draw with no register write in between, so both draws
            // must come out with the same state.
            Append(words, DrawOffsetPacket());
        }
    }
    // The direct computation on a copy of the registers compiles every
    // program the workers will look up.
    constexpr u64 LiveHash = 0x0123456789ABCDEF;
    // The packets are applied to a copy because the live registers must still hold the starting
    // state when BeginSubmission(0) passes them on below. The copy has to outlive each refresh
    // made through selection->regs.
    auto state = std::make_unique<AmdGpu::Regs>(*regs);
    selection->regs = state.get();
    u64 hash = LiveHash;
    std::vector<std::vector<Expected>> expected(buffers.size());
    for (u32 i = 0; i < buffers.size(); ++i) {
        Vulkan::WalkPackets(buffers[i], [&](const u32* packet) {
            const auto* header = reinterpret_cast<const AmdGpu::PM4Header*>(packet);
            // Packets are applied in order with the hash carried along across submissions, so each
            // draw is captured with the state built up by everything before it. Draw packets go
            // through here too, before the refresh.
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(*state, header, hash, nullptr);
            if (Vulkan::IsDrawPacket(*header)) {
                const bool ready = cache->RefreshGraphicsKey(*selection);
                expected[i].push_back(Capture(*selection, ready, hash));
            }
        });
    }
    // Tessellation set in 7 persists until the clear in 8, so a ready draw in 9 shows that the
    // state really recovered.
    EXPECT_FALSE(expected[7][0].ready);
    EXPECT_TRUE(expected[9][0].ready);

    std::vector<std::shared_ptr<Submission>> submissions;
    for (u32 i = 0; i < buffers.size(); ++i) {
        submissions.push_back(Queue(i, buffers[i]));
        ASSERT_EQ(submissions[i]->draw_count, expected[i].size());
    }
    // Nothing can be prepared before this call, which supplies the registers and hash the deltas
    // start from. After it the workers run ahead through all ten submissions, although the command
    // processor has begun just the first.
    preparation->BeginSubmission(0, *regs, LiveHash);
    for (u32 i = 0; i < buffers.size(); ++i) {
        for (u32 k = 0; k < expected[i].size(); ++k) {
            ASSERT_TRUE(WaitPrepared(submissions[i]->draws[k])) << i;
            ExpectSameDraw(submissions[i]->draws[k], expected[i][k],
                           fmt::format("submission {} draw {}", i, k));
        }
    }

    // The command processor takes them in order; extra draw packets get none.
    for (u32 i = 0; i < buffers.size(); ++i) {
        if (i > 0) {
            // Registers and hash matter here only if the scanner has to rebase. The zero hash
            // would then show up in the draws, and the rebase count checked at the end must be 0.
            preparation->BeginSubmission(i, *regs, 0);
        }
        for (u32 k = 0; k < expected[i].size(); ++k) {
            EXPECT_EQ(preparation->NextDraw(), &submissions[i]->draws[k]);
        }
        EXPECT_EQ(preparation->NextDraw(), nullptr);
        preparation->EndSubmission();
    }
    const auto queue = preparation->GetQueueState();
    EXPECT_TRUE(queue.queued.empty()) << "ended and scanned submissions fold";
    // Once each submission has folded, the base is one past the last id: ids 0 to 9 leave it at
    // 10.
    EXPECT_EQ(queue.base_id, buffers.size());
    EXPECT_EQ(queue.scanner_rebases, 0u);
}

TEST_F(DrawPreparationTest, QueueEdges) {
    Start("1");
    ASSERT_TRUE(cache->RefreshGraphicsKey(*selection)); // publishes both programs
    std::vector<u32> words = Rop(0x66);
    Append(words, DrawAutoPacket());
    // Indexed by submission id to keep the checks readable; the slots 10 to 74 stay null because
    // those ids are not queued.
    std::vector<std::shared_ptr<Submission>> submissions(81);
    for (u64 id = 0; id < 10; ++id) {
        submissions[id] = Queue(id, words);
    }
    // 0-9 were queued before the first submission began: never scanned, so
    // nothing folds past them. 10 begins before it was queued: no draws.
    preparation->BeginSubmission(10, *regs, 7);
    EXPECT_EQ(preparation->NextDraw(), nullptr);
    preparation->EndSubmission();
    auto queue = preparation->GetQueueState();
    EXPECT_EQ(queue.queued.size(), 10u);
    EXPECT_EQ(queue.base_id, 10u);

    // 65 past the base with an unscanned front: one rebase to the command
    // processor's registers and hash, the older submissions dropped; the
    // scanner, still waiting at 10, restarts there.
    constexpr u64 RebaseHash = 0xFEED;
    preparation->BeginSubmission(75, *regs, RebaseHash);
    queue = preparation->GetQueueState();
    EXPECT_EQ(queue.scanner_rebases, 1u);
    EXPECT_EQ(queue.base_id, 75u);
    EXPECT_TRUE(queue.queued.empty());
    for (u64 id = 75; id < 80; ++id) {
        submissions[id] = Queue(id, words);
    }
    // Begun a second time because 75 was not yet in the queue at the first call, and a
    // submission's draws are looked up when it begins. The distance to the base is now 0, so no
    // further rebase may happen.
    preparation->BeginSubmission(75, *regs, RebaseHash);
    EXPECT_EQ(preparation->GetQueueState().scanner_rebases, 1u);
    const Vulkan::PreparedDraw* draw = preparation->NextDraw();
    ASSERT_EQ(draw, &submissions[75]->draws[0]);
    ASSERT_TRUE(WaitPrepared(*draw));
    // Repeats the expected hash by hand: start from the rebase hash and the live registers, then
    // apply this one submission. The live ROP3 is 0, so 0x66 in the key shows that the packet was
    // applied on top of them.
    auto state = std::make_unique<AmdGpu::Regs>(*regs);
    u64 hash = RebaseHash;
    Vulkan::WalkPackets(words, [&](const u32* packet) {
        AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(
            *state, reinterpret_cast<const AmdGpu::PM4Header*>(packet), hash, nullptr);
    });
    EXPECT_EQ(draw->LoadStatus(), Vulkan::PreparedDraw::Ready);
    EXPECT_EQ(draw->hash, hash);
    EXPECT_EQ(draw->key.rop3, 0x66u);
    EXPECT_EQ(preparation->NextDraw(), nullptr) << "one draw packet, one prepared draw";
    preparation->EndSubmission();

    // An id the rebase dropped finds nothing for the whole submission.
    preparation->BeginSubmission(20, *regs, 0);
    // Id 20 lies below the base of 75, so it must yield no draw, and beginning it must not disturb
    // the newer submissions used next.
    EXPECT_EQ(preparation->NextDraw(), nullptr);
    preparation->EndSubmission();

    // The disabled-optimisation bit hides prepared draws but still counts
    // the draw packets.
    std::vector<u32> two = words;
    Append(two, DrawAutoPacket());
    submissions[80] = Queue(80, two);
    preparation->BeginSubmission(76, *regs, 0);
    // The switch is read at each NextDraw call, so it can be flipped in the middle of a
    // submission. The hidden call uses up the one draw of 76, which is why the call after it gets
    // null even with the bit cleared.
    __atomic_store_n(&runtime_disabled_optimizations, u64{1} << 13, __ATOMIC_RELAXED);
    EXPECT_EQ(preparation->NextDraw(), nullptr);
    __atomic_store_n(&runtime_disabled_optimizations, 0, __ATOMIC_RELAXED);
    EXPECT_EQ(preparation->NextDraw(), nullptr) << "76 has one draw";
    preparation->EndSubmission();
    preparation->BeginSubmission(80, *regs, 0);
    __atomic_store_n(&runtime_disabled_optimizations, u64{1} << 13, __ATOMIC_RELAXED);
    EXPECT_EQ(preparation->NextDraw(), nullptr);
    __atomic_store_n(&runtime_disabled_optimizations, 0, __ATOMIC_RELAXED);
    // The hidden call stood for draws[0], so the next one must give draws[1]. If hidden calls were
    // not counted, each later packet of the submission would receive the draw of the packet before
    // it.
    EXPECT_EQ(preparation->NextDraw(), &submissions[80]->draws[1]);
    preparation->EndSubmission();
}

// The worker line, exactly, for each setting of the switch; the default is
// checked on one CPU (the child pins itself).
TEST(DrawPreparationLine, PrintedForEverySetting) {
    // Counted in the parent and expected from the child, which starts with the same CPU affinity.
    // The unset case is the exception: its child narrows itself to one CPU, so that line reads 1
    // on any machine.
    const u32 processors = Vulkan::CountUsableProcessors();
    struct Case {
        // No value means the variable is unset in the child, which is different from an empty or
        // unusable one.
        std::optional<std::string> value;
        std::string line;
    };
    const std::vector<Case> cases{
        {"0", fmt::format("workers: 0 (+1 scanner, {} hardware threads)", processors)},
        {"-5", fmt::format("workers: 0 (+1 scanner, {} hardware threads)", processors)},
        {"abc", fmt::format("workers: 0 (+1 scanner, {} hardware threads)", processors)},
        {"40", fmt::format("workers: 16 (+1 scanner, {} hardware threads)", processors)},
        {std::nullopt, "workers: 1 (+1 scanner, 1 hardware threads)"},
    };
    for (const Case& c : cases) {
        // The Vulkan fixture captures the child's standard output: it checks
        // the line there.
        const auto result = RunTestInChild(
            "DrawPreparationLineChild.Construct",
            {{"ZYRN_PREP_WORKERS", c.value},
             {"ZYRN_TEST_EXPECTED_LINE", "GPU: draw preparation " + c.line + "\n"}});
        EXPECT_EQ(result.exit_code, 0) << c.value.value_or("unset") << "\n" << result.output;
        // The exit code alone is not enough, since a run in which the test was skipped or not
        // found also ends with 0.
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    }
}

class DrawPreparationLineChild : public DrawPreparationTest {};

TEST_F(DrawPreparationLineChild, Construct) {
    ZYRN_CHILD_ONLY();
    if (std::getenv("ZYRN_PREP_WORKERS") == nullptr) {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Pins to the CPU the thread is running on, which is certain to be allowed, whereas a
        // fixed number might lie outside the process's CPU set. This must happen before the
        // construction, which counts the processors for its line.
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    }
    // Built directly and not through Start, which would set the variable and so hide the unset
    // case.
    preparation = std::make_unique<Vulkan::DrawPreparation>(*cache);
    if (preparation->NumWorkers() == 0) {
        // Without workers Build gives null, yet the command processor may still call
        // BeginSubmission and NextDraw and simply gets no draw.
        EXPECT_EQ(preparation->Build(DrawAutoPacket()), nullptr);
        preparation->BeginSubmission(0, *regs, 0);
        EXPECT_EQ(preparation->NextDraw(), nullptr);
    }
    const std::string output = Log();
    EXPECT_NE(output.find(std::getenv("ZYRN_TEST_EXPECTED_LINE")), std::string::npos) << output;
    // The first and the last occurrence being at the same place means the text was printed exactly
    // once.
    EXPECT_EQ(output.find("GPU: draw preparation"), output.rfind("GPU: draw preparation"))
        << "one line";
}

// The statistics line: only with frame statistics on, at most every 5 s
// after the first 1024-multiple, counters restarting after each line.
TEST(DrawPreparationStats, LineFollowsTheFrameStatisticsSwitch) {
    for (const char* value : {"1", "0"}) {
        const auto result = RunTestInChild(
            "DrawPreparationStatsChild.Count",
            {{"ZYRN_FRAME_STATS", value}, {"ZYRN_PREP_WORKERS", "0"},
             {"ZYRN_TEST_EXPECTED_LINES", value[0] == '1' ? "2" : "0"}});
        EXPECT_EQ(result.exit_code, 0) << value << "\n" << result.output;
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    }
}

class DrawPreparationStatsChild : public DrawPreparationTest {};

std::chrono::steady_clock::time_point fake_now{};
// A plain function, because Count takes its clock as a function pointer; the time therefore lives
// in a variable outside the test.
std::chrono::steady_clock::time_point FakeNow() {
    return fake_now;
}

TEST_F(DrawPreparationStatsChild, Count) {
    ZYRN_CHILD_ONLY();
    preparation = std::make_unique<Vulkan::DrawPreparation>(*cache);
    const auto count = [&](u32 n, bool used) {
        for (u32 i = 0; i < n; ++i) {
            preparation->Count(used, &FakeNow);
        }
    };
    using std::chrono::nanoseconds;
    fake_now = std::chrono::steady_clock::time_point{std::chrono::seconds{100}};
    count(512, false);
    count(512, true); // 1024: the clock starts here
    fake_now += nanoseconds{4'999'999'999};
    count(1024, true); // not more than 5 s yet
    // Brings the time since the clock started to exactly 5 s, which is enough. The line is due at
    // the 1024th call of the next batch, when the total is 3072: 512 + 1024 + 1024 used and 512
    // not.
    fake_now += nanoseconds{1};
    count(1024, true); // 3072: 2560 used, 512 not
    fake_now += nanoseconds{5'000'000'000};
    // Ample time has passed, but the count since the last line is one short of 1024. The single
    // call further down completes it, and its line shows 1024 and 0 because both counters
    // restarted.
    count(1023, true); // 1023 since the reset: no multiple
    fake_now += nanoseconds{5'000'000'000};
    count(1, true); // 1024 since the reset

    // The Vulkan fixture captured standard output.
    const std::string output = Log();
    const std::string first = "Draw preparation: 2560 prepared pipelines used, 512 not "
                              "(0 workers, 0 scanner rebases)\n";
    const std::string second = "Draw preparation: 1024 prepared pipelines used, 0 not "
                               "(0 workers, 0 scanner rebases)\n";
    u32 lines = 0;
    // The capital D and the colon keep the worker line, "GPU: draw preparation workers", out of
    // this count.
    for (std::size_t at = output.find("Draw preparation: "); at != std::string::npos;
         at = output.find("Draw preparation: ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, std::strtoul(std::getenv("ZYRN_TEST_EXPECTED_LINES"), nullptr, 10))
        << output;
    if (lines == 2) {
        // A missing first line fails here, as npos is not less than any position. A missing second
        // line would pass, since npos is larger than the position of the first, hence the separate
        // check below.
        EXPECT_LT(output.find(first), output.find(second)) << output;
        EXPECT_NE(output.find(second), std::string::npos) << output;
    }
}

// Random submissions through the command processor: at every draw the test
// rasterizer waits for the prepared draw and, wherever it is ready and its
// hash is the live hash, compares it with a direct key refresh of the live
// registers.
class ComparingRasterizer : public RecordingRasterizer {
public:
    ComparingRasterizer(Vulkan::PipelineCache& cache_, AmdGpu::Liverpool& liverpool_,
                        Vulkan::DrawPreparation& preparation_)
        : RecordingRasterizer{false}, cache{cache_}, liverpool{liverpool_} {
        // The pointer is inherited from the base class, so it cannot go into the initialiser list.
        preparation = &preparation_;
    }

    void Draw(bool, u32, const Vulkan::PreparedDraw* prepared) override {
        ++draws;
        Vulkan::PipelineSelection& sel = cache.GetSelection();
        // The live state is refreshed and copied before any waiting, while the registers still are
        // those of this draw. The refresh also compiles programs that are not there yet, which
        // workers can then find for later draws.
        const bool live_ready = cache.RefreshGraphicsKey(sel);
        const Expected expected = Capture(sel, live_ready, liverpool.RegisterHash());
        ready += expected.ready;
        if (prepared == nullptr) {
            return;
        }
        ++offered;
        // The worker may be behind: it still prepares draws of the current
        // submission.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        while (prepared->LoadStatus() == Vulkan::PreparedDraw::NotPrepared &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds{200});
        }
        // Counts draws still unprepared at the deadline along with refused ones. Neither fails the
        // test here, since a worker may look for a program before it has been compiled; the ratio
        // at the end limits how often this may happen.
        if (prepared->LoadStatus() != Vulkan::PreparedDraw::Ready) {
            ++refused;
            return;
        }
        // Another hash means the draw was prepared from other register contents, so its fields
        // have no reason to match and are not compared.
        if (prepared->hash != expected.hash) {
            ++other_hash;
            return;
        }
        ++compared;
        ExpectSameDraw(*prepared, expected, fmt::format("draw {}", draws.load()));
    }

    // Atomic because Draw counts on the command processor's thread while the test thread polls and
    // resets.
    std::atomic<u32> draws{0};
    std::atomic<u32> ready{0};
    std::atomic<u32> offered{0};
    std::atomic<u32> compared{0};
    std::atomic<u32> refused{0};
    std::atomic<u32> other_hash{0};

private:
    Vulkan::PipelineCache& cache;
    AmdGpu::Liverpool& liverpool;
};

TEST_F(DrawPreparationTest, RandomSubmissionsMatchTheLiveRegisters) {
    Start("2");
    ComparingRasterizer rasterizer{*cache, *liverpool, *preparation};
    liverpool->AttachRasterizer(&rasterizer);

    constexpr u64 Commands = GuestArea + 0x20000;
    constexpr u32 Submissions = 40;
    // A fixed seed makes the stream of packets the same on each run.
    std::mt19937 random{6309};
    u64 place = Commands;
    const auto submit = [&](const std::vector<u32>& words) {
        if (!words.empty()) { // an empty submission's data() may be null
            std::memcpy(reinterpret_cast<void*>(place), words.data(), words.size() * 4);
        }
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(place), words.size()}, {});
        // Rounds the size up to 256 bytes, so 65 words, or 260 bytes, take 512 and an empty
        // submission takes nothing. Each submission gets fresh memory because the command
        // processor may still be reading the earlier ones.
        place += (words.size() * 4 + 255) / 256 * 256;
        ASSERT_LT(place, GuestArea + GuestAreaBytes);
    };
    const auto wait_draws = [&](u32 draws) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{120};
        // Waits for both the idle state and the draw count. Running into the time limit is not
        // reported here but by the draw count check at the end of the test.
        while ((!liverpool->IsGpuIdle() || rasterizer.draws < draws) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    };
    // The first submission compiles both vertex formats on the command
    // processor, before and after a state clear, so that workers find every
    // program the random stream needs.
    std::vector<u32> warm_up;
    for (u32 pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            Append(warm_up, ClearState());
        }
        Append(warm_up, Programs());
        Append(warm_up, DrawAutoPacket());
        Append(warm_up, VertexFormat(1));
        Append(warm_up, DrawAutoPacket());
    }
    submit(warm_up);
    liverpool->NotifySubmitDone();
    wait_draws(4);
    // The warm-up draws met programs that were not compiled yet, so they are taken out of the
    // ratio. The draws and offered counters run on, which is why expected_draws starts at 4, two
    // draws in each of two passes.
    rasterizer.ready = 0;
    rasterizer.compared = 0;
    rasterizer.refused = 0;
    u32 expected_draws = 4;
    for (u32 s = 0; s < Submissions; ++s) {
        std::vector<u32> words;
        const u32 packets = random() % 12;
        for (u32 p = 0; p < packets; ++p) {
            switch (random() % 9) {
            case 0:
                Append(words, Rop(random() % 256));
                break;
            case 1:
                Append(words, VertexFormat(random()));
                break;
            case 2:
                Append(words, SetContext(ScissorTl, {static_cast<u32>(random())}));
                break;
            case 3:
                if (random() % 4 == 0) {
                    Append(words, ClearState());
                    // This draw falls between the clear and the new setup, so it runs on cleared
                    // state. Programs follows to give the later draws, also those of later
                    // submissions, a usable state again.
                    Append(words, DrawAutoPacket());
                    Append(words, Programs());
                    expected_draws += 1;
                }
                break;
            case 4:
                Append(words, MakePacket(PM4ItOpcode::Nop, {0, 0}));
                break;
            case 5:
                Append(words, DrawIndexPacket());
                ++expected_draws;
                break;
            case 6:
                Append(words, DrawOffsetPacket());
                ++expected_draws;
                break;
            // Takes the two remaining values, 7 and 8, so a plain draw is the most frequent
            // packet.
            default:
                Append(words, DrawAutoPacket());
                ++expected_draws;
                break;
            }
        }
        submit(words);
    }
    liverpool->NotifySubmitDone();
    wait_draws(expected_draws);
    // The rasterizer is a local of this test and would be destroyed before the fixture's
    // liverpool, whose thread calls into it.
    liverpool.reset(); // stops the command processor before the rasterizer goes
    EXPECT_EQ(rasterizer.draws, expected_draws);
    // Covers the warm-up as well: a null prepared draw at any point of the run, even one, makes
    // the counts differ.
    EXPECT_EQ(rasterizer.offered, expected_draws) << "every draw packet had its prepared draw";
    // Guards against a run that passes because hardly anything was compared: of 100 ready draws at
    // least 51 must have been checked. With no ready draws at all the check fails too, as 0 is not
    // greater than 0.
    EXPECT_GT(rasterizer.compared, rasterizer.ready / 2)
        << rasterizer.compared << " of " << rasterizer.ready << " ready draws compared, "
        << rasterizer.refused << " not prepared, " << rasterizer.other_hash
        << " with another hash";
}

} // namespace vk_draw_preparation_test
