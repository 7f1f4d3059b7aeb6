#!/usr/bin/env bash
# Builds everything afresh with a sanitizer into a folder of its own and runs
# every test under it:
#   scripts/sanitize.sh address   AddressSanitizer, UndefinedBehaviorSanitizer
#                                 and leak checking, into build-asan
#   scripts/sanitize.sh thread    ThreadSanitizer, into build-tsan
# ZYRN_BUILD_DIR chooses another folder. Every process the tests start writes
# its address, leak and thread sanitizer reports to files in the folder's
# sanitizer-reports/, where no capture of standard error can swallow them; the
# run fails when any is there, and prints them. UndefinedBehaviorSanitizer
# beside AddressSanitizer writes to standard error whatever it is told; it
# ends the process at its first report, so the test fails all the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

case "${1:-}" in
  address) default_build=$root/build-asan ;;
  thread) default_build=$root/build-tsan ;;
  *)
    echo "usage: scripts/sanitize.sh address|thread" >&2
    exit 2
    ;;
esac
build=${ZYRN_BUILD_DIR:-$default_build}

rm -rf "$build"
ZYRN_BUILD_DIR=$build "$root/scripts/build.sh" -DZYRN_SANITIZE="$1"

reports=$build/sanitizer-reports
mkdir -p "$reports"
# Leak checking stays on for the project's code; the suppressions name only
# system libraries that keep allocations for the life of the process.
# The launcher puts the input library first in the game's LD_PRELOAD, ahead of
# the runtime, which would refuse to start; the library replaces nothing the
# runtime intercepts, so the order check is off.
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:print_suppressions=0:verify_asan_link_order=0"
export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1"
export TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$root/tests/support/tsan.supp:print_suppressions=0:second_deadlock_stack=1"

cd "$build"
status=0
ctest --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}" || status=$?

# Every report ends in a summary line.
mapfile -t found < <(grep -l "^SUMMARY: " "$reports"/* 2>/dev/null || true)
if [ ${#found[@]} -gt 0 ]; then
  for report in "${found[@]}"; do
    echo "==== $report"
    cat "$report"
  done
  echo "sanitize: ${#found[@]} sanitizer report(s) in $reports" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
