/*
 * Joins the GUI frames to a Vulkan renderer. Init prepares the GUI context, the renderer and the
 * font texture, and raises the initialised flag last; SetTarget then supplies the scheduler,
 * without which Render records nothing. Render lets BuildFrame produce the windows and hands their
 * draw data to the renderer. ReleaseDevice drops the renderer but keeps the GUI context, so that a
 * later Init only rebuilds the device side.
 */
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <imgui.h>

#include "common/assert.h"
#include "shim/zyrn_overlay_frame.h"
#include "shim/zyrn_overlay_renderer.h"
#include "shim/zyrn_overlay_state.h"
#include "video_core/renderer_vulkan/vk_gui_renderer.h"

namespace ZyrnOverlay {

namespace overlay_renderer {

// The overlay's device side; guarded by the overlay mutex.
struct DeviceSide {
    std::unique_ptr<Vulkan::GuiRenderer> renderer;
    Vulkan::Scheduler* scheduler = nullptr;
    vk::Format format = vk::Format::eUndefined;
    // Its address is the atlas's texture id and is registered with the renderer, so it must not
    // move while either uses it.
    Vulkan::GuiTexture font;
};
DeviceSide g_device;

s64 SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The font atlas as a texture of the renderer, drawn through the atlas's id.
void RegisterFont() {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    Vulkan::GuiTexture& font = g_device.font;
    font.width = static_cast<u32>(width);
    font.height = static_cast<u32>(height);
    font.pixels.assign(pixels, pixels + std::size_t(width) * std::size_t(height) * 4);
    font.status = Vulkan::GuiTexture::Status::Create;
    g_device.renderer->Register(&font);
    atlas.SetTexID(&font);
}

} // namespace overlay_renderer

using namespace overlay_renderer;

void Init(const Vulkan::Instance& instance, vk::Format format, unsigned /*image_count*/) {
    OverlayState& state = State();
    std::scoped_lock lock{state.mutex};
    if (state.initialised.load()) {
        return;
    }
    // A context made before the device was released is kept.
    if (state.context == nullptr && !CreateGuiContext()) {
        std::printf("Overlay: ImGui Vulkan backend init failed\n");
        std::fflush(stdout);
        return;
    }
    ImGui::SetCurrentContext(state.context);
    g_device.renderer = Vulkan::GuiRenderer::Create(instance, format);
    if (!g_device.renderer) {
        std::printf("Overlay: ImGui Vulkan backend init failed\n");
        std::fflush(stdout);
        DestroyGuiContext();
        return;
    }
    g_device.format = format;
    RegisterFont();
    state.instance = &instance;
    // The release store pairs with the acquire load in Visible: a thread that sees true also sees
    // the setup above.
    state.initialised.store(true, std::memory_order_release);
    std::printf("Overlay: menu ready (Insert or R3+L2)\n");
    std::fflush(stdout);
}

void SetTarget(Vulkan::Scheduler& scheduler, vk::Format format) {
    std::scoped_lock lock{State().mutex};
    // The ticks the renderer fences its objects with are on this timeline.
    ASSERT_MSG(g_device.scheduler == nullptr || g_device.scheduler == &scheduler,
               "The overlay's scheduler changed while its device objects live");
    g_device.scheduler = &scheduler;
    g_device.format = format;
}

void Render(vk::CommandBuffer cmdbuf, vk::ImageView view, vk::Extent2D extent) {
    // The frame holds the overlay mutex until Render returns, so ReleaseDevice cannot destroy the
    // renderer while the draw data is being recorded.
    const BuiltFrame frame = BuildFrame(extent.width, extent.height, SteadyNanoseconds());
    // Without a scheduler the uses of the overlay's buffers could not be fenced.
    if (frame.draw_data == nullptr || !g_device.renderer || g_device.scheduler == nullptr) {
        return;
    }
    g_device.renderer->Record(cmdbuf, *g_device.scheduler, *frame.draw_data,
                              {view, extent, g_device.format});
}

void ReleaseDevice() {
    OverlayState& state = State();
    std::scoped_lock lock{state.mutex};
    // BuildFrame tests this flag again under the mutex, so a frame that passed Visible just before
    // still draws nothing.
    state.initialised.store(false);
    state.instance = nullptr;
    if (state.context != nullptr) {
        ImGui::SetCurrentContext(state.context);
        // The atlas outlives the renderer destroyed below and must not keep naming a texture
        // registered with it; RegisterFont sets the id again.
        ImGui::GetIO().Fonts->SetTexID(nullptr);
    }
    g_device.renderer.reset();
    // Cleared so that SetTarget accepts a different scheduler for the next device.
    g_device.scheduler = nullptr;
}

} // namespace ZyrnOverlay
