// The shader-program fixture: a pipeline cache on lavapipe, guest shaders
// assembled by llvm-mc and placed with their trailer in guest memory, and a
// synthetic register file whose program blocks name them.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <cstring>
#include <memory>
#include <vector>

#include "engine_state.h"
#include "gcn_assemble.h"
#include "guest_memory.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/motion_vectors.h"
#include "shim/zyrn_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_program.h"
#include "vk_test_instance.h"

namespace ZyrnTest {
using Shader::HwStage;
using Shader::SwStage;
using Vulkan::PermutationHash;

constexpr u64 Page = 4096;
constexpr u64 GuestArea = StandinEngine::GuestBase + 0x700'0000;
constexpr u64 GuestAreaBytes = 64 * Page;
constexpr u64 VsCode = GuestArea;
constexpr u64 PsCode = GuestArea + 0x1000;
constexpr u64 BadCode = GuestArea + 0x2000;
constexpr u64 VertexBuffer = GuestArea + 0x10000;
constexpr u64 Unmapped = GuestArea + GuestAreaBytes + 0x100000;

constexpr u64 VsHash = 0x1234;
constexpr u64 PsHash = 0xABCDEF0012345678;
constexpr u64 BadHash = 0xBAD0;

// Register numbers, as the console's register reference gives them.
constexpr u32 PsProgram = 0x2C08;
constexpr u32 VsProgram = 0x2C48;
constexpr u32 CbTargetMask = 0xA08E;
constexpr u32 DbZInfo = 0xA010;
constexpr u32 DbZReadBase = 0xA012;
constexpr u32 CbColorControl = 0xA202;
constexpr u32 CbColor0Base = 0xA318;
constexpr u32 CbColorStride = 15;
constexpr u32 VgtShaderStagesEn = 0xA2D5;

inline std::array<u32, 6> Trailer(u32 code_bytes, u64 hash) {
    return {0x5362724F /* "OrbS" */, 0x07726468 /* "hdr", version 7 */, code_bytes << 8, 0,
            static_cast<u32>(hash), static_cast<u32>(hash >> 32)};
}

// V# words from AMD's public field table (Sea Islands): x y z w selects.
inline std::array<u32, 4> BufferWords(u64 base, u32 stride, u32 records, u32 dfmt, u32 nfmt) {
    constexpr u32 SelXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    return {static_cast<u32>(base), static_cast<u32>(base >> 32 & 0xFF) | stride << 16, records,
            SelXyzw | nfmt << 12 | dfmt << 15};
}

// A vertex shader that reads its position through the V# in user data 0-3.
constexpr const char* VertexSource = "buffer_load_format_xyzw v[1:4], v0, s[0:3], 0 idxen\n"
                                     "s_waitcnt vmcnt(0)\n"
                                     "exp pos0 v1, v2, v3, v4 done\n"
                                     "s_endpgm";
constexpr const char* PixelSource = "v_mov_b32 v0, 1.0\n"
                                    "exp mrt0 v0, v0, v0, v0 done vm\n"
                                    "s_endpgm";

// SET_SH_REG of `values` from SH register `offset`, as the console's packet
// reference encodes it.
inline std::vector<u32> SetShRegs(u32 offset, std::initializer_list<u32> values) {
    constexpr u32 SetShReg = 0x76;
    std::vector<u32> packet{3u << 30 | static_cast<u32>(values.size()) << 16 | SetShReg << 8,
                            offset};
    packet.insert(packet.end(), values);
    return packet;
}

class ShaderProgramTest : public ZyrnTest::VulkanInstanceTest {
protected:
    void SetUp() override {
        VulkanInstanceTest::SetUp();
        // Programs compile on the calling thread unless a test says otherwise.
        saved_async = ZyrnSettings::Get()->async_shaders.exchange(false);
        vs_code = ZyrnTest::AssembleGcn(VertexSource);
        ps_code = ZyrnTest::AssembleGcn(PixelSource);
        if (vs_code.empty() || ps_code.empty()) {
            GTEST_SKIP() << "llvm-mc-14 is not installed";
        }
        ASSERT_TRUE(StandinEngine::MapGuest(GuestArea, GuestAreaBytes, true));
        Place(VsCode, vs_code, VsHash);
        Place(PsCode, ps_code, PsHash);
        // Words no decoder accepts.
        Place(BadCode, std::vector<u32>{0xFFFFFFFF, 0xFFFFFFFF, 0xBF810000}, BadHash);
        scheduler = std::make_unique<Vulkan::Scheduler>(GetInstance(), false);
        cache = std::make_unique<Vulkan::PipelineCache>(GetInstance(), *scheduler,
                                                        liverpool.get(), 16);
        selection->regs = regs.get();
        PointStage(VsProgram, VsCode, 4);
        PointStage(PsProgram, PsCode, 0);
        SetVertexBuffer(48, 14, 7);
    }
    void TearDown() override {
        cache.reset();
        scheduler.reset();
        Shader::MotionVectors::positions_address = 0;
        StandinEngine::UnmapAllGuest();
        ZyrnSettings::Get()->async_shaders.store(saved_async);
        VulkanInstanceTest::TearDown();
    }

