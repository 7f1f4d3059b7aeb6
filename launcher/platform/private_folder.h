// Folders of the user's own for files the launcher hands to other programs:
// where nobody else can plant a file or a link for the launcher to follow.
#pragma once

#include <filesystem>
#include <optional>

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

} // namespace Launcher::Platform
