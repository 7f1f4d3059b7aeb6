#!/usr/bin/env bash
# Installs every Debian 12 package the project builds, tests and runs with.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # python3 also generates the SPIR-V builder's instruction methods at build time
  python3
  # libzyrngpu
  libfmt-dev libxxhash-dev libboost-dev libboost-system-dev libboost-graph-dev
  libzydis-dev libzycore-dev libxbyak-dev robin-map-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libvulkan-dev spirv-headers glslang-tools libsdl2-dev libimgui-dev
  # launcher
  nlohmann-json3-dev libstb-dev procps
  # launcher window: GL driver, default and display fonts (cut by fonttools)
  libgl1-mesa-dri libgl1-mesa-dev fonts-dejavu-core python3-fonttools
  # launcher window: colour emoji, rasterised by FreeType, found by fontconfig
  fonts-noto-color-emoji libfreetype-dev libfontconfig-dev
  # launcher window: the desktop's folder chooser
  zenity
  # launcher downloads: fetching, unpacking and the signature check
  curl wget unzip openssh-client xz-utils
  # updater tests: the loopback HTTPS server's test CA
  openssl
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  mesa-vulkan-drivers vulkan-validationlayers vulkan-tools spirv-tools llvm-14 xxhash
  python3-pytest python3-pil xvfb xauth xdotool x11-utils x11-xserver-utils openbox libx11-dev libxfixes-dev
  # the trophy pop-up window: its input shape; copied reports read back
  libxext-dev xclip
  # the movie tests: their movies encoded and read back by FFmpeg's own tools
  ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Refresh the package lists only when they are missing or a package can't be found.
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
