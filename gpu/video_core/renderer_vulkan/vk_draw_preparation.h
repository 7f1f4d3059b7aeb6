// Draw preparation, ahead of the command processor: every graphics command
// buffer is copied when it is submitted; a scanner thread replays the
// register packets of the submissions in order, so the register state at the
// start of each submission is known early; worker threads then resolve every
// draw's pipeline key, stages, descriptors and vertex input on private
// register copies. The command processor takes the prepared draws in packet
// order; consumers use one only while its register hash equals the live
// hash. The rasterizer owns the one instance.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/renderer_vulkan/vk_preparation_arena.h"

namespace AmdGpu {
struct RegDirty;
struct Regs;
} // namespace AmdGpu

namespace Vulkan {

class PipelineCache;
struct PreparedDraw;

// Workers for a ZYRN_PREP_WORKERS value (null when unset): the value clamped
// to 0..16, 0 switching preparation off; by default half the hardware
// threads, 1..8.
u32 PreparationWorkerCount(const char* env_value, u32 hardware_threads);

// Calls `on_packet(header)` for every whole type-3 packet of `words` in order,
// with the header's pointer; the walk stops at a type-0 or type-1 header and
// before a packet cut by the end of the words. Type-2 fillers are skipped.
// Nested buffers are not followed.
template <typename OnPacket>
void WalkPackets(std::span<const u32> words, OnPacket&& on_packet) {
    std::size_t index = 0;
    while (index < words.size()) {
        const AmdGpu::PM4Header header{words[index]};
        const u32 type = header.Type();
        if (type == 2) {
            ++index;
            continue;
        }
        if (type != 3) {
            return;
        }
        const std::size_t dwords = header.PacketDwords();
        if (dwords > words.size() - index) {
            return;
        }
        on_packet(&words[index]);
        index += dwords;
    }
}

// The draw packets: one prepared draw each.
bool IsDrawPacket(AmdGpu::PM4Header header);

class DrawPreparation {
public:
    // The register changes of one submission: an optional reset to the
    // defaults, then the final contents of each block of 32 registers it
    // wrote afterwards.
    struct RegisterDelta {
        static constexpr u32 BlockRegs = 32;

        bool reset{};
        std::vector<u16> blocks;  // ascending
        std::vector<u32> values;  // BlockRegs per entry of `blocks`

        void ApplyTo(AmdGpu::Regs& regs) const;
    };

    // One submitted command buffer with its prepared draws; always shared.
    // The flags are guarded by the preparation's mutex; the scanner writes
    // the hashes and the delta before it sets `scanned`.
    struct Submission {
        u64 id{};
        std::vector<u32> words;
        std::unique_ptr<PreparedDraw[]> draws; // draw_count entries, zero at creation
        u32 draw_count{};
        std::vector<ArenaBlock> arena; // what the prepared draws point into
        u64 start_hash{};
        u64 end_hash{};
        RegisterDelta delta;
        bool scanned{};
        bool claimed{};
        bool ended{};
    };

    // Starts the scanner and the workers unless ZYRN_PREP_WORKERS switches
    // preparation off, and prints the worker line either way.
    explicit DrawPreparation(PipelineCache& cache);
    // Stops and joins every thread.
    ~DrawPreparation();

    DrawPreparation(const DrawPreparation&) = delete;
    DrawPreparation& operator=(const DrawPreparation&) = delete;

    // On the submitting thread: a private copy of `words` with room for one
    // prepared draw per draw packet; empty when preparation is off.
    std::shared_ptr<Submission> Build(std::span<const u32> words);
    // Queues a built submission under the next id; empty ones are dropped.
    // Ids arrive in ascending order without gaps.
    void Enqueue(u64 id, std::shared_ptr<Submission> submission);

    // Command-processor thread. The command processor starts submission `id`
    // with the live registers and register-packet hash.
    void BeginSubmission(u64 id, const AmdGpu::Regs& live_regs, u64 live_hash);
    // The prepared draw of the next draw packet of the current submission, or
    // null; call once per draw packet executed.
    const PreparedDraw* NextDraw();
    // The current submission is done: finished submissions fold into the base.
    void EndSubmission();
    // The submission being executed, null without one: the prepared draws
    // handed out by NextDraw live as long as it does.
    std::shared_ptr<const Submission> CurrentSubmission() const {
        return current;
    }

    // Rasterizer statistics: one call per draw that was given a prepared
    // draw, `used` when its pipeline was taken. With frame statistics on,
    // prints a line at most every 5 s of the steady clock.
    void Count(bool used);
    // As Count, with `now` as the clock.
    void Count(bool used, std::chrono::steady_clock::time_point (*now)());

    u32 NumWorkers() const {
        return num_workers;
    }

    // The scanner's work on one submission: replays its register packets on
    // `regs` from `hash`, sets its start and end hashes and its delta.
    // `dirty` is scratch.
    static void Scan(Submission& submission, AmdGpu::Regs& regs, u64& hash,
                     AmdGpu::RegDirty& dirty);

    // A consistent view of the queue and the base, for diagnostics.
    struct QueueState {
        u64 base_id;
        u64 scanner_rebases;
        std::vector<u64> queued; // ids, front first
    };
    QueueState GetQueueState() const;

private:
    void Collect();
    void ScannerLoop(std::stop_token stop);
    void WorkerLoop(std::stop_token stop, u32 index);
    // The first claimable submission under the lock, or null.
    std::shared_ptr<Submission> FindClaimable() const;

    PipelineCache& cache;
    std::unique_ptr<AmdGpu::Regs> initial_regs; // the scanner's start state
    u64 initial_hash{};
    u64 initial_id{};
    std::unique_ptr<AmdGpu::Regs> base_regs; // the state at the start of base_id
    u64 base_id{};
    u64 base_hash{};
    u64 scanner_rebases{};
    bool has_base{};
    // Guards the queue, the base state and the submissions' flags.
    mutable std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<std::shared_ptr<Submission>> queue; // ascending ids without gaps
    // Written by the command processor, read by workers without the lock.
    std::atomic<u64> current_id{};
    // Command-processor thread only.
    std::shared_ptr<Submission> current;
    u32 next_draw{};
    u64 prepared_used{};
    u64 prepared_unused{};
    u32 num_workers{};
    std::jthread scanner;
    std::vector<std::jthread> workers;
};

} // namespace Vulkan
