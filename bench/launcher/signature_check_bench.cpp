// Checking the signature of a 256 MiB package beside sha512sum of the same
// file in the same run: ssh-keygen hashes the package with SHA-512, so the
// check should keep at least 0.8 of sha512sum's throughput. Both run in child
// processes, so wall time is measured.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/child_process.h"
#include "platform/signature_check.h"

namespace {

namespace fs = std::filesystem;

// 256 shifted left by 20 is 268,435,456 bytes, a whole number of the 1 MiB chunks that the
// constructor writes.
constexpr std::uint64_t PackageBytes = 256ull << 20;

// Passes the program and its arguments to RunCaptured and boils the outcome down to whether the
// child succeeded, so calls can be chained with &&.
bool Run(std::string program, std::vector<std::string> args) {
    return Launcher::Platform::RunCaptured({.program = std::move(program), .args = std::move(args)})
        .Success();
}

// A package of random bytes, signed by a key of its own that the
// allowed-signers file trusts; removed at exit.
class SignedPackage {
public:
    SignedPackage() {
        // mkdtemp replaces the six X characters in place, so it needs this writable string.
        std::string pattern = (fs::temp_directory_path() / "zyrn-signature-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        // The fixed seed makes the package bytes the same in every run, while the signing key is
        // new each time.
        std::mt19937_64 random{42};
        std::vector<std::uint64_t> chunk(1 << 17);
        std::ofstream out{Package(), std::ios::binary};
        // A chunk is 131,072 words of 8 bytes, 1 MiB, so the loop ends after 256 writes at exactly
        // PackageBytes.
        for (std::uint64_t written = 0; written < PackageBytes;
             written += chunk.size() * sizeof(chunk[0])) {
            for (auto& word : chunk) {
                word = random();
            }
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(chunk.size() * sizeof(chunk[0])));
        }
        // ssh-keygen reads the package from another process, so the stream's buffered bytes must
        // reach the file before it is signed.
        out.close();
        const fs::path key = folder / "key";
        // The key pair has to exist before it can sign, and && skips signing if its creation
        // failed. Signing leaves its result beside the package with .sig appended, which is the
        // path Signature() gives.
        ready = Run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key.string()}) &&
                Run("ssh-keygen", {"-Y", "sign", "-f", key.string(), "-n",
                                   std::string{Launcher::Platform::SignatureNamespace},
                                   Package().string()});
        // The public key file holds the key type, the key and then a comment; the two reads take
        // the first two fields. An allowed-signers line wants a principal in front of them.
        std::ifstream public_key{key.string() + ".pub"};
        std::string type;
        std::string blob;
        public_key >> type >> blob;
        std::ofstream{Trusted()} << "publisher@zyrn " << type << " " << blob << "\n";
    }
    ~SignedPackage() {
        // With an error code passed in, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path Package() const { return folder / "package.AppImage"; }
    fs::path Signature() const { return folder / "package.AppImage.sig"; }
    fs::path Trusted() const { return folder / "trusted_signers"; }

    // True only if both ssh-keygen runs succeeded; VerifyPackageSignature reports an error
    // otherwise.
    bool ready = false;

private:
    fs::path folder;
};

const SignedPackage& Package() {
    // Built at the first call and then shared, so both benchmarks read the same file and repeated
    // calls by the benchmark library don't sign again. Both call this before their timed loops.
    static const SignedPackage package;
    return package;
}

void VerifyPackageSignature(benchmark::State& state) {
    const SignedPackage& package = Package();
    for (auto _ : state) {
        if (!package.ready || !Launcher::Platform::VerifySignature(
                                  package.Package(), package.Signature(), package.Trusted())
                                  .Valid()) {
            state.SkipWithError("the package did not verify");
            break;
        }
    }
    // Counts the package once per iteration, as Sha512sumPackage does, so the two rates compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PackageBytes));
}
BENCHMARK(VerifyPackageSignature)->Unit(benchmark::kMillisecond)->UseRealTime();

void Sha512sumPackage(benchmark::State& state) {
    const SignedPackage& package = Package();
    for (auto _ : state) {
        if (!Run("sha512sum", {package.Package().string()})) {
            state.SkipWithError("sha512sum failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PackageBytes));
}
BENCHMARK(Sha512sumPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
