/*
 * Exercises a blob store that keeps each keyed save as one file in a folder named after the game's
 * serial. The store writes from an I/O thread of its own, so a save is only queued when Save
 * returns; tests that inspect a saved file close the store first, because Close returns after the
 * queue is written. A fixture points the cache directory at a temporary folder, and the expected
 * contents are compared with what plain file calls read back. Small rules sit in a table of cases,
 * while failing writes, odd folder entries, concurrent threads and forked processes have tests of
 * their own. The concurrent ones use blobs that carry their size and seed, which exposes a mixture
 * of two saves.
 */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "support/assertion.h"
#include "support/child_process.h"
#include "support/random_bytes.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/text_count.h"
#include "video_core/cache_storage.h"

namespace {

namespace fs = std::filesystem;
using Common::FS::PathType;
using Storage::BlobType;

// Becomes the folder name under the cache root, so it has to pass the store's check on serials.
constexpr const char* Serial = "CUSA10000";

// The folder read back with plain POSIX calls, independent of the store.
std::string ReadFile(const fs::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        // A marker instead of an empty string, so that a missing file and an empty one compare
        // differently.
        return "<missing>";
    }
    char buffer[65536];
    // A read error ends the loop just as the end of the file does. A folder can be opened
    // read-only but not read, so it comes back as an empty string.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

void WriteFile(const fs::path& path, std::string_view text) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file when the function returns. Failures go unreported here and show up in the later
    // comparison.
    std::ofstream{path, std::ios::binary} << text;
}

// Lists one level only, hidden names and folders included. A folder that cannot be opened gives an
// empty set, the same as an empty folder.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    if (DIR* listing = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        ::closedir(listing);
    }
    return names;
}

