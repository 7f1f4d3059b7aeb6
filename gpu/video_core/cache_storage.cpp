#include "video_core/cache_storage.h"

#include <array>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <span>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/singleton.h"
#include "common/string_util.h"
#include "common/thread.h"

namespace Storage {
namespace fs = std::filesystem;

// Word blobs are the words' bytes as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::array<std::string_view, 4> BlobExtensions{"meta", "spv", "key", "bin"};

// The write requests of every instance, in the order they were queued.
struct IoQueue {
    std::mutex queue_mutex;
    std::deque<std::packaged_task<void()>> tasks; // guarded by queue_mutex
    std::mutex submit_mutex;
    std::condition_variable_any submitted; // waited on with submit_mutex
    // Queued and not yet finished: raised after the push, lowered after the
    // run, so it never exceeds the tasks the I/O thread can still find.
    std::atomic<u32> pending{0};
};

// Never destroyed: at exit the singleton instance, whose destructor stops the
// I/O thread waiting here, may go after this unit's statics; the instance
// drops the requests still queued itself.
IoQueue& Queue() {
    static IoQueue& queue = *new IoQueue;
    return queue;
}

void Submit(std::packaged_task<void()>&& task) {
    IoQueue& io = Queue();
    {
        std::scoped_lock lock{io.queue_mutex};
        io.tasks.push_back(std::move(task));
    }
    std::scoped_lock lock{io.submit_mutex};
    io.pending.fetch_add(1);
    io.submitted.notify_one();
}

// Returns once every request queued before the call has been run.
void WaitForQueuedWrites() {
    std::packaged_task<void()> marker{[] {}};
    std::future<void> reached = marker.get_future();
    Submit(std::move(marker));
    reached.wait();
}

void DropQueuedWrites() {
    IoQueue& io = Queue();
    std::deque<std::packaged_task<void()>> dropped;
    {
        std::scoped_lock lock{io.queue_mutex};
        dropped.swap(io.tasks);
    }
    std::scoped_lock lock{io.submit_mutex};
    io.pending.fetch_sub(static_cast<u32>(dropped.size()));
}

// An exclusive advisory lock on a folder for as long as it lives: another
// game process on the same serial writes the same "<file>.tmp" names.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder)
        : fd{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)} {
        while (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = errno;
                ::close(fd);
                fd = -1;
            }
        }
        if (fd < 0 && error == 0) {
            error = errno;
        }
    }
    ~FolderLock() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool Held() const {
        return fd >= 0;
    }
    int Error() const {
        return error;
    }

private:
    int fd;
    int error = 0;
};

std::string Quoted(const fs::path& path) {
    return fmt::format("{:?}", Common::FS::PathToUTF8String(path));
}

// Writes "<final>.tmp" and renames it over `final_path`. Any failure leaves
// the previous file as it was.
template <typename T>
void WriteBlobFile(const fs::path& final_path, std::span<const T> data) {
    const FolderLock lock{final_path.parent_path()};
    if (!lock.Held()) {
        LOG_WARNING(Render, "Pipeline cache file {} not written: its folder cannot be locked: {}",
                    Quoted(final_path), Common::NativeErrorToString(lock.Error()));
        return;
    }
    fs::path temp_path = final_path;
    temp_path += ".tmp";
    Common::FS::IOFile file{temp_path, Common::FS::FileAccessMode::Create,
                            Common::FS::FileType::Binary};
    // The file layer logs a failed open and a failed write.
    if (!file.IsOpen()) {
        return;
    }
    const bool written = file.TryWriteSpan(data);
    file.Close();
    if (!written) {
        return;
    }
    std::error_code ec;
    fs::rename(temp_path, final_path, ec);
    if (ec) {
        LOG_WARNING(Render, "Pipeline cache file {} not replaced: {}", Quoted(final_path),
                    ec.message());
    }
}

void LogSkipped(const fs::path& path, std::string_view why) {
    LOG_WARNING(Render, "Pipeline cache entry {} skipped: {}", Quoted(path), why);
}

