#!/usr/bin/env bash
# Builds the Debian packages libqxsm1, libqxsm-dev, qxsm-host and qxsm-sim
# with CPack (cmake/Package.cmake) into $DIST_DIR (default: dist):
#   scripts/package.sh [--check] [ARCH...]
# ARCH is the machine's own architecture (the default), from the build in
# $BUILD_DIR (default: build-deb), or armhf, the unit's, from the cross build
# in $ARMHF_BUILD_DIR (default: build-deb-armhf; cmake/armhf.cmake).  A build
# folder that is not there is configured for /usr and built (without the
# tests); one that is there (CI packages the builds its tests ran on) must
# have been configured with -DCMAKE_INSTALL_PREFIX=/usr, and is brought up to
# date first.  --check then tests the packages (tests/package/check.sh:
# contents, lintian, an install into a scratch root whose qxsm-host polls the
# demo unit).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "package: $*" >&2
  exit 1
}

check=0
arches=()
for a in "$@"; do
  case "$a" in
    --check) check=1 ;;
    -h | --help)
      sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*) fail "unknown option $a" ;;
    *) arches+=("$a") ;;
  esac
done
./scripts/setup.sh
own=$(dpkg --print-architecture)
[ ${#arches[@]} -gt 0 ] || arches=("$own")
DIST_DIR=${DIST_DIR:-dist}
JOBS=${JOBS:-$(nproc)}

# The value of a build folder's cache entry NAME (empty when not set).
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# Configures a new build folder for ARCH, or checks that an existing one
# builds what a package holds.
prepare() {
  local arch=$1 dir=$2
  local toolchain=()
  if [ "$arch" != "$own" ]; then
    ./scripts/setup-armhf.sh
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/armhf.cmake")
  fi
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    echo "package: configuring $dir for $arch (prefix /usr)"
    cmake -S . -B "$dir" ${toolchain[@]+"${toolchain[@]}"} -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_INSTALL_PREFIX=/usr -DQXSM_WERROR=ON -DQXSM_TESTS=OFF -DQXSM_BENCH=OFF >/dev/null
  fi
  local prefix libdir toolchain_file
  prefix=$(cache_value "$dir" CMAKE_INSTALL_PREFIX)
  [ "$prefix" = /usr ] ||
    fail "$dir is configured for the prefix '$prefix'; the packages install below /usr:" \
      "configure it with -DCMAKE_INSTALL_PREFIX=/usr, or give another folder"
  [ "$(cache_value "$dir" QXSM_SANITIZE)" != ON ] ||
    fail "$dir is a sanitizer build: packages are made from a plain build"
  toolchain_file=$(cache_value "$dir" CMAKE_TOOLCHAIN_FILE)
  if [ "$arch" = "$own" ]; then
    [ -z "$toolchain_file" ] || fail "$dir is a cross build ($toolchain_file), not one for $arch"
  else
    case "$toolchain_file" in
      */cmake/armhf.cmake) ;;
      *) fail "$dir is not the armhf cross build (toolchain: '${toolchain_file:-none}')" ;;
    esac
  fi
  libdir=$(cache_value "$dir" CMAKE_INSTALL_LIBDIR)
  case "$libdir" in
    lib/*-linux-*) ;;
    *) fail "$dir installs its libraries into '$libdir', not Debian's multiarch folder" ;;
  esac
}

mkdir -p "$DIST_DIR"
for arch in "${arches[@]}"; do
  case "$arch" in
    "$own") dir=${BUILD_DIR:-build-deb} ;;
    armhf) dir=${ARMHF_BUILD_DIR:-build-deb-armhf} ;;
    *) fail "no build for the architecture '$arch' (this machine's is $own; the cross build's armhf)" ;;
  esac
  prepare "$arch" "$dir"
  echo "package: building $dir"
  cmake --build "$dir" -j"$JOBS" >/dev/null
  work=$(mktemp -d)
  # dpkg-shlibdeps takes the architecture of a cross build's binaries from
  # DEB_HOST_ARCH (the armhf libraries they link are multiarch packages).
  if ! DEB_HOST_ARCH=$arch cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    rm -rf "$work"
    fail "cpack failed for $arch (its output above)"
  fi
  rm -f "$DIST_DIR"/*_"$arch".deb
  mv "$work"/*.deb "$DIST_DIR"/
  rm -rf "$work"
  for deb in "$DIST_DIR"/*_"$arch".deb; do
    printf 'package: %-40s %8d bytes\n' "$deb" "$(stat -c %s "$deb")"
  done
done

if [ "$check" = 1 ]; then
  tests/package/check.sh "$DIST_DIR" "${arches[@]}"
fi
