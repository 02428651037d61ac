#!/usr/bin/env bash
# Installs what the build, the tests and the tools need (Debian packages).
# The package test (tests/package/check.sh) takes lintian, fakeroot (dpkg
# into a scratch root when not root) and systemd (systemd-sysusers, which
# the host package's postinst runs, and systemd-analyze).
# The service's web server and MQTT publisher build on cpp-httplib and
# libmosquitto; its tests run Debian's mosquitto broker, promtool (of
# prometheus) on /metrics and the headless chromium on the live page (with
# a CJK font for the briefs in its screenshots).
set -euo pipefail

PACKAGES=(build-essential cmake binutils pkg-config libsqlite3-dev sqlite3 libsimpleini-dev
          libgtest-dev libgmock-dev libbenchmark-dev mbpoll clang-format libcli11-dev libfmt-dev
          libjpeg-turbo-progs nut-server python3-gammu lintian fakeroot systemd
          libcpp-httplib-dev libmosquitto-dev mosquitto mosquitto-clients prometheus chromium
          fonts-wqy-microhei)
# `setup.sh bench` (scripts/bench.sh): callgrind counts the instructions of a
# poll, and the floor program it is set against reads with libmodbus.  Other
# arguments name the packages to install instead (scripts/setup-fuzz.sh).
if [ "${1:-}" = "bench" ]; then
  PACKAGES+=(valgrind libmodbus-dev)
elif [ $# -gt 0 ]; then
  PACKAGES=("$@")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "setup: need root (or sudo) to install ${missing[*]}" >&2; exit 1; }
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
still=()
for p in "${missing[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || still+=("$p")
done
if [ ${#still[@]} -ne 0 ]; then
  echo "setup: still not installed: ${still[*]}" >&2
  exit 1
fi
