#include "updater/self_update.h"

#include <array>
#include <fstream>
#include <optional>

#include "platform/private_folder.h"
#include "platform/signature_check.h"
#include "runner/runtime_dir.h"
#include "text/unicode.h"
#include "tuner/apply_preset.h"
#include "updater/signed_fetch.h"
#include "updater/transfer.h"
#include "updater/versions.h"

namespace Launcher::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view LauncherFile = "zyrn-launcher";
constexpr std::string_view PatchFile = "patches/Skarvald_III_Remastered.xml";
constexpr std::string_view ImageFile = "zyrn.png";
constexpr std::string_view SuccessText =
    "Launcher ve optimizasyonlar başarıyla güncellendi! Yeni sürümün geçerli olması için lütfen "
    "launcher'ı yeniden başlatın.";

// Either nothing (the launcher files are current) or the error text.
using Step = std::optional<std::string>;

bool IsDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// An x86-64 ELF file: what the launcher executable must be before it is
// made executable, whoever signed it.
bool IsX86_64Elf(const fs::path& file) {
    constexpr std::size_t HeaderBytes = 20;
    std::array<unsigned char, HeaderBytes> header{};
    std::ifstream in{file, std::ios::binary};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    if (in.gcount() != static_cast<std::streamsize>(header.size())) {
        return false;
    }
    constexpr unsigned char ElfClass64 = 2, LittleEndian = 1, MachineX86_64 = 62;
    return header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' &&
           header[4] == ElfClass64 && header[5] == LittleEndian && header[18] == MachineX86_64 &&
           header[19] == 0;
}

// git pull's steps with a signature check between fetching and merging: the
// newest commit of the main line must be signed by a trusted key.
Step GitUpdate(const fs::path& base, const fs::path& trusted_keys) {
    const ToolRun fetch = run_tool("git", {"fetch", "--tags", "origin", "main"}, base);
    if (fetch.start_error) {
        return "'git pull' çalıştırılamadı: " + fetch.start_error.message();
    }
    if (!fetch.success) {
        return "Git güncellemesi başarısız oldu: " + fetch.stderr_text;
    }
    const ToolRun verify = run_tool("git",
                                    {"-c", "gpg.format=ssh", "-c",
                                     "gpg.ssh.allowedSignersFile=" + trusted_keys.string(),
                                     "verify-commit", "FETCH_HEAD"},
                                    base);
    if (!verify.success) {
        const ToolRun commit = run_tool("git", {"rev-parse", "FETCH_HEAD"}, base);
        const Platform::SignatureCheck keys = Platform::CheckTrustedKeys(trusted_keys);
        return signature_refusal(Text::TrimUnicodeWhitespace(commit.stdout_text),
                                 keys.Valid() ? Text::TrimUnicodeWhitespace(verify.stderr_text)
                                              : std::string_view{keys.detail});
    }
    const ToolRun merge = run_tool("git", {"merge", "--ff-only", "FETCH_HEAD"}, base);
    if (!merge.success) {
        return "Git güncellemesi başarısız oldu: " + merge.stderr_text;
    }
    if (regular_file_exists(base / LauncherFile)) {
        std::error_code ignored;
        fs::permissions(base / LauncherFile, fs::perms{0755}, ignored);
    }
    return std::nullopt;
}

// A file fetched into the private folder whose signature has been checked.
struct SignedFile {
    fs::path path;
    bool fetched = false; // it came and passed the check
};

// Fetches one raw file of the repository to `target` and checks its
// signature. Nothing when it passed, or when the patch file did not come
// (that leaves the old one); the error text when the launcher did not come,
// or a file came unsigned or signed by no trusted key (it is then gone).
Step FetchSigned(const ServiceBases& bases, std::string_view relative, const fs::path& target,
                 const fs::path& trusted_keys, SignedFile& file) {
    const std::string url = raw_file_url(bases, relative);
    file.path = target;
    if (const auto error = http_get_or_report(url, target)) {
        return relative == LauncherFile
                   ? Step{"Yeni launcher indirilemedi (" + url + "): " + *error}
                   : std::nullopt;
    }
    const Platform::SignatureCheck check = verify_download(target, url, trusted_keys);
    if (!check.Valid()) {
        return signature_refusal(relative, check.detail);
    }
    file.fetched = true;
    return std::nullopt;
}

// Downloads the launcher and its patch file into a private folder, checks
// both, and only then moves them into the launcher folder.
Step DownloadUpdate(const fs::path& base, const ServiceBases& bases,
                    const fs::path& trusted_keys) {
    if (const auto keys = Platform::CheckTrustedKeys(trusted_keys); !keys.Valid()) {
        return signature_refusal(LauncherFile, keys.detail);
    }
    Platform::PrivateFolder work{base, ".zyrn-update-"};
    if (work.path.empty()) {
        return "Launcher güncellenemedi: " + work.error.message();
    }
    SignedFile launcher;
    SignedFile patch;
    if (auto error = FetchSigned(bases, LauncherFile, work.path / "launcher", trusted_keys, launcher)) {
        return error;
    }
    if (!IsX86_64Elf(launcher.path)) {
        return signature_refusal(LauncherFile, "İndirilen dosya bir x86-64 ELF programı değil.");
    }
    if (auto error = FetchSigned(bases, PatchFile, work.path / "patch", trusted_keys, patch)) {
        return error;
    }

    std::error_code error;
    fs::permissions(launcher.path, fs::perms{0755}, error);
    const fs::path staged = base / "zyrn-launcher.new";
    fs::rename(launcher.path, staged, error);
    if (!error) {
        fs::rename(staged, base / LauncherFile, error);
    }
    if (error) {
        return "Launcher güncellenemedi: " + error.message();
    }

    fs::create_directories(base / "patches", error);
    if (patch.fetched) {
        fs::rename(patch.path, base / PatchFile, error);
    }
    if (!regular_file_exists(base / ImageFile)) {
        const fs::path image = work.path / "image";
        if (!http_get_or_report(raw_file_url(bases, ImageFile), image)) {
            fs::rename(image, base / ImageFile, error);
        }
    }
    static_cast<void>(runner::prepare_runtime_dir(base));
    return std::nullopt;
}

} // namespace

SelfUpdateOutcome self_update(const fs::path& base, const UpdateInfo& info,
                              config::LauncherConfig config, const ServiceBases& bases) {
    const fs::path trusted_keys = Platform::TrustedKeysFile(base);
    const bool git_mode = IsDirectory(base / ".git") && git_available();
    if (Step error = git_mode ? GitUpdate(base, trusted_keys)
                              : DownloadUpdate(base, bases, trusted_keys)) {
        return {.success = false, .text = std::move(*error), .config = std::move(config)};
    }
    static_cast<void>(tuner::apply_preset(base, config));
    config.last_git_commit = info.latest_commit;
    if (info.latest_tag) {
        config.launcher_version = *info.latest_tag;
    }
    static_cast<void>(config.save(base));
    return {.success = true, .text = std::string{SuccessText}, .config = std::move(config)};
}

void self_update_thread(Platform::OneShotSender<SelfUpdateOutcome> sender, fs::path base,
                        UpdateInfo info, config::LauncherConfig config) {
    std::move(sender).Send(self_update(base, info, std::move(config)));
}

} // namespace Launcher::updater
