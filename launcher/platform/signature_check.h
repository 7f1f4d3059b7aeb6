// The one check that code the launcher downloads passes before anything of it
// is installed or run: a detached OpenSSH signature (`ssh-keygen -Y sign`,
// namespace "zyrn-launcher") made by a key of the user's allowed-signers file.
// No key is built in: without a trusted key nothing downloaded is accepted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Launcher::Platform {

// The namespace every package signature is made for, so a signature made for
// another purpose (a git commit, a mail) never passes.
inline constexpr std::string_view SignatureNamespace = "zyrn-launcher";

// The environment variable that names the allowed-signers file.
inline constexpr std::string_view TrustedKeysVariable = "ZYRN_UPDATE_TRUSTED_KEYS";

enum class SignatureVerdict {
    Valid,            // signed by a trusted key for this content and namespace
    NoTrustedKey,     // the allowed-signers file is missing or names no key
    MissingSignature, // no signature file, or an empty one
    ForeignKey,       // a sound signature of the content by a key that is not trusted
    BadSignature,     // no sound signature of this content (changed or broken package)
    CheckerFailed,    // ssh-keygen could not be started
};

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::BadSignature;
    // Empty when valid; otherwise a text for the user that says what is wrong
    // and, where a key is missing, how to add the publisher's key.
    std::string detail;

    bool Valid() const { return verdict == SignatureVerdict::Valid; }
};

// A short English name of the verdict, for the launcher log.
std::string_view VerdictName(SignatureVerdict verdict);

// The allowed-signers file: ZYRN_UPDATE_TRUSTED_KEYS when set and not empty
// (read at each call), else <base>/config/trusted_signers.
std::filesystem::path TrustedKeysFile(const std::filesystem::path& base);

// Valid when the allowed-signers file names at least one key (a line that is
// neither blank nor a comment); the NoTrustedKey refusal otherwise. Lets a
// download be refused before anything is fetched.
SignatureCheck CheckTrustedKeys(const std::filesystem::path& trusted_keys);

// Checks `signature` over the bytes of `file` against `trusted_keys`. Blocks
// while ssh-keygen reads the file. The caller keeps both files where nobody
// else can change them until it has used the file.
SignatureCheck VerifySignature(const std::filesystem::path& file,
                               const std::filesystem::path& signature,
                               const std::filesystem::path& trusted_keys);

} // namespace Launcher::Platform
