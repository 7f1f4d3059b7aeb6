// Captures what this process writes to standard error (log lines) while the
// object lives.
#pragma once

#include <string>

namespace ZyrnTest {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written to standard error since construction.
    std::string Text() const;

private:
    int saved_fd = -1;
    int capture_fd = -1;
};

} // namespace ZyrnTest
