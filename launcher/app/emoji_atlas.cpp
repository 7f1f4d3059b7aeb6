/*
 * Draws the launcher's emoji by placing colour bitmaps in the ImGui font atlas under substitute
 * characters. TranslationEmoji collects the sequences, FindColourEmojiFont looks for a font file,
 * and EmojiAtlas takes both. Reserve asks the atlas for one square per emoji and font; Paint loads
 * each glyph with FreeType, sums its channels once in ChannelSums and lets Scale filter it into
 * the reserved squares. Reserve has to come before the atlas is built and Paint after it, since
 * the squares have no position until then. Entry i of a font's rectangles belongs to entry i of
 * the emoji list.
 */
#include "app/emoji_atlas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_internal.h>

#include "i18n/translation_table.h"

namespace Launcher::app {

namespace {

// The first code point of a UTF-8 sequence: the one the font's character
// map knows (the launcher's emoji are single pictographs, with or without
// the selector).
char32_t FirstCodePoint(std::string_view sequence) {
    // Needs at least one byte. The lead byte gives the length, and 0x7F >> length masks out its
    // length bits: 0xF0 means length 4 and mask 0x07. The bytes F0 9F 92 BE thus grow through 0,
    // 0x1F and 0x7D2 to 0x1F4BE.
    const auto lead = static_cast<unsigned char>(sequence[0]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && k < static_cast<int>(sequence.size()); ++k) {
        point = (point << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    }
    return point;
}

// Owns the FreeType handles during Paint. The face is released before the library, because
// FT_Done_FreeType also frees the faces still open in it; handles left null by a failed start are
// skipped.
struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~FreeTypeFace() {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }
};

// The sums of a glyph bitmap's four channels over every rectangle from its
// corner: a box of any size sums with four reads, so one glyph scales to
// every baked size without reading its pixels again.
class ChannelSums {
public:
    // The extra row and column of zeros spare the first pixels a special case. `width` and `rows`
    // must stay declared before `sums`, whose size is computed from them. The bitmap must have
    // four bytes per pixel.
    explicit ChannelSums(const FT_Bitmap& bitmap)
        : width{static_cast<int>(bitmap.width)}, rows{static_cast<int>(bitmap.rows)},
          sums(static_cast<std::size_t>((width + 1) * (rows + 1)) * 4, 0) {
        for (int y = 0; y < rows; ++y) {
            const unsigned char* row = bitmap.buffer + y * bitmap.pitch;
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    At(x + 1, y + 1)[c] = At(x, y + 1)[c] + At(x + 1, y)[c] - At(x, y)[c] +
                                          row[x * 4 + c];
                }
            }
        }
    }

    int Width() const { return width; }
    int Rows() const { return rows; }

    // The sums over columns [x0, x1) and rows [y0, y1) of the bitmap, the
    // box clamped to it.
    std::array<std::uint32_t, 4> Box(int x0, int y0, int x1, int y1) const {
        // The upper bounds are clamped from the lower ones, so a box that lies outside or is
        // reversed becomes empty and sums to zero.
        x0 = std::clamp(x0, 0, width);
        x1 = std::clamp(x1, x0, width);
        y0 = std::clamp(y0, 0, rows);
        y1 = std::clamp(y1, y0, rows);
        std::array<std::uint32_t, 4> box;
        for (int c = 0; c < 4; ++c) {
            // The subtractions may wrap below zero on the way; unsigned arithmetic still ends at
            // the right sum.
            box[c] = At(x1, y1)[c] - At(x0, y1)[c] - At(x1, y0)[c] + At(x0, y0)[c];
        }
        return box;
    }

private:
    std::uint32_t* At(int x, int y) { return &sums[static_cast<std::size_t>(y * (width + 1) + x) * 4]; }
    const std::uint32_t* At(int x, int y) const {
        return &sums[static_cast<std::size_t>(y * (width + 1) + x) * 4];
    }

    int width;
    int rows;
    std::vector<std::uint32_t> sums;
};

// Box-filters the glyph's premultiplied BGRA bitmap into a side x side
// square of straight RGBA, centred, keeping its aspect; samples outside the
// bitmap count as transparent.
void Scale(const ChannelSums& bitmap, int side, unsigned char* out, int out_pitch) {
    // The longer side fills the square. A 136 x 128 bitmap at side 17 gives scale 8, offset_x 0
    // and offset_y 0.5.
    const float scale = static_cast<float>(std::max(bitmap.Width(), bitmap.Rows())) / side;
    const float offset_x = (side - bitmap.Width() / scale) * 0.5f;
    const float offset_y = (side - bitmap.Rows() / scale) * 0.5f;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const float sx0 = (x - offset_x) * scale;
            const float sy0 = (y - offset_y) * scale;
            const int x0 = static_cast<int>(sx0);
            const int x1 = static_cast<int>(sx0 + scale);
            const int y0 = static_cast<int>(sy0);
            const int y1 = static_cast<int>(sy0 + scale);
            // Counts the box before Box clamps it, which is what makes the outside transparent. In
            // the 136 x 128 case the top row spans -4 to 4: 32 of 64 samples exist, so an opaque
            // edge gets alpha 127. A count of zero must not reach the divisions below.
            const int count = std::max(x1 - x0, 0) * std::max(y1 - y0, 0);
            const std::array<std::uint32_t, 4> box = bitmap.Box(x0, y0, x1, y1);
            float sum[4];
            for (int c = 0; c < 4; ++c) {
                sum[c] = static_cast<float>(box[c]);
            }
            unsigned char* dst = out + y * out_pitch + x * 4;
            const float alpha = count ? sum[3] / count : 0.0f;
            for (int c = 0; c < 3; ++c) {
                // BGRA premultiplied to RGBA straight.
                const float premultiplied = count ? sum[2 - c] / count : 0.0f;
                dst[c] = alpha > 0.0f
                             ? static_cast<unsigned char>(std::min(255.0f, premultiplied * 255.0f / alpha))
                             : 0;
            }
            dst[3] = static_cast<unsigned char>(alpha);
        }
    }
}

} // namespace

