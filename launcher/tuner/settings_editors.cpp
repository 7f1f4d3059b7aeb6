/*
 * Edits settings text held in memory, in two ways. The export editors search the whole string and
 * splice at byte positions, so the rest of the text, line ends included, is not touched. The
 * key=value and TOML editors split the text into views, swap or add lines, and join the result
 * into a new string. Those views point into the caller's text, so it is assigned only as the last
 * step.
 */
#include "tuner/settings_editors.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "launcher_log.h"
#include "text/lines.h"
#include "text/unicode.h"

namespace Launcher::tuner {
namespace {

constexpr std::string_view ExecMarker = "exec ";

// Where the first export of `name` starts, quoted form first.
std::size_t FindExport(std::string_view text, std::string_view name) {
    // The "=" keeps a name from matching a longer one: a search for __GL_SHADER_DISK_CACHE does
    // not stop at __GL_SHADER_DISK_CACHE_SIZE.
    const std::string plain = fmt::format("export {}=", name);
    const std::size_t quoted = text.find(plain + '"');
    return quoted != std::string_view::npos ? quoted : text.find(plain);
}

// The end of the line holding `position`: its "\n", or the end of the text.
std::size_t LineEnd(std::string_view text, std::size_t position) {
    const std::size_t feed = text.find('\n', position);
    return feed == std::string_view::npos ? text.size() : feed;
}

std::string ExportLine(std::string_view name, std::string_view value) {
    std::string line = fmt::format("export {}=\"", name);
    for (const char c : value) {
        // These four keep a special meaning inside double quotes in the shell. A value of a$b is
        // written as "a\$b" and read back as a$b.
        if (c == '\\' || c == '"' || c == '$' || c == '`') {
            line += '\\';
        }
        line += c;
    }
    line += '"';
    return line;
}

// The text before the first "=" of a trimmed line, trimmed; nothing when the
// line has no "=".
std::optional<std::string_view> KeyOf(std::string_view trimmed_line) {
    const std::size_t equals = trimmed_line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return Text::TrimUnicodeWhitespace(trimmed_line.substr(0, equals));
}

std::string JoinLines(const std::vector<std::string_view>& lines) {
    return fmt::format("{}", fmt::join(lines, "\n"));
}

} // namespace

void set_export(std::string& text, std::string_view name, std::string_view value) {
    if (value.find_first_of("\n\r") != std::string_view::npos) {
        launcher_log::write_log_line(
            "WARN",
            fmt::format("run.sh: {} left as it was: the new value holds a line break", name));
        return;
    }
    const std::string line = ExportLine(name, value);
    const std::size_t start = FindExport(text, name);
    if (start != std::string::npos) {
        // The replaced range begins at "export" and stops before the "\n", so indentation and the
        // line break both survive.
        text.replace(start, LineEnd(text, start) - start, line);
        return;
    }
    const std::size_t exec = text.find(ExecMarker);
    if (exec != std::string::npos) {
        // `exec` replaces the shell, so an export placed after it would not be reached.
        text.insert(exec, line + '\n');
        return;
    }
    // Without this the new export would be glued to an unterminated last line.
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += line + '\n';
}

void remove_export(std::string& text, std::string_view name) {
    for (std::size_t found = FindExport(text, name); found != std::string::npos;
         found = FindExport(text, name)) {
        const std::size_t line_start = text.rfind('\n', found);
        const std::size_t start = line_start == std::string::npos ? 0 : line_start + 1;
        const std::size_t end = LineEnd(text, found);
        // Takes the line's own "\n" along, so no empty line is left behind; a last line without
        // one is erased up to the end of the text. Each pass deletes the match it found, so the
        // loop ends.
        text.erase(start, end - start + (end < text.size() ? 1 : 0));
    }
}

void set_ini_value(std::string& text, std::string_view key, std::string_view value) {
    const std::string line = fmt::format("{}={}", key, value);
    std::vector<std::string_view> lines = Text::SplitLines(text);
    bool found = false;
    for (std::string_view& current : lines) {
        // A line without "=" gives nothing, which equals no key. A commented line such as "#key=1"
        // has the key "#key" and is kept.
        if (KeyOf(Text::TrimUnicodeWhitespace(current)) == key) {
            current = line;
            found = true;
        }
    }
    if (!found) {
        lines.push_back(line);
    }
    text = JoinLines(lines);
}

void set_toml_value(std::string& text, std::string_view section, std::string_view key,
                    std::string_view value) {
    const std::string header = fmt::format("[{}]", section);
    const std::string line = fmt::format("{} = {}", key, value);
    std::vector<std::string_view> emitted;
    bool inside = false;
    bool done = false;
    for (const std::string_view current : Text::SplitLines(text)) {
        const std::string_view trimmed = Text::TrimUnicodeWhitespace(current);
        if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
            // The next header has arrived and the key was not seen in the section, so the line
            // goes in just before that header.
            if (inside && !done) {
                emitted.push_back(line);
                done = true;
            }
            // Compared as a whole, so "[a.b]" does not count as section "a" and ends it like any
            // other header.
            inside = trimmed == header;
            emitted.push_back(current);
        } else if (inside && KeyOf(trimmed) == key) {
            emitted.push_back(line);
            done = true;
        } else {
            emitted.push_back(current);
        }
    }
    if (!done) {
        // Leaving the section always sets `done`, so getting here outside it means the section
        // does not exist. If the text ended inside the section, only the line itself is missing.
        if (!inside) {
            emitted.push_back("");
            emitted.push_back(header);
        }
        emitted.push_back(line);
    }
    text = JoinLines(emitted);
}

} // namespace Launcher::tuner
