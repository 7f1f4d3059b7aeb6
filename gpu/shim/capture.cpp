/*
 * Keeps no state between calls: a screenshot request is discarded on arrival, so the consume
 * functions have nothing to count and return zero.
 */
#include "shim/capture.h"

namespace VideoCore {

void LoadRenderDoc() {}
void StartCapture() {}
void EndCapture() {}
void TriggerCapture() {}
void SetOutputDir(const std::string&, const std::string&) {}

bool IsRenderDocLoaded() {
    return false;
}

void RequestScreenshot(ScreenshotRequest) {}

u32 ConsumeScreenshotRequests() {
    return 0;
}

u32 ConsumeGameOnlyScreenshotRequests() {
    return 0;
}

u32 ConsumeWithOverlaysScreenshotRequests() {
    return 0;
}

} // namespace VideoCore
