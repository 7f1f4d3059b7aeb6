#!/usr/bin/env bash
# Encodes the movie tests' movies into the folder given, with FFmpeg's own
# sources (lavfi testsrc2 and sine). Each is small and quick to encode; a
# folder made by this same script is left as it is.
set -euo pipefail
out=${1:?usage: make_test_movies.sh <folder>}
stamp="$out/.made-by-$(sha1sum "$0" | cut -c1-16)"
[ -e "$stamp" ] && exit 0
mkdir -p "$out"
rm -f "$out"/*.mp4 "$out"/*.mkv "$out"/.made-by-*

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

# 720x480 with 8:9 pixels (a 4:3 picture), H.264 and stereo 48 kHz AAC.
encode h264_720x480_aac.mp4 \
  -f lavfi -i testsrc2=size=720x480:rate=30:duration=1 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
  -vf setsar=8/9 -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p \
  -c:a aac -ac 2 -b:a 96k

# A small picture with two AAC tracks, English and German (mono 44.1 kHz).
encode two_languages.mp4 \
  -f lavfi -i testsrc2=size=320x240:rate=30:duration=1 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
  -f lavfi -i sine=frequency=660:sample_rate=44100:duration=1 \
  -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a aac -ac:a:0 2 -ac:a:1 1 -b:a 64k \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=ger

# HEVC alone, 180 rows (not a multiple of 16).
encode hevc.mp4 \
  -f lavfi -i testsrc2=size=320x180:rate=30:duration=1 \
  -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p

# MPEG-4 part 2 alone: nothing a game can play.
encode mpeg4.mp4 \
  -f lavfi -i testsrc2=size=320x240:rate=30:duration=1 \
  -c:v mpeg4 -q:v 10

# Stereo 48 kHz AAC alone.
encode audio_only.mp4 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
  -c:a aac -ac 2 -b:a 96k

# A 1 s clip to play to its end.
encode clip_1s.mp4 \
  -f lavfi -i testsrc2=size=320x240:rate=30:duration=1 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 \
  -c:v libx264 -preset ultrafast -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 96k

# The same clip in another container, which the player refuses.
ffmpeg -nostdin -v error -y -i "$out/clip_1s.mp4" -c copy -f matroska "$out/partial-clip_1s.mkv"
mv "$out/partial-clip_1s.mkv" "$out/clip_1s.mkv"

touch "$stamp"
