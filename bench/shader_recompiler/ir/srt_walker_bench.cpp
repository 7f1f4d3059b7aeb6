// Running a resource-table walker of 8, 64 and 256 slots beside a plain C++
// loop doing the same loads and stores, in the same run: with the tables in
// cache (hot), and behind a chain of four pointers whose tables are flushed
// from the cache before every run (cold). Aim: the walker within 1.5x of the
// loop. RefreshFlatBuf reports its allocations per refresh (aim: 0). A walker
// run whose one load faults on a PROT_NONE page and is recovered, beside a
// bare fault round trip (a load from that page, a handler that steps over it,
// the return): aim at most 2x the round trip.
#include <emmintrin.h>
#include <sys/mman.h>

#include <csignal>

#include <array>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/object_pool.h"
#include "common/signal_context.h"
#include "engine_state.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/srt_walker_fault.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "support/allocation_counter.h"

namespace {

using namespace Shader::IR;

constexpr u32 ChainDepth = 4;
constexpr u32 TableWords = 1024;
constexpr std::size_t CacheLine = 64;

// Tables of 1024 words; table t + 1's address sits in words 0 and 1 of table t.
struct Tables {
    explicit Tables(u32 count) : words(count, std::vector<u32>(TableWords)) {
        for (u32 t = 0; t < count; ++t) {
            for (u32 i = 0; i < TableWords; ++i) {
                words[t][i] = t * TableWords + i;
            }
            if (t + 1 < count) {
                const auto next = reinterpret_cast<u64>(words[t + 1].data());
                words[t][0] = static_cast<u32>(next);
                words[t][1] = static_cast<u32>(next >> 32);
            }
        }
    }
    void Flush() const {
        for (const std::vector<u32>& table : words) {
            const auto* bytes = reinterpret_cast<const char*>(table.data());
            for (std::size_t i = 0; i < table.size() * 4; i += CacheLine) {
                _mm_clflush(bytes + i);
            }
        }
        _mm_mfence();
    }
    std::vector<std::vector<u32>> words;
};

// Reads `slots` dwords (every third one from word 2 on) of the last table of
// a chain of `depth` tables rooted in user-data registers 0 and 1.
struct WalkerShader {
    WalkerShader(const Tables& tables, u32 depth, u32 slots) {
        Block* const block = pools.block_pool.Create(pools.inst_pool);
        node.exit_kind = Shader::Gcn::ExitKind::Exit;
        node.ir_block = block;
        block->SetCfgBlock(&node);
        IREmitter ir{*block};
        U32 lo = ir.GetUserData(ScalarReg{0});
        U32 hi = ir.GetUserData(ScalarReg{1});
        for (u32 level = 1; level < depth; ++level) {
            const Value pointer = ir.CompositeConstruct(lo, hi);
            lo = ir.ReadConst(pointer, ir.Imm32(0u));
            hi = ir.ReadConst(pointer, ir.Imm32(1u));
        }
        const Value pointer = ir.CompositeConstruct(lo, hi);
        for (u32 i = 0; i < slots; ++i) {
            offsets.push_back(2 + 3 * i);
            (void)ir.ReadConst(pointer, ir.Imm32(offsets.back()));
        }
        const auto root = reinterpret_cast<u64>(tables.words[0].data());
        user_data = {static_cast<u32>(root), static_cast<u32>(root >> 32)};
        info.user_data = user_data;
        Program program;
        program.blocks = {block};
        program.post_order_blocks = {block};
        program.info = &info;
        Shader::Optimization::FlattenExtendedUserdataPass(program);
    }

    Shader::Pools pools;
    Shader::Gcn::Block node;
    Shader::Info info;
    std::vector<u32> user_data;
    std::vector<u32> offsets;
};

// The same loads and stores as the walker: follow the chain, then copy.
void CopyLoop(const u32* user_data, u32* flat, u32 depth, const std::vector<u32>& offsets) {
    const u32* table = reinterpret_cast<const u32*>(u64{user_data[0]} | u64{user_data[1]} << 32);
    u32 slot = 16;
    for (u32 level = 1; level < depth; ++level) {
        flat[slot++] = table[0];
        flat[slot++] = table[1];
        table = reinterpret_cast<const u32*>(*reinterpret_cast<const u64*>(table) &
                                             0xFFFFFFFFFFFF);
    }
    for (const u32 offset : offsets) {
        flat[slot++] = table[offset];
    }
}

void Run(benchmark::State& state, bool walker, bool cold) {
    const u32 slots = static_cast<u32>(state.range(0));
    const u32 depth = cold ? ChainDepth : 1;
    const Tables tables{depth};
    WalkerShader shader{tables, depth, slots};
    std::vector<u32> flat(shader.info.srt_info.flat_size_dw);
    const auto run = reinterpret_cast<Shader::SrtWalker>(shader.info.srt_info.walker);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            tables.Flush();
            state.ResumeTiming();
        }
        if (walker) {
            run(shader.user_data.data(), flat.data());
        } else {
            CopyLoop(shader.user_data.data(), flat.data(), depth, shader.offsets);
        }
        benchmark::DoNotOptimize(flat.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * slots);
}

