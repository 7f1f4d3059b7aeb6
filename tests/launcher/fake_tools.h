// Programs that stand in for the system tools the launcher runs: small shell
// scripts in a folder of their own that becomes the whole PATH while a test
// runs. Each records its arguments and prints a given text.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "platform/read_file.h"
#include "temp_dir.h"

namespace LauncherTest {

// Sets or removes an environment variable for the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name_, std::optional<std::string> value) : name{name_} {
        if (const char* old = std::getenv(name)) {
            previous = old;
        }
        Set(value);
    }
    ~ScopedVariable() { Set(previous); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    const char* name;
    std::optional<std::string> previous;
};

// Sets PATH for the scope and puts the old value back after.
class ScopedPath : public ScopedVariable {
public:
    explicit ScopedPath(const std::string& value) : ScopedVariable{"PATH", value} {}
};

// A folder of fake tools. Every call of one appends a line to the call log:
// the tool's name and its arguments, separated by "|".
class FakeTools {
public:
    FakeTools() : bin{dir.Path() / "bin"} { std::filesystem::create_directory(bin); }

    const std::filesystem::path& Bin() const { return bin; }

    // A tool that records its call, prints `output` exactly on standard
    // output and exits with `status`. `extra` is shell code run before it
    // exits (builtins only: PATH holds nothing else).
    void Add(const std::string& name, std::string_view output = {}, int status = 0,
             std::string_view extra = {}) {
        const auto path = bin / name;
        std::ofstream script{path, std::ios::binary | std::ios::trunc};
        script << "#!/bin/sh\n"
               << "line=" << Quote(name) << "\n"
               << "for argument in \"$@\"; do line=\"$line|$argument\"; done\n"
               << "printf '%s\\n' \"$line\" >> " << Quote(Log().string()) << "\n"
               << "printf '%s' " << Quote(output) << "\n"
               << extra << "\n"
               << "exit " << status << "\n";
        script.close();
        ::chmod(path.c_str(), 0755);
    }

    // The recorded calls in order.
    std::vector<std::string> Calls() const {
        std::string text;
        if (Launcher::Platform::ReadWholeFile(Log(), text)) {
            return {};
        }
        std::vector<std::string> calls;
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            calls.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return calls;
    }

private:
    std::filesystem::path Log() const { return dir.Path() / "calls.log"; }

    static std::string Quote(std::string_view text) {
        std::string quoted = "'";
        for (const char c : text) {
            quoted += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
        }
        return quoted + "'";
    }

    TempDir dir;
    std::filesystem::path bin;
};

} // namespace LauncherTest
