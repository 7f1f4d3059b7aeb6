// A started application on its settings page, driven by pointer clicks
// without a window: frames of LauncherApp::update with the painted items
// kept, text lookup, clicks on texts and switches, combo choices, and the
// presence commands and kills the page caused.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/headless_ui.h"
#include "app/recording_gui.h"
#include "app/settings_tab.h"
#include "app/started_app.h"
#include "discord_rpc/presence_command.h"
#include "i18n/i18n.h"

namespace LauncherTest {

class SettingsPageTest : public StartedAppTest {
protected:
    void SetUp() override {
        StartedAppTest::SetUp();
        auto [sender, receiver] = Launcher::Platform::MakeChannel<Launcher::discord_rpc::PresenceCommand>();
        app->presence_tx = std::move(sender);
        presence = std::move(receiver);
        app->clocks.monotonic = [this] { return now; };
        app->kill_game = [this](std::uint32_t pid) { killed.push_back(pid); };
        app->page = Launcher::app::LauncherPage::Settings;
        app->settings_tab = Launcher::app::SettingsTabGraphics;
        app->page_changed_at = now - std::chrono::seconds{1}; // the slide-in is over
        headless.MoveTo({-100.0f, -100.0f});
        // Rows placed against the right edge know their width from the
        // frame before.
        Frame();
        Frame();
    }

    // One frame of the window, its dialogs included.
    void Frame() {
        headless.RawFrame([&] { app->Update(gui); });
    }

    std::vector<Launcher::discord_rpc::PresenceCommand> Posted() {
        std::vector<Launcher::discord_rpc::PresenceCommand> posted;
        while (auto command = presence.TryReceive()) {
            posted.push_back(std::move(*command));
        }
        return posted;
    }

    // The `nth` painted text reading `text`; fails the test when absent.
    Launcher::ui::Rect TextRect(std::string_view text, std::size_t nth = 0) {
        for (const Launcher::ui::DrawnItem& item : headless.items) {
            if (item.kind == Launcher::ui::ItemKind::Text && item.text == text && nth-- == 0) {
                return item.rect;
            }
        }
        ADD_FAILURE() << "no text " << text;
        return {};
    }

    std::size_t TextCount(std::string_view text) const {
        return static_cast<std::size_t>(std::ranges::count_if(headless.items, [text](const auto& item) {
            return item.kind == Launcher::ui::ItemKind::Text && item.text == text;
        }));
    }

    void ClickAt(ImVec2 at) {
        headless.ClickThrough(at, [&] { Frame(); });
    }

    void ClickText(std::string_view text, std::size_t nth = 0) {
        ClickAt(TextRect(text, nth).Centre());
    }

    // The switch of the toggle row whose label is the `nth` `label`.
    void ClickSwitchOf(std::string_view label, std::size_t nth = 0) {
        const Launcher::ui::Rect text = TextRect(label, nth);
        const Launcher::ui::DrawnItem* best = nullptr;
        for (const Launcher::ui::DrawnItem& item : headless.items) {
            if (item.kind == Launcher::ui::ItemKind::Fill && item.rect.Width() == 44.0f &&
                item.rect.Height() == 24.0f && item.rect.max.x <= text.min.x &&
                std::abs(item.rect.Centre().y - text.Centre().y) < 8.0f &&
                (best == nullptr || item.rect.max.x > best->rect.max.x)) {
                best = &item;
            }
        }
        ASSERT_NE(best, nullptr) << label;
        ClickAt(best->rect.Centre());
    }

    // Opens the combo box of the row labelled `label` and clicks the entry
    // reading `entry`.
    void Choose(std::string_view label, std::string_view entry) {
        const Launcher::ui::Rect text = TextRect(label);
        ClickAt({text.max.x + 60.0f, text.Centre().y});
        ClickText(entry);
    }

    std::string tr(std::string_view key) const { return std::string{Launcher::i18n::tr(app->ui_language, key)}; }

    Launcher::Platform::ChannelReceiver<Launcher::discord_rpc::PresenceCommand> presence{nullptr};
    std::vector<std::uint32_t> killed;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::seconds{100};
    // Tall enough for the longest tab to fit without scrolling.
    HeadlessUi headless{{1280.0f, 2600.0f}};
    RecordingGui gui;
};

// While it exists, new threads ask for a stack no address space holds, so
// none can start.
class ThreadsCannotStart {
public:
    ThreadsCannotStart() {
        EXPECT_EQ(pthread_getattr_default_np(&normal), 0);
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        EXPECT_EQ(pthread_setattr_default_np(&huge), 0);
    }
    ~ThreadsCannotStart() {
        pthread_setattr_default_np(&normal);
        pthread_attr_destroy(&huge);
        pthread_attr_destroy(&normal);
    }
    ThreadsCannotStart(const ThreadsCannotStart&) = delete;
    ThreadsCannotStart& operator=(const ThreadsCannotStart&) = delete;

private:
    pthread_attr_t normal;
    pthread_attr_t huge;
};

} // namespace LauncherTest
