/*
 * Writes the carried scripts and patch file to disk, and builds or picks the window icon. The
 * folders must exist before the files are written, because the write helper creates no parent
 * folders and drops its errors. Only the folder step can end the preparation early; the file and
 * icon steps give up quietly. The icon lookup goes by what is on disk, so it sees a derived bitmap
 * only after the preparation has run.
 */
#include "runner/runtime_dir.h"

#include <cerrno>
#include <limits>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "platform/read_file.h"
#include "platform/unique_fd.h"
#include "runner/carried_files.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;

// The process's umask narrows this: with 022 a new file gets 0644.
constexpr mode_t NewFileMode = 0666;
// Used for both decoding and encoding; the two must agree, or the encoder would read the pixel
// buffer with the wrong stride.
constexpr int RgbaChannels = 4;
constexpr std::string_view BmpIconName = "zyrn.bmp";
constexpr std::string_view PngIconName = "zyrn.png";

// Creates or truncates `path` (following a link there) and writes `content`;
// errors are dropped, the caller goes on with whatever the file holds.
void WriteFile(const fs::path& path, std::string_view content) {
    const Platform::UniqueFd file{
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, NewFileMode)};
    if (!file.Valid()) {
        return;
    }
    // One write may take only part of the data, so the loop drops what was written and goes on
    // with the rest. An interrupted call is retried; a result of 0 ends the loop, which would
    // otherwise spin without progress.
    while (!content.empty()) {
        const ssize_t written = ::write(file.Get(), content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A file of the carried length is taken to be the carried file, so a user's
// edit of the same length survives.
void RefreshCarriedFile(const fs::path& path, std::string_view content) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) == content.size()) {
        return;
    }
    WriteFile(path, content);
}

bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Owns the decoded pixels and frees them on each way out of the icon step; a null pointer is fine
// to free. Don't copy one: both copies would free the same buffer.
struct Image {
    stbi_uc* pixels = nullptr;
    int width = 0;
    int height = 0;

    ~Image() { stbi_image_free(pixels); }
};

// The bitmap encoder calls this repeatedly with pieces of the output, so it must append and not
// assign.
void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

// zyrn.png from the base folder when there is one, else the carried icon; a
// zyrn.png that cannot be read or decoded gives no icon at all.
void DeriveWindowIcon(const fs::path& base) {
    // An existing bitmap is kept, so a changed zyrn.png takes effect only after zyrn.bmp has been
    // removed.
    if (IsRegularFile(base / BmpIconName)) {
        return;
    }
    std::string png;
    const fs::path user_png = base / PngIconName;
    if (IsRegularFile(user_png)) {
        // A true result is an error here, so this branch is the failed read.
        if (Platform::ReadWholeFile(user_png, png)) {
            return;
        }
    } else {
        png = carried_icon_png();
    }
    // The decoder takes the length as an int; a larger size would be cut by the cast below.
    if (png.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return;
    }
    Image image;
    int channels = 0;
    // Asking for four channels makes the decoder convert, so the buffer has 4 bytes per pixel even
    // when `channels` reports 3 for the source image.
    image.pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                         static_cast<int>(png.size()), &image.width,
                                         &image.height, &channels, RgbaChannels);
    if (image.pixels == nullptr) {
        return;
    }
    // Encoded in memory first, so a failed encoding leaves no zyrn.bmp behind to block the next
    // attempt.
    std::string bmp;
    if (stbi_write_bmp_to_func(AppendBytes, &bmp, image.width, image.height, RgbaChannels,
                               image.pixels) == 0) {
        return;
    }
    WriteFile(base / BmpIconName, bmp);
}

} // namespace

std::variant<RuntimeDirs, std::string> prepare_runtime_dir(const fs::path& base) {
    const RuntimeDirs dirs{base / ".runtime" / "scripts", base / ".runtime" / "patches"};
    std::error_code error;
    // A folder that already exists is no error, so repeated runs pass through here.
    fs::create_directories(dirs.scripts, error);
    if (error) {
        return fmt::format("Failed to create runtime scripts dir: {}", error.message());
    }
    fs::create_directories(dirs.patches, error);
    if (error) {
        return fmt::format("Failed to create runtime patches dir: {}", error.message());
    }
    for (const CarriedFile& script : carried_scripts()) {
        RefreshCarriedFile(dirs.scripts / script.name, script.content);
    }
    RefreshCarriedFile(dirs.patches / MainPatchFileName, carried_patch_file());
    DeriveWindowIcon(base);
    return dirs;
}

std::optional<fs::path> window_icon(const fs::path& base) {
    for (const std::string_view name : {BmpIconName, PngIconName}) {
        if (IsRegularFile(base / name)) {
            return base / name;
        }
    }
    return std::nullopt;
}

} // namespace Launcher::runner
