// The toolkit without a window: a context whose font atlas is built on the
// CPU, frames run inside one full-size window, the pointer moved and pressed
// by hand, and the items a frame painted.
#pragma once

#include <algorithm>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "app/gui_runner.h"
#include "ui/painter.h"

namespace LauncherTest {

class HeadlessUi {
public:
    explicit HeadlessUi(ImVec2 display = {1024.0f, 576.0f})
        : previous{ImGui::GetCurrentContext()}, context{ImGui::CreateContext()} {
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessUi() {
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // One frame `seconds` after the last: `body` paints; what it painted is
    // kept in `items`.
    template <typename Body>
    void RawFrame(Body&& body, float seconds = 1.0f / 60.0f) {
        ImGui::GetIO().DeltaTime = seconds;
        ImGui::NewFrame();
        {
            Launcher::ui::DrawRecord record;
            body();
            items = std::move(record.items);
        }
        ImGui::Render();
    }

    // A frame whose body runs inside a window covering the display.
    template <typename Body>
    void Frame(Body&& body, float seconds = 1.0f / 60.0f) {
        RawFrame(
            [&] {
                ImGui::SetNextWindowPos({0.0f, 0.0f});
                ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
                ImGui::Begin("sheet", nullptr, ImGuiWindowFlags_NoDecoration);
                body();
                ImGui::End();
            },
            seconds);
    }

    void MoveTo(ImVec2 position) { ImGui::GetIO().MousePos = position; }
    void Press(bool down) { ImGui::GetIO().MouseDown[0] = down; }

    // A full click at `position` over three frames of `body`: hover, press,
    // release.
    template <typename Body>
    void Click(ImVec2 position, Body&& body) {
        PressAndRelease(position, [&] { Frame(body); });
    }

    // A full click at `position` through `frame`, which runs one whole frame
    // of the caller's own: hover, press, release; then the pointer leaves and
    // one more frame settles, so nothing stays hovered.
    template <typename Step>
    void ClickThrough(ImVec2 position, Step&& frame) {
        PressAndRelease(position, frame);
        MoveTo({-100.0f, -100.0f});
        frame();
    }

    // The painted items of a kind.
    std::vector<Launcher::ui::DrawnItem> Of(Launcher::ui::ItemKind kind) const {
        std::vector<Launcher::ui::DrawnItem> found;
        std::ranges::copy_if(items, std::back_inserter(found),
                             [kind](const auto& item) { return item.kind == kind; });
        return found;
    }

    // The painted text item reading `text`, or null.
    const Launcher::ui::DrawnItem* FindText(std::string_view text) const {
        const auto found = std::ranges::find_if(items, [text](const auto& item) {
            return item.kind == Launcher::ui::ItemKind::Text && item.text == text;
        });
        return found == items.end() ? nullptr : &*found;
    }

    // How many painted text items read `text`.
    std::size_t CountText(std::string_view text) const {
        return static_cast<std::size_t>(std::ranges::count_if(items, [text](const auto& item) {
            return item.kind == Launcher::ui::ItemKind::Text && item.text == text;
        }));
    }

    std::vector<Launcher::ui::DrawnItem> items;

private:
    template <typename Step>
    void PressAndRelease(ImVec2 position, Step&& frame) {
        MoveTo(position);
        frame();
        Press(true);
        frame();
        Press(false);
        frame();
    }

    ImGuiContext* previous; // current again once this one is gone
    ImGuiContext* context;
};

// A GUI context without a window for LauncherApp::Update.
class HeadlessGui : public Launcher::app::GuiContext {
public:
    std::unique_ptr<Launcher::app::Texture> CreateTexture(std::string_view, std::uint32_t,
                                                          std::uint32_t,
                                                          std::span<const std::uint8_t>) override {
        return nullptr;
    }
    void SetFonts(Launcher::app::FontDefinitions) override {}
    ImFont* Family(std::string_view) const override { return nullptr; }
    void Close() override {}
    void SetFullscreen(bool) override {}
    void SetAlwaysOnTop(bool) override {}
    std::span<const Launcher::ui::InputEvent> FrameEvents() const override { return {}; }
    std::pair<int, int> MonitorSize() const override { return monitor; }
    void CaptureFrame(std::function<void(const Launcher::app::CapturedFrame&)>) override {}
    Launcher::app::BytesImageLoader& Images() override { return images; }
    // Records the overlay and runs its content in a toolkit window of the
    // overlay's size.
    void ShowOverlay(std::string_view id, const Launcher::app::OverlayWindow& window,
                     const std::function<void()>& content) override {
        overlays.emplace_back(std::string{id}, window);
        ImGui::SetNextWindowPos({static_cast<float>(window.x), static_cast<float>(window.y)});
        ImGui::SetNextWindowSize({static_cast<float>(window.width), static_cast<float>(window.height)});
        ImGui::Begin("##headless_overlay", nullptr, ImGuiWindowFlags_NoDecoration);
        content();
        ImGui::End();
    }

    std::pair<int, int> monitor{1920, 1080}; // {0, 0}: unknown
    std::vector<std::pair<std::string, Launcher::app::OverlayWindow>> overlays;

private:
    Launcher::app::BytesImageLoader images;
};

} // namespace LauncherTest
