#include "app/font_families.h"

#include <algorithm>
#include <array>
#include <cstdio>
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

// The proportional faces are baked at many sizes: they take the letters and
// punctuation, and of the symbol blocks only what the launcher's own texts
// use. The monospace face, which shows logs, takes every range.
constexpr std::array<ImWchar, 25> BakedProportionalRanges{
    0x0020, 0x024F, // Basic Latin to Latin Extended-B
    0x2000, 0x206F, // general punctuation (—, •)
    0x20A0, 0x20CF, // currency signs
    0x2100, 0x214F, // letter-like symbols (™)
    0x2191, 0x2191, // ↑
    0x25B6, 0x25B6, // ▶
    0x25C0, 0x25C0, // ◀
    0x25CB, 0x25CB, // ○
    0x25CF, 0x25CF, // ●
    0x2601, 0x2601, // ☁
    0x2713, 0x2713, // ✓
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

// One ImFont of the fonts `names` at `size_px`, each merged into the first
// for the characters the ones before lack; the toolkit's own font when none
// of them has data.
ImFont* AddFamily(ImFontAtlas& atlas, const FontDefinitions& definitions, std::string_view family,
                  const std::vector<std::string>& names, float size_px, int oversample,
                  const ImWchar* ranges) {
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
        config.OversampleH = oversample;
        snprintf(config.Name, sizeof(config.Name), "%.*s, %s %.1f", static_cast<int>(family.size()),
                 family.data(), name.c_str(), size_px);
        ImFont* added = atlas.AddFontFromMemoryTTF(
            const_cast<unsigned char*>(data->second.ttf.data()),
            static_cast<int>(data->second.ttf.size()), size_px, &config, ranges);
        font = font ? font : added;
    }
    if (font == nullptr) {
        ImFontConfig config;
        config.SizePixels = size_px;
        font = atlas.AddFontDefault(&config);
    }
    return font;
}

// The toolkit's default horizontal oversampling, for the families' fonts.
constexpr int FamilyOversample = 1;
// The text styles' fonts are baked at the sizes they are drawn at.
constexpr int BakedOversample = 1;

} // namespace

FontDefinitions FontDefinitions::Default() {
    FontDefinitions definitions;
    definitions.font_data.emplace("DejaVuSans", SystemFont("DejaVuSans.ttf"));
    definitions.font_data.emplace("DejaVuSans-Bold", SystemFont("DejaVuSans-Bold.ttf"));
    definitions.font_data.emplace("DejaVuSans-Oblique", SystemFont("DejaVuSans-Oblique.ttf"));
    definitions.font_data.emplace("DejaVuSansMono", SystemFont("DejaVuSansMono.ttf"));
    definitions.families.emplace(ProportionalFamily, std::vector<std::string>{"DejaVuSans"});
    definitions.families.emplace(MonospaceFamily, std::vector<std::string>{"DejaVuSansMono"});
    definitions.text_faces = {{{"DejaVuSans"}, {"DejaVuSans-Bold"}, {"DejaVuSans-Oblique"},
                               {"DejaVuSansMono"}}};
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
        fonts.emplace(family, AddFamily(atlas, definitions, family, names, size_px, FamilyOversample,
                                        GlyphRanges.data()));
    }
    return fonts;
}

ui::TextFonts BuildTextFonts(ImFontAtlas& atlas, const FontDefinitions& definitions) {
    ui::TextFonts fonts;
    fonts.atlas = &atlas;
    constexpr std::array<std::string_view, ui::TextStyleCount> Names{"Body", "Strong", "Italic",
                                                                     "Monospace"};
    for (std::size_t style = 0; style < ui::TextStyleCount; ++style) {
        const ImWchar* ranges = static_cast<ui::TextStyle>(style) == ui::TextStyle::Monospace
                                    ? GlyphRanges.data()
                                    : BakedProportionalRanges.data();
        std::vector<float> ascending = definitions.text_sizes[style];
        std::ranges::sort(ascending);
        for (const float size : ascending) {
            fonts.by_style[style].emplace_back(
                size, AddFamily(atlas, definitions, Names[style], definitions.text_faces[style],
                                size, BakedOversample, ranges));
        }
    }
    return fonts;
}

} // namespace Launcher::app
