// The draw thread's execution of draw-pipe records, over records built by an
// encoder that writes the record layout's offsets by hand (so that writer and
// reader cannot drift together), and end to end behind the packet writer.
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/runtime.h"
#include "engine_state.h"
#include "guest_memory.h"
#include "shader_recompiler/info.h"
#include "support/assertion.h"
#include "support/child_process.h"
#include "support/text_count.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_execute.h"
#include "video_core/renderer_vulkan/vk_draw_pipe_post.h"
#include "video_core/renderer_vulkan/vk_vulkan_rasterizer.h"

namespace ZyrnTest {
namespace vk_draw_pipe_execute_test {

using Vulkan::DrawPipe;
using Vulkan::RegisterMirror;
using Vulkan::VulkanRasterizer;
namespace Packet = Vulkan::DrawPacket;

// One stage section as Encode writes it: a 32-byte head (Info address, base, three counts and a
// zero word), then the bindings, the user-data words and the flat words, padded to 8 bytes. The
// Info is stored as a raw address, so it must outlive the execution of the record.
struct StageSpec {
    const Shader::Info* info = nullptr;
    u64 base = 0;
    std::vector<u32> user_data;
    std::vector<u32> flat;
    std::vector<Packet::RingBinding> bindings;
};

// The defaults give the smallest record, a filter-only one of 88 bytes with no blocks and no
// stages. Nothing ties the optional sections to the kind: a test that picks an indirect or
// dispatch kind has to set indirect or program itself.
struct RecordSpec {
    u32 kind = DrawPipe::KindFixedPass;
    u64 pipeline = 0;
    u64 prepared = 0;
    u32 index_offset = 0;
    u8 indexed = 0;
    u8 reset = 0;
    // Block number and its 32 register words. Block b covers words b * 32 to b * 32 + 31, so block
    // 7 is words 224 to 255.
    std::vector<std::pair<u16, std::array<u32, 32>>> blocks;
    std::vector<StageSpec> stages;
    std::array<u32, 9> extents{};
    u64 ring_position = 0;
    std::optional<AmdGpu::ComputeProgram> program;
    std::optional<Packet::IndirectDraw> indirect;
    const AmdGpu::Regs* verify_file = nullptr;
};

// Writes at a fixed byte offset, through memcpy because the offset need not suit T's alignment in
// a byte vector.
template <typename T>
void PutAt(std::vector<u8>& out, std::size_t offset, const T& value) {
    // The buffer grows when the value would pass its end and never shrinks, so a presized record
    // keeps its length.
    if (out.size() < offset + sizeof(T)) {
        out.resize(offset + sizeof(T));
    }
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

// Adds raw bytes at the current end without any alignment; callers pad with PadTo8 where the
// layout wants it.
template <typename T>
void Append(std::vector<u8>& out, const T* data, std::size_t count) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T) * count);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (count != 0) {
        std::memcpy(out.data() + at, data, sizeof(T) * count);
    }
}

// Rounds the size up to a multiple of 8 and fills with zeros: 90 bytes become 96, and 96 stay 96.
void PadTo8(std::vector<u8>& out) {
    out.resize((out.size() + 7) / 8 * 8);
}

