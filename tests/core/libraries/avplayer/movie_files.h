// The movie tests' movies (encoded by make_test_movies.sh, a CTest fixture)
// and game file callbacks that read a host file with pread, as a game's
// own file layer would.
#pragma once

#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/libraries/avplayer/avplayer_types.h"
#include "support/tree_paths.h"

namespace AvPlayerTest {

inline constexpr std::string_view MovieFolder = "tests/core/libraries/avplayer/movies";

inline std::string MoviePath(std::string_view name) {
    return ZyrnTest::BuildPath(MovieFolder) + "/" + std::string{name};
}

// The callbacks open the name they are given as a host path.
class HostFile {
public:
    HostFile() = default;
    ~HostFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    Libraries::AvPlayer::AvPlayerFileReplacement Callbacks() {
        return {this, &Open, &Close, &ReadOffset, &Size};
    }

    int opens = 0;
    int closes = 0;

private:
    static HostFile& Self(void* object) {
        return *static_cast<HostFile*>(object);
    }
    static s32 Open(void* object, const char* name) {
        HostFile& self = Self(object);
        ++self.opens;
        self.fd = ::open(name, O_RDONLY | O_CLOEXEC);
        return self.fd >= 0 ? 0 : -1;
    }
    static s32 Close(void* object) {
        HostFile& self = Self(object);
        ++self.closes;
        ::close(self.fd);
        self.fd = -1;
        return 0;
    }
    static s32 ReadOffset(void* object, u8* buffer, u64 position, u32 length) {
        const ssize_t n = ::pread(Self(object).fd, buffer, length, static_cast<off_t>(position));
        return n < 0 ? -1 : static_cast<s32>(n);
    }
    static u64 Size(void* object) {
        struct stat status {};
        return ::fstat(Self(object).fd, &status) == 0 ? static_cast<u64>(status.st_size) : 0;
    }

    int fd = -1;
};

} // namespace AvPlayerTest
