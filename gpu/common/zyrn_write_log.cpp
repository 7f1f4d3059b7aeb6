/*
 * Keeps a history of guest memory writes in a ring and prints the relevant part to stderr from a
 * saved signal context. Note passes a write on to Record in mode 1, NoteIntent in mode 2. Record
 * stores it in g_writes and copies aligned words equal to PatternValue from small writes into a
 * second ring, where other writes cannot push them out. The dump prints that second ring, then
 * searches g_writes around the saved registers. Both counters hold running totals; the slot is the
 * total modulo the ring size.
 */
#include "common/zyrn_write_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>
#include <x86intrin.h>

namespace ZyrnWriteLog {
namespace {

// One logged write; timestamp is a raw reading of the time-stamp counter.
struct WriteRecord {
    u64 address;
    u64 size;
    u64 first_bytes;
    u64 timestamp;
    Source source;
    u32 thread_id;
};
static_assert(sizeof(WriteRecord) == 40);

// At 40 bytes a record, 1,048,576 records take 40 MiB.
constexpr u64 WriteRingSize = 1u << 20;
constexpr u64 PatternRingSize = 256;
// The value whose writes the pattern ring catches: low half 0, high half 0x53.
constexpr u64 PatternValue = 0x0000005300000000ull;
constexpr u32 PatternHalf = 0x53;
constexpr u64 PatternMaxWriteBytes = 64;
constexpr double AssumedTscHz = 3'000'000'000.0;

// Zero-filled at load; the system commits pages only where records land.
WriteRecord g_writes[WriteRingSize];
std::atomic<u64> g_write_count{0};
WriteRecord g_patterns[PatternRingSize];
std::atomic<u64> g_pattern_count{0};

// Asking the kernel once per thread keeps a record free of system calls.
u32 CurrentThreadId() {
    thread_local const u32 id = static_cast<u32>(::gettid());
    return id;
}

// Indexed by the numeric value of Source, so the order must follow that enum.
constexpr std::array<std::string_view, 6> SourceNames{
    "backing", "WriteData", "fence", "EOP (decoded)", "WriteData (decoded)", "EOS (decoded)",
};

const char* SourceName(Source source) {
    const auto index = static_cast<std::size_t>(source);
    return index < SourceNames.size() ? SourceNames[index].data() : "?";
}

} // namespace

int Mode() {
    // The environment is read once; an unset variable or non-numeric text gives 0, which also
    // silences the dump.
    static const int mode = [] {
        const char* value = std::getenv("ZYRN_WRITE_LOG");
        return value != nullptr ? static_cast<int>(std::strtol(value, nullptr, 10)) : 0;
    }();
    return mode;
}

bool Enabled() {
    return Mode() == 1;
}

void Note(u64 address, const void* data, u64 size, Source source) {
    if (Mode() == 1) {
        Record(address, data, size, source);
    }
}

void NoteIntent(u64 address, const void* data, u64 size, Source source) {
    if (Mode() == 2) {
        Record(address, data, size, source);
    }
}

void Record(u64 address, const void* data, u64 size, Source source) {
    WriteRecord record{address, size, 0, __rdtsc(), source, CurrentThreadId()};
    // first_bytes starts at 0, so a 3-byte write leaves its upper five bytes zero.
    if (size != 0) {
        std::memcpy(&record.first_bytes, data, std::min<u64>(size, sizeof(u64)));
    }
    // fetch_add gives each writer its own number, so threads need no lock to pick different slots;
    // number 1,048,576 reuses slot 0.
    const u64 n = g_write_count.fetch_add(1, std::memory_order_relaxed);
    g_writes[n % WriteRingSize] = record;

    if (size > PatternMaxWriteBytes) {
        return;
    }
    // Only whole words at 8-byte-aligned guest addresses are checked.
    const u64 first_aligned = (0 - address) % 8;
    // For address 0x1005 the first aligned word is at offset 3; with size 16 that word fits (11 <=
    // 16) and the next, at 11, does not (19 > 16).
    for (u64 offset = first_aligned; offset + 8 <= size; offset += 8) {
        u64 word;
        std::memcpy(&word, static_cast<const u8*>(data) + offset, sizeof(word));
        if (word != PatternValue) {
            continue;
        }
        const u64 m = g_pattern_count.fetch_add(1, std::memory_order_relaxed);
        g_patterns[m % PatternRingSize] = {address + offset, size,          word,
                                           record.timestamp, record.source, record.thread_id};
    }
}

namespace {

// The age is only as exact as the assumed clock rate: 1,500,000,000 ticks print as 0.500 s.
void PrintRecord(const char* label, const WriteRecord& record, u64 now) {
    std::fprintf(stderr,
                 "Write log: %s %s %#llx +%llu first %#llx tid %u, %.3f s before the fault\n",
                 label, SourceName(record.source), static_cast<unsigned long long>(record.address),
                 static_cast<unsigned long long>(record.size),
                 static_cast<unsigned long long>(record.first_bytes), record.thread_id,
                 static_cast<double>(now - record.timestamp) / AssumedTscHz);
}

// Reads memory that may be unmapped without faulting: the kernel copies it
// and reports an address it cannot read.
bool ReadWordSafely(u64 address, u64& value) {
    iovec local{&value, sizeof(value)};
    iovec remote{reinterpret_cast<void*>(address), sizeof(value)};
    // A short count is a failure too: value is usable only when all 8 bytes arrived.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) ==
           static_cast<ssize_t>(sizeof(value));
}

// Clamps at the largest u64, so a range end near the top does not wrap to a small address and lose
// matches.
u64 SaturatingAdd(u64 a, u64 b) {
    return a > ~u64{0} - b ? ~u64{0} : a + b;
}

u64 SaturatingSub(u64 a, u64 b) {
    return a < b ? 0 : a - b;
}

// Prints the records that `matches` accepts, newest first, at most `limit` of them.
template <typename Matches>
void PrintNewestMatches(const char* label, u64 now, std::size_t limit, Matches&& matches) {
    // The total is read once, so writes logged during the scan do not shift it. With a total of
    // 1,048,580 the scan starts at slot 3, wraps below slot 0 and ends at slot 4.
    const u64 count = g_write_count.load(std::memory_order_relaxed);
    const u64 available = std::min(count, WriteRingSize);
    std::size_t printed = 0;
    for (u64 back = 1; back <= available && printed < limit; ++back) {
        const WriteRecord& record = g_writes[(count - back) % WriteRingSize];
        if (matches(record)) {
            PrintRecord(label, record, now);
            ++printed;
        }
    }
}

// RAX must stay first: the dump takes it from registers[0].
constexpr std::array<std::pair<const char*, int>, 8> DumpedRegisters{{
    {"rax", REG_RAX},
    {"rbx", REG_RBX},
    {"rcx", REG_RCX},
    {"rdx", REG_RDX},
    {"rsi", REG_RSI},
    {"rdi", REG_RDI},
    {"r14", REG_R14},
    {"r15", REG_R15},
}};
constexpr u64 BlockBefore = 48;
constexpr u64 BlockAfter = 96; // the 144-byte block ends 96 bytes past RAX
constexpr u64 NearDistance = 4096;
constexpr std::size_t InBlockLimit = 200;
constexpr std::size_t ValueLimit = 40;
constexpr std::size_t NearLimit = 64;

} // namespace
} // namespace ZyrnWriteLog

