#include "ui/interaction.h"

#include <imgui_internal.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace Launcher::ui {

namespace {

struct Ramp {
    float value;
    double time; // the toolkit's time of the last step
};

// The animation memory of the toolkit context that last used it; a new
// context or a restarted clock starts it afresh. GUI thread only.
struct AnimationMemory {
    ImGuiContext* context = nullptr;
    double last_time = 0.0;
    std::unordered_map<ImGuiID, Ramp> ramps;
};

AnimationMemory& Memory() {
    static AnimationMemory memory;
    const double now = ImGui::GetTime();
    if (memory.context != ImGui::GetCurrentContext() || now < memory.last_time) {
        memory.context = ImGui::GetCurrentContext();
        memory.ramps.clear();
    }
    memory.last_time = now;
    return memory;
}

bool repaint_requested = false; // GUI thread only

} // namespace

Response Allocate(std::string_view id, ImVec2 size, Sense sense) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    Response response;
    // The id that pushing `id` and naming the item "##widget" gives, hashed
    // without going through the id stack: every widget of every frame comes
    // here.
    response.id =
        ImHashStr("##widget", 0, ImHashStr(id.data(), id.size(), window.IDStack.back()));
    ImGui::KeepAliveID(response.id);
    if (sense == Sense::Click) {
        // The toolkit's invisible button under a ready id.
        if (!window.SkipItems) {
            const ImVec2 extent = ImGui::CalcItemSize(size, 0.0f, 0.0f);
            const ImVec2 at = window.DC.CursorPos;
            const ImRect bb{at, {at.x + extent.x, at.y + extent.y}};
            ImGui::ItemSize(extent);
            if (ImGui::ItemAdd(bb, response.id)) {
                bool hovered = false;
                bool held = false;
                response.clicked = ImGui::ButtonBehavior(bb, response.id, &hovered, &held);
            }
        }
        response.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    } else {
        ImGui::Dummy(size);
    }
    response.rect = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    response.hovered = ImGui::IsItemHovered();
    if (response.hovered && sense == Sense::Click) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return response;
}

float AnimateBool(ImGuiID id, bool value) {
    AnimationMemory& memory = Memory();
    const float target = value ? 1.0f : 0.0f;
    const double now = ImGui::GetTime();
    const auto [entry, inserted] = memory.ramps.try_emplace(id, Ramp{target, now});
    Ramp& ramp = entry->second;
    if (!inserted && ramp.value != target) {
        const float step = static_cast<float>(now - ramp.time) / AnimationTime;
        ramp.value = value ? std::min(1.0f, ramp.value + step) : std::max(0.0f, ramp.value - step);
    }
    ramp.time = now;
    if (ramp.value != target) {
        RequestRepaint();
    }
    return ramp.value;
}

ImGuiID SubId(ImGuiID base, std::string_view salt) {
    return ImHashStr(salt.data(), salt.size(), base);
}

void Space(float amount) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + amount);
}

void RequestRepaint() {
    repaint_requested = true;
}

bool TakeRepaintRequest() {
    return std::exchange(repaint_requested, false);
}

} // namespace Launcher::ui
