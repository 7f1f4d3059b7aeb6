// The queue of submissions, the command processor's side, the scanner and
// the fold of finished submissions into the base state. The workers are in
// vk_draw_preparation_worker.cpp.
#include "video_core/renderer_vulkan/vk_draw_preparation.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/thread.h"
#include "common/zyrn_stats.h"
#include "core/runtime.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"
#include "video_core/renderer_vulkan/vk_prepared_draw.h"

namespace Vulkan {

namespace {

// Lets register state be known before the command processor reaches a submission. Build copies the
// command words and counts the draws, Enqueue queues the result, and ScannerLoop replays the queue
// in id order, leaving hashes and a register delta in each submission. The command processor
// brackets each submission with BeginSubmission and EndSubmission and calls NextDraw in between.
// Collect then folds submissions that are both scanned and ended into the base state. One mutex
// guards the queue, the base and the flags, while scanning itself runs unlocked.
constexpr s32 MaxEnvWorkers = 16;
// Caps the default only; a value from the environment may go up to MaxEnvWorkers.
constexpr u32 MaxDefaultWorkers = 8;
// A base this many submissions behind the command processor is rebased.
constexpr u64 RebaseDistance = 64;
constexpr u64 StatsEveryDraws = 1024;
// Count skips the line while the elapsed time is at or below this, so a gap of exactly
// 5,000,000,000 ns already prints.
constexpr auto StatsInterval = std::chrono::nanoseconds{4'999'999'999};

// The delta that takes the state before a submission to `regs`, from the
// blocks `dirty` marks.
void BuildDelta(const AmdGpu::RegDirty& dirty, const AmdGpu::Regs& regs,
                DrawPreparation::RegisterDelta& delta) {
    constexpr u32 BlockRegs = DrawPreparation::RegisterDelta::BlockRegs;
    // With `all` set, ApplyTo first restores the defaults and then lays the marked blocks over
    // them.
    delta.reset = dirty.all;
    delta.blocks.clear();
    delta.values.clear();
    for (u32 word = 0; word < dirty.bits.size(); ++word) {
        // Clearing the lowest set bit each round visits the blocks in ascending order. Bit 3 of
        // word 1 is block 67, which covers registers 2144 to 2175.
        for (u64 bits = dirty.bits[word]; bits != 0; bits &= bits - 1) {
            const u32 block = word * 64 + static_cast<u32>(std::countr_zero(bits));
            delta.blocks.push_back(static_cast<u16>(block));
            const u32* first = &regs.reg_array[block * BlockRegs];
            delta.values.insert(delta.values.end(), first, first + BlockRegs);
        }
    }
}

} // namespace

// An environment value of 40 gives 16, and -3 or text without a leading number gives 0. Unset, 8
// hardware threads give 4 workers, 64 give 8, and a single one still gives 1.
u32 PreparationWorkerCount(const char* env_value, u32 hardware_threads) {
    if (env_value != nullptr) {
        const auto value = static_cast<s32>(static_cast<u32>(std::strtoll(env_value, nullptr, 10)));
        return static_cast<u32>(std::clamp(value, 0, MaxEnvWorkers));
    }
    return std::clamp(hardware_threads / 2, 1u, MaxDefaultWorkers);
}

// Build reserves one prepared draw per match, so NextDraw has to be called for exactly these
// packets; otherwise later draws would receive a neighbour's entry.
bool IsDrawPacket(AmdGpu::PM4Header header) {
    const AmdGpu::PM4ItOpcode opcode = header.Opcode();
    return opcode == AmdGpu::PM4ItOpcode::DrawIndex2 ||
           opcode == AmdGpu::PM4ItOpcode::DrawIndexAuto ||
           opcode == AmdGpu::PM4ItOpcode::DrawIndexOffset2;
}

// The reset comes first, or it would wipe the blocks just copied. Whole blocks are written,
// including registers the submission left alone, so a delta is correct only on the state directly
// before its submission.
void DrawPreparation::RegisterDelta::ApplyTo(AmdGpu::Regs& regs) const {
    if (reset) {
        regs.SetDefaults();
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::memcpy(&regs.reg_array[u32{blocks[i]} * BlockRegs], &values[i * BlockRegs],
                    BlockRegs * sizeof(u32));
    }
}

DrawPreparation::DrawPreparation(PipelineCache& cache_) : cache{cache_} {
    const u32 hardware_threads = CountUsableProcessors();
    num_workers = PreparationWorkerCount(std::getenv("ZYRN_PREP_WORKERS"), hardware_threads);
    // With 0 workers there is no scanner either; Build, BeginSubmission and EndSubmission then
    // return early.
    if (num_workers > 0) {
        scanner = std::jthread{[this](std::stop_token stop) { ScannerLoop(stop); }};
        workers.reserve(num_workers);
        for (u32 i = 0; i < num_workers; ++i) {
            workers.emplace_back([this, i](std::stop_token stop) { WorkerLoop(stop, i); });
        }
    }
    std::printf("GPU: draw preparation workers: %u (+1 scanner, %u hardware threads)\n",
                num_workers, hardware_threads);
    std::fflush(stdout);
}

DrawPreparation::~DrawPreparation() {
    // Every thread is asked to stop before the first join, so they wind down together rather than
    // one after another.
    for (std::jthread& worker : workers) {
        worker.request_stop();
    }
    scanner.request_stop();
    cv.notify_all();
    for (std::jthread& worker : workers) {
        worker.join();
    }
    workers.clear();
    // The scanner was never started when there are no workers, and joining such a thread would
    // throw.
    if (scanner.joinable()) {
        scanner.join();
    }
}

std::shared_ptr<DrawPreparation::Submission> DrawPreparation::Build(std::span<const u32> words) {
    if (num_workers == 0) {
        return {};
    }
    auto submission = std::make_shared<Submission>();
    submission->words.assign(words.begin(), words.end());
    // Counts on the private copy, the same words Scan replays, so a later change to the caller's
    // buffer cannot make the two disagree.
    WalkPackets(submission->words, [&](const u32* packet) {
        if (IsDrawPacket(AmdGpu::PM4Header{*packet})) {
            ++submission->draw_count;
        }
    });
    submission->draws = std::make_unique<PreparedDraw[]>(submission->draw_count);
    return submission;
}

void DrawPreparation::Enqueue(u64 id, std::shared_ptr<Submission> submission) {
    if (!submission) {
        return;
    }
    // Needs no lock: no other thread can see the submission until it is pushed.
    submission->id = id;
    {
        const std::scoped_lock lock{mutex};
        queue.push_back(std::move(submission));
    }
    cv.notify_all();
}

// Fixes the starting state on the first call, rebases if the scanner lags, and looks up the queued
// submission. `current` stays null if `id` is not queued, and NextDraw then returns null.
void DrawPreparation::BeginSubmission(u64 id, const AmdGpu::Regs& live_regs, u64 live_hash) {
    next_draw = 0;
    current.reset();
    if (num_workers == 0) {
        return;
    }
    current_id.store(id, std::memory_order_release);
    bool notify = false;
    {
        const std::scoped_lock lock{mutex};
        // ScannerLoop sits in its first wait until this has run, because it has no registers to
        // replay from before.
        if (!has_base) {
            initial_regs = std::make_unique<AmdGpu::Regs>(live_regs);
            base_regs = std::make_unique<AmdGpu::Regs>(live_regs);
            has_base = true;
            base_id = id;
            base_hash = live_hash;
            initial_hash = live_hash;
            initial_id = id;
            notify = true;
        }
        // The scanner fell behind: jump the base to the command processor.
        if (!queue.empty() && base_id + RebaseDistance < id && queue.front()->id < id &&
            !queue.front()->scanned) {
            *base_regs = live_regs;
            base_id = id;
            base_hash = live_hash;
            // Dropping an entry here does not free it under a scanner still working on it, since
            // the scanner holds its own reference.
            while (!queue.empty() && queue.front()->id < id) {
                queue.pop_front();
            }
            ++scanner_rebases;
            notify = true;
        }
        // Ids have no gaps, so the distance from the front is the index: front 40 with three
        // entries finds id 42 at index 2 and rejects 43. Testing id against the front first keeps
        // the unsigned subtraction from wrapping.
        if (!queue.empty() && id >= queue.front()->id && id - queue.front()->id < queue.size()) {
            current = queue[id - queue.front()->id];
        }
    }
    if (notify) {
        cv.notify_all();
    }
}

const PreparedDraw* DrawPreparation::NextDraw() {
    if (!current || next_draw >= current->draw_count) {
        return nullptr;
    }
    // The index advances before the switch is tested, so draws stay in step with their packets if
    // the optimisation is turned on again in mid-submission.
    const PreparedDraw* draw = &current->draws[next_draw++];
    if (Core::IsOptimizationDisabled(Core::DisabledOptimization::PreparedDraws)) {
        return nullptr;
    }
    return draw;
}

void DrawPreparation::EndSubmission() {
    // Declared before the lock: a last reference is dropped after the unlock.
    std::shared_ptr<Submission> ended = std::move(current);
    if (num_workers == 0) {
        return;
    }
    const std::scoped_lock lock{mutex};
    if (ended) {
        ended->ended = true;
    }
    Collect();
}

// The caller must hold the mutex. Folding stops at the first submission not yet both scanned and
// ended, because deltas only build on one another in id order.
void DrawPreparation::Collect() {
    while (!queue.empty()) {
        const Submission& front = *queue.front();
        if (!has_base || !front.ended || !front.scanned) {
            return;
        }
        front.delta.ApplyTo(*base_regs);
        base_id = front.id + 1;
        base_hash = front.end_hash;
        // Comes last because `front` refers to the submission this may destroy.
        queue.pop_front();
    }
}

void DrawPreparation::Count(bool used) {
    Count(used, &std::chrono::steady_clock::now);
}

// The clock is read only at every 1024th counted draw. The first reading merely starts the
// interval, and the counters restart only when a line is printed, so a line covers everything
// since the one before.
void DrawPreparation::Count(bool used, std::chrono::steady_clock::time_point (*now)()) {
    ++(used ? prepared_used : prepared_unused);
    if (!ZyrnStats::enabled || (prepared_used + prepared_unused) % StatsEveryDraws != 0) {
        return;
    }
    static std::optional<std::chrono::steady_clock::time_point> last_line;
    const auto time = now();
    if (!last_line) {
        last_line = time;
    }
    if (time - *last_line <= StatsInterval) {
        return;
    }
    last_line = time;
    std::printf("Draw preparation: %llu prepared pipelines used, %llu not (%u workers, %llu "
                "scanner rebases)\n",
                static_cast<unsigned long long>(prepared_used),
                static_cast<unsigned long long>(prepared_unused), num_workers,
                static_cast<unsigned long long>(scanner_rebases));
    std::fflush(stdout);
    prepared_used = 0;
    prepared_unused = 0;
}

DrawPreparation::QueueState DrawPreparation::GetQueueState() const {
    const std::scoped_lock lock{mutex};
    QueueState state{base_id, scanner_rebases, {}};
    for (const auto& submission : queue) {
        state.queued.push_back(submission->id);
    }
    return state;
}

// `regs` and `hash` must hold the state at the end of the preceding submission, and are left at
// the end of this one for the next call.
void DrawPreparation::Scan(Submission& submission, AmdGpu::Regs& regs, u64& hash,
                           AmdGpu::RegDirty& dirty) {
    submission.start_hash = hash;
    // Blocks left marked from the previous submission would otherwise end up in this delta.
    dirty.Clear();
    WalkPackets(submission.words, [&](const u32* packet) {
        AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(
            regs, reinterpret_cast<const AmdGpu::PM4Header*>(packet), hash, &dirty);
    });
    // Built after the walk, so each block carries its final values even if it was written several
    // times.
    BuildDelta(dirty, regs, submission.delta);
    submission.end_hash = hash;
}

void DrawPreparation::ScannerLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("zyrn:DrawScan");
    Common::SetCurrentThreadIdle();
    auto regs = std::make_unique<AmdGpu::Regs>();
    u64 hash = 0;
    u64 next = 0;
    {
        std::unique_lock lock{mutex};
        if (!cv.wait(lock, stop, [&] { return has_base; })) {
            return;
        }
        *regs = *initial_regs;
        hash = initial_hash;
        next = initial_id;
    }
    AmdGpu::RegDirty dirty;
    while (!stop.stop_requested()) {
        std::shared_ptr<Submission> submission;
        {
            std::unique_lock lock{mutex};
            const bool woken = cv.wait(lock, stop, [&] {
                // Wakes either because a rebase has moved the base past `next` or because
                // submission `next` is now in the queue.
                return next < base_id || (!queue.empty() && queue.front()->id <= next &&
                                          queue.back()->id >= next);
            });
            if (!woken) {
                return;
            }
            // Tested before indexing: the entry for `next` is gone after a rebase. With `next` at
            // 70 and the base at 165, scanning resumes at 165 from the base registers and hash.
            if (next < base_id) {
                *regs = *base_regs;
                hash = base_hash;
                next = base_id;
                continue;
            }
            submission = queue[next - queue.front()->id];
        }
        // Runs without the lock, so a long replay does not hold up the command processor.
        Scan(*submission, *regs, hash, dirty);
        {
            const std::scoped_lock lock{mutex};
            // Advances under the same lock that sets `scanned`; otherwise Collect could move the
            // base past `next` and look like a rebase.
            ++next;
            submission->scanned = true;
        }
        cv.notify_all();
    }
}

} // namespace Vulkan
