/*
 * Checks how Liverpool applies register packets to a register file and what each packet does to
 * the dirty marks and the running hash. State holds these three results and feeds packets in;
 * MarkedBits and HashOf turn them into values that can be compared. The earlier tests pin single
 * packets and edge cases with hand-worked values, including refused writes that must change
 * nothing. The last one streams random packets into two States and a simple Model, so contents,
 * dirty groups and repeatability are checked together.
 */
#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "packet_builder.h"
#include "support/stderr_capture.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using AmdGpu::Liverpool;
using AmdGpu::PM4Header;
using AmdGpu::PM4ItOpcode;
using AmdGpu::RegDirty;
using AmdGpu::Regs;
using ZyrnTest::MakePacket;
using ZyrnTest::MakeSetRegs;

constexpr u64 Golden = 0x9E3779B97F4A7C15;

// The register file is large: keep it off the stack.
struct State {
    std::unique_ptr<Regs> regs = std::make_unique<Regs>();
    RegDirty dirty;
    u64 hash = 0;

    // The body length is read from the packet's header, not from the vector, so the vector must
    // hold every dword the header promises. The hash is handed on from call to call and so covers
    // the whole sequence of packets.
    void Apply(const std::vector<u32>& packet) {
        Liverpool::ApplyGraphicsRegisterPacket(
            *regs, reinterpret_cast<const PM4Header*>(packet.data()), hash, &dirty);
    }
};

// Lists the marked bits in ascending order. Each stands for 32 registers, so register 0xC24C shows
// up as 0x612. The separate all flag is not reflected here.
std::vector<u32> MarkedBits(const RegDirty& dirty) {
    std::vector<u32> marked;
    for (u32 bit = 0; bit < RegDirty::NumWords * 64; ++bit) {
        if ((dirty.bits[bit / 64] >> (bit % 64)) & 1) {
            marked.push_back(bit);
        }
    }
    return marked;
}

u64 HashOf(u64 seed, const std::vector<u32>& dwords) {
    return Liverpool::HashRegisterPacket(seed, dwords.data(), static_cast<u32>(dwords.size()));
}

TEST(RegisterHash, EdgeValues) {
    const u32 zero = 0;
    const u32 one = 1;
    EXPECT_EQ(Liverpool::HashRegisterPacket(1234, nullptr, 0), 1234u);
    // Zero hashed from zero stays zero, so a hash of 0 alone does not prove that nothing was
    // hashed.
    EXPECT_EQ(Liverpool::HashRegisterPacket(0, &zero, 1), 0u);
    EXPECT_EQ(Liverpool::HashRegisterPacket(0, &one, 1), Golden ^ (Golden >> 29));
    EXPECT_NE(HashOf(0, {1, 2}), HashOf(0, {2, 1}));
    // Continuing a hash equals hashing the concatenation.
    EXPECT_EQ(HashOf(HashOf(7, {1, 2}), {3}), HashOf(7, {1, 2, 3}));
}

TEST(RegisterApplication, ClearStateSetsDefaultsMarksAllKeepsHints) {
    State state;
    // Leftovers that tell the two parts apart: the register must go back to its default, while the
    // extent hints must survive.
    state.regs->reg_array[0xA400] = 5;
    state.regs->cb_extent_hints[3] = {0x00400080};
    state.regs->db_extent_hint = {0x1};
    state.dirty.Mark(0x100);
    const auto packet = MakePacket(PM4ItOpcode::ClearState, {0});
    state.Apply(packet);

    auto defaults = std::make_unique<Regs>();
    defaults->SetDefaults();
    EXPECT_TRUE(state.regs->reg_array == defaults->reg_array);
    EXPECT_EQ(state.regs->cb_extent_hints[3].raw, 0x00400080u);
    EXPECT_EQ(state.regs->db_extent_hint.raw, 0x1u);
    EXPECT_TRUE(state.dirty.all);
    // Single marks are dropped once all is set, including the one made above.
    EXPECT_TRUE(MarkedBits(state.dirty).empty());
    EXPECT_EQ(state.hash, HashOf(0, packet));
}

TEST(RegisterApplication, SetContextRegWithoutValuesOnlyHashes) {
    State state;
    const auto packet = MakeSetRegs(PM4ItOpcode::SetContextReg, 0x10, {});
    state.Apply(packet);
    auto zero = std::make_unique<Regs>();
    EXPECT_TRUE(state.regs->reg_array == zero->reg_array);
    EXPECT_TRUE(MarkedBits(state.dirty).empty());
    // The header and offset still enter the hash, although no register is written or marked.
    EXPECT_EQ(state.hash, HashOf(0, packet));
}

