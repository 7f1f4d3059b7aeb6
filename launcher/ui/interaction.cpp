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
    ImGui::PushID(id.data(), id.data() + id.size());
    Response response;
    if (sense == Sense::Click) {
        response.clicked = ImGui::InvisibleButton("##widget", size);
        response.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    } else {
        ImGui::Dummy(size);
    }
    response.id = ImGui::GetID("##widget");
    ImGui::PopID();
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
