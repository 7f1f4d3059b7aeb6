#include "platform/private_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace Launcher::Platform {

namespace fs = std::filesystem;

PrivateFolder::PrivateFolder(const fs::path& parent, std::string_view prefix) {
    std::error_code ignored;
    fs::create_directories(parent, ignored);
    std::string pattern = (parent / (std::string{prefix} + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        path = pattern;
    } else {
        error = std::error_code{errno, std::system_category()};
    }
}

void PrivateFolder::Remove() {
    if (!path.empty()) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        path.clear();
    }
}

} // namespace Launcher::Platform
