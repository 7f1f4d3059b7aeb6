// Frame capture and screenshot requests. This system offers no capture tool
// and no screenshots: every function has no effect, so callers may call
// them at any time.
#pragma once

#include <string>

#include "common/types.h"

namespace VideoCore {

enum class ScreenshotRequest : u32 {
    GameOnly = 0,
    WithOverlays = 1,
};

void LoadRenderDoc();
void StartCapture();
void EndCapture();
void TriggerCapture();
void SetOutputDir(const std::string& directory, const std::string& prefix);
// Always false.
bool IsRenderDocLoaded();
void RequestScreenshot(ScreenshotRequest request);
// The three consumers always report no pending request.
u32 ConsumeScreenshotRequests();
u32 ConsumeGameOnlyScreenshotRequests();
u32 ConsumeWithOverlaysScreenshotRequests();

} // namespace VideoCore
