// How the stand-in engine calls the library's console functions: resolved
// by identifier, with the event record laid out as the game passes it.
#pragma once

#include "common/types.h"
#include "shim/zyrngpu.h"

namespace StandinEngine {

struct GameEvent {
    u64 ident;
    s16 filter;
    u16 flags;
    u32 fflags;
    u64 data;
    void* udata;
};

template <typename Function>
Function Resolve(const char* nid) {
    return reinterpret_cast<Function>(zyrngpu_resolve(nid));
}

} // namespace StandinEngine
