#include "app/gui_runner.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <dlfcn.h>
#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#endif

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "app/emoji_atlas.h"
#include "launcher_log.h"
#include "ui/interaction.h"
#include "ui/key_identity.h"
#include "ui/painter.h"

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


// The X11 calls an overlay window needs beyond SDL's, loaded at run time
// (as the keypad query does) so that the launcher still starts without X11.
class X11Calls {
public:
    X11Calls()
        : x11{::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL)},
          xext{::dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL)} {
        if (x11 != nullptr && xext != nullptr) {
            flush = reinterpret_cast<FlushDisplay>(::dlsym(x11, "XFlush"));
            set_hints = reinterpret_cast<SetWMHints>(::dlsym(x11, "XSetWMHints"));
            shape_rectangles =
                reinterpret_cast<ShapeRectangles>(::dlsym(xext, "XShapeCombineRectangles"));
        }
    }
    ~X11Calls() {
        if (xext != nullptr) {
            ::dlclose(xext);
        }
        if (x11 != nullptr) {
            ::dlclose(x11);
        }
    }
    X11Calls(const X11Calls&) = delete;
    X11Calls& operator=(const X11Calls&) = delete;

    bool Loaded() const { return flush && set_hints && shape_rectangles; }

    // The window never asks for the keyboard focus, so showing it leaves
    // the focus where it is (the game's window).
    void RefuseFocus(Display* display, ::Window window) const {
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = False;
        set_hints(display, window, &hints);
    }

    // An empty input region: pointer events go to the windows below.
    void PassPointerThrough(Display* display, ::Window window) const {
        // The input kind of region, replaced by an empty unsorted list.
        constexpr int InputRegion = 2;
        constexpr int SetRegion = 0;
        constexpr int UnsortedRectangles = 0;
        shape_rectangles(display, window, InputRegion, 0, 0, nullptr, 0, SetRegion, UnsortedRectangles);
        flush(display);
    }

private:
    using FlushDisplay = int (*)(Display*);
    using SetWMHints = int (*)(Display*, ::Window, XWMHints*);
    using ShapeRectangles = void (*)(Display*, ::Window, int, int, int, XRectangle*, int, int, int);

    void* x11;
    void* xext;
    FlushDisplay flush = nullptr;
    SetWMHints set_hints = nullptr;
    ShapeRectangles shape_rectangles = nullptr;
};

// The X11 display and window of an SDL window, when it is an X11 one.
std::optional<std::pair<Display*, ::Window>> X11Handles(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    return std::pair{info.info.x11.display, info.info.x11.window};
}

// One overlay window: its SDL window, a GL context sharing the main one's
// objects, and a toolkit context sharing the main one's font atlas.
struct Overlay {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    ImGuiContext* imgui = nullptr;
    int x = 0;
    int y = 0;
    bool shown = false; // in the current frame
    Uint64 last_frame = 0;
};

