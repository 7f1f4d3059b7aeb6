/*
 * Checks the verdict and the detail text given for a signed package, and which trusted-keys file
 * is used. The fixture writes a package and a keys file that lists the publisher; a test then
 * signs the package, spoils one part and calls VerifySignature. A valid result has an empty
 * detail, and the failures in the table must explain themselves. The last test covers the path
 * alone, which depends on an environment variable and a base folder.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tools.h"
#include "platform/signature_check.h"
#include "runner/download_fixtures.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Launcher::Platform::CheckTrustedKeys;
using Launcher::Platform::SignatureVerdict;
using Launcher::Platform::TrustedKeysFile;
using Launcher::Platform::VerifySignature;
using LauncherTest::ScopedPath;
using LauncherTest::ScopedVariable;
using LauncherTest::SigningKey;
using LauncherTest::TempDir;
using LauncherTest::WriteText;

// The constructor leaves the package unsigned, so a test that needs a signature calls Sign first.
// Members are public because the table's functions reach them through a PackageSignature
// reference, where protected access would be refused.
class PackageSignature : public ::testing::Test {
public:
    PackageSignature() {
        WriteText(package, "engine package bytes\n");
        WriteText(trusted, publisher.AllowedSignersLine());
    }

    // Has to stay the first member: the key and the paths below are initialised from it in
    // declaration order.
    TempDir dir;
    SigningKey publisher{dir.Path() / "keys", "publisher@zyrn"};
    fs::path package = dir.Path() / "package.bin";
    fs::path signature = dir.Path() / "package.bin.sig";
    fs::path trusted = dir.Path() / "trusted_signers";
};

// One row of the table. change runs after the package has been signed correctly, so a row
// describes just its difference from the valid state.
struct VerifyCase {
    std::string label;
    // Changes the signed package, its signature or the trusted keys.
    std::function<void(PackageSignature&, const SigningKey& stranger)> change;
    SignatureVerdict verdict;
};

TEST_F(PackageSignature, TellsEachWayAPackageFails) {
    const SigningKey stranger{dir.Path() / "keys", "stranger@elsewhere"};
    const std::vector<VerifyCase> cases{
        {"signed by the trusted key", [](auto&, const auto&) {}, SignatureVerdict::Valid},
        {"key trusted under two names on one line",
         [](PackageSignature& self, const auto&) {
             // The names before the key form a comma-separated list, and the publisher's is
             // second, so a match on the first name alone would fail.
             WriteText(self.trusted, "maintainer@zyrn,publisher@zyrn " +
                                         self.publisher.PublicKey() + "\n");
         },
         SignatureVerdict::Valid},
        {"content changed after signing",
         [](PackageSignature& self, const auto&) {
             WriteText(self.package, "engine package bytes\nplus a payload\n");
         },
         SignatureVerdict::BadSignature},
        {"signed for another namespace",
         [](PackageSignature& self, const auto&) { self.publisher.Sign(self.package, "git"); },
         SignatureVerdict::BadSignature},
        {"key trusted only for git",
         [](PackageSignature& self, const auto&) {
             // The key itself is the right one, but its namespaces option limits it to git. The
             // verdict is therefore BadSignature, not ForeignKey.
             WriteText(self.trusted,
                       "publisher@zyrn namespaces=\"git\" " + self.publisher.PublicKey() + "\n");
         },
         SignatureVerdict::BadSignature},
        {"signature file holds an error page",
         [](PackageSignature& self, const auto&) {
             // Text that is no signature counts as a bad one, while the empty file further down
             // counts as missing.
             WriteText(self.signature, "<html><body>404 Not Found</body></html>\n");
         },
         SignatureVerdict::BadSignature},
        {"signed by a stranger",
         [](PackageSignature& self, const SigningKey& other) { other.Sign(self.package); }, SignatureVerdict::ForeignKey},
        {"signature missing",
         [](PackageSignature& self, const auto&) { fs::remove(self.signature); },
         SignatureVerdict::MissingSignature},
        {"signature empty",
         [](PackageSignature& self, const auto&) { WriteText(self.signature, ""); },
         SignatureVerdict::MissingSignature},
        {"signature a folder",
         [](PackageSignature& self, const auto&) {
             // The file has to go before a folder can take its name.
             fs::remove(self.signature);
             fs::create_directory(self.signature);
         },
         SignatureVerdict::MissingSignature},
        {"no trusted-keys file",
         [](PackageSignature& self, const auto&) { fs::remove(self.trusted); },
         SignatureVerdict::NoTrustedKey},
        {"only comments and blank lines",
         [](PackageSignature& self, const auto&) {
             // Covers a line of spaces and a comment behind a tab, so leading white space must not
             // make a line pass for a key.
             WriteText(self.trusted, "# publisher keys go here\n\n   \n\t# none yet\n");
         },
         SignatureVerdict::NoTrustedKey},
        {"trusted-keys file is a folder",
         [](PackageSignature& self, const auto&) {
             fs::remove(self.trusted);
             fs::create_directory(self.trusted);
         },
         SignatureVerdict::NoTrustedKey},
    };
    for (const VerifyCase& test : cases) {
        SCOPED_TRACE(test.label);
        // Restores the valid state before the row's change. Signing has to follow the rewriting of
        // the package, and the change has to follow the signing, or rows such as the altered
        // content would test nothing.
        WriteText(package, "engine package bytes\n");
        WriteText(trusted, publisher.AllowedSignersLine());
        fs::remove_all(signature);
        publisher.Sign(package);
        test.change(*this, stranger);
        const auto check = VerifySignature(package, signature, trusted);
        EXPECT_EQ(check.verdict, test.verdict) << check.detail;
        EXPECT_EQ(check.Valid(), test.verdict == SignatureVerdict::Valid);
        // The detail is empty exactly when the check passes, so a failure without an explanation
        // fails here too.
        EXPECT_EQ(check.detail.empty(), check.Valid());
        // remove_all also clears the folders some rows leave at these paths; a folder left at
        // trusted would block the next row's WriteText.
        fs::remove_all(signature);
        fs::remove_all(trusted);
    }
}

TEST_F(PackageSignature, DetailsNameTheKeysFileAndHowToAddAKey) {
    fs::remove(trusted);
    // The package is unsigned as well, yet the detail has to speak of the keys file: absent keys
    // are reported ahead of an absent signature.
    const auto none = VerifySignature(package, signature, trusted);
    EXPECT_NE(none.detail.find("'" + trusted.string() + "'"), std::string::npos) << none.detail;
    EXPECT_NE(none.detail.find("ssh-ed25519"), std::string::npos) << none.detail;
    EXPECT_NE(none.detail.find("ZYRN_UPDATE_TRUSTED_KEYS"), std::string::npos) << none.detail;
    // The keys file can be judged by itself, with no package or signature at hand.
    EXPECT_EQ(CheckTrustedKeys(trusted).verdict, SignatureVerdict::NoTrustedKey);

    WriteText(trusted, publisher.AllowedSignersLine());
    EXPECT_TRUE(CheckTrustedKeys(trusted).Valid());
    const SigningKey stranger{dir.Path() / "keys", "stranger@elsewhere"};
    stranger.Sign(package);
    const auto foreign = VerifySignature(package, signature, trusted);
    EXPECT_NE(foreign.detail.find("'" + trusted.string() + "'"), std::string::npos)
        << foreign.detail;
    EXPECT_NE(foreign.detail.find("ssh-ed25519"), std::string::npos) << foreign.detail;
}

TEST_F(PackageSignature, WithoutSshKeygenNothingPasses) {
    // Signing comes before PATH is pointed at an empty folder, so the signature is good and the
    // tool is all that is lacking.
    publisher.Sign(package);
    const TempDir empty;
    const ScopedPath path{empty.Path().string()};
    const auto check = VerifySignature(package, signature, trusted);
    // A check that could not run has a verdict of its own, apart from those that blame the package
    // or the keys.
    EXPECT_EQ(check.verdict, SignatureVerdict::CheckerFailed);
    EXPECT_NE(check.detail.find("ssh-keygen"), std::string::npos) << check.detail;
}

TEST(TrustedKeysFile, NamedByTheVariableElseUnderTheBaseFolder) {
    const fs::path base = "/opt/zyrn";
    {
        const ScopedVariable unset{"ZYRN_UPDATE_TRUSTED_KEYS", std::nullopt};
        EXPECT_EQ(TrustedKeysFile(base), "/opt/zyrn/config/trusted_signers");
    }
    {
        // A variable that is set but empty counts as unset; taken literally, it would give an
        // empty path.
        const ScopedVariable empty{"ZYRN_UPDATE_TRUSTED_KEYS", ""};
        EXPECT_EQ(TrustedKeysFile(base), "/opt/zyrn/config/trusted_signers");
    }
    {
        // The variable holds the whole path: neither the base folder nor config/trusted_signers is
        // added to it.
        const ScopedVariable named{"ZYRN_UPDATE_TRUSTED_KEYS", "/etc/zyrn/signers"};
        EXPECT_EQ(TrustedKeysFile(base), "/etc/zyrn/signers");
    }
}

} // namespace
