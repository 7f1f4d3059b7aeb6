/*
 * Captures what the process writes to standard output and standard error in a temporary file and
 * fails the test if a validation message appears there. The capture starts when a ValidationCheck
 * is constructed and ends in its destructor, which restores both streams and judges the text. The
 * fixture wraps a Vulkan instance in such a check, so the check must be created before the
 * instance and destroyed after it. The environment helper prepares child processes that load the
 * test layer.
 */
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "video_core/renderer_vulkan/vk_test_instance.h"

namespace ZyrnTest {

EnvChanges WithTestLayer(EnvChanges changes) {
    const char* layer_dir = std::getenv("ZYRN_TEST_LAYER_DIR");
    changes["VK_LAYER_PATH"] =
        std::string{layer_dir ? layer_dir : ""} + ":/usr/share/vulkan/explicit_layer.d";
    changes["VK_INSTANCE_LAYERS"] = "VK_LAYER_ZYRN_test";
    return changes;
}

// Accepts two forms: an error logged through the debug callback, where both markers must be on the
// same line, or the layer's own "Validation Error" text on any line.
bool HasValidationError(const std::string& log) {
    std::istringstream lines{log};
    for (std::string line; std::getline(lines, line);) {
        const bool layer_error = line.find("[Render.Vulkan] <Error>") != std::string::npos &&
                                 line.find("DebugUtilsCallback") != std::string::npos;
        if (layer_error || line.find("Validation Error") != std::string::npos) {
            return true;
        }
    }
    return false;
}

ValidationCheck::ValidationCheck() {
    // Text still buffered from before belongs to the old destination, so it is flushed before the
    // descriptors are switched.
    std::fflush(stdout);
    std::fflush(stderr);
    char path[] = "/tmp/zyrn-vulkan-log-XXXXXX";
    // The name is removed right after opening; the file lives on through its descriptor and
    // vanishes when the last one closes, even after a crash.
    capture_fd = ::mkstemp(path);
    ::unlink(path);
    saved_stdout = ::dup(STDOUT_FILENO);
    saved_stderr = ::dup(STDERR_FILENO);
    ::dup2(capture_fd, STDOUT_FILENO);
    ::dup2(capture_fd, STDERR_FILENO);
}

ValidationCheck::~ValidationCheck() {
    // Read while the capture is still open, as its descriptor is closed below.
    const std::string log = Log();
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stdout);
    ::close(saved_stderr);
    ::close(capture_fd);
    EXPECT_FALSE(HasValidationError(log)) << log;
    if (::testing::Test::HasFailure()) {
        // Failure messages of the test body went into the capture too.
        std::fputs(log.c_str(), stdout);
    }
}

std::string ValidationCheck::Log() const {
    std::fflush(stdout);
    std::fflush(stderr);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // Reads at an explicit offset because the capture shares its file position with both
        // redirected streams; moving it would make later output overwrite earlier text.
        const ssize_t n = ::pread(capture_fd, buffer, sizeof(buffer), offset);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    return text;
}

// Copies the log to the original standard error first, since the capture is lost with the process.
// Leaving through _Exit runs no destructors or exit handlers.
void ValidationCheck::EndProcess(int status) const {
    const std::string log = Log();
    for (std::size_t written = 0; written < log.size();) {
        const ssize_t n = ::write(saved_stderr, log.data() + written, log.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    std::_Exit(status);
}

void VulkanInstanceTest::EndIfValidationFailed() const {
    if (HasValidationError(check->Log())) {
        check->EndProcess(1);
    }
}

void VulkanInstanceTest::SetUp() {
    // Comes before the instance so that bring_up_log receives the messages of its creation.
    check = std::make_unique<ValidationCheck>();
    instance = std::make_unique<Vulkan::Instance>(-1, true);
    bring_up_log = check->Log();
}

void VulkanInstanceTest::TearDown() {
    // The instance goes first, so that errors from its destruction are still captured when the
    // check is destroyed.
    instance.reset();
    check.reset();
}

} // namespace ZyrnTest