TEST(RegisterApplication, RegisterSpacesLandAtTheirBases) {
    struct Case {
        PM4ItOpcode opcode;
        u32 offset;
        u32 first_register;
    };
    // The register is the base of its space plus the offset: 0xA000 + 0x318 = 0xA318 for context
    // registers.
    const Case cases[] = {
        {PM4ItOpcode::SetConfigReg, 0x10, 0x2010},
        {PM4ItOpcode::SetShReg, 0x8, 0x2C08},
        {PM4ItOpcode::SetContextReg, 0x318, 0xA318},
        {PM4ItOpcode::SetUconfigReg, 0x242, 0xC242},
    };
    for (const Case& c : cases) {
        State state;
        state.Apply(MakeSetRegs(c.opcode, c.offset, {0x11, 0x22, 0x33}));
        EXPECT_EQ(state.regs->reg_array[c.first_register - 1], 0u);
        EXPECT_EQ(state.regs->reg_array[c.first_register], 0x11u);
        EXPECT_EQ(state.regs->reg_array[c.first_register + 2], 0x33u);
        EXPECT_EQ(state.regs->reg_array[c.first_register + 3], 0u);
        // The three registers share one group of 32, hence a single bit: 0xC242 >> 5 is 0x612.
        EXPECT_EQ(MarkedBits(state.dirty), std::vector<u32>{c.first_register >> 5});
    }
}

TEST(RegisterApplication, TargetSetUpPacketsFillTheNamedBlocks) {
    State state;
    // Depth target: Z info (32-bit float), stencil info (8-bit), bases, size, slice.
    state.Apply(MakeSetRegs(PM4ItOpcode::SetContextReg, 0x10,
                            {3, 1, 0x1000, 0x2000, 0x1000, 0x2000, 0x7F, 0x3FF}));
    EXPECT_EQ(state.regs->depth_buffer.GetZFormat(), AmdGpu::DepthBuffer::ZFormat::Z32Float);
    EXPECT_EQ(state.regs->depth_buffer.GetStencilFormat(),
              AmdGpu::DepthBuffer::StencilFormat::Stencil8);
    EXPECT_EQ(state.regs->depth_buffer.stencil_write_base, 0x2000u);
    EXPECT_EQ(state.regs->depth_buffer.depth_slice, 0x3FFu);
    // Colour target 3: base, pitch, slice, view, info (8_8_8_8, srgb, swap 1) ...
    const u32 info = (10u << 2) | (6u << 8) | (1u << 11);
    // Each colour target takes 15 registers, so target 3 starts at 0xA318 + 45 = 0xA345. The 13
    // values end at 0xA351, before target 4 at 0xA354, which must stay zero.
    state.Apply(MakeSetRegs(PM4ItOpcode::SetContextReg, 0x318 + 15 * 3,
                            {0x4000, 0xF, 0x3F, 0, info, 0, 0, 0x5000, 0, 0, 0, 0xAB, 0xCD}));
    const AmdGpu::ColorBuffer& cb = state.regs->color_buffers[3];
    EXPECT_EQ(cb.base_address, 0x4000u);
    EXPECT_EQ(cb.cmask_base_address, 0x5000u);
    // The getters unpack info: 10 from bit 2 up is the data format, 6 from bit 8 the number format
    // and 1 from bit 11 the component swap.
    EXPECT_EQ(cb.GetDataFormat(), AmdGpu::DataFormat::Format8_8_8_8);
    EXPECT_EQ(cb.GetNumberFormat(), AmdGpu::NumberFormat::Srgb);
    EXPECT_EQ(cb.CompSwap(), 1u);
    EXPECT_EQ(cb.clear_word0, 0xABu);
    EXPECT_EQ(cb.clear_word1, 0xCDu);
    EXPECT_EQ(state.regs->color_buffers[4].base_address, 0u);
}

TEST(RegisterApplication, OffsetHighBitsAreNotInterpreted) {
    State state;
    // Just the low 16 bits count as the offset: 0xABCD0005 gives 5, and the value lands at 0xA000
    // + 5.
    state.Apply(MakeSetRegs(PM4ItOpcode::SetContextReg, 0xABCD0005, {7}));
    EXPECT_EQ(state.regs->reg_array[0xA005], 7u);
}

