// Pipeline look-up and asynchronous compilation on lavapipe: the key states of
// a draw driven through the worker pools, which the tests hold and drain with
// tasks of their own (never with sleeps); the prepared-draw road; failures;
// the shader capture and compile tasks, their publication, the pool
// recycler, the final stop and the statistics line. Every module a test
// creates passes spirv-val.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "shim/zyrn_settings.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"
#include "video_core/renderer_vulkan/vk_shader_compilation.h"
#include "video_core/renderer_vulkan/vk_shader_program.h"
#include "video_core/renderer_vulkan/vk_stage_specialization.h"
#include "vk_shader_program_fixture.h"

namespace {

using namespace ZyrnTest;

// The slots are the software stage's number used as an array index. The selection's infos and
// runtime_infos, a pipeline's infos and the key's stage_hashes are all read with it.
constexpr u32 VertexSlot = static_cast<u32>(SwStage::Vertex);
constexpr u32 FragmentSlot = static_cast<u32>(SwStage::Fragment);

// Writes the words to a file named after the process id and judges the module by spirv-val's exit
// status. Parallel test processes therefore keep apart, but calls within one process share the
// path and must not overlap. A file that cannot be opened, or a shell that cannot find spirv-val,
// gives false just as an invalid module does.
bool PassesSpirvVal(const std::vector<u32>& words) {
    const std::string path = fmt::format("/tmp/zyrn_lookup_{}.spv", ::getpid());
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

// Driver entry points replaced while a test lives: module creation and
// pipeline creation can be held (module creation from the `hold_from`-th call
// on, except the `pass`-th) or made to throw, and cache merges are counted or
// failed. Every module's SPIR-V is kept for spirv-val.
class DriverHooks {
public:
    // The whole dispatcher is copied into `saved` before an entry is replaced, because the
    // replacements forward to it. They are static functions with Vulkan's signatures and can reach
    // the object only through the `hooks` pointer, so a single DriverHooks may live at a time.
    DriverHooks() : saved{VULKAN_HPP_DEFAULT_DISPATCHER} {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        hooks = this;
        d.vkCreateShaderModule = CreateModule;
        d.vkCreateGraphicsPipelines = CreateGraphics;
        d.vkCreateComputePipelines = CreateCompute;
        d.vkMergePipelineCaches = Merge;
        d.vkDestroyShaderModule = DestroyModule;
        d.vkDestroyPipeline = DestroyPipeline;
    }
    // Release comes first so that a module creation still held can return. Putting the whole table
    // back also undoes entries a test overwrote itself. The replacements read `hooks` without a
    // null check, some of them after a wait, so no worker may still be inside one here: the cache
    // has to be gone already.
    ~DriverHooks() {
        Release();
        VULKAN_HPP_DEFAULT_DISPATCHER = saved;
        hooks = nullptr;
    }
    DriverHooks(const DriverHooks&) = delete;
    DriverHooks& operator=(const DriverHooks&) = delete;

    // Module creations numbered 1, 2, ... block until Release when their
    // number is in `numbers`.
    void HoldModules(std::vector<u32> numbers) {
        const std::scoped_lock lock{mutex};
        held_numbers = std::move(numbers);
    }
    void Release() {
        // A promise can be fulfilled once and a second set_value would throw, hence the flag;
        // tests and the destructor may both call this. The future stays ready afterwards, so
        // numbers given to HoldModules after a Release no longer block anything.
        const std::scoped_lock lock{mutex};
        if (!released) {
            released = true;
            open.set_value();
        }
    }
    // Blocks until `count` module creations have begun.
    void WaitEntered(u32 count) {
        std::unique_lock lock{mutex};
        entered_cv.wait(lock, [&] { return entered >= count; });
    }
    // Returns a copy made under the lock, since workers may append to the list while a test walks
    // through it.
    std::vector<std::vector<u32>> Modules() {
        const std::scoped_lock lock{mutex};
        return modules;
    }

    // A plain bool that the pipeline hooks read on whichever thread builds. The tests change it
    // before the draw that queues a build and again after a Drain, so no build runs while it
    // changes.
    bool throw_on_pipeline = false;
    VkResult merge_result = VK_SUCCESS;
    std::vector<std::pair<VkPipelineCache, u32>> merges; // destination, source count
    // Objects made and freed while the hooks are in place.
    std::atomic<u32> pipelines_created{0};
    std::atomic<u32> modules_destroyed{0};
    std::atomic<u32> pipelines_destroyed{0};

private:
    static VKAPI_ATTR VkResult VKAPI_CALL CreateModule(VkDevice device,
                                                       const VkShaderModuleCreateInfo* info,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkShaderModule* module) {
        // The future is picked under the lock but waited on outside it. Waiting with the mutex
        // held would stop the other module creations and also Release, which needs the same mutex
        // to open the way.
        std::shared_future<void> wait;
        {
            const std::scoped_lock lock{hooks->mutex};
            // Numbers start at 1 and follow the order in which calls enter, held or not. They run
            // on for the life of the hooks, across caches, so a test that creates a second cache
            // has to count on from the modules already made.
            const u32 number = ++hooks->entered;
            hooks->entered_cv.notify_all();
            // codeSize is in bytes while pCode points at 32-bit words, hence the division by 4.
            // The words are copied because they belong to the caller, whereas the tests validate
            // them later, in some cases after the cache is destroyed.
            hooks->modules.emplace_back(info->pCode, info->pCode + info->codeSize / 4);
            if (std::find(hooks->held_numbers.begin(), hooks->held_numbers.end(), number) !=
                hooks->held_numbers.end()) {
                wait = hooks->opened;
            }
        }
        if (wait.valid()) {
            wait.wait();
        }
        return hooks->saved.vkCreateShaderModule(device, info, allocator, module);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL
    CreateGraphics(VkDevice device, VkPipelineCache cache, u32 count,
                   const VkGraphicsPipelineCreateInfo* infos,
                   const VkAllocationCallbacks* allocator, VkPipeline* pipelines) {
        // Throws instead of returning an error code, so the text travels up to the code that logs
        // the failure, and the tests can search the log for exactly this message.
        if (hooks->throw_on_pipeline) {
            throw std::runtime_error("driver refused the pipeline");
        }
        const VkResult result = hooks->saved.vkCreateGraphicsPipelines(device, cache, count, infos,
                                                                       allocator, pipelines);
        if (result == VK_SUCCESS) {
            hooks->pipelines_created += count;
        }
        return result;
    }
    static VKAPI_ATTR VkResult VKAPI_CALL
    CreateCompute(VkDevice device, VkPipelineCache cache, u32 count,
                  const VkComputePipelineCreateInfo* infos,
                  const VkAllocationCallbacks* allocator, VkPipeline* pipelines) {
        if (hooks->throw_on_pipeline) {
            throw std::runtime_error("driver refused the pipeline");
        }
        // Compute pipelines are not added to pipelines_created, whereas DestroyPipeline counts
        // every non-null handle. The two counters can be compared only in a test that makes no
        // compute pipeline.
        return hooks->saved.vkCreateComputePipelines(device, cache, count, infos, allocator,
                                                     pipelines);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL Merge(VkDevice device, VkPipelineCache destination,
                                                u32 count, const VkPipelineCache* sources) {
        // Recorded before the forced failure is looked at, so a merge that fails still counts as
        // attempted.
        hooks->merges.emplace_back(destination, count);
        if (hooks->merge_result != VK_SUCCESS) {
            return hooks->merge_result;
        }
        return hooks->saved.vkMergePipelineCaches(device, destination, count, sources);
    }

    static VKAPI_ATTR void VKAPI_CALL DestroyModule(VkDevice device, VkShaderModule module,
                                                    const VkAllocationCallbacks* allocator) {
        // Vulkan lets a null handle be destroyed and ignores it. Such calls are passed on but not
        // counted, which keeps the counter equal to the real modules freed.
        if (module != VK_NULL_HANDLE) {
            ++hooks->modules_destroyed;
        }
        hooks->saved.vkDestroyShaderModule(device, module, allocator);
    }
    static VKAPI_ATTR void VKAPI_CALL DestroyPipeline(VkDevice device, VkPipeline pipeline,
                                                      const VkAllocationCallbacks* allocator) {
        if (pipeline != VK_NULL_HANDLE) {
            ++hooks->pipelines_destroyed;
        }
        hooks->saved.vkDestroyPipeline(device, pipeline, allocator);
    }

    static inline DriverHooks* hooks = nullptr;
    vk::DispatchLoaderDynamic saved;
    std::mutex mutex;
    std::condition_variable entered_cv;
    std::promise<void> open;
    // Initialised from `open`, so it has to stay declared after it: members are initialised in
    // declaration order.
    std::shared_future<void> opened = open.get_future().share();
    std::vector<u32> held_numbers;
    bool released = false;
    u32 entered = 0;
    std::vector<std::vector<u32>> modules;
};

// Occupies every worker of `pool` until Release: tasks queued meanwhile wait.
class PoolGate {
public:
    explicit PoolGate(Vulkan::AsyncCompiler& pool) {
        // One blocking task is queued per worker, and a worker stuck in one cannot take a second,
        // so the latch reaches zero only when all workers are occupied. Every Enqueue has to be
        // accepted, as a refused task would leave the constructor waiting. The latch is shared
        // because a task may still be inside count_down when the constructor returns.
        auto started = std::make_shared<std::latch>(pool.NumWorkers());
        // The tasks hold their own copy of the shared future and never touch the gate, so they may
        // still be finishing after it is destroyed. The gate in turn keeps no reference to the
        // pool and may outlive it.
        const std::shared_future<void> wait = opened;
        for (u32 i = 0; i < pool.NumWorkers(); ++i) {
            EXPECT_TRUE(pool.Enqueue(
                [started, wait] {
                    started->count_down();
                    wait.wait();
                },
                true));
        }
        started->wait();
    }
    ~PoolGate() {
        // Opens the gate without waiting for the workers. Tasks queued behind it may still be
        // running when the scope ends, which is why tests follow with a Drain or a waiting
        // publication.
        Release();
    }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;

    void Release() {
        if (!released) {
            released = true;
            open.set_value();
        }
    }

private:
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    bool released = false;
};

// Returns once every task queued on `pool` before the call has finished:
// one task per worker must run at the same time, so each worker has left
// whatever it took before.
void Drain(Vulkan::AsyncCompiler& pool) {
    const u32 workers = pool.NumWorkers();
    // The extra count is the caller. With 4 workers the latch starts at 5: four tasks arrive and
    // block, and the caller's own arrival lets all go. The pool must not be held by a PoolGate on
    // the same thread, since the tasks would never start and the meeting would never complete.
    // Shared ownership keeps the latch alive for a worker still leaving it.
    auto meet = std::make_shared<std::latch>(workers + 1);
    for (u32 i = 0; i < workers; ++i) {
        // A full queue empties as the workers run: offer the task until taken.
        while (!pool.Enqueue([meet] { meet->arrive_and_wait(); }, false)) {
            std::this_thread::yield();
        }
    }
    meet->arrive_and_wait();
}

// Fills the queues of a held pool: true when it then refuses more.
bool FillQueue(Vulkan::AsyncCompiler& pool) {
    // The loop ends only because the workers are held. Running workers would keep taking the empty
    // tasks and making room.
    while (pool.Enqueue([] {}, false)) {
    }
    // Pins the queue's depth at 64. Tasks the workers have already taken, such as the gate's, are
    // not part of the number. A changed depth makes this false and stops the calling test at its
    // ASSERT_TRUE.
    return pool.QueuedTasks() == 64;
}

// Counts matches from left to right, resuming one character after the start of the last match, so
// overlapping ones count too: \"aa\" is found twice in \"aaa\". The log lines searched here do not
// overlap themselves.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class PipelineLookupTest : public ShaderProgramTest {
protected:
    void SetUp() override {
        ShaderProgramTest::SetUp();
        // GTEST_SKIP in the base class leaves only the base's SetUp, so the skip has to be tested
        // again before the cache and the registers are used.
        if (IsSkipped()) {
            return;
        }
        cache->GetSelection().regs = regs.get();
        // One RGBA8 colour target written by the pixel shader.
        Reg(CbColorControl) = 1u << 4;
        Reg(CbColor0Base) = 0x100;
        Reg(CbColor0Base + 4) = 10u << 2;
        Reg(CbTargetMask) = 0xF;
        // Pipelines look for their binaries under the game's serial.
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->serial = "CUSA00001";
        game->initialized = true;
        hooks = std::make_unique<DriverHooks>();
    }
    void TearDown() override {
        // The order matters. Destroying the cache waits for its workers and frees its modules and
        // pipelines, all through the replaced entry points, so the hooks must outlive it. They are
        // then removed while the dispatcher still belongs to the device the base class tears down.
        cache.reset();
        hooks.reset();
        ShaderProgramTest::TearDown();
    }

    static void SetAsync(bool on) {
        // The setting is shared by the whole process and nothing here puts it back, so a test that
        // depends on it sets it first.
        ZyrnSettings::Get()->async_shaders.store(on);
    }
    Vulkan::GraphicsPipeline* Draw(const Vulkan::PreparedDraw* prepared = nullptr) {
        return cache->GetGraphicsPipeline({}, prepared);
    }
    Vulkan::AsyncCompiler& CompilePool() {
        return cache->CompilePool();
    }
    // The draw's programs compiled on this thread, its pipeline not built.
    void CompileStagesInline() {
        // With the workers' road off, RefreshGraphicsKey compiles missing stages before it returns
        // and fills the selection's key. The setting is left on afterwards, so the next Draw has
        // its programs at hand and queues the pipeline alone. A caller wanting the inline road
        // must call SetAsync(false) after this, not before.
        SetAsync(false);
        ASSERT_TRUE(cache->RefreshGraphicsKey(cache->GetSelection())) << Log();
        SetAsync(true);
    }
    void ExpectModulesValid() {
        for (const std::vector<u32>& module : hooks->Modules()) {
            EXPECT_TRUE(PassesSpirvVal(module));
        }
    }

    // A cache of its own for a test that needs a fresh one.
    void RecreateCache() {
        // The old cache is destroyed before the new one is made, so its workers have stopped and
        // the two never exist together. The selection belongs to the cache, which is why the
        // registers have to be attached again.
        cache.reset();
        cache = std::make_unique<Vulkan::PipelineCache>(GetInstance(), *scheduler,
                                                        liverpool.get(), 16);
        cache->GetSelection().regs = regs.get();
    }

    // Installed after the device set the dispatcher up.
    std::unique_ptr<DriverHooks> hooks;
};

TEST_F(PipelineLookupTest, AsyncDrawIsSkippedUntilItsPipelineIsPublished) {
    SetAsync(true);
    // The counters are global and keep growing from test to test, so the tests compare differences
    // with a value taken at the start.
    const u32 pending = Vulkan::g_zyrn_pending_draws;
    const u32 compiles = Vulkan::g_zyrn_compiles;

    // The stages are resolved pixel first: one is queued per draw.
    EXPECT_EQ(Draw(), nullptr) << "the pixel shader is queued";
    Drain(CompilePool());
    EXPECT_EQ(Draw(), nullptr) << "the vertex shader is queued";
    Drain(CompilePool());
    {
        // With the workers held, the pipeline queued by the first draw cannot be finished before
        // the second one looks it up, so the second is sure to meet it in flight.
        PoolGate gate{CompilePool()};
        EXPECT_EQ(Draw(), nullptr) << "the pipeline is queued";
        EXPECT_EQ(Draw(), nullptr) << "in flight";
    }
    // One for each draw so far: pixel shader queued, vertex shader queued, pipeline queued,
    // pipeline in flight. The draws that find the published pipeline add nothing.
    EXPECT_EQ(Vulkan::g_zyrn_pending_draws - pending, 4u);
    Drain(CompilePool());
    Vulkan::GraphicsPipeline* pipeline = Draw();
    ASSERT_NE(pipeline, nullptr) << Log();
    EXPECT_EQ(Vulkan::g_zyrn_pending_draws - pending, 4u);
    EXPECT_EQ(Draw(), pipeline);
    EXPECT_EQ(cache->GetPreparedDraw(), nullptr);
    EXPECT_EQ(Vulkan::g_zyrn_compiles, compiles) << "nothing compiled on this thread";

    // The published pipeline describes its stages with the programs' own
    // descriptions, not the build's private copies.
    const Vulkan::PipelineSelection& sel = cache->GetSelection();
    EXPECT_EQ(pipeline->infos[VertexSlot], sel.infos[VertexSlot]);
    EXPECT_EQ(pipeline->infos[FragmentSlot], sel.infos[FragmentSlot]);
    EXPECT_EQ(pipeline->GetKey(), sel.key);

    // The worker caches were seeded from the main cache once.
    ASSERT_EQ(hooks->merges.size(), cache->NumWorkerCaches());
    for (const auto& [destination, sources] : hooks->merges) {
        EXPECT_EQ(sources, 1u);
    }
    EXPECT_EQ(hooks->Modules().size(), 2u);
    ExpectModulesValid();
}

TEST_F(PipelineLookupTest, ComputeAndTessellationCompileOnTheCallingThread) {
    SetAsync(true);
    // A vertex program asked for with the hull stage on.
    Reg(VgtShaderStagesEn) = 1u << 2;
    const u32 compiles = Vulkan::g_zyrn_compiles;
    Shader::Backend::Bindings bindings{};
    EXPECT_TRUE(std::get<1>(GetVs(bindings))) << Log();
    EXPECT_EQ(Vulkan::g_zyrn_compiles - compiles, 1u);
    Reg(VgtShaderStagesEn) = 0;

    LoadComputeProgram(ZyrnTest::AssembleGcn("s_endpgm"), 0xC0C0);
    Vulkan::ComputePipeline* pipeline = cache->GetComputePipeline();
    ASSERT_NE(pipeline, nullptr) << Log();
    EXPECT_EQ(pipeline->GetKey().value, PermutationHash(0xC0C0, 0));
    // Counted from the start of the test: 1 for the vertex program above, 1 for the compute module
    // and 1 for the compute pipeline. The second look-up below is served from the cache and leaves
    // the total at 3.
    EXPECT_EQ(Vulkan::g_zyrn_compiles - compiles, 3u) << "module and pipeline";
    EXPECT_EQ(cache->GetComputePipeline(), pipeline);
    EXPECT_EQ(Vulkan::g_zyrn_compiles - compiles, 3u);
    EXPECT_NE(Log().find(fmt::format("Compiling compute pipeline {:#x}",
                                     PermutationHash(0xC0C0, 0))),
              std::string::npos);
    ExpectModulesValid();
}

// GetProgram on the workers' road: a program and each further permutation
// are queued once, missed while in flight and served once published.
TEST_F(PipelineLookupTest, ProgramsAndPermutationsAreQueuedOnceAndServedOncePublished) {
    SetAsync(true);
    const u32 compiles = Vulkan::g_zyrn_compiles;
    // GetVs takes the bindings by reference, so each look-up gets fresh ones. Reusing them could
    // carry over what an earlier look-up left and change the state being looked up.
    const auto vs = [&] {
        Shader::Backend::Bindings bindings{};
        return GetVs(bindings);
    };
    // The two vertex buffer formats lead to two specializations of one program: (14, 7) comes
    // first and becomes permutation 0, (10, 0) becomes permutation 1. The numbering follows the
    // order of first use, so swapping the rows would swap the formats' hashes.
    for (const auto& [dfmt, nfmt, permutation] :
         {std::tuple{14u, 7u, 0u}, std::tuple{10u, 0u, 1u}}) {
        SetVertexBuffer(48, dfmt, nfmt);
        const u64 captured = Vulkan::g_zyrn_capture_ns;
        EXPECT_EQ(std::get<0>(vs()), nullptr) << "queued";
        // The capture runs on the calling thread while the program is being queued, so a growing
        // capture time shows that something was queued, and an unchanged one at the next look-up
        // shows that nothing was queued twice.
        EXPECT_GT(Vulkan::g_zyrn_capture_ns, captured);
        const u64 queued = Vulkan::g_zyrn_capture_ns;
        EXPECT_EQ(std::get<0>(vs()), nullptr) << "in flight";
        EXPECT_EQ(Vulkan::g_zyrn_capture_ns, queued) << "not queued twice";
        cache->PublishShaders(true);
        const auto [info, module, fetch, hash] = vs();
        ASSERT_NE(info, nullptr) << Log();
        EXPECT_TRUE(module);
        EXPECT_EQ(hash, PermutationHash(VsHash, permutation));
    }
    SetVertexBuffer(48, 14, 7);
    EXPECT_EQ(std::get<3>(vs()), PermutationHash(VsHash, 0)) << "the first state again";
    EXPECT_EQ(Vulkan::g_zyrn_compiles, compiles) << "nothing compiled on this thread";
    ExpectModulesValid();
}

// Inline look-ups of a program in flight wait for it and take what it built.
TEST_F(PipelineLookupTest, TheCallingThreadWaitsForAProgramInFlight) {
    SetAsync(true);
    Shader::Backend::Bindings queued{};
    EXPECT_EQ(std::get<0>(GetVs(queued)), nullptr);
    // Switched while the program queued above is still unpublished. The inline look-up then has to
    // wait for the worker's result instead of compiling a second copy, which is why the compile
    // count stays put and the wait time grows.
    SetAsync(false);
    const u32 compiles = Vulkan::g_zyrn_compiles;
    const u64 waited = Vulkan::g_zyrn_compile_wait_ns;
    Shader::Backend::Bindings bindings{};
    const auto [info, module, fetch, hash] = GetVs(bindings);
    ASSERT_NE(info, nullptr) << Log();
    EXPECT_EQ(hash, PermutationHash(VsHash, 0));
    EXPECT_EQ(Vulkan::g_zyrn_compiles, compiles) << "the workers' module is used";
    EXPECT_GT(Vulkan::g_zyrn_compile_wait_ns, waited);
    ExpectModulesValid();
}

// A first compilation the full compile pool refused leaves an empty program:
// the next asynchronous look-up queues it again, an inline one compiles it.
TEST_F(PipelineLookupTest, ARefusedFirstCompilationIsTriedAgain) {
    for (const bool async_retry : {true, false}) {
        SCOPED_TRACE(async_retry ? "asynchronous retry" : "inline retry");
        RecreateCache();
        SetAsync(true);
        {
            // The gate and the filler tasks leave no room, so the look-up creates the program but
            // cannot queue its compilation. Leaving the scope opens the gate, and the Drain after
            // it empties the queue so that a retry can be accepted.
            PoolGate gate{CompilePool()};
            ASSERT_TRUE(FillQueue(CompilePool()));
            Shader::Backend::Bindings refused{};
            EXPECT_EQ(std::get<0>(GetVs(refused)), nullptr);
        }
        Drain(CompilePool());
        SetAsync(async_retry);
        const u32 compiles = Vulkan::g_zyrn_compiles;
        Shader::Backend::Bindings retry{};
        const bool found = std::get<0>(GetVs(retry)) != nullptr;
        // The asynchronous retry only queues, so it finds nothing yet and compiles nothing on this
        // thread. The inline retry returns its module at once and counts one compile. After the
        // publication both rounds must find the program.
        EXPECT_EQ(found, !async_retry);
        EXPECT_EQ(Vulkan::g_zyrn_compiles - compiles, async_retry ? 0u : 1u);
        cache->PublishShaders(true);
        Shader::Backend::Bindings again{};
        EXPECT_NE(std::get<0>(GetVs(again)), nullptr) << Log();
    }
    ExpectModulesValid();
}

// A program whose first compilation failed, and a permutation whose
// compilation failed, keep missing on both roads and are never tried again.
TEST_F(PipelineLookupTest, FailedProgramsAndPermutationsAreNeverTriedAgain) {
    SetAsync(true);
    const auto bad = [&] {
        Shader::Backend::Bindings bindings{};
        return std::get<0>(cache->GetProgram(*selection, HwStage::Vertex, SwStage::Vertex,
                                             Params(VsProgram, BadCode, BadHash, 3), bindings));
    };
    const auto vs = [&] {
        Shader::Backend::Bindings bindings{};
        return std::get<0>(GetVs(bindings));
    };
    EXPECT_EQ(bad(), nullptr) << "its capture fails";
    EXPECT_EQ(vs(), nullptr) << "queued";
    cache->PublishShaders(true);
    ASSERT_NE(vs(), nullptr) << Log();

    // Permutation 1 fails inside the driver.
    SetVertexBuffer(48, 10, 0);
    // A reference into the live dispatcher. The value saved from it is the hook's CreateModule,
    // not the driver's function, so the hooks are back in force once it is restored.
    auto& create_module = VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateShaderModule;
    const auto saved = create_module;
    create_module = [](VkDevice, const VkShaderModuleCreateInfo*, const VkAllocationCallbacks*,
                       VkShaderModule*) -> VkResult { throw std::runtime_error("module refused"); };
    EXPECT_EQ(vs(), nullptr);
    // Waits for the worker, so the throwing entry has been called by the time the old one is put
    // back. Restoring it earlier could let permutation 1 compile successfully.
    cache->PublishShaders(true);
    create_module = saved;

    // Taken after both failures have been recorded. From here on neither counter may move,
    // whichever road the look-ups take.
    const u64 captured = Vulkan::g_zyrn_capture_ns;
    const u32 compiles = Vulkan::g_zyrn_compiles;
    for (const bool async : {true, false}) {
        SetAsync(async);
        EXPECT_EQ(bad(), nullptr);
        EXPECT_EQ(vs(), nullptr);
    }
    EXPECT_EQ(Vulkan::g_zyrn_capture_ns, captured) << "nothing queued again";
    EXPECT_EQ(Vulkan::g_zyrn_compiles, compiles) << "nothing compiled inline";
    SetVertexBuffer(48, 14, 7);
    EXPECT_NE(vs(), nullptr) << "permutation 0 still serves";
    const std::string log = Log();
    // The bad program was looked up three times, once at the start and once on each road, yet its
    // failure is logged once because the later look-ups never reach the capture.
    EXPECT_EQ(Count(log, fmt::format("zyrn: shader {:#x}/0 capture failed:", BadHash)), 1u)
        << log;
    EXPECT_EQ(Count(log, fmt::format("zyrn: shader {:#x}/1 compilation failed: module refused",
                                     VsHash)),
              1u)
        << log;
}

// A geometry draw: the export program plays the vertex stage, the geometry
// program its own, the copy shader in the vertex block feeds the geometry
// stage's runtime info.
TEST_F(PipelineLookupTest, GeometryDrawResolvesItsStagesFromTheirBlocks) {
    constexpr u32 EsProgram = 0x2CC8;
    constexpr u32 GsProgram = 0x2C88;
    constexpr u64 EsCode = GuestArea + 0x8000;
    constexpr u64 GsCode = GuestArea + 0x9000;
    constexpr u64 CopyCode = GuestArea + 0xA000;
    constexpr u64 EsHash = 0xE5;
    constexpr u64 GsHash = 0x65;
    constexpr u64 CopyHash = 0xC0B7;
    const std::vector<u32> end = ZyrnTest::AssembleGcn("s_endpgm");
    // The export and geometry programs share the same words and are told apart by their hashes
    // alone, which the key is checked for below.
    Place(EsCode, end, EsHash);
    Place(GsCode, end, GsHash);
    // A copy shader leads with its length instruction.
    Place(CopyCode, ZyrnTest::AssembleGcn("s_mov_b32 vcc_hi, 0x1234\ns_endpgm"), CopyHash);
    PointStage(EsProgram, EsCode, 0);
    PointStage(GsProgram, GsCode, 0);
    // The vertex block now points at the copy shader instead of the fixture's vertex program. Its
    // hash must appear in the geometry stage's runtime info and not among the key's stage hashes.
    PointStage(VsProgram, CopyCode, 0);
    Reg(VgtShaderStagesEn) = 0xB0;
    Reg(0xA2CE) = 3; // VGT_GS_MAX_VERT_OUT
    Reg(0xA29B) = 2; // VGT_GS_OUT_PRIM_TYPE: triangle strip
    Reg(0xC242) = 4; // VGT_PRIMITIVE_TYPE: triangle list
    Reg(0xA2AB) = 4; // VGT_ESGS_RING_ITEMSIZE, dwords per input vertex
    Reg(0xA2D7) = 4; // VGT_GS_VERT_ITEMSIZE, dwords per output vertex
    SetAsync(false);

    Vulkan::PipelineSelection& sel = cache->GetSelection();
    const u32 compiles = Vulkan::g_zyrn_compiles;
    ASSERT_TRUE(cache->RefreshGraphicsKey(sel)) << Log();
    // Export, geometry and pixel program. The copy shader is not compiled as a program of its own
    // and adds nothing.
    EXPECT_EQ(Vulkan::g_zyrn_compiles - compiles, 3u);
    EXPECT_EQ(sel.key.stage_hashes[VertexSlot], PermutationHash(EsHash, 0));
    EXPECT_EQ(sel.key.stage_hashes[static_cast<u32>(SwStage::Geometry)],
              PermutationHash(GsHash, 0));
    EXPECT_EQ(sel.key.stage_hashes[FragmentSlot], PermutationHash(PsHash, 0));
    ASSERT_NE(sel.infos[VertexSlot], nullptr);
    EXPECT_EQ(sel.infos[VertexSlot]->hw_stage, HwStage::Export);
    const Shader::RuntimeInfo& gs = sel.runtime_infos[static_cast<u32>(SwStage::Geometry)];
    EXPECT_EQ(gs.gs_info.copy_shader_hash, CopyHash);
    EXPECT_EQ(gs.gs_info.max_vertices_out, 3u);
    EXPECT_NE(Draw(), nullptr) << Log();
    ExpectModulesValid();
}

// A tessellation draw: the local program plays the vertex stage, the hull
// program its own and the vertex program the domain stage; hull and domain
// reach their control points through the tessellation constants.
TEST_F(PipelineLookupTest, TessellationDrawResolvesItsStagesFromTheirBlocks) {
    constexpr u32 HsProgram = 0x2D08;
    constexpr u32 LsProgram = 0x2D48;
    constexpr u64 LsCode = GuestArea + 0x8000;
    constexpr u64 HsCode = GuestArea + 0x9000;
    constexpr u64 DsCode = GuestArea + 0xA000;
    constexpr u64 Constants = GuestArea + 0xC000;
    constexpr u64 LsHash = 0x15;
    constexpr u64 HsHash = 0x45;
    constexpr u64 DsHash = 0xD5;
    // Each reads the output control point base (word 3) of the constants
    // through the V# in its user data 0-3.
    const std::vector<u32> hull = ZyrnTest::AssembleGcn("s_buffer_load_dword s8, s[0:3], 0x3\n"
                                                        "s_buffer_load_dword s9, s[0:3], 0x1\n"
                                                        "s_waitcnt lgkmcnt(0)\n"
                                                        "v_bfe_u32 v2, v1, 8, 5\n"
                                                        "v_mul_lo_u32 v2, v2, s9\n"
                                                        "v_add_i32 v2, vcc, s8, v2\n"
                                                        "v_mov_b32 v3, 1.0\n"
                                                        "ds_write_b32 v2, v3\n"
                                                        "s_endpgm");
    const std::vector<u32> domain = ZyrnTest::AssembleGcn("s_buffer_load_dword s8, s[0:3], 0x3\n"
                                                          "s_waitcnt lgkmcnt(0)\n"
                                                          "v_mov_b32 v4, s8\n"
                                                          "ds_read_b32 v5, v4\n"
                                                          "s_waitcnt lgkmcnt(0)\n"
                                                          "exp pos0 v0, v1, v5, v5 done\n"
                                                          "s_endpgm");
    Place(LsCode, ZyrnTest::AssembleGcn("s_endpgm"), LsHash);
    Place(HsCode, hull, HsHash);
    Place(DsCode, domain, DsHash);
    // The hull program loads word 3 (48) as the base and word 1 (16) as the stride, and takes the
    // control point number from the 5 bits of v1 starting at bit 8. Control point 2 is therefore
    // written at 2 * 16 + 48 = 80. The domain program reads back from the base, 48. Nine words
    // make the 36 bytes given to the V# below.
    const std::array<u32, 9> constants{16, 16, 1, 48, 96, 0, 0, 0, 0};
    std::memcpy(reinterpret_cast<void*>(Constants), constants.data(), sizeof(constants));
    const auto sharp = BufferWords(Constants, 0, 36, 4, 4);
    for (const auto& [block, address] : {std::pair{LsProgram, LsCode},
                                         std::pair{HsProgram, HsCode},
                                         std::pair{VsProgram, DsCode}}) {
        // Each of the three blocks gets the same V# in user data 0-3, which begin 4 registers
        // after the start of the block. The copy relies on those registers lying next to each
        // other.
        PointStage(block, address, 4);
        std::copy(sharp.begin(), sharp.end(), &Reg(block + 4));
    }
    Reg(VgtShaderStagesEn) = 0x45;
    Reg(0xA2D6) = 3u << 8 | 3u << 14; // VGT_LS_HS_CONFIG: 3 control points in and out
    Reg(0xA2DB) = 1 | 2u << 5;        // VGT_TF_PARAM: triangles, clockwise
    Reg(0xC242) = 9;                  // VGT_PRIMITIVE_TYPE: patches
    SetAsync(true);

    Vulkan::PipelineSelection& sel = cache->GetSelection();
    const u32 compiles = Vulkan::g_zyrn_compiles;
    ASSERT_TRUE(cache->RefreshGraphicsKey(sel)) << Log();
    // Local, hull, domain and pixel program. The asynchronous road is on, so this shows that a
    // tessellation draw does not leave even its pixel shader to the workers.
    EXPECT_EQ(Vulkan::g_zyrn_compiles - compiles, 4u) << "every stage inline";
    EXPECT_EQ(sel.key.stage_hashes[VertexSlot], PermutationHash(LsHash, 0));
    EXPECT_EQ(sel.key.stage_hashes[static_cast<u32>(SwStage::TessellationControl)],
              PermutationHash(HsHash, 0));
    EXPECT_EQ(sel.key.stage_hashes[static_cast<u32>(SwStage::TessellationEval)],
              PermutationHash(DsHash, 0));
    EXPECT_EQ(sel.key.patch_control_points, 3u);
    ASSERT_NE(sel.infos[VertexSlot], nullptr);
    EXPECT_EQ(sel.infos[VertexSlot]->hw_stage, HwStage::Local);
    EXPECT_EQ(sel.runtime_infos[VertexSlot].ls_info.ls_stride, 16u);
    // With the setting still on, a first draw that already returns a pipeline means the pipeline
    // was built on this thread as well.
    EXPECT_NE(Draw(), nullptr) << Log();
    ExpectModulesValid();
}

TEST_F(PipelineLookupTest, PreparedDrawIsUsedOnlyWhileItMatches) {
    SetAsync(false);
    Vulkan::GraphicsPipeline* pipeline = Draw();
    ASSERT_NE(pipeline, nullptr) << Log();
    const Vulkan::PipelineSelection& sel = cache->GetSelection();

    // What a preparation worker would have recorded for this draw.
    auto prepared = std::make_unique<Vulkan::PreparedDraw>();
    // Owns the user data the prepared stages point at. Growing the outer vector moves the inner
    // ones, and a moved vector keeps its heap buffer, so pointers taken in earlier rounds stay
    // valid. The inner vectors must not be resized afterwards.
    std::vector<std::vector<u32>> flat;
    prepared->status = Vulkan::PreparedDraw::Ready;
    prepared->hash = liverpool->RegisterHash();
    prepared->key = sel.key;
    // The order fixes the stage indices the cases below rely on: stages[0] is the vertex stage and
    // stages[1] the pixel stage, and `flat` is filled in step with them.
    for (const auto& [slot, stage, block, address, hash] :
         {std::tuple{VertexSlot, HwStage::Vertex, VsProgram, VsCode, VsHash},
          std::tuple{FragmentSlot, HwStage::Fragment, PsProgram, PsCode, PsHash}}) {
        auto* info = const_cast<Shader::Info*>(sel.infos[slot]);
        flat.push_back(info->flat_user_data);
        prepared->stages[prepared->num_stages++] = {
            info, hash, static_cast<u32>(stage), address, flat.back().data(),
            static_cast<u32>(flat.back().size())};
    }
    EXPECT_EQ(Draw(prepared.get()), pipeline);
    EXPECT_EQ(cache->GetPreparedDraw(), prepared.get());

    using Flat = std::vector<std::vector<u32>>;
    struct Case {
        const char* change;
        void (*apply)(Vulkan::PreparedDraw&, Flat&);
    };
    // Each case spoils one thing in an otherwise matching record, so a check that went missing
    // from the comparison shows up under its own name.
    const Case cases[] = {
        {"register hash", [](Vulkan::PreparedDraw& p, Flat&) { ++p.hash; }},
        {"flattened user data", [](Vulkan::PreparedDraw&, Flat& f) { f[0][0] ^= 1; }},
        {"not ready", [](Vulkan::PreparedDraw& p, Flat&) { p.status = 0; }},
        {"shader hash", [](Vulkan::PreparedDraw& p, Flat&) { ++p.stages[1].shader_hash; }},
        {"code address", [](Vulkan::PreparedDraw& p, Flat&) { p.stages[0].pgm_base += 256; }},
        {"hardware stage", [](Vulkan::PreparedDraw& p, Flat&) { p.stages[0].stage = 6; }},
    };
    for (const Case& c : cases) {
        // Copying the record copies its pointers, which still lead to `flat`. They are turned to
        // this round's own copy so that a case that edits the user data leaves the original record
        // intact for the next case.
        Vulkan::PreparedDraw changed = *prepared;
        std::vector<std::vector<u32>> changed_flat = flat;
        changed.stages[0].flat_ud = changed_flat[0].data();
        changed.stages[1].flat_ud = changed_flat[1].data();
        c.apply(changed, changed_flat);
        EXPECT_EQ(cache->TryPreparedPipeline(changed), nullptr) << c.change;
        // A refused record must not cost the draw: the look-up falls back to the live registers,
        // which have not changed, and finds the same pipeline. GetPreparedDraw then has to be
        // null, so that later code does not take the refused record for the one in use.
        EXPECT_EQ(Draw(&changed), pipeline) << c.change << ": the live registers give it";
        EXPECT_EQ(cache->GetPreparedDraw(), nullptr) << c.change;
    }

    // A live user-data change the prepared draw did not see.
    Reg(VsProgram + 4) ^= 0x100;
    EXPECT_EQ(cache->TryPreparedPipeline(*prepared), nullptr);
}

TEST_F(PipelineLookupTest, FailedPipelineIsLoggedOnceAndSkippedForEver) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "on the calling thread");
        // A failed key is remembered by its cache, so each road needs a new one. Compiling the
        // stages first sends the draws below straight to the pipeline, the one thing made to fail.
        RecreateCache();
        CompileStagesInline();
        SetAsync(async);
        const std::string line = fmt::format("zyrn: pipeline {:#x} compilation failed: driver "
                                             "refused the pipeline",
                                             cache->GetSelection().key.Hash());
        // Both rounds fail with the same registers and can log the same line, and the log is not
        // emptied between them, so the lines already there are subtracted.
        const std::size_t logged = Count(Log(), line);
        hooks->throw_on_pipeline = true;
        const u32 pending = Vulkan::g_zyrn_pending_draws;
        for (int draw = 0; draw < 4; ++draw) {
            EXPECT_EQ(Draw(), nullptr);
            // Lets a queued build fail before the next draw looks it up. Without it, several draws
            // could meet the build in flight and the test would not reach the remembered failure
            // reliably.
            Drain(CompilePool());
        }
        EXPECT_EQ(Count(Log(), line) - logged, 1u) << Log();
        // Asynchronous draws of a failed key count as pending; the calling
        // thread's null entry does not.
        EXPECT_EQ(Vulkan::g_zyrn_pending_draws - pending, async ? 4u : 0u);
        hooks->throw_on_pipeline = false;
        EXPECT_EQ(Draw(), nullptr) << "never tried again";
    }

