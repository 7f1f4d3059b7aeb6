// Helpers for tests that run on a real Vulkan device (lavapipe) with the
// Khronos validation layer: any validation error fails the test.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"

#include "video_core/renderer_vulkan/vk_instance.h"

namespace ZyrnTest {

// Captures standard output and standard error while it lives (the layer
// prints there itself before a debug messenger exists) and fails the current
// test when a driver or layer message of error severity, or a validation
// error, was logged.
class ValidationCheck {
public:
    ValidationCheck();
    ~ValidationCheck();
    ValidationCheck(const ValidationCheck&) = delete;
    ValidationCheck& operator=(const ValidationCheck&) = delete;

    // Everything written so far.
    std::string Log() const;
    // Ends the process at once with `status`, after writing the log to the
    // standard error this check replaced. Nothing is submitted or destroyed.
    [[noreturn]] void EndProcess(int status) const;

private:
    int capture_fd = -1;
    int saved_stdout = -1;
    int saved_stderr = -1;
};

// A test fixture owning a Vulkan::Instance with validation on, created on the
// automatically chosen device. The log of its bring-up is in `BringUpLog`.
class VulkanInstanceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Vulkan::Instance& GetInstance() {
        return *instance;
    }
    const std::string& BringUpLog() const {
        return bring_up_log;
    }
    // Ends the process with status 1 when the layer has reported an error,
    // for a child whose recorded work the driver must not run.
    void EndIfValidationFailed() const;
    // Everything written to standard output and error since SetUp began.
    std::string Log() const {
        return check->Log();
    }

private:
    std::unique_ptr<ValidationCheck> check;
    std::unique_ptr<Vulkan::Instance> instance;
    std::string bring_up_log;
};

// True when `log` holds a message that must fail a Vulkan test.
bool HasValidationError(const std::string& log);

// `changes` with the test layer (test_layer/zyrn_test_layer.cpp) switched on,
// for a child process whose device the layer is to alter.
EnvChanges WithTestLayer(EnvChanges changes);

} // namespace ZyrnTest
