// Resource patching: buffer entries and their limits, addresses folded to
// constants against a Python model of the hardware's buffer addressing, the
// global-data-share conversions, image and sampler entries, mip binding and
// fmask constants.
#include <array>
#include <bit>
#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/resource_fixture.h"
#include "support/tree_paths.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::IR {
namespace {

using namespace Shader::Optimization;

// A 2D T# of 64 x 32 texels in 8_8_8_8 Unorm; `type` and `format` override.
std::vector<u32> ImageWords(u32 type = 9, u32 format = 10, u32 depth = 0) {
    // The extent fields hold the size minus one, so 63 and 31 stand for 64 x 32, with the height
    // starting at bit 14. The format goes to bit 20 of dword 1 and the type to the top four bits
    // of dword 3.
    return {0x1000, format << 20, 63 | 31 << 14, 0xfac | type << 28, depth, 0, 0, 0};
}

class ResourcePatchingTest : public ResourceFixture {
  protected:
    // Patches, then folds, and returns the address operand of `inst`.
    Value FoldedAddress(Inst* inst) {
        // The order matters: patching replaces the three-part address with arithmetic on the
        // descriptor's stride and offsets, and only then is there something for constant
        // propagation to fold.
        Patch();
        // Folding walks post_order_blocks, so a test that moves to a new block and calls this
        // helper has to update that list as well as program.blocks.
        Optimization::ConstantPropagationPass(program.post_order_blocks);
        return inst->Arg(1);
    }
    // Returns the instruction itself because buffer loads are patched in place: after Patch,
    // Arg(0) is the index into info.buffers and Arg(1) the computed address.
    Inst* LoadU32(const Value& sharp, const Value& address, BufferInstInfo flags) {
        return ir.LoadBufferU32(1, sharp, address, flags).GetInst();
    }
};

BufferInstInfo Flags(bool idxen, bool offen, u32 offset, u32 dfmt = 0) {
    BufferInstInfo flags{};
    flags.idxen = idxen;
    flags.offen = offen;
    flags.offset = offset;
    flags.dfmt = dfmt;
    return flags;
}

// The worked cases of the addressing rules.
TEST_F(ResourcePatchingTest, AddressesOfTheWorkedCases) {
    // stride 16, offset 8: index * 4 + 2 without a shift.
    SetUserData({0x1000, 16u << 16, 64, 0xfac, 0x1000, 18u << 16, 64, 0xfac});
    // The index comes from a user-data register, not an immediate, so the multiply and add stay
    // visible in the patched address. Stride 16 and offset 8 are both multiples of 4, so (index *
    // 16 + 8) / 4 can be emitted directly as index * 4 + 2.
    Inst* aligned =
        LoadU32(UserSharp(0), ir.CompositeConstruct(UserData(12), ir.Imm32(0u), ir.Imm32(0u)),
                Flags(true, false, 8));
    Inst* odd =
        LoadU32(UserSharp(4), ir.CompositeConstruct(UserData(12), ir.Imm32(0u), ir.Imm32(0u)),
                Flags(true, false, 8));
    // The two descriptors fill registers 0 to 7, but the index is read from register 12, so the
    // array is extended to 16 words. Resizing may move the storage, hence info.user_data is
    // assigned again.
    user_data.resize(16);
    info.user_data = user_data;
    Patch();
    const Inst* add = aligned->Arg(1).GetInst();
    // An ASSERT, because the checks below follow the operands of this instruction and would read
    // something else if the shape differed.
    ASSERT_EQ(add->GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(add->Arg(1), Value{2u});
    EXPECT_EQ(add->Arg(0).GetInst()->GetOpcode(), Opcode::IMul32);
    EXPECT_EQ(add->Arg(0).GetInst()->Arg(1), Value{4u});
    // stride 18 takes the general path and shifts the byte address.
    EXPECT_EQ(odd->Arg(1).GetInst()->GetOpcode(), Opcode::ShiftRightLogical32);
    // 18 is no multiple of 4, so the division can't be moved into the factors. For index 2 the
    // byte address is 2 * 18 + 8 = 44, which shifts to dword 11, while a truncated stride of 4
    // dwords would give 2 * 4 + 2 = 10.
    EXPECT_EQ(odd->Arg(1).GetInst()->Arg(1), Value{2u});
}

TEST_F(ResourcePatchingTest, ReadConstBufferKeepsItsIndexAndTypeBitsMakeTheNullBuffer) {
    // The extra 0x40000000 sets a bit of the type field at the top of dword 3. A buffer descriptor
    // needs zero there, so the stride of 16 and the base 0x1000 must both be disregarded.
    SetUserData({0x1000, 16u << 16, 64, 0xfac | 0x40000000u, 0, 0, 0, 0});
    Inst* read = ir.ReadConstBuffer(UserSharp(0), ir.Imm32(7u), {}).GetInst();
    Inst* load = LoadU32(UserSharp(0), Address(3, 0, 4), Flags(true, false, 0));
    // With stride 0 the index 3 contributes nothing, and the scalar offset 4 shifted right by 2
    // gives 1. If the stride of 16 were still used, the result would be (48 + 4) / 4 = 13.
    const Value address = FoldedAddress(load);
    EXPECT_EQ(read->Arg(0), Value{0u});
    // The operand of a constant-buffer read is already a dword index, so unlike the load's address
    // it is neither scaled nor shifted.
    EXPECT_EQ(read->Arg(1), Value{7u});
    // Stride 0 of the null buffer: only the offsets remain.
    EXPECT_EQ(address, Value{1u});
    // Base address 1 with everything else zero is the null buffer, which lets a test tell it from
    // a descriptor whose base is really zero.
    EXPECT_EQ(info.buffers[0].GetSharp(info).base_address, 1u);
}

// A descriptor is read whole from one run of the flat user data or word by
// word from wherever its words lie; both ways give the same words.
TEST(DescriptorWords, ReadWhereverTheyLie) {
    // Words whose mask bit is clear come from this template. The values 0xA0 and up make their
    // origin visible in the results.
    constexpr std::array<u32, 4> Template{0xA0, 0xA1, 0xA2, 0xA3};
    constexpr std::array<u32, 4> NullBuffer{1, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<u32> flat;
        std::array<u16, 4> locations;
        // Bit i decides where word i comes from: set means the flat or user data at locations[i],
        // clear means the template. With 0b0101 words 0 and 2 are read from locations 1 and 3, and
        // the 9s given for words 1 and 3 are ignored.
        u8 mask;
        std::array<u32, 4> words;
    };
    // Flat words are 10 and up, user data 20 and up, so each expected number shows its source.
    // Location 6 lies just past these six words and therefore reads user_data[6], which is 26.
    const std::vector<u32> six{10, 11, 12, 13, 14, 15};
    // A location that can't be read spoils the whole descriptor, not just its own word. In the run
    // 14 to 17 the first two exist in the user data, but 16 is past its end, so the result is the
    // null buffer and no mixture.
    const Case cases[] = {
        {"a run inside", six, {1, 2, 3, 4}, 0xF, {11, 12, 13, 14}},
        {"a run that ends the flat words", six, {2, 3, 4, 5}, 0xF, {12, 13, 14, 15}},
        {"a run that goes on in the user data", six, {3, 4, 5, 6}, 0xF, {13, 14, 15, 26}},
        {"a run past both", six, {14, 15, 16, 17}, 0xF, NullBuffer},
        {"scattered words", six, {5, 0, 4, 1}, 0xF, {15, 10, 14, 11}},
        {"template words between", six, {1, 9, 3, 9}, 0b0101, {11, 0xA1, 13, 0xA3}},
        {"an unresolved word", six, {1, 2, NoSharpLocation, 4}, 0xF, NullBuffer},
        {"the user data behind no flat words", {}, {1, 2, 3, 4}, 0xF, {21, 22, 23, 24}},
    };
    std::array<u32, 16> user_data{};
    for (u32 i = 0; i < user_data.size(); ++i) {
        user_data[i] = 20 + i;
    }
    for (const Case& c : cases) {
        Info info;
        info.user_data = user_data;
        info.flat_user_data = c.flat;
        BufferResource buffer{};
        buffer.sharp_dwords = Template;
        buffer.sharp_locations = c.locations;
        buffer.sharp_location_mask = c.mask;
        // The bit cast compares the full 128 bits, so a wrong bit in a field that has no accessor
        // here is caught too.
        const auto words = std::bit_cast<std::array<u32, 4>>(buffer.GetSharp(info));
        EXPECT_EQ(words, c.words) << c.name;
    }
}

TEST_F(ResourcePatchingTest, DescriptorsReadTheSnapshotKeyedToTheInfo) {
    BufferResource entry{};
    entry.sharp_location_mask = 0xF;
    entry.sharp_locations = {0, 1, 2, 3};
    // This pattern makes the descriptor's base relative to the program: without a snapshot,
    // pgm_base 0x1000 plus the stored 0x100 gives 0x1100.
    entry.sharp_pattern = SharpPattern::InlineCbuf;
    SetUserData({0x100, 0, 0, 0});
    info.pgm_base = 0x1000;
    EXPECT_EQ(entry.GetSharp(info).base_address, 0x1100u);

    Info other;
    // Dword 1 holds base bits 32 to 39 in its low byte and the stride from bit 16. The base is
    // thus 0xFFFFFFFF00, and adding the snapshot's 0x300 gives 0x10000000200, which is cut to 40
    // bits as 0x200. The carry must not reach the stride.
    const std::array<u32, 4> words{0xFFFFFF00u, 0x00FF0000u | 0xFF, 7, 0};
    // The first slot belongs to a different Info, so the lookup has to compare keys and go on to
    // the second slot instead of taking the first one.
    Info::ud_snapshots[0] = {.key = &other};
    Info::ud_snapshots[1] = {
        .key = &info, .user_data = words.data(), .user_data_count = 4, .program_base = 0x300};
    Info::num_ud_snapshots = 2;
    const AmdGpu::Buffer buffer = entry.GetSharp(info);
    // The base wraps at 40 bits; the rest of dword 1 stays.
    EXPECT_EQ(buffer.base_address, 0x200u);
    EXPECT_EQ(static_cast<u32>(buffer.stride), 0xFFu);
    EXPECT_EQ(static_cast<u32>(buffer.num_records), 7u);
    // A location past the words there are reads as the null buffer.
    entry.sharp_locations[3] = 4;
    // The snapshot has four words, so the last usable location is 3. One bad location is enough to
    // turn the whole descriptor into the null buffer.
    EXPECT_EQ(entry.GetSharp(info).base_address, 1u);
    // The snapshots are static members and hold pointers to this test's locals, so they must be
    // cleared before the locals go out of scope, or a later test could match a stale key. The
    // checks above are EXPECTs, which don't return early, so this point is reached after a
    // mismatch too.
    Info::num_ud_snapshots = 0;
    Info::ud_snapshots = {};
}

TEST_F(ResourcePatchingTest, MatchesThePythonModelOfBufferAddressing) {
    // The script's standard output is the list of cases, one per line. A python3 on the search
    // path is needed to run this test.
    const std::string command = "python3 " + ZyrnTest::SourcePath(
        "tests/shader_recompiler/ir/passes/buffer_address_cases.py");
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char chunk[4096];
    // The pipe is drained before pclose, because a script with more output than the pipe holds
    // would otherwise be unable to finish. fread returns 0 at the end of the output, which ends
    // the loop.
    while (const std::size_t n = fread(chunk, 1, sizeof(chunk), pipe)) {
        text.append(chunk, n);
    }
    // pclose returns the script's exit status, so a script that fails after printing some cases
    // fails the test instead of just shortening it.
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines{text};
    std::string line;
    int cases = 0;
    while (std::getline(lines, line)) {
        std::istringstream in{line};
        std::string access;
        u32 idxen, offen, offset, dfmt, index, voffset, soffset, expected;
        std::array<u32, 4> words{};
        in >> access >> idxen >> offen >> offset >> dfmt >> index >> voffset >> soffset;
        // The descriptor words are in hexadecimal and the other numbers in decimal. std::hex stays
        // in force on the stream, so it has to be switched back before the expected address is
        // read.
        for (u32& word : words) {
            in >> std::hex >> word;
        }
        in >> std::dec >> expected;
        // A short or misspelt line sets the fail state. Checking it here keeps half-read values
        // from being compared as if they were a case.
        ASSERT_FALSE(in.fail()) << line;

        // A case needs an unpatched block and an empty buffer list. Without the reset, entries
        // from earlier cases would add up and run into the limit of MaxBuffers.
        Block* case_block = NewBlock();
        program.blocks = {case_block};
        program.post_order_blocks = {case_block};
        info.buffers = {};
        ir = IREmitter{*case_block};
        SetUserData({words.begin(), words.end()});
        const Value sharp = UserSharp(0);
        const Value address = Address(index, voffset, soffset);
        const BufferInstInfo flags = Flags(idxen != 0, offen != 0, offset, dfmt);
        Inst* inst = nullptr;
        if (access == "u8") {
            inst = ir.LoadBufferU8(sharp, address, flags).GetInst();
        } else if (access == "u16") {
            inst = ir.LoadBufferU16(sharp, address, flags).GetInst();
        } else if (access == "u32") {
            inst = ir.LoadBufferU32(2, sharp, address, flags).GetInst();
        } else if (access == "u64") {
            inst = ir.LoadBufferU64(sharp, address, flags).GetInst();
        } else {
            // The remaining access is the formatted load. A name that matches none of the branches
            // above also ends up here.
            inst = ir.LoadBufferFormat(sharp, address, flags).GetInst();
        }
        const Value folded = FoldedAddress(inst);
        // The address parts are immediates and the descriptor's words are known from user data, so
        // nothing is left that depends on run time. An instruction here would mean that a step
        // didn't fold.
        ASSERT_TRUE(folded.IsImmediate()) << line;
        EXPECT_EQ(folded.GetU32(), expected) << line;
        ++cases;
    }
    // A script that prints nothing and exits with 0 would otherwise pass with no address compared.
    EXPECT_GT(cases, 100);
}

TEST_F(ResourcePatchingTest, ThreadIdAddressingOnlyInCompute) {
    // add_tid_enable, stride 4.
    SetUserData({0x1000, 4u << 16, 64, 0xfac | 1u << 23});
    Inst* load = LoadU32(UserSharp(0), Address(0, 0, 0), Flags(false, false, 0));
    Patch();
    // With add_tid_enable the address gains the lane number times the stride, so the pass has to
    // emit a LaneId that the shader itself didn't contain.
    bool has_lane_id = false;
    for (const Inst& inst : *block) {
        has_lane_id |= inst.GetOpcode() == Opcode::LaneId;
    }
    EXPECT_TRUE(has_lane_id);
    // Index and offsets are all zero, so the lane number is what keeps this address from being an
    // immediate.
    EXPECT_FALSE(load->Arg(1).IsImmediate());

    Block* vertex_block = NewBlock();
    program.blocks = {vertex_block};
    info.buffers = {};
    // The user data is the same as before, so the stage is the sole reason for the failure below.
    info.sw_stage = SwStage::Vertex;
    ir = IREmitter{*vertex_block};
    (void)LoadU32(UserSharp(0), Address(0, 0, 0), Flags(false, false, 0));
    EXPECT_THROW(Patch(), TranslationError);
}

TEST_F(ResourcePatchingTest, BufferEntriesAreSharedPerDescriptorAndPattern) {
    (void)LoadU32(UserSharp(0), Address(0, 0, 0), {});
    // Same descriptor as the load above, so no entry is added. The store sets the written flag and
    // adds the 64-bit type to the shared entry.
    ir.StoreBufferU64(UserSharp(0), Address(0, 0, 0), ir.Imm64(u64{1}), {});
    for (const u32 bits : {0x10000u, 0x20000u}) {
        // ORing a constant into dword 1 changes the stride field, which starts at bit 16: 0x10000
        // sets stride bit 0 and 0x20000 stride bit 1. The pass recognises this shape as
        // StridePatch and keeps the constant in stride_bits.
        const Value patched = ir.BitwiseOr(UserData(1), ir.Imm32(bits));
        (void)LoadU32(ir.CompositeConstruct(UserData(0), patched, UserData(2), UserData(3)),
                      Address(0, 0, 0), {});
    }
    (void)ir.LoadBufferFormat(UserSharp(0), Address(0, 0, 0), {});
    Patch();
    // Five accesses give three entries: the load, the store and the formatted load share one, and
    // the two patched descriptors get one each. They read the same four registers, so the stride
    // bits must be part of the comparison.
    ASSERT_EQ(info.buffers.size(), 3u);
    const BufferResource& plain = info.buffers[0];
    EXPECT_EQ(plain.sharp_location_mask, 0xFu);
    EXPECT_EQ(plain.sharp_locations, (std::array<u16, 4>{0, 1, 2, 3}));
    EXPECT_EQ(static_cast<u32>(plain.type_mask), 0x1780u); // U32 | U64 | formatted widths
    EXPECT_TRUE(plain.written);
    EXPECT_TRUE(plain.formatted);
    EXPECT_EQ(info.buffers[1].sharp_pattern, SharpPattern::StridePatch);
    EXPECT_EQ(info.buffers[1].stride_bits, 0x10000u);
    EXPECT_EQ(info.buffers[2].stride_bits, 0x20000u);
    // Writes are tracked per entry, so the store through the plain descriptor doesn't mark the
    // patched ones, although they come from the same registers.
    EXPECT_FALSE(info.buffers[1].written);
}

TEST_F(ResourcePatchingTest, FortyBuffersFitAndTheFortyFirstFailsTheShader) {
    for (const u32 count : {u32{MaxBuffers}, u32{MaxBuffers} + 1}) {
        Block* fresh = NewBlock();
        program.blocks = {fresh};
        info.buffers = {};
        ir = IREmitter{*fresh};
        Inst* last = nullptr;
        for (u32 i = 0; i < count; ++i) {
            // The loop counter in dword 0 makes each descriptor different. Equal descriptors would
            // share an entry and the limit would not be reached.
            last = LoadU32(ImmSharp({i, 0, 0, 0}), Address(0, 0, 0), {});
        }
        if (count == MaxBuffers) {
            Patch();
            EXPECT_EQ(info.buffers.size(), MaxBuffers);
            // Entries are numbered in order of first use, so the last load of a full list gets the
            // highest index.
            EXPECT_EQ(last->Arg(0), Value{static_cast<u32>(MaxBuffers - 1)});
        } else {
            // One buffer too many ends in a TranslationError for the shader, and no access is left
            // without a binding.
            EXPECT_THROW(Patch(), TranslationError);
        }
    }
}

TEST_F(ResourcePatchingTest, ImageSamplerAndFmaskListLimits) {
    struct Limit {
        const char* name;
        std::size_t capacity;
        std::function<void(u32)> add;
    };
    const Limit limits[] = {
        {"images", MaxImages,
         [&](u32 i) {
             (void)ir.ImageRead(ir.ImageHandle(ImmSharp({i, 10u << 20, 0, 9u << 28}), Value{}),
                                UserSharp(0), {}, {}, {});
         }},
        {"samplers", MaxSamplers,
         [&](u32 i) {
             (void)Sample(ShortImage(ImmSharp({0, 10u << 20, 0, 9u << 28})),
                          ImmSharp({i, 0, 0, 0}));
         }},
        {"fmasks", MaxFmasks,
         [&](u32 i) {
             // The user data is all zero, so these descriptors hold the same values and differ
             // just in the register that supplies dword 0. They still count separately, which
             // shows that masks are told apart by where they are read from.
             const Value words = ir.CompositeConstruct(UserData(i), ir.Imm32(44u << 20),
                                                       ir.Imm32(0u), ir.Imm32(9u << 28));
             (void)ir.ImageQueryDimension(ir.ImageHandle(words, Value{}), ir.Imm32(0u),
                                          ir.Imm1(false), {});
         }},
    };
    SetUserData(std::vector<u32>(16, 0));
    for (const Limit& limit : limits) {
        // Each list is tried exactly full and then one over, so a limit that is off by one in
        // either direction is noticed.
        for (const std::size_t count : {limit.capacity, limit.capacity + 1}) {
            Block* fresh = NewBlock();
            program.blocks = {fresh};
            // All three lists are cleared because a case may touch more than its own: the sampler
            // case also adds an image, the same one each time, so that its image list stays at one
            // entry.
            info.images = {};
            info.samplers = {};
            info.fmasks = {};
            ir = IREmitter{*fresh};
            for (u32 i = 0; i < count; ++i) {
                limit.add(i);
            }
            if (count == limit.capacity) {
                EXPECT_NO_THROW(Patch()) << limit.name;
            } else {
                EXPECT_THROW(Patch(), TranslationError) << limit.name;
            }
        }
    }
}

TEST_F(ResourcePatchingTest, GlobalDataShareAccessesBecomeBufferAccesses) {
    ir.WriteShared(32, ir.Imm32(5u), ir.Imm32(8u), true);
    const Value loaded = ir.LoadShared(64, false, ir.Imm32(16u), true);
    const Value swapped = ir.SharedAtomicCmpSwap(ir.Imm32(4u), ir.Imm32(1u), ir.Imm32(2u), true);
    // Gives the atomic's result a user, as in a shader that needs the returned value.
    ir.SetVectorReg(static_cast<VectorReg>(0), U32{swapped});
    // The load is replaced by another instruction, so the test holds on to this user and follows
    // its operand to the replacement after patching.
    Inst* keep = ir.PackUint2x32(ir.UnpackUint2x32(U64{loaded})).GetInst();
    Patch();

    ASSERT_EQ(info.buffers.size(), 1u);
    EXPECT_EQ(info.buffers[0].kind, BufferKind::GdsBuffer);
    // The store and the atomic are 32 bits wide and the load 64, and the three share a single
    // entry whose mask collects both widths.
    EXPECT_EQ(info.buffers[0].type_mask, Type::U32 | Type::U64);
    EXPECT_TRUE(info.buffers[0].written);
    std::vector<Opcode> ops;
    for (const Inst& inst : *block) {
        if (inst.GetOpcode() == Opcode::StoreBufferU32 ||
            inst.GetOpcode() == Opcode::LoadBufferU64 ||
            inst.GetOpcode() == Opcode::BufferAtomicCmpSwap32) {
            ops.push_back(inst.GetOpcode());
            EXPECT_EQ(inst.Arg(0), Value{0u});
            // The share is addressed in bytes and the buffer by element, hence the shift. It is
            // still an instruction although the addresses are immediates, because this test
            // doesn't run constant propagation.
            EXPECT_EQ(inst.Arg(1).GetInst()->GetOpcode(), Opcode::ShiftRightLogical32);
        }
        if (inst.GetOpcode() == Opcode::BufferAtomicCmpSwap32) {
            // The two data operands must arrive in the order in which they were given. Swapped,
            // the atomic would compare with the new value and store the old one.
            EXPECT_EQ(inst.Arg(2), Value{1u});
            EXPECT_EQ(inst.Arg(3), Value{2u});
        }
    }
    EXPECT_EQ(ops, (std::vector<Opcode>{Opcode::StoreBufferU32, Opcode::LoadBufferU64,
                                        Opcode::BufferAtomicCmpSwap32}));
    const Inst* unpack = keep->Arg(0).GetInst();
    EXPECT_EQ(unpack->Arg(0).GetInst()->GetOpcode(), Opcode::LoadBufferU64);

    Block* other = NewBlock();
    program.blocks = {other};
    ir = IREmitter{*other};
    (void)ir.SharedAtomicIMax(ir.Imm32(0u), ir.Imm64(u64{1}), true, true);
    // The 64-bit signed maximum has no buffer counterpart in the pass, so it must fail the shader
    // and not be narrowed to 32 bits.
    EXPECT_THROW(Patch(), TranslationError);
}

TEST_F(ResourcePatchingTest, GlobalDataShareCountersKeepTheirBound) {
    const U32 inc = ir.SharedAtomicInc(ir.Imm32(8u), ir.Imm32(7u), true);
    const U32 dec = ir.SharedAtomicDec(ir.Imm32(12u), ir.Imm32(3u), true);
    ir.SetVectorReg(static_cast<VectorReg>(0), inc);
    ir.SetVectorReg(static_cast<VectorReg>(1), dec);
    Patch();
    std::vector<std::pair<Opcode, Value>> counters;
    for (const Inst& inst : *block) {
        if (inst.GetOpcode() == Opcode::BufferAtomicInc32 ||
            inst.GetOpcode() == Opcode::BufferAtomicDec32) {
            EXPECT_EQ(inst.Arg(0), Value{0u});
            // Operand 2 is the bound at which these counters wrap. An increment with bound 7 goes
            // from 7 back to 0, so replacing it with a plain add of 1 would count on to 8.
            counters.emplace_back(inst.GetOpcode(), inst.Arg(2));
        }
    }
    EXPECT_EQ(counters, (std::vector<std::pair<Opcode, Value>>{
                            {Opcode::BufferAtomicInc32, Value{7u}},
                            {Opcode::BufferAtomicDec32, Value{3u}}}));
    EXPECT_EQ(info.buffers[0].kind, BufferKind::GdsBuffer);
}

class AppendConsumeTest : public ResourcePatchingTest {
  protected:
    // LO(HI(0)) over the exec operand of `counter`.
    U32 LaneOffset(const Value& counter) {
        const Value exec = counter.GetInst()->Arg(1);
        // Ballot gathers the exec condition of the lanes into a 64-bit mask, which is split
        // because the bit counts work on 32 bits at a time.
        const Value halves = ir.UnpackUint2x32(ir.Ballot(U1{exec}));
        const U32 high = ir.MaskedBitCount(U32{ir.CompositeExtract(halves, 1)}, ir.Imm32(0u), true);
        // The high count is passed in as the start value of the low one, so the result is the
        // number of active lanes below the current one. With exec 0b1011, lane 3 gets 2.
        return ir.MaskedBitCount(U32{ir.CompositeExtract(halves, 0)}, high, false);
    }
};

TEST_F(AppendConsumeTest, AppendAddsOnePerInvocationWithoutTheLaneOffset) {
    const U32 counter = ir.DataAppend(ir.Imm32(3u));
    const U32 lane_offset = LaneOffset(counter);
    const Value slot = ir.IAdd(counter, lane_offset);
    // The same sum with its operands exchanged, since the pass has to find the lane offset on
    // either side of the add.
    const Value again = ir.IAdd(lane_offset, counter);
    ir.SetVectorReg(static_cast<VectorReg>(0), U32{slot});
    ir.SetVectorReg(static_cast<VectorReg>(1), U32{again});
    Patch();
    const Inst* add = slot.GetInst();
    // The guest counter moves once for the whole wave and the lane offset spreads the slots. After
    // patching, each invocation does its own atomic and already has its own slot, so the offset
    // must become zero or lanes would skip slots.
    EXPECT_EQ(add->Arg(1), Value{0u});
    EXPECT_EQ(again.GetInst()->Arg(0), Value{0u});
    const Inst* atomic = add->Arg(0).GetInst();
    EXPECT_EQ(atomic->GetOpcode(), Opcode::BufferAtomicIAdd32);
    // The counter's address passes through unchanged as 3, with no shift from bytes, unlike the
    // shared loads and stores.
    EXPECT_EQ(atomic->Arg(1), Value{3u});
    EXPECT_EQ(atomic->Arg(2), Value{1u});
    EXPECT_EQ(info.buffers[0].kind, BufferKind::GdsBuffer);
}

TEST_F(AppendConsumeTest, AppendCountedInsideTheLaneCountsIsTheCounter) {
    const U32 counter = ir.DataAppend(ir.Imm32(3u));
    const Value exec = counter.GetInst()->Arg(1);
    const Value halves = ir.UnpackUint2x32(ir.Ballot(U1{exec}));
    // Here the counter is the start value of the high count, so the chain yields counter plus lane
    // offset with no add whose operand could be set to zero. The chain as a whole has to give way
    // to the atomic's result.
    const U32 high = ir.MaskedBitCount(U32{ir.CompositeExtract(halves, 1)}, counter, true);
    const U32 low = ir.MaskedBitCount(U32{ir.CompositeExtract(halves, 0)}, high, false);
    ir.SetVectorReg(static_cast<VectorReg>(0), low);
    // Taken before patching, while the register write is certainly the last instruction of the
    // block.
    Inst* store = &*std::prev(block->end());
    Patch();
    EXPECT_EQ(store->Arg(1).GetInst()->GetOpcode(), Opcode::BufferAtomicIAdd32);
}

TEST_F(AppendConsumeTest, ConsumeStepsAndUnknownShapes) {
    const U32 counter = ir.DataConsume(ir.Imm32(0u));
    // Adding ~0u wraps around and so subtracts 1: a counter of 5 gives slot 4. The pass must look
    // through this step to find the lane offset behind it.
    const U32 previous = ir.IAdd(counter, ir.Imm32(~0u));
    const Value slot = ir.IAdd(previous, LaneOffset(counter));
    ir.SetVectorReg(static_cast<VectorReg>(0), U32{slot});
    Patch();
    EXPECT_EQ(slot.GetInst()->Arg(1), Value{0u});
    // The subtracting atomic takes the place of the counter below the step, which keeps its
    // position in the sum.
    EXPECT_EQ(previous.GetInst()->Arg(0).GetInst()->GetOpcode(), Opcode::BufferAtomicISub32);

    for (const u32 step : {5u, 0u}) {
        Block* other = NewBlock();
        program.blocks = {other};
        ir = IREmitter{*other};
        const U32 again = ir.DataConsume(ir.Imm32(0u));
        // An unknown constant, or a lane offset of the wrong shape.
        const Value odd = step != 0 ? ir.IAdd(ir.IAdd(again, ir.Imm32(step)), LaneOffset(again))
                                    : ir.IAdd(again, UserData(0));
        ir.SetVectorReg(static_cast<VectorReg>(0), U32{odd});
        // Leaving an unrecognised sum as it is would give wrong slots, because the per-invocation
        // atomic no longer fits a per-wave offset.
        EXPECT_THROW(Patch(), TranslationError) << step;
    }
}

class ImagePatchingTest : public ResourcePatchingTest {
  protected:
    ImagePatchingTest() {
        std::vector<u32> words = ImageWords();
        // The descriptor fills registers 0 to 7. The padding up to 16 words covers the higher
        // registers that tests read, such as register 9 for a mip level.
        words.resize(16);
        SetUserData(words);
    }
};

TEST_F(ImagePatchingTest, SamplesShareTheImageAndGetTheirOwnSamplers) {
    Inst* first = Sample(UserImage(0), ImmSharp({1, 0, 0, 0}));
    Inst* second = Sample(UserImage(0), ImmSharp({2, 0, 0, 0}));
    TextureInstInfo array{};
    // The flag alone makes the last read an array access. Its descriptor is the same as that of
    // the others.
    array.da = 1;
    const Value coords =
        ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(0u));
    Inst* read = ir.ImageRead(ir.ImageHandle(UserSharp(0, 4), UserSharp(4, 4)), coords, {}, {}, {})
                     .GetInst();
    ir.ImageWrite(ir.ImageHandle(UserSharp(0, 4), UserSharp(4, 4)), coords, {}, {}, ZeroF32x4(),
                  {});
    Inst* arrayed = ir.ImageRead(UserImage(0), coords, {}, {}, array).GetInst();
    // The second walk replaces reads and samples: their users see the
    // replacement, which carries the handle.
    const auto user = [&](Inst* inst) { return ir.CompositeExtract(Value{inst}, 0).GetInst(); };
    // The users are created before Patch, since they are what leads from a replaced instruction to
    // its replacement.
    Inst* const first_user = user(first);
    Inst* const second_user = user(second);
    Inst* const read_user = user(read);
    Inst* const arrayed_user = user(arrayed);
    const auto handle = [](Inst* extract) {
        Inst* inst = extract->Arg(0).GetInst();
        // A storage read applies the selects after reading.
        if (inst->GetOpcode() == Opcode::CompositeShuffleF32x4) {
            inst = inst->Arg(1).GetInst();
        }
        return inst->Arg(0);
    };
    Patch();
    // Five accesses through one descriptor give two images: the samples, the plain read and the
    // write share the first, and the array read gets its own because it needs another view type.
    ASSERT_EQ(info.images.size(), 2u);
    ASSERT_EQ(info.samplers.size(), 2u);
    EXPECT_EQ(handle(first_user), Value{0u});
    // A sample's handle packs both bindings: the image index in the low 16 bits and the sampler
    // index above them. Image 0 with sampler 1 is 0x10000.
    EXPECT_EQ(handle(second_user), Value{0u | 1u << 16});
    EXPECT_EQ(handle(read_user), Value{0u});
    // The flag comes from the write, yet it applies to the entry that the samples and the read use
    // as well.
    EXPECT_TRUE(info.images[0].is_written);
    EXPECT_FALSE(info.images[0].is_atomic);
    EXPECT_EQ(info.images[0].sharp_location_mask, 0xFFu);
    EXPECT_EQ(handle(arrayed_user), Value{1u});
    EXPECT_TRUE(info.images[1].is_array);
}

TEST_F(ImagePatchingTest, DescriptorEvaluation) {
    struct Case {
        const char* name;
        std::vector<u32> words;
        ImageResource entry;
        u32 type;
        u32 data_format;
        u32 depth;
    };
    ImageResource cube{};
    // The pattern turns type 11 into 13 and counts faces as layers. Depth is stored minus one, so
    // one cube, stored as 0, becomes six layers, stored as 5.
    cube.sharp_pattern = SharpPattern::CubeTo2DArray;
    ImageResource depth{};
    // A depth access needs a depth format: format 10 is replaced with 4, while 2 already is one
    // and stays.
    depth.is_depth = true;
    ImageResource r128{};
    r128.is_r128 = true;
    ImageResource unresolved{};
    // One missing word makes the whole image the null image, so the type 10, format 4 and depth 3
    // of that case must not show up in the result.
    unresolved.sharp_locations[2] = NoSharpLocation;
    const Case cases[] = {
        {"cube as array", ImageWords(11), cube, 13, 10, 5},
        {"invalid type", ImageWords(0), {}, 9, 10, 0},
        {"depth without a depth format", ImageWords(), depth, 9, 4, 0},
        {"depth with one", ImageWords(9, 2), depth, 9, 2, 0},
        {"four words", ImageWords(), r128, 9, 10, 0},
        {"unresolved", ImageWords(10, 4, 3), unresolved, 9, 10, 0},
    };
    for (const Case& c : cases) {
        ImageResource entry = c.entry;
        entry.sharp_location_mask = 0xFF;
        for (u16 i = 0; i < 8; ++i) {
            // The unresolved marker has to survive while the other locations are filled in as 0 to
            // 7.
            if (entry.sharp_locations[i] != NoSharpLocation) {
                entry.sharp_locations[i] = i;
            }
        }
        SetUserData(c.words);
        const AmdGpu::Image image = entry.GetSharp(info);
        EXPECT_EQ(static_cast<u32>(image.type), c.type) << c.name;
        EXPECT_EQ(static_cast<u32>(image.data_format), c.data_format) << c.name;
        EXPECT_EQ(static_cast<u32>(image.depth), c.depth) << c.name;
    }
    // A four-word T# gets the width as its pitch.
    r128.sharp_location_mask = 0xF;
    r128.sharp_locations = {0, 1, 2, 3};
    SetUserData(ImageWords());
    EXPECT_EQ(static_cast<u32>(r128.GetSharp(info).pitch), 63u);
}

TEST_F(ImagePatchingTest, MipLevelsOfWritesOnHostsWithoutStoreLod) {
    struct Case {
        bool host_lod;
        bool dynamic;
        MipMode mode;
        u8 level;
    };
    const Case cases[] = {
        {false, false, MipMode::Immediate, 2},
        {false, true, MipMode::Dynamic, 0},
        {true, false, MipMode::None, 0},
    };
    TextureInstInfo lod{};
    // Marks the write as carrying an explicit mip level in its coordinates. Without it the third
    // component would not be read as a level.
    lod.lod = 1;
    for (const Case& c : cases) {
        Block* fresh = NewBlock();
        program.blocks = {fresh};
        info.images = {};
        profile.supports_image_load_store_lod = c.host_lod;
        ir = IREmitter{*fresh};
        // 2D: the level follows x and y.
        const Value level = c.dynamic ? Value{UserData(9)} : Value{ir.Imm32(2u)};
        const Value coords = ir.CompositeConstruct(ir.Imm32(0u), ir.Imm32(0u), level, ir.Imm32(0u));
        ir.ImageWrite(UserImage(0), coords, {}, {}, ZeroF32x4(), lod);
        Patch();
        ASSERT_EQ(info.images.size(), 1u);
        // Without host support the level moves from the instruction to the binding: a constant is
        // recorded as mip_level, while a register value can't be known here and leaves the level
        // at 0. With host support nothing is bound.
        EXPECT_EQ(info.images[0].mip_mode, c.mode);
        EXPECT_EQ(info.images[0].mip_level, c.level);
    }
    // A multisample image has no mip level to bind.
    std::vector<u32> msaa = ImageWords(14);
    msaa.resize(16);
    SetUserData(msaa);
    Block* fresh = NewBlock();
    program.blocks = {fresh};
    info.images = {};
    profile.supports_image_load_store_lod = false;
    ir = IREmitter{*fresh};
    ir.ImageWrite(UserImage(0), ZeroF32x4(), {}, {}, ZeroF32x4(), lod);
    // The write asks for a level, the host can't take one in the store, and type 14 offers none to
    // bind, so no translation remains.
    EXPECT_THROW(Patch(), TranslationError);
}

TEST_F(ImagePatchingTest, FmaskReadsBecomeConstants) {
    std::vector<u32> words = ImageWords(9, 44);
    words.resize(16);
    SetUserData(words);
    const Value query = ir.ImageQueryDimension(UserImage(0), ir.Imm32(0u), ir.Imm1(false), {});
    const Value again = ir.ImageQueryDimension(UserImage(0), ir.Imm32(0u), ir.Imm1(false), {});
    const Value read = ir.ImageRead(UserImage(0), ZeroF32x4(), {}, {}, {});
    Inst* size = ir.CompositeExtract(query, 1).GetInst();
    Inst* size_again = ir.CompositeExtract(again, 0).GetInst();
    Inst* map = ir.CompositeExtract(read, 0).GetInst();
    Patch();
    // The reads are answered from the descriptor during translation, so the mask takes no image
    // binding. It is recorded once in info.fmasks although three instructions use it.
    EXPECT_EQ(info.images.size(), 0u);
    ASSERT_EQ(info.fmasks.size(), 1u);
    EXPECT_EQ(info.fmasks[0], 0u);
    // Each extract now reads a constant composite.
    const auto element = [](const Inst* extract) {
        // Follows an extract to its composite and picks the operand that the extract's own index
        // names.
        return extract->Arg(0).GetInst()->Arg(extract->Arg(1).GetU32());
    };
    EXPECT_EQ(element(size), Value{31u});
    EXPECT_EQ(element(size_again), Value{63u});
    // Nibble n of the constant holds n, so each sample maps to its own fragment. The read returns
    // floats, so the bits are compared and not the numeric value.
    EXPECT_EQ(std::bit_cast<u32>(element(map).GetF32()), 0x76543210u);

    Block* fresh = NewBlock();
    program.blocks = {fresh};
    ir = IREmitter{*fresh};
    ir.ImageWrite(UserImage(0), ZeroF32x4(), {}, {}, ZeroF32x4(), {});
    // A constant can answer a read, but there is nothing that a write could go to.
    EXPECT_THROW(Patch(), TranslationError);
}

} // namespace
} // namespace Shader::IR
