// What a context builds before it creates an effect of the layer: the
// layer's device for the caller's, a back end over scratch memory of the
// context's own, and a watch over the effect's creation of its back-end
// context. Also the pieces every context call shares: the lock that never
// throws and the sink of the layer's messages.
#pragma once

#include <mutex>
#include <optional>

#include "video_core/renderer_vulkan/ffx/ffx_types.h"
#include "video_core/renderer_vulkan/ffx_portable/ffx_vk_portable.h"

namespace Vulkan::FfxPortable {

namespace Ffx = Vulkan::Ffx;

// Scratch memory of one back end: zeroed, aligned to 32 bytes, freed with it.
class Scratch {
public:
    Scratch() = default;
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Room for one effect context; false when the layer asks for none or for
    // an implausible amount, or the allocation fails.
    bool Allocate();
    void* Data() const {
        return memory;
    }
    std::size_t Size() const {
        return size;
    }

private:
    void* memory = nullptr;
    std::size_t size = 0;
};

// 0, or what is wrong with the device for the upscaler: the capability
// query's own failure, or UNSUPPORTED when it cannot upscale or the
// description is of another interface version.
FfxVkPortableResult RequireUpscaling(const FfxVkPortableDeviceDescription& description);

// The layer's device for the caller's, with its physical device's memory types.
FfxVkPortableResult LayerDevice(const FfxVkPortableDeviceDescription& description,
                                Ffx::Device& device);

// Allocates `scratch` and builds `backend` over it for one effect context.
FfxVkPortableResult MakeInterface(const Ffx::Device& device, Scratch& scratch,
                                  Ffx::Backend& backend);

// While it lives, a successful back-end context creation through `backend`
// sets `made`. The hook is one for the whole process, so a watch holds the
// process-wide creation lock.
class CreationWatch {
public:
    CreationWatch(Ffx::Backend& backend, bool& made) noexcept;
    ~CreationWatch();
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    // False when the lock could not be taken: nothing is watched then.
    bool Watching() const {
        return lock.owns_lock();
    }

private:
    std::unique_lock<std::mutex> lock;
};

// A context's lock; nullopt when the mutex could not be locked, which a
// caller across the C interface gets as a result code, not an exception.
std::optional<std::unique_lock<std::mutex>> LockContext(std::mutex& mutex) noexcept;

// Writes one of the layer's messages to standard error as one line.
void WriteMessage(Ffx::MessageKind kind, const wchar_t* message);

} // namespace Vulkan::FfxPortable
