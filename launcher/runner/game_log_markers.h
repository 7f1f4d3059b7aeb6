// The fixed texts the game log follower looks for in the game's two logs:
// zyrn_log.txt (the game process's output) and user/log/quarn_log.txt (the
// engine's own log).
#pragma once

#include <string_view>

#include "text/substring_set.h"

namespace Launcher::runner {

// The warm-up line that carries counts: "Pipeline warm-up: <done> of <total>".
inline constexpr std::string_view CountedWarmupMarker = "Pipeline warm-up:";

// Lines of zyrn_log.txt that show pipeline warm-up has been reached.
inline constexpr Text::SubstringSet WarmupMarkers{
    CountedWarmupMarker, "pipelines in",           "Preloaded", "Pipeline binary cache:",
    "Swapchain: VSync",  "Vulkan presenter ready", "vblank",    "Overlay: menu ready",
};

// Lines of zyrn_log.txt that show the game is up, once warm-up has been seen.
inline constexpr Text::SubstringSet GameLogReadyMarkers{
    "OPENINGCREDITS",
    "Starting video stream",
    "allocate a frame buffer",
    "my_decode_thread",
    "subtitle =",
    "WAD Shell",
    "WAD R_UI",
    "IT_SET_PREDICATION",
    "ProcessGraphics",
    "Entering original x86-64 code",
    "UserService initialized",
    "PlayGo initialized",
    "Vulkan presenter ready",
    "Overlay: menu ready",
};

// Lines of the engine's own log that show the game is up.
inline constexpr Text::SubstringSet EngineLogReadyMarkers{
    "OPENINGCREDITS",   "Starting video stream",    "allocate a frame buffer",
    "my_decode_thread", "sceVideodecCreateDecoder",
};

} // namespace Launcher::runner