std::optional<std::string> FindColourEmojiFont() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> file;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("emoji:color=true"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
        FcChar8* path = nullptr;
        FcBool color = FcFalse;
        // fontconfig returns its nearest match even when no colour emoji font is installed, so the
        // match itself is asked whether it has colour. The path belongs to the match and is copied
        // before that is destroyed.
        if (FcPatternGetBool(match, FC_COLOR, 0, &color) == FcResultMatch && color &&
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
            file = reinterpret_cast<const char*>(path);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return file;
}

EmojiAtlas::EmojiAtlas(std::vector<ui::EmojiGlyph> emoji_, std::optional<std::string> font_file_)
    : emoji{std::move(emoji_)}, font_file{std::move(font_file_)} {}

// Adds one rectangle index per emoji, in list order, because Paint looks them up by the same
// position. The advance leaves one pixel after the square.
void EmojiAtlas::Reserve(ImFontAtlas& atlas, ImFont* font, float size_px) {
    if (!font_file || font == nullptr) {
        return;
    }
    const int side = static_cast<int>(std::round(size_px));
    Reserved& reserved = fonts.emplace_back(Reserved{font, {}});
    for (const ui::EmojiGlyph& glyph : emoji) {
        reserved.rects.push_back(atlas.AddCustomRectFontGlyph(
            font, static_cast<ImWchar>(glyph.character), side, side,
            static_cast<float>(side) + 1.0f, {0.0f, 0.0f}));
    }
}

void EmojiAtlas::Paint(ImFontAtlas& atlas) {
    std::vector<ui::EmojiGlyph> drawn;
    FreeTypeFace face;
    // `fonts` has entries only if Reserve saw a font file, so testing it first also guards the
    // dereference of `font_file`.
    if (!fonts.empty() && FT_Init_FreeType(&face.library) == 0 &&
        FT_New_Face(face.library, font_file->c_str(), 0, &face.face) == 0) {
        if (face.face->num_fixed_sizes > 0) {
            FT_Select_Size(face.face, 0);
        }
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        for (std::size_t i = 0; i < emoji.size(); ++i) {
            const FT_UInt index = FT_Get_Char_Index(face.face, FirstCodePoint(emoji[i].sequence));
            // ChannelSums and Scale read four bytes per pixel in BGRA order, so a glyph in another
            // format is skipped, as is one the font lacks.
            if (index == 0 || FT_Load_Glyph(face.face, index, FT_LOAD_COLOR) != 0 ||
                face.face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) {
                continue;
            }
            // The next FT_Load_Glyph overwrites the face's glyph slot; the sums are a copy that
            // serves all fonts.
            const ChannelSums bitmap{face.face->glyph->bitmap};
            bool painted = false;
            for (const Reserved& reserved : fonts) {
                const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(reserved.rects[i]);
                auto* glyph = const_cast<ImFontGlyph*>(reserved.font->FindGlyphNoFallback(
                    static_cast<ImWchar>(emoji[i].character)));
                if (!rect->IsPacked() || glyph == nullptr) {
                    continue;
                }
                Scale(bitmap, rect->Width, pixels + (rect->Y * width + rect->X) * 4, width * 4);
                // Without this mark ImGui would tint the picture with the text colour.
                glyph->Colored = 1;
                painted = true;
            }
            if (painted) {
                drawn.push_back(emoji[i]);
            }
        }
    }
    // Runs on failure too, with an empty list, so the text layer is told that nothing was drawn.
    ui::SetEmojiGlyphs(std::move(drawn));
}

std::vector<ui::EmojiGlyph> TranslationEmoji() {
    // The icons the launcher's own texts carry (page icons, version labels,
    // crash diagnoses).
    constexpr std::string_view PageIcons =
        "💾 📋 📝 ⚙️ 📥 🛡️ 🔒 ⚔️ 🎨 📦 📁 📜 🏆 ⚡ 🎮 ✅ ⚠️ 🔄 🔔 👑 🔍 👁️ 🦸♂️ 🎭 📂 👤 🎯 💡 🐍 🛑 "
        "🏷️ 💥";
    std::vector<std::string_view> texts{PageIcons};
    for (const auto& row : i18n::TranslationRows()) {
        texts.insert(texts.end(), std::begin(row.texts), std::end(row.texts));
    }
    return ui::CollectEmoji(texts);
}

} // namespace Launcher::app