    hooks->throw_on_pipeline = true;
    LoadComputeProgram(ZyrnTest::AssembleGcn("s_endpgm"), 0xC0C1);
    EXPECT_EQ(cache->GetComputePipeline(), nullptr);
    hooks->throw_on_pipeline = false;
    EXPECT_EQ(cache->GetComputePipeline(), nullptr);
    EXPECT_EQ(Count(Log(), fmt::format("zyrn: pipeline {:#x} compilation failed",
                                       PermutationHash(0xC0C1, 0))),
              1u);
}

TEST_F(PipelineLookupTest, FullCompilePoolSkipsTheDrawWithoutRememberingIt) {
    CompileStagesInline();
    const u32 pending = Vulkan::g_zyrn_pending_draws;
    {
        PoolGate gate{CompilePool()};
        ASSERT_TRUE(FillQueue(CompilePool()));
        EXPECT_EQ(Draw(), nullptr);
        EXPECT_EQ(Vulkan::g_zyrn_pending_draws - pending, 1u);
    }
    Drain(CompilePool());
    // The refusal must not have been stored as a build in flight or as a failure. In either case
    // this draw would not queue anything and the last one would still return null. Being queued
    // counts as pending too, which makes 2.
    EXPECT_EQ(Draw(), nullptr) << "queued now";
    EXPECT_EQ(Vulkan::g_zyrn_pending_draws - pending, 2u);
    Drain(CompilePool());
    EXPECT_NE(Draw(), nullptr);
}

