// Building small file trees for the launcher's file-system tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string_view>

#include <gtest/gtest.h>

namespace LauncherTest {

// Writes `content` to `path`, creating the folders above it.
inline void WriteFile(const std::filesystem::path& path, std::string_view content = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(file.good()) << path;
}

// A sparse file of `bytes` bytes: sizes far past a threshold cost no disk.
inline void SparseFile(const std::filesystem::path& path, std::uintmax_t bytes) {
    WriteFile(path, "");
    std::filesystem::resize_file(path, bytes);
}

} // namespace LauncherTest
