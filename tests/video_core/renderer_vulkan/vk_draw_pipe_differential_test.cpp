// One random sequence of draws, dispatches and in-order writes, submitted to
// the command processor as a game builds it, once per configuration, each in
// a child process of its own: the draw pipe off and on, the texture-bind
// helper off and on, the pipe's register verification, and each
// optimisation bit that changes how work travels through the pipe and the
// helper. Every configuration must record the same draws and dispatches with
// the same pipelines, and leave the same pixels in both targets and the same
// guest words. Dispatches and data writes change vertex colours that later
// draws read, so a constant-ring copy taken too early shows in the pixels;
// the CPU rewrites the texture between submissions, as a game does once the
// GPU has passed its fence.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "frame_commands.h"
#include "gcn_assemble.h"
#include "shim/zyrn_settings.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "video_core/renderer_vulkan/vk_binding_fixture.h"
#include "video_core/renderer_vulkan/vk_draw_spy.h"

namespace ZyrnTest {
namespace vk_draw_pipe_differential_test {

using namespace StandinEngine::FrameCommands;
namespace Gnm = Libraries::GnmDriver;

constexpr u32 TargetSize = 64;
constexpr u64 TargetBytes = u64{TargetSize} * TargetSize * 4;
constexpr std::array<u64, 2> Targets{DisplayBuffers, DisplayBuffers + DisplayBufferStride};
constexpr u64 ComputeCode = Shaders + 0x4000;
constexpr u64 LabelArea = Labels; // words the GPU writes
constexpr u32 NumLabels = 64;
constexpr u64 Fence = Labels + 0x800; // each submission's closing end-of-pipe label
constexpr u64 IndirectArgs = Labels + 0x1000;
constexpr u32 Submissions = 4;
constexpr u32 OpsPerSubmission = 16;
constexpr u32 Seed = 0x5EED;
constexpr u32 RecordDelayUs = 300;

constexpr u32 OpWriteData = 0x37;
constexpr u32 OpSetBase = 0x11;
constexpr u32 ComputeUserData0 = 0x2E40;

// Each vertex: colour parameter bytes follow the position at this offset.
constexpr u64 ParameterOffset = 16;

// Stores s[4:7] over the parameter of vertex v0 of the buffer in s[0:3].
constexpr const char* ColourProgram = "v_lshlrev_b32 v1, 5, v0\n"
                                      "v_mov_b32 v2, s4\n"
                                      "v_mov_b32 v3, s5\n"
                                      "v_mov_b32 v4, s6\n"
                                      "v_mov_b32 v5, s7\n"
                                      "buffer_store_dwordx4 v[2:5], v1, s[0:3], 0 offen offset:16\n"
                                      "s_endpgm\n";

// The driver's builders, called directly.
DriverCalls DirectDriver() {
    DriverCalls driver;
    driver.init_state = &Gnm::sceGnmDrawInitDefaultHardwareState350;
    driver.set_vs = &Gnm::sceGnmSetVsShader;
    driver.set_ps = &Gnm::sceGnmSetPsShader;
    driver.set_embedded_vs = &Gnm::sceGnmSetEmbeddedVsShader;
    driver.draw_auto = &Gnm::sceGnmDrawIndexAuto;
    driver.draw_index = &Gnm::sceGnmDrawIndex;
    return driver;
}

u32 FloatBits(float value) {
    return std::bit_cast<u32>(value);
}

// Builds the sequence's command buffers, one submission at a time, from one
// random stream; vertex data goes to fresh guest memory for every draw.
class SequenceBuilder {
public:
    SequenceBuilder() {
        scene.json = Json{{"width", TargetSize}, {"height", TargetSize}};
        scene.width = TargetSize;
        scene.height = TargetSize;
    }

    // The scene's shaders, the texture and the colour program in guest memory.
    bool LoadResources() {
        Json texture{{"palette",
                      {{"K", {10, 10, 10, 255}},
                       {"W", {245, 245, 245, 255}},
                       {"R", {220, 30, 40, 255}},
                       {"B", {30, 60, 220, 255}}}},
                     {"rows", Json::array()}};
        for (u32 y = 0; y < 8; ++y) {
            std::string row;
            for (u32 x = 0; x < 8; ++x) {
                row += "KWRB"[rng() % 4];
            }
            texture["rows"].push_back(row);
        }
        LoadSceneResources(Json{{"texture", texture}});
        std::vector<u32> code = AssembleGcn(ColourProgram);
        if (code.empty()) {
            return false;
        }
        // The information block the pipeline cache looks for after the code.
        const u32 bytes = static_cast<u32>(code.size() * 4);
        for (const u32 word : {0x5362724Fu, 0x07726468u, bytes << 8, 0u, 0xC010u, 0u}) {
            code.push_back(word);
        }
        std::memcpy(reinterpret_cast<void*>(ComputeCode), code.data(), code.size() * 4);
        return true;
    }

