// One owned standard I/O stream with logged error handling and a fixed
// mapping from access mode and file type to fopen modes.
#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/assert.h"
#include "common/string_util.h"
#include "common/types.h"

namespace Common::FS {

enum class FileAccessMode : u32 {
    Read = 1,       // existing file
    Write = 2,      // existing file, not truncated
    ReadWrite = 3,  // the same as Write
    Append = 4,     // created when missing
    ReadAppend = 5, // created when missing
    Create = 8,     // created or truncated
};

enum class FileType : u32 {
    Binary = 0,
    Text = 1,
};

// Accepted for the callers' sake; Linux has no share modes.
enum class FileShareFlag : u32 {
    ShareNone = 0,
    ShareReadOnly = 1,
    ShareWriteOnly = 2,
    ShareReadWrite = 3,
};

enum class SeekOrigin : u32 {
    Begin = 0,
    Current = 1,
    End = 2,
};

// Owned by one thread at a time. Failures of the calls below are logged and
// reported through their results; read and write errors on the stream are
// assertion failures, except through TryReadSpan and TryWriteSpan.
class IOFile {
public:
    IOFile() = default;
    IOFile(const std::filesystem::path& path, FileAccessMode mode,
           FileType type = FileType::Binary, FileShareFlag flag = FileShareFlag::ShareReadOnly);
    IOFile(const std::string& path, FileAccessMode mode, FileType type = FileType::Binary,
           FileShareFlag flag = FileShareFlag::ShareReadOnly);
    IOFile(std::string_view path, FileAccessMode mode, FileType type = FileType::Binary,
           FileShareFlag flag = FileShareFlag::ShareReadOnly);
    ~IOFile();

    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;
    // Both exchange the stream, path, mode and type with `other`.
    IOFile(IOFile&& other) noexcept;
    IOFile& operator=(IOFile&& other) noexcept;

    // Closes a stream already open, then opens `path`. Returns errno as read
    // right after fopen (0 on success).
    int Open(const std::filesystem::path& path, FileAccessMode mode,
             FileType type = FileType::Binary, FileShareFlag flag = FileShareFlag::ShareReadOnly);
    void Close();
    // Removes the file by its path; the stream stays open.
    void Unlink();

    bool IsOpen() const {
        return file != nullptr;
    }

    // The stream's descriptor number, taken on the first call and kept.
    uptr GetFileMapping();

    // Up to `size` bytes; fewer at the end of the file.
    std::string ReadString(std::size_t size) const;

    bool Flush() const;
    // Flush, then fsync.
    bool Commit() const;
    // Truncates or extends through the descriptor, without a flush.
    bool SetSize(u64 size) const;
    u64 GetSize() const;
    bool Seek(s64 offset, SeekOrigin origin = SeekOrigin::Begin) const;
    s64 Tell() const;

    template <typename T>
    std::size_t ReadRaw(void* data, std::size_t count) const {
        if (!IsOpen()) {
            return 0;
        }
        const std::size_t read = std::fread(data, sizeof(T), count, file);
        ASSERT_MSG(!std::ferror(file), "Failed to read file, error = {}", GetLastErrorMsg());
        return read;
    }

    // As ReadRaw, for files whose content the process cannot trust: true only
    // when all of `data` was filled. A stream error or a short read answers
    // false instead of ending the process, without a log line: the caller
    // knows what the failed read means.
    template <typename T>
    bool TryReadSpan(std::span<T> data) const {
        if (!IsOpen()) {
            return false;
        }
        const std::size_t read = std::fread(data.data(), sizeof(T), data.size(), file);
        return read == data.size() && !std::ferror(file);
    }

    // Every write is flushed before it returns, so it reaches the system at once.
    template <typename T>
    std::size_t WriteRaw(const void* data, std::size_t count) const {
        if (!IsOpen()) {
            return 0;
        }
        const std::size_t written = std::fwrite(data, sizeof(T), count, file);
        ASSERT_MSG(!std::ferror(file), "Failed to write to file, error = {}",
                   GetLastErrorMsg());
        std::fflush(file);
        return written;
    }

    template <typename T>
    std::size_t WriteSpan(std::span<const T> data) const {
        return WriteRaw<T>(data.data(), data.size());
    }

    // As WriteSpan, for files the process can do without (debug dumps): a
    // write error is logged and answered with false instead of ending the
    // process.
    template <typename T>
    bool TryWriteSpan(std::span<const T> data) const {
        if (!IsOpen()) {
            return false;
        }
        const std::size_t written = std::fwrite(data.data(), sizeof(T), data.size(), file);
        if (written != data.size() || std::fflush(file) != 0) {
            LOG_ERROR(Common_Filesystem, "Failed to write to file at path={}, error = {}",
                      file_path.string(), GetLastErrorMsg());
            return false;
        }
        return true;
    }

private:
    std::FILE* file = nullptr;
    std::filesystem::path file_path;
    FileAccessMode file_access_mode{};
    FileType file_type{};
    uptr file_mapping = 0;
};

} // namespace Common::FS
