/*
 * Works backwards from the vertices ImGui made for a frame to what they show. The window's draw
 * list is found by its owner's name; its quads are then matched to font glyphs by texture
 * coordinates, or its vertices are gathered by colour. Reading text needs the GUI context that
 * drew the frame to be current. Apart from that, a picture can be written to a temporary file and
 * judged by a Python script run through a pipe.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <utility>

#include <sys/wait.h>

#include "overlay_rig.h"
#include "support/temp_dir.h"
#include "support/tree_paths.h"

namespace ZyrnTest {

namespace {

const ImDrawList* WindowList(const ImDrawData& data, std::string_view window) {
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList* list = data.CmdLists[i];
        if (list->_OwnerName != nullptr && window == list->_OwnerName) {
            return list;
        }
    }
    return nullptr;
}

// Covers one to three bytes, up to codepoint 0xFFFF: 0xE9 becomes C3 A9 and 0x2014 becomes E2 80
// 94.
void AppendUtf8(std::string& text, unsigned codepoint) {
    if (codepoint < 0x80) {
        text += static_cast<char>(codepoint);
    } else if (codepoint < 0x800) {
        text += static_cast<char>(0xC0 | (codepoint >> 6));
        text += static_cast<char>(0x80 | (codepoint & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (codepoint >> 12));
        text += static_cast<char>(0x80 | ((codepoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codepoint & 0x3F));
    }
}

} // namespace

std::string DrawnText(const ImDrawData& data, std::string_view window) {
    const ImDrawList* const list = WindowList(data, window);
    if (list == nullptr) {
        return {};
    }
    // A glyph is drawn as a quad whose first corner samples its top-left
    // texel and whose third its bottom-right one.
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
    for (const ImFontGlyph& glyph : ImGui::GetIO().Fonts->Fonts[0]->Glyphs) {
        if (glyph.Visible) {
            glyphs.emplace(std::pair{glyph.U0, glyph.V0}, &glyph);
        }
    }
    std::string text;
    float line_top = NAN;
    const ImDrawVert* const vertices = list->VtxBuffer.Data;
    for (int i = 0; i + 2 < list->VtxBuffer.Size; ++i) {
        const auto found = glyphs.find({vertices[i].uv.x, vertices[i].uv.y});
        if (found == glyphs.end()) {
            continue;
        }
        const ImFontGlyph& glyph = *found->second;
        if (vertices[i + 2].uv.x != glyph.U1 || vertices[i + 2].uv.y != glyph.V1) {
            continue;
        }
        // The line's top is worked out from each glyph, so tall and low letters agree. A glyph
        // from Y0 4 to Y1 14 drawn from 108 to 128 has scale 2 and top 100; one from 12 to 16
        // drawn from 124 to 132 also gives 100.
        const float scale = (vertices[i + 2].pos.y - vertices[i].pos.y) / (glyph.Y1 - glyph.Y0);
        const float top = vertices[i].pos.y - glyph.Y0 * scale;
        if (!text.empty() && std::abs(top - line_top) > 1.0f) {
            text += '\n';
        }
        line_top = top;
        AppendUtf8(text, glyph.Codepoint);
        // With the loop's own step this passes the quad's four vertices. Vertices that start no
        // glyph are passed singly, so other shapes may lie between the quads.
        i += 3;
    }
    return text;
}

std::string WithoutSpaces(std::string_view text) {
    std::string squeezed{text};
    std::erase(squeezed, ' ');
    return squeezed;
}

std::optional<Box> ColourBox(const ImDrawData& data, std::string_view window, ImU32 colour) {
    const ImDrawList* const list = WindowList(data, window);
    if (list == nullptr) {
        return std::nullopt;
    }
    std::optional<Box> box;
    for (const ImDrawVert& vertex : list->VtxBuffer) {
        if (vertex.col != colour) {
            continue;
        }
        // Starting from the first match, not from zero, keeps the origin out of the box.
        if (!box) {
            box = Box{vertex.pos.x, vertex.pos.y, vertex.pos.x, vertex.pos.y};
        }
        box->left = std::min(box->left, vertex.pos.x);
        box->top = std::min(box->top, vertex.pos.y);
        box->right = std::max(box->right, vertex.pos.x);
        box->bottom = std::max(box->bottom, vertex.pos.y);
    }
    return box;
}

std::string ModelVerdict(const std::vector<u32>& pixels, u32 width, u32 height,
                         const std::string& mode, const std::string& arguments) {
    const TempDir dir;
    const std::string picture = (dir.Path() / "picture.rgb").string();
    {
        // The inner scope closes the file, and so writes it out, before the script opens it.
        std::ofstream file{picture, std::ios::binary};
        for (const u32 pixel : pixels) {
            const char rgb[] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8),
                                static_cast<char>(pixel)};
            file.write(rgb, sizeof(rgb));
        }
    }
    // The shell splits the unquoted arguments, so "50 200" arrives as two; standard error joins
    // the pipe.
    const std::string command = "python3 " + SourcePath("tools/standin_engine/overlay_model.py") +
                                " " + mode + " " + picture + " " + std::to_string(width) + " " +
                                std::to_string(height) + " " + arguments + " 2>&1";
    std::FILE* const pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "the model did not start: " + command;
    }
    std::string output;
    char chunk[4096];
    while (const std::size_t n = std::fread(chunk, 1, sizeof(chunk), pipe)) {
        output.append(chunk, n);
    }
    const int status = ::pclose(pipe);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    // Empty means accepted, so a failure without output still has to return some text.
    return output.empty() ? "the model failed: " + command : output;
}

} // namespace ZyrnTest
