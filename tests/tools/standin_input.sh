#!/usr/bin/env bash
# Drives the stand-in engine's input scenario with the input library preloaded
# and the warm-up wait on, checking the game window on the X server between
# its steps: mapped once the library's start-up (whose renderer warm-up
# reports its end) is done; then a right click between two keyboard-state reads.
# Usage: standin_input.sh ENGINE PRELOAD (under its own X server), PRELOAD
# being the LD_PRELOAD list that loads the input library.
set -uo pipefail
engine=$1
preload=$2
title='Skarvald III: Remastered'

coproc ENGINE { LD_PRELOAD=$preload ZYRN_WAIT_WARMUP=1 "$engine" input 2>&1; }
engine_pid=$ENGINE_PID
to_engine=${ENGINE[1]}
from_engine=${ENGINE[0]}

fail() {
    echo "standin_input: $*" >&2
    exit 1
}

# Echoes the engine's lines until the step line; fails when it ends first.
await_step() {
    local line
    while IFS= read -r -t 60 line <&"$from_engine"; do
        echo "$line"
        [ "$line" = "engine: input: $1" ] && return 0
    done
    fail "the engine ended or stalled before step $1"
}

map_state() {
    xwininfo -id "$window" | sed -n 's/^ *Map State: *//p'
}

expect_map_state() {
    local state
    state=$(map_state)
    [ "$state" = "$1" ] || fail "$2: map state is $state, not $1"
}

await_step started
window=$(xdotool search --name "^${title}\$" | head -n1)
[ -n "$window" ] || fail "no window named $title"
expect_map_state IsViewable "after the renderer's warm-up ended in start-up"
echo >&"$to_engine"

await_step read
xdotool mousemove --window "$window" 20 20 click 3 || fail "xdotool click failed"
echo >&"$to_engine"

while IFS= read -r -t 60 line <&"$from_engine"; do
    echo "$line"
done
wait "$engine_pid"
