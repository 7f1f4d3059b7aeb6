/*
 * Checks that the launcher's fonts can draw what the launcher writes, and that its window opens as
 * asked. The font tests share a fixture with a bare ImGui context and an atlas built on the CPU:
 * font definitions become families, the atlas is built, and glyphs are looked up without the
 * fallback, so a gap shows as a null glyph. The characters to look for come from the translation
 * table and from string literals scanned out of the launcher's sources. The window test at the end
 * needs a display: a probe runs a few real frames, records what outside X tools report, and closes
 * the window.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/emoji_atlas.h"
#include "app/font_families.h"
#include "app/gui_runner.h"
#include "app/launcher_fonts.h"
#include "i18n/translation_table.h"
#include "platform/child_process.h"
#include "support/tree_paths.h"
#include "ui/emoji_text.h"

namespace {

using namespace Launcher::app;

// An ImGui context with no window: fonts are built on the CPU.
class FontAtlas : public ::testing::Test {
protected:
    // With no ini file name ImGui neither reads nor writes saved window state, so one run leaves
    // nothing behind for the next.
    FontAtlas() : context{ImGui::CreateContext()} { ImGui::GetIO().IniFilename = nullptr; }
    ~FontAtlas() override { ImGui::DestroyContext(context); }

    // The returned fonts belong to the fixture's atlas, not to the map. A second call adds its
    // families to the same atlas and builds it again, and the pointers of the first call stay
    // usable.
    std::map<std::string, ImFont*, std::less<>> Build(const FontDefinitions& definitions) {
        auto fonts = BuildFontFamilies(atlas, definitions, 16.0f);
        EXPECT_TRUE(atlas.Build());
        return fonts;
    }

    ImGuiContext* context;
    ImFontAtlas atlas;
};

// The advance of one character, so fonts can be told apart by their glyphs.
float Advance(ImFont* font, ImWchar c) {
    // The lookup without fallback is what makes a gap visible: a character the font lacks gives
    // -1, which no real advance is, instead of the advance of the replacement glyph.
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
    return glyph ? glyph->AdvanceX : -1.0f;
}

// Each code point of a UTF-8 text.
std::vector<char32_t> CodePoints(std::string_view text) {
    // Expects well-formed UTF-8, since the bytes after the lead byte are read unchecked. Example:
    // ğ is C4 9F; the lead C4 is below E0, so the length is 2, the mask FF >> 3 leaves 04, and (04
    // << 6) | 1F gives U+011F.
    std::vector<char32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

TEST_F(FontAtlas, ProportionalTakesAsciiFromDisplayFontAndTurkishFromDefaults) {
    const FontDefinitions launcher = LauncherFontDefinitions();
    // The same font data, but one font per family. These unmixed families are the yardstick that
    // shows which font a glyph of the merged family came from.
    FontDefinitions display_only;
    display_only.font_data = launcher.font_data;
    display_only.families = {{"Display", {std::string{DisplayFontName}}},
                             {"Sans", {"DejaVuSans"}}};
    const auto fonts = Build(launcher);
    const auto reference = Build(display_only);
    ImFont* proportional = fonts.at(std::string{ProportionalFamily});

    for (const ImWchar c : {u'S', u'k', u'a', u'r', u'v', u'l', u'd'}) {
        EXPECT_EQ(Advance(proportional, c), Advance(reference.at("Display"), c)) << char(c);
    }
    // The two fonts must differ in advance, or the equalities above would not tell one from the
    // other.
    EXPECT_NE(Advance(reference.at("Display"), u'a'), Advance(reference.at("Sans"), u'a'));
    // Letters outside ASCII: the display font has no glyph for them, so the merged family has to
    // take them from DejaVuSans.
    for (const ImWchar c : {u'ğ', u'ı', u'ş', u'ß', u'ñ'}) {
        EXPECT_EQ(Advance(reference.at("Display"), c), -1.0f) << "display font lacks it";
        EXPECT_EQ(Advance(proportional, c), Advance(reference.at("Sans"), c));
    }
    // The display font's own family is not merged with the defaults, so it still lacks ğ.
    EXPECT_EQ(Advance(fonts.at(std::string{DisplayFontName}), u'ğ'), -1.0f);
    EXPECT_NE(fonts.at(std::string{MonospaceFamily}), nullptr);
}

// Characters with emoji presentation (and the selector asking for it) are
// drawn from the colour emoji font, which is not part of these families; so
// is everything beyond 16 bits.
const std::set<char32_t> ColourEmoji{0x23F0, 0x23F3, 0x2705, 0x274C};

TEST_F(FontAtlas, EveryTranslatedCharacterHasAGlyph) {
    const auto fonts = Build(LauncherFontDefinitions());
    ImFont* proportional = fonts.at(std::string{ProportionalFamily});
    for (const auto& row : Launcher::i18n::TranslationRows()) {
        for (const std::string_view text : row.texts) {
            for (const char32_t point : CodePoints(text)) {
                // Skipped are points that a 16-bit ImWchar cannot hold, control characters such as
                // a newline, and the variation selector U+FE0F, which has no shape of its own.
                if (point > 0xFFFF || point < 0x20 || point == 0xFE0F ||
                    ColourEmoji.contains(point)) {
                    continue;
                }
                EXPECT_NE(proportional->FindGlyphNoFallback(static_cast<ImWchar>(point)), nullptr)
                    << row.key << " U+" << std::hex << static_cast<std::uint32_t>(point);
            }
        }
    }
}

// Every emoji of the translations has a colour glyph, so every translated
// text as drawn has a glyph for each of its characters: nothing is left out
// and nothing shows the font's replacement mark.
TEST_F(FontAtlas, EveryTranslatedEmojiHasAColourGlyph) {
    const auto font_file = FindColourEmojiFont();
    ASSERT_TRUE(font_file) << "fonts-noto-color-emoji is missing (scripts/install-deps.sh)";
    // The fixture's Build would build the atlas at once. Here the emoji glyphs must be reserved
    // after the families exist and before the atlas is built, and painted afterwards, when there
    // are pixels to paint into.
    const auto fonts = BuildFontFamilies(atlas, LauncherFontDefinitions(), 16.0f);
    ImFont* proportional = fonts.at(std::string{ProportionalFamily});
    const auto emoji = TranslationEmoji();
    EmojiAtlas glyphs{emoji, font_file};
    glyphs.Reserve(atlas, proportional, 16.0f);
    ASSERT_TRUE(atlas.Build());
    glyphs.Paint(atlas);

    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Four bytes per pixel in the order red, green, blue, alpha; the memory belongs to the atlas
    // and is not freed here.
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    ASSERT_FALSE(emoji.empty());
    for (const auto& entry : emoji) {
        // A whole emoji sequence is looked up by the one character that represents it in the font.
        const ImFontGlyph* glyph = proportional->FindGlyphNoFallback(static_cast<ImWchar>(entry.character));
        ASSERT_NE(glyph, nullptr) << entry.sequence;
        EXPECT_TRUE(glyph->Colored) << entry.sequence;
        // Opaque, coloured pixels (not a grey mask) inside the glyph's square.
        int coloured = 0;
        // Texture coordinates are fractions of the atlas, so they are scaled back to pixels: with
        // a width of 1024, a U0 of 0.25 starts at column 256.
        for (int y = static_cast<int>(glyph->V0 * height); y < static_cast<int>(glyph->V1 * height); ++y) {
            for (int x = static_cast<int>(glyph->U0 * width); x < static_cast<int>(glyph->U1 * width); ++x) {
                const unsigned char* p = pixels + (y * width + x) * 4;
                // Adds one for a pixel that is more than half opaque and whose three channels are
                // not all equal. A white or grey mask has equal channels and would count nothing.
                coloured += p[3] > 128 && (p[0] != p[1] || p[1] != p[2]);
            }
        }
        EXPECT_GT(coloured, 0) << entry.sequence;
    }
    for (const auto& row : Launcher::i18n::TranslationRows()) {
        for (const std::string_view text : row.texts) {
            const std::string_view drawn = Launcher::ui::DrawableText(text);
            // Judged from the text before the change, so it can be held against what the drawn
            // form contains.
            const bool has_emoji = !Launcher::ui::CollectEmoji({text}).empty();
            bool private_use = false;
            for (const char32_t point : CodePoints(drawn)) {
                // U+E000 to U+F8FF is the private use area, where the drawn text carries its emoji
                // characters.
                private_use |= point >= 0xE000 && point < 0xF900;
                if (point < 0x20) {
                    continue;
                }
                // A point beyond 16 bits is made to fail on purpose: the drawn text must have none
                // left, since each emoji should have become a private use character.
                EXPECT_NE(point > 0xFFFF ? nullptr
                                         : proportional->FindGlyphNoFallback(
                                               static_cast<ImWchar>(point)),
                          nullptr)
                    << row.key << " U+" << std::hex << static_cast<std::uint32_t>(point);
            }
            // Checked both ways: a text with emoji must contain a private use character, and a
            // text without emoji must not.
            EXPECT_EQ(private_use, has_emoji) << row.key;
        }
    }
}

// The contents of the string literals of the C++ sources under `folder`,
// comments and character literals skipped.
std::vector<std::string> StringLiterals(const std::filesystem::path& folder) {
    std::vector<std::string> literals;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".h") {
            continue;
        }
        std::ifstream file{entry.path(), std::ios::binary};
        const std::string code{std::istreambuf_iterator<char>{file}, {}};
        for (std::size_t at = 0; at < code.size(); ++at) {
            // Comments are tested before quotes, so an apostrophe or a quote inside a comment does
            // not open a literal.
            if (code.compare(at, 2, "//") == 0) {
                // Stops on the newline, which the loop's own step then passes. In a last line
                // without a newline this gives npos, handled at the end of the loop body.
                at = code.find('\n', at);
            } else if (code.compare(at, 2, "/*") == 0) {
                // Lands on the closing slash, so the loop's own step continues right after the
                // comment.
                at = code.find("*/", at) + 1;
            } else if (code[at] == '\'' || code[at] == '"') {
                // Character literals are read the same way and then dropped; without this, the
                // quote in '"' would open a string.
                const char quote = code[at];
                std::string text;
                for (++at; at < code.size() && code[at] != quote; ++at) {
                    // The backslash is dropped and the next character taken as it is, so an
                    // escaped quote does not end the literal. An escaped n comes out as a plain
                    // letter n, not as a newline.
                    if (code[at] == '\\') {
                        ++at;
                    }
                    text += code[at];
                }
                if (quote == '"') {
                    literals.push_back(std::move(text));
                }
            }
            // Must leave before the loop's increment: npos plus one wraps to zero, and the file
            // would be scanned again from its start.
            if (at == std::string::npos) {
                break;
            }
        }
    }
    return literals;
}

