/*
 * Points a stream's descriptor at an unlinked temporary file, which also catches writes that
 * bypass stdio, until the destructor puts the saved descriptor back.
 */
#include "support/stderr_capture.h"

#include <cstdlib>

#include <unistd.h>

namespace ZyrnTest {

StreamCapture::StreamCapture(std::FILE* stream_, int fd_) : stream{stream_}, fd{fd_} {
    // Text buffered earlier must reach the original target, not the capture.
    std::fflush(stream);
    char path[] = "/tmp/zyrn-capture-XXXXXX";
    capture_fd = ::mkstemp(path);
    ::unlink(path);
    saved_fd = ::dup(fd);
    ::dup2(capture_fd, fd);
}

StreamCapture::~StreamCapture() {
    std::fflush(stream);
    ::dup2(saved_fd, fd);
    ::close(saved_fd);
    ::close(capture_fd);
}

std::string StreamCapture::Text() const {
    std::fflush(stream);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // pread leaves the shared file offset alone, so later writes still append.
        const ssize_t n = ::pread(capture_fd, buffer, sizeof(buffer), offset);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

StderrCapture::StderrCapture() : StreamCapture{stderr, STDERR_FILENO} {}

StdoutCapture::StdoutCapture() : StreamCapture{stdout, STDOUT_FILENO} {}

} // namespace ZyrnTest
