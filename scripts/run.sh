#!/usr/bin/env bash
# Builds everything and runs the main job: the stand-in engine loads
# libzyrngpu, opens the game window under Xvfb and draws two frames of a
# synthetic scene through the graphics driver, the command processor, the
# shader recompiler and the Vulkan renderer; it compares what the window
# shows with the scene's model and leaves the last frame as zyrn-frame.png in
# the folder it was started from.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZYRN_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
# The window is 1280 x 720 and read back in 24-bit colour.
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tools/standin_engine/zyrn-standin-engine" frame
