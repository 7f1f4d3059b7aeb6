// An owned file descriptor, closed when it goes out of scope.
#pragma once

#include <utility>

#include <unistd.h>

namespace Launcher::Platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd_) : fd{fd_} {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd{std::exchange(other.fd, -1)} {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd; }
    bool Valid() const { return fd >= 0; }

    // Gives up ownership without closing.
    int Release() { return std::exchange(fd, -1); }

    void Reset(int new_fd = -1) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = new_fd;
    }

private:
    int fd = -1;
};

} // namespace Launcher::Platform
