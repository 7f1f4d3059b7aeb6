#include "runner/patch_staging.h"

#include <system_error>

#include <fmt/format.h>

#include "launcher_log.h"
#include "mods/mod_folder.h"
#include "runner/carried_files.h"
#include "text/unicode.h"

namespace Launcher::runner {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view XmlExtension = "xml";

// The text after the file name's last dot; a dot that starts the name
// begins no extension.
std::string_view ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot + 1);
}

bool IsXmlFileName(const fs::path& name) {
    return has_xml_extension(ExtensionOf(name.native()));
}

bool CopyInto(const fs::path& source, const fs::path& target) {
    std::error_code error;
    return fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
}

void StagePatchesFolder(const fs::path& patches_dir, const fs::path& staging) {
    std::error_code error;
    for (fs::directory_iterator it{patches_dir, error}, end; !error && it != end;
         it.increment(error)) {
        const fs::path name = it->path().filename();
        std::error_code status_error;
        if (it->is_regular_file(status_error) && IsXmlFileName(name) &&
            !Text::EqualsIgnoringAsciiCase(name.native(), MainPatchFileName)) {
            CopyInto(it->path(), staging / name);
        }
    }
}

void StageMod(const fs::path& mod, const fs::path& staging) {
    const std::string prefix = sanitize_mod_name(mods::ModFolderName(mod)) + "_";
    std::vector<fs::path> files;
    collect_xml_files(mod, files);
    for (const fs::path& file : files) {
        if (CopyInto(file, staging / (prefix + file.filename().native()))) {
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
    fs::remove_all(staging, ignored);
    fs::create_directories(staging, ignored);
    StagePatchesFolder(patches_dir, staging);
    std::error_code error;
    for (fs::directory_iterator it{mods_dir, error}, end; !error && it != end;
         it.increment(error)) {
        if (mods::IsModFolder(it->path()) &&
            !mods::IsDisabled(mods::ModFolderName(it->path()), disabled_mods)) {
            StageMod(it->path(), staging);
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
    return Text::EqualsIgnoringAsciiCase(extension, XmlExtension);
}

std::string sanitize_mod_name(std::string_view name) {
    return Text::ReplaceNonAlphanumeric(name, '_');
}

} // namespace Launcher::runner
