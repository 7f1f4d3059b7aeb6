#!/bin/sh
# Checks that the shared library exports every game-hook entry point and the
# actor table under its exact C name, as defined symbols.
set -eu
library="$1"
symbols=$(nm -D --defined-only "$library" | awk '{ print $2 " " $3 }')
status=0
check() {
    if ! printf '%s\n' "$symbols" | grep -qx "$1 $2"; then
        echo "missing export: $2 (type $1)"
        status=1
    fi
}
for name in zyrn_actor_slots_address zyrn_actor_status zyrn_orbs_gain zyrn_cheat_flag \
            zyrn_cheat_status zyrn_orbs_status zyrn_damage_multiplier \
            zyrn_orb_pickup_multiplier zyrn_stat_multipliers_status; do
    check T "$name"
done
# A writable data object (zero at load, so it may live in .bss).
check '[BD]' zyrn_actor_slots
size=$(nm -D -S --defined-only "$library" | awk '$4 == "zyrn_actor_slots" { print $2 }')
if [ "$size" != "0000000000000040" ]; then
    echo "zyrn_actor_slots is $size bytes, not 64"
    status=1
fi
exit $status