// The record as the executor receives it, from the layout's table.
std::vector<u8> Encode(const RecordSpec& spec) {
    // The fixed header. It starts zeroed because the fields leave gaps at bytes 4 to 7 and 76 to
    // 79.
    std::vector<u8> out(88, 0);
    PutAt<u32>(out, 0, spec.kind);
    PutAt<u64>(out, 8, spec.pipeline);
    PutAt<u64>(out, 16, spec.prepared);
    PutAt<u32>(out, 24, spec.index_offset);
    PutAt<u8>(out, 28, spec.indexed);
    PutAt<u8>(out, 29, spec.reset);
    PutAt<u16>(out, 30, static_cast<u16>(spec.blocks.size()));
    PutAt<u32>(out, 32, static_cast<u32>(spec.stages.size()));
    // The verify flag at byte 36 announces the full register file at the record's end; the
    // Consumer further down reads the flag at the same offset.
    PutAt<u32>(out, 36, spec.verify_file != nullptr ? 1 : 0);
    // Nine words at bytes 40 to 75: the eight colour extent hints first, the depth one last.
    for (u32 i = 0; i < 9; ++i) {
        PutAt<u32>(out, 40 + 4 * i, spec.extents[i]);
    }
    PutAt<u64>(out, 80, spec.ring_position);
    // All block numbers come first and the words of all blocks after them, hence two loops. With
    // one block the numbers end at byte 90, the padding at 96 and the words at 224, which is then
    // the whole record.
    for (const auto& block : spec.blocks) {
        Append(out, &block.first, 1);
    }
    PadTo8(out);
    for (const auto& block : spec.blocks) {
        Append(out, block.second.data(), 32);
    }
    for (const StageSpec& stage : spec.stages) {
        const u64 info = reinterpret_cast<u64>(stage.info);
        // The fourth, zero word brings the head to 32 bytes, so the bindings after it start on an
        // 8-byte boundary.
        const std::array<u32, 4> counts{static_cast<u32>(stage.user_data.size()),
                                        static_cast<u32>(stage.flat.size()),
                                        static_cast<u32>(stage.bindings.size()), 0};
        Append(out, &info, 1);
        Append(out, &stage.base, 1);
        Append(out, counts.data(), 4);
        // Appending field by field fixes the order in the record here, independent of how
        // RingBinding is laid out in memory.
        for (const Packet::RingBinding& binding : stage.bindings) {
            Append(out, &binding.buffer_index, 1);
            Append(out, &binding.size, 1);
            Append(out, &binding.ring_offset, 1);
            Append(out, &binding.guest_address, 1);
        }
        // Both word lists share one padding: three user-data and five flat words take 32 bytes and
        // need none, while a single user-data word is followed by 4 zero bytes.
        Append(out, stage.user_data.data(), stage.user_data.size());
        Append(out, stage.flat.data(), stage.flat.size());
        PadTo8(out);
    }
    if (spec.program) {
        Append(out, spec.program->reg_array.data(), 80);
    }
    if (spec.indirect) {
        Append(out, &spec.indirect->address, 1);
        Append(out, &spec.indirect->second_address, 1);
        Append(out, &spec.indirect->size, 1);
        Append(out, &spec.indirect->count, 1);
    }
    // The register file goes last and is copied at encoding time, so later changes to the file do
    // not reach a record already built.
    if (spec.verify_file != nullptr) {
        Append(out, spec.verify_file->reg_array.data(), AmdGpu::NumRegs);
    }
    return out;
}

// One call a record made, with what the executor had installed meanwhile.
struct Call {
    // Members a call has no argument for keep their defaults, so a test can check just what its
    // kind passes on.
    std::string what;
    // Pipelines and prepared draws are kept as plain addresses and never followed, which lets
    // tests use made-up values such as 0x5000.
    const void* pipeline = nullptr;
    const void* prepared = nullptr;
    bool indexed = false;
    u32 index_offset = 0;
    // The indirect argument address, or for an in-order call the address of its payload.
    u64 address = 0;
    u32 size = 0;
    std::optional<u32> program_word; // word 1 of stage_cs, when set
    u32 snapshots = 0;
    std::vector<u32> first_stage_words; // its user data through the Info reader
    const AmdGpu::Regs* regs = nullptr;
    const RegisterMirror* bindings = nullptr; // the installed ring bindings
};

// Stands in for the side that records Vulkan commands. Each override notes its arguments through
// Note, which also captures the state the executor has installed at that moment, since that state
// is taken away before RunDrawPacket returns and could not be checked later.
class RecordingTarget final : public Vulkan::DrawRecordTarget {
public:
    explicit RecordingTarget(const Shader::Info* watched_ = nullptr) : watched{watched_} {}

    void CallInOrder(Packet::Function function, const u8* payload) override {
        // The payload pointer is stored as a number and the function is not called, so a test can
        // compare both with what it put in the record.
        Note("in order").address = reinterpret_cast<u64>(payload);
        function_called = function;
    }
    void Draw(const Vulkan::Pipeline* pipeline, const Vulkan::PreparedDraw* prepared,
              bool indexed, u32 index_offset) override {
        Call& call = Note("draw");
        call.pipeline = pipeline;
        call.prepared = prepared;
        call.indexed = indexed;
        call.index_offset = index_offset;
    }
    void DrawIndirect(const Vulkan::Pipeline* pipeline, bool indexed,
                      const Packet::IndirectDraw& indirect) override {
        Call& call = Note("draw indirect");
        call.pipeline = pipeline;
        call.indexed = indexed;
        call.address = indirect.address;
        call.size = indirect.size;
    }
    void Dispatch(const Vulkan::Pipeline* pipeline) override {
        Note("dispatch").pipeline = pipeline;
    }
    void DispatchIndirect(const Vulkan::Pipeline* pipeline, u64 address, u32 size) override {
        Call& call = Note("dispatch indirect");
        call.pipeline = pipeline;
        call.address = address;
        call.size = size;
    }
    void PopPendingOperations() override {
        Note("pop");
    }
    void FilterDraw() override {
        Note("filter");
    }

    std::vector<Call> calls;
    Packet::Function function_called = nullptr;

private:
    // Starts the entry for a call and fills in the installed state. The reference points into the
    // calls vector and is good until the next Note, which may move the elements; the overrides
    // therefore finish with it at once.
    Call& Note(const char* what) {
        Call& call = calls.emplace_back();
        call.what = what;
        // A null stage_cs leaves program_word empty, which is how the draw kinds are told from the
        // dispatches.
        if (VulkanRasterizer::stage_cs != nullptr) {
            call.program_word = VulkanRasterizer::stage_cs->dim_x;
        }
        call.snapshots = Shader::Info::num_ud_snapshots;
        // Reading through the Info finds an installed snapshot before the Info's own words. The
        // words are copied because the snapshot does not last beyond the record.
        if (watched != nullptr) {
            const std::span<const u32> words = watched->UserDataWords();
            call.first_stage_words.assign(words.begin(), words.end());
        }
        call.regs = VulkanRasterizer::stage_regs;
        call.bindings = RegisterMirror::executing;
        return call;
    }

