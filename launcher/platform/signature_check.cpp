/*
 * Decides whether a file carries an acceptable signature by running ssh-keygen and turning its
 * exit statuses into a verdict with a text for the user. VerifySignature goes from cheap to
 * costly: a key line must exist, the signature must not be empty, then ssh-keygen names the
 * signers and checks the content for one name after another. The first name that verifies ends the
 * check. CheckTrustedKeys is its first step and also stands alone, as it starts no process.
 */
#include "platform/signature_check.h"

#include <cstdlib>

#include <fcntl.h>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/read_file.h"
#include "platform/unique_fd.h"
#include "text/lines.h"

namespace Launcher::Platform {
namespace {

namespace fs = std::filesystem;

// Shared by the two refusals that adding a key can cure: no key at all, and a signature by an
// unlisted one.
constexpr std::string_view AddKeyHint =
    "Yayıncının açık anahtarını bu dosyaya \"<ad> <anahtar türü> <anahtar>\" biçiminde bir "
    "satır olarak ekleyin (örneğin: zyrn ssh-ed25519 AAAA...).";

SignatureCheck Refusal(SignatureVerdict verdict, std::string detail) {
    return {verdict, std::move(detail)};
}

// Looks only at the first character that is not a space or tab: "  # old" is a comment, "zyrn
// ssh-ed25519 AAAA" counts. The key itself is not parsed here; that is left to ssh-keygen.
bool IsKeyLine(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] != '#';
}

bool IsNonEmptyRegularFile(const fs::path& path) {
    std::error_code error;
    // On failure file_size returns the largest value of its type, which passes the test for more
    // than 0, so the error has to be tested last.
    return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0 && !error;
}

// Runs ssh-keygen with `file` as its standard input.
RunOutput RunOverFile(std::vector<std::string> args, const fs::path& file) {
    const UniqueFd content{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (!content.Valid()) {
        return RunOutput{.start_error = std::error_code{errno, std::system_category()}};
    }
    // The child's output is discarded, so the exit status is the only answer. The descriptor stays
    // owned by content, which outlives the run because RunToEnd returns only after the child has
    // ended.
    return RunToEnd({.program = "ssh-keygen",
                     .args = std::move(args),
                     .stdin_stream = Stream::File(content.Get()),
                     .stdout_stream = Stream::Null(),
                     .stderr_stream = Stream::Null()});
}

} // namespace

std::string_view VerdictName(SignatureVerdict verdict) {
    switch (verdict) {
    case SignatureVerdict::Valid:
        return "valid";
    case SignatureVerdict::NoTrustedKey:
        return "no trusted key";
    case SignatureVerdict::MissingSignature:
        return "missing signature";
    case SignatureVerdict::ForeignKey:
        return "signed by a key that is not trusted";
    case SignatureVerdict::BadSignature:
        return "bad signature";
    case SignatureVerdict::CheckerFailed:
        return "ssh-keygen could not be run";
    }
    return "unknown";
}

fs::path TrustedKeysFile(const fs::path& base) {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy. The result points into the environment, not into that copy.
    const char* const named = std::getenv(std::string{TrustedKeysVariable}.c_str());
    if (named != nullptr && *named != '\0') {
        return named;
    }
    return base / "config" / "trusted_signers";
}

SignatureCheck CheckTrustedKeys(const fs::path& trusted_keys) {
    std::string content;
    // The call returns an error code, so the negation means the read succeeded. An unreadable file
    // and one holding only comments end in the same refusal.
    if (!ReadRegularFile(trusted_keys, content)) {
        for (const std::string_view line : Text::SplitLines(content)) {
            if (IsKeyLine(line)) {
                return {SignatureVerdict::Valid, {}};
            }
        }
    }
    return Refusal(SignatureVerdict::NoTrustedKey,
                   fmt::format("Güvenilir yayıncı anahtarı yok ('{}' dosyasında anahtar "
                               "bulunamadı), indirilen paket kurulmadı. {} Başka bir dosya "
                               "kullanmak için {} değişkenine onun yolunu verin.",
                               trusted_keys.string(), AddKeyHint, TrustedKeysVariable));
}

SignatureCheck VerifySignature(const fs::path& file, const fs::path& signature,
                               const fs::path& trusted_keys) {
    if (SignatureCheck keys = CheckTrustedKeys(trusted_keys); !keys.Valid()) {
        return keys;
    }
    if (!IsNonEmptyRegularFile(signature)) {
        return Refusal(SignatureVerdict::MissingSignature,
                       "Paketin imza dosyası (.sig) alınamadı, paket kurulmadı.");
    }
    // The principals whose trusted key made the signature; ssh-keygen reads
    // only the signature here, the package is hashed by the verification.
    const RunOutput principals =
        RunCaptured({.program = "ssh-keygen",
                     .args = {"-Y", "find-principals", "-s", signature.string(), "-f",
                              trusted_keys.string()}});
    // Only a failed start ends the check here. A non-zero exit means ssh-keygen ran but named no
    // signer, and is sorted out below.
    if (principals.start_error) {
        return Refusal(SignatureVerdict::CheckerFailed,
                       fmt::format("İmza denetlenemedi, ssh-keygen çalıştırılamadı: {}",
                                   principals.start_error.message()));
    }
    if (principals.Success()) {
        // A key may be trusted under several names, each with its own
        // namespace restriction: one that verifies is enough.
        for (const std::string_view principal : Text::SplitLines(principals.stdout_text)) {
            // An empty line is no name and must not reach -I.
            if (principal.empty()) {
                continue;
            }
            // Each run opens the file anew and so reads it from the start; a descriptor shared
            // between runs would stand at the end after the first. With the names "a" and "b",
            // where "a" is limited to another namespace, the first run fails and the second gives
            // Valid.
            const RunOutput verified = RunOverFile(
                {"-Y", "verify", "-f", trusted_keys.string(), "-I", std::string{principal}, "-n",
                 std::string{SignatureNamespace}, "-s", signature.string()},
                file);
            if (verified.Success()) {
                return {SignatureVerdict::Valid, {}};
            }
        }
    } else if (RunOverFile({"-Y", "check-novalidate", "-n", std::string{SignatureNamespace}, "-s",
                            signature.string()},
                           file)
                   .Success()) {
        // Reached when no trusted name was found, yet the signature fits the content and
        // namespace: check-novalidate tests exactly that without asking who signed. What is
        // missing is trust in the key, so the text says how to add it.
        return Refusal(SignatureVerdict::ForeignKey,
                       fmt::format("Paket, güvenilir anahtarlar dosyasında ('{}') bulunmayan bir "
                                   "anahtarla imzalanmış, paket kurulmadı. Yayıncıya "
                                   "güveniyorsanız: {}",
                                   trusted_keys.string(), AddKeyHint));
    }
    // Two paths end here: a trusted name was found but none verified, or no name was found and
    // check-novalidate failed too.
    return Refusal(SignatureVerdict::BadSignature,
                   "Paketin imzası geçersiz (paket bozuk ya da değiştirilmiş), paket kurulmadı.");
}

} // namespace Launcher::Platform
