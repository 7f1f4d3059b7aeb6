/*
 * Draws the content of the key-bind dialog from top to bottom and gathers the clicks in one
 * KeyBindChoice owned by the caller. The mouse, keypad and digit rows all write to the same
 * choice.key, while the cancel button only raises choice.cancelled. No binding is changed here;
 * that is left to whoever reads the choice.
 */
#include "app/key_bind_dialog.h"

#include <imgui.h>

#include "app/binding_editor.h"
#include "app/plain_button.h"
#include "ui/interaction.h"
#include "ui/layout.h"

namespace Launcher::app {

namespace {

using ui::Opaque;

const ButtonLook CancelLook{.text = Opaque(255, 255, 255),
                            .fill = Opaque(70, 25, 25),
                            .stroke_width = 1.0f,
                            .stroke = Opaque(170, 60, 60),
                            .text_size = 12.0f,
                            .min_size = {120.0f, 30.0f}};

} // namespace

// The bounds check lets any byte be passed: one past the last entry falls back to entry 0.
std::string_view KeyBindActionKey(std::uint8_t capture) {
    return capture < ActionLabelKeys.size() ? ActionLabelKeys[capture] : ActionLabelKeys[0];
}

void key_bind_content(i18n::Language language, PadControl control, std::string_view action,
                      KeyBindChoice& choice) {
    // Must be matched by the PopStyleVar at the end, so an early return in between would unbalance
    // ImGui's style stack.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {8.0f, 8.0f});
    key_bind_heading(control, action);
    ui::WrappedLabel(i18n::tr(language, "key_bind_modal_desc"), 12.0f, Opaque(200, 205, 220));
    ImGui::Separator();
    ui::Label(i18n::tr(language, "sec_mouse_bindings"), 13.0f, Opaque(140, 210, 255));
    mouse_button_row(language, choice.key);
    ui::Space(4.0f);
    ImGui::Separator();
    ui::Label(i18n::tr(language, "sec_numpad_bindings"), 13.0f, Opaque(255, 180, 100));
    numpad_group(choice.key);
    ui::Space(4.0f);
    ui::Label(i18n::tr(language, "sec_digits_bindings"), 12.0f, Opaque(180, 210, 230));
    digit_row(choice.key);
    ui::Space(6.0f);
    ImGui::Separator();
    std::string cancel{"❌ "};
    cancel.append(i18n::tr(language, "cancel_btn"));
    // With |= the button is drawn even if cancelled is already true, and an earlier true is kept.
    choice.cancelled |= look_button("key_bind_cancel", cancel, CancelLook);
    ImGui::PopStyleVar();
}

} // namespace Launcher::app
