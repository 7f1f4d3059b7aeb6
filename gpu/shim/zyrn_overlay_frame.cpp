#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "shim/zyrn_overlay.h"
#include "shim/zyrn_overlay_font.h"
#include "shim/zyrn_overlay_frame.h"
#include "shim/zyrn_overlay_state.h"
#include "shim/zyrn_settings.h"

namespace ZyrnOverlay {

namespace overlay_frame {

constexpr float FontPixels = 18.0f;
constexpr float ReferenceHeight = 1080.0f;
constexpr float MinScale = 0.75f;
constexpr float ScaleStep = 0.01f;
constexpr s32 RestartConfirmFrames = 600;
// Frame times outside (0, MaxFrameMs) are not frame times: a first frame, a
// clock step, a pause.
constexpr double MaxFrameMs = 1000.0;

// The default ranges and the replacement character, which the GUI shows for
// every character it cannot hold (beyond U+FFFF with 16-bit characters).
constexpr ImWchar GlyphRanges[] = {0x0020, 0x00FF, IM_UNICODE_CODEPOINT_INVALID,
                                   IM_UNICODE_CODEPOINT_INVALID, 0};

// Windows that only show state: they take no input or focus.
constexpr ImGuiWindowFlags PassiveWindow =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMouseInputs |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// The style at scale 1; every scale is applied to it afresh, so that the
// rounding of one scaling is not compounded by the next. Guarded by the
// overlay mutex.
ImGuiStyle g_base_style;

// Steps the frame time; returns the time since the previous call in
// milliseconds.
double TimeFrame(s64 now_ns) {
    OverlayState& state = State();
    // One thread renders at a time: plain loads and stores, no locked
    // instruction on a frame that draws nothing.
    const s64 previous = state.last_frame.load(std::memory_order_relaxed);
    state.last_frame.store(now_ns, std::memory_order_relaxed);
    const double dt = static_cast<double>(now_ns - previous) / 1'000'000.0;
    if (dt > 0.0 && dt < MaxFrameMs) {
        const float smoothed = state.frame_time.load(std::memory_order_relaxed);
        state.frame_time.store(smoothed == 0.0f
                                   ? static_cast<float>(dt)
                                   : 0.95f * smoothed + 0.05f * static_cast<float>(dt),
                               std::memory_order_relaxed);
    }
    return dt;
}

void ApplyScale(float height) {
    OverlayState& state = State();
    const float scale = std::max(height / ReferenceHeight, MinScale);
    if (std::abs(scale - state.ui_scale) <= ScaleStep) {
        return;
    }
    ImGuiStyle& style = ImGui::GetStyle();
    style = g_base_style;
    style.ScaleAllSizes(scale);
    ImGui::GetIO().FontGlobalScale = scale;
    state.ui_scale = scale;
}

void LoadingScreen() {
    const OverlayState& state = State();
    // Each total is read once: a concurrent reset to 0 must not reach the division.
    const u32 total = state.loading_total.load();
    const u32 done = state.loading_done.load();
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport.GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(0.4f * viewport.Size.x, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.0f);
    if (ImGui::Begin("##loading", nullptr, PassiveWindow)) {
        ImGui::SetWindowFontScale(1.6f);
        ImGui::TextUnformatted(total != 0 ? "Loading shader cache..." : "Preparing graphics...");
        ImGui::SetWindowFontScale(1.0f);
        if (total != 0) {
            char label[64];
            std::snprintf(label, sizeof(label), "%u / %u (%llu%%)", done, total,
                          static_cast<unsigned long long>(u64{done} * 100 / total));
            ImGui::ProgressBar(static_cast<float>(done) / static_cast<float>(total),
                               ImVec2(-1.0f, 0.0f), label);
        }
        ImGui::TextDisabled("The first start after an update takes longer.");
    }
    ImGui::End();
}

void BackgroundIndicator(u32 total) {
    const OverlayState& state = State();
    const u32 done = state.background_done.load();
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const float margin = 12.0f * state.ui_scale;
    ImGui::SetNextWindowPos(
        ImVec2(viewport.Pos.x + margin, viewport.Pos.y + viewport.Size.y - margin),
        ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.35f);
    if (ImGui::Begin("##background_loading", nullptr,
                     PassiveWindow | ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextDisabled("Loading shader cache %llu%%",
                            static_cast<unsigned long long>(u64{done} * 100 / total));
    }
    ImGui::End();
}

void BuildWindows() {
    const OverlayState& state = State();
    const bool loading = state.loading_shown.load();
    const bool menu = state.menu_visible.load();
    if (loading) {
        LoadingScreen();
    }
    if (const u32 total = state.background_total.load(); total != 0 && !loading && !menu) {
        BackgroundIndicator(total);
    }
}

// A window sized to fit its content takes the size of the content laid out
// in the frame before: it lags one frame behind a change of its content, and
// a window appearing for the first time is laid out but not drawn.
bool AnyWindowLagsItsContent() {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        if (!window->Active) {
            continue;
        }
        if (window->Hidden) {
            return true;
        }
        const bool always = (window->Flags & ImGuiWindowFlags_AlwaysAutoResize) != 0;
        const bool fit_x = always || window->AutoFitFramesX > 0;
        const bool fit_y = always || window->AutoFitFramesY > 0;
        if (!fit_x && !fit_y) {
            continue;
        }
        const ImVec2 fit = ImGui::CalcWindowNextAutoFitSize(window);
        if ((fit_x && std::abs(fit.x - window->Size.x) >= 1.0f) ||
            (fit_y && std::abs(fit.y - window->Size.y) >= 1.0f)) {
            return true;
        }
    }
    return false;
}

} // namespace overlay_frame

using namespace overlay_frame;

bool CreateGuiContext() {
    OverlayState& state = State();
    IMGUI_CHECKVERSION();
    state.context = ImGui::CreateContext();
    ImGui::SetCurrentContext(state.context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendPlatformName = "zyrn";
    // Each GUI key is its own index into the key states the input side sets.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) {
        io.KeyMap[key] = key;
    }
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 6.0f;
    style.FrameRounding = 4.0f;
    style.GrabRounding = 4.0f;
    style.Colors[ImGuiCol_WindowBg].w = 0.92f;

    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    const std::span<const u8> font = OverlayFont();
    // The atlas only reads the bytes it does not own.
    if (io.Fonts->AddFontFromMemoryTTF(const_cast<u8*>(font.data()), static_cast<int>(font.size()),
                                       FontPixels, &config, GlyphRanges) == nullptr ||
        !io.Fonts->Build()) {
        DestroyGuiContext();
        return false;
    }
    g_base_style = style;
    state.ui_scale = 1.0f;
    return true;
}

void DestroyGuiContext() {
    OverlayState& state = State();
    ImGui::DestroyContext(state.context);
    state.context = nullptr;
}

BuiltFrame BuildFrame(u32 width, u32 height, s64 now_ns) {
    OverlayState& state = State();
    const double dt = TimeFrame(now_ns);
    ConfirmRestart();
    if (!Visible()) {
        return {};
    }
    BuiltFrame frame{std::unique_lock{state.mutex}};
    // The device may have gone between the test and the lock.
    if (!state.initialised.load() || state.context == nullptr) {
        return {};
    }
    ImGui::SetCurrentContext(state.context);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DeltaTime = dt > 0.0 && dt < MaxFrameMs ? static_cast<float>(dt / 1000.0) : 1.0f / 60.0f;
    ApplyScale(static_cast<float>(height));
    // Built once more when a window's size lags its content, so that this
    // frame shows it as it is: a single loading frame would otherwise show
    // nothing, or the screen off its centre.
    for (int pass = 0; pass < 2; ++pass) {
        ImGui::NewFrame();
        BuildWindows();
        ImGui::Render();
        if (!AnyWindowLagsItsContent()) {
            break;
        }
    }
    frame.draw_data = ImGui::GetDrawData();
    return frame;
}

bool Visible() {
    const OverlayState& state = State();
    if (!state.initialised.load(std::memory_order_acquire)) {
        return false;
    }
    if (state.loading_shown.load(std::memory_order_relaxed) ||
        state.background_total.load(std::memory_order_relaxed) != 0 ||
        state.menu_visible.load(std::memory_order_relaxed) ||
        state.text_entry_open.load(std::memory_order_relaxed) ||
        state.choice_open.load(std::memory_order_relaxed) ||
        state.textures_retiring.load(std::memory_order_relaxed)) {
        return true;
    }
    const ZyrnSettings& settings = *ZyrnSettings::Get();
    if (settings.show_fps.load(std::memory_order_relaxed)) {
        return true;
    }
    return settings.actor_hooked.load(std::memory_order_relaxed) &&
           settings.enemy_health_bar.load(std::memory_order_relaxed);
}

void ConfirmRestart() {
    ZyrnSettings& settings = *ZyrnSettings::Get();
    OverlayState& state = State();
    if (!settings.restart_unconfirmed.load(std::memory_order_relaxed) ||
        state.loading_shown.load(std::memory_order_relaxed)) {
        return;
    }
    if (state.restart_frames.fetch_add(1) + 1 < RestartConfirmFrames) {
        return;
    }
    if (settings.restart_unconfirmed.exchange(false)) {
        ZyrnSettings::Save();
        std::printf("Settings: graphics options confirmed after restart\n");
        std::fflush(stdout);
    }
}

void SetBackgroundLoading(unsigned done, unsigned total) {
    OverlayState& state = State();
    state.background_done.store(done);
    state.background_total.store(total);
}

} // namespace ZyrnOverlay
