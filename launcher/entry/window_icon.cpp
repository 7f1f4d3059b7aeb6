/*
 * Finds a picture for the launcher window and brings it to a size the window can use.
 * load_window_icon walks the candidate paths from IconFiles, and the first one that DecodeFile can
 * read and decode wins. When none does, it decodes the PNG built into the launcher. Whichever
 * source is used, the picture passes through FitWindowIcon before it is returned. A candidate that
 * fails is skipped without a message.
 */
#include "entry/window_icon.h"

#include <string>
#include <system_error>

#include "image/lanczos_resize.h"
#include "platform/read_file.h"
#include "runner/carried_files.h"

namespace Launcher::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view IconFileName = "zyrn.png";

std::optional<Image::RgbaImage> DecodeFile(const fs::path& path) {
    std::string encoded;
    // ReadRegularFile's result tests true on failure, so this branch handles a file that could not
    // be read. A file that can be read but not decoded yields nothing through the return below,
    // and the caller treats both alike.
    if (Platform::ReadRegularFile(path, encoded)) {
        return std::nullopt;
    }
    return Image::DecodeRgba(encoded);
}

// The candidates on disk, in the order they are tried.
std::vector<fs::path> IconFiles(const fs::path& base) {
    // The base folder comes first, so a picture placed there overrides those in the other two
    // folders. Folders that coincide are listed more than once; a file that fails to decode is
    // then tried again.
    std::vector<fs::path> files{base / IconFileName};
    std::error_code error;
    const fs::path working_dir = fs::current_path(error);
    // A failed query only drops its own candidate. The error object is set anew by each call, so
    // the executable's folder is still tried when the working folder is unknown.
    if (!error) {
        files.push_back(working_dir / IconFileName);
    }
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error && executable.has_parent_path()) {
        files.push_back(executable.parent_path() / IconFileName);
    }
    return files;
}

} // namespace

// Examples: 512 x 512 becomes 256 x 256; 64 x 32 also becomes 256 x 256, enlarged and stretched
// because it is not square; 48 x 48 is returned as it is, since small square pictures are not
// enlarged.
Image::RgbaImage FitWindowIcon(Image::RgbaImage image) {
    if (image.width > MaxIconSide || image.height > MaxIconSide || image.width != image.height) {
        return Image::ResizeLanczos3(image, MaxIconSide, MaxIconSide);
    }
    return image;
}

std::optional<Image::RgbaImage> load_window_icon(const fs::path& base) {
    for (const fs::path& file : IconFiles(base)) {
        // A damaged file does not end the search: the loop goes on to the next candidate.
        if (auto image = DecodeFile(file)) {
            return FitWindowIcon(std::move(*image));
        }
    }
    // The carried copy needs no file on disk, so an icon can be found even when all three folders
    // are unusable.
    if (auto image = Image::DecodeRgba(runner::carried_icon_png())) {
        return FitWindowIcon(std::move(*image));
    }
    return std::nullopt;
}

} // namespace Launcher::launcher
