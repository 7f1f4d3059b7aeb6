// The display host of a running game: the process's command processor and
// presenter, as the graphics driver's registration created them.
#pragma once

#include <memory>

#include "core/libraries/videoout/display_host.h"

namespace Libraries::VideoOut {

std::unique_ptr<DisplayHost> MakeRendererHost();

} // namespace Libraries::VideoOut
