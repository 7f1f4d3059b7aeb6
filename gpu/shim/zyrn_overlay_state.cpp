#include <imgui.h>

#include "shim/zyrn_overlay_state.h"

namespace ZyrnOverlay {

namespace overlay_state {

// Built when the library loads, before any thread can reach the overlay.
OverlayState g_state;

} // namespace overlay_state

OverlayState::~OverlayState() {
    if (context != nullptr) {
        ImGui::DestroyContext(context);
    }
}

OverlayState& State() {
    return overlay_state::g_state;
}

} // namespace ZyrnOverlay