// Reads the whole file at `path` into `data`, which the caller found to be a
// regular file (opening a FIFO or a device could block or act on it). False,
// with one log line, when it is none the moment it is open, is larger than
// MaxBlobBytes or cannot be read whole. The size is the open file's: a
// writer's rename may replace the path meanwhile.
template <typename T>
bool ReadBlobFile(const fs::path& path, std::vector<T>& data) {
    Common::FS::IOFile file{path, Common::FS::FileAccessMode::Read,
                            Common::FS::FileType::Binary};
    // The file layer logs a failed open.
    if (!file.IsOpen()) {
        return false;
    }
    struct stat info {};
    if (::fstat(static_cast<int>(file.GetFileMapping()), &info) != 0) {
        LogSkipped(path, Common::GetLastErrorMsg());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        LogSkipped(path, "not a regular file");
        return false;
    }
    const auto size = static_cast<u64>(info.st_size);
    if (size > MaxBlobBytes) {
        LogSkipped(path, fmt::format("{} bytes, above the limit of {}", size, MaxBlobBytes));
        return false;
    }
    data.resize(size / sizeof(T));
    errno = 0;
    if (!file.TryReadSpan(std::span<T>{data})) {
        const int error = errno;
        LogSkipped(path, error != 0 ? Common::NativeErrorToString(error)
                                    : std::string{"the file ended early"});
        return false;
    }
    return true;
}

// Hands each entry of `dir`, in the listing's order, to `visit` until it
// answers false. A folder that cannot be listed has no entries.
template <typename Visit>
void WalkFolder(const fs::path& dir, Visit&& visit) {
    std::error_code ec;
    for (fs::directory_iterator it{dir, ec}; !ec && it != fs::directory_iterator{};
         it.increment(ec)) {
        if (!visit(*it)) {
            return;
        }
    }
}

// True when the entry's extension, dot included, ends with `extension`.
bool MatchesType(const fs::path& entry, std::string_view extension) {
    return entry.extension().native().ends_with(extension);
}

} // namespace

std::string_view GetBlobFileExtension(BlobType type) {
    const auto index = static_cast<u32>(type);
    if (index >= BlobExtensions.size()) {
        UNREACHABLE();
    }
    return BlobExtensions[index];
}

template <typename T>
void WriteVector(BlobType type, fs::path&& path, const std::vector<T>& data) {
    path.replace_extension(GetBlobFileExtension(type));
    Submit(std::packaged_task<void()>{[final_path = std::move(path), copy = data] {
        WriteBlobFile(final_path, std::span<const T>{copy});
    }});
}

template <typename T>
void LoadVector(BlobType type, fs::path&& path, std::vector<T>& data) {
    path.replace_extension(GetBlobFileExtension(type));
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing file goes on to the open, whose failure the file layer logs.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        LogSkipped(path, "not a regular file");
        data.clear();
        return;
    }
    if (!ReadBlobFile(path, data)) {
        data.clear();
    }
}

template void WriteVector<u8>(BlobType, fs::path&&, const std::vector<u8>&);
template void WriteVector<u32>(BlobType, fs::path&&, const std::vector<u32>&);
template void LoadVector<u8>(BlobType, fs::path&&, std::vector<u8>&);
template void LoadVector<u32>(BlobType, fs::path&&, std::vector<u32>&);

void ProcessIO(const std::stop_token& stop) {
    Common::SetCurrentThreadName("quarn:PipelineCacheIO");
    IoQueue& io = Queue();
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock{io.submit_mutex};
            io.submitted.wait(lock, stop, [&io] { return io.pending.load() != 0; });
        }
        if (stop.stop_requested()) {
            return;
        }
        // A batch runs to the end, requests queued meanwhile included.
        while (io.pending.load() != 0) {
            std::packaged_task<void()> task;
            {
                std::scoped_lock lock{io.queue_mutex};
                if (io.tasks.empty()) {
                    continue;
                }
                task = std::move(io.tasks.front());
                io.tasks.pop_front();
            }
            // A task that throws keeps its exception in its own state.
            task();
            io.pending.fetch_sub(1);
        }
    }
}

