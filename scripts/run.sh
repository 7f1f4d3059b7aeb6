#!/usr/bin/env bash
# Builds everything and runs the main job: the stand-in engine loads
# libzyrngpu, opens the game window under Xvfb and reports the console
# functions registered so far.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZYRN_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
xvfb-run -a ./tools/standin_engine/zyrn-standin-engine smoke
