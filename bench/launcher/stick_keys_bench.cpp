// Patching the stick keys of a 64 MiB engine whose stick code lies near the
// end, beside the least any whole-file replacement costs: reading the file
// and writing a renamed copy that reaches the disk. The patch should cost at
// most 1.3 times that.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "config/launcher_config.h"
#include "platform/read_file.h"
#include "quiet_stdout.h"
#include "tuner/stick_keys.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t EngineBytes = 64 * 1024 * 1024;
// The code starts at byte 67,104,768 of 67,108,864, so a search from the front passes nearly the
// whole file first. The distance must stay at least as long as StickCode(), which is 102 bytes.
constexpr std::size_t CodeFromEnd = 4096;

// The Linux build's stick code: the 22-byte pattern, then eight loads.
std::string StickCode() {
    std::string code = "\xf6\xc4\x01\x74\x06\x41\xc6\x44\x24\x08\xff"
                       "\xf6\xc4\x02\x74\x06\x41\xc6\x44\x24\x09\xff";
    // Four groups of two 4-byte loads sit in 80 bytes of filler. The last group starts at 72 and
    // ends at 80, exactly filling the string; each replacement is as long as what it overwrites,
    // so later offsets stay valid.
    std::string loads(80, '\x90');
    for (const std::size_t offset : {0, 24, 48, 72}) {
        loads.replace(offset, 4, "\x0f\xb6\x55\x01");
        loads.replace(offset + 4, 4, "\x0f\xb6\x45\x01");
    }
    return code + loads;
}

// Each benchmark call makes its own folder and engine, so a file replaced by one benchmark is not
// the input of the other.
class EngineFolder {
public:
    EngineFolder() {
        std::string pattern = (fs::temp_directory_path() / "zyrn-stick-bench-XXXXXX").string();
        base = ::mkdtemp(pattern.data());
        fs::create_directories(base / "bin");
        // Random bytes, as machine code looks to a byte search.
        std::string bytes(EngineBytes, '\0');
        std::mt19937_64 random{42};
        // EngineBytes is a multiple of 8, so the last word ends exactly at the end of the string
        // and no zero bytes remain.
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t word = random();
            bytes.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
        }
        // Comes after the random fill, which would otherwise overwrite it. Replacing as many bytes
        // as are inserted keeps the file at EngineBytes.
        bytes.replace(EngineBytes - CodeFromEnd, StickCode().size(), StickCode());
        std::FILE* file = std::fopen(Engine().c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        // Closing flushes the buffered bytes, so the engine is complete before a benchmark opens
        // it.
        std::fclose(file);
    }
    ~EngineFolder() {
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    fs::path Engine() const { return base / "bin/zyrn-probe"; }

    fs::path base;
};

void PatchEngineStickKeys(benchmark::State& state) {
    const EngineFolder folder;
    const Launcher::config::LauncherConfig config;
    // Lives until the function returns, so output is silenced during the whole loop and restored
    // afterwards.
    const LauncherBench::QuietStdout quiet;
    for (auto _ : state) {
        Launcher::tuner::patch_engine_stick_keys(folder.base, config);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * EngineBytes));
}
BENCHMARK(PatchEngineStickKeys)->Unit(benchmark::kMillisecond);

// Each round reads the engine, writes and syncs the copy, then renames it over the engine, so the
// next round reads what this one wrote.
void ReadAndWriteRenamedCopy(benchmark::State& state) {
    const EngineFolder folder;
    const fs::path engine = folder.Engine();
    // The copy sits in the engine's own folder, which keeps the rename within one file system.
    const fs::path copy = folder.base / "bin/zyrn-probe.copy";
    for (auto _ : state) {
        std::string bytes;
        // A true result means the read failed.
        if (Launcher::Platform::ReadRegularFile(engine, bytes)) {
            state.SkipWithError("cannot read the engine");
            break;
        }
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        std::size_t done = 0;
        // write may accept fewer bytes than asked. If it took 40 MiB of 64, done would stand at 40
        // MiB and the next call would offer the remaining 24.
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (written <= 0) {
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        ::fsync(fd);
        ::close(fd);
        ::rename(copy.c_str(), engine.c_str());
    }
    // Counts the engine's size once per iteration although it is both read and written, matching
    // the patch benchmark's measure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * EngineBytes));
}
BENCHMARK(ReadAndWriteRenamedCopy)->Unit(benchmark::kMillisecond);

} // namespace
