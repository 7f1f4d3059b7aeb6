// What the main window does with each background job's one result: the flags
// it clears, the state it keeps, the status line, the error dialog and the
// launcher log.
#include <cstdio>

#include <fmt/format.h>

#include "app/launcher_app.h"
#include "launcher_log.h"
#include "runner/python_provisioning.h"
#include "text/placeholders.h"

namespace Launcher::app {

namespace {

// Takes the text by value, so a caller can move a string in or pass an lvalue and keep its own
// copy, as HandleShaderCache does with shader_cache_status.
void SetStatus(LauncherApp& app, std::string text, bool is_error) {
    app.status_message = std::move(text);
    app.status_is_error = is_error;
}

// Handles either an error text or the update information. update_check_silent separates the
// start-up check, which keeps quiet about errors and about finding nothing new, from a check the
// user asked for. A failed check leaves latest_update and update_available as they were.
void HandleUpdateCheck(LauncherApp& app, updater::UpdateCheckResult result) {
    if (auto* error = std::get_if<std::string>(&result)) {
        if (!app.update_check_silent) {
            SetStatus(app, fmt::format("Güncelleme hatası: {}", *error), true);
        }
        return;
    }
    auto& info = std::get<updater::UpdateInfo>(result);
    // Copied, not moved, because info is still read and may be moved into update_notice below.
    // HandleSelfUpdate later takes the new version text from latest_update.
    app.latest_update = info;
    if (info.is_new) {
        app.update_available = true;
        // A dismissed notice is not opened again, but update_available is set all the same.
        if (!app.update_notice_dismissed) {
            app.update_notice = std::move(info);
        }
    } else if (!app.update_check_silent) {
        // A check the user asked for always answers, whatever it found.
        app.update_notice = std::move(info);
    }
}

// On failure it returns before touching the configuration, the version or update_available, so the
// update stays on offer.
void HandleSelfUpdate(LauncherApp& app, updater::SelfUpdateOutcome outcome) {
    if (!outcome.success) {
        SetStatus(app, fmt::format("Güncelleme hatası: {}", outcome.text), true);
        return;
    }
    // The job worked on a copy of the configuration taken when it started, and the one it hands
    // back replaces app.config as a whole. This must come before the save, which writes
    // app.config.
    app.config = std::move(outcome.config);
    // The update is installed either way, but a configuration that did not
    // reach the disk would undo its record at the next start.
    const std::error_code saved = app.config.save(app.base_dir);
    app.update_available = false;
    // Both latest_update and its latest_tag may be empty; the version text then stays as it was.
    if (app.latest_update && app.latest_update->latest_tag) {
        app.version = *app.latest_update->latest_tag;
    }
    app.update_notice.reset();
    // A std::error_code tests true when it holds an error. The status is then marked as an error
    // and joins the outcome's text with the reason for the failed save, although the update flags
    // are already cleared.
    if (saved) {
        SetStatus(app, fmt::format("{} Error: {}", outcome.text, saved.message()), true);
    } else {
        SetStatus(app, std::move(outcome.text), false);
    }
}

// Only success sets python_available; a failure leaves its value alone, so a Python found earlier
// still counts. The failure text goes to the status line, the log and the dialog, which is why the
// outcome is only read and never moved from.
void HandlePythonDownload(LauncherApp& app, const runner::ProvisioningOutcome& outcome) {
    const i18n::Language language = app.ui_language;
    if (outcome.success) {
        app.python_available = true;
        SetStatus(app, std::string{i18n::tr(language, "python_download_success")}, false);
        launcher_log::write_log_line("INFO", "Python 3 environment successfully configured.");
        return;
    }
    SetStatus(app, fmt::format("{}{}", i18n::tr(language, "python_download_err"), outcome.text),
              true);
    launcher_log::write_log_line("ERROR", fmt::format("Python 3 download failed: {}", outcome.text));
    app.error_modal = TranslatedErrorModal(language, "err_python_dl_title", "err_python_dl_summary",
                                           "err_python_dl_hint", outcome.text);
}

// Works like HandlePythonDownload, with one more step on success.
void HandleEngineDownload(LauncherApp& app, const runner::ProvisioningOutcome& outcome) {
    const i18n::Language language = app.ui_language;
    if (outcome.success) {
        app.engine_available = true;
        // Python is looked up again after the engine is installed, and the answer is assigned as
        // it is, so this can turn the flag off as well as on.
        app.python_available = runner::find_python(app.base_dir).success;
        SetStatus(app, std::string{i18n::tr(language, "engine_download_success")}, false);
        launcher_log::write_log_line("INFO", "Game engine installed successfully.");
        return;
    }
    SetStatus(app, fmt::format("Hata: {}", outcome.text), true);
    launcher_log::write_log_line("ERROR",
                                 fmt::format("Game engine download failed: {}", outcome.text));
    app.error_modal = TranslatedErrorModal(language, "err_engine_dl_title", "err_engine_dl_summary",
                                           "err_engine_dl_hint", outcome.text);
}

// Every path replaces shader_cache_status, because start_shader_cache_download left the
// "downloading" text there. An error keeps the earlier shader_cache_count.
void HandleShaderCache(LauncherApp& app, const updater::ShaderCacheResult& result) {
    if (const auto* error = std::get_if<std::string>(&result)) {
        app.shader_cache_status = fmt::format("Hata: {}", *error);
        // Passed as an lvalue, so the status line gets a copy and shader_cache_status keeps its
        // text.
        SetStatus(app, app.shader_cache_status, true);
        launcher_log::write_log_line("ERROR",
                                     fmt::format("Shader cache pre-caching failed: {}", *error));
        return;
    }
    const std::uint64_t count = std::get<std::uint64_t>(result);
    app.shader_cache_count = count;
    app.shader_cache_status =
        Text::ReplacePlaceholders(i18n::tr(app.ui_language, "shader_success"), std::to_string(count));
    SetStatus(app, app.shader_cache_status, false);
    launcher_log::write_log_line(
        "INFO", fmt::format("Shader cache pre-caching successful. Total shaders: {}", count));
}

void HandleReleaseFetch(LauncherApp& app, updater::ReleaseFetchResult result) {
    // Even an empty list is stored, and start_release_fetch then starts no further fetch. After an
    // error release_list stays unset, so a later call can try again.
    if (auto* releases = std::get_if<std::vector<updater::ReleaseInfo>>(&result)) {
        app.release_list = std::move(*releases);
        return;
    }
    // Not the launcher log: the fetch may simply run again later.
    fmt::print(stderr, "[Launcher] GitHub release notes fetch failed: {}\n",
               std::get<std::string>(result));
}

} // namespace

// Polls each job's flag and receiver, and skips a job that has no result yet. The tests are
// independent, so several jobs that end in the same frame are all handled in one call. The update
// check comes before the self-update, so a latest_update that arrives in the same frame is stored
// before HandleSelfUpdate reads its tag.
void LauncherApp::poll_job_results() {
    if (auto result = PollJob(update_check_running, update_check_rx)) {
        HandleUpdateCheck(*this, std::move(*result));
    }
    if (auto result = PollJob(self_update_running, self_update_rx)) {
        HandleSelfUpdate(*this, std::move(*result));
    }
    if (auto result = PollJob(python_download_running, python_download_rx)) {
        HandlePythonDownload(*this, *result);
    }
    if (auto result = PollJob(engine_download_running, engine_download_rx)) {
        HandleEngineDownload(*this, *result);
    }
    if (auto result = PollJob(shader_cache_download_running, shader_cache_download_rx)) {
        HandleShaderCache(*this, *result);
    }
    if (auto result = PollJob(release_fetch_running, release_fetch_rx)) {
        HandleReleaseFetch(*this, std::move(*result));
    }
}

} // namespace Launcher::app