    static void Place(u64 address, const std::vector<u32>& code, u64 hash) {
        std::memcpy(reinterpret_cast<void*>(address), code.data(), code.size() * 4);
        const auto trailer = Trailer(static_cast<u32>(code.size() * 4), hash);
        std::memcpy(reinterpret_cast<void*>(address + code.size() * 4), trailer.data(),
                    sizeof(trailer));
    }
    void PointStage(u32 block, u64 address, u32 user_sgprs) {
        Reg(block) = static_cast<u32>(address >> 8);
        Reg(block + 1) = static_cast<u32>(address >> 40);
        Reg(block + 3) = user_sgprs << 1; // RSRC2 USER_SGPR
    }
    void SetVertexBuffer(u32 records, u32 dfmt, u32 nfmt) {
        const auto words = BufferWords(VertexBuffer, 16, records, dfmt, nfmt);
        std::copy(words.begin(), words.end(), &Reg(VsProgram + 4));
    }
    u32& Reg(u32 index) {
        return regs->reg_array[index];
    }
    Shader::ShaderParams Params(u32 block, u64 address, u64 hash, std::size_t words) {
        return {&Reg(block + 4), {reinterpret_cast<const u32*>(address), words}, hash};
    }
    Vulkan::PipelineCache::ProgramResult GetVs(Shader::Backend::Bindings& bindings,
                                               Vulkan::PipelineSelection& sel) {
        return cache->GetProgram(sel, HwStage::Vertex, SwStage::Vertex,
                                 Params(VsProgram, VsCode, VsHash, vs_code.size()), bindings);
    }
    Vulkan::PipelineCache::ProgramResult GetVs(Shader::Backend::Bindings& bindings) {
        return GetVs(bindings, *selection);
    }
    // A draw-preparation worker's selection over the test's registers.
    std::unique_ptr<Vulkan::PipelineSelection> WorkerSelection(
        Vulkan::PreparationContext& context) {
        auto worker = std::make_unique<Vulkan::PipelineSelection>();
        worker->regs = regs.get();
        worker->prep_context = &context;
        return worker;
    }
    // Has the command processor run a dispatch setup naming `code`, placed
    // with `hash`, as the current compute program.
    void LoadComputeProgram(const std::vector<u32>& code, u64 hash) {
        constexpr u64 CsCode = GuestArea + 0x5000;
        constexpr u64 Commands = GuestArea + 0x6000;
        Place(CsCode, code, hash);
        std::vector<u32> dcb = SetShRegs(0x207, {64, 1, 1}); // COMPUTE_NUM_THREAD_X/Y/Z
        const auto program = SetShRegs(0x20C, {static_cast<u32>(CsCode >> 8),
                                               static_cast<u32>(CsCode >> 40)});
        dcb.insert(dcb.end(), program.begin(), program.end());
        std::memcpy(reinterpret_cast<void*>(Commands), dcb.data(), dcb.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(Commands), dcb.size()}, {});
        // The idle flag is published after the registers were written. No
        // submit-done follows: it would wake the command processor after that
        // flag, and the thread writes its current queue, which the tests read
        // here in its place.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        while (!liverpool->IsGpuIdle() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    }
    // Colour targets 0-4 and a single-sample depth target bound: a draw
    // that may get the object-motion target.
    void MotionCandidate() {
        Shader::MotionVectors::positions_address = 0x7000'0000;
        MotionTargets();
    }
    // The targets of MotionCandidate, for a test whose positions buffer is real.
    void MotionTargets() {
        Reg(CbColorControl) = 1u << 4;
        for (u32 n = 0; n < 5; ++n) {
            Reg(CbColor0Base + CbColorStride * n) = 0x100 + n;
            Reg(CbColor0Base + CbColorStride * n + 4) = 10u << 2;
            Reg(CbTargetMask) |= 0xFu << (4 * n);
        }
        Reg(DbZReadBase) = 0x200;
        Reg(DbZInfo) = 3;
    }

    std::vector<u32> vs_code;
    std::vector<u32> ps_code;
    std::unique_ptr<AmdGpu::Liverpool> liverpool = std::make_unique<AmdGpu::Liverpool>();
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    std::unique_ptr<Vulkan::PipelineSelection> selection =
        std::make_unique<Vulkan::PipelineSelection>();
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::PipelineCache> cache;
    bool saved_async = true;
};

} // namespace ZyrnTest