TEST(RegisterApplication, ComputeShRegistersStayOutOfTheSharedFile) {
    // Both ends and the inside of the range 0x200 to 0x250. The start offset decides for the whole
    // run: with two values from 0x250 the second would belong to 0x2E51, yet it is not written
    // either. The packet is hashed all the same.
    for (const u32 offset : {0x200u, 0x210u, 0x250u}) {
        State state;
        const auto packet = MakeSetRegs(PM4ItOpcode::SetShReg, offset, {1, 2});
        state.Apply(packet);
        auto zero = std::make_unique<Regs>();
        EXPECT_TRUE(state.regs->reg_array == zero->reg_array) << offset;
        EXPECT_TRUE(MarkedBits(state.dirty).empty());
        EXPECT_EQ(state.hash, HashOf(0, packet));
    }
    State state;
    // First offset past the range, so it is stored as usual at 0x2C00 + 0x251 = 0x2E51.
    state.Apply(MakeSetRegs(PM4ItOpcode::SetShReg, 0x251, {9}));
    EXPECT_EQ(state.regs->reg_array[0x2E51], 9u);
}

TEST(RegisterApplication, RunEndingAtTheLastRegisterMarksOneBit) {
    State state;
    std::vector<u32> values(32);
    std::iota(values.begin(), values.end(), 1);
    // The run starts at 0xC000 + 0xFE0 = 0xCFE0, and 32 values reach 0xCFFF, the last register.
    // That is one full group, 0xCFE0 >> 5 = 0x67F. The hint words must stay untouched.
    state.Apply(MakeSetRegs(PM4ItOpcode::SetUconfigReg, 0xFE0, values));
    EXPECT_EQ(MarkedBits(state.dirty), std::vector<u32>{0x67F});
    EXPECT_EQ(state.regs->reg_array[0xCFFF], 32u);
    EXPECT_EQ(state.regs->cb_extent_hints[0].raw, 0u);
}

TEST(RegisterApplication, RunPastTheFileIsRefused) {
    struct Case {
        PM4ItOpcode opcode;
        u32 offset;
        u32 count;
        const char* first;
    };
    // A run is refused whole, not cut at the end of the file. The sum of base and offset must not
    // wrap at 16 bits either: 0xC000 + 0xFFFF is reported as 0x1bfff.
    const Case cases[] = {
        // One value too many: the write would reach the hint words.
        {PM4ItOpcode::SetUconfigReg, 0xFE0, 33, "0xcfe0"},
        {PM4ItOpcode::SetUconfigReg, 0xFFFF, 1, "0x1bfff"},
        {PM4ItOpcode::SetContextReg, 0x3000, 1, "0xd000"},
        // The count alone fits the file; the start offset puts the run past it.
        {PM4ItOpcode::SetConfigReg, 0xAFFF, 2, "0xcfff"},
    };
    for (const Case& c : cases) {
        State state;
        // A nonzero start shows that a refused packet leaves the hash alone instead of resetting
        // it.
        state.hash = 99;
        ZyrnTest::StderrCapture capture;
        state.Apply(MakeSetRegs(c.opcode, c.offset, std::vector<u32>(c.count, 0xFFFFFFFF)));
        auto zero = std::make_unique<Regs>();
        EXPECT_TRUE(state.regs->reg_array == zero->reg_array);
        EXPECT_EQ(state.regs->cb_extent_hints[0].raw, 0u);
        EXPECT_EQ(state.hash, 99u);
        EXPECT_TRUE(MarkedBits(state.dirty).empty());
        EXPECT_NE(capture.Text().find(fmt::format("<Error>"), 0), std::string::npos);
        EXPECT_NE(capture.Text().find(fmt::format(
                      "Register write past the register file refused: {} of {} values from "
                      "register {}",
                      c.opcode, c.count, c.first)),
                  std::string::npos)
            << capture.Text();
    }
}

