/*
 * Rebuilds the staging folder from nothing on each call, then fills it from two sources: the
 * patches folder's top level and the whole tree of each enabled mod. The folder is opened once,
 * and its descriptor is passed down to CopyInto, which creates every copy relative to it. Errors
 * are not reported to the caller: a file that fails is left out and the rest go on.
 */
#include "runner/patch_staging.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "launcher_log.h"
#include "mods/mod_folder.h"
#include "platform/unique_fd.h"
#include "runner/carried_files.h"
#include "text/unicode.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;
using Platform::UniqueFd;

constexpr std::string_view XmlExtension = "xml";
constexpr mode_t NewFileMode = 0666;

// The text after the file name's last dot; a dot that starts the name
// begins no extension.
std::string_view ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // "a.b.xml" gives "xml", while a file named just ".xml" gives an empty extension and is not
    // staged.
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot + 1);
}

bool IsXmlFileName(const fs::path& name) {
    return has_xml_extension(ExtensionOf(name.native()));
}

// Copies the content of the regular file `source` (links followed) to
// `name` in the open staging folder, replacing an earlier copy of that name.
// A copy cut short is taken away again. A pipe put in the file's place after
// the walk is refused without waiting on it.
bool CopyInto(const fs::path& source, int staging_fd, const std::string& name) {
    const UniqueFd input{::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    // The type and size come from the open descriptor, not the path, so they describe the very
    // file that is copied even if the path is replaced meanwhile.
    if (!input.Valid() || ::fstat(input.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // O_NOFOLLOW makes the open fail when a link stands at that name, so a copy cannot be written
    // through it to a file elsewhere.
    const UniqueFd output{::openat(staging_fd, name.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                   NewFileMode)};
    if (!output.Valid()) {
        return false;
    }
    // sendfile may move fewer bytes than asked, so the loop counts down from the size read above;
    // the null offset lets the input's own position advance. An empty file skips the loop and
    // counts as copied, and bytes appended after fstat are not taken.
    for (off_t left = info.st_size; left > 0;) {
        const ssize_t sent =
            ::sendfile(output.Get(), input.Get(), nullptr, static_cast<std::size_t>(left));
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the source ended before its recorded size, so it is treated like an error.
        if (sent <= 0) {
            ::unlinkat(staging_fd, name.c_str(), 0);
            return false;
        }
        left -= sent;
    }
    return true;
}

void StagePatchesFolder(const fs::path& patches_dir, int staging_fd) {
    std::error_code error;
    for (fs::directory_iterator it{patches_dir, error}, end; !error && it != end;
         it.increment(error)) {
        const fs::path name = it->path().filename();
        // Kept apart from the walk's own error, so an entry whose status cannot be read is skipped
        // without ending the loop.
        std::error_code status_error;
        if (it->is_regular_file(status_error) && IsXmlFileName(name) &&
            !Text::EqualsIgnoringAsciiCase(name.native(), MainPatchFileName)) {
            CopyInto(it->path(), staging_fd, name.native());
        }
    }
}

void StageMod(const fs::path& mod, int staging_fd) {
    // A mod folder "My Mod" holding fix.xml is staged as "My_Mod_fix.xml".
    const std::string prefix = sanitize_mod_name(mods::ModFolderName(mod)) + "_";
    std::vector<fs::path> files;
    collect_xml_files(mod, files);
    for (const fs::path& file : files) {
        if (CopyInto(file, staging_fd, prefix + file.filename().native())) {
            // Logged only after a complete copy. File names are raw bytes on Linux, so invalid
            // UTF-8 is replaced for the log text alone.
            launcher_log::write_log_line(
                "INFO",
                fmt::format("Mod XML patch applied: {}", Text::ReplaceInvalidUtf8(file.native())));
        }
    }
}

} // namespace

fs::path staging_folder(const fs::path& base) {
    return base / "out" / "active_patches";
}

void stage_patch_files(const fs::path& base, const fs::path& patches_dir, const fs::path& mods_dir,
                       const std::vector<std::string>& disabled_mods) {
    const fs::path staging = staging_folder(base);
    std::error_code ignored;
    // Clearing first keeps copies from an earlier launch, such as those of a mod disabled since,
    // from reaching the compiler.
    fs::remove_all(staging, ignored);
    fs::create_directories(staging, ignored);
    // Copies are made relative to the folder, which is looked up once.
    const UniqueFd staging_fd{::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!staging_fd.Valid()) {
        return;
    }
    StagePatchesFolder(patches_dir, staging_fd.Get());
    std::error_code error;
    // A missing mods folder sets the error at once and the loop does not run; an error while
    // advancing ends it, keeping what is already staged.
    for (fs::directory_iterator it{mods_dir, error}, end; !error && it != end;
         it.increment(error)) {
        if (mods::IsModFolder(it->path(), mods::RunScriptMark::RegularFile) &&
            !mods::IsDisabled(mods::ModFolderName(it->path()), disabled_mods)) {
            StageMod(it->path(), staging_fd.Get());
        }
    }
}

void collect_xml_files(const fs::path& folder, std::vector<fs::path>& files) {
    mods::ForEachFileOnce(folder, [&files](const fs::path& file) {
        if (IsXmlFileName(file.filename())) {
            files.push_back(file);
        }
    });
}

bool has_xml_extension(std::string_view extension) {
    // The extension is expected without its dot: "XML" matches, ".xml" does not.
    return Text::EqualsIgnoringAsciiCase(extension, XmlExtension);
}

std::string sanitize_mod_name(std::string_view name) {
    return Text::ReplaceNonAlphanumeric(name, '_');
}

} // namespace Launcher::runner
