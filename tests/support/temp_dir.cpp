/*
 * Creates a uniquely named directory through mkdtemp and deletes it recursively on destruction,
 * ignoring removal errors.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace ZyrnTest {

TempDir::TempDir() {
    std::string pattern = "/tmp/zyrn-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
        path = pattern;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

} // namespace ZyrnTest
