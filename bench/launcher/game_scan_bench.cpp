// The game folder scan over a generated tree of about 100k folders, beside a
// plain recursive walk of the same tree that stats each entry once. The
// scan's own checks per folder should keep it within three times the walk.
#include <filesystem>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include "scanner/game_scan.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int FanOut = 10;
constexpr int Levels = 5; // 10 + 100 + ... + 100000 = 111110 folders

// The tree, made once per run and removed at exit.
class FolderTree {
public:
    FolderTree() { Grow(dir.Path(), Levels); }

    const fs::path& Root() const { return dir.Path(); }

private:
    static void Grow(const fs::path& folder, int levels) {
        if (levels == 0) {
            return;
        }
        for (int i = 0; i < FanOut; ++i) {
            const fs::path child = folder / ("folder" + std::to_string(i));
            fs::create_directory(child);
            Grow(child, levels - 1);
        }
    }

    ZyrnTest::TempDir dir;
};

const fs::path& TreeRoot() {
    static const FolderTree tree;
    return tree.Root();
}

void PlainWalk(const std::string& folder, std::size_t& entries) {
    DIR* const listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            ++entries;
            if (S_ISDIR(info.st_mode)) {
                PlainWalk(path, entries);
            }
        }
    }
    ::closedir(listing);
}

void BM_PlainRecursiveWalk(benchmark::State& state) {
    const std::string root = TreeRoot().string();
    for (auto _ : state) {
        std::size_t entries = 0;
        PlainWalk(root, entries);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_PlainRecursiveWalk)->Unit(benchmark::kMillisecond);

void BM_ScanGameDirs(benchmark::State& state) {
    const fs::path& root = TreeRoot();
    for (auto _ : state) {
        std::vector<Launcher::scanner::GameCandidate> found;
        Launcher::scanner::scan_game_dirs(root, 0, found);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ScanGameDirs)->Unit(benchmark::kMillisecond);

} // namespace
