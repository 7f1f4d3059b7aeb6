#include "shim/zyrngpu.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <SDL.h>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "common/thread.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/videoout/video_out.h"
#include "core/loader/symbols_resolver.h"
#include "shim/window.h"
#include "shim/zyrn_settings.h"

namespace {

constexpr const char* DefaultWindowTitle = "Skarvald III";
constexpr const char* UnknownSerial = "UNKNOWN";
constexpr u32 WindowPollMs = 2;

// The window start handshake: the window thread sets the flag and publishes
// g_window under the lock before it wakes the waiter.
std::mutex g_window_lock;
std::condition_variable g_window_ready_signal;
bool g_window_ready = false;

struct WindowArguments {
    std::string title;
    s32 width;
    s32 height;
};

[[noreturn]] void WindowThread(WindowArguments arguments) {
    Common::SetCurrentThreadName("zyrn:window");
    // Never destroyed: the process ends from this thread while other threads
    // may still use the window.
    auto* window =
        new Frontend::WindowSDL(arguments.width, arguments.height, arguments.title.c_str());
    {
        std::scoped_lock lock{g_window_lock};
        g_window_ready = true;
        g_window.store(window);
    }
    g_window_ready_signal.notify_all();
    while (window->PollEvents()) {
        SDL_Delay(WindowPollMs);
    }
    LOG_INFO(Frontend, "Window closed by user");
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

extern "C" s32 zyrngpu_init(const zyrngpu_init_info* info) {
    ZyrnSettings::Load();
    Libraries::Kernel::g_compiled_sdk_version = info->sdk_version;
    if (info->user_dir != nullptr) {
        ::setenv("ZYRN_GPU_USER_DIR", info->user_dir, 0);
    }

    auto* game = Common::Singleton<Common::ElfInfo>::Instance();
    game->initialized = true;
    game->serial = info->serial != nullptr ? info->serial : UnknownSerial;
    game->title = info->title != nullptr ? info->title : "";
    game->compiled_sdk_version = info->sdk_version;
    game->psf_attributes = info->psf_attributes;

    WindowArguments arguments{info->title != nullptr ? info->title : DefaultWindowTitle,
                              info->width, info->height};
    std::thread{WindowThread, std::move(arguments)}.detach();
    {
        std::unique_lock lock{g_window_lock};
        g_window_ready_signal.wait(lock, [] { return g_window_ready; });
    }
    // The graphics driver creates the command processor and the presenter
    // that video out relies on.
    Core::Loader::SymbolsResolver resolver;
    Libraries::GnmDriver::RegisterLib(&resolver);
    Libraries::VideoOut::RegisterLib(&resolver);
    return 0;
}

extern "C" void zyrngpu_register_kernel() {
    Libraries::Kernel::StartKernelService();
    // Registration only appends to the one table; the handle carries nothing.
    Core::Loader::SymbolsResolver resolver;
    Libraries::Kernel::RegisterEventQueue(&resolver);
}

extern "C" void* zyrngpu_resolve(const char* name) {
    return reinterpret_cast<void*>(Core::Loader::Resolve(name));
}

extern "C" u32 zyrngpu_symbol_count() {
    return static_cast<u32>(Core::Loader::Symbols().size());
}
