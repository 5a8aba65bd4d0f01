#!/usr/bin/env bash
# Installs the Windows cross build (mingw-w64 with POSIX threads, zlib for mingw) and wine to
# run its programs and tests, with the X server and tools the window test drives it with.
# Idempotent; called by scripts/setup.sh.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  # the window's pictures converted for the resource compiler (gui-win/convert-images.py)
  python3-pil
  # pelorin.exe under wine on an X server: the window test (tests/windows_interop)
  xvfb xdotool x11-utils imagemagick curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
