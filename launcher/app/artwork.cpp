/*
 * Fills the launcher's picture slots with textures, taking encoded images from disk or from byte
 * arrays built into the program. load_artwork drives it: the background comes from a list of
 * candidate paths, the logo, icon and badges from one overriding file each, and the two meters
 * from built-in bytes alone. File and built-in bytes both end in DecodeTexture, which returns null
 * on failure, and a null result leaves a slot as it was. A repeated load therefore never blanks a
 * picture that is already there.
 */
#include "app/artwork.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <stb_image.h>

#include "app/launcher_app.h"
#include "platform/read_file.h"
#include "runner/carried_files.h"
#include "text/carried_bytes.h"

namespace Launcher::app {

namespace {

namespace fs = std::filesystem;

// Each byte list is generated at build time.
constexpr unsigned char CarriedBackground[] = {
#include "carried/background.png.inc"
};
constexpr unsigned char CarriedTitleLogo[] = {
#include "carried/title_logo.png.inc"
};
constexpr unsigned char CarriedWindowsBadge[] = {
#include "carried/win.png.inc"
};
constexpr unsigned char CarriedLinuxBadge[] = {
#include "carried/tux.png.inc"
};
constexpr unsigned char CarriedMeterEmpty[] = {
#include "carried/meter_empty.png.inc"
};
constexpr unsigned char CarriedMeterFull[] = {
#include "carried/meter_full.png.inc"
};

constexpr int RgbaChannels = 4;

// The error_code overload does not throw, so a missing or unreachable path simply counts as no
// file.
bool IsRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::unique_ptr<Texture> DecodeFile(TextureFactory& gui, std::string_view name,
                                    const fs::path& path) {
    std::string encoded;
    // A result that tests true means the read failed.
    if (Platform::ReadRegularFile(path, encoded)) {
        return nullptr;
    }
    return DecodeTexture(gui, name, encoded);
}

// Stores `texture` when there is one; the slot's old texture is released.
void Replace(std::unique_ptr<Texture>& slot, std::unique_ptr<Texture> texture) {
    if (texture) {
        slot = std::move(texture);
    }
}

// Order is priority, since the caller stops at the first candidate that decodes: the base folder,
// then the game's folder, then fixed title folders beside or above.
std::vector<fs::path> BackgroundCandidates(const fs::path& base, const std::string& game_dir) {
    std::vector<fs::path> candidates{base / "pic1.png", base / "zyrn-bg.png"};
    // An empty game_dir would turn these into relative paths, looked up in the working directory.
    if (!game_dir.empty()) {
        const fs::path game{game_dir};
        candidates.insert(candidates.end(), {game / "sce_sys/pic1.png", game / "sce_sys/pic0.png",
                                             game / "pic1.png"});
    }
    candidates.insert(candidates.end(), {base / "CUSA20000/sce_sys/pic1.png",
                                         base / "CUSA10000/sce_sys/pic1.png"});
    // The parent of a root path is the path itself, so the comparison keeps "/" from listing the
    // same folders twice. For /opt/app this adds paths under /opt.
    if (base.has_parent_path() && base.parent_path() != base) {
        const fs::path parent = base.parent_path();
        candidates.insert(candidates.end(), {parent / "CUSA20000/sce_sys/pic1.png",
                                             parent / "CUSA10000/sce_sys/pic1.png",
                                             parent / "pic1.png"});
    }
    return candidates;
}

// A candidate that exists but does not decode is passed over for the next one.
void LoadBackground(LauncherApp& app, TextureFactory& gui) {
    constexpr std::string_view Name = "zyrn_full_bg";
    for (const fs::path& candidate : BackgroundCandidates(app.base_dir, app.config.game_dir)) {
        if (!IsRegularFile(candidate)) {
            continue;
        }
        if (auto texture = DecodeFile(gui, Name, candidate)) {
            app.background = std::move(texture);
            return;
        }
    }
    // Reached when no file decoded. A background from an earlier load is kept in preference to the
    // built-in one.
    if (!app.background) {
        Replace(app.background, DecodeTexture(gui, Name, Text::CarriedBytes(CarriedBackground)));
    }
}

// A file in the base folder, else the carried picture. A file that is there
// but does not decode keeps the slot as it was.
void LoadReplaceable(TextureFactory& gui, std::unique_ptr<Texture>& slot, std::string_view name,
                     const fs::path& file, std::string_view carried) {
    if (IsRegularFile(file)) {
        Replace(slot, DecodeFile(gui, name, file));
    } else {
        Replace(slot, DecodeTexture(gui, name, carried));
    }
}

// The built-in bytes cannot change while the program runs, so a filled slot is not decoded again;
// an empty one is retried on the next load.
void LoadOnce(TextureFactory& gui, std::unique_ptr<Texture>& slot, std::string_view name,
              std::string_view carried) {
    if (!slot) {
        Replace(slot, DecodeTexture(gui, name, carried));
    }
}

} // namespace

std::unique_ptr<Texture> DecodeTexture(TextureFactory& gui, std::string_view name,
                                       std::string_view encoded) {
    // stb_image takes the length as an int, so a larger size would be cut by the cast below.
    if (encoded.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return nullptr;
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for four channels makes stb_image expand every format to RGBA; `channels` receives
    // the file's own count and is not used.
    stbi_uc* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()),
                              static_cast<int>(encoded.size()), &width, &height, &channels,
                              RgbaChannels);
    if (pixels == nullptr) {
        return nullptr;
    }
    // Widened before multiplying so the product is not computed in int. A 64 by 32 picture gives
    // 64 * 32 * 4 = 8192 bytes.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                             RgbaChannels;
    auto texture = gui.CreateTexture(name, static_cast<std::uint32_t>(width),
                                     static_cast<std::uint32_t>(height), {pixels, size});
    // The pixels go away here, so CreateTexture has to be finished with them when it returns.
    stbi_image_free(pixels);
    return texture;
}

// On a repeated call, a replacement texture is created under the same name while the old one still
// occupies its slot.
void load_artwork(LauncherApp& app, TextureFactory& gui) {
    LoadBackground(app, gui);
    const fs::path& base = app.base_dir;
    LoadReplaceable(gui, app.logo, "zyrn_remastered_logo", base / "zyrn-remastered.png",
                    Text::CarriedBytes(CarriedTitleLogo));
    LoadReplaceable(gui, app.icon, "zyrn_icon_omega", base / "zyrn.png",
                    runner::carried_icon_png());
    LoadReplaceable(gui, app.windows_badge, "zyrn_win_icon", base / "win.png",
                    Text::CarriedBytes(CarriedWindowsBadge));
    LoadReplaceable(gui, app.linux_badge, "zyrn_tux_icon", base / "tux.png",
                    Text::CarriedBytes(CarriedLinuxBadge));
    LoadOnce(gui, app.meter_empty, "rage_empty", Text::CarriedBytes(CarriedMeterEmpty));
    LoadOnce(gui, app.meter_full, "rage_full", Text::CarriedBytes(CarriedMeterFull));
}

} // namespace Launcher::app
