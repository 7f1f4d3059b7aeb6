// A fresh directory under /tmp, removed with everything in it when the
// object goes.
#pragma once

#include <filesystem>

namespace ZyrnTest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const {
        return path;
    }

private:
    std::filesystem::path path;
};

} // namespace ZyrnTest
