// The loading screen: the filling meter with its glow, percentage and
// pipeline counter, or a plain splash of the artwork; both with a force-quit
// button.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/launcher_app.h"
#include "app/main_page_sizes.h"
#include "app/launcher_fonts.h"
#include "ui/colour.h"
#include "ui/interaction.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;
using ui::Premultiplied;

// The two looks of the force-quit button: opaque for the meter, translucent for the plain splash,
// whose artwork stays visible through it.
struct QuitButtonLook {
    float text_size; // at scale 1
    Colour label;
    Colour fill;
    Colour border;
};

constexpr QuitButtonLook MeterQuitButton{14.0f, Opaque(240, 185, 185), Opaque(45, 18, 20),
                                         Opaque(150, 45, 45)};
constexpr QuitButtonLook PlainQuitButton{13.0f, Opaque(220, 195, 195),
                                         Premultiplied(24, 13, 14, 200),
                                         Premultiplied(88, 25, 25, 140)};

// Text in the display font when the window has it.
class DisplayFont {
public:
    // The font is pushed only when the family exists, and the destructor tests the same pointer,
    // so pushes and pops stay paired. Without it the text keeps the current font.
    explicit DisplayFont(const GuiContext& gui) : font{gui.Family(DisplayFontName)} {
        if (font != nullptr) {
            ImGui::PushFont(font);
        }
    }
    ~DisplayFont() {
        if (font != nullptr) {
            ImGui::PopFont();
        }
    }
    // A copy would pop the same font a second time.
    DisplayFont(const DisplayFont&) = delete;
    DisplayFont& operator=(const DisplayFont&) = delete;

private:
    ImFont* font;
};

// Both looks call this last, so nothing they draw reads the app's state after a click has run
// force_quit.
void QuitButton(LauncherApp& app, GuiContext& gui, const ui::Rect& r, float s,
                const QuitButtonLook& look) {
    // The button stops growing at 1.2, its label at 1.1. At s = 1.8 it is 192 by 43.2, and the
    // meter's label is 15.4 high.
    const float u = std::min(s, 1.2f);
    const ImVec2 size{160.0f * u, 36.0f * u};
    // The centre lies 45 units above the bottom edge; with a half height of 18, that leaves 27
    // units below the button.
    const ImVec2 centre{r.Centre().x, r.max.y - 45.0f * u};
    ImGui::SetCursorScreenPos({centre.x - size.x * 0.5f, centre.y - size.y * 0.5f});
    const ui::Response response = ui::Allocate("loading_force_quit", size, ui::Sense::Click);
    ui::FillRect(response.rect, 6.0f, look.fill);
    ui::StrokeRect(response.rect, 6.0f, 1.0f, look.border);
    ui::TextCentred(centre, std::min(s, 1.1f) * look.text_size, look.label,
                    i18n::tr(app.ui_language, "force_quit_btn"));
    if (response.clicked) {
        force_quit(app, gui);
    }
}