    // Not owned and may be null; then first_stage_words stays empty.
    const Shader::Info* watched;
};

// The record's constant-ring position, as the executor returns it.
std::optional<u64> RingPosition(const Vulkan::RecordRingUse& use) {
    // The position means something only when carried is set; a record that runs an in-order
    // function carries none and gives nullopt.
    return use.carried ? std::optional{use.position} : std::nullopt;
}

// Runs the record on the calling thread, with the vector's size as the packet size, so a test can
// cut or lengthen the vector to make a broken record.
std::optional<u64> Execute(RegisterMirror& thread, Vulkan::DrawRecordTarget& target,
                           const std::vector<u8>& record) {
    return RingPosition(
        Vulkan::RunDrawPacket(thread, target, record.data(), static_cast<u32>(record.size())));
}

// Gives every seed its own range of values, such as 2000 to 2031 for seed 2, so a block that lands
// at another block's place shows up in the comparison.
std::array<u32, 32> BlockOf(u32 seed) {
    std::array<u32, 32> words;
    for (u32 i = 0; i < 32; ++i) {
        words[i] = seed * 1000 + i;
    }
    return words;
}

std::vector<std::string> Whats(const RecordingTarget& target) {
    std::vector<std::string> out;
    for (const Call& call : target.calls) {
        out.push_back(call.what);
    }
    return out;
}

// Holds a fresh register mirror for each test. TearDown clears the state that lives outside the
// mirror: stage_regs can still point into it after a record, and would dangle once the fixture is
// gone.
class DrawPipeExecute : public ::testing::Test {
protected:
    void TearDown() override {
        VulkanRasterizer::stage_regs = nullptr;
        Shader::Info::num_ud_snapshots = 0;
    }

    // On the heap because it contains a whole register file: 1664 blocks of 32 words are about 208
    // KiB.
    std::unique_ptr<RegisterMirror> thread = std::make_unique<RegisterMirror>();
};

// The copy starts with random words from a fixed seed, so a register that the reset misses is
// seen, and a failure repeats in the next run.
TEST_F(DrawPipeExecute, ResetAndBlocksRebuildTheRegisterCopy) {
    std::mt19937 random{5};
    for (u32& word : thread->regs.reg_array) {
        word = random();
    }
    auto defaults = std::make_unique<AmdGpu::Regs>();
    defaults->SetDefaults();

    RecordingTarget target;
    RecordSpec spec;
    // Without blocks, the reset alone has to restore the defaults. The extents travel in the
    // header and are checked apart from the register words: the eighth goes to colour hint 7 and
    // the ninth to the depth hint.
    spec.reset = 1;
    spec.extents = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Execute(*thread, target, Encode(spec));
    EXPECT_EQ(thread->regs.reg_array, defaults->reg_array) << "N = 0 with the reset byte";
    EXPECT_EQ(thread->regs.cb_extent_hints[7].raw, 8u);
    EXPECT_EQ(thread->regs.db_extent_hint.raw, 9u);

    // Blocks land at their numbers, the first and last included, in groups of
    // four and one by one after them; the rest stays.
    spec.reset = 0;
    // The numbers are out of order on purpose. The first four form a group and the last two are
    // single; block 0x500 covers words 40960 to 40991.
    spec.blocks = {{1663, BlockOf(1)}, {0, BlockOf(2)}, {0x500, BlockOf(3)},
                   {2, BlockOf(5)}, {1000, BlockOf(6)}, {3, BlockOf(7)}};
    Execute(*thread, target, Encode(spec));
    // The expectation builds on the defaults because the previous record left the copy there and
    // this one has no reset.
    auto expected = std::make_unique<AmdGpu::Regs>(*defaults);
    for (const auto& [block, words] : spec.blocks) {
        std::copy(words.begin(), words.end(), expected->reg_array.begin() + block * 32);
    }
    EXPECT_EQ(thread->regs.reg_array, expected->reg_array);

    // A later reset applies before that record's own blocks.
    spec.reset = 1;
    // The six blocks of the previous record must be gone: the reset wipes them, then block 7 is
    // written to words 224 to 255. Applied the other way round, the reset would wipe block 7 as
    // well.
    spec.blocks = {{7, BlockOf(4)}};
    Execute(*thread, target, Encode(spec));
    std::copy_n(BlockOf(4).begin(), 32, defaults->reg_array.begin() + 7 * 32);
    EXPECT_EQ(thread->regs.reg_array, defaults->reg_array);
}

