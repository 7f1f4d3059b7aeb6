// Shader programs and the graphics key refresh on lavapipe: guest shaders
// assembled by llvm-mc with a trailer in guest memory, named by synthetic
// register files; modules, permutations, the worker road, failures, dumps
// (every dumped module checked by spirv-val) and module replacement.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine_state.h"
#include "gcn_assemble.h"
#include "guest_memory.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/srt_walker_fault.h"
#include "shader_recompiler/ir/passes/srt_walker_store.h"
#include "shader_recompiler/motion_vectors.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_preparation_context.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_program.h"
#include "vk_shader_program_fixture.h"
#include "vk_test_instance.h"

namespace vk_shader_program_test {

namespace fs = std::filesystem;
using namespace ZyrnTest;

// Compiles the vertex program under two vertex buffer formats and then switches the registers back
// and forth, so that each later look-up must find the permutation fitting the current format
// instead of compiling again.
TEST_F(ShaderProgramTest, PermutationsByResourceFormatAndLastHit) {
    // The compile counter is a running global, so the test notes its value here and checks
    // differences, never the absolute count.
    const u32 compiles = Vulkan::g_zyrn_compiles;
    Shader::Backend::Bindings first{};
    const auto [info0, module0, fetch0, hash0] = GetVs(first);
    ASSERT_NE(info0, nullptr);
    ASSERT_TRUE(module0);
    EXPECT_EQ(hash0, PermutationHash(VsHash, 0));
    EXPECT_EQ(info0->pgm_hash, VsHash);
    EXPECT_EQ(std::count_if(info0->buffers.begin(), info0->buffers.end(),
                            [](const Shader::BufferResource& buffer) {
                                return buffer.kind == Shader::BufferKind::Guest;
                            }),
              1);
    EXPECT_GE(first.unified, 1u) << "the emitter declared the vertex buffer";

    SetVertexBuffer(48, 10, 0); // 8_8_8_8 unorm instead of 32_32_32_32 float
    Shader::Backend::Bindings second{};
    const auto [info1, module1, fetch1, hash1] = GetVs(second);
    ASSERT_TRUE(module1);
    EXPECT_NE(module1, module0);
    EXPECT_EQ(hash1, PermutationHash(VsHash, 1));
    EXPECT_NE(hash1, hash0);
    EXPECT_EQ(info1, info0) << "every permutation returns the first translation's info";
    EXPECT_EQ(Vulkan::g_zyrn_compiles - compiles, 2u);

    // The call before the loop returned permutation 1, so the order 0, 1, 0 makes each round ask
    // for the one the previous look-up did not return. A cache that merely handed back its latest
    // hit would fail here.
    for (const auto& [dfmt, nfmt, module, hash] :
         {std::tuple{14u, 7u, module0, hash0}, std::tuple{10u, 0u, module1, hash1},
          std::tuple{14u, 7u, module0, hash0}}) {
        SetVertexBuffer(48, dfmt, nfmt);
        // GetVs advances the bindings it is given, so each round starts from zero as `first` did;
        // otherwise the counts below could not be compared.
        Shader::Backend::Bindings hit{};
        const auto [info, found, fetch, permutation] = GetVs(hit);
        EXPECT_EQ(found, module);
        EXPECT_EQ(permutation, hash);
        EXPECT_EQ(hit.unified, first.unified) << "a hit advances as the emitter did";
        EXPECT_EQ(hit.buffer, first.buffer);
        EXPECT_EQ(hit.user_data, first.user_data);
    }
    EXPECT_EQ(Vulkan::g_zyrn_compiles - compiles, 2u) << "hits compile nothing";
}

// Takes one worker selection through three states: nothing published, the permutation published by
// a direct look-up, and a buffer format that has no permutation yet. Misses show in the context as
// `pending`, and the compile counter tells whether a worker compiled something itself.
TEST_F(ShaderProgramTest, WorkersOnlyFindPublishedPermutations) {
    Vulkan::PreparationContext context;
    const auto worker = WorkerSelection(context);
    Shader::Backend::Bindings bindings{};
    const u32 compiles = Vulkan::g_zyrn_compiles;
    EXPECT_EQ(std::get<0>(GetVs(bindings, *worker)), nullptr);
    EXPECT_TRUE(context.pending) << "an unpublished program is a miss";
    EXPECT_EQ(Vulkan::g_zyrn_compiles, compiles) << "workers never compile";

    Shader::Backend::Bindings direct{};
    const auto [shared, module, fetch, hash] = GetVs(direct);
    ASSERT_NE(shared, nullptr);
    // The miss above left the flag set. It is cleared by hand so that the check after the next
    // look-up speaks of that look-up alone.
    context.pending = false;
    Shader::Backend::Bindings worker_bindings{};
    const auto [copy, found, found_fetch, found_hash] = GetVs(worker_bindings, *worker);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, shared) << "workers read their private copy";
    EXPECT_EQ(found, module);
    EXPECT_EQ(found_hash, hash);
    EXPECT_FALSE(context.pending);
    // One miss and one hit have gone through this context by now, so a count of 1 also shows that
    // the miss left no record behind.
    ASSERT_EQ(context.num_stage_records, 1u);
    // The record names the shared info although the worker was handed its own copy, which ties the
    // worker's result back to the cached program.
    EXPECT_EQ(context.stage_records[0].shared_info, shared);
    EXPECT_EQ(context.stage_records[0].hash, VsHash);
    EXPECT_EQ(context.stage_records[0].code_address, VsCode);
    EXPECT_EQ(worker_bindings.unified, direct.unified);

