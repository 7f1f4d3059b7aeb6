// The test movies for the AV player's benchmarks: encoded by the tests'
// script first when the tests have not made them yet.
#pragma once

#include <string>
#include <string_view>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/libraries/avplayer/movie_files.h"

extern char** environ;

namespace AvPlayerBench {

inline std::string Movie(std::string_view name) {
    const std::string movie = AvPlayerTest::MoviePath(name);
    if (::access(movie.c_str(), R_OK) != 0) {
        std::string script =
            ZyrnTest::SourcePath("tests/core/libraries/avplayer/make_test_movies.sh");
        std::string folder = ZyrnTest::BuildPath(AvPlayerTest::MovieFolder);
        char* const argv[] = {script.data(), folder.data(), nullptr};
        pid_t child = 0;
        int status = 0;
        if (::posix_spawn(&child, script.c_str(), nullptr, nullptr, argv, environ) == 0) {
            ::waitpid(child, &status, 0);
        }
    }
    return movie;
}

} // namespace AvPlayerBench