// A function record has its own layout, so it is built here without Encode: the payload size at
// byte 4, the function at 8 and the payload from 16. The 0xEE filler would leave visible traces if
// the executor read it as draw-record fields.
TEST_F(DrawPipeExecute, InOrderRecordCallsOnlyItsFunction) {
    RecordingTarget target;
    thread->regs.reg_array[3] = 77;
    std::vector<u8> record(24 + 8, 0xEE);
    PutAt<u32>(record, 0, DrawPipe::KindFunction);
    PutAt<u32>(record, 4, 8);
    // A lambda without captures converts to a plain function pointer, which can be stored in the
    // record and compared afterwards.
    const Packet::Function function = [](Vulkan::Rasterizer&, const u8*) {};
    PutAt(record, 8, function);
    EXPECT_EQ(Execute(*thread, target, record), std::nullopt) << "no ring position to note";
    ASSERT_EQ(Whats(target), std::vector<std::string>{"in order"});
    EXPECT_EQ(target.function_called, function);
    EXPECT_EQ(target.calls[0].address, reinterpret_cast<u64>(record.data() + 16));
    // Holds because TearDown of earlier tests in the same process sets stage_regs back to null.
    EXPECT_EQ(target.calls[0].regs, nullptr) << "no register state is installed";
    EXPECT_EQ(thread->regs.reg_array[3], 77u);
}

// The spec's default kind records no draw: the executor pops the pending operations, then filters
// with the record's register copy installed, and still returns the ring position.
TEST_F(DrawPipeExecute, FilterOnlyRecordPopsThenFilters) {
    RecordingTarget target;
    RecordSpec spec;
    spec.ring_position = 4096;
    EXPECT_EQ(Execute(*thread, target, Encode(spec)), 4096u);
    EXPECT_EQ(Whats(target), (std::vector<std::string>{"pop", "filter"}));
    EXPECT_EQ(target.calls[1].regs, &thread->regs);
}

// Each kind reaches its recording call with the record's arguments, with the
// stage snapshots, the register copy and (dispatches) the compute program
// installed, all cleared afterwards.
TEST_F(DrawPipeExecute, KindsCallTheirRecordingWithTheRecordsArguments) {
    Shader::Info vertex{};
    Shader::Info pixel{};
    // Four words of its own against three in the record, so the length alone tells whether a read
    // came from the Info or from the snapshot.
    const std::array<u32, 4> own{100, 101, 102, 103};
    vertex.user_data = own;
    AmdGpu::ComputeProgram program{};
    program.dim_x = 4242;
    const Packet::IndirectDraw indirect{0x1234'5678'9ABC, 0, 48, 1};
    struct Case {
        u32 kind;
        std::string call;
        bool program;
        bool indirect;
    };
    // The two flags say which optional sections the kind has in its record; Encode writes a
    // section just when it is set, and the executor has to expect the same ones.
    for (const Case& c : {Case{DrawPipe::KindDraw, "draw", false, false},
                          Case{DrawPipe::KindDrawIndirect, "draw indirect", false, true},
                          Case{DrawPipe::KindDispatch, "dispatch", true, false},
                          Case{DrawPipe::KindDispatchIndirect, "dispatch indirect", true, true}}) {
        SCOPED_TRACE(c.call);
        RecordingTarget target{&vertex};
        RecordSpec spec;
        spec.kind = c.kind;
        spec.pipeline = 0x5000;
        spec.prepared = 0x6000;
        spec.index_offset = 33;
        spec.indexed = 1;
        spec.ring_position = 777;
        // The first stage has three user-data words, five flat words and one binding: buffer 4, 64
        // bytes, ring offset 1024, guest address 0x8000. The second has a single user-data word,
        // so the reader must step over the first stage's variable parts to find it.
        spec.stages = {
            {&vertex, 0x9000, {1, 2, 3}, {1, 2, 3, 9, 9}, {{4, 64, 1024, 0x8000}}},
            {&pixel, 0, {5}, {}, {}},
        };
        if (c.program) {
            spec.program = program;
        }
        if (c.indirect) {
            spec.indirect = indirect;
        }
        const std::vector<u8> record = Encode(spec);
        EXPECT_EQ(Execute(*thread, target, record), 777u);
        ASSERT_EQ(Whats(target), (std::vector<std::string>{c.call}));
        const Call& call = target.calls[0];
        EXPECT_EQ(call.pipeline, reinterpret_cast<const void*>(0x5000));
        // The prepared draw and the index offset are arguments of the plain draw alone; the other
        // calls have no place for them.
        if (c.kind == DrawPipe::KindDraw) {
            EXPECT_EQ(call.prepared, reinterpret_cast<const void*>(0x6000));
            EXPECT_EQ(call.index_offset, 33u);
        }
        if (c.kind == DrawPipe::KindDraw || c.kind == DrawPipe::KindDrawIndirect) {
            EXPECT_TRUE(call.indexed);
        }
        if (c.indirect) {
            EXPECT_EQ(call.address, indirect.address);
            EXPECT_EQ(call.size, 48u);
        }
        EXPECT_EQ(call.program_word, c.program ? std::optional<u32>{4242} : std::nullopt);
        EXPECT_EQ(call.snapshots, 2u);
        EXPECT_EQ(call.first_stage_words, (std::vector<u32>{1, 2, 3}));
        EXPECT_EQ(call.regs, &thread->regs);
        EXPECT_EQ(call.bindings, thread.get()) << "the record's ring bindings installed";
        EXPECT_EQ(Vulkan::RegisterMirror::executing, nullptr) << "and taken away after";
        EXPECT_EQ(VulkanRasterizer::stage_cs, nullptr) << "stage_cs cleared after";
        // A zero count is enough to retire the snapshots, since lookups go by the count and not by
        // what the slots still hold.
        EXPECT_EQ(Shader::Info::num_ud_snapshots, 0u);
        EXPECT_EQ(thread->num_stages, 0u);
        // The first stage's ring bindings were the record's while it ran.
        EXPECT_EQ(thread->stage_bindings[0].info, &vertex);
        // Just num_stages went back to 0; the stage entry itself is left as it was, which is why
        // it can still be inspected after the record.
        ASSERT_EQ(thread->stage_bindings[0].count, 1u);
        EXPECT_EQ(thread->stage_bindings[0].bindings[0].ring_offset, 1024u);
        EXPECT_EQ(thread->stage_bindings[0].bindings[0].guest_address, 0x8000u);
        EXPECT_EQ(vertex.UserDataWords().size(), own.size()) << "the Info's own words again";
    }
}