    SetVertexBuffer(48, 10, 0); // a permutation nobody compiled
    Shader::Backend::Bindings miss{};
    EXPECT_EQ(std::get<0>(GetVs(miss, *worker)), nullptr);
    EXPECT_TRUE(context.pending);
    // The one compilation counted here is the direct look-up's; neither worker miss added to it.
    EXPECT_EQ(Vulkan::g_zyrn_compiles, compiles + 1);
}

// A walker that copies word 0 of the table user data 0-1 points to into flat
// word 16.
constexpr std::array<u8, 26> CopyThroughPointer{
    0x57,                                                       // push rdi
    0x48, 0x8B, 0x3F,                                           // mov rdi, qword ptr [rdi]
    0x49, 0xBA, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, // mov r10, 0xFFFFFFFFFFFF
    0x4C, 0x21, 0xD7,                                           // and rdi, r10
    0x44, 0x8B, 0x17,                                           // mov r10d, dword ptr [rdi]
    0x44, 0x89, 0x56, 0x40, // mov dword ptr [rsi + 64], r10d
    0x5F,                   // pop rdi
    0xC3,                   // ret
};

// Runs the hand-written walker on a mapped table, an unmapped one and the mapped one again. The
// last round shows that a recovered fault leaves the walker and the Info usable.
TEST_F(ShaderProgramTest, AWalkerThatFaultsIsRecovered) {
    // The handler must be in place before the first walk: the walker's load from the unmapped
    // address raises a real memory fault, which would otherwise end the process.
    StandinEngine::InstallFaultHandler();
    // The Info below is given a pointer to this array, so it must outlive the Info, and rewriting
    // its words in the loop is enough to give each round a new table address.
    std::array<u32, Shader::MaxUserData> user_data{};
    Shader::Info info{HwStage::Vertex, SwStage::Vertex,
                      {user_data.data(), {reinterpret_cast<const u32*>(VsCode), 1}, 1}};
    info.srt_info.walker =
        Shader::RegisterWalkerCode(CopyThroughPointer.data(), CopyThroughPointer.size());
    ASSERT_NE(info.srt_info.walker, nullptr);
    // The walker writes at byte offset 64, which is word 64 / 4 = 16, so the flat buffer needs 17
    // words to hold it.
    info.srt_info.flat_size_dw = 17;
    const u64 table = GuestArea + 0x3000;
    *reinterpret_cast<u32*>(table) = 0xC0FFEE;
    for (const auto& [address, walks, word] : {std::tuple{table, true, 0xC0FFEEu},
                                              std::tuple{Unmapped, false, 0u},
                                              std::tuple{table, true, 0xC0FFEEu}}) {
        // The address is split into its low half in word 0 and its high half in word 1. The walker
        // loads both as one 64-bit value and keeps the low 48 bits.
        user_data[0] = static_cast<u32>(address);
        user_data[1] = static_cast<u32>(address >> 32);
        info.PrepareFlatBuf();
        // A mark that neither outcome may leave in place: a good walk overwrites it with 0xC0FFEE,
        // and a faulting walk must end with 0 here. Without it, a stale word could pass for a
        // cleared one.
        info.flat_user_data[16] = 1;
        EXPECT_EQ(Vulkan::WalkSrtGuarded(info), walks) << std::hex << address;
        EXPECT_EQ(info.flat_user_data[16], word);
        EXPECT_EQ(info.flat_user_data[0], static_cast<u32>(address)) << "user data in front";
    }
}