TEST_F(PipelineLookupTest, DuplicateBuiltMeanwhileIsDestroyed) {
    CompileStagesInline();
    const u32 built = Vulkan::g_zyrn_pipelines_built;
    Vulkan::GraphicsPipeline* first = nullptr;
    {
        PoolGate gate{CompilePool()};
        EXPECT_EQ(Draw(), nullptr) << "queued behind the gate";
        // The queued build is held by the gate, so the inline draw builds the same key itself and
        // stores its result first. The worker then finishes a second pipeline for a key already
        // taken. Two are built, but draws must go on returning the first, whose pointer callers
        // may have kept.
        SetAsync(false);
        first = Draw();
        ASSERT_NE(first, nullptr);
        SetAsync(true);
    }
    Drain(CompilePool());
    EXPECT_EQ(Draw(), first);
    EXPECT_EQ(Vulkan::g_zyrn_pipelines_built - built, 2u);
}

// The direct calls of QueueShader on programs the test owns.
class ShaderQueueTest : public PipelineLookupTest {
protected:
    void SetUp() override {
        PipelineLookupTest::SetUp();
        if (!IsSkipped()) {
            runtime = *cache->BuildRuntimeInfo(*selection, HwStage::Vertex, SwStage::Vertex);
        }
    }

    // Every program shares the fixture's vertex code and differs only in the hash given here, so a
    // test can have as many distinct programs as it needs.
    Shader::ShaderParams VsParams(u64 hash) {
        return Params(VsProgram, VsCode, hash, vs_code.size());
    }
    // The program belongs to the test and is unknown to the cache's own look-up. Publication
    // writes into it, so a test that queues one must call PublishShaders(true) before letting it
    // go, and must destroy the modules it received.
    std::unique_ptr<Vulkan::Program> NewProgram(u64 hash) {
        return std::make_unique<Vulkan::Program>(
            Shader::Info{HwStage::Vertex, SwStage::Vertex, VsParams(hash)});
    }
    bool Queue(Vulkan::Program& program, u64 hash, u64 perm = 0,
               std::optional<Shader::StageSpecialization> spec = std::nullopt) {
        // The flag before the specialization says whether this is a program's first compilation,
        // taken here as the case without a specialization. Testing and moving `spec` in one call
        // does not depend on the order of evaluation, since an optional that was moved from still
        // has a value.
        return cache->QueueShader(program, HwStage::Vertex, SwStage::Vertex, VsParams(hash),
                                  runtime, {}, perm, !spec.has_value(), std::move(spec));
    }

