/*
 * Joins a relative path to the source or build root with a slash, without normalising it or
 * checking that it exists.
 */
#include "support/tree_paths.h"

namespace ZyrnTest {

namespace {

std::string Join(std::string_view root, std::string_view relative) {
    std::string path{root};
    path += '/';
    path += relative;
    return path;
}

} // namespace

std::string SourcePath(std::string_view relative) {
    return Join(SourceRoot, relative);
}

std::string BuildPath(std::string_view relative) {
    return Join(BuildRoot, relative);
}

} // namespace ZyrnTest
