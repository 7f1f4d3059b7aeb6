// The on-disk store behind the persistent pipeline cache: every record (a
// blob) is one file "<key>.<extension>" in the game serial's folder of the
// cache user directory. Saves are queued and written in order by one I/O
// thread, each through "<file>.tmp" renamed into place; reads are whole-file
// reads on the caller's thread. One process-wide instance, reached through
// Common::Singleton<Storage::DataBase>, created closed.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/types.h"

namespace Storage {

// The kind of a blob, which fixes its file extension.
enum class BlobType : u32 {
    ShaderMeta = 0,   // "meta"
    ShaderBinary = 1, // "spv"
    PipelineData = 2, // "key"
    Raw = 3,          // "bin"
};

// The extension without its dot; a value outside the enumeration is an
// internal error that ends the process.
std::string_view GetBlobFileExtension(BlobType type);

class DataBase {
public:
    DataBase() = default;
    // Stops and joins the I/O thread without writing what is still queued,
    // then drops the queued requests.
    ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    // Opens the folder of the game's serial, creating it, and starts the I/O
    // thread. A serial that is not a plain name, or a folder that cannot be
    // made, leaves the store closed with one log line. Nothing when open.
    void Open();
    // Writes the requests queued before the call, then stops the I/O thread.
    // Nothing when closed.
    void Close();

    // Queues a copy of `data` for writing under `key`; the caller's vector
    // stays as it was. False, queuing nothing, while the store is closed.
    // Nothing tells the caller whether the write reached the disk.
    bool Save(BlobType type, const std::string& key, std::vector<u8>&& data);
    bool Save(BlobType type, const std::string& key, std::vector<u32>&& data);

    // Fills `data` with the blob, or empties it when the blob is missing,
    // unreadable or not a regular file of at most MaxBlobBytes. Words take
    // the file's whole 4-byte groups. `data` is untouched while closed.
    void Load(BlobType type, const std::string& key, std::vector<u8>& data);
    void Load(BlobType type, const std::string& key, std::vector<u32>& data);

    // Hands every readable blob of `type` to `func` on the calling thread, in
    // the folder's listing order, asking `stop` (when set) before each entry.
    void ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& func,
                     const std::function<bool()>& stop = {});
    // The folder's entries named as blobs of `type`; 0 when it cannot be listed.
    u64 CountBlobs(BlobType type);
    // Removes every regular file of the folder (blobs of every type and
    // temporary files); subfolders stay. Nothing when closed.
    void Clear();

    // Load and ForEachBlob may run on several threads at once.
    bool ConcurrentReads() const {
        return true;
    }
    // Told when a preload phase ends; the store has nothing to do then.
    void FinishPreload() {}

private:
    std::jthread io_thread;          // runs ProcessIO while open
    std::filesystem::path cache_dir; // set by the first Open that succeeds

public:
    // Set while open. Written only by Open and Close; read by any thread,
    // the writers of stored records included, before they build a record.
    std::atomic<bool> opened{false};
};

// Above this a stored file is not read: no record comes near it.
inline constexpr u64 MaxBlobBytes = 64_MiB;

// Queues the write of `data` (copied) as the blob of `type` at `path`, whose
// extension is replaced by the type's.
template <typename T>
void WriteVector(BlobType type, std::filesystem::path&& path, const std::vector<T>& data);
// Reads the blob of `type` at `path` (extension replaced) into `data`, as
// DataBase::Load describes.
template <typename T>
void LoadVector(BlobType type, std::filesystem::path&& path, std::vector<T>& data);

// The I/O thread's body: runs queued writes in order until stop is asked
// for between batches.
void ProcessIO(const std::stop_token& stop);

} // namespace Storage