    Shader::RuntimeInfo runtime{};
};

TEST_F(ShaderQueueTest, RefusedBeforeAnyRecordWhenTheCompilePoolIsFull) {
    auto program = NewProgram(VsHash);
    const u64 captured = Vulkan::g_zyrn_capture_ns;
    PoolGate gate{CompilePool()};
    ASSERT_TRUE(FillQueue(CompilePool()));
    // Room in the compile pool is checked ahead of the capture, so a refused program costs no
    // translation time and carries no trace: neither pending nor failed, it can be offered again
    // later.
    EXPECT_FALSE(Queue(*program, VsHash));
    EXPECT_EQ(program->pending, nullptr);
    EXPECT_FALSE(program->async_failed);
    EXPECT_EQ(Vulkan::g_zyrn_capture_ns, captured) << "nothing was captured";
}

TEST_F(ShaderQueueTest, CaptureFailuresMarkTheProgram) {
    auto first = std::make_unique<Vulkan::Program>(
        Shader::Info{HwStage::Vertex, SwStage::Vertex, Params(VsProgram, BadCode, BadHash, 3)});
    EXPECT_FALSE(cache->QueueShader(*first, HwStage::Vertex, SwStage::Vertex,
                                    Params(VsProgram, BadCode, BadHash, 3), runtime, {}, 0,
                                    true, std::nullopt));
    // A first compilation leaves nothing to fall back on, so its failure marks the whole program.
    EXPECT_TRUE(first->async_failed);
    EXPECT_EQ(first->pending, nullptr);
    EXPECT_EQ(Count(Log(), fmt::format("zyrn: shader {:#x}/0 capture failed: ", BadHash)), 1u)
        << Log();

    // A further specialization: recorded, the program stays usable.
    auto further = std::make_unique<Vulkan::Program>(first->info);
    Shader::StageSpecialization spec{further->info, runtime, cache->GetProfile(), {}};
    EXPECT_FALSE(cache->QueueShader(*further, HwStage::Vertex, SwStage::Vertex,
                                    Params(VsProgram, BadCode, BadHash, 3), runtime, {}, 2,
                                    false, spec));
    // A failed further permutation must not mark the program, because the permutations that did
    // compile can still serve. The specialization is remembered instead, and its info pointer has
    // to lead to the program's own info, which lives as long as the list does.
    EXPECT_FALSE(further->async_failed);
    ASSERT_EQ(further->failed_specs.size(), 1u);
    EXPECT_EQ(further->failed_specs[0].info, &further->info);
    EXPECT_NE(Log().find(fmt::format("zyrn: shader {:#x}/2 capture failed: ", BadHash)),
              std::string::npos);

    // What the line carries for exceptions that are not standard ones.
    try {
        throw 7;
    } catch (...) {
        // The function takes no argument, so it is called inside the handler, where the exception
        // is still the current one.
        EXPECT_EQ(Vulkan::CompilerErrorText(), "Unknown compiler error");
    }
}

