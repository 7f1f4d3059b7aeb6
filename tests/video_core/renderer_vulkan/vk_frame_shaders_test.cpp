// The stand-in engine's frame shaders, each pair as its draw binds it,
// through the recompiler and the pipeline cache to a graphics pipeline on
// lavapipe: every module passes spirv-val and the validation layers see the
// pipeline built.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/embedded_shaders.h"
#include "frame_shader_words.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "vk_shader_program_fixture.h"

namespace vk_frame_shaders_test {

using namespace ZyrnTest;

// The texture descriptor stores this address shifted right by 8, so it has to stay a multiple of
// 256.
constexpr u64 TextureArea = GuestArea + 0x20000;

// Register numbers, as the console's register reference gives them.
constexpr u32 CbShaderMask = 0xA08F;
constexpr u32 SpiVsOutConfig = 0xA1B1;
constexpr u32 SpiPsInputEna = 0xA1B3;
constexpr u32 SpiPsInputAddr = 0xA1B4;
constexpr u32 SpiPsInControl = 0xA1B6;
constexpr u32 SpiShaderPosFormat = 0xA1C3;
constexpr u32 SpiShaderColFormat = 0xA1C5;
constexpr u32 VgtPrimitiveType = 0xC242;

// Keeps the SPIR-V of every module created while it lives.
class ModuleCapture {
public:
    // The real function is saved before the swap, because Create forwards to it. Only calls that
    // go through the default dispatcher are seen.
    ModuleCapture() : saved{VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateShaderModule} {
        current = this;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateShaderModule = Create;
    }
    ~ModuleCapture() {
        // The real function goes back first, so that no call reaches Create once current is null.
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateShaderModule = saved;
        current = nullptr;
    }
    ModuleCapture(const ModuleCapture&) = delete;
    ModuleCapture& operator=(const ModuleCapture&) = delete;

    // One entry per call, in call order; the words are copied before the real function runs, so a
    // failed creation is kept as well.
    std::vector<std::vector<u32>> modules;

private:
    static VKAPI_ATTR VkResult VKAPI_CALL Create(VkDevice device,
                                                 const VkShaderModuleCreateInfo* info,
                                                 const VkAllocationCallbacks* allocator,
                                                 VkShaderModule* module) {
        // codeSize counts bytes and pCode points at 32-bit words: 400 bytes are 100 words.
        current->modules.emplace_back(info->pCode, info->pCode + info->codeSize / 4);
        return current->saved(device, info, allocator, module);
    }

    // The Vulkan entry point has no user pointer, so Create finds its object here. Only one
    // capture may live at a time: a second would save Create as the real function and call itself
    // without end.
    static inline ModuleCapture* current = nullptr;
    PFN_vkCreateShaderModule saved;
};

// Writes the words to a file named after the process id, so that test processes running side by
// side keep apart, and runs the validator on it. Only exit status 0 passes: a file that cannot be
// opened or a missing spirv-val gives false, so the test fails rather than passing unchecked.
bool PassesSpirvVal(const std::vector<u32>& words) {
    const std::string path = fmt::format("/tmp/zyrn_frame_shaders_{}.spv", ::getpid());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    std::fwrite(words.data(), 4, words.size(), file);
    std::fclose(file);
    const std::string command = fmt::format("spirv-val --target-env vulkan1.3 {} 2>&1", path);
    const bool passes = std::system(command.c_str()) == 0;
    std::remove(path.c_str());
    return passes;
}

class FrameShadersTest : public ShaderProgramTest {
protected:
    void SetUp() override {
        ShaderProgramTest::SetUp();
        // A skip in the base SetUp only returns from that function, so this one has to stop by
        // itself before it uses the cache.
        if (IsSkipped()) {
            return;
        }
        cache->GetSelection().regs = regs.get();
        // One 8_8_8_8 UNORM colour target, as the frame scenario binds it.
        Reg(CbColorControl) = 1u << 4;
        Reg(CbColor0Base) = 0x100;
        Reg(CbColor0Base + 4) = 10u << 2 | 1u << 11;
        Reg(CbTargetMask) = 0xF;
        Reg(CbShaderMask) = 0xF;
        Reg(SpiVsOutConfig) = 0;
        Reg(SpiShaderPosFormat) = 4;
        Reg(SpiPsInputEna) = 2;
        Reg(SpiPsInputAddr) = 2;
        Reg(SpiShaderColFormat) = 9;
        // Pipelines look for their binaries under the game's serial.
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->serial = "CUSA10000";
        game->initialized = true;
    }