    // Submission `index`: its command buffer, ending in the fence label
    // index + 1. Empty when a builder refused.
    std::span<const u32> Build(u32 index) {
        CommandWriter cb{Commands + index * CommandBytes};
        bool ok = cb.BuildBlock(256, driver.init_state);
        if (index == 0) {
            for (const u64 address : {Targets[1], Targets[0]}) {
                WriteTargetState(cb, address, TargetSize, TargetSize);
                ok = ok && BuildClear(cb, driver, RandomColour());
            }
        }
        WriteTargetState(cb, Targets[target], TargetSize, TargetSize);
        for (u32 op = 0; op < OpsPerSubmission && ok; ++op) {
            ok = RandomOperation(cb);
        }
        WriteEndOfPipeLabel(cb, Fence, index + 1);
        if (!ok) {
            return {};
        }
        return {cb.Begin(), cb.Dwords()};
    }

    // What the CPU does between submissions: now and then a texel row of
    // the texture changes.
    void BetweenSubmissions() {
        if (rng() % 2 == 0) {
            auto* row = reinterpret_cast<volatile u32*>(TextureAddress + (rng() % 8) * 64 * 4);
            for (u32 x = 0; x < 8; ++x) {
                row[x] = rng() | 0xFF000000u;
            }
        }
    }

    // Guest bytes the draws' vertex and index data took.
    u64 GeometryBytes() const {
        return data - Geometry;
    }

private:
    Json RandomColour() {
        return Json::array({rng() % 256, rng() % 256, rng() % 256, 255});
    }
    Json Point() {
        return Json::array({static_cast<int>(rng() % (TargetSize + 1)),
                            static_cast<int>(rng() % (TargetSize + 1))});
    }
    Json ColourVertex() {
        Json v = Point();
        for (const Json& c : RandomColour()) {
            v.push_back(c);
        }
        return v;
    }
    Json ColourDraw(u32 vertices) {
        Json draw{{"kind", "auto"}, {"primitive", "triangle_list"}, {"vertices", Json::array()}};
        for (u32 i = 0; i < vertices; ++i) {
            draw["vertices"].push_back(ColourVertex());
        }
        return draw;
    }

    bool Draw(CommandWriter& cb, const Json& draw) {
        return BindSceneDraw(cb, driver, scene, draw, data) &&
               DrawSceneDraw(cb, driver, draw, data);
    }

    bool RandomOperation(CommandWriter& cb) {
        const u32 roll = rng() % 100;
        if (roll < 26) {
            return Draw(cb, ColourDraw(rng() % 2 == 0 ? 3 : 6));
        }
        if (roll < 36) {
            Json draw = ColourDraw(4);
            draw["kind"] = "indexed";
            draw["indices"] = Json::array({0, 1, 2, 2, 1, 3});
            return Draw(cb, draw);
        }
        if (roll < 44) {
            Json draw = ColourDraw(3);
            draw["instances"] = 2 + rng() % 2;
            draw["instance_step"] = 4 + rng() % 12;
            return Draw(cb, draw);
        }
        if (roll < 56) {
            const Json a = Point();
            const Json b = Point();
            Json draw{{"kind", "texture"}, {"primitive", "triangle_strip"}};
            draw["vertices"] = Json::array({Json::array({a[0], a[1], 0, 0}),
                                            Json::array({b[0], a[1], 1, 0}),
                                            Json::array({a[0], b[1], 0, 1}),
                                            Json::array({b[0], b[1], 1, 1})});
            return Draw(cb, draw);
        }
        if (roll < 62) {
            target ^= 1;
            WriteTargetState(cb, Targets[target], TargetSize, TargetSize);
            return rng() % 4 != 0 || BuildClear(cb, driver, RandomColour());
        }
        if (roll < 74) {
            // A dispatch rewrites the colours of the draw that follows it.
            const Json draw = ColourDraw(3);
            return Dispatch(cb, 3, roll < 70) && Draw(cb, draw);
        }
        if (roll < 80) {
            // So does a data write, of one colour channel of its first vertex.
            const Json draw = ColourDraw(3);
            cb.Packet(OpWriteData, {0x500, static_cast<u32>(data + ParameterOffset),
                                    static_cast<u32>((data + ParameterOffset) >> 32),
                                    FloatBits(static_cast<float>(rng() % 256) / 255.0f)});
            return Draw(cb, draw);
        }
        if (roll < 86) {
            const u64 label = LabelArea + 4 * (rng() % NumLabels);
            cb.Packet(OpWriteData,
                      {0x500, static_cast<u32>(label), static_cast<u32>(label >> 32),
                       static_cast<u32>(rng())});
            return true;
        }
        if (roll < 93) {
            return IndirectDraw(cb);
        }
        const u64 label = LabelArea + 4 * (rng() % NumLabels);
        WriteEndOfPipeLabel(cb, label, rng());
        return true;
    }

