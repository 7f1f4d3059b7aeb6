#include "system/gpu_kind.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/probe_tool.h"
#include "text/lines.h"
#include "text/unicode.h"

namespace Launcher::system {
namespace {

// The lower-cased GPU controller lines of "lspci", or nothing when it did not
// answer.
std::optional<std::vector<std::string>> GpuControllerLines() {
    const auto output = RunProbeTool("lspci");
    if (!output) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    for (const std::string_view line : Text::SplitLines(*output)) {
        if (line.find("VGA compatible controller") != std::string_view::npos ||
            line.find("3D controller") != std::string_view::npos) {
            lines.push_back(Text::ToLowerUnicode(line));
        }
    }
    return lines;
}

bool IsWordByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of non-ASCII characters count as letters, so "ati" inside a
    // longer word of any script is not the vendor's name.
    return byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
           (byte >= 'A' && byte <= 'Z') || byte == '_';
}

// `word` stands in `text` with no letter or digit joined to either side.
bool ContainsWord(std::string_view text, std::string_view word) {
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !IsWordByte(text[at - 1])) && (end == text.size() || !IsWordByte(text[end]))) {
            return true;
        }
    }
    return false;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

} // namespace

bool has_hybrid_gpu() {
    const auto lines = GpuControllerLines();
    if (!lines) {
        return false;
    }
    bool intel = false;
    bool amd = false;
    for (const std::string& line : *lines) {
        intel = intel || Contains(line, "intel");
        // "ati" only as a word: every controller line holds it inside
        // "compatible", and Intel's inside "corporation".
        amd = amd || Contains(line, "amd") || Contains(line, "advanced micro devices") ||
              ContainsWord(line, "ati");
    }
    return intel && amd;
}

bool has_nvidia_gpu() {
    const auto lines = GpuControllerLines();
    return lines && std::ranges::any_of(*lines, [](const std::string& line) {
               return Contains(line, "nvidia");
           });
}

} // namespace Launcher::system
