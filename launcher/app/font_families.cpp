#include "app/font_families.h"

#include <array>
#include <filesystem>

#include <imgui.h>

#include "platform/read_file.h"

namespace Launcher::app {

namespace {

constexpr std::string_view SystemFontDir = "/usr/share/fonts/truetype/dejavu";

// The toolkit's ranges are 16-bit; characters beyond U+FFFF are drawn from
// private-use code points, which the range list leaves room for.
constexpr std::array<ImWchar, 25> GlyphRanges{
    0x0020, 0x024F, // Basic Latin to Latin Extended-B (ğ, ı, ş, ñ, ß)
    0x2000, 0x206F, // general punctuation
    0x20A0, 0x20CF, // currency signs
    0x2100, 0x214F, // letter-like symbols
    0x2190, 0x21FF, // arrows
    0x2200, 0x22FF, // mathematical operators
    0x2500, 0x25FF, // box drawing and geometric shapes
    0x2600, 0x27BF, // miscellaneous symbols and dingbats
    0xFFFD, 0xFFFD, // replacement character
    0,
};

FontData SystemFont(std::string_view file) {
    std::string bytes;
    if (Platform::ReadRegularFile(std::filesystem::path{SystemFontDir} / file, bytes)) {
        return {};
    }
    return {std::vector<unsigned char>(bytes.begin(), bytes.end()), 0};
}

} // namespace

FontDefinitions FontDefinitions::Default() {
    FontDefinitions definitions;
    definitions.font_data.emplace("DejaVuSans", SystemFont("DejaVuSans.ttf"));
    definitions.font_data.emplace("DejaVuSansMono", SystemFont("DejaVuSansMono.ttf"));
    definitions.families.emplace(ProportionalFamily, std::vector<std::string>{"DejaVuSans"});
    definitions.families.emplace(MonospaceFamily, std::vector<std::string>{"DejaVuSansMono"});
    return definitions;
}

std::span<const unsigned short> LauncherGlyphRanges() {
    return GlyphRanges;
}

std::map<std::string, ImFont*, std::less<>> BuildFontFamilies(ImFontAtlas& atlas,
                                                              const FontDefinitions& definitions,
                                                              float size_px) {
    std::map<std::string, ImFont*, std::less<>> fonts;
    for (const auto& [family, names] : definitions.families) {
        ImFont* font = nullptr;
        for (const std::string& name : names) {
            const auto data = definitions.font_data.find(name);
            if (data == definitions.font_data.end() || data->second.ttf.empty()) {
                continue;
            }
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false; // the definitions outlive the atlas build
            config.FontNo = data->second.face_index;
            config.MergeMode = font != nullptr;
            snprintf(config.Name, sizeof(config.Name), "%s, %s", family.c_str(), name.c_str());
            ImFont* added = atlas.AddFontFromMemoryTTF(
                const_cast<unsigned char*>(data->second.ttf.data()),
                static_cast<int>(data->second.ttf.size()), size_px, &config, GlyphRanges.data());
            font = font ? font : added;
        }
        if (font == nullptr) {
            font = atlas.AddFontDefault();
        }
        fonts.emplace(family, font);
    }
    return fonts;
}

} // namespace Launcher::app
