// Buffer and image instructions beyond the model's programs: the option
// words the resource passes read, the image operations' operands and result
// registers (worked out by hand), and the guest codes that fail the shader.
// Encodings come from llvm-mc-14 (bonaire) unless marked hand-encoded.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "translator_fixture.h"

namespace ZyrnTest {
namespace {

namespace IR = Shader::IR;
using IR::Opcode;

// Put in front of an instruction to move it off byte 0, so that a test can tell the next pc from
// the mere length of the instruction.
constexpr u32 Nop = 0xBF800000; // s_nop 0

// Translates `words` as one block starting at byte 0 of a compute program.
struct Translated {
    // Catches nothing itself, so it suits words that are expected to translate; the failing ones
    // go through Translation, whose error text can be compared.
    explicit Translated(const std::vector<u32>& words) {
        h.MakeTranslator().Translate(h.block, 0, IR::Condition::True, Decode(words));
    }

    // The block's only instruction with `opcode`.
    const IR::Inst& Only(Opcode opcode) const {
        // Walks the whole block instead of stopping at the first match, so that a duplicate is
        // noticed. The reference returned points into h.block and must not outlive this object.
        const IR::Inst* found = nullptr;
        for (const IR::Inst& inst : *h.block) {
            if (inst.GetOpcode() == opcode) {
                // EXPECT, because the fatal ASSERT form cannot be used in a function that returns
                // a value. After a duplicate the search continues and the last match is returned.
                EXPECT_EQ(found, nullptr) << fmt::format("two {}", opcode);
                found = &inst;
            }
        }
        if (found == nullptr) {
            // A reference has to refer to something, so a missing opcode ends the test by an
            // exception.
            throw std::runtime_error(fmt::format("no {}", opcode));
        }
        return *found;
    }

