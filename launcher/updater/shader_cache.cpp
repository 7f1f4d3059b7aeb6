/*
 * Installs the shader cache from an archive that is either found near the launcher or downloaded
 * into a private folder within the cache folder. A download is tried from two sources in turn and
 * must pass the signature check before it is unpacked. Both routes then meet in
 * install_shader_archive, after which the title folders are linked and the result is counted. Each
 * failure before that returns its text at once.
 */
#include "updater/shader_cache.h"

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/private_folder.h"
#include "platform/signature_check.h"
#include "updater/shader_archive.h"
#include "updater/signed_fetch.h"
#include "updater/transfer.h"

namespace Launcher::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ArchiveName = "zyrn-shader-cache.tar.xz";
constexpr std::string_view ArchivePath = "shaders/zyrn-shader-cache.tar.xz";
constexpr std::string_view AssetRelease = "v2.0";
constexpr std::string_view FirstTitle = "CUSA10000";
constexpr std::string_view SecondTitle = "CUSA20000";

// A local copy of the archive beside the launcher, used where it lies.
std::optional<fs::path> LocalArchive(const fs::path& base) {
    // The two parent lookups can differ: ".." is resolved by the file system, so for a symlinked
    // base it means the parent of the link's target, while parent_path below only cuts the last
    // name off the text.
    std::vector<fs::path> places{base / ArchivePath, base / ".." / ArchivePath};
    // A relative base like "zyrn" has no parent path, and "/" is its own parent; neither adds a
    // third place.
    if (base.has_parent_path() && base.parent_path() != base) {
        places.push_back(base.parent_path() / ArchivePath);
    }
    for (const fs::path& place : places) {
        if (regular_file_exists(place)) {
            return place;
        }
    }
    return std::nullopt;
}

// Downloads the archive from the first source, else the second, into
// `folder`, keeping it only when its signature checks out. The archive, or
// the text of the second source's failure.
std::variant<fs::path, std::string> DownloadArchive(const ServiceBases& bases,
                                                    const fs::path& folder,
                                                    const fs::path& trusted_keys) {
    const fs::path archive = folder / (std::string{ArchiveName} + ".tmp");
    std::string failure;
    for (const std::string& url : {raw_file_url(bases, ArchivePath),
                                   release_asset_url(bases, AssetRelease, ArchiveName)}) {
        std::error_code ignored;
        // Both sources write to the same name, so what a failed first attempt left must not be
        // taken for the second's.
        fs::remove(archive, ignored);
        if (auto error = download_file(url, archive)) {
            failure = std::move(*error);
            continue;
        }
        const Platform::SignatureCheck check = verify_download(archive, url, trusted_keys);
        if (check.Valid()) {
            return archive;
        }
        // A refused signature does not end the loop: the next source still gets its turn, and its
        // failure overwrites this text.
        failure = signature_refusal(ArchiveName, check.detail);
    }
    return failure;
}

// Makes the title folder that the archive lacks a relative link to the one
// it has. Existence is judged through links; a failure is ignored.
void LinkTitleFolders(const fs::path& cache) {
    std::error_code error;
    const auto exists = [&](std::string_view name) { return fs::exists(cache / name, error); };
    const auto folder = [&](std::string_view name) { return fs::is_directory(cache / name, error); };
    // With only CUSA10000 present, CUSA20000 becomes a link to it; with both or neither present,
    // nothing is made.
    if (folder(FirstTitle) && !exists(SecondTitle)) {
        // The target is the bare folder name, which resolves from the link's own folder, so the
        // link survives moving the cache.
        fs::create_directory_symlink(FirstTitle, cache / SecondTitle, error);
    } else if (folder(SecondTitle) && !exists(FirstTitle)) {
        fs::create_directory_symlink(SecondTitle, cache / FirstTitle, error);
    }
}

} // namespace

ShaderCacheResult install_shader_cache(const fs::path& base, const ServiceBases& bases) {
    const fs::path cache = cache_dir(base);
    std::error_code ignored;
    fs::create_directories(cache, ignored);

    // Declared out here so that the private folder outlives the block below and the archive still
    // exists while it is unpacked.
    std::optional<Platform::PrivateFolder> download;
    std::optional<fs::path> archive = LocalArchive(base);
    if (!archive) {
        const fs::path trusted_keys = Platform::TrustedKeysFile(base);
        // Tested before any transfer, so unusable keys end the job without downloading an archive
        // that could not be verified.
        if (const auto keys = Platform::CheckTrustedKeys(trusted_keys); !keys.Valid()) {
            return signature_refusal(ArchiveName, keys.detail);
        }
        download.emplace(cache, ".download-");
        if (download->path.empty()) {
            return "Dosya indirilemedi: " + download->error.message();
        }
        auto fetched = DownloadArchive(bases, download->path, trusted_keys);
        if (auto* failure = std::get_if<std::string>(&fetched)) {
            return std::move(*failure);
        }
        archive = std::get<fs::path>(fetched);
    }

    // Does nothing when the folder still exists; the archive's staging folder is created inside
    // it.
    fs::create_directories(cache, ignored);
    std::optional<std::string> error = install_shader_archive(*archive, cache);
    // Released before the count, since the download folder lies inside the cache folder.
    download.reset(); // the downloaded archive goes; a local copy stays
    if (error) {
        return std::move(*error);
    }
    LinkTitleFolders(cache);
    return shader_cache_installed(base);
}

void shader_cache_download_thread(Platform::OneShotSender<ShaderCacheResult> sender, fs::path base) {
    std::move(sender).Send(install_shader_cache(base));
}

} // namespace Launcher::updater