    // Places a program with the information block it carries.
    void Load(u32 block, u64 address, std::span<const u32> words, u32 rsrc1, u32 user_sgprs,
              std::span<const u32> user_data) {
        std::memcpy(reinterpret_cast<void*>(address), words.data(), words.size_bytes());
        // The address is held in units of 256 bytes over two registers, bits 8 to 39 here and the
        // rest in the next. It must be a multiple of 256, or its low bits are lost.
        Reg(block) = static_cast<u32>(address >> 8);
        Reg(block + 1) = static_cast<u32>(address >> 40);
        Reg(block + 2) = rsrc1;
        // The count of user registers starts at bit 1, so 5 is stored as 10.
        Reg(block + 3) = user_sgprs << 1;
        // User data goes to consecutive registers from block + 4 on. An empty span leaves the
        // words of the previous draw there, with a count of 0 beside them.
        std::copy(user_data.begin(), user_data.end(), &Reg(block + 4));
    }
};

TEST_F(FrameShadersTest, EachDrawsShadersBuildAPipelineOfValidModules) {
    // Vertex resources: v0 to v3 in, 16 VGPRs, 16 SGPRs; pixel: 8 and 16.
    constexpr u32 VsRsrc1 = 0xC0u << 12 | 3u << 24 | 1u << 6 | 3;
    // Counts are stored in steps, less one: VGPRs in fours from bit 0, SGPRs in eights from bit 6.
    // A 1 in each gives (1 + 1) * 4 = 8 VGPRs and (1 + 1) * 8 = 16 SGPRs.
    constexpr u32 PsRsrc1 = 0xC0u << 12 | 1u << 6 | 1;
    constexpr u32 EmbeddedRsrc1 = 0x000C0000;
    const auto vb = BufferWords(VertexBuffer, 32, 4, 14, 7);
    // Four descriptor words and a zero make up the 5 user registers that the last two cases
    // declare.
    const std::vector<u32> vs_user{vb[0], vb[1], vb[2], vb[3], 0};
    // Read as floats, the words are 1, 0, 0, 1.
    const std::vector<u32> fill_user{0x3F800000, 0, 0, 0x3F800000};
    // 8 x 8 8_8_8_8 UNORM 2D, linear aligned, pitch 64; a clamping point sampler.
    const u64 base = TextureArea >> 8;
    // Eight words of image descriptor, then four of sampler. Sizes are stored less one: 7 and 7 <<
    // 14 for 8 x 8, 63 << 13 for the pitch of 64.
    const std::vector<u32> texture_user{static_cast<u32>(base),
                                        static_cast<u32>(base >> 32) | 10u << 20,
                                        7 | 7u << 14,
                                        (4 | 5 << 3 | 6 << 6 | 7 << 9) | 8u << 20 | 9u << 28,
                                        63u << 13,
                                        0,
                                        0,
                                        0,
                                        2 | 2 << 3 | 2 << 6,
                                        0,
                                        0,
                                        0};
    const auto embedded_vs =
        Libraries::GnmDriver::EmbeddedShaderWords(Libraries::GnmDriver::EmbeddedShader::FullViewportVs);
    struct Case {
        const char* draw;
        std::span<const u32> vs;
        u32 vs_rsrc1;
        u32 vs_user_sgprs;
        std::span<const u32> ps;
        std::vector<u32> ps_user;
        u32 interpolants;
        u32 primitive;
    };
    const Case cases[] = {
        {"clear", embedded_vs, EmbeddedRsrc1, 0, StandinEngine::FrameFillPsWords, fill_user, 0, 17},
        {"coloured triangles", StandinEngine::FrameVsWords, VsRsrc1, 5,
         StandinEngine::FrameColorPsWords, {}, 1, 4},
        {"texture quad", StandinEngine::FrameVsWords, VsRsrc1, 5,
         StandinEngine::FrameTexturePsWords, texture_user, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.draw);
        Load(VsProgram, VsCode, c.vs, c.vs_rsrc1, c.vs_user_sgprs,
             c.vs_user_sgprs == 0 ? std::span<const u32>{} : std::span<const u32>{vs_user});
        Load(PsProgram, PsCode, c.ps, PsRsrc1, static_cast<u32>(c.ps_user.size()), c.ps_user);
        Reg(SpiPsInControl) = c.interpolants;
        Reg(VgtPrimitiveType) = c.primitive;
        // Has to exist before the pipeline is asked for, since that call creates the modules. A
        // new one for each draw keeps the count below to this draw.
        ModuleCapture capture;
        EXPECT_NE(cache->GetGraphicsPipeline({}, nullptr), nullptr) << Log();
        // A vertex and a pixel module at least. The last two cases share their vertex words, yet
        // each must bring two modules of its own.
        EXPECT_GE(capture.modules.size(), 2u);
        for (const std::vector<u32>& module : capture.modules) {
            EXPECT_TRUE(PassesSpirvVal(module));
        }
    }
}

} // namespace vk_frame_shaders_test