// A vertex shader whose V# lies in a table that user data 0-1 point to: its
// walker reads the table. A worker whose registers point the table at
// memory no longer mapped misses, through a recovered fault, instead of
// crashing; the same worker finds the module again once the table is back.
TEST_F(ShaderProgramTest, WorkersMissWhereTheTableIsUnmapped) {
    StandinEngine::InstallFaultHandler();
    constexpr u64 TableVs = GuestArea + 0x24000;
    constexpr u64 TableVsHash = 0x7AB1E;
    constexpr u64 Table = GuestArea + 0x25000;
    const std::vector<u32> code =
        ZyrnTest::AssembleGcn("s_load_dwordx4 s[4:7], s[0:1], 0x0\n"
                              "s_waitcnt lgkmcnt(0)\n"
                              "buffer_load_format_xyzw v[1:4], v0, s[4:7], 0 idxen\n"
                              "s_waitcnt vmcnt(0)\n"
                              "exp pos0 v1, v2, v3, v4 done\n"
                              "s_endpgm");
    ASSERT_FALSE(code.empty());
    // The hash given here must be the one `get` passes in its Params below, as both describe the
    // same program.
    Place(TableVs, code, TableVsHash);
    const auto sharp = BufferWords(VertexBuffer, 16, 48, 14, 7);
    // The table holds a single V# of four words, 16 bytes, which is what the shader's
    // s_load_dwordx4 at offset 0 reads.
    std::memcpy(reinterpret_cast<void*>(Table), sharp.data(), sizeof(sharp));
    // Two user data words, s0 and s1, are enough: they carry the table's address, and s4 to s7 are
    // loaded by the shader before it uses them.
    PointStage(VsProgram, TableVs, 2);
    // User data word n lives in register VsProgram + 4 + n, so s0 and s1 are at +4 and +5.
    // Changing them moves the table without touching the shader or its hash.
    const auto point_table_at = [&](u64 address) {
        Reg(VsProgram + 4) = static_cast<u32>(address);
        Reg(VsProgram + 5) = static_cast<u32>(address >> 32);
    };
    point_table_at(Table);
    const auto get = [&](Vulkan::PipelineSelection& sel) {
        Shader::Backend::Bindings bindings{};
        return cache->GetProgram(sel, HwStage::Vertex, SwStage::Vertex,
                                 Params(VsProgram, TableVs, TableVsHash, code.size()), bindings);
    };
    // The direct look-up comes first because a worker can only find what has been published; it
    // also supplies the module that the worker rounds are compared with.
    const auto [shared, module, fetch, hash] = get(*selection);
    ASSERT_NE(shared, nullptr) << Log();
    ASSERT_NE(shared->srt_info.walker, nullptr) << "the table is read by a walker";

    Vulkan::PreparationContext context;
    const auto worker = WorkerSelection(context);
    for (const auto& [table, found] : {std::pair{Table, true}, std::pair{Unmapped, false},
                                       std::pair{Table, true}}) {
        point_table_at(table);
        context.pending = false;
        // The count belongs to this thread and keeps growing, so it is read before each look-up.
        // Its rise proves that the miss came from a recovered fault and not merely from an absent
        // permutation.
        const u64 faults = Shader::Optimization::RecoveredWalkerFaultsOnThisThread();
        // A miss gives a null module handle, which is what the default-constructed
        // vk::ShaderModule stands for.
        EXPECT_EQ(std::get<1>(get(*worker)), found ? module : vk::ShaderModule{})
            << std::hex << table;
        EXPECT_EQ(context.pending, !found);
        EXPECT_EQ(Shader::Optimization::RecoveredWalkerFaultsOnThisThread() > faults, !found);
    }
}