DataBase::~DataBase() {
    if (io_thread.joinable()) {
        io_thread.request_stop();
        io_thread.join();
    }
    DropQueuedWrites();
}

void DataBase::Open() {
    if (opened) {
        return;
    }
    const std::string& serial = Common::Singleton<Common::ElfInfo>::Instance()->GameSerial();
    // The serial comes from the game's files and becomes a folder that Clear empties.
    if (!Common::FS::IsSafePathComponent(serial)) {
        LOG_WARNING(Render, "Game serial is not a plain name; the pipeline cache stays closed");
        return;
    }
    fs::path dir = Common::FS::GetUserPath(Common::FS::PathType::Cache) / serial;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec) && !ec) {
        // Something else holds the folder's name.
        ec = std::make_error_code(std::errc::not_a_directory);
    }
    if (ec) {
        LOG_ERROR(Render, "Pipeline cache folder {} cannot be used: {}", Quoted(dir),
                  ec.message());
        return;
    }
    cache_dir = std::move(dir);
    io_thread = std::jthread{ProcessIO};
    opened = true;
}

void DataBase::Close() {
    if (!opened) {
        return;
    }
    // The last pipelines compiled are still queued; they are what the next
    // start would miss.
    WaitForQueuedWrites();
    io_thread.request_stop();
    io_thread.join();
    opened = false;
    LOG_INFO(Render, "Cache dumped");
}

bool DataBase::Save(BlobType type, const std::string& key, std::vector<u8>&& data) {
    if (!opened) {
        return false;
    }
    WriteVector(type, cache_dir / key, data);
    return true;
}

bool DataBase::Save(BlobType type, const std::string& key, std::vector<u32>&& data) {
    if (!opened) {
        return false;
    }
    WriteVector(type, cache_dir / key, data);
    return true;
}

void DataBase::Load(BlobType type, const std::string& key, std::vector<u8>& data) {
    if (opened) {
        LoadVector(type, cache_dir / key, data);
    }
}

void DataBase::Load(BlobType type, const std::string& key, std::vector<u32>& data) {
    if (opened) {
        LoadVector(type, cache_dir / key, data);
    }
}

void DataBase::ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& func,
                           const std::function<bool()>& stop) {
    const std::string_view extension = GetBlobFileExtension(type);
    WalkFolder(cache_dir, [&](const fs::directory_entry& entry) {
        if (stop && stop()) {
            return false;
        }
        if (!MatchesType(entry.path(), extension)) {
            return true;
        }
        // Follows a link: one counts only when it leads to a regular file.
        std::error_code ec;
        if (!entry.is_regular_file(ec)) {
            LogSkipped(entry.path(), "not a regular file");
            return true;
        }
        std::vector<u8> data;
        if (ReadBlobFile(entry.path(), data)) {
            func(std::move(data));
        }
        return true;
    });
}

u64 DataBase::CountBlobs(BlobType type) {
    const std::string_view extension = GetBlobFileExtension(type);
    u64 count = 0;
    WalkFolder(cache_dir, [&](const fs::directory_entry& entry) {
        count += MatchesType(entry.path(), extension) ? 1 : 0;
        return true;
    });
    return count;
}

void DataBase::Clear() {
    if (!opened) {
        return;
    }
    u64 removed = 0;
    {
        // Waits for a write in progress here or in another process.
        const FolderLock lock{cache_dir};
        WalkFolder(cache_dir, [&](const fs::directory_entry& entry) {
            std::error_code ec;
            if (entry.is_regular_file(ec) && fs::remove(entry.path(), ec)) {
                ++removed;
            }
            return true;
        });
    }
    LOG_WARNING(Render, "Pipeline cache cleared ({} files): it is rebuilt for this build",
                removed);
}

} // namespace Storage
