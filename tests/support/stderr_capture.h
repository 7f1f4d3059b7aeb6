// Captures what this process writes to standard error (log lines) or
// standard output (status lines) while the object lives.
#pragma once

#include <cstdio>
#include <string>

namespace ZyrnTest {

class StreamCapture {
public:
    StreamCapture(std::FILE* stream, int fd);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Everything written to the stream since construction.
    std::string Text() const;

private:
    std::FILE* stream;
    int fd;
    int saved_fd = -1;
    int capture_fd = -1;
};

class StderrCapture : public StreamCapture {
public:
    StderrCapture();
};

class StdoutCapture : public StreamCapture {
public:
    StdoutCapture();
};

} // namespace ZyrnTest