TEST_F(ShaderQueueTest, GeometryStageKeepsItsOwnCopyShaderWords) {
    // The least geometry program and copy shader the translation accepts.
    const std::vector<u32> gs_code = ZyrnTest::AssembleGcn("s_endpgm");
    constexpr u64 GsCode = GuestArea + 0x3000;
    constexpr u64 GsHash = 0x6E0;
    Place(GsCode, gs_code, GsHash);
    std::vector<u32> copy_words = ZyrnTest::AssembleGcn("s_mov_b32 vcc_hi, 0x1234\ns_endpgm");
    const std::vector<u32> original = copy_words;
    runtime.gs_info.copy_shader_code = copy_words;
    const Shader::ShaderParams params = Params(VsProgram, GsCode, GsHash, gs_code.size());
    auto program = std::make_unique<Vulkan::Program>(
        Shader::Info{HwStage::Geometry, SwStage::Geometry, params});
    // With the compile workers held, the record cannot be finished and published while its
    // contents are being examined.
    PoolGate gate{CompilePool()};
    const bool queued = cache->QueueShader(*program, HwStage::Geometry, SwStage::Geometry,
                                           params, runtime, {}, 0, true, std::nullopt);
    ASSERT_TRUE(queued) << Log();
    // Spoils the caller's words after queueing. The record must still hold the original ones, and
    // its runtime info must point at the record's own copy, because the guest may change or free
    // its memory before a worker gets to the task.
    copy_words[0] = ~copy_words[0];
    const Vulkan::AsyncShaderCompilation& record = *program->pending;
    EXPECT_EQ(record.copy_shader_code, original);
    EXPECT_EQ(record.runtime_info.gs_info.copy_shader_code.data(),
              record.copy_shader_code.data());
    EXPECT_EQ(record.code, gs_code);
    EXPECT_NE(record.info.user_data.data(), &Reg(VsProgram + 4)) << "user data copied";
    // Whether this bare geometry stage emits is not what is tested here.
    gate.Release();
    cache->PublishShaders(true);
    EXPECT_EQ(program->pending, nullptr);
    // A loop and not modules[0], since the list may be empty if the compilation failed.
    for (const Vulkan::Program::Module& module : program->modules) {
        GetInstance().GetDevice().destroyShaderModule(module.module);
    }
}