class Window final : public GuiContext {
public:
    Window(SDL_Window* window_, SDL_GLContext gl_) : window{window_}, gl{gl_} {}
    ~Window() override {
        for (auto& [id, overlay] : overlays) {
            Destroy(overlay);
        }
    }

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
        if (capture) {
            std::exchange(capture, nullptr)(ReadBackBuffer(width, height));
        }
    }

    // The current GL context's back buffer, top row first.
    static CapturedFrame ReadBackBuffer(int width, int height) {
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
        return frame;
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

    void ShowOverlay(std::string_view id, const OverlayWindow& description,
                     const std::function<void()>& content) override {
        auto found = overlays.find(id);
        if (found == overlays.end()) {
            std::optional<Overlay> created = Create(description);
            if (!created) {
                return;
            }
            found = overlays.emplace(std::string{id}, *created).first;
        }
        Overlay& overlay = found->second;
        overlay.shown = true;
        if (overlay.x != description.x || overlay.y != description.y) {
            SDL_SetWindowPosition(overlay.window, description.x, description.y);
            overlay.x = description.x;
            overlay.y = description.y;
        }
        Paint(overlay, description, content);
    }

    void CaptureOverlay(std::function<void(const CapturedFrame&)> done) override {
        overlay_capture = std::move(done);
    }

    // Closes the overlays the last frame did not show.
    void EndOverlayFrame() {
        for (auto it = overlays.begin(); it != overlays.end();) {
            if (!it->second.shown) {
                Destroy(it->second);
                it = overlays.erase(it);
            } else {
                it->second.shown = false;
                ++it;
            }
        }
    }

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
        ui::TextFonts text = BuildTextFonts(*io.Fonts, fonts);
        EmojiAtlas emoji{TranslationEmoji(), FindColourEmojiFont()};
        emoji.Reserve(*io.Fonts, io.FontDefault, FontSizePx);
        for (const auto& style : text.by_style) {
            for (const auto& [size, font] : style) {
                emoji.Reserve(*io.Fonts, font, size);
            }
        }
        io.Fonts->Build();
        emoji.Paint(*io.Fonts);
        ui::SetTextFonts(std::move(text));
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    static constexpr float FontSizePx = 16.0f;
    bool open = true;

private:
    std::optional<Overlay> Create(const OverlayWindow& description) {
        const auto handles = X11Handles(window);
        if (!handles || !x11.Loaded()) {
            return std::nullopt;
        }
        SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
        Overlay overlay;
        overlay.window = SDL_CreateWindow(
            description.title.c_str(), description.x, description.y, description.width,
            description.height,
            SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_HIDDEN);
        overlay.gl = overlay.window != nullptr ? SDL_GL_CreateContext(overlay.window) : nullptr;
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
        if (overlay.gl == nullptr) {
            SDL_ResetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN);
            launcher_log::write_log_line(
                "ERROR", fmt::format("Trophy overlay window could not open: {}", SDL_GetError()));
            if (overlay.window != nullptr) {
                SDL_DestroyWindow(overlay.window);
            }
            SDL_GL_MakeCurrent(window, gl);
            return std::nullopt;
        }
        // Shown only once it takes neither the focus nor the pointer.
        const auto own = X11Handles(overlay.window);
        if (own) {
            x11.RefuseFocus(own->first, own->second);
            x11.PassPointerThrough(own->first, own->second);
        }
        SDL_ShowWindow(overlay.window);
        // A reparenting window manager may not look for an input region when
        // it takes the window on, and its frame then catches the pointer; it
        // copies one set once the window is its own (showing returns once
        // the window is mapped, so by then it is).
        if (own) {
            x11.PassPointerThrough(own->first, own->second);
        }
        SDL_ResetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN);
        overlay.x = description.x;
        overlay.y = description.y;
        ImGuiContext* main = ImGui::GetCurrentContext();
        ImFont* font = ImGui::GetIO().FontDefault;
        overlay.imgui = ImGui::CreateContext(ImGui::GetIO().Fonts);
        ImGui::SetCurrentContext(overlay.imgui);
        ImGui::GetIO().IniFilename = nullptr;
        // Else the toolkit takes the atlas's first font, a family's of its own.
        ImGui::GetIO().FontDefault = font;
        ImGui_ImplOpenGL3_Init("#version 150");
        ImGui::SetCurrentContext(main);
        SDL_GL_MakeCurrent(window, gl);
        return overlay;
    }

    // One frame of the overlay in its own contexts, then back to the main
    // window's.
    void Paint(Overlay& overlay, const OverlayWindow& description,
               const std::function<void()>& content) {
        ImGuiContext* main = ImGui::GetCurrentContext();
        const ImGuiStyle style = ImGui::GetStyle();
        SDL_GL_MakeCurrent(overlay.window, overlay.gl);
        ImGui::SetCurrentContext(overlay.imgui);
        ImGui::GetStyle() = style;
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {static_cast<float>(description.width), static_cast<float>(description.height)};
        const Uint64 now = SDL_GetPerformanceCounter();
        io.DeltaTime = overlay.last_frame == 0
                           ? 1.0f / 60.0f
                           : std::max(static_cast<float>(now - overlay.last_frame) /
                                          static_cast<float>(SDL_GetPerformanceFrequency()),
                                      1e-4f);
        overlay.last_frame = now;
        // The renderer makes a font texture of its own on its first frame;
        // the shared atlas keeps pointing at the main window's.
        const ImTextureID fonts = io.Fonts->TexID;
        ImGui_ImplOpenGL3_NewFrame();
        io.Fonts->SetTexID(fonts);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("##overlay", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar(2);
        content();
        ImGui::End();
        ImGui::Render();
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(overlay.window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (overlay_capture) {
            std::exchange(overlay_capture, nullptr)(ReadBackBuffer(width, height));
        }
        SDL_GL_SwapWindow(overlay.window);
        ImGui::SetCurrentContext(main);
        SDL_GL_MakeCurrent(window, gl);
    }

    void Destroy(Overlay& overlay) {
        ImGuiContext* main = ImGui::GetCurrentContext();
        SDL_GL_MakeCurrent(overlay.window, overlay.gl);
        ImGui::SetCurrentContext(overlay.imgui);
        const ImTextureID fonts = ImGui::GetIO().Fonts->TexID;
        ImGui_ImplOpenGL3_Shutdown();
        ImGui::GetIO().Fonts->SetTexID(fonts);
        ImGui::DestroyContext(overlay.imgui);
        ImGui::SetCurrentContext(main);
        SDL_GL_DeleteContext(overlay.gl);
        SDL_DestroyWindow(overlay.window);
        SDL_GL_MakeCurrent(window, gl);
    }

    SDL_Window* window;
    SDL_GLContext gl;
    X11Calls x11;
    std::map<std::string, Overlay, std::less<>> overlays;
    std::function<void(const CapturedFrame&)> overlay_capture;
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
    // Without a display SDL falls back to drivers that show nothing: a
    // window there would run unseen and never be closed.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::string_view{driver} == "offscreen" ||
        std::string_view{driver} == "dummy") {
        std::string error = fmt::format(
            "Pencere açılamadı: no display to show the window on (SDL video driver \"{}\")",
            driver == nullptr ? "" : driver);
        SDL_Quit();
        return error;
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
        Window context{window, gl};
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
            context.EndOverlayFrame();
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
    // The text fonts belong to the atlas that goes with the context.
    ui::SetTextFonts({});
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return std::nullopt;
}

} // namespace Launcher::app