    // A dispatch of `vertices` threads of the colour program over the vertex
    // data the next draw places at `data`; its group counts in the packet
    // (`direct`) or in guest memory.
    bool Dispatch(CommandWriter& cb, u32 vertices, bool direct) {
        constexpr u32 Resource1 = 0xC0u << 12 | 1u << 6 | 1; // 8 VGPRs, 16 SGPRs
        constexpr u32 Resource2 = 8u << 1;                  // 8 user SGPRs
        const std::array<u32, 7> cs_regs{static_cast<u32>(ComputeCode >> 8),
                                         static_cast<u32>(ComputeCode >> 40),
                                         Resource1,
                                         Resource2,
                                         vertices,
                                         1,
                                         1};
        bool ok = cb.Build(25, [&](u32* at, u32 n) {
            return Gnm::sceGnmSetCsShader(at, n, cs_regs.data());
        });
        constexpr u32 SelXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
        constexpr u32 Format32 = 4;
        constexpr u32 NumberFloat = 7;
        const Json colour = RandomColour();
        cb.SetRegs(ComputeUserData0,
                   {static_cast<u32>(data), static_cast<u32>(data >> 32) & 0xFF,
                    vertices * static_cast<u32>(VertexBytes),
                    SelXyzw | NumberFloat << 12 | Format32 << 15,
                    FloatBits(colour[0].get<float>() / 255), FloatBits(colour[1].get<float>() / 255),
                    FloatBits(colour[2].get<float>() / 255), FloatBits(1.0f)});
        if (direct) {
            return ok && cb.Build(9, [](u32* at, u32 n) {
                       return Gnm::sceGnmDispatchDirect(at, n, 1, 1, 1, 0);
                   });
        }
        const u32 offset = NextArgs({1, 1, 1, 0});
        cb.Packet(OpSetBase, {1, static_cast<u32>(IndirectArgs),
                              static_cast<u32>(IndirectArgs >> 32)});
        return ok && cb.Build(7, [offset](u32* at, u32 n) {
                   return Gnm::sceGnmDispatchIndirect(at, n, offset, 0);
               });
    }

    // A triangle list drawn with its counts in guest memory.
    bool IndirectDraw(CommandWriter& cb) {
        const Json draw = ColourDraw(3);
        if (!BindSceneDraw(cb, driver, scene, draw, data)) {
            return false;
        }
        data = (data + 255) / 256 * 256;
        const u32 offset = NextArgs({3, 1 + static_cast<u32>(rng() % 2), 0, 0});
        cb.Packet(OpSetBase, {1, static_cast<u32>(IndirectArgs),
                              static_cast<u32>(IndirectArgs >> 32)});
        return cb.Build(9, [offset](u32* at, u32 n) {
            return Gnm::sceGnmDrawIndirect(at, n, offset, 0, 0, 0, 0);
        });
    }

    // Places four argument words; their offset from IndirectArgs.
    u32 NextArgs(std::array<u32, 4> words) {
        const u32 offset = args_used;
        std::memcpy(reinterpret_cast<void*>(IndirectArgs + offset), words.data(), sizeof(words));
        args_used += sizeof(words);
        return offset;
    }

