// Where the engine and the portable Python are downloaded from: one row per
// package, its host a setting, its path fixed. Each package's detached
// signature lies beside it, at the package's URL with ".sig" added.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace Launcher::runner {

struct PackageSource {
    std::string_view host_variable; // the environment variable that replaces the host
    std::string_view default_host;
    std::string_view path;
};

inline constexpr PackageSource EngineMainRepository{
    "ZYRN_ENGINE_DOWNLOAD_HOST", "https://github.com",
    "/drava/zyrn_pc/releases/download/windows-v3.2.1/brenvale-x86_64.AppImage"};
inline constexpr PackageSource EngineSecondRepository{
    "ZYRN_ENGINE_DOWNLOAD_HOST", "https://github.com",
    "/drava/brenvale/releases/download/windows-v3.2.1/brenvale-x86_64.AppImage"};
// A Windows package: on Linux only a system python3 makes the Python step succeed.
inline constexpr PackageSource PortablePythonPackage{
    "ZYRN_PYTHON_DOWNLOAD_HOST", "https://www.python.org",
    "/ftp/python/3.11.9/python-3.11.9-embed-amd64.zip"};

inline constexpr std::string_view SignatureSuffix = ".sig";

struct DownloadUrls {
    std::array<std::string, 2> engine; // main repository, then the second
    std::string python;
};

// What a download takes from outside: the URLs, the allowed-signers file and
// T, the folder that holds the engine download's work folder.
struct DownloadContext {
    DownloadUrls urls;
    std::filesystem::path trusted_keys;
    std::filesystem::path temp_root;
};

// The URLs with each host variable read once per process.
const DownloadUrls& download_urls();

// The URLs of download_urls(), the allowed-signers file of the base folder
// and T: TMPDIR when set and not empty, else "/tmp".
DownloadContext download_context(const std::filesystem::path& base);

} // namespace Launcher::runner
