// The C entry points through which the game engine enters the library:
// start-up, kernel registration and the symbol look-up of console functions.
#pragma once

#include <cstddef>

#include "common/types.h"

extern "C" {

// Built and owned by the engine; the library copies what it needs during
// zyrngpu_init. Shared with an executable outside the system: the layout is
// fixed.
struct zyrngpu_init_info {
    const char* title;      // window title and game title; may be null
    const char* serial;     // such as "CUSA10000"; may be null
    const char* user_dir;   // exported as ZYRN_GPU_USER_DIR when unset; may be null
    u32 sdk_version;        // the SDK the game was compiled with
    u32 psf_attributes;     // attribute bits of the game's parameter file
    s32 width;              // window size in pixels
    s32 height;
};

// Once, before any console function is resolved. Blocks until the game
// window exists and the graphics functions are registered. Returns 0.
s32 zyrngpu_init(const zyrngpu_init_info* info);

// Once: starts the kernel service thread and registers the kernel's and the
// movie player's console functions.
void zyrngpu_register_kernel();

// The address registered for the identifier part of `name` (everything
// before its first "#"), the earliest registration winning; null when none.
void* zyrngpu_resolve(const char* name);

// The number of registered console functions.
u32 zyrngpu_symbol_count();

} // extern "C"

static_assert(sizeof(zyrngpu_init_info) == 40);
static_assert(offsetof(zyrngpu_init_info, title) == 0);
static_assert(offsetof(zyrngpu_init_info, serial) == 8);
static_assert(offsetof(zyrngpu_init_info, user_dir) == 16);
static_assert(offsetof(zyrngpu_init_info, sdk_version) == 24);
static_assert(offsetof(zyrngpu_init_info, psf_attributes) == 28);
static_assert(offsetof(zyrngpu_init_info, width) == 32);
static_assert(offsetof(zyrngpu_init_info, height) == 36);