// The launcher's own texts (page icons, crash diagnoses, labels) draw
// their emoji from the same colour glyphs as the translations: each emoji
// of a string literal is one the atlas gets a glyph for.
TEST_F(FontAtlas, EveryEmojiOfTheLaunchersLiteralsHasAColourGlyph) {
    const std::vector<std::string> literals =
        StringLiterals(ZyrnTest::SourcePath("launcher"));
    // Guards the scan itself. With a wrong folder or a broken scanner there would be no literals
    // and the checks below would have nothing to fail on.
    ASSERT_GT(literals.size(), 1000u);
    // The views point into `literals`, which must therefore stay unchanged while they are used.
    const std::vector<std::string_view> texts(literals.begin(), literals.end());
    std::set<std::string> glyphs;
    for (const auto& entry : TranslationEmoji()) {
        glyphs.insert(entry.sequence);
    }
    // Uses the same collector as the emoji check on translations, so both agree on what counts as
    // one emoji sequence.
    const auto used = Launcher::ui::CollectEmoji(texts);
    ASSERT_FALSE(used.empty());
    for (const auto& entry : used) {
        EXPECT_TRUE(glyphs.contains(entry.sequence)) << entry.sequence;
    }
}

// Every character the launcher's own texts use (translations and string
// literals) has a glyph in every baked text font, whose ranges leave out
// most symbol blocks; emoji come from the colour glyphs instead.
TEST_F(FontAtlas, EveryBakedTextFontHasTheLaunchersCharacters) {
    const FontDefinitions definitions = LauncherFontDefinitions();
    // The families are not looked at here, but they go into the atlas first, so the text fonts are
    // tested sharing it with them.
    BuildFontFamilies(atlas, definitions, 16.0f);
    const Launcher::ui::TextFonts fonts = BuildTextFonts(atlas, definitions);
    ASSERT_TRUE(atlas.Build());
    std::vector<std::string> texts = StringLiterals(ZyrnTest::SourcePath("launcher"));
    for (const auto& row : Launcher::i18n::TranslationRows()) {
        texts.insert(texts.end(), std::begin(row.texts), std::end(row.texts));
    }
    std::set<char32_t> needed;
    for (const std::string& text : texts) {
        const std::string_view drawn = Launcher::ui::DrawableText(text);
        for (const char32_t point : CodePoints(drawn)) {
            // Besides control characters and colour emoji this leaves out the joiner U+200D, which
            // only links emoji, and the private use characters that the drawn text has in their
            // place.
            if (point >= 0x20 && point <= 0xFFFF && point != 0xFE0F && point != 0x200D &&
                !ColourEmoji.contains(point) && !(point >= 0xE000 && point < 0xF900)) {
                needed.insert(point);
            }
        }
    }
    // An empty set would let every font pass.
    ASSERT_GT(needed.size(), 100u);
    for (std::size_t style = 0; style < Launcher::ui::TextStyleCount; ++style) {
        // One font for each size listed for the style; the loop below visits the fonts that exist
        // and would not notice an absent size.
        ASSERT_EQ(fonts.by_style[style].size(), definitions.text_sizes[style].size()) << style;
        for (const auto& [size, font] : fonts.by_style[style]) {
            EXPECT_EQ(font->FontSize, size) << style;
            for (const char32_t point : needed) {
                EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(point)), nullptr)
                    << "style " << style << " size " << size << " U+" << std::hex
                    << static_cast<std::uint32_t>(point);
            }
        }
    }
}

