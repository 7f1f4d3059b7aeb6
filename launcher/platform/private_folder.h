// A folder only this user can enter (mode 0700), made afresh under a parent
// with a unique name and removed with everything in it when its owner goes:
// what is fetched or unpacked there cannot be swapped by anyone else before
// it has been checked and used, and two runs never share one.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace Launcher::Platform {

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
