// The pipeline cache's blob store beside the plain work it stands for:
// - Save of 64 KiB, what a compile thread pays, beside memcpy of 64 KiB
//   (aim: at most 1.5 times as long); 4 KiB reported the same way;
// - the I/O thread writing 1,000 blobs of 16 KiB, from the first Save to
//   Close returning, beside one thread doing open/write/close/rename of the
//   same files (aim: at least 0.8 times its throughput);
// - ForEachBlob over those files beside plain open/read/close of each
//   (aim: at least 0.9 times its throughput).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "support/temp_dir.h"
#include "video_core/cache_storage.h"

namespace {

namespace fs = std::filesystem;
using Storage::BlobType;

constexpr u32 Blobs = 1000;
constexpr std::size_t BlobBytes = 16384;
// Saves queued between drains: the I/O thread writes slower than callers
// queue, and the queue is not bounded. A fixed count of saves keeps what
// reaches the disk to 128 MiB for 64 KiB saves.
constexpr int DrainEvery = 128;
constexpr int SavesTimed = 2048;

// The store opened on a temporary cache folder, and a folder of the same
// files for the plain baselines; made once per run, removed at exit.
struct Fixture {
    Fixture() {
        Common::FS::SetUserPath(Common::FS::PathType::Cache, root.Path());
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->initialized = true;
        game->serial = "CUSA10000";
        fs::create_directory(plain_dir);
        for (u32 i = 0; i < Blobs; ++i) {
            keys.push_back(fmt::format("{:#018x}_0", 0x1000 + i));
        }
    }
    ZyrnTest::TempDir root;
    fs::path store_dir = root.Path() / "CUSA10000";
    fs::path plain_dir = root.Path() / "plain";
    std::vector<std::string> keys;
    std::vector<u32> words = std::vector<u32>(BlobBytes / 4, 0x5a5a5a5a);
    Storage::DataBase store;
};

Fixture& Setup() {
    static Fixture fixture;
    return fixture;
}

struct FreeDeleter {
    void operator()(u8* bytes) const {
        std::free(bytes);
    }
};
using PageBuffer = std::unique_ptr<u8, FreeDeleter>;

PageBuffer PageAligned(std::size_t bytes) {
    return PageBuffer{static_cast<u8*>(std::aligned_alloc(4096, bytes))};
}

// Between page-aligned buffers: the copy at its best. Two heap vectors made
// one after the other lie 16 bytes past a page multiple apart, a distance
// this machine's string copy handles some fifteen times slower.
template <std::size_t Bytes>
void BM_Memcpy(benchmark::State& state) {
    const PageBuffer source = PageAligned(Bytes);
    const PageBuffer target = PageAligned(Bytes);
    std::memset(source.get(), 0x5a, Bytes);
    std::memset(target.get(), 0, Bytes);
    for (auto _ : state) {
        std::memcpy(target.get(), source.get(), Bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * Bytes));
}
BENCHMARK(BM_Memcpy<4096>);
BENCHMARK(BM_Memcpy<65536>);

template <std::size_t Bytes>
void BM_Save(benchmark::State& state) {
    Fixture& fixture = Setup();
    std::vector<u8> data(Bytes, 0x5a);
    const std::string key = "save";
    fixture.store.Open();
    int queued = 0;
    for (auto _ : state) {
        // Save copies; the vector stays the caller's.
        benchmark::DoNotOptimize(fixture.store.Save(BlobType::Raw, key, std::move(data)));
        if (++queued == DrainEvery) {
            state.PauseTiming();
            fixture.store.Close();
            fixture.store.Open();
            queued = 0;
            state.ResumeTiming();
        }
    }
    fixture.store.Close();
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * Bytes));
}
BENCHMARK(BM_Save<4096>)->Iterations(SavesTimed);
BENCHMARK(BM_Save<65536>)->Iterations(SavesTimed);

void BM_PlainWriteRename(benchmark::State& state) {
    Fixture& fixture = Setup();
    std::vector<std::string> finals;
    std::vector<std::string> temps;
    for (const std::string& key : fixture.keys) {
        finals.push_back((fixture.plain_dir / (key + ".spv")).string());
        temps.push_back(finals.back() + ".tmp");
    }
    for (auto _ : state) {
        for (u32 i = 0; i < Blobs; ++i) {
            const int fd = ::open(temps[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, fixture.words.data(), BlobBytes) !=
                              static_cast<ssize_t>(BlobBytes)) {
                state.SkipWithError("write failed");
                return;
            }
            ::close(fd);
            ::rename(temps[i].c_str(), finals[i].c_str());
        }
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations() * Blobs));
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * Blobs * BlobBytes));
}
// Wall time: the work is on another thread for the store.
BENCHMARK(BM_PlainWriteRename)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IoThreadWrites(benchmark::State& state) {
    Fixture& fixture = Setup();
    for (auto _ : state) {
        state.PauseTiming();
        fixture.store.Open();
        state.ResumeTiming();
        for (const std::string& key : fixture.keys) {
            std::vector<u32> words = fixture.words;
            fixture.store.Save(BlobType::ShaderBinary, key, std::move(words));
        }
        // Returns once every save is on disk.
        fixture.store.Close();
    }
    if (fixture.store.CountBlobs(BlobType::ShaderBinary) != Blobs) {
        state.SkipWithError("not every blob was written");
    }
    state.SetItemsProcessed(static_cast<s64>(state.iterations() * Blobs));
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * Blobs * BlobBytes));
}
BENCHMARK(BM_IoThreadWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each ".spv" file of the folder, found by readdir, read by its path into a
// vector of its own, as ForEachBlob hands them over.
void BM_PlainRead(benchmark::State& state) {
    Fixture& fixture = Setup();
    const std::string folder = fixture.store_dir.string() + "/";
    u64 files = 0;
    for (auto _ : state) {
        DIR* listing = ::opendir(folder.c_str());
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (!name.ends_with(".spv")) {
                continue;
            }
            const int fd = ::open((folder + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            ::fstat(fd, &info);
            std::vector<u8> data(static_cast<std::size_t>(info.st_size));
            const ssize_t got = ::read(fd, data.data(), data.size());
            ::close(fd);
            benchmark::DoNotOptimize(got);
            benchmark::DoNotOptimize(data.data());
            ++files;
        }
        ::closedir(listing);
    }
    state.SetItemsProcessed(static_cast<s64>(files));
    state.SetBytesProcessed(static_cast<s64>(files * BlobBytes));
}

void BM_ForEachBlob(benchmark::State& state) {
    Fixture& fixture = Setup();
    u64 files = 0;
    for (auto _ : state) {
        fixture.store.ForEachBlob(BlobType::ShaderBinary, [&](std::vector<u8>&& data) {
            benchmark::DoNotOptimize(data.data());
            ++files;
        });
    }
    state.SetItemsProcessed(static_cast<s64>(files));
    state.SetBytesProcessed(static_cast<s64>(files * BlobBytes));
}
// After the writes: both read the files BM_IoThreadWrites left.
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForEachBlob)->Unit(benchmark::kMillisecond);

} // namespace
