#include "updater/update_jobs.h"

#include <string_view>

namespace Launcher::updater {

namespace {

// The hosting service's client is not part of this build: both jobs report
// that as their error, which the window shows for a check the user started.
constexpr std::string_view UpdaterMissing = "Güncelleme servisi bu sürümde bulunmuyor";

} // namespace

void update_check_thread(Platform::OneShotSender<UpdateCheckResult> sender,
                         std::filesystem::path, std::string, std::string) {
    std::move(sender).Send(std::string{UpdaterMissing});
}

void release_fetch_thread(Platform::OneShotSender<ReleaseFetchResult> sender) {
    std::move(sender).Send(std::string{UpdaterMissing});
}

} // namespace Launcher::updater
