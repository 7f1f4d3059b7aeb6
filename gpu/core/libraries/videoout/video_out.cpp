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

s32 VideoOutDriver::Open() {
    std::scoped_lock lock{state_lock};
    if (is_open) {
        return VideoOutError::AlreadyOpen;
    }
    is_open = true;
    if (!attached && liverpool) {
        liverpool->AttachVideoOut(&main_port);
        attached = true;
    }
    return MainPortHandle;
}

void VideoOutDriver::Close(s32 handle) {
    std::scoped_lock lock{state_lock};
    if (handle == MainPortHandle) {
        is_open = false;
    }
}

VideoOutPort* VideoOutDriver::GetPort(s32 handle) {
    return handle == MainPortHandle ? &main_port : nullptr;
}

bool VideoOutDriver::SubmitEopFlip(VideoOutPort* port, u32 buffer_index, s64 flip_arg) {
    {
        std::scoped_lock lock{port->port_mutex};
        // The labels are guest memory that the GPU sets and the game polls.
        if (buffer_index >= BufferLabelCount ||
            std::atomic_ref{port->buffer_labels[buffer_index]}.load(std::memory_order_acquire) !=
                1) {
            return false;
        }
        // The buffer shown until now leaves the screen.
        if (current_buffer >= 0 && current_buffer != static_cast<s32>(buffer_index)) {
            std::atomic_ref{port->buffer_labels[current_buffer]}.store(0,
                                                                       std::memory_order_release);
        }
        current_buffer = static_cast<s32>(buffer_index);
        recent_flips[flip_count % KeptFlips] = {buffer_index, flip_arg};
        ++flip_count;
    }
    port->label_cv.notify_all();
    return true;
}

u64 VideoOutDriver::FlipCount() {
    std::scoped_lock lock{main_port.port_mutex};
    return flip_count;
}

std::vector<FlipRecord> VideoOutDriver::RecentFlips() {
    std::scoped_lock lock{main_port.port_mutex};
    std::vector<FlipRecord> flips;
    for (u64 n = flip_count - std::min(flip_count, KeptFlips); n < flip_count; ++n) {
        flips.push_back(recent_flips[n % KeptFlips]);
    }
    return flips;
}

VideoOutDriver* Driver() {
    return g_driver.get();
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    g_driver = std::make_unique<VideoOutDriver>();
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
    const s32 handle = g_driver->Open();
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
        return VideoOutError::UnknownHandle;
    }
    using Platform::InterruptId;
    Common::Singleton<Platform::IrqController>::Instance()->RegisterOneShot(
        InterruptId::GfxFlip, [port, buffer_index, flip_arg](InterruptId raised) {
            ASSERT_MSG(raised == InterruptId::GfxFlip, "An unexpected IRQ occured");
            // A flip whose label the GPU did not set is dropped.
            if (!g_driver->SubmitEopFlip(port, buffer_index, flip_arg)) {
                LOG_ERROR(Lib_VideoOut, "End-of-pipe flip of buffer {} dropped", buffer_index);
            }
        });
    return 0;
}

s32 sceVideoOutGetBufferLabelAddress(s32 handle, u64* label_addr) {
    if (label_addr == nullptr) {
        return VideoOutError::NullAddress;
    }
    VideoOutPort* port = g_driver != nullptr ? g_driver->GetPort(handle) : nullptr;
    if (port == nullptr) {
        return VideoOutError::UnknownHandle;
    }
    *label_addr = reinterpret_cast<u64>(port->buffer_labels.data());
    return BufferLabelCount;
}

} // namespace Libraries::VideoOut