TEST_F(ShaderQueueTest, PublishesWhatFinishedAndWaitsOnlyWhenAsked) {
    if (CompilePool().NumWorkers() < 2) {
        GTEST_SKIP() << "a finished compilation behind a held one needs two compile workers";
    }
    std::vector<std::unique_ptr<Vulkan::Program>> programs;
    // Module creations 1 and 3 are held; the second program's passes. Each
    // compilation is queued once the one before reached module creation.
    hooks->HoldModules({1, 3});
    for (const u64 hash : {0xA1u, 0xA2u, 0xA3u}) {
        programs.push_back(NewProgram(hash));
        ASSERT_TRUE(Queue(*programs.back(), hash)) << Log();
        // Waiting for each entry ties creation numbers to programs. The third needs no wait:
        // whether it has reached the driver or not, it cannot finish before Release.
        if (programs.size() < 3) {
            hooks->WaitEntered(static_cast<u32>(programs.size()));
        }
    }
    programs[1]->pending->future.wait();
    // Must step over the first program, which is unfinished, and still publish the second, queued
    // after it. Waiting on the second's future beforehand makes sure there is something to
    // publish.
    cache->PublishShaders(false);
    EXPECT_EQ(programs[0]->pending != nullptr, true);
    EXPECT_EQ(programs[1]->pending, nullptr);
    EXPECT_EQ(programs[1]->modules.size(), 1u);
    ASSERT_NE(programs[1]->published_info, nullptr);
    EXPECT_EQ(programs[1]->info.pgm_hash, 0xA2u);
    // The worker compiled against its own copy of the info. Publication has to lead the
    // specialization back to the program's info, since the copy goes away with the record.
    EXPECT_EQ(programs[1]->modules[0].spec.info, &programs[1]->info);
    EXPECT_NE(programs[2]->pending, nullptr);
    EXPECT_TRUE(programs[0]->modules.empty());

    hooks->Release();
    cache->PublishShaders(true);
    for (const auto& program : programs) {
        EXPECT_EQ(program->pending, nullptr);
        EXPECT_EQ(program->modules.size(), 1u);
    }
    ExpectModulesValid();
    // The programs are the test's: their modules are its to destroy.
    for (const auto& program : programs) {
        GetInstance().GetDevice().destroyShaderModule(program->modules[0].module);
    }
}

