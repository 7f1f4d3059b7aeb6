/*
 * Joins the updater's HTTP transfer to the runner's package signature check and words the refusal
 * text.
 */
#include "updater/signed_fetch.h"

#include <fmt/format.h>

#include "runner/signed_download.h"
#include "updater/transfer.h"

namespace Launcher::updater {

Platform::SignatureCheck verify_download(const std::filesystem::path& file, const std::string& url,
                                         const std::filesystem::path& trusted_keys) {
    return runner::CheckDownloadedPackage(
        file, url, trusted_keys, [](const std::string& signature_url, const auto& signature) {
            // A failed signature transfer is not reported here; the caller sees only the verdict
            // that CheckDownloadedPackage returns.
            static_cast<void>(http_get_or_report(signature_url, signature));
        });
}

std::string signature_refusal(std::string_view name, std::string_view detail) {
    return detail.empty() ? fmt::format("Güncelleme imzası doğrulanamadı: {}", name)
                          : fmt::format("Güncelleme imzası doğrulanamadı: {}\n{}", name, detail);
}

} // namespace Launcher::updater