std::vector<u8> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::string Text(const std::vector<u8>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Threads of this process. A sanitizer starts a thread of its own with the
// first thread the process makes: one made and joined first keeps it out of
// the comparisons.
int Threads() {
    static const bool runtime_started = [] {
        std::thread{[] {}}.join();
        return true;
    }();
    (void)runtime_started;
    // The kernel keeps one entry per live thread in this directory.
    return static_cast<int>(Names("/proc/self/task").size());
}

// Threads of this process named as the store's I/O thread (15 bytes kept).
int IoThreads() {
    int count = 0;
    for (const auto& task : fs::directory_iterator{"/proc/self/task"}) {
        // A thread may end between the listing and this read; it then reads as "<missing>" or as
        // nothing, and simply does not match.
        std::string name = ReadFile(task.path() / "comm");
        if (name == "quarn:PipelineC\n") {
            ++count;
        }
    }
    return count;
}

// A save that names itself: its size and seed, then bytes that follow from
// the seed, so that a reader tells one whole save from a torn or mixed one.
std::vector<u8> SelfCheckingBlob(u32 seed, u32 size) {
    // The size must be at least 8, since the next two copies overwrite the first eight random
    // bytes. Size 4096 with seed 7 starts 00 10 00 00 07 00 00 00 on a little-endian machine.
    std::vector<u8> blob = ZyrnTest::RandomBytes(size, seed);
    std::memcpy(blob.data(), &size, 4);
    std::memcpy(blob.data() + 4, &seed, 4);
    return blob;
}

// Reads size and seed from the front, builds the blob they describe and compares every byte. This
// relies on RandomBytes giving the same bytes for the same size and seed.
bool IsWholeSave(const std::vector<u8>& blob) {
    // Anything shorter has no full header, and the copies below would read past its end.
    if (blob.size() < 8) {
        return false;
    }
    u32 size;
    u32 seed;
    std::memcpy(&size, blob.data(), 4);
    std::memcpy(&seed, blob.data() + 4, 4);
    // The size is compared first, so a damaged header cannot ask for a blob of some huge size, and
    // SelfCheckingBlob gets at least 8 bytes.
    return size == blob.size() && blob == SelfCheckingBlob(seed, size);
}

// Points the cache user directory at a fresh folder and sets the serial.
class BlobStoreTest : public ::testing::Test {
protected:
    // Leaves the store closed: each test opens it when ready. Path and serial have to be set
    // before that, because Open derives the folder from them.
    void SetUp() override {
        Common::FS::SetUserPath(PathType::Cache, root.Path());
        auto* game = Common::Singleton<Common::ElfInfo>::Instance();
        game->initialized = true;
        game->serial = Serial;
    }
    void TearDown() override {
        // Ends the I/O thread while its folder still exists and before the path changes. Tests
        // that already closed the store are fine, as a second Close does nothing.
        store.Close();
        Common::FS::SetUserPath(PathType::Cache, saved_cache);
    }

    ZyrnTest::TempDir root;
    // Read while the fixture is constructed, before SetUp replaces the path, so TearDown can put
    // the earlier one back.
    fs::path saved_cache = Common::FS::GetUserPath(PathType::Cache);
    // Built from root, which must therefore stay declared above it. The folder itself does not
    // exist until Open makes it.
    fs::path dir = root.Path() / Serial;
    Storage::DataBase store;
};

// One row of the table below. A plain function pointer is enough because the lambdas capture
// nothing and get all they need as arguments.
struct EdgeCase {
    const char* name;
    void (*run)(Storage::DataBase& store, const fs::path& dir);
};

// Each row starts with a closed store and a fresh cache root. The names become test names, so they
// must be unique and hold only letters and digits.
const EdgeCase EdgeCases[] = {
    {"ClosedStoreDoesNothing",
     [](Storage::DataBase& store, const fs::path& dir) {
         // Filled beforehand to show that Load on a closed store leaves the output alone, whereas
         // an open store empties it for a missing key.
         std::vector<u8> data = Bytes("kept");
         EXPECT_FALSE(store.Save(BlobType::Raw, "before", Bytes("x")));
         store.Load(BlobType::Raw, "before", data);
         EXPECT_EQ(Text(data), "kept");
         store.Open();
         // Written directly, after Open has made the folder, to give the Clear on the closed store
         // something it must leave in place.
         WriteFile(dir / "stays.bin", "s");
         store.Close();
         // Starts after the first Close, which logs a line of its own; from here on the closed
         // store must stay silent.
         ZyrnTest::StderrCapture capture;
         EXPECT_FALSE(store.Save(BlobType::Raw, "after", Bytes("x")));
         store.Load(BlobType::Raw, "stays", data);
         EXPECT_EQ(Text(data), "kept");
         store.Clear();
         store.Close();
         EXPECT_EQ(Names(dir), std::set<std::string>{"stays.bin"});
         EXPECT_EQ(capture.Text(), "");
     }},
    {"SecondSaveWinsAndNoTemporaryStays",
     [](Storage::DataBase& store, const fs::path& dir) {
         store.Open();
         std::vector<u8> first = Bytes("first");
         EXPECT_TRUE(store.Save(BlobType::PipelineData, "k", std::move(first)));
         // Save takes the bytes without consuming the vector, even when it is passed as an rvalue.
         EXPECT_EQ(Text(first), "first");
         EXPECT_TRUE(store.Save(BlobType::PipelineData, "k", Bytes("second")));
         store.Close();
         EXPECT_EQ(Names(dir), std::set<std::string>{"k.key"});
         EXPECT_EQ(ReadFile(dir / "k.key"), "second");
     }},
    {"EmptyVectorIsAnEmptyFileThatLoadsAsMissing",
     [](Storage::DataBase& store, const fs::path& dir) {
         store.Open();
         EXPECT_TRUE(store.Save(BlobType::ShaderBinary, "e", std::vector<u32>{}));
         store.Close();
         ASSERT_TRUE(fs::exists(dir / "e.spv"));
         EXPECT_EQ(fs::file_size(dir / "e.spv"), 0u);
         store.Open();
         std::vector<u32> words{1, 2};
         // The file exists with no bytes in it, and loading it gives the same empty result as a
         // missing key, so a caller cannot tell the two apart.
         store.Load(BlobType::ShaderBinary, "e", words);
         EXPECT_TRUE(words.empty());
     }},
    {"MissingKeyEmptiesTheOutput",
     [](Storage::DataBase& store, const fs::path&) {
         store.Open();
         std::vector<u8> bytes = Bytes("old");
         std::vector<u32> words{7};
         store.Load(BlobType::ShaderMeta, "none", bytes);
         store.Load(BlobType::ShaderBinary, "none", words);
         EXPECT_TRUE(bytes.empty());
         EXPECT_TRUE(words.empty());
     }},
    {"WordsOfATenByteFileAreTwo",
     [](Storage::DataBase& store, const fs::path& dir) {
         store.Open();
         WriteFile(dir / "w.spv", std::string_view{"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10});
         // Longer than the result and filled with ones, so leftover words would show.
         std::vector<u32> words(5, 0xffffffff);
         store.Load(BlobType::ShaderBinary, "w", words);
         // Ten bytes hold two whole words, and the trailing 09 0a are dropped. The first four
         // bytes 01 02 03 04 read as 0x04030201. Loaded as bytes below, the same file gives all
         // ten.
         EXPECT_EQ(words, (std::vector<u32>{0x04030201, 0x08070605}));
         std::vector<u8> bytes;
         store.Load(BlobType::ShaderBinary, "w", bytes);
         EXPECT_EQ(bytes.size(), 10u);
     }},
    {"OnlyTheTypesExtensionMatchesAndClearKeepsFolders",
     [](Storage::DataBase& store, const fs::path& dir) {
         store.Open();
         WriteFile(dir / "a.meta", "a");
         // Its last extension is .tmp, so it does not count as a .meta blob, yet Clear removes it.
         // With a.meta and b.spv that makes the three files named in the log line.
         WriteFile(dir / "a.meta.tmp", "t");
         WriteFile(dir / "b.spv", "b");
         fs::create_directory(dir / "sub");
         // A matching name one level down: neither the count, the visit nor Clear goes into
         // subfolders.
         WriteFile(dir / "sub" / "inner.meta", "i");
         EXPECT_EQ(store.CountBlobs(BlobType::ShaderMeta), 1u);
         std::vector<std::string> visited;
         store.ForEachBlob(BlobType::ShaderMeta,
                           [&](std::vector<u8>&& blob) { visited.push_back(Text(blob)); });
         EXPECT_EQ(visited, std::vector<std::string>{"a"});
         ZyrnTest::StderrCapture capture;
         store.Clear();
         EXPECT_EQ(Names(dir), std::set<std::string>{"sub"});
         EXPECT_EQ(Names(dir / "sub"), std::set<std::string>{"inner.meta"});
         EXPECT_NE(capture.Text().find("[Render] <Warning>"), std::string::npos);
         EXPECT_NE(
             capture.Text().find("Pipeline cache cleared (3 files): it is rebuilt for this build"),
             std::string::npos)
             << capture.Text();
     }},
    {"StopTestIsAskedBeforeEachEntry",
     [](Storage::DataBase& store, const fs::path& dir) {
         store.Open();
         for (const char* name : {"p.key", "q.key", "r.key"}) {
             WriteFile(dir / name, name);
         }
         // An unreadable blob would log: nothing may be opened after a stop.
         fs::create_directory(dir / "s.key");
         int visits = 0;
         int asked = 0;
         ZyrnTest::StderrCapture capture;
         // The stop test answers true the first time it is asked, since asked becomes 1. The walk
         // must therefore end with one question, no visit and nothing logged.
         store.ForEachBlob(
             BlobType::PipelineData, [&](std::vector<u8>&&) { ++visits; },
             [&] { return ++asked > 0; });
         EXPECT_EQ(asked, 1);
         EXPECT_EQ(visits, 0);
         EXPECT_EQ(capture.Text(), "");
         // Folder order is not fixed, so the contents are collected unordered; a multiset still
         // shows a blob that is visited twice.
         std::multiset<std::string> seen;
         store.ForEachBlob(BlobType::PipelineData,
                           [&](std::vector<u8>&& blob) { seen.insert(Text(blob)); });
         EXPECT_EQ(seen, (std::multiset<std::string>{"p.key", "q.key", "r.key"}));
     }},
    {"OpenAndCloseTwice",
     [](Storage::DataBase& store, const fs::path&) {
         ZyrnTest::StderrCapture capture;
         // Taken before the first Open as the baseline: two Opens may add one thread, and after
         // Close the count must be back here.
         const int before = Threads();
         store.Open();
         store.Open();
         EXPECT_EQ(Threads(), before + 1);
         // The thread names itself once it runs.
         while (IoThreads() == 0) {
             std::this_thread::yield();
         }
         EXPECT_EQ(IoThreads(), 1);
         store.Close();
         store.Close();
         EXPECT_EQ(Threads(), before);
         // Two Opens and two Closes log a single Info line between them, so the repeated calls are
         // silent.
         EXPECT_EQ(ZyrnTest::CountOf(capture.Text(), "[Render] <Info>"), 1u) << capture.Text();
         EXPECT_EQ(ZyrnTest::CountOf(capture.Text(), "Cache dumped"), 1u);
     }},
    {"RecordKeysNameTheFiles",
     [](Storage::DataBase& store, const fs::path& dir) {
         store.Open();
         const u64 hash = 0xdeadbeef;
         const u64 permutation = 3;
         // The width of 18 includes the 0x prefix, leaving 16 digits: 0xdeadbeef becomes
         // 0x00000000deadbeef. The store adds only the type's extension to the key.
         store.Save(BlobType::ShaderMeta, fmt::format("{:#018x}", hash), Bytes("m"));
         store.Save(BlobType::ShaderBinary, fmt::format("{:#018x}_{}", hash, permutation),
                    std::vector<u32>{0x03020100, 0x07060504});
         store.Save(BlobType::PipelineData, fmt::format("g_{:#018x}", hash), Bytes("g"));
         store.Save(BlobType::PipelineData, fmt::format("c_{:#018x}", hash), Bytes("c"));
         store.Save(BlobType::Raw, "profile", Bytes("p"));
         store.Close();
         EXPECT_EQ(Names(dir), (std::set<std::string>{
                                   "0x00000000deadbeef.meta", "0x00000000deadbeef_3.spv",
                                   "g_0x00000000deadbeef.key", "c_0x00000000deadbeef.key",
                                   "profile.bin"}));
         // Words are stored little-endian, without any header.
         EXPECT_EQ(ReadFile(dir / "0x00000000deadbeef_3.spv"),
                   std::string("\x00\x01\x02\x03\x04\x05\x06\x07", 8));
     }},
};

// GoogleTest finds this overload by argument type and prints the case name on a failure instead of
// the raw bytes of the struct.
void PrintTo(const EdgeCase& edge_case, std::ostream* out) {
    *out << edge_case.name;
}

class BlobStoreEdgeTest : public BlobStoreTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(BlobStoreEdgeTest, Holds) {
    GetParam().run(store, dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlobStoreEdgeTest, ::testing::ValuesIn(EdgeCases),
                         [](const auto& info) { return std::string{info.param.name}; });

TEST(BlobFileExtension, OutsideTheFourTypesIsUnreachable) {
    // The extension comes back without its dot.
    EXPECT_EQ(Storage::GetBlobFileExtension(BlobType::Raw), "bin");
    EXPECT_ASSERTION_STOP(Storage::GetBlobFileExtension(static_cast<BlobType>(4)),
                          "Unreachable code!");
}

TEST_F(BlobStoreTest, ThousandSavesOfOneKeyLeaveTheLast) {
    store.Open();
    for (u32 i = 0; i < 1000; ++i) {
        // Each save carries its number, so the final file tells which one was written last. The
        // result "save 999" requires the requests of one thread to be written in the order they
        // were queued.
        store.Save(BlobType::PipelineData, "same", Bytes(fmt::format("save {}", i)));
    }
    store.Close();
    EXPECT_EQ(Names(dir), std::set<std::string>{"same.key"});
    EXPECT_EQ(ReadFile(dir / "same.key"), "save 999");
}

TEST_F(BlobStoreTest, CloseWritesWhatWasQueued) {
    // A save just before Close, when the I/O thread is woken for it and
    // asked to stop at once.
    for (u32 round = 0; round < 50; ++round) {
        store.Open();
        // Each round has its own key: a file left by an earlier round cannot hide a save that was
        // lost in this one.
        store.Save(BlobType::ShaderMeta, fmt::format("r{}", round), SelfCheckingBlob(round, 64));
        store.Close();
        ASSERT_TRUE(IsWholeSave(Bytes(ReadFile(dir / fmt::format("r{}.meta", round))))) << round;
    }
    store.Open();
    // A longer queue, 300 saves of 4096 bytes or about 1.2 MB, which Close must write out in full.
    for (u32 i = 0; i < 300; ++i) {
        store.Save(BlobType::ShaderMeta, fmt::format("k{}", i), SelfCheckingBlob(i, 4096));
    }
    store.Close();
    for (u32 i = 0; i < 300; ++i) {
        ASSERT_TRUE(IsWholeSave(Bytes(ReadFile(dir / fmt::format("k{}.meta", i))))) << i;
    }
    // Reopened, the store reads what it wrote.
    store.Open();
    std::vector<u8> blob;
    store.Load(BlobType::ShaderMeta, "k7", blob);
    EXPECT_EQ(blob, SelfCheckingBlob(7, 4096));
}

// Readers take no lock: what they see is always one whole save, because a
// save is published by a rename.
TEST_F(BlobStoreTest, ReadersSeeOnlyWholeSavesWhileThreadsSave) {
    store.Open();
    constexpr u32 Writers = 8;
    constexpr u32 SavesEach = 60;
    constexpr u32 Keys = 12;
    std::atomic<bool> written{false};
    // Close returns once the I/O thread has written every save: the reader
    // goes on until then.
    std::jthread savers{[&] {
        std::vector<std::jthread> writers;
        for (u32 w = 0; w < Writers; ++w) {
            writers.emplace_back([&, w] {
                for (u32 i = 0; i < SavesEach; ++i) {
                    // Unique over all writers, from 0 to 479, and it also sets the size, which
                    // runs from 8192 to 32767. Seed 100 gives 97700 % 24576 = 23972, so 32164
                    // bytes. With 12 shared keys, each key is saved 40 times.
                    const u32 seed = w * SavesEach + i;
                    store.Save(BlobType::PipelineData, fmt::format("shared{}", i % Keys),
                               SelfCheckingBlob(seed, 8192 + (seed * 977) % 24576));
                }
            });
        }
        // Clearing the vector joins the writers, so every save is queued before Close is called.
        writers.clear();
        store.Close();
        written = true;
    }};
    u64 read = 0;
    u64 torn = 0;
    const auto check = [&](std::vector<u8>&& blob) {
        ++read;
        torn += IsWholeSave(blob) ? 0 : 1;
    };
    while (!written) {
        store.ForEachBlob(BlobType::PipelineData, check);
    }
    store.ForEachBlob(BlobType::PipelineData, check);
    // Without this, a run that read nothing would pass, since torn would be 0 as well.
    EXPECT_GE(read, Keys);
    EXPECT_EQ(torn, 0u);
    // Exactly one file per key, so no temporary file is left over.
    EXPECT_EQ(Names(dir).size(), Keys);
}

// Restores the file-size limit and the signal it raises.
class FileSizeLimit {
public:
    // Lowers only the soft limit. The hard limit keeps its saved value, as a process without
    // privileges could not raise it again. The limit holds for the whole process, and so for the
    // store's I/O thread too.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // By default this signal ends the process. Ignored, it lets the write past the limit fail
        // with an error the store can handle.
        previous = ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first, so that no write meets it once the signal has its earlier
    // handling again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previous);
    }

private:
    rlimit saved{};
    sighandler_t previous;
};

// A write that fails at any step leaves the file it would have replaced, and
// the I/O thread goes on with the next request.
TEST_F(BlobStoreTest, FailedWriteKeepsTheOldFileAndTheStoreGoesOn) {
    struct Case {
        const char* name;
        // Runs between the first save and the failing one, while the store is closed and nothing
        // else touches the folder.
        std::function<void(const fs::path& dir)> prepare;
        bool limit_file_size;
        std::string old_after; // what k.meta holds afterwards
        // What k.meta.tmp holds afterwards. The short write leaves its first 4096 bytes there; the
        // failed rename leaves the complete new blob.
        std::string temp_after;
    };
    // Sixteen times the 4096-byte limit, so the limited write is certain to stop partway.
    const std::string big(65536, 'n');
    const Case cases[] = {
        {"short write", [](const fs::path&) {}, true, "old", big.substr(0, 4096)},
        {"temporary name taken by a folder",
         [](const fs::path& d) { fs::create_directory(d / "k.meta.tmp"); }, false, "old",
         "<folder>"},
        {"final name taken by a folder",
         [](const fs::path& d) {
             fs::remove(d / "k.meta");
             fs::create_directories(d / "k.meta" / "inner");
         },
         false, "<folder>", big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the files and folders of the previous case; Open then makes the folder anew.
        fs::remove_all(dir);
        store.Open();
        store.Save(BlobType::ShaderMeta, "k", Bytes("old"));
        store.Close();
        c.prepare(dir);
        {
            // Lives until the end of this block, past the Close that waits for the writes, and is
            // lifted before the files are read back.
            std::optional<FileSizeLimit> limit;
            if (c.limit_file_size) {
                limit.emplace(4096);
            }
            store.Open();
            // True means the request was queued. The write fails later on the I/O thread, so Save
            // cannot report it.
            EXPECT_TRUE(store.Save(BlobType::ShaderMeta, "k", Bytes(big)));
            // Four bytes fit under the limit, so this save must succeed right after the failed
            // one.
            EXPECT_TRUE(store.Save(BlobType::ShaderMeta, "j", Bytes("next")));
            store.Close();
        }
        const auto read_back = [](const fs::path& path) {
            // Folders are checked first because ReadFile would return an empty string for them.
            return fs::is_directory(path) ? std::string{"<folder>"} : ReadFile(path);
        };
        EXPECT_EQ(read_back(dir / "k.meta"), c.old_after);
        EXPECT_EQ(read_back(dir / "k.meta.tmp"), c.temp_after);
        EXPECT_EQ(ReadFile(dir / "j.meta"), "next");
    }
}

// Permissions do not bind root, so the failing write runs in a child that
// gives up root when it has it.
TEST_F(BlobStoreTest, ReadOnlyFolderKeepsTheOldFile) {
    store.Open();
    store.Save(BlobType::ShaderMeta, "k", Bytes("old"));
    // Closing before the fork matters: a child gets only the thread that called fork, so an open
    // store would lack its I/O thread there.
    store.Close();
    // Others may pass through the root, so the child can still reach the folder after it changes
    // its user.
    fs::permissions(root.Path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    // Nobody keeps write permission, so no file can be created or renamed in the folder.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // Empties the stdio buffers, so that the child does not hold a copy of the parent's pending
    // output.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 2 marks a failure to give up root, as opposed to 1 for a check that did not
        // hold. The child leaves through _exit, which skips destructors, so it does not remove the
        // parent's temporary folder.
        if (::geteuid() == 0 && ::setuid(65534) != 0) {
            ::_exit(2);
        }
        Storage::DataBase reader;
        reader.Open();
        const bool queued = reader.Save(BlobType::ShaderMeta, "k", Bytes("new"));
        // Waits until the write has been tried; only then does loading the key say anything about
        // the old file.
        reader.Close();
        std::vector<u8> kept;
        reader.Open();
        reader.Load(BlobType::ShaderMeta, "k", kept);
        reader.Close();
        ::_exit(queued && Text(kept) == "old" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Gives the write permission back, so that the save below can go through.
    fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(Names(dir), std::set<std::string>{"k.meta"});
    EXPECT_EQ(ReadFile(dir / "k.meta"), "old");
    store.Open();
    store.Save(BlobType::ShaderMeta, "k", Bytes("new"));
    store.Close();
    EXPECT_EQ(ReadFile(dir / "k.meta"), "new");
}

// What the folder may hold besides blobs: nothing of it blocks a reader, is
// read, or goes unreported.
TEST_F(BlobStoreTest, HostileEntriesAreSkippedWithOneLineEach) {
    store.Open();
    WriteFile(dir / "ok.key", "ok");
    // Lies outside the store's folder: a link to a regular file is followed and read like a blob.
    WriteFile(root.Path() / "target", "linked");
    fs::create_symlink(root.Path() / "target", dir / "link.key");
    // With no writer at the other end, an ordinary blocking open for reading would wait here.
    ASSERT_EQ(::mkfifo((dir / "fifo.key").c_str(), 0600), 0);
    // Reading this device until its end would not finish.
    fs::create_symlink("/dev/zero", dir / "device.key");
    fs::create_directory(dir / "folder.key");
    fs::create_symlink(root.Path() / "nowhere", dir / "dangling.key");
    {
        // Sparse: its size is what counts.
        const int fd = ::open((dir / "big.key").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // One byte over the limit is the smallest size that must be refused.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Storage::MaxBlobBytes + 1)), 0);
        ::close(fd);
    }
    const std::vector<std::string> skipped{"fifo.key", "device.key", "folder.key",
                                           "dangling.key", "big.key"};

    ZyrnTest::StderrCapture capture;
    std::multiset<std::string> seen;
    store.ForEachBlob(BlobType::PipelineData,
                      [&](std::vector<u8>&& blob) { seen.insert(Text(blob)); });
    EXPECT_EQ(seen, (std::multiset<std::string>{"ok", "linked"}));
    const std::string log = capture.Text();
    for (const std::string& name : skipped) {
        SCOPED_TRACE(name);
        // The slash before the name and the quote after it pin the whole file name, so no other
        // entry's line can match.
        EXPECT_EQ(ZyrnTest::CountOf(log, "/" + name + "\" skipped"), 1u) << log;
    }
    // The total equals the five skipped entries, so neither ok.key nor link.key caused a warning.
    EXPECT_EQ(ZyrnTest::CountOf(log, "[Render] <Warning>"), skipped.size()) << log;

    for (const std::string& name : skipped) {
        SCOPED_TRACE(name);
        std::vector<u8> data = Bytes("stale");
        // The stem drops .key, as Load adds the extension itself: "fifo.key" is loaded as "fifo".
        store.Load(BlobType::PipelineData, fs::path{name}.stem().string(), data);
        EXPECT_TRUE(data.empty());
    }
    std::vector<u8> linked;
    store.Load(BlobType::PipelineData, "link", linked);
    EXPECT_EQ(Text(linked), "linked");
    EXPECT_EQ(ReadFile(root.Path() / "target"), "linked");
}

TEST_F(BlobStoreTest, OnlyAPlainSerialOpensTheStore) {
    auto* game = Common::Singleton<Common::ElfInfo>::Instance();
    const int threads = Threads();
    // Joined to the root as paths, ".." and "../escape" would lead out of it and "/abs" would
    // replace it. The others are empty, name the root itself, add a level, or hold a space or a
    // line break.
    for (const char* serial : {"", ".", "..", "../escape", "a/b", "CUSA 1", "CUSA\n1", "/abs"}) {
        SCOPED_TRACE(serial);
        game->serial = serial;
        ZyrnTest::StderrCapture capture;
        store.Open();
        EXPECT_FALSE(store.opened);
        EXPECT_FALSE(store.Save(BlobType::Raw, "profile", Bytes("p")));
        EXPECT_EQ(ZyrnTest::CountOf(capture.Text(), "the pipeline cache stays closed"), 1u)
            << capture.Text();
        EXPECT_EQ(Threads(), threads);
    }
    EXPECT_TRUE(Names(root.Path()).empty());
    // A dash and an underscore are accepted besides letters and digits.
    game->serial = "CUSA-00001_x";
    store.Open();
    EXPECT_TRUE(store.opened);
    EXPECT_EQ(Names(root.Path()), std::set<std::string>{"CUSA-00001_x"});
}

TEST_F(BlobStoreTest, FolderThatCannotBeMadeLeavesTheStoreClosed) {
    // A regular file takes the folder's name, so creating the folder has to fail.
    WriteFile(dir, "a file where the folder goes");
    const int threads = Threads();
    ZyrnTest::StderrCapture capture;
    store.Open();
    EXPECT_FALSE(store.opened);
    EXPECT_EQ(ZyrnTest::CountOf(capture.Text(), "[Render] <Error>"), 1u) << capture.Text();
    EXPECT_EQ(Threads(), threads);
}

// Two game processes on one serial: every file either of them publishes is
// one whole save, while they write and after, and no temporary file stays.
TEST_F(BlobStoreTest, TwoProcessesSavingTheSameKeysLeaveWholeFiles) {
    constexpr u32 Saves = 500;
    constexpr u32 Keys = 4;
    // Started before the fork, so that the child's log lines are captured as well.
    ZyrnTest::StderrCapture capture;
    // Holds the child back until the parent's store is open, so that the two sets of saves
    // overlap.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char byte;
        Storage::DataBase other;
        other.Open();
        // Blocks until the parent writes its byte. If the parent closes the pipe without writing,
        // this returns 0 and the child gives up; for that the child had to close its own copy of
        // the write end.
        if (::read(go[0], &byte, 1) != 1) {
            ::_exit(2);
        }
        // Seeds start at 1048576 and sizes stay within 1024 to 5119; the parent uses seeds 0 to
        // 499 and sizes from 8192 to 32767.
        for (u32 i = 0; i < Saves; ++i) {
            // Sizes the parent's saves do not have, so that a mixture shows.
            other.Save(BlobType::ShaderBinary, fmt::format("key{}", i % Keys),
                       SelfCheckingBlob((1u << 20) + i, 1024 + (i * 1531) % 4096));
        }
        other.Close();
        ::_exit(0);
    }
    ::close(go[0]);
    store.Open();
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    std::atomic<bool> written{false};
    std::jthread saver{[&] {
        for (u32 i = 0; i < Saves; ++i) {
            store.Save(BlobType::ShaderBinary, fmt::format("key{}", i % Keys),
                       SelfCheckingBlob(i, 8192 + (i * 1531) % 24576));
        }
        store.Close();
        written = true;
    }};
    u64 torn = 0;
    const auto check = [&](std::vector<u8>&& blob) { torn += IsWholeSave(blob) ? 0 : 1; };
    int status = 0;
    pid_t ended = 0;
    // Goes on until the parent's store has closed and the child has been reaped, so the files are
    // read while either process may still write.
    while (!written || ended == 0) {
        store.ForEachBlob(BlobType::ShaderBinary, check);
        // Once reaped, the child must not be waited for again, as that call would fail. With
        // WNOHANG the call returns 0 while the child runs.
        if (ended == 0) {
            ended = ::waitpid(child, &status, WNOHANG);
            ASSERT_GE(ended, 0);
        }
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(torn, 0u);
    std::set<std::string> expected;
    for (u32 k = 0; k < Keys; ++k) {
        expected.insert(fmt::format("key{}.spv", k));
    }
    EXPECT_EQ(Names(dir), expected);
    for (const std::string& name : expected) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsWholeSave(Bytes(ReadFile(dir / name))));
    }
    // Neither process found its temporary file gone or changed under it.
    EXPECT_EQ(ZyrnTest::CountOf(capture.Text(), "<Warning>"), 0u) << capture.Text();
    EXPECT_EQ(ZyrnTest::CountOf(capture.Text(), "<Error>"), 0u) << capture.Text();
}

TEST(BlobStoreExitChild, ExitWithOpenStore) {
    ZYRN_CHILD_ONLY();
    auto* game = Common::Singleton<Common::ElfInfo>::Instance();
    game->initialized = true;
    game->serial = Serial;
    // The process-wide instance, not a local one, so it is destroyed only as the process exits.
    // Nothing calls Close: 200 saves of 16384 bytes, about 3.3 MB, are handed over just before
    // that.
    auto* store = Common::Singleton<Storage::DataBase>::Instance();
    store->Open();
    for (u32 i = 0; i < 200; ++i) {
        store->Save(BlobType::ShaderMeta, fmt::format("k{}", i), SelfCheckingBlob(i, 16384));
    }
}

// The process ends through its at-exit destructors with requests queued and
// the I/O thread running: it stops that thread before anything it uses goes.
TEST(BlobStoreExit, ProcessEndsCleanlyWithTheStoreOpen) {
    ZyrnTest::TempDir user;
    const ZyrnTest::ChildResult result = ZyrnTest::RunTestInChild(
        "BlobStoreExitChild.ExitWithOpenStore", {{"ZYRN_GPU_USER_DIR", user.Path().string()}});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Close logs this line, so its absence shows that the process ended without an ordinary Close.
    EXPECT_EQ(result.output.find("Cache dumped"), std::string::npos) << result.output;
    for (const auto& entry : fs::directory_iterator{user.Path() / "cache" / Serial}) {
        // How many saves got written is left open; those published under their final name must be
        // whole. A leftover temporary file has another extension and is passed over.
        if (entry.path().extension() == ".meta") {
            EXPECT_TRUE(IsWholeSave(Bytes(ReadFile(entry.path())))) << entry.path();
        }
    }
}

} // namespace