// Asks three times for a program that cannot be compiled. Every attempt must give empty results,
// while the log must hold the failure a single time.
TEST_F(ShaderProgramTest, FailedCompilationIsLoggedOnceAndNotRetried) {
    for (int i = 0; i < 3; ++i) {
        // Non-zero start values make untouched bindings distinguishable from bindings that were
        // reset to zero.
        Shader::Backend::Bindings bindings{3, 2, 1};
        const auto [info, module, fetch, hash] = cache->GetProgram(
            *selection, HwStage::Vertex, SwStage::Vertex,
            Params(VsProgram, BadCode, BadHash, 3), bindings);
        EXPECT_EQ(info, nullptr);
        EXPECT_FALSE(module);
        EXPECT_EQ(hash, 0u);
        EXPECT_EQ(bindings.unified, 3u) << "a failed stage leaves the bindings";
    }
    const std::string log = Log();
    const std::string line = fmt::format("zyrn: shader {:#x}/0 compilation failed:", BadHash);
    // The second search starts one past the first match. If there is no first match, npos + 1
    // wraps round to 0 and that search also finds nothing, so just the first check fails.
    const std::size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

// Refreshes the key in four situations in turn: both stages present, nothing changed, no vertex
// program, and a fragment program that fails to compile. Each step builds on the registers left by
// the one before.
TEST_F(ShaderProgramTest, GraphicsKeyNamesTheStagesItResolved) {
    Reg(CbColorControl) = 1u << 4;
    Reg(CbColor0Base) = 0x100;
    Reg(CbColor0Base + 4) = 10u << 2;
    // The four low bits enable all components of target 0 and no other target, hence a write mask
    // of 0xF, an mrt_mask of 1 and one attachment in the checks below.
    Reg(CbTargetMask) = 0xF;
    ASSERT_TRUE(cache->RefreshGraphicsKey(*selection)) << Log();
    const Vulkan::GraphicsPipelineKey& key = selection->key;
    EXPECT_EQ(key.stage_hashes[static_cast<u32>(SwStage::Vertex)], PermutationHash(VsHash, 0));
    EXPECT_EQ(key.stage_hashes[static_cast<u32>(SwStage::Fragment)],
              PermutationHash(PsHash, 0));
    EXPECT_EQ(key.mrt_mask, 1u);
    EXPECT_EQ(key.num_color_attachments, 1u);
    EXPECT_EQ(key.write_masks[0], 0xFu);
    EXPECT_TRUE(selection->modules[static_cast<u32>(SwStage::Vertex)]);
    EXPECT_TRUE(selection->modules[static_cast<u32>(SwStage::Fragment)]);
    EXPECT_FALSE(selection->object_motion);
    // `key` is a reference into the selection and changes with the next refresh, so a copy is
    // needed; comparing through the reference would compare the key with itself.
    const Vulkan::GraphicsPipelineKey first = key;
    ASSERT_TRUE(cache->RefreshGraphicsKey(*selection));
    EXPECT_EQ(selection->key, first);

    // Without a vertex program only a pending stage would fail the refresh.
    Reg(VsProgram) = 0;
    EXPECT_TRUE(cache->RefreshGraphicsKey(*selection));
    EXPECT_EQ(selection->key.stage_hashes[static_cast<u32>(SwStage::Vertex)], 0u);
    EXPECT_EQ(selection->infos[static_cast<u32>(SwStage::Vertex)], nullptr);
    EXPECT_FALSE(selection->pending);

    // A fragment program that cannot be compiled leaves the draw pending.
    PointStage(PsProgram, BadCode, 0);
    // The vertex program is still unset, and the refresh before this one left nothing pending, so
    // it is the fragment stage that turns the flag on here.
    EXPECT_FALSE(cache->RefreshGraphicsKey(*selection));
    EXPECT_TRUE(selection->pending);
}

// A vertex shader that calls a fetch shader reading `count` attributes from
// a table of V#s, 32_32_32_32 float and 8_8_8_8 unorm in turn.
class VertexFormatsTest : public ShaderProgramTest {
protected:
    // The vertex shader, the fetch shader and the table lie 0x1000 bytes apart. The largest table
    // used here, 33 V#s of 16 bytes, takes 0x210 bytes.
    static constexpr u64 FetchingVs = GuestArea + 0x20000;
    static constexpr u64 FetchShader = GuestArea + 0x21000;
    static constexpr u64 Table = GuestArea + 0x22000;

    // Builds the fetch shader, its table and the calling vertex shader, then points the registers
    // at them. The caller finds the table in s[2:3] and the fetch shader in s[6:7]; s_swappc_b64
    // leaves the return address in s[4:5], where the fetch shader's s_setpc_b64 jumps back.
    // Returns false, with the stage and colour registers untouched, if either shader fails to
    // assemble.
    bool PlaceFetchingVertexShader(u32 count) {
        std::string fetch;
        for (u32 i = 0; i < count; ++i) {
            // The load offset counts words, so V# i is at 4 * i words, the 16 * i bytes it is
            // copied to below. Attribute 2, for example, is read at word offset 8, byte 32, and
            // goes to v6. Each V# passes through s[8:11], clear of the user data in s0 to s7.
            fetch += fmt::format("s_load_dwordx4 s[8:11], s[2:3], {:#x}\n"
                                 "s_waitcnt lgkmcnt(0)\n"
                                 "buffer_load_format_x v{}, v0, s[8:11], 0 idxen\n",
                                 4 * i, 4 + i);
            // The stride follows the format: 16 bytes for four 32-bit floats, 4 bytes for four
            // 8-bit components.
            const auto sharp = i % 2 == 0 ? BufferWords(VertexBuffer, 16, 48, 14, 7)
                                          : BufferWords(VertexBuffer, 4, 48, 10, 0);
            std::memcpy(reinterpret_cast<void*>(Table + 16 * i), sharp.data(), sizeof(sharp));
        }
        fetch += "s_waitcnt vmcnt(0)\ns_setpc_b64 s[4:5]";
        const std::vector<u32> fetch_code = ZyrnTest::AssembleGcn(fetch);
        const std::vector<u32> vs = ZyrnTest::AssembleGcn("s_swappc_b64 s[4:5], s[6:7]\n"
                                                          "exp pos0 v4, v5, v6, v7 done\n"
                                                          "s_endpgm");
        if (fetch_code.empty() || vs.empty()) {
            return false;
        }
        std::memcpy(reinterpret_cast<void*>(FetchShader), fetch_code.data(),
                    fetch_code.size() * 4);
        // The count is part of the hash, so 2 attributes give 0xF002 and 33 give 0xF021. The cache
        // thus sees two different programs although the code is placed at the same address, and
        // the tests below spell out these hashes.
        Place(FetchingVs, vs, 0xF000 + count);
        fetching_vs_words = vs.size();
        // Eight user data words cover s0 to s7, the highest being the upper half of the fetch
        // shader's address.
        PointStage(VsProgram, FetchingVs, 8);
        for (const auto& [sgpr, address] : {std::pair{2u, Table}, std::pair{6u, FetchShader}}) {
            // With user data starting at VsProgram + 4, the table's address lands in registers +6
            // and +7 and the fetch shader's in +10 and +11. The worker test below rewrites the
            // latter pair directly.
            Reg(VsProgram + 4 + sgpr) = static_cast<u32>(address);
            Reg(VsProgram + 5 + sgpr) = static_cast<u32>(address >> 32);
        }
        Reg(CbColorControl) = 1u << 4;
        Reg(CbColor0Base) = 0x100;
        Reg(CbColor0Base + 4) = 10u << 2;
        Reg(CbTargetMask) = 0xF;
        return true;
    }

    // The key's vertex formats: the attributes' formats without dynamic
    // vertex input, else zero. A vertex shader fetching more attributes than
    // the key holds is refused by its translation, logged once, on either
    // kind of device.
    void CheckVertexFormats() {
        ASSERT_TRUE(PlaceFetchingVertexShader(2));
        ASSERT_TRUE(cache->RefreshGraphicsKey(*selection)) << Log();
        ASSERT_TRUE(selection->fetch_shader.has_value());
        EXPECT_EQ(selection->fetch_shader->attributes.size(), 2u);
        // Left all zero when vertex input is dynamic. Otherwise the first two entries follow the
        // alternation of the table, and the 30 unused ones stay zero.
        std::array<u32, 32> formats{};
        if (!GetInstance().IsVertexInputDynamicStateSupported()) {
            formats[0] = static_cast<u32>(vk::Format::eR32G32B32A32Sfloat);
            formats[1] = static_cast<u32>(vk::Format::eR8G8B8A8Unorm);
        }
        EXPECT_EQ(selection->key.vertex_formats, formats);

        // One more than the 32 formats the key has room for.
        ASSERT_TRUE(PlaceFetchingVertexShader(33));
        // Refreshing twice gives a repeated compilation the chance to log its failure again, which
        // the search for a second match below would catch.
        for (int draw = 0; draw < 2; ++draw) {
            EXPECT_FALSE(cache->RefreshGraphicsKey(*selection));
        }
        // 0xF021 is 0xF000 + 33, the hash under which the oversized shader was placed.
        const std::string line = fmt::format("zyrn: shader {:#x}/0 compilation failed:", 0xF021);
        const std::string log = Log();
        const std::size_t first = log.find(line);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once";
    }

    // Length in words of the vertex shader last placed, for tests that build their own Params;
    // zero until a shader has been placed.
    std::size_t fetching_vs_words = 0;
};

// Runs on this process's own device, which has to offer the extension; the assertion stops the
// test from checking the wrong branch on a device that lacks it.
TEST_F(VertexFormatsTest, WithDynamicVertexInput) {
    ASSERT_TRUE(GetInstance().IsVertexInputDynamicStateSupported());
    CheckVertexFormats();
}

// A fixture name of its own lets the parent test start exactly this body by name.
class VertexFormatsChild : public VertexFormatsTest {};

TEST_F(VertexFormatsChild, Check) {
    ZYRN_CHILD_ONLY();
    // Confirms that the layer really hid the extension. Otherwise the child would repeat the
    // dynamic case and pass without testing the static formats.
    ASSERT_FALSE(GetInstance().IsVertexInputDynamicStateSupported());
    CheckVertexFormats();
}

// The extensions of a device are settled when it is created, so the case without this one needs a
// fresh process in which the layer hides it from the start.
TEST_F(VertexFormatsTest, WithoutDynamicVertexInput) {
    const auto child = ZyrnTest::RunTestInChild(
        "VertexFormatsChild.Check",
        ZyrnTest::WithTestLayer(
            {{"ZYRN_TEST_LAYER_HIDE_EXTENSIONS", "VK_EXT_vertex_input_dynamic_state"}}));
    EXPECT_EQ(child.exit_code, 0) << child.output;
}

// A worker whose registers point the vertex shader's fetch shader at memory
// no longer mapped misses instead of crashing, and finds the module again
// once the fetch shader is back.
TEST_F(VertexFormatsTest, WorkersMissWhereTheFetchShaderIsUnmapped) {
    ASSERT_TRUE(PlaceFetchingVertexShader(2));
    ASSERT_TRUE(cache->RefreshGraphicsKey(*selection)) << Log();
    // Kept from the direct refresh, which compiled and published the program, as the handle that
    // the worker must find again.
    const vk::ShaderModule module = selection->modules[static_cast<u32>(SwStage::Vertex)];
    ASSERT_TRUE(module);
    Vulkan::PreparationContext context;
    const auto worker = WorkerSelection(context);
    for (const auto& [fetch, found] : {std::pair{FetchShader, true}, std::pair{Unmapped, false},
                                       std::pair{FetchShader, true}}) {
        // These two registers are s6 and s7, the fetch shader's address. The vertex shader's own
        // address and hash stay the same, so the fetch shader is all that differs between rounds.
        Reg(VsProgram + 10) = static_cast<u32>(fetch);
        Reg(VsProgram + 11) = static_cast<u32>(fetch >> 32);
        context.pending = false;
        Shader::Backend::Bindings bindings{};
        const auto result = cache->GetProgram(
            *worker, HwStage::Vertex, SwStage::Vertex,
            Params(VsProgram, FetchingVs, 0xF002, fetching_vs_words), bindings);
        EXPECT_EQ(std::get<1>(result), found ? module : vk::ShaderModule{}) << std::hex << fetch;
        EXPECT_EQ(context.pending, !found);
    }
}

// Compute has a refresh without a selection argument, so its results are read from the cache's own
// selection. Info and module are in slot 0, whereas the runtime info is found under the index of
// SwStage::Compute.
TEST_F(ShaderProgramTest, ComputeKeyNamesTheDispatchProgram) {
    constexpr u64 CsHash = 0xC0C0;
    LoadComputeProgram(ZyrnTest::AssembleGcn("s_endpgm"), CsHash);
    ASSERT_TRUE(cache->RefreshComputeKey()) << Log();
    EXPECT_EQ(cache->GetComputeKey().value, PermutationHash(CsHash, 0));
    const Vulkan::PipelineSelection& sel = cache->GetSelection();
    ASSERT_NE(sel.infos[0], nullptr);
    EXPECT_EQ(sel.infos[0]->hw_stage, HwStage::Compute);
    EXPECT_TRUE(sel.modules[0]);
    EXPECT_EQ(sel.runtime_infos[static_cast<u32>(SwStage::Compute)].cs_info.workgroup_size[0],
              64u);
}

// Hashes are written in lower-case hex, padded with zeros to 16 digits. The dump test below
// expects files carrying these names.
TEST_F(ShaderProgramTest, ShaderNames) {
    struct Case {
        HwStage stage;
        u64 hash;
        // Empty means that the name has no suffix at all, which differs from permutation 0,
        // written as "_0".
        std::optional<u64> permutation;
        const char* name;
    };
    const Case cases[] = {
        {HwStage::Vertex, 0x1234, 2, "vs_0x0000000000001234_2"},
        {HwStage::Fragment, 0xFEDCBA9876543210, 0, "fs_0xfedcba9876543210_0"},
        {HwStage::Compute, 0, std::nullopt, "cs_0x0000000000000000"},
        {HwStage::Local, 0xABC, std::nullopt, "ls_0x0000000000000abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::PipelineCache::GetShaderName(c.stage, c.hash, c.permutation), c.name);
    }
}

// Offers ReplaceShader first a module that the cache does not hold and then one that it does,
// using SPIR-V translated afresh from the same vertex shader for both.
TEST_F(ShaderProgramTest, ReplaceShaderSwapsOnlyAHeldModule) {
    Shader::Backend::Bindings bindings{};
    const auto [info, module, fetch, hash] = GetVs(bindings);
    ASSERT_TRUE(module);
    // A separate Info takes whatever the second translation records, leaving the one shared
    // through the cache alone.
    Shader::Info scratch_info{HwStage::Vertex, SwStage::Vertex,
                              Params(VsProgram, VsCode, VsHash, vs_code.size())};
    scratch_info.RefreshFlatBuf();
    Shader::Pools pools;
    // Taken by value, so nothing done to it during translation or emission reaches the selection.
    Shader::RuntimeInfo runtime = selection->runtime_infos[static_cast<u32>(SwStage::Vertex)];
    const Shader::IR::Program program = Shader::TranslateProgram(
        vs_code, pools, scratch_info, runtime, cache->GetProfile());
    Shader::Backend::Bindings scratch{};
    const std::vector<u32> spirv =
        Shader::Backend::SPIRV::EmitSPIRV(cache->GetProfile(), runtime, program, scratch);

    // A pixel shader queued on the workers.
    ZyrnSettings::Get()->async_shaders.store(true);
    // Starts from fresh bindings on each call, so the look-ups before and after the compilation
    // ask for exactly the same thing.
    const auto GetPs = [&] {
        Shader::Backend::Bindings ps_bindings{};
        return std::get<1>(cache->GetProgram(*selection, HwStage::Fragment, SwStage::Fragment,
                                             Params(PsProgram, PsCode, PsHash, ps_code.size()),
                                             ps_bindings));
    };
    EXPECT_FALSE(GetPs()) << "queued";

    // The code size is given in bytes, hence four times the number of SPIR-V words.
    const vk::ShaderModule stranger =
        GetInstance().GetDevice().createShaderModule({{}, spirv.size() * 4, spirv.data()}).value;
    EXPECT_EQ(cache->ReplaceShader(stranger, spirv), std::nullopt);
    // The test created this module and the cache refused it, so the test has to destroy it.
    GetInstance().GetDevice().destroyShaderModule(stranger);
    // The test does no waiting of its own between queuing the shader and this look-up, so the
    // refused replacement must not lose or hold back the queued work.
    EXPECT_TRUE(GetPs()) << "the queued compilation was published all the same";
    // The setting is shared by the whole process, so it is put back before the remaining look-ups.
    // The checks made while it is on are EXPECTs, which do not return early and so cannot skip
    // this line.
    ZyrnSettings::Get()->async_shaders.store(false);

    const std::optional<vk::ShaderModule> replaced = cache->ReplaceShader(module, spirv);
    ASSERT_TRUE(replaced.has_value());
    Shader::Backend::Bindings again{};
    EXPECT_EQ(std::get<1>(GetVs(again)), *replaced) << "later look-ups get the new module";
}

// Bodies that only run in a child process the parent test starts.
class ShaderProgramChild : public ShaderProgramTest {};

// Object motion for a vertex buffer of MOTION_RECORDS records of 16 bytes,
// expected selected or not as MOTION_SELECTED says, with the selection log on.
TEST_F(ShaderProgramChild, ObjectMotionSelection) {
    ZYRN_CHILD_ONLY();
    MotionCandidate();
    // The parent sets these variables. std::getenv returns null for an unset one, which neither
    // std::string nor the indexing below can take, so the child-only guard has to come first.
    const u32 records = static_cast<u32>(std::stoul(std::getenv("MOTION_RECORDS")));
    const bool selected = std::getenv("MOTION_SELECTED")[0] == '1';
    const bool all = std::getenv("ZYRN_OBJECT_MOTION_ALL")[0] == '1';
    SetVertexBuffer(records, 14, 7);
    ASSERT_TRUE(cache->RefreshGraphicsKey(*selection)) << Log();
    EXPECT_EQ(selection->object_motion, selected);
    EXPECT_EQ(selection->key.motion_target, selected ? 1u : 0u);
    // The motion target adds bit 7 to the colour target's bit 0, giving 0x81. The attachment count
    // runs up to the highest used slot, so it becomes 7 + 1 = 8 even though slots 1 to 6 are
    // empty.
    EXPECT_EQ(selection->key.mrt_mask, selected ? 0x81u : 0x1u);
    EXPECT_EQ(selection->key.num_color_attachments, selected ? 8u : 1u);
    const Shader::Info* vs = selection->infos[static_cast<u32>(SwStage::Vertex)];
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(selection->runtime_infos[static_cast<u32>(SwStage::Vertex)].vs_info.object_motion,
              selected);
    // The log tells the buffer's decision, before the switch that selects all.
    const std::string line =
        fmt::format("Motion select: vs {:016x} {}, buffers (size/stride): {}/16\n", VsHash,
                    selected && !all ? "ON " : "off", records * 16);
    // Repeats the draw unchanged so that a second log line would show up. With 54 records and the
    // switch for all on, the draw is selected, yet the expected line still reads "off" with a size
    // of 54 * 16 = 864.
    ASSERT_TRUE(cache->RefreshGraphicsKey(*selection));
    const std::string log = Log();
    const std::size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "once per shader and buffers";
}

// The inputs are environment variables, so every case runs in a child process with its own set of
// them.
TEST_F(ShaderProgramTest, ObjectMotionSelection) {
    struct Case {
        u32 records;
        bool all;
        bool selected;
    };
    // 54 records appear twice, off by themselves and on with the switch, so the last case shows
    // the switch deciding and not the buffer.
    const Case cases[] = {{48, false, true}, {54, false, false}, {7, false, false},
                          {54, true, true}};
    for (const Case& c : cases) {
        const auto child = ZyrnTest::RunTestInChild(
            "ShaderProgramChild.ObjectMotionSelection",
            {{"MOTION_RECORDS", std::to_string(c.records)},
             {"MOTION_SELECTED", c.selected ? "1" : "0"},
             {"ZYRN_MOTION_SELECT_LOG", "1"},
             {"ZYRN_OBJECT_MOTION_ALL", c.all ? "1" : "0"}});
        EXPECT_EQ(child.exit_code, 0) << c.records << " records\n" << child.output;
    }
}

// Compiles permutations 0 and 1 of the vertex shader with the dump switch as
// the parent set it.
TEST_F(ShaderProgramChild, Dumps) {
    ZYRN_CHILD_ONLY();
    Shader::Backend::Bindings first{};
    ASSERT_TRUE(std::get<1>(GetVs(first)));
    // The new format no longer fits permutation 0, so the next look-up compiles permutation 1 and
    // the parent can expect two sets of dumps.
    SetVertexBuffer(48, 10, 0);
    Shader::Backend::Bindings second{};
    ASSERT_TRUE(std::get<1>(GetVs(second)));
}

TEST_F(ShaderProgramTest, DumpsFollowTheSwitch) {
    struct Case {
        // Empty stands for a variable that is not set at all, as opposed to one set to a value
        // that means off.
        std::optional<std::string> value;
        bool dumps;
    };
    // The accepted values are case-sensitive: "t" turns dumps on, "T" does not.
    const Case cases[] = {{std::nullopt, false}, {"t", true},  {"1", true}, {"0", false},
                          {"n", false},          {"Y", false}, {"T", false}};
    for (const Case& c : cases) {
        // A new folder for each case keeps one case's dumps from being counted in the next; it has
        // to live until the files have been checked.
        ZyrnTest::TempDir dir;
        const auto child = ZyrnTest::RunTestInChild(
            "ShaderProgramChild.Dumps",
            {{"ZYRN_DUMP_SHADERS", c.value}, {"ZYRN_GPU_USER_DIR", dir.Path().string()}});
        ASSERT_EQ(child.exit_code, 0) << child.output;
        const fs::path dumps = dir.Path() / "shader" / "dumps";
        // Directory iteration has no fixed order, so the names go into a set, which can be
        // compared with the expected ones directly.
        std::set<std::string> names;
        if (fs::exists(dumps)) {
            for (const auto& entry : fs::directory_iterator(dumps)) {
                const std::string extension = entry.path().extension().string();
                // Files with other extensions are passed over and do not affect the comparison.
                if (extension == ".bin" || extension == ".spv") {
                    names.insert(entry.path().filename().string());
                }
            }
        }
        const std::string label = c.value.value_or("unset");
        if (!c.dumps) {
            // With dumps off, not even an empty folder may be created.
            EXPECT_FALSE(fs::exists(dumps)) << label;
            continue;
        }
        EXPECT_EQ(names, (std::set<std::string>{
                             "vs_0x0000000000001234_0.bin", "vs_0x0000000000001234_0.spv",
                             "vs_0x0000000000001234_1.bin", "vs_0x0000000000001234_1.spv"}))
            << label;
        // The .bin file holds the guest code itself, four bytes to a word.
        EXPECT_EQ(fs::file_size(dumps / "vs_0x0000000000001234_0.bin"), vs_code.size() * 4);
        for (const char* module : {"vs_0x0000000000001234_0.spv", "vs_0x0000000000001234_1.spv"}) {
            // Needs spirv-val on the search path: a missing tool gives a non-zero status just as
            // an invalid module does, and fails the check.
            const std::string command =
                fmt::format("spirv-val --target-env vulkan1.3 {} 2>&1", (dumps / module).string());
            EXPECT_EQ(std::system(command.c_str()), 0) << module;
        }
    }
}

// Compiles permutation 0 of the vertex shader with dumps on, where the
// parent made them unwritable; the log must hold DUMP_ERROR.
TEST_F(ShaderProgramChild, UnwritableDumps) {
    ZYRN_CHILD_ONLY();
    Shader::Backend::Bindings bindings{};
    ASSERT_TRUE(std::get<1>(GetVs(bindings))) << "the module is compiled all the same";
    EXPECT_NE(Log().find(std::getenv("DUMP_ERROR")), std::string::npos) << Log();
}

// Makes dumping fail at two points, creating the folder and writing a file. The child checks that
// the module is compiled regardless and that the matching message is in its log.
TEST_F(ShaderProgramTest, UnwritableDumpsAreLoggedAndSkipped) {
    struct Case {
        const char* what;
        // Receives a path whose parent exists but which does not exist itself, so each case
        // decides what stands there.
        void (*prepare)(const fs::path& dumps);
        const char* error;
    };
    const Case cases[] = {
        {"the dump folder is a file",
         [](const fs::path& dumps) { std::ofstream{dumps} << "not a folder"; },
         "Cannot create the dump folder"},
        {"the device is full",
         [](const fs::path& dumps) {
             fs::create_directories(dumps);
             // On Linux, /dev/full can be opened but fails every write for lack of space. The link
             // carries the exact name of permutation 0's code dump, so the dump is written through
             // it and the error arises at the write, not at the opening.
             fs::create_symlink("/dev/full", dumps / "vs_0x0000000000001234_0.bin");
         },
         "Failed to write to file at path="},
    };
    for (const Case& c : cases) {
        ZyrnTest::TempDir dir;
        const fs::path dumps = dir.Path() / "shader" / "dumps";
        // Creates the parent folder alone; making `dumps` here would keep the first case from
        // putting a file in its place.
        fs::create_directories(dumps.parent_path());
        c.prepare(dumps);
        const auto child = ZyrnTest::RunTestInChild(
            "ShaderProgramChild.UnwritableDumps",
            {{"ZYRN_DUMP_SHADERS", "t"},
             {"ZYRN_GPU_USER_DIR", dir.Path().string()},
             {"DUMP_ERROR", c.error}});
        EXPECT_EQ(child.exit_code, 0) << c.what << "\n" << child.output;
    }
}

} // namespace vk_shader_program_test
