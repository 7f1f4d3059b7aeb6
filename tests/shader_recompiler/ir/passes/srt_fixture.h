// Programs for the resource-table flattening pass and its walkers: tables
// laid out in guest memory below 2^40 (both mapped for real, for the walker,
// and mirrored into the IR evaluator's memory), user-data pointer pairs, and
// an x86-64 assembler oracle for walker listings.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest_memory.h"
#include "shader_recompiler/ir/ir_fixture.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/inst_info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/srt_pass_state.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/ir/ir_evaluator.h"

namespace ZyrnTest {

// Guest memory for one test: each table on its own page of one mapping.
class SrtMemory {
public:
    static constexpr u64 Base = StandinEngine::GuestBase + 0x0200'0000;
    static constexpr u64 PageBytes = 0x1000;
    static constexpr u64 Pages = 64;

    SrtMemory() {
        EXPECT_TRUE(StandinEngine::MapGuest(Base, Pages * PageBytes, true));
    }
    ~SrtMemory() {
        StandinEngine::UnmapAllGuest();
    }

    // A new table holding `words`; its guest address.
    u64 Table(const std::vector<u32>& words) {
        EXPECT_LT(next_page, Pages);
        const u64 address = Base + next_page++ * PageBytes;
        Write(address, words);
        return address;
    }
    // Writes `words` at `address`, for the walker and for the evaluator.
    void Write(u64 address, const std::vector<u32>& words) {
        std::memcpy(reinterpret_cast<void*>(address), words.data(), words.size() * 4);
        mirror.Write(address, words);
    }
    const GuestMemory& Mirror() const {
        return mirror;
    }

private:
    u64 next_page = 0;
    GuestMemory mirror;
};

// The low and high words of a guest address, as user data or table words.
inline u32 Lo(u64 address) {
    return static_cast<u32>(address);
}
inline u32 Hi(u64 address) {
    return static_cast<u32>(address >> 32);
}

// The machine code llvm-mc makes of Intel-syntax x86-64 `text`.
std::vector<u8> AssembleX86(const std::string& text);

// One block of hand-built IR as a whole program.
class SrtProgramTest : public Shader::IR::IrFixture {
protected:
    using Inst = Shader::IR::Inst;
    using Value = Shader::IR::Value;
    using U32 = Shader::IR::U32;

    SrtProgramTest() {
        info.hw_stage = Shader::HwStage::Vertex;
        info.sw_stage = Shader::SwStage::Vertex;
    }

    U32 UserData(u32 reg) {
        return ir.GetUserData(static_cast<Shader::IR::ScalarReg>(reg));
    }
    // The pointer in user-data registers reg and reg + 1.
    Value UserPointer(u32 reg) {
        return ir.CompositeConstruct(UserData(reg), UserData(reg + 1));
    }
    Value Pointer(const U32& lo, const U32& hi) {
        return ir.CompositeConstruct(lo, hi);
    }
    Inst* Read(const Value& pointer, u32 offset) {
        return ir.ReadConst(pointer, ir.Imm32(offset)).GetInst();
    }
    Inst* Read(const Value& pointer, const U32& offset) {
        return ir.ReadConst(pointer, offset).GetInst();
    }
    // A ReadConstBuffer of a descriptor whose first words are `lo`, `hi`.
    Inst* ReadBuffer(const U32& lo, const U32& hi, const U32& index, bool sharp_source) {
        const Value resource = ir.CompositeConstruct(lo, hi, ir.Imm32(64u), ir.Imm32(0u));
        Shader::IR::BufferInstInfo flags{};
        flags.sharp_source = sharp_source ? 1 : 0;
        return ir.ReadConstBuffer(resource, index, flags).GetInst();
    }

    // Runs the pass over the block with `user_data` as the stage's words.
    void Flatten() {
        program.blocks = {block};
        program.post_order_blocks = {block};
        program.info = &info;
        info.user_data = user_data;
        Shader::Optimization::FlattenExtendedUserdataPass(program);
    }
    static u16 Offset(const Inst* read) {
        return Shader::Optimization::GetFlatbufOffset(read);
    }
    // The flat-buffer word of a flattened read.
    u32 Slot(const Inst* read) const {
        return info.flat_user_data.at(Offset(read));
    }
    std::vector<u8> WalkerBytes() const {
        const auto* code = static_cast<const u8*>(info.srt_info.walker);
        return {code, code + info.srt_info.walker_size};
    }

    SrtMemory memory;
    Shader::IR::Block* block = NewProgramBlock();
    Shader::IR::IREmitter ir{*block};
    Shader::Info info;
    Shader::IR::Program program;
    std::vector<u32> user_data = std::vector<u32>(16, 0);
};

} // namespace ZyrnTest
