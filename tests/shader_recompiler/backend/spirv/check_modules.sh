#!/usr/bin/env bash
# Runs a test program that writes every SPIR-V module it builds into a folder
# (ZYRN_TEST_SPIRV_DIR), then checks each module with the command-line tools:
# spirv-val for Vulkan 1.3, and a round trip through spirv-dis and spirv-as
# that must give the same words back, but for the generator word, which
# spirv-as sets to its own, and the id bound, which it recomputes as the
# highest id used plus one (ours may be higher: ids taken but never used).
set -euo pipefail
program=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/modules"
ZYRN_TEST_SPIRV_DIR="$dir/modules" "$program" > "$dir/test.log" || {
  cat "$dir/test.log"
  exit 1
}

# Bytes 4-7 of a module hold its version word: 0x00010500 is SPIR-V 1.5.
target_of() {
  local minor
  minor=$(od -An -tu1 -j5 -N1 "$1" | tr -d ' ')
  echo "spv1.$minor"
}

bound_of() {
  od -An -tu4 -j12 -N4 "$1" | tr -d ' '
}

count=0
for module in "$dir"/modules/*.spv; do
  [ -e "$module" ] || break
  spirv-val --target-env vulkan1.3 "$module"
  spirv-dis --raw-id "$module" -o "$dir/text.spvasm"
  spirv-as --preserve-numeric-ids --target-env "$(target_of "$module")" "$dir/text.spvasm" \
    -o "$dir/again.spv"
  if ! cmp -s <(head -c 8 "$module") <(head -c 8 "$dir/again.spv") ||
     ! cmp -s <(tail -c +17 "$module") <(tail -c +17 "$dir/again.spv"); then
    echo "$(basename "$module"): spirv-as does not give the same module back" >&2
    exit 1
  fi
  if [ "$(bound_of "$module")" -lt "$(bound_of "$dir/again.spv")" ]; then
    echo "$(basename "$module"): id bound below an id in use" >&2
    exit 1
  fi
  count=$((count + 1))
done
if [ "$count" -eq 0 ]; then
  echo "the test program wrote no module" >&2
  exit 1
fi
echo "$count modules valid and round-tripped"
