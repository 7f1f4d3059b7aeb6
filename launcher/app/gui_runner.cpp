#include "app/gui_runner.h"

#include <algorithm>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#endif

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <fmt/format.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "app/emoji_atlas.h"
#include "ui/interaction.h"
#include "ui/key_identity.h"

namespace Launcher::app {

namespace {

class GlTexture final : public Texture {
public:
    GlTexture(GLuint id_, std::uint32_t width_, std::uint32_t height_)
        : id{id_}, width{width_}, height{height_} {}
    ~GlTexture() override { glDeleteTextures(1, &id); }
    void* Id() const override { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }
    std::uint32_t Width() const override { return width; }
    std::uint32_t Height() const override { return height; }

private:
    GLuint id;
    std::uint32_t width;
    std::uint32_t height;
};

class Window final : public GuiContext {
public:
    explicit Window(SDL_Window* window_) : window{window_} {}

    void SetFullscreen(bool on) override {
        SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }

    void SetAlwaysOnTop(bool on) override {
        SDL_SetWindowAlwaysOnTop(window, on ? SDL_TRUE : SDL_FALSE);
    }

    std::pair<int, int> MonitorSize() const override {
        SDL_DisplayMode mode{};
        const int display = SDL_GetWindowDisplayIndex(window);
        if (display < 0 || SDL_GetDesktopDisplayMode(display, &mode) != 0) {
            return {0, 0};
        }
        return {mode.w, mode.h};
    }

    std::span<const ui::InputEvent> FrameEvents() const override { return events; }

    // Keeps the frame's key, button and wheel events.
    void Record(const SDL_Event& event) {
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            events.push_back({.kind = ui::InputEvent::Kind::Key,
                              .pressed = event.type == SDL_KEYDOWN,
                              .repeat = event.key.repeat != 0,
                              .key = ui::FoldKeypadKey(event.key.keysym.sym,
                                                       (event.key.keysym.mod & KMOD_NUM) != 0)});
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            events.push_back({.kind = ui::InputEvent::Kind::Button,
                              .pressed = event.type == SDL_MOUSEBUTTONDOWN,
                              .button = event.button.button});
            break;
        case SDL_MOUSEWHEEL: {
            const float direction = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            events.push_back(
                {.kind = ui::InputEvent::Kind::Wheel,
                 .wheel_x = direction * static_cast<float>(event.wheel.x) * ui::WheelNotchPoints,
                 .wheel_y = direction * static_cast<float>(event.wheel.y) * ui::WheelNotchPoints});
            break;
        }
        default:
            break;
        }
    }

    // Starts the next frame's list (keeping its memory).
    void ClearEvents() { events.clear(); }

    void CaptureFrame(std::function<void(const CapturedFrame&)> done) override {
        capture = std::move(done);
    }

    // Reads the painted back buffer for a capture asked for in this frame.
    void FinishCapture(int width, int height) {
        if (!capture) {
            return;
        }
        CapturedFrame frame{width, height,
                            std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, frame.rgba.data());
        // GL's rows start at the bottom.
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        for (int y = 0; y < height / 2; ++y) {
            std::swap_ranges(frame.rgba.begin() + y * row, frame.rgba.begin() + (y + 1) * row,
                             frame.rgba.begin() + (height - 1 - y) * row);
        }
        std::exchange(capture, nullptr)(frame);
    }

    std::unique_ptr<Texture> CreateTexture(std::string_view, std::uint32_t width,
                                           std::uint32_t height,
                                           std::span<const std::uint8_t> rgba) override {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                     static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return std::make_unique<GlTexture>(id, width, height);
    }

    void SetFonts(FontDefinitions definitions) override {
        pending_fonts = std::move(definitions);
    }

    ImFont* Family(std::string_view name) const override {
        const auto font = families.find(name);
        return font == families.end() ? nullptr : font->second;
    }

    void Close() override { open = false; }

    BytesImageLoader& Images() override { return images; }

