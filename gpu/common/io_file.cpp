/*
 * Implements a move-only owner of a C stream. Open and Close bracket its life, and the destructor
 * closes whatever is still held. The other operations first test for an open stream and return an
 * empty result without one. Where a failure is reported through errno, errno is cleared before the
 * call and turned into text for the log. Some operations go through the stream, others through its
 * descriptor or the stored path, so buffered bytes must be flushed where the two have to agree.
 */
#include "common/io_file.h"

#include <array>
#include <cerrno>
#include <utility>

#include <unistd.h>

#include "common/path_util.h"

namespace Common::FS {
namespace {

struct ModeEntry {
    FileAccessMode mode;
    const char* binary;
    const char* text;
};

// Write and ReadWrite share one mode: both need an existing file and keep it.
constexpr std::array<ModeEntry, 6> ModeTable{{
    {FileAccessMode::Read, "rb", "r"},
    {FileAccessMode::Write, "r+b", "r+"},
    {FileAccessMode::ReadWrite, "r+b", "r+"},
    {FileAccessMode::Append, "ab", "a"},
    {FileAccessMode::ReadAppend, "a+b", "a+"},
    {FileAccessMode::Create, "wb", "w"},
}};

// The empty mode for anything outside the table, with which fopen fails.
const char* FopenMode(FileAccessMode mode, FileType type) {
    // A mode is matched as a whole value, not as bits. The break after the inner switch is reached
    // only for an unknown file type and ends the search with the empty mode.
    for (const ModeEntry& entry : ModeTable) {
        if (entry.mode != mode) {
            continue;
        }
        switch (type) {
        case FileType::Binary:
            return entry.binary;
        case FileType::Text:
            return entry.text;
        }
        break;
    }
    return "";
}

} // namespace

IOFile::IOFile(const std::filesystem::path& path, FileAccessMode mode, FileType type,
               FileShareFlag flag) {
    Open(path, mode, type, flag);
}

IOFile::IOFile(const std::string& path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(std::filesystem::path{path}, mode, type, flag) {}

IOFile::IOFile(std::string_view path, FileAccessMode mode, FileType type, FileShareFlag flag)
    : IOFile(std::filesystem::path{path}, mode, type, flag) {}

IOFile::~IOFile() {
    Close();
}

// The members have already taken their defaults, so the exchange leaves `other` closed with an
// empty path.
IOFile::IOFile(IOFile&& other) noexcept {
    *this = std::move(other);
}

// Exchanges instead of closing: a stream held here before passes to `other` and stays open until
// `other` is closed, reopened or destroyed.
IOFile& IOFile::operator=(IOFile&& other) noexcept {
    // The descriptor number travels with its stream so that it never names
    // another file than the one held.
    std::swap(file, other.file);
    std::swap(file_path, other.file_path);
    std::swap(file_access_mode, other.file_access_mode);
    std::swap(file_type, other.file_type);
    std::swap(file_mapping, other.file_mapping);
    return *this;
}

int IOFile::Open(const std::filesystem::path& path, FileAccessMode mode, FileType type,
                 FileShareFlag) {
    // Must come before the new path is stored, because a failed close logs the path of the old
    // file.
    Close();
    file_path = path;
    file_access_mode = mode;
    file_type = type;
    // A successful fopen need not reset errno, so a value left by an earlier call could otherwise
    // be returned as this one's result.
    errno = 0;
    file = std::fopen(path.c_str(), FopenMode(mode, type));
    // Copied at once, since building the log line may itself change errno.
    const int open_error = errno;
    if (file == nullptr) {
        LOG_ERROR(Common_Filesystem, "Failed to open the file at path={}, error_message={}",
                  PathToUTF8String(file_path), NativeErrorToString(open_error));
    }
    return open_error;
}

void IOFile::Close() {
    if (!IsOpen()) {
        return;
    }
    errno = 0;
    if (std::fclose(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to close the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
    }
    // Cleared even after a failed fclose: the stream is gone either way, and closing it again
    // would be undefined.
    file = nullptr;
    // Forgotten with the stream, so that the next Open does not hand out the old descriptor
    // number.
    file_mapping = 0;
}

void IOFile::Unlink() {
    if (!IsOpen()) {
        return;
    }
    std::error_code ec;
    // The call returns false with no error code when nothing exists at the path. That case counts
    // as a failure too, and ENOENT supplies its message.
    if (!std::filesystem::remove(file_path, ec) || ec) {
        LOG_ERROR(Common_Filesystem, "Failed to unlink the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), ec ? ec.message() : NativeErrorToString(ENOENT));
    }
}

uptr IOFile::GetFileMapping() {
    // Zero stands for "not taken yet", and is also the answer while no stream is open.
    if (file_mapping == 0 && IsOpen()) {
        file_mapping = static_cast<uptr>(::fileno(file));
    }
    return file_mapping;
}

std::string IOFile::ReadString(std::size_t size) const {
    std::string text(size, '\0');
    const std::size_t read = ReadRaw<char>(text.data(), size);
    // The string starts at the full requested size and is cut to what was read. For a request of
    // 100 bytes with 30 left, 30 remain; a closed file gives an empty string.
    text.resize(read);
    return text;
}

bool IOFile::Flush() const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    if (std::fflush(file) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to flush the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return false;
    }
    return true;
}

bool IOFile::Commit() const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    // The order matters: fsync covers only what the kernel already has, so the stream's own buffer
    // must go first. A failed flush skips the fsync.
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to commit the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return false;
    }
    return true;
}

bool IOFile::SetSize(u64 size) const {
    if (!IsOpen()) {
        return false;
    }
    errno = 0;
    // Changes only the length; the file position stays where it was.
    if (::ftruncate(::fileno(file), static_cast<off_t>(size)) != 0) {
        LOG_ERROR(Common_Filesystem, "Failed to resize the file at path={}, size={}, ec_message={}",
                  PathToUTF8String(file_path), size, GetLastErrorMsg());
        return false;
    }
    return true;
}

u64 IOFile::GetSize() const {
    if (!IsOpen()) {
        return 0;
    }
    // The size is looked up by path, which does not see bytes still in the stream's buffer.
    std::fflush(file);
    std::error_code ec;
    const u64 size = std::filesystem::file_size(file_path, ec);
    if (ec) {
        LOG_ERROR(Common_Filesystem, "Failed to retrieve the file size of path={}, ec_message={}",
                  PathToUTF8String(file_path), ec.message());
        return 0;
    }
    return size;
}

bool IOFile::Seek(s64 offset, SeekOrigin origin) const {
    if (!IsOpen()) {
        return false;
    }
    // Indexed by the SeekOrigin value, so the order must follow that enumeration: End is 2 and
    // picks SEEK_END.
    constexpr std::array<int, 3> Origins{SEEK_SET, SEEK_CUR, SEEK_END};
    const auto index = static_cast<u32>(origin);
    if (index >= Origins.size()) {
        UNREACHABLE_MSG("Impossible SeekOrigin {}", index);
    }
    errno = 0;
    if (::fseeko(file, static_cast<off_t>(offset), Origins[index]) != 0) {
        LOG_ERROR(Common_Filesystem,
                  "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  PathToUTF8String(file_path), offset, index, GetLastErrorMsg());
        return false;
    }
    return true;
}

s64 IOFile::Tell() const {
    if (!IsOpen()) {
        return 0;
    }
    errno = 0;
    // A failure comes back as -1 and is not logged.
    return static_cast<s64>(::ftello(file));
}

} // namespace Common::FS