// The snapshot table belongs to a thread. Two threads each run a one-stage record, and each must
// find its own stage in slot 0 of its own table.
TEST_F(DrawPipeExecute, StagesGoToTheCallingThreadsSnapshots) {
    // One single-stage draw; the stage's words as the call saw them.
    const auto run = [](RegisterMirror& mirror, const Shader::Info& info, u32 word) {
        // The target watches the same Info that the stage names, so first_stage_words shows the
        // word from the record and not the Info's own, empty list.
        RecordingTarget target{&info};
        RecordSpec spec;
        spec.kind = DrawPipe::KindDraw;
        spec.stages = {{&info, 0, {word}, {}, {}}};
        Execute(mirror, target, Encode(spec));
        return target.calls.at(0);
    };
    Shader::Info here{};
    Shader::Info there{};
    const Call first = run(*thread, here, 1);
    EXPECT_EQ(first.snapshots, 1u);
    EXPECT_EQ(first.first_stage_words, std::vector<u32>{1});

    Call other;
    // The other thread uses a mirror of its own, and the join comes before other is read, so the
    // two threads share nothing at the same time.
    std::thread([&] {
        auto mirror = std::make_unique<RegisterMirror>();
        other = run(*mirror, there, 2);
    }).join();
    EXPECT_EQ(other.snapshots, 1u) << "installed in that thread's own table";
    EXPECT_EQ(other.first_stage_words, std::vector<u32>{2});
    // The count is 0 again after run, but the slot keeps its last key, so a write from the other
    // thread would show up here as &there.
    EXPECT_EQ(Shader::Info::ud_snapshots[0].key, &here) << "this thread's table untouched";

    EXPECT_EQ(run(*thread, here, 3).first_stage_words, std::vector<u32>{3});
}

// Records that do not fit the layout must stop in RunDrawPacket's own assertion, because
// everything after the header is found by counts taken from the record.
TEST_F(DrawPipeExecute, BrokenRecordsEndTheProcess) {
    RecordingTarget target;
    RecordSpec seven;
    // Seven empty stages in a record of exactly the right size, so the stage count is the one
    // thing wrong with it.
    seven.stages.resize(7);
    const std::vector<u8> too_many = Encode(seven);
    EXPECT_ASSERTION_STOP(Execute(*thread, target, too_many), "RunDrawPacket: Assertion Failed!");

    RecordSpec spec;
    spec.blocks = {{3, BlockOf(1)}};
    std::vector<u8> record = Encode(spec);
    // A good record of this spec has 224 bytes. It is tried with 223 and then with 232, as the
    // size must match exactly and surplus bytes are refused too.
    record.pop_back();
    EXPECT_ASSERTION_STOP(Execute(*thread, target, record), "RunDrawPacket: Assertion Failed!");
    record = Encode(spec);
    record.resize(record.size() + 8);
    EXPECT_ASSERTION_STOP(Execute(*thread, target, record), "RunDrawPacket: Assertion Failed!");
    // A block past the register file, alone or inside a group of four.
    spec.blocks = {{3, BlockOf(1)}, {Packet::NumBlocks, BlockOf(2)}};
    record = Encode(spec);
    EXPECT_ASSERTION_STOP(Execute(*thread, target, record), "RunDrawPacket: Assertion Failed!");
    // The bad number is third in the group of four, between valid ones, and a fifth block follows
    // alone; checking just the first or last of a group would miss it.
    spec.blocks = {{3, BlockOf(1)}, {4, BlockOf(1)}, {0xFFFF, BlockOf(2)}, {5, BlockOf(1)},
                   {6, BlockOf(1)}};
    record = Encode(spec);
    EXPECT_ASSERTION_STOP(Execute(*thread, target, record), "RunDrawPacket: Assertion Failed!");
    // Verification of a record cut short never reads past it.
    RecordSpec verified;
    // The cut takes away the last word of the register file, the final section of a verified
    // record.
    verified.verify_file = &thread->regs;
    record = Encode(verified);
    record.resize(record.size() - 4);
    EXPECT_ASSERTION_STOP(Execute(*thread, target, record), "RunDrawPacket: Assertion Failed!");
}