    // Rebuilds the atlas when new definitions wait; between frames only.
    void ApplyFonts() {
        if (!pending_fonts) {
            return;
        }
        fonts = std::move(*pending_fonts);
        pending_fonts.reset();
        ImGuiIO& io = ImGui::GetIO();
        io.Fonts->Clear();
        families = BuildFontFamilies(*io.Fonts, fonts, FontSizePx);
        io.FontDefault = Family(ProportionalFamily);
        EmojiAtlas emoji{TranslationEmoji(), FindColourEmojiFont()};
        emoji.Reserve(*io.Fonts, io.FontDefault, FontSizePx);
        io.Fonts->Build();
        emoji.Paint(*io.Fonts);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    static constexpr float FontSizePx = 16.0f;
    bool open = true;

private:
    SDL_Window* window;
    std::function<void(const CapturedFrame&)> capture;
    std::vector<ui::InputEvent> events; // of the frame being described
    std::optional<FontDefinitions> pending_fonts;
    FontDefinitions fonts; // the atlas reads its font bytes from here
    std::map<std::string, ImFont*, std::less<>> families;
    BytesImageLoader images;
};

void SetIcon(SDL_Window* window, const WindowOptions& options) {
    if (!options.icon_rgba) {
        return;
    }
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(options.icon_rgba->data()), options.icon_width,
        options.icon_height, 32, options.icon_width * 4, SDL_PIXELFORMAT_ABGR8888);
    if (icon != nullptr) {
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }
}

// The OpenGL driver is unloaded when the window closes, before the leak check
// at exit: what it keeps in its own globals would then be reported as leaked.
// Address-sanitizer builds keep every library loaded now (the driver among
// them) to the end instead.
void KeepDriverLoadedForLeakCheck() {
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                ::dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            }
            return 0;
        },
        nullptr);
#endif
}

// Longest wait for input between frames.
constexpr int IdleFrameMs = 250;

} // namespace

std::optional<std::string> RunGui(const WindowOptions& options, const AppFactory& factory) {
    // SDL2 takes the X11 class from this hint's name for the window.
    SDL_setenv("SDL_VIDEO_X11_WMCLASS", options.app_id.c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return fmt::format("Pencere açılamadı: {}", SDL_GetError());
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI |
                         (options.resizable ? SDL_WINDOW_RESIZABLE : 0);
    SDL_Window* window =
        SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         options.width, options.height, flags);
    SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
    if (gl == nullptr) {
        std::string error = fmt::format("Pencere açılamadı: {}", SDL_GetError());
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        return error;
    }
    KeepDriverLoadedForLeakCheck();
    SDL_SetWindowMinimumSize(window, options.min_width, options.min_height);
    SetIcon(window, options);
    SDL_GL_MakeCurrent(window, gl);
    SDL_GL_SetSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 150");

    {
        Window context{window};
        context.SetFonts(FontDefinitions::Default());
        std::unique_ptr<GuiApp> app = factory(context);
        const auto handle = [&context](const SDL_Event& event) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            context.Record(event);
            if (event.type == SDL_QUIT ||
                (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
                context.open = false;
            }
        };
        // The first frames lay the window out; later ones come with input,
        // a window event or a repaint request (or after a quiet while, so
        // that finished jobs are seen).
        int layout_frames = 2;
        bool repaint = true;
        while (context.open) {
            context.ClearEvents();
            SDL_Event event;
            if (!repaint && SDL_WaitEventTimeout(&event, IdleFrameMs) == 1) {
                handle(event);
            }
            while (SDL_PollEvent(&event)) {
                handle(event);
            }
            context.ApplyFonts();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplSDL2_NewFrame();
            ImGui::NewFrame();
            app->Update(context);
            ImGui::Render();
            int width = 0;
            int height = 0;
            SDL_GL_GetDrawableSize(window, &width, &height);
            glViewport(0, 0, width, height);
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            context.FinishCapture(width, height);
            SDL_GL_SwapWindow(window);
            repaint = ui::TakeRepaintRequest() || --layout_frames > 0;
        }
        // The application's textures and the pictures go while the GL
        // context still exists (the context object is left first).
        app.reset();
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return std::nullopt;
}

} // namespace Launcher::app
