#!/bin/sh
# Checks what the input library exports and needs: exactly the six SDL
# wrappers and the two replaced libzyrngpu functions, under the C++ names the
# demangler reads back and libzyrngpu itself exports (ImGui::ProgressBar
# with the GUI library it carries); only the C library
# (and the sanitizer runtimes in sanitizer builds) as dependencies; and that
# libzyrngpu binds its own exports dynamically (no -Bsymbolic), so the
# replacement reaches its callers.
# Usage: check_exports.sh LIBZYRNINPUT LIBZYRNGPU [SANITIZER_RUNTIME...]
set -eu
input="$1"
gpu="$2"
shift 2
status=0
fail() {
    echo "$*"
    status=1
}

set_loading=_ZN11ZyrnOverlay10SetLoadingEbjj
progress_bar=_ZN5ImGui11ProgressBarEfRK6ImVec2PKc
expected=$(printf '%s\n' SDL_CreateWindow SDL_CreateWindowFrom SDL_GetKeyboardState \
    SDL_GetScancodeFromName SDL_PollEvent SDL_ShowWindow "$set_loading" "$progress_bar" | sort)
exported=$(nm -D --defined-only "$input" | awk '{ print $2 " " $3 }' | sort -k2)
names=$(printf '%s\n' "$exported" | awk '{ print $2 }')
[ "$names" = "$expected" ] || fail "exports differ:
$exported"
printf '%s\n' "$exported" | awk '$1 != "T" { bad = 1 } END { exit bad }' ||
    fail "an export is not a function in the text section"

[ "$(echo "$set_loading" | c++filt)" = "ZyrnOverlay::SetLoading(bool, unsigned int, unsigned int)" ] ||
    fail "$set_loading does not demangle to ZyrnOverlay::SetLoading(bool, unsigned, unsigned)"
[ "$(echo "$progress_bar" | c++filt)" = "ImGui::ProgressBar(float, ImVec2 const&, char const*)" ] ||
    fail "$progress_bar does not demangle to ImGui::ProgressBar(float, const ImVec2&, const char*)"
for replaced in "$set_loading" "$progress_bar"; do
    nm -D --defined-only "$gpu" | grep -qx "[0-9a-f]* T $replaced" ||
        fail "libzyrngpu does not export $replaced"
done

needed=$(readelf -d "$input" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for library in $needed; do
    case "$library" in
    libc.so.6) ;;
    *)
        allowed=0
        for runtime in "$@"; do
            [ "${library#"$runtime"}" = "$library" ] || allowed=1
        done
        [ "$allowed" -eq 1 ] || fail "the input library needs $library"
        ;;
    esac
done

if readelf -d "$gpu" | grep -Eq '\(SYMBOLIC\)|Flags:.*SYMBOLIC'; then
    fail "libzyrngpu is linked with -Bsymbolic"
fi
exit $status
