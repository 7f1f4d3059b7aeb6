// load_artwork over pictures on disk (background 1920x1080, logo, icon, two
// badges) beside reading, decoding and uploading the same files directly:
// the launcher's path should cost at most 1.2 times the direct one.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb_image.h>

#include "app/artwork.h"
#include "app/launcher_app.h"
#include "platform/read_file.h"
#include "support/tree_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;

// Copies the pixels as a GPU upload would.
class CopyingTexture final : public app::Texture {
public:
    // The pixels are copied into the texture's own vector, so the caller may free its buffer as
    // soon as the constructor returns.
    CopyingTexture(std::uint32_t width_, std::uint32_t height_, std::span<const std::uint8_t> rgba)
        : width{width_}, height{height_}, pixels(rgba.begin(), rgba.end()) {}
    // The address of the copied pixels serves as the handle; it stays valid as long as the texture
    // lives.
    void* Id() const override { return const_cast<std::uint8_t*>(pixels.data()); }
    std::uint32_t Width() const override { return width; }
    std::uint32_t Height() const override { return height; }

private:
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> pixels;
};

class CopyingTextures final : public app::TextureFactory {
public:
    std::unique_ptr<app::Texture> CreateTexture(std::string_view, std::uint32_t width,
                                                std::uint32_t height,
                                                std::span<const std::uint8_t> rgba) override {
        return std::make_unique<CopyingTexture>(width, height, rgba);
    }
};

// The carried pictures placed where the launcher looks for its own files.
const std::vector<std::pair<std::string, std::string>> Pictures{
    {"background.png", "pic1.png"},  {"title_logo.png", "zyrn-remastered.png"},
    {"win.png", "win.png"},          {"tux.png", "tux.png"},
};

// A temporary launcher folder filled with the pictures, and a launcher started over it. Both
// benchmarks read the same files from here.
class ArtworkBase {
public:
    ArtworkBase() {
        // mkdtemp writes the final name over the X's in place, which is why the pattern is a
        // modifiable string.
        std::string pattern = (fs::temp_directory_path() / "zyrn-artwork-bench-XXXXXX").string();
        base = ::mkdtemp(pattern.data());
        for (const auto& [source, target] : Pictures) {
            // Each picture is stored under the second name of its pair, so background.png arrives
            // as pic1.png.
            fs::copy_file(fs::path{ZyrnTest::BuildPath("launcher/artwork")} / source, base / target);
        }
        fs::copy_file(ZyrnTest::BuildPath("launcher/zyrn.png"), base / "zyrn.png");
        ::setenv("PATH", "", 1); // start-up runs no tools
        // Built last, when the pictures are in place and PATH is already empty.
        app = std::make_unique<app::LauncherApp>(textures, base);
    }
    ~ArtworkBase() {
        // The launcher goes before the folder it was started on and before the texture factory it
        // was given. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        app.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    fs::path base;
    CopyingTextures textures;
    std::unique_ptr<app::LauncherApp> app;
};

ArtworkBase& Base() {
    // Built on the first call, which both benchmarks make ahead of their timed loops, and shared
    // until the process exits; the folder is removed then.
    static ArtworkBase base;
    return base;
}

void BM_LoadArtwork(benchmark::State& state) {
    ArtworkBase& base = Base();
    for (auto _ : state) {
        app::load_artwork(*base.app, base.textures);
        benchmark::DoNotOptimize(base.app->background.get());
    }
}
BENCHMARK(BM_LoadArtwork)->Unit(benchmark::kMillisecond);

void BM_DecodeAndUploadDirectly(benchmark::State& state) {
    ArtworkBase& base = Base();
    // These are the names inside the base folder, so they must stay in step with the second names
    // in Pictures, plus zyrn.png.
    const std::vector<std::string> files{"pic1.png", "zyrn-remastered.png", "zyrn.png", "win.png",
                                         "tux.png"};
    // The textures stay until the next round replaces them, as in the slots.
    std::vector<std::unique_ptr<app::Texture>> slots(files.size());
    for (auto _ : state) {
        for (std::size_t index = 0; index < files.size(); ++index) {
            const std::string& file = files[index];
            std::string bytes;
            // The read's result is dropped because the decode below decides whether the picture is
            // usable.
            static_cast<void>(Platform::ReadWholeFile(base.base / file, bytes));
            int width = 0;
            int height = 0;
            int channels = 0;
            // The final 4 asks for four channels whatever the file holds, so the size passed on is
            // width * height * 4: 8,294,400 bytes for 1920x1080. The file's own channel count is
            // not used.
            stbi_uc* pixels =
                stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                      static_cast<int>(bytes.size()), &width, &height, &channels, 4);
            if (pixels == nullptr) {
                state.SkipWithError("a picture did not decode");
                return;
            }
            auto texture = base.textures.CreateTexture(
                file, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                {pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4});
            stbi_image_free(pixels);
            // From the second round on, this also releases the previous round's texture, so that
            // cost is part of the timing.
            slots[index] = std::move(texture);
        }
    }
}
BENCHMARK(BM_DecodeAndUploadDirectly)->Unit(benchmark::kMillisecond);

} // namespace