// The resource-table walker of the tests: reads the four-word table that
// user-data words 0 and 1 point to into flat words 2 to 5.
u32 walker_calls = 0;
void TableWalker(const u32* user_data, u32* flat) {
    // Counted before the read, so a walk that faults in the memcpy still counts as one.
    ++walker_calls;
    // Word 0 holds the low and word 1 the high half of the address. Flat words 0 and 1 are not
    // written here.
    const u64 address = user_data[0] | u64{user_data[1]} << 32;
    std::memcpy(flat + 2, reinterpret_cast<const void*>(address), 16);
}

// Adds two pages of guest memory, the first for the table and the second made inaccessible, and an
// Info whose walker reads such a table. A stage pointed at the second page makes the walker fault
// in the middle of verification.
class DrawPipeVerifyTables : public DrawPipeExecute {
protected:
    static constexpr u64 Table = StandinEngine::GuestBase;
    static constexpr u64 Unreadable = StandinEngine::GuestBase + 0x1000;

    void SetUp() override {
        // The handler has to be in place before any walk, since one case reads the protected page
        // on purpose and expects to carry on.
        StandinEngine::InstallFaultHandler();
        ASSERT_TRUE(StandinEngine::MapGuest(Table, 0x2000, true));
        StandinEngine::ProtectGuest(Unreadable, 0x1000, false, false);
        info.pgm_hash = 0xAB;
        info.srt_info.walker = reinterpret_cast<void*>(&TableWalker);
        // Two user-data words and the four table words make the six flat words that are compared.
        info.srt_info.flat_size_dw = 6;
        walker_calls = 0;
    }
    void TearDown() override {
        StandinEngine::UnmapAllGuest();
        // This override hides the base TearDown, so it has to be called by hand to clear the
        // register pointer and the snapshot count.
        DrawPipeExecute::TearDown();
    }

    // A verified filter-only record of one stage.
    std::string RunVerified(const StageSpec& stage, RecordingTarget& target) {
        RecordSpec spec;
        spec.stages = {stage};
        // The record verifies against the thread's own register copy, so the registers agree and
        // any output comes from the resource tables.
        spec.verify_file = &thread->regs;
        const std::vector<u8> record = Encode(spec);
        ::testing::internal::CaptureStdout();
        Execute(*thread, target, record);
        return ::testing::internal::GetCapturedStdout();
    }

    Shader::Info info{};
};