// Opens the window under Xvfb, looks at it from outside with xwininfo and
// xprop, then closes it.
struct Findings {
    // Whole outputs of the tools are kept, so a failed check can print what was really seen.
    std::string tree, wm_class, info;
    bool texture_made = false;
};

class Probe final : public GuiApp {
public:
    Probe(GuiContext& gui_, Findings& found_) : gui{gui_}, found{found_} {}
    void Update(GuiContext&) override {
        ImGui::Text("Güncelleme");
        // Acts once, on the fifth call, when four whole frames have already gone by and the window
        // can be found from outside. Closing in the same call ends the run.
        if (++frames == 5) {
            const auto run = [](std::vector<std::string> args) {
                // The first element is the program and the rest are its arguments, so it is taken
                // out of the list before the call.
                const std::string program = args.front();
                args.erase(args.begin());
                return Launcher::Platform::RunCaptured({.program = program, .args = args}).stdout_text;
            };
            found.tree = run({"xwininfo", "-root", "-tree"});
            found.wm_class = run({"xprop", "-name", "Zyrn Test Window", "WM_CLASS"});
            found.info = run({"xwininfo", "-name", "Zyrn Test Window"});
            // Two by two pixels of four bytes each make the 16 bytes, all 255: opaque white.
            texture = gui.CreateTexture("t", 2, 2, std::vector<std::uint8_t>(16, 255));
            found.texture_made = texture && texture->Width() == 2 && texture->Id() != nullptr;
            gui.Close();
        }
    }
    GuiContext& gui;
    // Refers to the test's own object, because the probe is handed over to the GUI and its results
    // are read after the run.
    Findings& found;
    int frames = 0;
    std::unique_ptr<Texture> texture;
};

TEST(GuiWindow, OpensUnderXvfbWithTitleClassAndSize) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X display (tests/support/with_xvfb.sh)";
    }
    Findings found;
    const WindowOptions options{.title = "Zyrn Test Window", .app_id = "zyrn-launcher",
                                .width = 640, .height = 400, .min_width = 320, .min_height = 200};
    // The probe is made inside the callback since it needs the GUI context, which exists only once
    // the run has started.
    const auto error = RunGui(options, [&](GuiContext& gui) {
        return std::make_unique<Probe>(gui, found);
    });
    ASSERT_FALSE(error) << *error;
    // The quotes are part of what the tools print, so the whole title has to match and not just a
    // piece of a longer one.
    EXPECT_NE(found.tree.find("\"Zyrn Test Window\""), std::string::npos) << found.tree;
    EXPECT_NE(found.wm_class.find("\"zyrn-launcher\""), std::string::npos) << found.wm_class;
    EXPECT_NE(found.info.find("Width: 640"), std::string::npos) << found.info;
    EXPECT_NE(found.info.find("Height: 400"), std::string::npos) << found.info;
    EXPECT_TRUE(found.texture_made);
}

} // namespace
