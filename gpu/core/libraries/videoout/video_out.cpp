#include "core/libraries/videoout/video_out.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/driver.h"
#include "core/loader/symbols_resolver.h"
#include "core/platform.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::VideoOut {
namespace {

std::unique_ptr<VideoOutDriver> g_driver;

} // namespace

VideoOutDriver* Driver() {
    return g_driver.get();
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    g_driver.reset();
    g_driver = std::make_unique<VideoOutDriver>(1920, 1080);
    constexpr const char* Library = "libSceVideoOut";
    const auto add = [&](const char* nid, auto* function) {
        sym->AddSymbol(nid, Library, Library, Core::Loader::SymbolType::Function,
                       reinterpret_cast<u64>(function));
    };
    add("Up36PTk687E", sceVideoOutOpen);
    add("OcQybQejHEY", sceVideoOutGetBufferLabelAddress);
    add("uquVH4-Du78", sceVideoOutClose);
}

s32 sceVideoOutOpen(s32, s32, s32 index, const void*) {
    LOG_INFO(Lib_VideoOut, "called");
    if (index != 0) {
        LOG_ERROR(Lib_VideoOut, "Index != 0");
        return VideoOutError::InvalidValue;
    }
    const s32 handle = g_driver->Open(nullptr);
    if (handle < 0) {
        LOG_ERROR(Lib_VideoOut, "All available handles are open");
    }
    return handle;
}

s32 sceVideoOutClose(s32 handle) {
    g_driver->Close(handle);
    return 0;
}

s32 sceVideoOutSubmitEopFlip(s32 handle, u32 buffer_index, u32, s64 flip_arg, void**) {
    VideoOutPort* port = g_driver != nullptr ? g_driver->GetPort(handle) : nullptr;
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    using Platform::InterruptId;
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOneShot(
        InterruptId::GfxFlip, [port, buffer_index, flip_arg](InterruptId raised) {
            ASSERT_MSG(raised == InterruptId::GfxFlip, "An unexpected IRQ occured");
            // A flip whose label the GPU did not set, or a refused one, is dropped.
            const u64 label = buffer_index < BufferLabelCount
                                  ? std::atomic_ref{port->labels[buffer_index]}.load()
                                  : 0;
            if (label != 1 ||
                !g_driver->SubmitFlip(port, static_cast<s32>(buffer_index), flip_arg, true)) {
                LOG_ERROR(Lib_VideoOut, "End-of-pipe flip of buffer {} dropped", buffer_index);
            }
        });
    return 0;
}

s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_addr) {
    if (label_addr == nullptr) {
        return VideoOutError::InvalidAddress;
    }
    VideoOutPort* port = g_driver != nullptr ? g_driver->GetPort(handle) : nullptr;
    if (port == nullptr) {
        return VideoOutError::InvalidHandle;
    }
    *label_addr = reinterpret_cast<u64>(port->labels.data());
    return BufferLabelCount;
}

} // namespace Libraries::VideoOut
