#!/usr/bin/env bash
# Installs every Debian package the suite, its tests and its benchmarks need.
# Asks dpkg first; does nothing when everything is present. Works as root or with sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev lld
  llvm-14 # llvm-symbolizer: names stripped libraries' frames in ThreadSanitizer reports
  # desktop program
  qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite libqt5xml5 fonts-wqy-microhei qttranslations5-l10n
  # codecs and media
  libavcodec-dev libavutil-dev libswscale-dev libxvidcore-dev libopencore-amrnb-dev
  libogg-dev libvorbisidec-dev libwebrtc-audio-processing-dev
  # crypto, graphics, json, devices, sound
  libssl-dev zlib1g-dev libxcb1-dev libx11-dev libxext-dev libxrandr-dev libglew-dev libglm-dev libjsoncpp-dev libcjson-dev libmtp-dev libasound2-dev
  adb
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libtiff-dev libtiff-tools ffmpeg libjpeg-turbo-progs mkvtoolnix mediainfo sqlite3 openssl xvfb xauth xdotool imagemagick
  python3 file bc sox fdisk gdisk xxd libspandsp-dev twolame
  libbcg729-dev espeak-ng mpg123 faad lame vorbis-tools libopus-dev
  # a window manager for the desktop tests; a load beside the suite, to show no test depends on its speed
  openbox x11-utils stress-ng
)

# One dpkg query for all packages; anything not reported as installed is missing.
declare -A installed=()
while IFS=' ' read -r name state; do
  [[ "$state" == "install ok installed" ]] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [[ -n "${installed[$p]:-}" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || { echo "deps.sh: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  SUDO=(sudo)
fi

echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq || { echo "deps.sh: apt-get update failed" >&2; exit 1; }
if ! "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  # Install one by one to name the package that fails.
  for p in "${missing[@]}"; do
    if ! "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "$p"; then
      echo "deps.sh: FAILED to install Debian package '$p'" >&2
      exit 1
    fi
  done
fi
