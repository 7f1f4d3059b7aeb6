#include "support/stderr_capture.h"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace ZyrnTest {

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    char path[] = "/tmp/zyrn-stderr-XXXXXX";
    capture_fd = ::mkstemp(path);
    ::unlink(path);
    saved_fd = ::dup(STDERR_FILENO);
    ::dup2(capture_fd, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_fd, STDERR_FILENO);
    ::close(saved_fd);
    ::close(capture_fd);
}

std::string StderrCapture::Text() const {
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(capture_fd, buffer, sizeof(buffer), offset);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

} // namespace ZyrnTest