TEST(RegisterApplication, DrawAndIndexPacketsWriteTheirRegisters) {
    struct Case {
        std::vector<u32> packet;
        std::vector<std::pair<u32, u32>> registers; // index, value
        std::vector<u32> dirty_bits;
    };
    // Index addresses are split: the low dword goes to 0xA1FA and just the low 8 bits of the high
    // one to 0xA1F9, so 0x1234 leaves 0x34 and 0x1FF leaves 0xFF. DrawIndex2 fills five registers
    // in three groups and so marks three bits.
    const Case cases[] = {
        {MakePacket(PM4ItOpcode::IndexBufferSize, {300}), {{0xC24C, 300}}, {0x612}},
        {MakePacket(PM4ItOpcode::NumInstances, {4}), {{0xC24D, 4}}, {0x612}},
        {MakePacket(PM4ItOpcode::IndexBase, {0x1000, 0x1234}),
         {{0xA1FA, 0x1000}, {0xA1F9, 0x34}},
         {0x50F}},
        {MakePacket(PM4ItOpcode::IndexType, {0x12345678}), {{0xA29F, 0x12345678}}, {0x514}},
        {MakePacket(PM4ItOpcode::DrawIndexAuto, {36, 2}),
         {{0xC24C, 36}, {0xA1FC, 2}},
         {0x50F, 0x612}},
        {MakePacket(PM4ItOpcode::DrawIndex2, {100, 0x2000, 0x1FF, 60, 0}),
         {{0xA29E, 100}, {0xA1FA, 0x2000}, {0xA1F9, 0xFF}, {0xC24C, 60}, {0xA1FC, 0}},
         {0x50F, 0x514, 0x612}},
        {MakePacket(PM4ItOpcode::DrawIndexOffset2, {100, 7, 60, 3}),
         {{0xA29E, 100}, {0xC24C, 60}, {0xA1FC, 3}},
         {0x50F, 0x514, 0x612}},
        {MakePacket(PM4ItOpcode::EventWrite, {31}), {{0xC03F, 1}}, {0x601}},
    };
    for (const Case& c : cases) {
        State state;
        state.Apply(c.packet);
        for (const auto& [index, value] : c.registers) {
            EXPECT_EQ(state.regs->reg_array[index], value) << std::hex << index;
        }
        // The comparison is exact and MarkedBits counts upwards, so the lists must be ascending
        // and name every touched group.
        EXPECT_EQ(MarkedBits(state.dirty), c.dirty_bits) << c.packet[0];
        EXPECT_EQ(state.hash, HashOf(0, c.packet));
    }
}

TEST(RegisterApplication, IndexBaseKeepsTheUpperBytesOfTheHighPart) {
    State state;
    state.regs->reg_array[0xA1F9] = 0xAABBCCDD;
    state.Apply(MakePacket(PM4ItOpcode::IndexBase, {0, 0x1234}));
    EXPECT_EQ(state.regs->reg_array[0xA1F9], 0xAABBCC34u);
}

TEST(RegisterApplication, StreamoutFlushOnlySetsBitZero) {
    State state;
    state.regs->reg_array[0xC03F] = 0xF0;
    // The low bits 0x1F are event 31, as in the table above; the extra 0x400 does not change the
    // effect. The flag is or-ed in, so 0xF0 becomes 0xF1.
    state.Apply(MakePacket(PM4ItOpcode::EventWrite, {0x0000041F}));
    EXPECT_EQ(state.regs->reg_array[0xC03F], 0xF1u);
}

TEST(RegisterApplication, PacketsWithoutRegisterEffectLeaveTheHash) {
    const std::vector<u32> packets[] = {
        MakePacket(PM4ItOpcode::EventWrite, {7}), // CsPartialFlush
        MakePacket(PM4ItOpcode::Nop, {0}),
        MakePacket(PM4ItOpcode::DrawIndirect, {0, 0, 0}),
        MakePacket(PM4ItOpcode::DispatchDirect, {1, 1, 1, 1}),
        MakePacket(PM4ItOpcode::SetQueueReg, {0, 0}),
        {ZyrnTest::Packet3(0x81, 0), 0}, // WriteConstRam
        {ZyrnTest::Packet3(0x11, 2), 1, 0, 0}, // SetBase, below ClearState
    };
    for (const auto& packet : packets) {
        State state;
        state.Apply(packet);
        // Unlike an empty register run, these packets are left out of the hash altogether.
        EXPECT_EQ(state.hash, 0u) << std::hex << packet[0];
        EXPECT_TRUE(MarkedBits(state.dirty).empty());
    }
}

TEST(RegisterApplication, TooShortBodyIsRefused) {
    State state;
    ZyrnTest::StderrCapture capture;
    // DrawIndex2 needs five body dwords; the stream continues with other data.
    const std::vector<u32> stream{ZyrnTest::Packet3(PM4ItOpcode::DrawIndex2, 1), 100, 200, 3,
                                  4, 5};
    // A count field of 1 means two body dwords, so 3, 4 and 5 belong to whatever follows. The
    // length must be checked before the first register is written, or 100 would end up in 0xA29E.
    state.Apply(stream);
    EXPECT_EQ(state.regs->reg_array[0xA29E], 0u);
    EXPECT_EQ(state.hash, 0u);
    EXPECT_NE(capture.Text().find("Register packet DrawIndex2 refused: 2 body dwords are too few"),
              std::string::npos)
        << capture.Text();
}