TEST_F(ShaderQueueTest, FailedCompileTaskMarksTheProgram) {
    // The driver throws from the module creation of the compile task.
    auto program = NewProgram(0xF00D);
    // Overwrites the hook's entry and is not put back here; the hooks restore the whole dispatcher
    // in TearDown.
    VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateShaderModule =
        [](VkDevice, const VkShaderModuleCreateInfo*, const VkAllocationCallbacks*,
           VkShaderModule*) -> VkResult { throw std::runtime_error("module refused"); };
    ASSERT_TRUE(Queue(*program, 0xF00D));
    cache->PublishShaders(true);
    EXPECT_TRUE(program->async_failed);
    EXPECT_TRUE(program->modules.empty());
    EXPECT_EQ(program->pending, nullptr);
    EXPECT_EQ(Count(Log(), "zyrn: shader 0xf00d/0 compilation failed: module refused"), 1u)
        << Log();
}

TEST_F(ShaderQueueTest, RecycledPoolsAreCountedOnlyWhenReused) {
    const u32 reuses = Vulkan::g_zyrn_pool_reuses;
    auto first = NewProgram(0xB1);
    ASSERT_TRUE(Queue(*first, 0xB1));
    cache->PublishShaders(true);
    EXPECT_EQ(Vulkan::g_zyrn_pool_reuses, reuses) << "the first capture makes its pools";
    EXPECT_EQ(cache->GetPoolRecycler().NumRetained(), 1u);
    auto second = NewProgram(0xB2);
    ASSERT_TRUE(Queue(*second, 0xB2));
    // The second capture takes the retained pools and hands them back, so one reuse is counted and
    // still one set is retained, not two.
    cache->PublishShaders(true);
    EXPECT_EQ(Vulkan::g_zyrn_pool_reuses - reuses, 1u);
    EXPECT_EQ(cache->GetPoolRecycler().NumRetained(), 1u);
    for (const auto& program : {first.get(), second.get()}) {
        GetInstance().GetDevice().destroyShaderModule(program->modules[0].module);
    }
}

