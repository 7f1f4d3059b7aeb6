// One device and pipeline cache for a benchmark run, without validation, with
// a vertex-plus-pixel draw whose programs are compiled already: the
// register file names them and one RGBA8 colour target.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <tuple>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "guest_memory.h"
#include "shim/zyrn_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace ZyrnBench {

constexpr u64 GuestArea = StandinEngine::GuestBase + 0x900'0000;
constexpr u64 GuestBytes = 0x10000;
constexpr u64 VsCode = GuestArea;
constexpr u64 PsCode = GuestArea + 0x1000;
constexpr u64 VertexBuffer = GuestArea + 0x8000;

// Assembled by llvm-mc-14 -arch=amdgcn -mcpu=bonaire:
// buffer_load_format_xyzw v[1:4], v0, s[0:3], 0 idxen; s_waitcnt vmcnt(0);
// exp pos0 v1, v2, v3, v4 done; s_endpgm
constexpr std::array<u32, 6> VertexShader{0xE00C2000, 0x80000100, 0xBF8C0F70,
                                          0xF80008CF, 0x04030201, 0xBF810000};
// v_mov_b32 v0, 1.0; exp mrt0 v0, v0, v0, v0 done vm; s_endpgm
constexpr std::array<u32, 4> PixelShader{0x7E0002F2, 0xF800180F, 0x00000000, 0xBF810000};

constexpr u32 PsProgram = 0x2C08;
constexpr u32 VsProgram = 0x2C48;
constexpr u32 CbTargetMask = 0xA08E;
constexpr u32 CbColorControl = 0xA202;
constexpr u32 CbColor0Base = 0xA318;

template <std::size_t N>
inline void Place(u64 address, const std::array<u32, N>& code, u64 hash) {
    const std::array<u32, 6> trailer{0x5362724F, 0x07726468, static_cast<u32>(N * 4) << 8, 0,
                                     static_cast<u32>(hash), static_cast<u32>(hash >> 32)};
    std::memcpy(reinterpret_cast<void*>(address), code.data(), sizeof(code));
    std::memcpy(reinterpret_cast<void*>(address + sizeof(code)), trailer.data(),
                sizeof(trailer));
}

struct Context {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance, true};
    AmdGpu::Liverpool liverpool;
    Vulkan::PipelineCache cache{instance, scheduler, &liverpool, 16};
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    std::unique_ptr<Vulkan::PipelineSelection> selection =
        std::make_unique<Vulkan::PipelineSelection>();
    bool ready = false;

    Context() {
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->serial = "CUSA00001";
        game->initialized = true;
        if (!StandinEngine::MapGuest(GuestArea, GuestBytes, true)) {
            return;
        }
        Place(VsCode, VertexShader, 0x1111);
        Place(PsCode, PixelShader, 0x2222);
        auto& r = regs->reg_array;
        for (const auto& [block, address, user_sgprs] :
             {std::tuple{VsProgram, VsCode, 4u}, std::tuple{PsProgram, PsCode, 0u}}) {
            r[block] = static_cast<u32>(address >> 8);
            r[block + 1] = static_cast<u32>(address >> 40);
            r[block + 3] = user_sgprs << 1;
        }
        // V# of 64 records of 16 bytes, 32_32_32_32 float.
        const std::array<u32, 4> sharp{static_cast<u32>(VertexBuffer), 16u << 16, 64,
                                       4 | 5 << 3 | 6 << 6 | 7 << 9 | 7 << 12 | 14 << 15};
        std::copy(sharp.begin(), sharp.end(), &r[VsProgram + 4]);
        r[CbColorControl] = 1u << 4;
        r[CbColor0Base] = 0x100;
        r[CbColor0Base + 4] = 10u << 2;
        r[CbTargetMask] = 0xF;
        selection->regs = regs.get();
        cache.GetSelection().regs = regs.get();
        // Hits are measured: everything is compiled on this thread first.
        ZyrnSettings::Get()->async_shaders.store(false);
        ready = cache.RefreshGraphicsKey(*selection);
    }

    static Context& Get() {
        static Context context;
        return context;
    }
};

} // namespace ZyrnBench
