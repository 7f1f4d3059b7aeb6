#!/usr/bin/env bash
# Encodes the movie tests' movies into the folder given, with FFmpeg's own
# sources (lavfi testsrc2 and sine). Each is small and quick to encode; a
# folder made by this same script is left as it is.
set -euo pipefail
out=${1:?usage: make_test_movies.sh <folder>}
stamp="$out/.made-by-$(sha1sum "$0" | cut -c1-16)"
[ -e "$stamp" ] && exit 0
mkdir -p "$out"
rm -f "$out"/*.mp4 "$out"/.made-by-*

# encode <file> <ffmpeg arguments...>: written beside its name, then renamed,
# so that an interrupted run leaves no movie behind.
encode() {
  local file=$1
  shift
  ffmpeg -nostdin -v error -y -threads 2 "$@" -threads 2 "$out/partial-$file"
  mv "$out/partial-$file" "$out/$file"
}

# 2 s of 1080p H.264 with B-frames (decoding order differs from
# presentation order) and stereo 48 kHz AAC.
encode h264_1080p_aac.mp4 \
  -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=2 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 \
  -c:v libx264 -preset ultrafast -bf 2 -crf 30 -pix_fmt yuv420p \
  -c:a aac -ac 2 -b:a 96k

touch "$stamp"