    std::mt19937 rng{Seed};
    DriverCalls driver = DirectDriver();
    Scene scene;
    u64 data = Geometry;
    u32 target = 0;
    u32 args_used = 0;
};

std::string Hex(const u8* bytes, u64 size) {
    std::string text;
    text.reserve(size * 2);
    for (u64 i = 0; i < size; ++i) {
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

// The rasterizer with every guest range the frame commands use mapped.
class DrawPipeDifferentialChild : public BindingTest {
protected:
    void SetUp() override {
        BindingTest::SetUp();
        const u64 start = GuestStart + GuestWindow;
        ASSERT_TRUE(StandinEngine::MapGuest(start, GpuMappedEnd - start, true));
        StandinEngine::Hooks().map(start, GpuMappedEnd - start);
        // Pipelines are named after the game they belong to.
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->serial = "CUSA10000";
        game->initialized = true;
    }

    // Waits until the GPU has written the fence of submission `index`.
    bool WaitForFence(u32 index) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (std::chrono::steady_clock::now() < deadline) {
            rasterizer->ReadMemory(Fence, 4, false);
            u32 value = 0;
            std::memcpy(&value, reinterpret_cast<const void*>(Fence), 4);
            if (value == index + 1) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        return false;
    }
    // Guest bytes as the CPU sees them once GPU-written data is back.
    std::string Read(u64 address, u64 size) {
        rasterizer->ReadMemory(address, size, false);
        return Hex(reinterpret_cast<const u8*>(address), size);
    }
    // The pixels of the target's image, copied out of the texture cache on
    // the command-processor thread once everything posted has run; "none"
    // when no image covers the target.
    std::string ReadTarget(u64 address) {
        std::vector<u8> pixels;
        liverpool->SendCommand<true>([&] {
            rasterizer->Finish();
            VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
            const Common::SlotId id = cache.FindImageFromRange(address, TargetBytes, false);
            if (!id) {
                return;
            }
            VideoCore::Buffer* readback = MakeBuffer(TargetBytes, VideoCore::MemoryType::HostCached);
            const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                             {}, {TargetSize, TargetSize, 1}};
            rasterizer->GetRuntime().DownloadImage(&cache.GetImage(id), readback, {&region, 1});
            pixels = FinishAndRead(*readback);
        });
        return pixels.empty() ? "none" : Hex(pixels.data(), pixels.size());
    }
};

// Runs the sequence and writes what it recorded and left to the file named
// by ZYRN_DIFFERENTIAL_OUTPUT, with the optimisation bits of
// ZYRN_DIFFERENTIAL_DISABLED (a decimal mask) switched off.
TEST_F(DrawPipeDifferentialChild, RandomSequence) {
    ZYRN_CHILD_ONLY();
    const char* output = std::getenv("ZYRN_DIFFERENTIAL_OUTPUT");
    const char* disabled = std::getenv("ZYRN_DIFFERENTIAL_DISABLED");
    ASSERT_NE(output, nullptr);
    __atomic_store_n(&runtime_disabled_optimizations,
                     disabled != nullptr ? std::strtoull(disabled, nullptr, 10) : 0,
                     __ATOMIC_RELAXED);
    // Every draw finds its pipeline, however long compiling takes.
    ZyrnSettings::Get()->async_shaders.store(false);
    SequenceBuilder builder;
    if (!builder.LoadResources()) {
        GTEST_SKIP() << "llvm-mc-14 is not installed";
    }
    std::vector<std::string> recorded;
    {
        // Each draw and dispatch holds up the thread that records it, so that
        // the draw thread falls behind and posted copies are taken long
        // before their packets run.
        DrawSpy spy{true, std::chrono::microseconds{RecordDelayUs}};
        for (u32 i = 0; i < Submissions; ++i) {
            const std::span<const u32> dcb = builder.Build(i);
            ASSERT_FALSE(dcb.empty()) << "a builder refused in submission " << i;
            SubmitAndWait(dcb);
            ASSERT_TRUE(WaitForFence(i)) << "submission " << i << " never finished";
            builder.BetweenSubmissions();
        }
        liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
        recorded = spy.Take();
    }
    // Pipelines by the order they were first bound in.
    std::map<std::string, u32> pipelines;
    std::ofstream file{output};
    for (const std::string& line : recorded) {
        if (line.starts_with("bind ")) {
            const auto [it, fresh] =
                pipelines.try_emplace(line.substr(line.rfind(' ') + 1), pipelines.size());
            file << "bind pipeline " << it->second << '\n';
        } else {
            file << line << '\n';
        }
    }
    for (u32 t = 0; t < Targets.size(); ++t) {
        file << "target " << t << ' ' << ReadTarget(Targets[t]) << '\n';
    }
    file << "labels " << Read(LabelArea, NumLabels * 4) << '\n';
    file << "geometry " << Read(Geometry, builder.GeometryBytes()) << '\n';
    ASSERT_TRUE(file.good());
}

std::vector<std::string> Lines(const std::filesystem::path& path) {
    std::ifstream file{path};
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Where two runs' outputs part: the line and, within it, the character.
std::string FirstDifference(const std::vector<std::string>& want,
                            const std::vector<std::string>& got) {
    for (std::size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string a = i < want.size() ? want[i] : "<none>";
        const std::string b = i < got.size() ? got[i] : "<none>";
        if (a == b) {
            continue;
        }
        std::size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) {
            ++at;
        }
        return fmt::format("line {} ({}...), from character {}: {} vs {}", i,
                           a.substr(0, std::min<std::size_t>(at, 16)), at, a.substr(at, 32),
                           b.substr(at, 32));
    }
    return {};
}

TEST(DrawPipeDifferential, EveryConfigurationRecordsAndDrawsTheSame) {
    using Core::DisabledOptimization;
    struct Config {
        const char* name;
        const char* pipe;
        const char* helper;
        u64 disabled = 0;
        EnvChanges more{};
    };
    const auto bit = [](DisabledOptimization b) { return Core::OptimizationMask(b); };
    // Draws are recorded by the thread that executes them (no recorder
    // thread), which the spy holds up; one run keeps the recorder thread.
    const Config configs[]{
        {"serial", "0", "0"},
        {"pipe", "1", "0"},
        {"helper", "0", "1"},
        {"pipe and helper", "1", "1"},
        {"pipe and helper, recorder thread", "1", "1", 0, {{"ZYRN_VK_RECORD_THREAD", "1"}}},
        {"pipe verifying every packet", "1", "1", 0, {{"ZYRN_PIPE_VERIFY", "1"}}},
        {"bit 10", "1", "1", bit(DisabledOptimization::RenderTargetMemo)},
        {"bit 12", "1", "1", bit(DisabledOptimization::PreparedStageData)},
        {"bit 30", "1", "1", bit(DisabledOptimization::LockFreePreparationCheck)},
        {"bit 34", "1", "1", bit(DisabledOptimization::TextureHelper)},
        {"bit 35", "1", "1", bit(DisabledOptimization::EarlyVertexResolve)},
        {"bit 36", "1", "1", bit(DisabledOptimization::ConstantRingCopies)},
        {"bit 37", "1", "1", bit(DisabledOptimization::DrawPipe)},
        {"bit 40", "1", "1", bit(DisabledOptimization::DispatchPost)},
        {"bit 42", "1", "1", bit(DisabledOptimization::InOrderWrites)},
        {"bit 46", "1", "1", bit(DisabledOptimization::IndirectPost)},
    };
    const TempDir dir;
    std::vector<std::string> reference;
    for (const Config& c : configs) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir.Path() / fmt::format("{}.txt", &c - configs);
        EnvChanges env{{"ZYRN_DRAW_PIPE", c.pipe},
                       {"ZYRN_TEXTURE_HELPER", c.helper},
                       {"ZYRN_VK_RECORD_THREAD", "0"},
                       {"ZYRN_DIFFERENTIAL_OUTPUT", path.string()},
                       {"ZYRN_DIFFERENTIAL_DISABLED", std::to_string(c.disabled)}};
        for (const auto& [name, value] : c.more) {
            env[name] = value;
        }
        const ChildResult result =
            RunTestInChild("DrawPipeDifferentialChild.RandomSequence", env);
        ASSERT_EQ(result.exit_code, 0) << result.output;
        if (result.output.find("[  SKIPPED ]") != std::string::npos) {
            GTEST_SKIP() << "llvm-mc-14 is not installed";
        }
        EXPECT_EQ(result.output.find("Draw pipe: "), std::string::npos)
            << "the draw thread's copy of the registers or tables differed:\n"
            << result.output;
        const std::vector<std::string> lines = Lines(path);
        if (reference.empty()) {
            reference = lines;
            continue;
        }
        EXPECT_TRUE(lines == reference) << FirstDifference(reference, lines);
    }
    // The sequence did what it is built to: draws with several pipelines,
    // direct and indirect dispatches and draws, pixels in both targets.
    std::map<std::string, u32> kinds;
    for (const std::string& line : reference) {
        const std::string word = line.substr(0, line.find(' '));
        ++kinds[line.starts_with("dispatch indirect") ? line : word];
        if (line.starts_with("target ")) {
            const std::string pixels = line.substr(line.rfind(' ') + 1);
            u32 changes = 0;
            for (std::size_t at = 8; at + 8 <= pixels.size(); at += 8) {
                changes += pixels.compare(at, 8, pixels, at - 8, 8) != 0 ? 1 : 0;
            }
            EXPECT_GE(changes, 16u) << line.substr(0, 8) << " is nearly one colour";
        }
    }
    EXPECT_GE(kinds["bind"], 3u);
    EXPECT_GE(kinds["draw"], 20u);
    EXPECT_GE(kinds["indexed"], 2u);
    EXPECT_GE(kinds["indirect"], 1u);
    EXPECT_GE(kinds["dispatch"], 1u);
    EXPECT_GE(kinds["dispatch indirect"], 1u);
}

} // namespace vk_draw_pipe_differential_test
} // namespace ZyrnTest
