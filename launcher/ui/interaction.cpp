/*
 * Derives widget ids, lays out and senses widgets under them, and runs boolean animations. An id
 * mixes the top of the window's id stack with the key's bytes, so one key gives different ids
 * under different scopes. Two pieces of state outlive a call: the ramps, keyed by id, and the
 * repaint flag. AnimateBool advances a ramp by the time since its last call and raises the flag
 * until the target is reached; TakeRepaintRequest reads and clears it.
 */
#include "ui/interaction.h"

#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <cstring>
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

// The id of `bytes` under `seed`: a multiply-xor mix over whole words, never
// 0 (the toolkit's "no id").
ImGuiID MixId(ImGuiID seed, std::string_view bytes) {
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ull;
    // The length is part of the start value, so keys that differ only in trailing zero bytes stay
    // apart although the tail below is padded with zeros.
    std::uint64_t hash = (std::uint64_t{seed} << 32 | bytes.size()) * Multiplier;
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    const auto mix = [&hash](std::uint64_t word) {
        hash = (hash ^ word) * Multiplier;
        hash ^= hash >> 29;
    };
    for (; left >= 8; at += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        mix(word);
    }
    if (left > 0) {
        std::uint64_t word = 0;
        // One to seven bytes remain here: an 11-byte key mixes one whole word, then its last 3
        // bytes.
        std::memcpy(&word, at, left);
        mix(word);
    }
    // The cast keeps only the low 32 bits, so the high half is folded into them first.
    hash ^= hash >> 32;
    const auto id = static_cast<ImGuiID>(hash);
    return id != 0 ? id : 1;
}

ImGuiID ScopeSeed() {
    return ImGui::GetCurrentWindow()->IDStack.back();
}

// Keeps a widget's id apart from the scope the same key pushes.
constexpr ImGuiID WidgetSalt = 0x5EED1D5Au;

} // namespace

Response Allocate(std::string_view id, ImVec2 size, Sense sense) {
    ImGuiWindow& window = *ImGui::GetCurrentWindow();
    Response response;
    response.id = MixId(window.IDStack.back() ^ WidgetSalt, id);
    // Comes before the clipping test, so a held widget stays the active one while it is scrolled
    // out of view.
    ImGui::KeepAliveID(response.id);
    if (sense == Sense::Click) {
        // The toolkit's invisible button under a ready id.
        if (!window.SkipItems) {
            // Negative sizes reach to the region's edge, as the toolkit's do.
            const ImVec2 extent = size.x >= 0.0f && size.y >= 0.0f
                                      ? size
                                      : ImGui::CalcItemSize(size, 0.0f, 0.0f);
            const ImVec2 at = window.DC.CursorPos;
            const ImRect bb{at, {at.x + extent.x, at.y + extent.y}};
            ImGui::ItemSize(extent);
            // A clipped widget has taken its space by now but skips the button logic, so `clicked`
            // stays false.
            if (ImGui::ItemAdd(bb, response.id)) {
                bool hovered = false;
                bool held = false;
                response.clicked = ImGui::ButtonBehavior(bb, response.id, &hovered, &held);
            }
        }
        // An item can also be active through the keyboard, hence the mouse button test.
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
        // A call 0.016 s after the last moves the ramp by 0.16, say from 0.5 to 0.66. The clamp
        // ends it on exactly 0 or 1, which the comparisons with `target` rely on.
        ramp.value = value ? std::min(1.0f, ramp.value + step) : std::max(0.0f, ramp.value - step);
    }
    // Updated at rest too; otherwise the first step after a flip would count the whole idle time
    // and jump to the end.
    ramp.time = now;
    if (ramp.value != target) {
        RequestRepaint();
    }
    return ramp.value;
}

ImGuiID SubId(ImGuiID base, std::string_view salt) {
    return MixId(base, salt);
}

ImGuiID ScopedId(std::string_view key) {
    return MixId(ScopeSeed(), key);
}

// Hashes the address, not what it points to, so the id lasts only while the object stays in place.
ImGuiID ScopedId(const void* key) {
    const auto address = std::bit_cast<std::uintptr_t>(key);
    return MixId(ScopeSeed(), {reinterpret_cast<const char*>(&address), sizeof address});
}

ImGuiID ScopedId(int key) {
    return MixId(ScopeSeed(), {reinterpret_cast<const char*>(&key), sizeof key});
}

IdScope::IdScope(ImGuiID id) {
    ImGui::PushOverrideID(id);
}

IdScope::~IdScope() {
    ImGui::PopID();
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
