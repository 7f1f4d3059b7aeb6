// The process-wide interrupt controller: the command processor raises GPU
// interrupts, and the handlers that the graphics driver, video out and the
// game's event queues registered run on the raising thread.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "common/enum_names.h"
#include "common/types.h"

namespace Platform {

// Ids 7 and 10 to 63 are valid without a name; ids above 64 are not.
enum class InterruptId : u32 {
    Compute0RelMem = 0,
    Compute1RelMem = 1,
    Compute2RelMem = 2,
    Compute3RelMem = 3,
    Compute4RelMem = 4,
    Compute5RelMem = 5,
    Compute6RelMem = 6,
    GfxFlip = 8,
    GpuIdle = 9,
    GfxEop = 64,
};

using IrqHandler = std::function<void(InterruptId)>;

// Reached through Common::Singleton<IrqController>. Every operation may be
// called from any thread. The handlers of one id run under that id's lock,
// so they never overlap each other or a registration for the same id; a
// handler must not register, unregister or signal its own id.
class IrqController {
public:
    static constexpr u32 MaxId = 64;

    // Runs every handler registered for `id`, then the oldest one-shot
    // handler of `id` if there is one. An id above 64 is refused with a log line.
    void Signal(InterruptId id);
    // Adds `handler` under `owner` (null is a valid key). An id above 64 or
    // an owner already registered for the id is refused with a log line.
    void Register(InterruptId id, IrqHandler handler, void* owner);
    // Queues `handler` to run at the next signal of `id` only.
    void RegisterOneShot(InterruptId id, IrqHandler handler);
    // Removes the owner's handler for `id`, if any.
    void Unregister(InterruptId id, void* owner);

private:
    struct IrqContext {
        std::map<void*, IrqHandler> handlers_by_owner; // guarded by lock
        std::deque<IrqHandler> one_shot_handlers;      // guarded by lock
        std::mutex lock;
    };

    // Every valid id's context exists from construction, so that a game
    // thread registering never races the first signal of the same id.
    std::array<IrqContext, MaxId + 1> contexts;
};

} // namespace Platform

template <>
struct Common::EnumNameTable<Platform::InterruptId> {
    static constexpr std::array entries{
        std::pair{Platform::InterruptId::Compute0RelMem, std::string_view{"Compute0RelMem"}},
        std::pair{Platform::InterruptId::Compute1RelMem, std::string_view{"Compute1RelMem"}},
        std::pair{Platform::InterruptId::Compute2RelMem, std::string_view{"Compute2RelMem"}},
        std::pair{Platform::InterruptId::Compute3RelMem, std::string_view{"Compute3RelMem"}},
        std::pair{Platform::InterruptId::Compute4RelMem, std::string_view{"Compute4RelMem"}},
        std::pair{Platform::InterruptId::Compute5RelMem, std::string_view{"Compute5RelMem"}},
        std::pair{Platform::InterruptId::Compute6RelMem, std::string_view{"Compute6RelMem"}},
        std::pair{Platform::InterruptId::GfxFlip, std::string_view{"GfxFlip"}},
        std::pair{Platform::InterruptId::GpuIdle, std::string_view{"GpuIdle"}},
        std::pair{Platform::InterruptId::GfxEop, std::string_view{"GfxEop"}},
    };
};