TEST(RegisterApplication, EmptyBodyReadsNothing) {
    // A count field of 0x3FFF gives an empty body: only the header is hashed.
    State state;
    // The field holds the body length minus one in 14 bits, so 0x3FFF + 1 wraps to 0. The vector
    // ends after the header, and reading an offset would run past it.
    const std::vector<u32> packet{ZyrnTest::Packet3(PM4ItOpcode::SetContextReg, 0x3FFF)};
    state.Apply(packet);
    EXPECT_EQ(state.hash, HashOf(0, packet));
    EXPECT_TRUE(MarkedBits(state.dirty).empty());
}

// A plain model of register application: one register at a time.
struct Model {
    std::vector<u32> regs = std::vector<u32>(AmdGpu::NumRegs, 0);
    std::vector<bool> dirty_groups = std::vector<bool>(AmdGpu::NumRegs / 32, false);

    void Write(u32 reg, u32 value) {
        regs[reg] = value;
        dirty_groups[reg / 32] = true;
    }

    void SetRun(u32 first, const std::vector<u32>& values) {
        // Same rule as the tested code: all or nothing. A run ending exactly at NumRegs is
        // accepted, and an empty one starting there changes nothing.
        if (first + values.size() > AmdGpu::NumRegs) {
            return;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            Write(first + static_cast<u32>(i), values[i]);
        }
    }
};

TEST(RegisterApplication, RandomStreamsMatchAModelAndEachOther) {
    // A fixed seed gives the same packets on every run, so a failure can be repeated.
    std::mt19937 rng{20240611};
    const auto random = [&](u32 below) { return static_cast<u32>(rng() % below); };
    const std::pair<PM4ItOpcode, u32> spaces[] = {
        {PM4ItOpcode::SetConfigReg, 0x2000},
        {PM4ItOpcode::SetShReg, 0x2C00},
        {PM4ItOpcode::SetContextReg, 0xA000},
        {PM4ItOpcode::SetUconfigReg, 0xC000},
    };

    State a;
    State b;
    Model model;
    for (int i = 0; i < 4000; ++i) {
        std::vector<u32> packet;
        switch (random(6)) {
        case 0:
        case 1:
        case 2: {
            const auto [opcode, base] = spaces[random(4)];
            // Mostly inside the space, sometimes near or past the end of the file.
            const u32 offset = random(8) == 0 ? AmdGpu::NumRegs - base - random(64)
                                              : random(0x1000);
            // Between 0 and 79 values. An offset near the end starts the run at 0xCFC1 to 0xD000,
            // so some runs just fit and others are refused.
            std::vector<u32> values(random(80));
            for (u32& v : values) {
                v = static_cast<u32>(rng());
            }
            packet = MakeSetRegs(opcode, offset, values);
            // Runs that start in the compute range must not reach the model, as the shared file
            // does not take them.
            const bool compute = opcode == PM4ItOpcode::SetShReg && offset >= 0x200 &&
                                 offset <= 0x250;
            if (!compute) {
                model.SetRun(base + offset, values);
            }
            break;
        }
        case 3: {
            const u32 lo = static_cast<u32>(rng());
            const u32 hi = static_cast<u32>(rng());
            packet = MakePacket(PM4ItOpcode::IndexBase, {lo, hi});
            model.Write(0xA1FA, lo);
            // The old upper bytes come from the model, since an earlier run may have written them.
            model.Write(0xA1F9, (model.regs[0xA1F9] & ~0xFFu) | (hi & 0xFF));
            break;
        }
        case 4: {
            const u32 count = static_cast<u32>(rng());
            packet = MakePacket(PM4ItOpcode::DrawIndexAuto, {count, 2});
            model.Write(0xC24C, count);
            model.Write(0xA1FC, 2);
            break;
        }
        default:
            packet = MakePacket(PM4ItOpcode::Nop, {static_cast<u32>(rng())});
            break;
        }
        a.Apply(packet);
        b.Apply(packet);
    }

    EXPECT_TRUE(std::equal(model.regs.begin(), model.regs.end(), a.regs->reg_array.begin()));
    for (u32 group = 0; group < model.dirty_groups.size(); ++group) {
        // IsDirty takes a register number, so the first register of each group is asked.
        ASSERT_EQ(a.dirty.IsDirty(group * 32), model.dirty_groups[group]) << group;
    }
    EXPECT_TRUE(a.regs->reg_array == b.regs->reg_array);
    EXPECT_EQ(a.dirty.bits, b.dirty.bits);
    EXPECT_EQ(a.hash, b.hash);
    // Equal hashes would also come from hashing nothing; this rules that out.
    EXPECT_NE(a.hash, 0u);
}

} // namespace
