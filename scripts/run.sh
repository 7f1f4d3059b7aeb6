#!/usr/bin/env bash
# Builds everything and runs the main job: for now the common runtime's checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZYRN_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -L common
