/*
 * Works out the folder in which the launcher keeps its own files. find_base_dir gathers three
 * facts from the process: the APPIMAGE variable, the target of /proc/self/exe and the working
 * folder. Each one that can't be read becomes an empty optional. ChooseBaseDir then applies the
 * rules to those values alone and touches neither the environment nor the disk, so its result
 * depends only on its arguments. The two helpers compare and cut paths as text, without checking
 * that a folder exists.
 */
#include "entry/base_dir.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "text/unicode.h"

namespace Launcher::launcher {

namespace fs = std::filesystem;

namespace {

// The folder holding `path`, "." when the path has none.
fs::path ParentOrDot(const fs::path& path) {
    // A bare file name has an empty parent: "launcher.bin" gives "", which becomes "." so that
    // joining a file name to the result still means the current folder. "/opt/app/launcher.bin"
    // gives "/opt/app".
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path{"."} : parent;
}

// The path's last `count` non-empty components equal `names`, compared as
// whole components.
bool EndsWithComponents(const fs::path& path, std::initializer_list<std::string_view> names) {
    // Iterating "/opt/launcher/" yields "/", "opt", "launcher" and an empty last component for the
    // trailing slash. Leaving out the empty one lets a path match with or without that slash.
    std::vector<fs::path> components;
    for (const fs::path& component : path) {
        if (!component.empty()) {
            components.push_back(component);
        }
    }
    // Without this check the subtraction below would step before begin() for a path shorter than
    // `names`, such as "release" tested against {"target", "release"}.
    if (components.size() < names.size()) {
        return false;
    }
    auto component = components.end() - static_cast<std::ptrdiff_t>(names.size());
    for (const std::string_view name : names) {
        // Whole components are compared byte for byte, so "my-launcher" and "Launcher" both differ
        // from "launcher".
        if (component->native() != name) {
            return false;
        }
        ++component;
    }
    return true;
}

} // namespace

// The order of the tests is the precedence: an AppImage path wins over everything, and the working
// folder's name is looked at before the executable's location. Moving a test changes the result
// whenever two rules apply at once, as when the working folder is "/src/launcher" and the
// executable lies in "/src/launcher/target/debug": the answer there is "/src".
fs::path ChooseBaseDir(const std::optional<fs::path>& appimage,
                       const std::optional<fs::path>& executable,
                       const std::optional<fs::path>& working_dir) {
    // A running AppImage executes from a temporary mount, so /proc/self/exe would point into that
    // mount. APPIMAGE holds the path of the image file itself, whose folder outlasts the run.
    if (appimage) {
        return ParentOrDot(*appimage);
    }
    // With no known working folder "." stands in for it. Its only component is ".", so the
    // "launcher" rule below cannot match it.
    const fs::path current = working_dir.value_or(".");
    if (!executable) {
        return current;
    }
    if (EndsWithComponents(current, {"launcher"})) {
        const fs::path parent = current.parent_path();
        // "/src/launcher" gives "/src". A relative "launcher" has an empty parent, and then the
        // working folder itself is returned. find_base_dir passes the absolute path from
        // current_path, so that case concerns other callers.
        return parent.empty() ? current : parent;
    }
    const fs::path executable_dir = ParentOrDot(*executable);
    // Both components must match in order: an executable in "/src/target/release" selects the
    // working folder, while one in "/opt/release" falls through and selects "/opt/release".
    if (EndsWithComponents(executable_dir, {"target", "release"}) ||
        EndsWithComponents(executable_dir, {"target", "debug"})) {
        return current;
    }
    return executable_dir;
}

fs::path find_base_dir() {
    std::optional<fs::path> appimage;
    // getenv returns null for an unset variable, so the null test has to come before the text is
    // examined.
    if (const char* value = std::getenv("APPIMAGE"); value != nullptr && Text::IsValidUtf8(value)) {
        appimage = value;
    }
    // One error object serves both calls below. Each of them clears it on success, so each check
    // sees only the result of the call just before it.
    std::error_code error;
    std::optional<fs::path> executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        // On failure read_symlink returns an empty path, which the optional would hold as if it
        // were a value. ParentOrDot would turn it into "." and the rule for a missing executable
        // would not be reached.
        executable.reset();
    }
    std::optional<fs::path> working_dir = fs::current_path(error);
    // Reading the working folder fails, for example, when that folder has been deleted while the
    // process is in it.
    if (error) {
        working_dir.reset();
    }
    return ChooseBaseDir(appimage, executable, working_dir);
}

} // namespace Launcher::launcher
