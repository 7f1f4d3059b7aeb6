// One-block SSA programs for the resource passes: descriptors read from user
// data or given as immediates, the passes run as the driver runs them.
#pragma once

#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/ir_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"

namespace Shader::IR {

class ResourceFixture : public IrFixture {
  protected:
    ResourceFixture() {
        block = NewBlock();
        program.blocks = {block};
        program.post_order_blocks = {block};
        program.info = &info;
        info.sw_stage = SwStage::Compute;
        ir = IREmitter{*block};
    }

    void SetUserData(std::vector<u32> words) {
        user_data = std::move(words);
        info.user_data = user_data;
    }

    U32 UserData(u32 reg) {
        return ir.GetUserData(static_cast<ScalarReg>(reg));
    }
    // A descriptor of `count` user-data registers from `first`.
    Value UserSharp(u32 first, u32 count = 4) {
        std::vector<Value> words;
        for (u32 i = 0; i < count; ++i) {
            words.push_back(UserData(first + i));
        }
        return ir.CompositeConstruct(words);
    }
    // A descriptor given as immediates.
    Value ImmSharp(std::initializer_list<u32> dwords) {
        std::vector<Value> words;
        for (const u32 word : dwords) {
            words.push_back(ir.Imm32(word));
        }
        return ir.CompositeConstruct(words);
    }
    Value Address(u32 index, u32 voffset, u32 soffset) {
        return ir.CompositeConstruct(ir.Imm32(index), ir.Imm32(voffset), ir.Imm32(soffset));
    }
    Value ZeroF32x4() {
        return ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f),
                                     ir.Imm32(0.0f));
    }
    // The handle of an eight-word T# in user data from `first`.
    Value UserImage(u32 first) {
        return ir.ImageHandle(UserSharp(first), UserSharp(first + 4));
    }
    // The handle of a four-word T#.
    Value ShortImage(const Value& words) {
        return ir.ImageHandle(words, Value{});
    }
    Inst* Sample(const Value& handle, const Value& sampler, TextureInstInfo flags = {}) {
        return ir
            .ImageSampleRaw(handle, sampler, ZeroF32x4(), ZeroF32x4(), ZeroF32x4(), ir.Imm32(0.0f),
                            flags)
            .GetInst();
    }

    Optimization::ResourceDiscoveryList Discover() {
        return Optimization::ResourceDiscoverPass(program, profile);
    }
    void Patch() {
        const Optimization::ResourceDiscoveryList records = Discover();
        Optimization::ResourcePatchingPass(info, records, profile);
    }

    Block* block{};
    Program program;
    Info info;
    Profile profile;
    IREmitter ir;
    std::vector<u32> user_data;
};

} // namespace Shader::IR