TEST_F(DrawPipeVerifyTables, ChangedTablesAreReportedFaultsAndEmptyStagesSkipped) {
    const std::array<u32, 4> table{0x10, 0x11, 0x12, 0x13};
    std::memcpy(reinterpret_cast<void*>(Table), table.data(), sizeof(table));
    const u32 lo = static_cast<u32>(Table);
    const u32 hi = static_cast<u32>(Table >> 32);
    const u32 bad_lo = static_cast<u32>(Unreadable);
    // The flat words as they look when nothing has changed: the table's address in words 0 and 1,
    // then its contents.
    const std::vector<u32> posted{lo, hi, 0x10, 0x11, 0x12, 0x13};
    // The counter belongs to the process and may already have been raised, so the test compares
    // with this starting value.
    const u32 reports = Vulkan::VerifyCounters().resource_tables;
    struct Case {
        const char* name;
        StageSpec stage;
        u32 walks;
        std::string output;
    };
    // In the changed case the posted words 3 and 5 are 0x99 and 0x77 while memory holds 0x11 and
    // 0x13: two of six differ, and the first is word 3. The faulting case reports nothing although
    // its flat words match no table, and the cases lacking user data or flat words never reach the
    // walker.
    const Case cases[] = {
        {"unchanged", {&info, 0, {lo, hi}, posted, {}}, 1, ""},
        {"changed",
         {&info, 0, {lo, hi}, {lo, hi, 0x10, 0x99, 0x12, 0x77}, {}},
         1,
         "Draw pipe: resource tables of shader 00000000000000ab changed after the GPU thread "
         "read them (2 of 6 words, first 3: 0x99 -> 0x11, user data 2 words)\n"},
        {"walker faults", {&info, 0, {bad_lo, hi}, {bad_lo, hi, 1, 2, 3, 4}, {}}, 1, ""},
        {"no user data", {&info, 0, {}, {0, 0, 1, 2, 3, 4}, {}}, 0, ""},
        {"no flat words", {&info, 0, {lo, hi}, {}, {}}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        walker_calls = 0;
        RecordingTarget target;
        EXPECT_EQ(RunVerified(c.stage, target), c.output);
        EXPECT_EQ(walker_calls, c.walks);
        EXPECT_EQ(Whats(target), (std::vector<std::string>{"pop", "filter"}))
            << "the record executes as without verification";
        // The recovery point for a faulting walk must be withdrawn after the record, also when the
        // fault happened; left behind, it would catch an unrelated fault later.
        EXPECT_EQ(runtime_fault_recover, nullptr);
    }
    // One of the five cases found a difference, and one report counts once however many words
    // differ.
    EXPECT_EQ(Vulkan::VerifyCounters().resource_tables, reports + 1);

    // An Info without a walker has nothing to compare with, so even flat words that look wrong
    // give no report.
    Shader::Info plain{};
    RecordingTarget target;
    EXPECT_EQ(RunVerified({&plain, 0, {lo, hi}, {9, 9, 9}, {}}, target), "") << "no walker";
}

// Runs in a child: the counters are the process's.
TEST(DrawPipeVerifyChild, RegisterReportsStopAfterThirtyOne) {
    ZYRN_CHILD_ONLY();
    auto thread = std::make_unique<RegisterMirror>();
    auto posted = std::make_unique<AmdGpu::Regs>();
    RecordingTarget target;
    RecordSpec spec;
    // The spec keeps a pointer and Encode reads the file each time, so the changes made to *posted
    // below reach the next record.
    spec.verify_file = posted.get();
    // Ten differing words bring the counter to 10.
    for (u32 i = 0; i < 10; ++i) {
        posted->reg_array[0x40 + 3 * i] = i + 1;
    }
    Execute(*thread, target, Encode(spec));
    EXPECT_EQ(Vulkan::VerifyCounters().registers, 10u);
    // A whole differing block is reported in full; no later block is looked at.
    *posted = {};
    // This fills block 8, words 0x100 to 0x11f. The counter stands at 10, below the limit, when
    // the block is reached, and all 32 words are reported, giving 42; the limit is checked between
    // blocks, not between words.
    for (u32 i = 0; i < 32; ++i) {
        posted->reg_array[0x100 + i] = 0x500 + i;
    }
    // Lies in block 16, after the one that takes the counter past the limit, so it must never be
    // reported.
    posted->reg_array[0x200] = 1;
    Execute(*thread, target, Encode(spec));
    EXPECT_EQ(Vulkan::VerifyCounters().registers, 42u);
    Execute(*thread, target, Encode(spec));
    EXPECT_EQ(Vulkan::VerifyCounters().registers, 42u);
    // Three filter-only records make two calls each, the pop and the filter.
    EXPECT_EQ(target.calls.size(), 6u) << "every record still executes";
    std::fflush(stdout);
}

// Runs the child and counts its lines: 10 from the first record, 32 from the second and none from
// the third.
TEST(DrawPipeVerify, RegisterReportsStopAfterThirtyOne) {
    const ChildResult result = RunTestInChild("DrawPipeVerifyChild.RegisterReportsStopAfterThirtyOne");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(CountOf(result.output, "Draw pipe: register copy differs at word "), 42u)
        << result.output;
    EXPECT_NE(result.output.find("Draw pipe: register copy differs at word 0x5b (0 vs 0xa)\n"),
              std::string::npos);
    EXPECT_NE(result.output.find("Draw pipe: register copy differs at word 0x11f (0 vs 0x51f)\n"),
              std::string::npos);
    EXPECT_EQ(result.output.find("at word 0x200 "), std::string::npos);
}

// The packet writer and the executor behind a real pipe: the draw thread's
// copy follows the live registers, and a copy gone wrong is reported by the
// next record that carries the full file, and by none in between.
TEST(DrawPipeVerifyChild, WriterAndExecutorAgreeAndVerifyEveryNth) {
    ZYRN_CHILD_ONLY();
    // The parent test sets the interval through the environment. With 0 there would be no
    // verification to observe.
    const u32 interval = DrawPipe::VerifyInterval();
    ASSERT_NE(interval, 0u);
    // The receiving end of the pipe, run on the draw thread. Its vectors have no lock; the test
    // reads them after a drain, when the draw thread is idle.
    struct Consumer {
        RegisterMirror* thread;
        RecordingTarget target{nullptr};
        std::vector<u32> verify_flags;
        std::vector<std::optional<u64>> ring_positions;
        static void Consume(void* context, const u8* data, u32 size) {
            auto& self = *static_cast<Consumer*>(context);
            u32 flag;
            std::memcpy(&flag, data + 36, 4);
            self.verify_flags.push_back(flag);
            self.ring_positions.push_back(
                RingPosition(Vulkan::RunDrawPacket(*self.thread, self.target, data, size)));
        }
    };
    auto mirror = std::make_unique<RegisterMirror>();
    auto live = std::make_unique<AmdGpu::Regs>();
    AmdGpu::RegDirty dirty;
    // Declared before the pipe and so destroyed after it, because the pipe holds the consumer's
    // address for its callback.
    Consumer consumer{mirror.get()};
    DrawPipe pipe{&Consumer::Consume, &consumer};
    std::mt19937 random{7};
    const std::array<u32, 2> user{3, 4};
    const std::array<Vulkan::PostedStage, 1> stages{{{nullptr, 0, user, {}, {}}}};
    constexpr u32 Tampered = 0x123;
    auto expected = std::make_unique<AmdGpu::Regs>();
    for (u32 i = 0; i < 9; ++i) {
        for (u32 w = 0; w < 5; ++w) {
            const u32 reg = random() % AmdGpu::NumRegs;
            // Records carry whole blocks of 32 words. A write anywhere in block 9, where word
            // 0x123 lies, would send the block again and repair the tampered word.
            if (reg / 32 != Tampered / 32) {
                live->reg_array[reg] = random();
                // A changed register has to be marked, as the dirty set is what the writer is
                // given to tell changed registers from the rest.
                dirty.Mark(reg);
            }
        }
        const Vulkan::DrawPost post{.pipeline = reinterpret_cast<const Vulkan::Pipeline*>(0x10),
                                    .index_offset = i, .stages = stages, .ring_position = i};
        ASSERT_TRUE(Vulkan::WriteDrawPacket(pipe, *live, dirty, *mirror, post));
        pipe.Drain(Vulkan::DrainReasonDraw, __LINE__, "test");
        *expected = *live;
        // The word is flipped after record 1, so the copy is off from record 2 on. Verification
        // reports the difference but does not repair it, hence the same expectation up to record
        // 8.
        if (i > 1) {
            expected->reg_array[Tampered] ^= 0xF0;
        }
        EXPECT_EQ(mirror->regs.reg_array, expected->reg_array) << "record " << i;
        if (i == 1) {
            mirror->regs.reg_array[Tampered] ^= 0xF0; // stage B is idle after the drain
        }
        // Printed after the drain, so a report made while record i executes comes before the line
        // of record i; the parent test relies on this order.
        fmt::print("record {} verified {}\n", i, consumer.verify_flags.back());
        std::fflush(stdout);
    }
    ASSERT_EQ(consumer.target.calls.size(), 9u);
    EXPECT_EQ(consumer.target.calls[8].what, "draw");
    EXPECT_EQ(consumer.target.calls[8].index_offset, 8u);
    EXPECT_EQ(consumer.ring_positions.back(), 8u);
}

TEST(DrawPipeVerify, EveryRecordWithOneEveryFourthWithFour) {
    struct Case {
        const char* value;
        std::vector<u32> verified;
        std::string report_after; // the record line the first difference report follows
        u32 reports;
    };
    // With interval 1, records 2 to 8 each report the tampered word, seven times in all, starting
    // right after the line of record 1. With interval 4, records 0, 4 and 8 carry the file, and 4
    // and 8 see the damage, so the first report follows the line of record 3.
    for (const Case& c : {Case{"1", {1, 1, 1, 1, 1, 1, 1, 1, 1}, "record 1 verified 1\n", 7},
                          Case{"4", {1, 0, 0, 0, 1, 0, 0, 0, 1}, "record 3 verified 0\n", 2}}) {
        const ChildResult result =
            RunTestInChild("DrawPipeVerifyChild.WriterAndExecutorAgreeAndVerifyEveryNth",
                           {{"ZYRN_PIPE_VERIFY", c.value}});
        ASSERT_EQ(result.exit_code, 0) << c.value << "\n" << result.output;
        for (u32 i = 0; i < c.verified.size(); ++i) {
            EXPECT_NE(result.output.find(fmt::format("record {} verified {}\n", i, c.verified[i])),
                      std::string::npos)
                << c.value << " record " << i;
        }
        const std::string report = "Draw pipe: register copy differs at word 0x123 (0xf0 vs 0)\n";
        EXPECT_EQ(CountOf(result.output, report), c.reports) << result.output;
        // Both searches give the same position only if the first report comes directly after that
        // record line; the loop above has already shown that the line is there.
        EXPECT_EQ(result.output.find(c.report_after + report), result.output.find(c.report_after))
            << result.output;
    }
}

} // namespace vk_draw_pipe_execute_test
} // namespace ZyrnTest
