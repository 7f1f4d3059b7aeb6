// Folders of the user's own for files the launcher hands to other programs
// or fetches and unpacks: where nobody else can plant a file or a link for
// the launcher to follow, or swap what it has not checked yet.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace Launcher::Platform {

// A real folder (not a link) of this user that no one else may write to, so
// what is put there stays what was put there.
bool IsPrivateFolder(const std::filesystem::path& folder);

// Creates `folder` with mode 0700 when it is missing (its parent must exist);
// true when it then is private.
bool MakePrivateFolder(const std::filesystem::path& folder);

// XDG_RUNTIME_DIR when it is set, absolute and private; else the folder
// "zyrn-<user id>" in the system's temporary folder, made private. Nothing
// when neither can be had.
std::optional<std::filesystem::path> UserRuntimeFolder();

// A folder only this user can enter (mode 0700), made afresh under a parent
// with a unique name and removed with everything in it when its owner goes;
// two runs never share one.
class PrivateFolder {
public:
    // Creates `parent` as needed, then parent/<prefix>XXXXXX.
    PrivateFolder(const std::filesystem::path& parent, std::string_view prefix);
    ~PrivateFolder() { Remove(); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Removes the folder early; the path is then empty.
    void Remove();

    std::filesystem::path path; // empty when it could not be made
    std::error_code error;      // why it could not be made
};

} // namespace Launcher::Platform
