/*
 * Words an earned trophy's notification in the player's language, and plays a sound and shows a
 * desktop notification through external programs. Each of the two runs on its own detached thread,
 * which looks up its file, starts the program and waits for it, so the caller waits for neither.
 * Files in the user's folder win over the launcher's assets, and carried data written to the
 * runtime folder comes last. The threads report nothing back: a missing program or folder just
 * means less is heard or seen.
 */
#include "trophy/announce.h"

#include <array>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/child_process.h"
#include "platform/private_folder.h"
#include "text/unicode.h"

namespace Launcher::trophy {

namespace {

namespace fs = std::filesystem;

enum class Language { English, Turkish, German, Spanish };

// Compares the first two bytes, so "de" and "de_DE" both give German. Case matters: "TR" falls
// through to English, as does a code shorter than two bytes.
Language NotificationLanguage(std::string_view code) {
    const std::string_view two = code.substr(0, code.size() < 2 ? 0 : 2);
    if (two == "tr") {
        return Language::Turkish;
    }
    if (two == "de") {
        return Language::German;
    }
    return two == "es" ? Language::Spanish : Language::English;
}

bool IsRegularFile(const fs::path& path) {
    // With an error code the check does not throw on a missing or unreadable path; it answers
    // false, and the next candidate is tried.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// `name` in the user's runtime folder, first written with `content` when it
// is no regular file there yet. Nothing without such a folder: a shared
// temporary folder would let others plant what the player or the
// notification service opens.
std::optional<fs::path> CarriedFileCopy(const fs::path& folder_name, std::string_view name,
                                        std::string_view content) {
    const auto runtime = Platform::UserRuntimeFolder();
    if (!runtime) {
        return std::nullopt;
    }
    fs::path folder = *runtime / folder_name;
    // An empty `folder_name` means the runtime folder itself, which needs no creating.
    if (!folder_name.empty() && !Platform::MakePrivateFolder(folder)) {
        return std::nullopt;
    }
    fs::path path = folder / name;
    if (!IsRegularFile(path)) {
        // The result is dropped and the path returned either way, so callers get a name, not a
        // promise that the file exists.
        static_cast<void>(Platform::WriteFileAtomically(path, content, Platform::AtLink::ReplaceLink));
    }
    return path;
}

// Starts `body` on a detached thread. A thread that cannot be started costs
// the sound or the notification, never the pop-up.
template <typename Body>
void StartDetached(Body&& body) {
    try {
        std::thread{std::forward<Body>(body)}.detach();
    } catch (const std::system_error&) {
    }
}

fs::path SoundPath(const fs::path& base) {
    const fs::path custom = base / "user/custom_trophy/trophy.wav";
    if (IsRegularFile(custom)) {
        return custom;
    }
    return CarriedFileCopy({}, "zyrn_trophy_pop.wav", carried_pop_sound()).value_or(fs::path{});
}

fs::path IconPath(const fs::path& base, std::uint32_t id, const TrophyDefinition& entry) {
    // Pads to three digits: id 7 gives "TROP007.PNG", while 1000 keeps all four.
    const std::string name = fmt::format("TROP{:03}.PNG", id);
    // From most to least specific: the user's icon, the launcher's icon for this trophy, then the
    // image its whole grade shares.
    for (const fs::path& candidate :
         {base / "user/custom_trophy" / name, base / "launcher/assets/trophies" / name,
          base / "launcher/assets" / grade_file_name(entry.grade)}) {
        if (IsRegularFile(candidate)) {
            return candidate;
        }
    }
    return CarriedFileCopy("zyrn_trophy_icons", name, entry.icon_png).value_or(fs::path{});
}

} // namespace

std::string notification_title(TrophyGrade grade, std::string_view language) {
    // The grade's numeric value picks the name, so both arrays must keep the order of TrophyGrade,
    // with values 0 to 3.
    const auto index = static_cast<std::size_t>(grade);
    constexpr std::array<std::string_view, 4> english = {"Platinum", "Gold", "Silver", "Bronze"};
    constexpr std::array<std::string_view, 4> turkish = {"Platin", "Altın", "Gümüş", "Bronz"};
    switch (NotificationLanguage(language)) {
    case Language::Turkish:
        return fmt::format("🏆 Kupa Kazanıldı! ({})", turkish[index]);
    case Language::German:
        // German and Spanish titles use the English grade names.
        return fmt::format("🏆 Trophäe Erhalten! ({})", english[index]);
    case Language::Spanish:
        return fmt::format("🏆 ¡Trofeo Conseguido! ({})", english[index]);
    case Language::English:
        break;
    }
    return fmt::format("🏆 Trophy Earned! ({})", english[index]);
}

// Trophy texts are used in Turkish and English, so German and Spanish players get a translated
// title over an English body.
std::string notification_body(const TrophyDefinition& entry, std::string_view language) {
    if (NotificationLanguage(language) == Language::Turkish) {
        return fmt::format("{}\n{}", entry.name_tr, entry.description_tr);
    }
    return fmt::format("{}\n{}", entry.name_en, entry.description_en);
}

void play_unlock_sound(const fs::path& base) {
    // The carried sound is written out on the new thread, so the caller,
    // who holds the trophy lock, never waits for the disk.
    StartDetached([base] { sound_thread(SoundPath(base)); });
}

void spawn_notification(const fs::path& base, std::uint32_t id, const TrophyDefinition& entry,
                        std::string_view language) {
    // The thread outlives this call, so it captures copies. The title and body are built here
    // because `language` is a view that may be gone by the time the thread runs.
    StartDetached([base, id, entry, title = notification_title(entry.grade, language),
                   body = notification_body(entry, language)]() mutable {
        notify_thread(Text::ReplaceInvalidUtf8(IconPath(base, id, entry).native()),
                      std::move(title), std::move(body));
    });
}

void sound_thread(fs::path path) {
    // The first player that starts settles it, even if it then fails to play; the next is tried
    // only when starting fails.
    for (const std::string_view player : {"pw-play", "paplay", "aplay"}) {
        auto [child, error] = Platform::Start({.program = std::string{player},
                                               .args = {path.native()},
                                               .stdout_stream = Platform::Stream::Null(),
                                               .stderr_stream = Platform::Stream::Null()});
        if (!error) {
            static_cast<void>(child.Wait());
            return;
        }
    }
}

void notify_thread(std::string icon, std::string title, std::string body) {
    auto [child, error] = Platform::Start(
        {.program = "notify-send",
         .args = {"-a", "Skarvald® III Remastered", "-i", std::move(icon), "-u", "normal", "-t",
                  "4500", std::move(title), std::move(body)}});
    if (!error) {
        static_cast<void>(child.Wait());
    }
}

} // namespace Launcher::trophy