TEST(PoolRecycler, KeepsEightAndShrinksChunksToWhatWasUsed) {
    Vulkan::PoolRecycler recycler;
    std::unique_ptr<Shader::Pools> pools = recycler.Acquire();
    // 70 blocks: the first chunk of 32 filled, then two chunks of 32 more.
    for (int i = 0; i < 70; ++i) {
        pools->block_pool.Create(pools->inst_pool);
    }
    pools->inst_pool.Create(Shader::IR::Opcode::Void, 0u);
    // 70 blocks fill chunks of 32, 32 and 6, which gives 3 chunks. Release replaces them with a
    // single chunk of their total capacity, 3 * 32 = 96, so the next user of the pools gets the
    // same room in one piece.
    ASSERT_EQ(pools->block_pool.NumChunks(), 3u);
    recycler.Release(pools);
    EXPECT_EQ(pools, nullptr);
    std::unique_ptr<Shader::Pools> back = recycler.Acquire();
    EXPECT_EQ(back->block_pool.NumChunks(), 1u);
    EXPECT_EQ(back->block_pool.Capacity(), 96u);
    EXPECT_EQ(back->inst_pool.NumChunks(), 1u);
    EXPECT_EQ(back->inst_pool.Capacity(), Shader::Pools::InstChunkSize) << "never filled";

    std::vector<std::unique_ptr<Shader::Pools>> spare;
    // The recycler is empty here, as its one set of pools is held by `back`. Release takes its
    // argument by reference and nulls it when it keeps the pools, so entries 0 to 7 become null
    // and the ninth stays untouched.
    for (int i = 0; i < 9; ++i) {
        spare.push_back(std::make_unique<Shader::Pools>());
        recycler.Release(spare.back());
    }
    EXPECT_EQ(recycler.NumRetained(), Vulkan::PoolRecycler::MaxRetained);
    EXPECT_NE(spare.back(), nullptr) << "the ninth stays with its owner";
    EXPECT_EQ(spare[7], nullptr);
}

TEST(PermutationHash, StoreKeysOfTheFirstPermutation) {
    EXPECT_EQ(Vulkan::PermutationHash(0, 0), 0x9E3779B9u);
    // Fixed numbers pin the formula, so a change to it cannot go unnoticed. For hash 1 the sum is
    // 0x9E3789B9, and the exclusive or with 1 gives 0x9E3789B8.
    EXPECT_EQ(Vulkan::PermutationHash(1, 0), (0x9E3779B9u + 0x1000u) ^ 1u);
}

TEST_F(PipelineLookupTest, FinishCompilationsTwice) {
    CompileStagesInline();
    {
        PoolGate gate{CompilePool()};
        EXPECT_EQ(Draw(), nullptr) << "the pipeline is queued";
        hooks->merges.clear();
        // FinishCompilations waits for a build stuck behind the gate, so another thread has to
        // open it. The join comes before the scope ends because the gate's flag is not protected
        // and its destructor reads it.
        std::thread opener{[&gate] { gate.Release(); }};
        cache->FinishCompilations();
        opener.join();
    }
    // The reverse of the seeding at start-up: a single merge with all worker caches as its
    // sources. The earlier merges were cleared above to leave just this one.
    ASSERT_EQ(hooks->merges.size(), 1u);
    EXPECT_EQ(hooks->merges[0].second, cache->NumWorkerCaches());
    EXPECT_FALSE(CompilePool().CanAccept()) << "stopped for good";
    EXPECT_NE(Draw(), nullptr) << "published by the stop";
    hooks->merge_result = VK_ERROR_OUT_OF_HOST_MEMORY;
    // A second stop must find the pool already stopped and return. The merge is tried again, and
    // its forced failure ends in the log instead of an exception.
    cache->FinishCompilations();
    EXPECT_EQ(hooks->merges.size(), 2u) << "merged again";
    EXPECT_NE(Log().find("zyrn: compiler cache merge failed: ErrorOutOfHostMemory"),
              std::string::npos);
}

// Returns once `pool` refuses work: a stop has begun. The caller holds the
// pool's workers, so the stop cannot end (and free the pool) before then.
void WaitUntilStopping(Vulkan::AsyncCompiler& pool) {
    while (pool.CanAccept()) {
        std::this_thread::yield();
    }
}

// The cache destroyed while a pipeline build waits for a worker and while a
// shader compilation is inside the driver: the destructor waits for both,
// and every module and pipeline made is freed with the cache.
TEST_F(PipelineLookupTest, DestroyingTheCacheWaitsForBuildsInFlight) {
    {
        SCOPED_TRACE("pipeline build queued");
        CompileStagesInline();
        const u32 built = Vulkan::g_zyrn_pipelines_built;
        const u32 modules_destroyed = hooks->modules_destroyed;
        PoolGate gate{CompilePool()};
        EXPECT_EQ(Draw(), nullptr);
        // Taken before the cache is reset, because the opener thread must not go through the
        // `cache` pointer while this thread is clearing it.
        Vulkan::AsyncCompiler& pool = CompilePool();
        std::thread opener{[&] {
            // The gate opens only after the destructor has begun to stop the pool, so the build is
            // certainly still waiting at that moment. Opening it at once could let the build
            // finish first, and the test would prove nothing.
            WaitUntilStopping(pool);
            gate.Release();
        }};
        cache.reset();
        opener.join();
        EXPECT_EQ(Vulkan::g_zyrn_pipelines_built - built, 1u) << "built, then freed";
        EXPECT_EQ(hooks->pipelines_created.load(), 1u);
        EXPECT_EQ(hooks->pipelines_destroyed.load(), 1u);
        EXPECT_EQ(hooks->Modules().size(), 2u) << "the stages, compiled inline";
        EXPECT_EQ(hooks->modules_destroyed - modules_destroyed, 2u);
    }
    {
        SCOPED_TRACE("shader compilation inside the driver");
        RecreateCache();
        SetAsync(true);
        const std::size_t created = hooks->Modules().size();
        const u32 modules_destroyed = hooks->modules_destroyed;
        // Creation numbers carry on from the first block. With the 2 modules made there, the pixel
        // shader of this cache is creation 3, and WaitEntered(3) returns once its worker is inside
        // the held call.
        hooks->HoldModules({static_cast<u32>(created) + 1});
        EXPECT_EQ(Draw(), nullptr) << "the pixel shader is queued";
        hooks->WaitEntered(static_cast<u32>(created) + 1);
        Vulkan::AsyncCompiler& pool = CompilePool();
        std::thread opener{[&] {
            WaitUntilStopping(pool);
            hooks->Release();
        }};
        cache.reset();
        opener.join();
        EXPECT_EQ(hooks->Modules().size() - created, 1u);
        EXPECT_EQ(hooks->modules_destroyed - modules_destroyed, 1u) << "freed with the cache";
    }
    ExpectModulesValid();
}

TEST_F(PipelineLookupTest, CompilerStatsLine) {
    const auto line = [&] {
        // The report is printed to standard output, so it is caught there and not looked for in
        // the log.
        testing::internal::CaptureStdout();
        cache->ReportCompilerStats();
        return testing::internal::GetCapturedStdout();
    };
    // Two rounds of capture and compilation give the first report something to count and leave
    // pools in the recycler. That report is thrown away, as its times vary from run to run.
    SetAsync(true);
    EXPECT_EQ(Draw(), nullptr);
    Drain(CompilePool());
    EXPECT_EQ(Draw(), nullptr);
    Drain(CompilePool());
    (void)line();
    // Right after a report: no waits and no reuses since.
    const std::string quiet = line();
    const std::size_t retained = cache->GetPoolRecycler().NumRetained();
    EXPECT_GE(retained, 1u);
    EXPECT_EQ(quiet, fmt::format("Compiler stats: capture queue 0, compile queue 0; queue "
                                 "waits: capture 0.0 ms, compile 0.0 ms; pools retained {}, "
                                 "reused 0\n",
                                 retained));

    // The gate's own tasks are already running and do not count as queued. The two added behind
    // it, one for each value of Enqueue's second argument, make the 2 in the report.
    PoolGate gate{CompilePool()};
    ASSERT_TRUE(CompilePool().Enqueue([] {}, false));
    ASSERT_TRUE(CompilePool().Enqueue([] {}, true));
    const std::string busy = line();
    EXPECT_NE(busy.find("capture queue 0, compile queue 2;"), std::string::npos) << busy;
}

} // namespace