    TranslatorHarness h;
};

// The described elements of a composite built by CompositeConstruct.
std::vector<std::string> Elements(const IR::Value& composite) {
    // The value must be the result of an instruction: GetInst is dereferenced without a check, so
    // an immediate cannot be passed. Nested composites are not flattened; callers descend into
    // them one argument at a time.
    std::vector<std::string> elements;
    const IR::Inst& inst = *composite.GetInst();
    for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
        elements.push_back(Describe(inst.Arg(i)));
    }
    return elements;
}

// Every VGPR write of the block, as "v<n>=<value>".
std::vector<std::string> VgprWrites(const IR::Block& block) {
    // Writes are kept in program order and repeated writes are not merged, so comparing the list
    // also catches an extra or misplaced write.
    std::vector<std::string> writes;
    for (const IR::Inst& inst : block) {
        if (inst.GetOpcode() == Opcode::SetVectorRegister) {
            writes.push_back(fmt::format("v{}={}", static_cast<u32>(inst.Arg(0).GetVectorReg()),
                                         Describe(inst.Arg(1))));
        }
    }
    return writes;
}

using Strings = std::vector<std::string>;

TEST(GcnBufferMemory, OptionWordsCarryEveryFieldTheResourcePassesRead) {
    struct Case {
        std::vector<u32> words;
        Opcode opcode;
        u64 flags;
        const char* what;
    };
    // The guest word holds offen in bit 12 and idxen in bit 13, the reverse of their order in the
    // option word. In the first case 1 + 2 + (4095 << 2) + 0x4000 + 0x8000 fills 0xFFFF. Bit 16
    // marks the format accesses, so buffer_load_format_xy with idxen gives 0x10001 while the
    // atomics leave that bit clear.
    for (const Case& c : std::vector<Case>{
             // idxen 1, offen 2, offset 4095 in bits 2-13, slc bit 14, glc bit 15.
             {{0xE0307FFF, 0x80410500},
              Opcode::LoadBufferU32,
              0xFFFF,
              "buffer_load_dword v5, v[0:1], s[4:7], 0 idxen offen offset:4095 glc slc"},
             {{0xE0042000, 0x80010500},
              Opcode::LoadBufferFormatF32,
              0x10001,
              "buffer_load_format_xy v[5:6], v0, s[4:7], 0 idxen (typed, dfmt 0)"},
             // dfmt 11 in bits 17-20, nfmt 7 in bits 21-23.
             {{0xEBD92000, 0x80010500},
              Opcode::LoadBufferFormatF32,
              0x10001 | 11u << 17 | 7u << 21,
              "tbuffer_load_format_xy v[5:6], v0, s[4:7], 0 format:[32_32,FLOAT] idxen"},
             {{0xEA241010, 0x80010501},
              Opcode::StoreBufferFormatF32,
              0x10002 | 16u << 2 | 4u << 17 | 4u << 21,
              "tbuffer_store_format_x v5, v1, s[4:7], 0 format:[32,UINT] offen offset:16"},
             {{0xE0C85000, 0x80010501},
              Opcode::BufferAtomicIAdd32,
              0x8002,
              "buffer_atomic_add v5, v1, s[4:7], 0 offen glc (never typed)"},
             {{0xE0F01000, 0x80010501},
              Opcode::BufferAtomicInc32,
              0x2,
              "buffer_atomic_inc v5, v1, s[4:7], 0 offen"},
             {{0xE0680000, 0x80010501},
              Opcode::StoreBufferU16,
              0x0,
              "buffer_store_short v5, v1, s[4:7], 0"},
         }) {
        const Translated t(c.words);
        // The whole word is compared, so a stray bit fails the case as surely as a missing one.
        EXPECT_EQ(t.Only(c.opcode).Flags<u64>(), c.flags) << c.what;
    }
}

TEST(GcnBufferMemory, AddressKeepsItsGcnPartsAndTheDescriptorItsRegisters) {
    // buffer_load_dwordx3 v[5:7], v[2:3], s[8:11], s9 idxen offen offset:4
    const Translated t({0xE03C3004, 0x09020502});
    const IR::Inst& load = t.Only(Opcode::LoadBufferU32x3);
    // SRSRC counts in groups of four registers: the field holds 2, which names s8 to s11.
    EXPECT_EQ(Elements(load.Arg(0)), (Strings{"s8", "s9", "s10", "s11"}));
    // The address has three slots: index, offset and scalar offset. The immediate offset of 4 is
    // not added here, as it travels in the option word.
    EXPECT_EQ(Elements(load.Arg(1)), (Strings{"v2", "v3", "s9"}));
    EXPECT_EQ(VgprWrites(*t.h.block), (Strings{"v5=c0", "v6=c1", "v7=c2"}));

    // buffer_load_dword v5, v2, s[8:11], 0 offen: no index.
    const Translated offset_only({0xE0301000, 0x80020502});
    // With offen alone, the single address VGPR is the offset and not the index. The index slot
    // stays zero and v2 moves to the second slot.
    EXPECT_EQ(Elements(offset_only.Only(Opcode::LoadBufferU32).Arg(1)),
              (Strings{"0x0", "v2", "0x0"}));
}

TEST(GcnBufferMemory, WideAtomicWithGlcReturnsBothHalves) {
    // buffer_atomic_umax_x2 v[5:6], v1, s[4:7], 0 offen glc
    const Translated t({0xE1605000, 0x80010501});
    const IR::Inst& atomic = t.Only(Opcode::BufferAtomicUMax64);
    // The 64-bit operand is packed from two registers, so its parts sit one level down, under the
    // pack instruction.
    const IR::Inst& data = *atomic.Arg(2).GetInst();
    // Fatal, because the next line reads the arguments as those of a pack.
    ASSERT_EQ(data.GetOpcode(), Opcode::PackUint2x32);
    EXPECT_EQ(Elements(data.Arg(0)), (Strings{"v5", "v6"}));
    // The old value comes back in the same two registers that supplied the operand, low half
    // first.
    EXPECT_EQ(VgprWrites(*t.h.block), (Strings{"v5=c0", "v6=c1"}));
}

TEST(GcnBufferMemory, RegistersLeavingTheFilesFailTheShader) {
    // The scalar file ends at s103 and the vector file at v255. SRSRC 26 starts at 26 * 4 = 104,
    // and four dwords from v253 would end at v256. The swap and the 64-bit atomic each need a
    // second data register, so v255 is already too high for them.
    for (const auto& [words, what] : std::vector<std::pair<std::vector<u32>, const char*>>{
             // SRSRC 26: s[104:107] (hand-encoded).
             {{0xE0302000, 0x801A0500}, "buffer_load_dword v5, v0, s[104:107], 0 idxen"},
             // VDATA 253 with four dwords (hand-encoded).
             {{0xE0382000, 0x8001FD00}, "buffer_load_dwordx4 v[253:256], v0, s[4:7], 0 idxen"},
             // VADDR 255 with IDXEN and OFFEN reads V256 (hand-encoded).
             {{0xE0303000, 0x800105FF}, "buffer_load_dword v5, v[255:256], s[4:7], 0 idxen offen"},
             // The compare value of a swap past V255 (hand-encoded).
             {{0xE0C41000, 0x8001FF01}, "buffer_atomic_cmpswap v[255:256], v1, s[4:7], 0 offen"},
             {{0xE1581000, 0x8001FF01}, "buffer_atomic_umin_x2 v[255:256], v1, s[4:7], 0 offen"},
         }) {
        const Translation t(words);
        EXPECT_EQ(t.error, "Unreachable code!\nOverflow on register arithmetic") << what;
    }
    // The last descriptor and the last registers are in range.
    EXPECT_EQ(Translation({0xE0302000, 0x80190500}).error, ""); // s[100:103]
    // VDATA 0xFC is 252, and 252 + 3 = 255 is the last VGPR; one register higher is the failing
    // case above.
    EXPECT_EQ(Translation({0xE0382000, 0x8001FC00}).error, ""); // v[252:255]
}

TEST(GcnVectorMemory, OpcodesWithoutTranslationAreReported) {
    // An unknown opcode takes another path than a bad register: the error text stays empty, while
    // the info is flagged as failed and the name is logged.
    for (const auto& [words, name] : std::vector<std::pair<std::vector<u32>, const char*>>{
             {{0xE0CC1000, 0x80010501}, "BUFFER_ATOMIC_SUB"},
             {{0xE1481000, 0x80010501}, "BUFFER_ATOMIC_ADD_X2"},
             {{0xF0480100, 0x00020500}, "IMAGE_ATOMIC_SUB"},
             {{0xF0740300, 0x00020500}, "IMAGE_ATOMIC_FCMPSWAP"},
             {{0xF0080100, 0x00020500}, "IMAGE_LOAD_PCK"},
             {{0xF0840F00, 0x00820500}, "IMAGE_SAMPLE_CL"},
             {{0xF0A80100, 0x00820500}, "IMAGE_SAMPLE_C_D"},
             {{0xF1500100, 0x00820500}, "IMAGE_GATHER4_L_O"},
         }) {
        const Translation t(words);
        EXPECT_EQ(t.error, "") << name;
        EXPECT_TRUE(t.info.translation_failed) << name;
        // The space and bracket after the name keep a longer opcode with the same beginning, such
        // as one ending in _X2, from matching.
        EXPECT_NE(t.log.find(fmt::format("Unknown opcode {} (", name)), std::string::npos) << t.log;
    }
}

TEST(GcnImageMemory, SamplesCountTheRegistersInFrontOfTheCoordinates) {
    // Option word bits: compare 0, bias 1, lod 4, offsets 5, derivatives 8,
    // da 9, unorm 10; next_pc (12: after an s_nop) in bits 16-31.
    constexpr u32 NextPc = 12u << 16;
    // The registers field counts the VGPRs taken from v0 on: four for the body, plus one each for
    // an offset, a bias or a compare value, plus six for derivatives. So image_sample_d_o needs 4
    // + 1 + 6 = 11.
    struct Case {
        u32 word;
        u32 registers;
        u32 flags;
        const char* what;
    };
    for (const Case& c : std::vector<Case>{
             {0xF0800F00, 4, 0, "image_sample"},
             {0xF0901F00, 4, 1u << 4 | 1u << 10, "image_sample_l unorm"},
             {0xF09C4F00, 4, 1u << 3 | 1u << 9, "image_sample_lz da"},
             {0xF0940F00, 5, 1u << 1, "image_sample_b"},
             {0xF0C00F00, 5, 1u << 5, "image_sample_o"},
             {0xF0A00100, 5, 1u << 0, "image_sample_c"},
             {0xF0BC0100, 5, 1u << 0 | 1u << 3, "image_sample_c_lz"},
             {0xF0D00F00, 5, 1u << 4 | 1u << 5, "image_sample_l_o"},
             {0xF0E00100, 6, 1u << 0 | 1u << 5, "image_sample_c_o"},
             {0xF0FC0100, 6, 1u << 0 | 1u << 3 | 1u << 5, "image_sample_c_lz_o"},
             {0xF0D40F00, 6, 1u << 1 | 1u << 5, "image_sample_b_o"},
             {0xF0880F00, 10, 1u << 8, "image_sample_d"},
             {0xF1A00F00, 10, 1u << 8, "image_sample_cd"},
             {0xF0C80F00, 11, 1u << 5 | 1u << 8, "image_sample_d_o"},
         }) {
        // The second word is shared by the cases: VADDR 0, VDATA 5, SRSRC 2 for s8 and SSAMP 4 for
        // s16. The s_nop takes 4 bytes and the sample 8, which gives the next pc of 12.
        const Translated t({Nop, c.word, 0x00820500});
        const IR::Inst& sample = t.Only(Opcode::ImageSampleRaw);
        EXPECT_EQ(sample.Flags<u32>(), c.flags | NextPc) << c.what;
        // The address registers are spread over arguments 2 to 5. Joining them in that order gives
        // one list in which a skipped or swapped register is visible.
        Strings address = Elements(sample.Arg(2));
        for (const std::size_t group : {3, 4}) {
            const Strings more = Elements(sample.Arg(group));
            address.insert(address.end(), more.begin(), more.end());
        }
        // Argument 5 is a single value and not a composite, so it is described directly.
        address.push_back(Describe(sample.Arg(5)));
        Strings expected;
        for (u32 k = 0; k < 13; ++k) {
            // The joined list has 13 slots whatever the opcode; those past the registers the
            // instruction uses must be zero and not name a VGPR that it does not read.
            expected.push_back(k < c.registers ? fmt::format("v{}", k) : "0x0");
        }
        EXPECT_EQ(address, expected) << c.what;
        // s[8:15] and the sampler s[16:19].
        const IR::Inst& handle = *sample.Arg(0).GetInst();
        // The image descriptor is held as two halves of four registers, each a composite of its
        // own.
        EXPECT_EQ(Elements(handle.Arg(0)), (Strings{"s8", "s9", "s10", "s11"})) << c.what;
        EXPECT_EQ(Elements(handle.Arg(1)), (Strings{"s12", "s13", "s14", "s15"})) << c.what;
        EXPECT_EQ(Elements(sample.Arg(1)), (Strings{"s16", "s17", "s18", "s19"})) << c.what;
    }
}

TEST(GcnImageMemory, ResultsFillConsecutiveRegistersByDmask) {
    struct Case {
        std::vector<u32> words;
        Strings writes;
        const char* what;
    };
    // Selected components are packed without gaps: dmask 0xa has bits 1 and 3 set, so c1 goes to
    // v5 and c3 to v6. A compare sample has one result, repeated in the first three components,
    // with 1.0 (0x3f800000) in the fourth. For a gather the dmask picks the component, so four
    // registers are written even with one bit set. The lod query writes two registers even with a
    // dmask of 0xf.
    for (const Case& c : std::vector<Case>{
             {{0xF0800A00, 0x00820500}, {"v5=c1", "v6=c3"}, "image_sample dmask:0xa"},
             // Hand-encoded from image_sample: opcode 40.
             {{0xF0A00F00, 0x00820500},
              {"v5=c0", "v6=c0", "v7=c0", "v8=0x3f800000"},
              "image_sample_c dmask:0xf"},
             {{0xF1000400, 0x00820500},
              {"v5=c0", "v6=c1", "v7=c2", "v8=c3"},
              "image_gather4 dmask:0x4"},
             {{0xF0000100, 0x00020500}, {"v5=c0"}, "image_load dmask:0x1"},
             {{0xF0044300, 0x00020500}, {"v5=c0", "v6=c1"}, "image_load_mip dmask:0x3 da"},
             {{0xF0380800, 0x00020500}, {"v5=c3"}, "image_get_resinfo dmask:0x8"},
             {{0xF0380F00, 0x00020500},
              {"v5=c0", "v6=c1", "v7=c2", "v8=c3"},
              "image_get_resinfo dmask:0xf"},
             {{0xF1800F00, 0x00820500}, {"v5=c0", "v6=c1"}, "image_get_lod dmask:0xf"},
         }) {
        const Translated t(c.words);
        EXPECT_EQ(VgprWrites(*t.h.block), c.writes) << c.what;
    }
}

TEST(GcnImageMemory, GatherOptionsAndDmaskChecks) {
    // image_gather4 dmask:0x4: component 2 in bits 6-7, gather bit 11; no
    // derivatives, next_pc 8.
    const Translated t({0xF1000400, 0x00820500});
    // The component is the position of the single dmask bit: 0x4 is bit 2. With no s_nop in front,
    // the next pc is the instruction's own 8 bytes.
    EXPECT_EQ(t.Only(Opcode::ImageSampleRaw).Flags<u32>(), 2u << 6 | 1u << 11 | 8u << 16);

    // Hand-encoded gathers: opcode 64 (GATHER4), 72 (GATHER4_C), 87 (GATHER4_LZ_O).
    EXPECT_EQ(Translation({0xF1200100, 0x00820500}).error, "");
    const Translated lz_o({0xF15C0800, 0x00820500});
    // Bit 3 is level zero and bit 5 the offset, both from the opcode; dmask 0x8 is bit 3 and so
    // selects component 3.
    EXPECT_EQ(lz_o.Only(Opcode::ImageSampleRaw).Flags<u32>(),
              1u << 3 | 1u << 5 | 3u << 6 | 1u << 11 | 8u << 16);
    // A gather needs exactly one dmask bit: 0x6 has two and 0x0 has none. The compare gather is
    // stricter and refuses 0x2, though that is a single bit, because it accepts component 0 only.
    for (const auto& [word, error] : std::vector<std::pair<u32, std::string>>{
             {0xF1000600, "Assertion Failed!\nUnexpected bits in gather dmask"},
             {0xF1000000, "Assertion Failed!\nUnexpected bits in gather dmask"},
             {0xF1200200, "Assertion Failed!"},
         }) {
        EXPECT_EQ(Translation({word, 0x00820500}).error, error) << std::hex << word;
    }
}

TEST(GcnImageMemory, LoadsStoresAndQueriesTakeTheirOperandsRaw) {
    // image_load_mip v[5:6], v[0:3], s[8:15] dmask:0x3 da: lod in the body.
    const Translated load({0xF0044300, 0x00020500});
    const IR::Inst& read = load.Only(Opcode::ImageRead);
    // Bit 4 says that a mip level was given and bit 9 is da. The level itself stays in the address
    // body as one of the four registers, which is why the level argument below is still zero.
    EXPECT_EQ(read.Flags<u32>(), 1u << 4 | 1u << 9);
    EXPECT_EQ(Elements(read.Arg(1)), (Strings{"v0", "v1", "v2", "v3"}));
    // Level and sample index are the typed zero until the resource passes.
    EXPECT_EQ(Describe(read.Arg(2)), "0x0");
    EXPECT_EQ(Describe(read.Arg(3)), "0x0");
    // The text "0x0" does not tell an integer zero from an empty value of another type, so the
    // type is checked separately.
    EXPECT_EQ(read.Arg(2).Type(), IR::Type::U32);
    EXPECT_EQ(read.Arg(3).Type(), IR::Type::U32);

    // image_store v[5:6], v[0:3], s[8:15] dmask:0x5
    const Translated store({0xF0200500, 0x00020500});
    const IR::Inst& write = store.Only(Opcode::ImageWrite);
    EXPECT_EQ(write.Flags<u32>(), 0u);
    // Store data is unpacked by dmask: 0x5 selects components 0 and 2, so consecutive registers v5
    // and v6 land in slots 0 and 2, and the unselected slots are zero.
    EXPECT_EQ(Elements(write.Arg(4)), (Strings{"v5", "0x0", "v6", "0x0"}));
    EXPECT_EQ(Describe(write.Arg(2)), "0x0");
    EXPECT_EQ(Describe(write.Arg(3)), "0x0");
    EXPECT_EQ(write.Arg(3).Type(), IR::Type::U32);

    // image_get_resinfo v5, v0, s[8:15] dmask:0x8: only the mip count wanted.
    const Translated resinfo({0xF0380800, 0x00020500});
    const IR::Inst& query = resinfo.Only(Opcode::ImageQueryDimensions);
    // The level comes from the first address register, v0.
    EXPECT_EQ(Describe(query.Arg(1)), "v0");
    // Dmask bit 3 asks for the mip count, and this argument passes that request on.
    EXPECT_EQ(Describe(query.Arg(2)), "true");

    // image_get_lod: a float body and no sampler.
    const Translated lod({0xF1800F00, 0x00820500});
    const IR::Inst& lod_query = lod.Only(Opcode::ImageQueryLod);
    EXPECT_EQ(Elements(lod_query.Arg(1)), (Strings{"v0", "v1", "v2", "v3"}));
    // The opcode is checked because the register names alone would look the same for an integer
    // composite.
    EXPECT_EQ(lod_query.Arg(1).GetInst()->GetOpcode(), Opcode::CompositeConstructF32x4);
}

TEST(GcnImageMemory, R128ReadsOnlyFourDescriptorRegisters) {
    // image_load v5, v[0:3], s[96:99] dmask:0x1 r128 (hand-encoded: r128 is
    // bit 15), where eight registers would run past S103.
    const Translated t({0xF0008100, 0x00180500});
    const IR::Inst& read = t.Only(Opcode::ImageRead);
    // The r128 flag moves from bit 15 of the guest word to bit 12 of the option word.
    EXPECT_EQ(read.Flags<u32>(), 1u << 12);
    const IR::Inst& handle = *read.Arg(0).GetInst();
    EXPECT_EQ(Elements(handle.Arg(0)), (Strings{"s96", "s97", "s98", "s99"}));
    // The second half of the handle stays empty, so later code cannot mistake neighbouring scalar
    // registers for part of the descriptor.
    EXPECT_EQ(Describe(handle.Arg(1)), "empty");
}

TEST(GcnImageMemory, AtomicsCarryDaAndR128AndReturnWithGlc) {
    // The writes field is empty for cases without glc: the atomic is still emitted, but its old
    // value must not overwrite v5.
    struct Case {
        u32 word;
        Opcode opcode;
        u32 flags;
        Strings writes;
        const char* what;
    };
    // In the guest word glc is bit 13 and da bit 14, so 0x6100 in the swap means both plus dmask
    // 0x1. Only da and r128 reach the option word, as bits 9 and 12; glc shows up solely as a
    // register write.
    for (const Case& c : std::vector<Case>{
             // The swap carries da like every other image atomic.
             {0xF03C6100,
              Opcode::ImageAtomicExchange32,
              1u << 9,
              {"v5=ImageAtomicExchange32"},
              "image_atomic_swap dmask:0x1 glc da"},
             {0xF0402300,
              Opcode::ImageAtomicCmpSwap32,
              0,
              {"v5=ImageAtomicCmpSwap32"},
              "image_atomic_cmpswap dmask:0x3 glc"},
             {0xF0440100, Opcode::ImageAtomicIAdd32, 0, {}, "image_atomic_add"},
             {0xF0502100,
              Opcode::ImageAtomicSMin32,
              0,
              {"v5=ImageAtomicSMin32"},
              "image_atomic_smin glc"},
             {0xF05C0100, Opcode::ImageAtomicUMax32, 0, {}, "image_atomic_umax"},
             {0xF07C2100,
              Opcode::ImageAtomicFMax32,
              0,
              {"v5=ImageAtomicFMax32"},
              "image_atomic_fmax glc"},
             {0xF06C0100, Opcode::ImageAtomicInc32, 0, {}, "image_atomic_inc"},
             // Hand-encoded: r128 (bit 15) on a swap.
             {0xF03CE100,
              Opcode::ImageAtomicExchange32,
              1u << 9 | 1u << 12,
              {"v5=ImageAtomicExchange32"},
              "image_atomic_swap glc da r128"},
         }) {
        const Translated t({c.word, 0x00020500});
        const IR::Inst& atomic = t.Only(c.opcode);
        EXPECT_EQ(atomic.Flags<u32>(), c.flags) << c.what;
        // v5 is both the operand and, with glc, the destination of the old value.
        EXPECT_EQ(Describe(atomic.Arg(2)), "v5") << c.what;
        EXPECT_EQ(Elements(atomic.Arg(1)), (Strings{"v0", "v1", "v2", "v3"})) << c.what;
        EXPECT_EQ(VgprWrites(*t.h.block), c.writes) << c.what;
    }
    const Translated cmpswap({0xF0402300, 0x00020500});
    // The swap takes two data registers: the new value in v5, checked in the loop, and the compare
    // value in v6. Dmask 0x3 covers the pair, yet only v5 receives a result.
    EXPECT_EQ(Describe(cmpswap.Only(Opcode::ImageAtomicCmpSwap32).Arg(3)), "v6");
}

TEST(GcnImageMemory, RegistersLeavingTheFilesFailTheShader) {
    // Each word pushes one operand past its file: SRSRC 25 starts at s100 and eight registers
    // would end at s107, SSAMP 26 starts at s104, and ten address registers from v250 would end at
    // v259. The plain load fails from v253 because the body is read as four registers whatever the
    // dmask.
    for (const auto& [words, what] : std::vector<std::pair<std::vector<u32>, const char*>>{
             // A T# of eight registers from S100 (hand-encoded SRSRC 25).
             {{0xF0000100, 0x00190500}, "image_load v5, v[0:3], s[100:107]"},
             // SSAMP 26 (hand-encoded).
             {{0xF0800100, 0x03420500}, "image_sample v5, v[0:3], s[8:15], s[104:107]"},
             // Ten address registers from V250 (hand-encoded VADDR).
             {{0xF0880F00, 0x008205FA}, "image_sample_d v[5:8], v[250:265]"},
             // Four results from V253 (hand-encoded VDATA).
             {{0xF0800F00, 0x0082FD00}, "image_sample v[253:256]"},
             // The body's four registers from V253 (hand-encoded VADDR).
             {{0xF0000100, 0x000205FD}, "image_load v5, v[253:256]"},
         }) {
        EXPECT_EQ(Translation(words).error, "Unreachable code!\nOverflow on register arithmetic")
            << what;
    }
    // The counterparts that must still translate, most of them ending on the last register: v252 +
    // 3 = v255, s96 + 7 = s103 and s100 + 3 = s103. They guard against a range check that is off
    // by one.
    for (const auto& [words, what] : std::vector<std::pair<std::vector<u32>, const char*>>{
             {{0xF0800F00, 0x0082FC00}, "image_sample v[252:255]"},
             {{0xF0880F00, 0x008205F0}, "image_sample_d v[5:8], v[240:255]"},
             {{0xF0000100, 0x00180500}, "image_load v5, v[0:3], s[96:103]"},
             {{0xF0800100, 0x03220500}, "image_sample v5, v[0:3], s[8:15], s[100:103]"},
         }) {
        EXPECT_EQ(Translation(words).error, "") << what;
    }
}

} // namespace
} // namespace ZyrnTest
