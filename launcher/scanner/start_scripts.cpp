/*
 * Turns a game folder into a quoted shell word and edits it into the text of two scripts.
 * update_start_scripts builds one word per script, because each refers to the base folder through
 * a different variable, then reads, edits and writes run.sh before start-zyrn.sh. The edit
 * functions work on strings alone, so a text without the expected marker comes back as it was and
 * is still written. They add no quotes or escapes themselves and rely on ScriptFolderWord for
 * both.
 */
#include "scanner/start_scripts.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "launcher_log.h"
#include "platform/atomic_file.h"
#include "platform/read_file.h"
#include "text/unicode.h"

namespace Launcher::scanner {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DefaultLine = "DEFAULT_GAME_DIR=";
constexpr std::string_view GameLineHead = "game=${ZYRN_GAME_DIR:-";
constexpr std::string_view GameLineWithDefault = "game=${ZYRN_GAME_DIR:-$DEFAULT_GAME_DIR}";
constexpr std::string_view ScriptDirLine =
    "SCRIPT_DIR=\"$( cd \"$( dirname \"${BASH_SOURCE[0]:-$0}\" )\" &> /dev/null && pwd )\"\n";
constexpr std::string_view ExportLine = "export ZYRN_GAME_DIR=";

bool HasControlCharacter(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC4 would be negative
        // there, fall below 0x20 and count as a control character.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::vector<fs::path> Components(const fs::path& path) {
    std::vector<fs::path> components;
    for (const fs::path& component : path) {
        // A trailing slash yields an empty last component; dropping it makes /opt/zyrn/ equal to
        // /opt/zyrn.
        if (!component.empty()) {
            components.push_back(component);
        }
    }
    return components;
}

// The part of `path` below `base`, "" for the base itself; nothing when the
// path does not lie inside it.
std::optional<std::string> RelativeInside(const fs::path& path, const fs::path& base) {
    const std::vector<fs::path> inner = Components(path);
    const std::vector<fs::path> outer = Components(base);
    // The size test must come first, since std::equal reads as many components from inner as outer
    // has. Whole components are compared, so /opt/zyrn2 is not inside /opt/zyrn.
    if (inner.size() < outer.size() || !std::equal(outer.begin(), outer.end(), inner.begin())) {
        return std::nullopt;
    }
    std::string relative;
    for (auto component = inner.begin() + static_cast<std::ptrdiff_t>(outer.size());
         component != inner.end(); ++component) {
        relative += relative.empty() ? "" : "/";
        relative += component->native();
    }
    return relative;
}

// Escapes the four characters that keep a meaning inside double quotes, so a$b is appended as
// a\$b; the caller adds the quotes.
void AppendEscaped(std::string& word, std::string_view text) {
    for (const char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') {
            word += '\\';
        }
        word += c;
    }
}

// Reads a regular file as UTF-8 text; nothing when it is missing, no regular
// file, unreadable or not UTF-8. `exists` tells a skipped script from one
// that failed.
std::optional<std::string> ReadScript(const fs::path& path, bool& exists) {
    std::error_code error;
    exists = fs::is_regular_file(path, error);
    std::string text;
    if (!exists || Platform::ReadRegularFile(path, text) || !Text::IsValidUtf8(text)) {
        return std::nullopt;
    }
    return text;
}

// Replaces the line that begins at the first `marker` up to its line feed
// with `line`; unchanged without the marker or the line feed.
std::string ReplaceMarkedLine(std::string text, std::string_view marker, std::string_view line) {
    const std::size_t start = text.find(marker);
    if (start == std::string::npos) {
        return text;
    }
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
        return text;
    }
    return text.replace(start, end - start, line);
}

void ReplaceAll(std::string& text, std::string_view piece, std::string_view replacement) {
    // The search resumes after the inserted text, so a replacement that contains or equals the
    // piece cannot loop forever.
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + replacement.size())) {
        text.replace(at, piece.size(), replacement);
    }
}

} // namespace

std::optional<std::string> ScriptFolderWord(std::string_view game_dir, const fs::path& base,
                                            std::string_view variable) {
    if (HasControlCharacter(game_dir)) {
        return std::nullopt;
    }
    std::string word = "\"";
    // With base /opt/zyrn and variable HERE, /opt/zyrn/games/A becomes "$HERE/games/A", whose
    // dollar sign stays unescaped so that the shell expands it; /srv/A becomes "/srv/A".
    if (const auto relative = RelativeInside(fs::path{game_dir}, base)) {
        word += fmt::format("${}/", variable);
        AppendEscaped(word, *relative);
    } else {
        AppendEscaped(word, game_dir);
    }
    return word + "\"";
}

std::string EditRunScript(std::string text, std::string_view word) {
    const std::string default_line = fmt::format("{}{}", DefaultLine, word);
    // A script that was edited before already has this line, so a repeated run only replaces its
    // value and inserts nothing again.
    if (text.find(DefaultLine) != std::string::npos) {
        return ReplaceMarkedLine(std::move(text), DefaultLine, default_line);
    }
    const std::size_t game_line = text.find(GameLineHead);
    if (game_line == std::string::npos) {
        return text;
    }
    text.insert(game_line, fmt::format("{}{}\n\n", ScriptDirLine, default_line));
    // The insertion moved the game line, so it is searched again. Dollar signs from the folder
    // name are escaped in the word, so the match cannot fall inside the inserted text.
    const std::size_t head = text.find(GameLineHead);
    const std::size_t brace = text.find('}', head);
    if (brace != std::string::npos) {
        const std::string old_head = text.substr(head, brace + 1 - head);
        ReplaceAll(text, old_head, GameLineWithDefault);
    }
    return text;
}

std::string EditStartScript(std::string text, std::string_view word) {
    // Doubled braces are literal ones for fmt, so the word "$HERE/games/A" gives export
    // ZYRN_GAME_DIR="${ZYRN_GAME_DIR:-"$HERE/games/A"}".
    return ReplaceMarkedLine(std::move(text), ExportLine,
                             fmt::format("{}\"${{ZYRN_GAME_DIR:-{}}}\"", ExportLine, word));
}

void update_start_scripts(const fs::path& base, std::string_view game_dir) {
    const auto run_word = ScriptFolderWord(game_dir, base, "SCRIPT_DIR");
    const auto start_word = ScriptFolderWord(game_dir, base, "HERE");
    if (!run_word || !start_word) {
        launcher_log::write_log_line(
            "WARN", "Game folder not written into run.sh and start-zyrn.sh: its path holds a "
                    "control character");
        return;
    }
    const fs::path run_script = base / "run.sh";
    bool exists = false;
    if (const auto text = ReadScript(run_script, exists)) {
        if (Platform::WriteFileAtomically(run_script, EditRunScript(*text, *run_word))) {
            return;
        }
    } else if (exists) {
        return;
    }
    const fs::path start_script = base / "start-zyrn.sh";
    if (const auto text = ReadScript(start_script, exists)) {
        static_cast<void>(
            Platform::WriteFileAtomically(start_script, EditStartScript(*text, *start_word)));
    }
}

} // namespace Launcher::scanner