extern "C" void zyrngpu_dump_guest_writes(const void* context) {
    using namespace ZyrnWriteLog;
    if (Mode() == 0) {
        return;
    }
    const u64 now = __rdtsc();
    const auto& gregs = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    std::array<u64, DumpedRegisters.size()> registers{};
    for (std::size_t i = 0; i < DumpedRegisters.size(); ++i) {
        registers[i] = static_cast<u64>(gregs[DumpedRegisters[i].second]);
        std::fprintf(stderr, "Write log: %s=%#llx\n", DumpedRegisters[i].first,
                     static_cast<unsigned long long>(registers[i]));
    }
    const u64 rax = registers[0];

    const u64 patterns = g_pattern_count.load(std::memory_order_relaxed);
    // Oldest first: with 300 patterns logged, n runs from 44 to 299, the last 256.
    for (u64 n = patterns - std::min(patterns, PatternRingSize); n < patterns; ++n) {
        PrintRecord("pattern", g_patterns[n % PatternRingSize], now);
    }

    // The 18 words from RAX - 48 to RAX + 88; an unmapped word is marked, not read.
    if (rax >= BlockBefore && rax <= ~u64{0} - BlockAfter) {
        // The test above keeps both bounds from wrapping. A RAX of 0x10 skips this loop, while the
        // searches below still run with clamped bounds.
        for (u64 address = rax - BlockBefore; address < rax + BlockAfter; address += 8) {
            u64 value = 0;
            if (ReadWordSafely(address, value)) {
                std::fprintf(stderr, "Write log: [%#llx] = %#llx\n",
                             static_cast<unsigned long long>(address),
                             static_cast<unsigned long long>(value));
            } else {
                std::fprintf(stderr, "Write log: [%#llx] = unreadable\n",
                             static_cast<unsigned long long>(address));
            }
        }
    }

    const u64 block_start = SaturatingSub(rax, BlockBefore);
    const u64 block_end = SaturatingAdd(rax, BlockAfter);
    // Ranges are half-open: 8 bytes written at RAX - 56 end at block_start and do not match, while
    // 8 bytes at RAX - 52 do.
    PrintNewestMatches("in block", now, InBlockLimit, [=](const WriteRecord& r) {
        return r.address < block_end && SaturatingAdd(r.address, r.size) > block_start;
    });
    // Looks for 0x53 in either 32-bit half, so it also finds writes that differ from PatternValue.
    PrintNewestMatches("value 0x53", now, ValueLimit, [](const WriteRecord& r) {
        return static_cast<u32>(r.first_bytes) == PatternHalf ||
               static_cast<u32>(r.first_bytes >> 32) == PatternHalf;
    });
    // Accepts a write that lies within 4096 bytes, on either side, of at least one dumped
    // register.
    PrintNewestMatches("near", now, NearLimit, [&registers](const WriteRecord& r) {
        return std::ranges::any_of(registers, [&r](u64 reg) {
            return r.address < SaturatingAdd(reg, NearDistance) &&
                   reg < SaturatingAdd(SaturatingAdd(r.address, r.size), NearDistance);
        });
    });
    std::fprintf(stderr, "Write log: %llu writes logged\n",
                 static_cast<unsigned long long>(g_write_count.load(std::memory_order_relaxed)));
}
