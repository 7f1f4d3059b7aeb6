// Writing one key binding and the settings pages' save-and-apply, on a
// started application; the presence worker's channel is replaced by one the
// test reads.
#include <string>

#include <gtest/gtest.h>

#include "app/pad_control.h"
#include "app/started_app.h"
#include "config/launcher_config.h"
#include "platform/channel.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace Launcher;
using app::PadControl;

// Sets each control in turn on fresh bindings and requires that exactly one member changed, the
// one named at the same index. A swapped pair or a control writing two members fails.
TEST(SetBinding, EveryControlWritesItsOwnMember) {
    // Binding order: the sticks up, down, left, right.
    const std::string_view members[] = {
        "triangle", "circle", "cross", "square", "l1", "r1", "l2", "r2", "l3", "r3",
        "options", "touchpad_center", "pad_up", "pad_down", "pad_left", "pad_right",
        "axis_left_y_minus", "axis_left_y_plus", "axis_left_x_minus", "axis_left_x_plus",
        "axis_right_y_minus", "axis_right_y_plus", "axis_right_x_minus", "axis_right_x_plus"};
    // Keeps the loop below inside the array and makes a new control fail here until its name is
    // added.
    ASSERT_EQ(std::size(members), app::PadControlCount);
    for (std::size_t index = 0; index < app::PadControlCount; ++index) {
        config::KeyboardBindings bindings;
        app::set_binding(bindings, static_cast<PadControl>(index), "f13");
        std::size_t changed = 0;
        for (const config::BindingField& field : config::BindingFields) {
            // A change is seen as a difference from the default, so "f13" must not be the default
            // of any binding; otherwise that control would count 0 changes.
            if (bindings.*field.member != field.default_key) {
                ++changed;
                EXPECT_EQ(field.name, members[index]) << index;
                EXPECT_EQ(bindings.*field.member, "f13");
            }
        }
        EXPECT_EQ(changed, 1u) << index;
    }
}

// Swaps the presence channel after the base class has started the application, so commands sent
// through the earlier sender are not in the queue the tests read.
class SaveSettings : public LauncherTest::StartedAppTest {
protected:
    void SetUp() override {
        StartedAppTest::SetUp();
        auto [sender, receiver] = Platform::MakeChannel<discord_rpc::PresenceCommand>();
        app->presence_tx = std::move(sender);
        presence = std::move(receiver);
    }

    std::string SavedFile() const { return LauncherTest::ReadText(base / "launcher_config.json"); }

    Platform::ChannelReceiver<discord_rpc::PresenceCommand> presence{nullptr};
};

// Indexed by the numeric value of i18n::Language, so the order must stay Turkish, English, German,
// Spanish.
constexpr std::string_view SavedTexts[] = {
    "Tüm ayarlar ve yapılandırma başarıyla kaydedildi & uygulandı!",
    "All settings and configuration saved & applied successfully!",
    "Alle Einstellungen und Konfigurationen erfolgreich gespeichert & angewendet!",
    "¡Todos los ajustes y configuración guardados y aplicados con éxito!",
};

TEST_F(SaveSettings, SavesAppliesAndSaysSoInTheUiLanguage) {
    for (std::size_t language = 0; language < i18n::LanguageCount; ++language) {
        // A different rate in each round, 30 for the first language up to 33 for the fourth, so a
        // file left by the round before cannot satisfy the load below. The presence switch
        // alternates for the same reason.
        const std::uint32_t fps = 30 + static_cast<std::uint32_t>(language);
        app->ui_language = static_cast<i18n::Language>(language);
        app->config.target_fps = fps;
        app->config.discord_rpc_enabled = language % 2 == 0;
        app->save_settings();

        EXPECT_EQ(app->status_message, SavedTexts[language]);
        EXPECT_FALSE(app->status_is_error);
        EXPECT_EQ(config::LauncherConfig::load(base).target_fps, fps);
        EXPECT_TRUE(fs::is_regular_file(base / "zyrn.ini"));
        // Takes one command a round. The channel outlives the round, so a missing command shows up
        // as an empty result.
        const auto sent = presence.TryReceive();
        ASSERT_TRUE(sent);
        const auto* enabled = std::get_if<discord_rpc::SetEnabled>(&*sent);
        ASSERT_NE(enabled, nullptr);
        EXPECT_EQ(enabled->enabled, language % 2 == 0);
    }
}

TEST_F(SaveSettings, FailedWritesShowTheReasonAsAnError) {
    for (const auto language : {i18n::Language::Turkish, i18n::Language::English,
                                i18n::Language::German, i18n::Language::Spanish}) {
        app->ui_language = language;
        const std::string saved = SavedFile();

        // The game's settings cannot be written: the configuration is not
        // saved either.
        fs::remove(base / "zyrn.ini");
        // A directory under the file's name makes the write fail whatever the user's permissions,
        // so the test also works when run as root.
        fs::create_directories(base / "zyrn.ini");
        app->config.target_fps = 33;
        app->save_settings();
        ASSERT_TRUE(app->status_message);
        EXPECT_TRUE(app->status_message->starts_with("Error: ")) << *app->status_message;
        EXPECT_GT(app->status_message->size(), std::string_view{"Error: "}.size());
        EXPECT_TRUE(app->status_is_error);
        // Compares the whole text, which shows that the failed save did not touch the
        // configuration and that the new rate of 33 stayed in memory.
        EXPECT_EQ(SavedFile(), saved);
        fs::remove(base / "zyrn.ini");

        // The configuration itself cannot be written.
        fs::rename(base / "launcher_config.json", base / "kept.json");
        fs::create_directories(base / "launcher_config.json");
        // Still true from the first failure; cleared so that the check below proves this save set
        // it.
        app->status_is_error = false;
        app->save_settings();
        ASSERT_TRUE(app->status_message);
        EXPECT_TRUE(app->status_message->starts_with("Error: ")) << *app->status_message;
        EXPECT_TRUE(app->status_is_error);
        // The directory has to go first: a file cannot be renamed onto a directory. fs::remove
        // deletes a directory only when it is empty, which it still is here.
        fs::remove(base / "launcher_config.json");
        fs::rename(base / "kept.json", base / "launcher_config.json");
    }
}

} // namespace