void BM_WalkerHot(benchmark::State& state) {
    Run(state, true, false);
}
void BM_LoopHot(benchmark::State& state) {
    Run(state, false, false);
}
void BM_WalkerColdChain(benchmark::State& state) {
    Run(state, true, true);
}
void BM_LoopColdChain(benchmark::State& state) {
    Run(state, false, true);
}
BENCHMARK(BM_WalkerHot)->Arg(8)->Arg(64)->Arg(256);
BENCHMARK(BM_LoopHot)->Arg(8)->Arg(64)->Arg(256);
BENCHMARK(BM_WalkerColdChain)->Arg(8)->Arg(64)->Arg(256);
BENCHMARK(BM_LoopColdChain)->Arg(8)->Arg(64)->Arg(256);

void BM_RefreshFlatBuf(benchmark::State& state) {
    const Tables tables{1};
    WalkerShader shader{tables, 1, static_cast<u32>(state.range(0))};
    shader.info.RefreshFlatBuf();
    const u64 allocations = ZyrnBench::Allocations();
    for (auto _ : state) {
        shader.info.RefreshFlatBuf();
        benchmark::DoNotOptimize(shader.info.flat_user_data.data());
    }
    ZyrnBench::ReportAllocations(state, allocations);
}
BENCHMARK(BM_RefreshFlatBuf)->Arg(64);

constexpr std::size_t PageBytes = 4096;

// One page that every access faults on.
class UnreadablePage {
public:
    UnreadablePage()
        : address{::mmap(nullptr, PageBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)} {}
    ~UnreadablePage() {
        ::munmap(address, PageBytes);
    }
    UnreadablePage(const UnreadablePage&) = delete;
    UnreadablePage& operator=(const UnreadablePage&) = delete;
    u64 Address() const {
        return reinterpret_cast<u64>(address);
    }

private:
    void* address;
};

void BM_WalkerRecoveredFault(benchmark::State& state) {
    StandinEngine::InstallFaultHandler();
    const Tables tables{1};
    WalkerShader shader{tables, 1, 1};
    const UnreadablePage page;
    shader.user_data = {static_cast<u32>(page.Address()), static_cast<u32>(page.Address() >> 32)};
    std::vector<u32> flat(shader.info.srt_info.flat_size_dw, 1);
    const auto run = reinterpret_cast<Shader::SrtWalker>(shader.info.srt_info.walker);
    const u64 recovered = Shader::Optimization::RecoveredWalkerFaultsOnThisThread();
    for (auto _ : state) {
        run(shader.user_data.data(), flat.data());
        benchmark::ClobberMemory();
    }
    if (flat[16] != 0 || Shader::Optimization::RecoveredWalkerFaultsOnThisThread() - recovered !=
                             static_cast<u64>(state.iterations())) {
        state.SkipWithError("the walker's load was not recovered once per run");
    }
}
BENCHMARK(BM_WalkerRecoveredFault);

// mov rax, qword ptr [rdi]
constexpr u64 BareLoadBytes = 3;

extern "C" void StepOverLoad(int, siginfo_t*, void* context) {
    Common::SetRip(context, Common::GetRip(context) + BareLoadBytes);
}

void BM_BareFaultRoundTrip(benchmark::State& state) {
    const UnreadablePage page;
    struct sigaction action{};
    struct sigaction saved{};
    action.sa_sigaction = StepOverLoad;
    action.sa_flags = SA_SIGINFO | SA_NODEFER; // as the engine's handler
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &saved);
    for (auto _ : state) {
        asm volatile("movq (%%rdi), %%rax" : : "D"(page.Address()) : "rax", "memory");
    }
    sigaction(SIGSEGV, &saved, nullptr);
}
BENCHMARK(BM_BareFaultRoundTrip);

} // namespace