void MeterLook(LauncherApp& app, GuiContext& gui, const ui::Rect& r, float s, float f) {
    // Once loading has finished the window is plain black, and the early return leaves out the
    // quit button too.
    if (app.loading_finished) {
        ui::FillRect(r, 0.0f, Opaque(0, 0, 0));
        return;
    }
    ui::FillRect(r, 0.0f, Opaque(12, 10, 15));
    if (app.background) {
        ui::Image(app.background->Id(), r, Premultiplied(0, 0, 0, 215));
    }
    const auto [cx, cy] = r.Centre();
    // The sine is mapped to 0..1 and repeats about every 2.2 seconds.
    const double p = std::sin(ImGui::GetTime() * 2.8) * 0.5 + 0.5;
    // The pulse adds up to 20 and the fraction up to 35, so the glow runs from 25 to 45 at f = 0
    // and from 60 to 80 at f = 1.
    const int g = static_cast<int>(std::clamp(p * 20.0 + 25.0 + 35.0 * f, 0.0, 255.0));
    const int glow = std::min(g, 110);
    const ImVec2 glow_centre{cx, cy - 45.0f * s};
    // Both discs are painted before the meter, so they shine from behind it. At scale 1 the outer
    // radius grows from 160 to 210 and the inner from 90 to 125.
    ui::FillDisc(glow_centre, (160.0f + 50.0f * f) * s,
                 ui::Straight(220.0f, 60.0f, 20.0f, static_cast<float>(glow / 3)));
    ui::FillDisc(glow_centre, (90.0f + 35.0f * f) * s,
                 ui::Straight(255.0f, 170.0f, 30.0f, static_cast<float>(glow / 2)));

    // The two pictures are needed together; without them the percentage and counter still show.
    if (app.meter_empty && app.meter_full) {
        const ui::Rect meter = ui::Rect::FromSize({cx - 67.5f * s, cy - 50.0f * s - 96.0f * s},
                                                  {135.0f * s, 192.0f * s});
        ui::Image(app.meter_empty->Id(), meter, Opaque(255, 255, 255));
        if (f > 0.001f) {
            // The full picture is cut to its lowest part in both the rectangle and the texture, so
            // it lines up with the empty one beneath. At f = 0.25 and scale 1 it covers the bottom
            // 48 of 192 units, from texture row 0.75 down.
            ui::ImagePart(app.meter_full->Id(),
                          {{meter.min.x, meter.max.y - f * meter.Height()}, meter.max},
                          {{0.0f, 1.0f - f}, {1.0f, 1.0f}}, Opaque(255, 255, 255));
        }
    }
    {
        // This block limits the display font to the percentage and title; the counter after it
        // uses the previous font.
        const DisplayFont display{gui};
        const std::string percent =
            fmt::format("{}%", std::min(static_cast<int>(std::round(100.0f * f)), 100));
        // The dark copy, slightly offset, goes first so that it lies under the bright text as a
        // shadow.
        ui::TextCentred({cx + 2.0f * s, cy + 77.0f * s}, 44.0f * s, Premultiplied(0, 0, 0, 230),
                        percent);
        ui::TextCentred({cx, cy + 75.0f * s}, 44.0f * s, Opaque(255, 218, 85), percent);
        const std::string_view title = i18n::tr(app.ui_language, "loading_shaders");
        ui::TextCentred({cx + 1.5f * s, cy + 121.5f * s}, 22.0f * s, Premultiplied(0, 0, 0, 220),
                        title);
        ui::TextCentred({cx, cy + 120.0f * s}, 22.0f * s, Opaque(235, 222, 190), title);
    }
    ui::TextCentred({cx, cy + 155.0f * s}, 13.0f * s, Opaque(180, 170, 160),
                    fmt::format("{} / {} Boru Hattı", app.loading_current, app.loading_total));
    QuitButton(app, gui, r, s, MeterQuitButton);
}

void PlainLook(LauncherApp& app, GuiContext& gui, const ui::Rect& r, float s) {
    ui::FillRect(r, 0.0f, Opaque(5, 5, 8));
    if (app.background) {
        const auto now = app.clocks.monotonic();
        // A start time ahead of the clock counts as zero; a negative t could make the conversion
        // of the alpha to a byte undefined.
        const float t = now < app.launch_started_at
                            ? 0.0f
                            : std::chrono::duration<float>(now - app.launch_started_at).count();
        const float k = std::min(1.0f, t / 20.0f);
        // The zoom eases out over 20 seconds: 1 at the start, about 1.071 after 10 seconds, and
        // 1.095 from then on. It never falls below 1, so the picture always covers the window.
        const float zoom = 1.0f + (2.0f - k) * k * 0.095f;
        const ImVec2 centre = r.Centre();
        const ImVec2 half{r.Width() * zoom * 0.5f, r.Height() * zoom * 0.5f};
        // The picture fades in within about 0.45 seconds; at t = 0.25 a is 140. The tint is
        // premultiplied, so the colour channels must fall together with the alpha.
        const auto a = static_cast<std::uint8_t>(std::min(2.2f * t, 1.0f) * 255.0f);
        ui::Image(app.background->Id(),
                  {{centre.x - half.x, centre.y - half.y}, {centre.x + half.x, centre.y + half.y}},
                  Premultiplied(a, a, a, a));
    }
    ui::FillRect(r, 0.0f, Premultiplied(0, 0, 0, 30));
    QuitButton(app, gui, r, s, PlainQuitButton);
}

} // namespace

// Up to 800 wide the scale is 1; above that it follows the width, so 1080 gives 1.5, and from 1296
// on it stays at 1.8.
float LoadingScale(float width) {
    return width > 800.0f ? std::min(std::max(width / 720.0f, 1.0f), 1.8f) : 1.0f;
}

void LauncherApp::draw_loading_overlay(GuiContext& gui) {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(io.DisplaySize);
    // Begin reads these three values, so they are pushed before it and popped right after, which
    // keeps them from whatever is drawn inside. The count given to PopStyleVar must match the
    // pushes.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::Begin("##loading", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(3);
    const ui::Rect r{{0.0f, 0.0f}, io.DisplaySize};
    const float s = LoadingScale(r.Width());
    if (config.show_shader_compile_rage_meter) {
        // MeterLook uses the fraction as a texture coordinate and a height, so it has to lie
        // within 0..1.
        MeterLook(*this, gui, r, s, std::clamp(loading_shown, 0.0f, 1.0f));
    } else {
        PlainLook(*this, gui, r, s);
    }
    ImGui::End();
}

} // namespace Launcher::app
