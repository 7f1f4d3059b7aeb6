// A window-less GUI context that records the window commands it is given and
// hands the frame the input events the test sets.
#pragma once

#include <string>
#include <vector>

#include "app/headless_ui.h"

namespace LauncherTest {

class RecordingGui : public HeadlessGui {
public:
    void SetFullscreen(bool on) override { commands.push_back(on ? "fullscreen" : "windowed"); }
    void SetAlwaysOnTop(bool on) override { commands.push_back(on ? "on top" : "normal level"); }
    std::span<const Launcher::ui::InputEvent> FrameEvents() const override { return events; }

    std::vector<std::string> commands;
    std::vector<Launcher::ui::InputEvent> events;
};

} // namespace LauncherTest
