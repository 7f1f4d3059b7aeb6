/*
 * Prepares what an effect needs before creation and serves the calls that follow. Control runs
 * from the capability check to the layer's device, then to a back end built in zeroed scratch
 * memory, whose creation entry a watch then replaces with a forwarding hook. The hook is a plain
 * function pointer with no room for state, so it reaches the original entry and the caller's flag
 * through two globals. One mutex held for the watch's whole life guards both. Locking failures are
 * turned into return values here, because exceptions must not cross the C interface.
 */
#include "video_core/renderer_vulkan/ffx_portable/portable_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video_core/renderer_vulkan/ffx/ffx_backend.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_loader.h"
#include "video_core/renderer_vulkan/ffx_portable/portable_results.h"

namespace Vulkan::FfxPortable {
namespace {

constexpr std::size_t ScratchAlignment = 32;
// One context's scratch is a few kilobytes; an answer this large is a
// broken back end, and zeroing it would touch that much memory.
constexpr std::size_t MaxScratchBytes = 64_MiB;
constexpr u32 InterfaceVersion = 1;

using CreateEntry = Ffx::Status (*)(Ffx::Backend*, Ffx::Effect, u32*);

std::mutex creation_mutex;
// Guarded by creation_mutex while a watch lives. The original entry stays
// set afterwards: the layer keeps the hooked entry in its copy of the back end.
CreateEntry watched_original = nullptr;
bool* watched_made = nullptr;

// Forwards to the real entry and raises the flag only on Ok, so cleanup can tell a back-end
// context that exists from one that was never made. Once the watch is gone the flag pointer is
// null and the call just passes through.
Ffx::Status WatchedCreate(Ffx::Backend* backend, Ffx::Effect effect, u32* context) {
    const Ffx::Status status = watched_original(backend, effect, context);
    if (status == Ffx::Status::Ok && watched_made != nullptr) {
        *watched_made = true;
    }
    return status;
}

// UTF-8 bytes of one code point.
std::size_t EncodeUtf8(char32_t c, char* out) {
    // Each range takes the shortest form that fits: U+00E9 is below 0x800 and becomes C3 A9, and
    // U+20AC becomes E2 82 AC. No terminator is written, so the caller must use the returned
    // length.
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c < 0x110000) {
        out[0] = static_cast<char>(0xF0 | (c >> 18));
        out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (c & 0x3F));
        return 4;
    }
    // Values past 0x10FFFF are not code points, so one question mark stands in.
    out[0] = '?';
    return 1;
}

} // namespace

Scratch::~Scratch() {
    std::free(memory);
}

bool Scratch::Allocate() {
    const std::size_t wanted = Ffx::ScratchMemorySize(1);
    if (wanted == 0 || wanted > MaxScratchBytes) {
        return false;
    }
    // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become (100 + 31)
    // & ~31 = 128. `size` keeps the unrounded 100.
    const std::size_t rounded = (wanted + ScratchAlignment - 1) & ~(ScratchAlignment - 1);
    memory = std::aligned_alloc(ScratchAlignment, rounded);
    if (memory == nullptr) {
        return false;
    }
    std::memset(memory, 0, rounded);
    size = wanted;
    return true;
}

FfxVkPortableResult RequireUpscaling(const FfxVkPortableDeviceDescription& description) {
    FfxVkPortableDeviceCapabilities capabilities{};
    // The query rejects a record whose size is unset, so this must come first.
    capabilities.size = sizeof(capabilities);
    if (const FfxVkPortableResult result =
            ffxVkPortableQueryDeviceCapabilities(description.physical_device, &capabilities);
        result != FFX_VK_PORTABLE_SUCCESS) {
        return result;
    }
    if (!capabilities.upscaling_supported || description.interface_version != InterfaceVersion) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    return FFX_VK_PORTABLE_SUCCESS;
}

FfxVkPortableResult LayerDevice(const FfxVkPortableDeviceDescription& description,
                                Ffx::Device& device) {
    const PhysicalDeviceFunctions* const vk = LoaderFunctions();
    if (vk == nullptr) {
        return FFX_VK_PORTABLE_ERROR_VULKAN;
    }
    VkPhysicalDeviceMemoryProperties memory{};
    vk->vkGetPhysicalDeviceMemoryProperties(description.physical_device, &memory);
    std::array<u32, Ffx::DeviceValueCount> values{};
    static_assert(sizeof(description.backend_values) == sizeof(values));
    std::memcpy(values.data(), description.backend_values, sizeof(values));
    device = Ffx::MakeDevice(description.device, description.physical_device,
                             description.get_device_proc_addr, memory, values);
    return FFX_VK_PORTABLE_SUCCESS;
}

FfxVkPortableResult MakeInterface(const Ffx::Device& device, Scratch& scratch,
                                  Ffx::Backend& backend) {
    if (!scratch.Allocate()) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    return ResultOf(Ffx::MakeBackend(&backend, device, scratch.Data(), scratch.Size(), 1));
}

CreationWatch::CreationWatch(Ffx::Backend& backend, bool& made) noexcept {
    try {
        // The lock is taken before the globals are touched. Letting it throw would end the
        // process, as the constructor is noexcept.
        lock = std::unique_lock{creation_mutex};
    } catch (...) {
        return;
    }
    watched_original = backend.create_backend_context;
    watched_made = &made;
    backend.create_backend_context = WatchedCreate;
}

CreationWatch::~CreationWatch() {
    // A watch without the lock must leave another watch's pointer alone. The member lock is
    // released only after this body, so the clearing is still guarded.
    if (Watching()) {
        watched_made = nullptr;
    }
}

std::optional<std::unique_lock<std::mutex>> LockContext(std::mutex& mutex) noexcept {
    try {
        return std::unique_lock{mutex};
    } catch (...) {
        return std::nullopt;
    }
}

void WriteMessage(Ffx::MessageKind kind, const wchar_t* message) {
    // Encoded here rather than written wide: a stream that has had narrow
    // output refuses wide output, and the library writes narrow lines.
    const char* prefix = kind == Ffx::MessageKind::Error ? "portable FSR3 error: "
                                                         : "portable FSR3 warning: ";
    const wchar_t* text = message != nullptr ? message : L"(no message)";
    // Holding the stream lock over all the writes keeps other threads' output out of the middle of
    // the line.
    flockfile(stderr);
    std::fputs(prefix, stderr);
    for (; *text != L'\0'; ++text) {
        char bytes[4];
        std::fwrite(bytes, 1, EncodeUtf8(static_cast<char32_t>(*text), bytes), stderr);
    }
    std::fputc('\n', stderr);
    funlockfile(stderr);
}

} // namespace Vulkan::FfxPortable
