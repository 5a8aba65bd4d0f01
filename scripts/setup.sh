#!/usr/bin/env bash
# Installs everything the build, the tests and the test peers need on Debian 12.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git zlib1g-dev ccache lld
  # the layout check (scripts/check-format.sh, .clang-format)
  clang-format
  # tests and benchmarks (test-only oracles: OpenSSL libcrypto, Nettle)
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev nettle-dev
  # libFuzzer targets (fuzz/, built with clang)
  clang libclang-rt-14-dev
  # real peers started by the interop tests on loopback
  openssh-server openssh-client dropbear-bin tinyproxy dante-server microsocks
  python3 python3-paramiko python3-cryptography putty-tools curl procps iproute2
  # the independent grading of our client offer (ssh-audit -c)
  ssh-audit
  # secret-independence check of the curve25519 code (memcheck with secrets marked undefined)
  valgrind
  # the application: Qt 6 Widgets window and tray icon, GIO/GSettings for the system proxy
  qt6-base-dev qt6-qpa-plugins libglib2.0-dev gsettings-desktop-schemas dconf-gsettings-backend
  dconf-service dconf-cli libglib2.0-bin dbus dbus-x11 xdg-utils fonts-dejavu-core
  # the Debian package (scripts/package.sh) and its checks (tests/package)
  help2man desktop-file-utils appstream lintian file man-db
  # drawing the pictures (scripts/draw-images.py)
  python3-pil
  # desktop tests: X server, tray host, window tools, screenshots, a real browser
  xvfb xauth trayer xdotool x11-utils imagemagick chromium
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

# The Windows cross build and wine to test it.
"$(dirname "$0")/setup-windows.sh"
