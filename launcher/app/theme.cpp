/*
 * Builds the theme's colours from a table of looks per interaction state and writes them, with a
 * few radii and sizes, into the toolkit's style. ThemeColours lays the launcher's colours over the
 * dark defaults once, and ApplyTheme copies the result on each call. Stock controls bypass that
 * style: StateOf turns a response into a state, LookOf finds its row in the same table, and
 * PaintStockFace paints from it. The table's rows must therefore keep the order of WidgetState.
 */
#include "app/theme.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <imgui.h>

#include "app/launcher_app.h"
#include "ui/colour.h"
#include "ui/interaction.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;
using ui::Premultiplied;

// By WidgetState.
constexpr std::array<WidgetLook, 5> Looks{{
    {Opaque(13, 14, 21), Opaque(27, 27, 27), 1.0f, Opaque(60, 60, 60), Opaque(140, 140, 140), 2.0f,
     0.0f},
    {Opaque(22, 24, 34), Opaque(60, 60, 60), 0.0f, Premultiplied(0, 0, 0, 0),
     Opaque(180, 180, 180), 2.0f, 0.0f},
    {Opaque(45, 48, 66), Premultiplied(43, 7, 7, 50), 1.5f, Opaque(239, 68, 68),
     Opaque(240, 240, 240), 3.0f, 1.5f},
    {Opaque(220, 38, 38), Opaque(55, 55, 55), 1.0f, Opaque(255, 255, 255), Opaque(255, 255, 255),
     2.0f, 0.5f},
    {Opaque(27, 27, 27), Opaque(45, 45, 45), 1.0f, Opaque(60, 60, 60), Opaque(210, 210, 210), 2.0f,
     0.0f},
}};

constexpr const WidgetLook& NotInteractive = Looks[static_cast<std::size_t>(WidgetState::NotInteractive)];
constexpr const WidgetLook& Inactive = Looks[static_cast<std::size_t>(WidgetState::Inactive)];
constexpr const WidgetLook& Hovered = Looks[static_cast<std::size_t>(WidgetState::Hovered)];
constexpr const WidgetLook& Active = Looks[static_cast<std::size_t>(WidgetState::Active)];
constexpr const WidgetLook& Open = Looks[static_cast<std::size_t>(WidgetState::Open)];

constexpr Colour TextOverride = Opaque(240, 240, 245);
constexpr Colour Selection = Opaque(220, 38, 38);
constexpr Colour WindowFill = Opaque(11, 12, 17);
// Channels here are already multiplied by the opacity: 69 * 255 / 80 is about 220 and 12 * 255 /
// 80 about 38, so this is the selection red at 80/255.
constexpr Colour WindowBorder = Premultiplied(69, 12, 12, 80);
constexpr Colour PanelFill = Opaque(7, 8, 12);

ImVec4 Vec(Colour colour) {
    return ImGui::ColorConvertU32ToFloat4(ui::ToToolkit(colour));
}

// A colour at an opacity, as the scroll bars' states use it.
ImVec4 Faded(Colour colour, float opacity) {
    // Only the alpha channel is scaled, since the toolkit's colours are not premultiplied; scaling
    // the others too would darken the bar as well as fade it.
    ImVec4 value = Vec(colour);
    value.w *= opacity;
    return value;
}

using Colours = std::array<ImVec4, ImGuiCol_COUNT>;

// The dark defaults with the theme's colours over them.
Colours ThemeColours() {
    ImGuiStyle style;
    ImGui::StyleColorsDark(&style);
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = Vec(TextOverride);
    c[ImGuiCol_TextDisabled] = Vec(NotInteractive.foreground);
    // Toolkit windows take PanelFill and popups WindowFill, so changing WindowFill leaves WindowBg
    // as it is.
    c[ImGuiCol_WindowBg] = Vec(PanelFill);
    c[ImGuiCol_PopupBg] = Vec(WindowFill);
    c[ImGuiCol_Border] = Vec(WindowBorder);
    for (const auto& [rest, hovered, active] :
         {std::array{ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive},
          std::array{ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive}}) {
        c[rest] = Vec(Inactive.background);
        c[hovered] = Vec(Hovered.background);
        c[active] = Vec(Active.background);
    }
    c[ImGuiCol_Header] = Vec(Open.background);
    c[ImGuiCol_HeaderHovered] = Vec(Hovered.background);
    c[ImGuiCol_HeaderActive] = Vec(Active.background);
    c[ImGuiCol_TextSelectedBg] = Vec(Selection);
    c[ImGuiCol_NavHighlight] = Vec(Hovered.border);
    c[ImGuiCol_ScrollbarBg] = Faded(Inactive.weak_background, 0.25f);
    c[ImGuiCol_ScrollbarGrab] = Faded(Inactive.foreground, 0.6f);
    c[ImGuiCol_ScrollbarGrabHovered] = Faded(Hovered.foreground, 0.85f);
    c[ImGuiCol_ScrollbarGrabActive] = Faded(Active.foreground, 1.0f);
    Colours colours;
    std::copy(std::begin(style.Colors), std::end(style.Colors), colours.begin());
    return colours;
}

} // namespace

// Every colour in the style is replaced, so a colour changed elsewhere is lost at the next call;
// of the other fields only those set below are touched.
void ApplyTheme(ImGuiStyle& style) {
    // Written every frame; worked out once.
    static const Colours colours = ThemeColours();
    std::ranges::copy(colours, style.Colors);
    style.WindowRounding = 12.0f;
    style.WindowBorderSize = 1.0f;
    style.PopupRounding = 12.0f;
    // The toolkit has one frame radius for all states, so the resting look's 2 is used, not the 3
    // of Hovered.
    style.FrameRounding = Inactive.rounding;
    style.GrabRounding = Inactive.rounding;
    style.ScrollbarSize = 12.0f;
    style.GrabMinSize = 32.0f;
    style.ScrollbarRounding = 6.0f;
}

// The state indexes the table unchecked and must be a declared value. The reference points at
// static data and stays valid.
const WidgetLook& LookOf(WidgetState state) {
    return Looks[static_cast<std::size_t>(state)];
}

// NotInteractive and Open never come from here; a caller that needs them passes them itself.
WidgetState StateOf(const ui::Response& response) {
    return response.pressed   ? WidgetState::Active
           : response.hovered ? WidgetState::Hovered
                              : WidgetState::Inactive;
}

ui::Rect PaintStockFace(const ui::Rect& rect, WidgetState state, float radius) {
    const WidgetLook& look = LookOf(state);
    // A radius of 0 is a real choice and gives square corners; only a negative one falls back to
    // the state's own.
    const float corners = radius >= 0.0f ? radius : look.rounding;
    const ui::Rect face = rect.Expand(look.expansion);
    ui::FillRect(face, corners, look.background);
    if (look.border_width > 0.0f) {
        ui::StrokeRect(face, corners, look.border_width, look.border);
    }
    return face;
}

void LauncherApp::apply_style() {
    ApplyTheme(ImGui::GetStyle());
}

} // namespace Launcher::app
