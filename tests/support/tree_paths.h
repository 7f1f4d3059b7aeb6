// Paths to files of the source tree and to outputs of the build, for tests
// and benchmarks. The two root folders are compiled into one generated unit
// instead of every test's compile flags: the other objects then do not depend
// on the folder a clone sits in, and ccache reuses them in a new clone.
#pragma once

#include <string>
#include <string_view>

namespace ZyrnTest {

extern const char* const SourceRoot;
extern const char* const BuildRoot;

// `relative` to the top of the source tree ("tests/shim/data").
std::string SourcePath(std::string_view relative);
// `relative` to the top of the build folder ("gpu/libzyrngpu.so").
std::string BuildPath(std::string_view relative);

} // namespace ZyrnTest
