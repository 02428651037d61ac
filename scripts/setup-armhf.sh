#!/usr/bin/env bash
# Installs what the cross build for the unit's platform (32-bit ARM, armhf)
# and its tests under qemu-arm need: Debian's arm-linux-gnueabihf toolchain,
# the armhf -dev packages (multiarch, beside the build machine's own), the
# emulator, and the build machine's own tools.  Installs only what is missing.
set -euo pipefail

ARCH=armhf
# Header-only packages (SimpleIni, CLI11) are arch-independent; fmt's CMake
# package files are per architecture, so the tools need its armhf -dev.
PACKAGES=(cmake make pkg-config binutils libsimpleini-dev libcli11-dev
          gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf qemu-user
          "libc6:$ARCH" "libstdc++6:$ARCH" "libsqlite3-dev:$ARCH" "libgtest-dev:$ARCH"
          "libfmt-dev:$ARCH" "libcpp-httplib-dev:$ARCH" "libmosquitto-dev:$ARCH")

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup-armhf: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "setup-armhf: need root (or sudo) to install ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
if ! dpkg --print-foreign-architectures | grep -qx "$ARCH"; then
  $SUDO dpkg --add-architecture "$ARCH"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || { echo "setup-armhf: apt-get update failed" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup-armhf: apt-get install ${missing[*]} failed (output above)" >&2
  exit 1
fi
for p in "${missing[@]}"; do
  installed "$p" || { echo "setup-armhf: $p is still not installed" >&2; exit 1; }
done
