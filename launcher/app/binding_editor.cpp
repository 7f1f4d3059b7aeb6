/*
 * Draws the key-binding rows and the key-capture dialog's buttons afresh each frame, handing
 * clicks back through the caller's references. A row id ties the tables together: it picks the
 * action label, the binding's member, the glyph and the cached display name, so those orders must
 * agree. Rows compare themselves with the capture value taken at the start and write the next one
 * elsewhere, so a click never changes how later rows of that frame look. The dialog's groups all
 * end in one choice button, which stores its key name.
 */
#include "app/binding_editor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <imgui.h>

#include "app/key_names.h"
#include "app/launcher_app.h"
#include "app/page_content.h"
#include "app/widgets.h"
#include "ui/colour.h"
#include "ui/interaction.h"
#include "ui/layout.h"
#include "ui/painter.h"

namespace Launcher::app {

namespace {

using ui::Colour;
using ui::Opaque;

constexpr Colour White = Opaque(255, 255, 255);
constexpr float KeyButtonMinWidth = 145.0f;
constexpr float KeyButtonHeight = 28.0f;
constexpr float KeyTextSize = 13.5f;
constexpr float SectionGap = 8.0f;

// A binding section: its heading key and its rows.
struct Section {
    std::string_view heading;
    std::span<const std::uint8_t> rows;
};

// Row ids in display order, not numeric order: 0, 3, 1, 2 shows triangle, square, circle, cross.
// Together the four lists name each id from 0 to 23 once.
constexpr std::uint8_t FaceRows[] = {0, 3, 1, 2};
constexpr std::uint8_t TriggerRows[] = {4, 5, 6, 7, 8, 9};
constexpr std::uint8_t MenuRows[] = {10, 11, 12, 13, 14, 15};
constexpr std::uint8_t StickRows[] = {16, 17, 18, 19, 20, 21, 22, 23};

// The outer array runs over the columns from left to right, the inner one over a column's sections
// from top to bottom.
constexpr std::array<std::array<Section, 2>, 2> Columns{{
    {{{"sec_face_buttons", FaceRows}, {"sec_triggers", TriggerRows}}},
    {{{"sec_dpad_menu", MenuRows}, {"sec_analog_sticks", StickRows}}},
}};

// How a choice button of the key-capture dialog looks.
struct ChoiceLook {
    float text_size;
    float min_width; // zero: as large as its text with the toolkit's padding
    float min_height;
    Colour fill;
    Colour outline;
};

constexpr ChoiceLook MouseLook{11.5f, 0.0f, 0.0f, Opaque(32, 45, 65), Opaque(70, 110, 160)};
constexpr ChoiceLook KeypadLook{11.5f, 72.0f, 26.0f, Opaque(45, 38, 55), Opaque(130, 90, 160)};
constexpr ChoiceLook DigitLook{12.0f, 28.0f, 24.0f, Opaque(30, 36, 48), Opaque(70, 85, 110)};

// The size of a choice button whose label measures `extent`.
ImVec2 ChoiceSize(ImVec2 extent, const ChoiceLook& look) {
    // The minimum wins over short labels: with a padding of 4, a keypad label 30 wide needs 38 and
    // gets 72, while one 80 wide gets 88.
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    return {std::max(look.min_width, extent.x + 2.0f * padding.x),
            std::max(look.min_height, extent.y + 2.0f * padding.y)};
}

// Draws one choice button, its label measuring `extent`; stores `name` in
// `chosen` when clicked.
void ChoiceButton(std::string_view label, ImVec2 extent, std::string_view name,
                  const ChoiceLook& look, std::string& chosen) {
    // The stored key name is also the widget's id, so it must be unique within its id scope; the
    // label can be translated freely.
    const ui::Response response =
        ui::Allocate(name, ChoiceSize(extent, look), ui::Sense::Click);
    ui::FillRect(response.rect, 5.0f, look.fill);
    ui::StrokeRect(response.rect, 5.0f, 1.0f, look.outline);
    ui::TextCentred(response.rect.Centre(), look.text_size, White, label, extent);
    if (response.clicked) {
        chosen.assign(name);
    }
}

// The key button of a row, as wide as its text needs but at least the
// minimum; true when clicked.
bool KeyButton(std::string_view text, bool capturing, ImVec2 position, float right) {
    const ImVec2 extent = ui::TextSize(KeyTextSize, text);
    // Ten points of room on either side of the text: a text 100 wide gives 120, raised to 145, and
    // one 140 wide gives 160.
    const float width = std::max(KeyButtonMinWidth, extent.x + 20.0f);
    // The button ends at `right` unless that would push it over the action text; then it starts at
    // `position.x` and runs past the edge. With `right` 250, width 145 and `position.x` 120, it
    // starts at 120, not 105.
    ImGui::SetCursorScreenPos({std::max(position.x, right - width), position.y});
    const ui::Response response =
        ui::Allocate("key", {width, KeyButtonHeight}, ui::Sense::Click);
    if (capturing) {
        // Brings the sine from -1..1 to 0..1, one pulse taking about 1.6 seconds; the fill's red
        // then moves between 160 and 210.
        const float p = 0.5f + 0.5f * std::sin(4.0f * static_cast<float>(ImGui::GetTime()));
        ui::FillRect(response.rect, 6.0f, Opaque(ui::Channel(160.0f + 50.0f * p), 45, 45));
        ui::StrokeRect(response.rect, 6.0f, 1.5f, Opaque(255, ui::Channel(200.0f + 55.0f * p), 80));
        ui::TextCentred(response.rect.Centre(), KeyTextSize, Opaque(255, 230, 120), text, extent);
        // The pulse depends on time alone, so the next frame has to be asked for even without
        // input.
        ui::RequestRepaint();
    } else {
        ui::FillRect(response.rect, 6.0f, Opaque(38, 42, 54));
        ui::StrokeRect(response.rect, 6.0f, 1.0f, ui::Premultiplied(25, 25, 25, 25));
        ui::TextCentred(response.rect.Centre(), KeyTextSize, White, text, extent);
    }
    return response.clicked;
}

// The display name of `row`'s binding: made again only when the binding
// changes, as every row shows its name every frame.
std::string_view ShownName(std::uint8_t row, std::string_view binding) {
    struct Shown {
        // Tells an entry never filled from one whose binding is empty; comparing the strings alone
        // would leave an empty binding without its display name.
        bool made = false;
        std::string binding;
        std::string name;
    };
    static std::array<Shown, PadControlCount> shown; // GUI thread only
    // `row` must be below PadControlCount, as nothing checks it here. The returned view points
    // into this entry and holds until the row's binding changes.
    Shown& entry = shown[row];
    if (!entry.made || entry.binding != binding) {
        entry.made = true;
        entry.binding = binding;
        entry.name = KeyDisplayName(binding);
    }
    return entry.name;
}

} // namespace

void binding_group_frame(std::string_view action, std::uint8_t row, std::string_view binding,
                         std::uint8_t capture_at_start, std::uint8_t& new_capture) {
    const bool capturing = capture_at_start == row;
    const std::string_view shown = capturing ? std::string_view{} : ShownName(row, binding);
    // Every row's button uses the id "key"; the row's scope keeps them apart.
    const ui::IdScope scope{ui::ScopedId(row)};
    ImGui::BeginGroup();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // Measured before the cursor moves, since the available width counts from the cursor.
    const float right = origin.x + ImGui::GetContentRegionAvail().x;
    // Glyph and action text centred on the key button's height.
    ImGui::SetCursorScreenPos({origin.x, origin.y + (KeyButtonHeight - 20.0f) * 0.5f});
    binding_glyph(static_cast<PadControl>(row));
    const ImVec2 label_extent = ui::TextSize(14.5f, action);
    ImGui::SetCursorScreenPos(
        {origin.x + 22.0f + 4.0f, origin.y + (KeyButtonHeight - label_extent.y) * 0.5f});
    const ui::Rect label = ui::Label(action, 14.5f, Opaque(240, 240, 245), label_extent);
    if (KeyButton(capturing ? CapturePrompt : shown, capturing,
                  {label.max.x + 8.0f, origin.y}, right)) {
        // Clicking the row being captured cancels; clicking another moves the capture there. With
        // row 3 capturing, row 3 gives NoCapture and row 7 gives 7.
        new_capture = capturing ? NoCapture : row;
    }
    ImGui::EndGroup();
}

void binding_columns(i18n::Language language, const config::KeyboardBindings& bindings,
                     std::uint8_t capture_at_start, std::uint8_t& new_capture) {
    ui::Columns columns{"binding_columns", static_cast<int>(Columns.size())};
    for (const auto& column : Columns) {
        columns.Next();
        for (std::size_t section = 0; section < column.size(); ++section) {
            if (section > 0) {
                ui::Space(SectionGap);
            }
            ui::Label(i18n::tr(language, column[section].heading), 14.5f, Opaque(255, 150, 150));
            for (const std::uint8_t row : column[section].rows) {
                binding_group_frame(i18n::tr(language, ActionLabelKeys[row]), row,
                                    bindings.*PadControlMembers[row], capture_at_start,
                                    new_capture);
            }
        }
    }
}

void binding_row_content(std::string_view label, PadControl, std::string_view key,
                         std::uint8_t& binding_capture, std::uint8_t index) {
    // One variable serves as both start value and result: the first is passed by value, so the
    // write on a click cannot disturb the comparison.
    binding_group_frame(label, index, key, binding_capture, binding_capture);
}

void key_bind_heading(PadControl control, std::string_view action) {
    binding_glyph(control);
    ui::NextInRow(4.0f);
    ui::Label(action, 16.0f, Opaque(255, 215, 100));
}

void mouse_button_row(i18n::Language language, std::string& chosen) {
    static constexpr KeyChoice Buttons[] = {
        {"mouse_left_btn", "leftbutton"},         {"mouse_right_btn", "rightbutton"},
        {"mouse_middle_btn", "middlebutton"},     {"mouse_side1_btn", "sidebuttonback"},
        {"mouse_side2_btn", "sidebuttonforward"}, {"mouse_wheel_up", "mousewheelup"},
        {"mouse_wheel_down", "mousewheeldown"},
    };
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    for (std::size_t i = 0; i < std::size(Buttons); ++i) {
        // The label is measured before placing, as the line break depends on its width. With the
        // previous button ending at 300, a gap of 8 and the edge at 400, a button 90 wide stays on
        // the line and one 95 wide wraps.
        const std::string_view label = i18n::tr(language, Buttons[i].label);
        const ImVec2 extent = ui::TextSize(MouseLook.text_size, label);
        // A button that would cross the window's edge starts the next line,
        // so every button stays in sight and clickable.
        if (i > 0 && ImGui::GetItemRectMax().x + gap + ChoiceSize(extent, MouseLook).x <= right) {
            ui::NextInRow(gap);
        }
        ChoiceButton(label, extent, Buttons[i].name, MouseLook, chosen);
    }
}

void keypad_row(std::span<const KeyChoice, 4> keys, std::string& chosen) {
    // One string serves all four buttons; each label is drawn before the next overwrites it.
    std::string label;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) {
            ui::NextInRow(ImGui::GetStyle().ItemSpacing.x);
        }
        label.assign("KP ").append(keys[i].label);
        ChoiceButton(label, ui::TextSize(KeypadLook.text_size, label), keys[i].name, KeypadLook,
                     chosen);
    }
}

void numpad_group(std::string& chosen) {
    // Each row starts on a new line because keypad_row does not continue the line for its first
    // key.
    for (const auto& row : NumpadRows) {
        keypad_row(row, chosen);
    }
}

void digit_row(std::string& chosen) {
    static constexpr std::string_view Digits[] = {"1", "2", "3", "4", "5",
                                                  "6", "7", "8", "9", "0"};
    for (std::size_t i = 0; i < std::size(Digits); ++i) {
        if (i > 0) {
            ui::NextInRow(ImGui::GetStyle().ItemSpacing.x);
        }
        // The digit is label, id and stored name at once; keypad digits differ by their "kp"
        // names.
        ChoiceButton(Digits[i], ui::TextSize(DigitLook.text_size, Digits[i]), Digits[i], DigitLook,
                     chosen);
    }
}

} // namespace Launcher::app
