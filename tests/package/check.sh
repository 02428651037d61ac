#!/usr/bin/env bash
# Tests the Debian packages that scripts/package.sh made:
#   check.sh DIST_DIR ARCH...
# For every ARCH: the four packages are there with their fields (version,
# architecture, the library's shlibs and trigger, the dependencies between
# them) and exactly the files each should hold, its programs and library
# built for ARCH; lintian finds no error in any of them.
#
# The packages of the machine's own architecture are installed with dpkg -i
# into a scratch root: dpkg --root, with the maintainer scripts run outside
# a chroot (the root holds no shell).  The scripts honour DPKG_ROOT, so the
# service's user and its enabled state are made in that root, and the test
# checks that nothing of them appears on the machine.  The root's dpkg
# database is a copy of the machine's, so the dependencies are checked
# against the machine's packages, which the installed programs then use.
# There the installed qxsm-host says its version, loads the installed
# library, polls one cycle of the demo unit and one of the example unit
# file; a host is built with the installed headers and pkg-config files; the
# service file passes systemd-analyze verify; and the packages are purged.
# Packages of another architecture (armhf) are unpacked, and their host is
# run under qemu-arm.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd -P)
dist=$1
shift
[ $# -gt 0 ] || set -- "$(dpkg --print-architecture)"
own=$(dpkg --print-architecture)
version=$(sed -n 's/^project(libqxsm VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
major=${version%%.*}
fail_prefix="package check: "
# shellcheck source=tests/install/scratch.sh
. "$src/tests/install/scratch.sh"
say() { echo "package check: $*"; }
packages=("libqxsm$major" libqxsm-dev qxsm-host qxsm-sim)

# ---- what each package holds: its files and links (NAME -> TARGET)
expected_files() {
  local package=$1 triple=$2 h
  case "$package" in
    "libqxsm$major")
      echo "usr/lib/$triple/libqxsm.so.$major -> libqxsm.so.$version"
      echo "usr/lib/$triple/libqxsm.so.$version"
      ;;
    libqxsm-dev)
      for h in IDbBase.h ISMBase.h ISMManager.h ISerBase.h SMAlarm.h; do echo "usr/include/qxPub/$h"; done
      for h in "$src"/hostkit/*.h; do echo "usr/include/hostkit/$(basename "$h")"; done
      echo "usr/lib/$triple/libqxsm.so -> libqxsm.so.$major"
      echo "usr/lib/$triple/libqxsm_hostkit.a"
      echo "usr/lib/$triple/pkgconfig/qxsm-hostkit.pc"
      echo "usr/lib/$triple/pkgconfig/qxsm.pc"
      ;;
    qxsm-host)
      echo "usr/bin/qxsm-host"
      echo "usr/lib/systemd/system/qxsm-host.service"
      echo "usr/lib/sysusers.d/qxsm-host.conf"
      echo "usr/share/doc/qxsm-host/examples/unit.ini"
      ;;
    qxsm-sim) echo "usr/bin/qxsm-sim" ;;
  esac
  echo "usr/share/doc/$package/changelog.gz"
  echo "usr/share/doc/$package/copyright"
}

# The ELF machine readelf names for a Debian architecture.
elf_machine() {
  case "$1" in
    amd64) echo "Advanced Micro Devices X86-64" ;;
    arm64) echo "AArch64" ;;
    armhf) echo "ARM" ;;
    i386) echo "Intel 80386" ;;
  esac
}

field() { dpkg-deb -f "$1" "$2"; }

check_arch() {
  local arch=$1 triple deb package x machine f
  triple=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  x=$dir/unpacked-$arch
  for package in "${packages[@]}"; do
    deb=$dist/${package}_${version}_$arch.deb
    [ -f "$deb" ] || fail "$deb is missing (scripts/package.sh $arch makes it)"
    [ "$(field "$deb" Package)" = "$package" ] || fail "$deb: Package is $(field "$deb" Package)"
    [ "$(field "$deb" Version)" = "$version" ] || fail "$deb: Version is $(field "$deb" Version), not $version"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture is $(field "$deb" Architecture)"
    diff <(expected_files "$package" "$triple" | sort) \
      <(dpkg-deb -c "$deb" | grep -v '/$' | sed 's/^\([^ ]* *\)\{5\}\.\///' | sort) >"$dir/diff" ||
      fail "$deb: files not as expected (< expected, > in the package):$(printf '\n')$(cat "$dir/diff")"
    dpkg-deb -x "$deb" "$x"
  done
  local lib=libqxsm$major
  deb=$dist/${lib}_${version}_$arch.deb
  dpkg-deb -e "$deb" "$dir/control-$arch"
  [ "$(cat "$dir/control-$arch/shlibs")" = "libqxsm $major $lib (>= $version)" ] ||
    fail "$deb: shlibs is '$(cat "$dir/control-$arch/shlibs")'"
  grep -qx 'activate-noawait ldconfig' "$dir/control-$arch/triggers" || fail "$deb: no ldconfig trigger"
  if grep -qE '^[^#]*ldconfig' "$dir/control-$arch/postinst" "$dir/control-$arch/postrm"; then
    fail "$deb: a maintainer script calls ldconfig (the trigger does it)"
  fi
  for package in libqxsm-dev qxsm-host; do
    case "$(field "$dist/${package}_${version}_$arch.deb" Depends)" in
      *"$lib (= $version)"*) ;;
      *) fail "$package does not depend on $lib (= $version)" ;;
    esac
  done
  case "$(field "$dist/qxsm-host_${version}_$arch.deb" Depends)" in
    *systemd-standalone-sysusers*) ;;
    *) fail "qxsm-host does not depend on a systemd-sysusers (its postinst makes the user with it)" ;;
  esac
  # The binaries are ARCH's, the library has its soname.
  machine=$(elf_machine "$arch")
  for f in usr/bin/qxsm-host usr/bin/qxsm-sim "usr/lib/$triple/libqxsm.so.$version"; do
    if [ -n "$machine" ]; then
      readelf -h "$x/$f" | grep -q "Machine:[[:space:]]*$machine\$" ||
        fail "$arch: $f is not $machine code: $(readelf -h "$x/$f" | grep Machine)"
    fi
    if readelf -S "$x/$f" | grep -q '\.debug_info'; then fail "$arch: $f is not stripped"; fi
  done
  readelf -d "$x/usr/lib/$triple/libqxsm.so.$version" | grep -q "Library soname: \[libqxsm.so.$major\]" ||
    fail "$arch: the library's soname is not libqxsm.so.$major"
  say "$arch: ${packages[*]}: fields, files, $machine code, soname libqxsm.so.$major"
}

# The machine's users and enabled units, to compare after the scratch
# install: nothing of the packages may reach the machine.
machine_state() {
  getent passwd qxsm || true
  getent group dialout || true
  find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled -name '*qxsm*' 2>/dev/null || true
}

install_and_run() {
  local arch=$1 triple root host out debs=() package
  triple=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  root=$dir/root
  local as=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v fakeroot >/dev/null || {
      say "SKIP the install into a scratch root: not root and no fakeroot (scripts/setup.sh installs it)"
      return 0
    }
    as=(fakeroot)
  fi
  for package in "${packages[@]}"; do debs+=("$dist/${package}_${version}_$arch.deb"); done
  # The root's dpkg database: the machine's installed packages (nothing
  # pending, no triggers of theirs), its architectures; base-passwd's users
  # and groups (dialout among them).
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/etc"
  awk 'BEGIN { RS = ""; ORS = "\n\n" } /\nStatus: install ok installed\n/' /var/lib/dpkg/status \
    >"$root/var/lib/dpkg/status"
  # (Their file lists are empty: none of their files is in the root.)
  awk 'BEGIN { RS = ""; FS = "\n" } {
         name = ""; arch = ""; same = 0
         for (i = 1; i <= NF; i++) {
           if ($i ~ /^Package: /) name = substr($i, 10)
           if ($i ~ /^Architecture: /) arch = substr($i, 15)
           if ($i == "Multi-Arch: same") same = 1
         }
         print (same ? name ":" arch : name) ".list"
       }' "$root/var/lib/dpkg/status" | (cd "$root/var/lib/dpkg/info" && xargs touch)
  : >"$root/var/lib/dpkg/available"
  [ ! -f /var/lib/dpkg/arch ] || cp /var/lib/dpkg/arch "$root/var/lib/dpkg/arch"
  cp /usr/share/base-passwd/passwd.master "$root/etc/passwd"
  cp /usr/share/base-passwd/group.master "$root/etc/group"
  local before
  before=$(machine_state)
  dpkg_root() {
    ${as[@]+"${as[@]}"} dpkg --root="$root" --force-script-chrootless --log="$dir/dpkg.log" "$@"
  }
  dpkg_root -i "${debs[@]}" >"$dir/dpkg.out" 2>&1 || fail "dpkg -i into $root failed:$(printf '\n')$(cat "$dir/dpkg.out")"
  if grep -q 'warning' "$dir/dpkg.out"; then fail "dpkg -i warned: $(cat "$dir/dpkg.out")"; fi
  for package in "${packages[@]}"; do
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$package" | grep -qx 'install ok installed' ||
      fail "$package is not installed in the scratch root"
  done
  # postinst: the user qxsm, a system user in dialout, home the state folder.
  local user
  user=$(grep '^qxsm:' "$root/etc/passwd") || fail "postinst made no user qxsm: $(cat "$dir/dpkg.out")"
  IFS=: read -r _ _ uid _ _ home shell <<<"$user"
  if [ "$uid" -ge 1000 ] || [ "$home" != /var/lib/qxsm-host ] || [ "$shell" != /usr/sbin/nologin ]; then
    fail "the user qxsm is not the service's system user: $user"
  fi
  grep -q '^qxsm:' "$root/etc/group" || fail "postinst made no group qxsm"
  grep -Eq '^dialout:[^:]*:[0-9]+:(.*,)?qxsm(,|$)' "$root/etc/group" ||
    fail "qxsm is not in dialout: $(grep '^dialout:' "$root/etc/group")"
  # ... and the service enabled there (it runs once unit.ini is written).
  [ "$(readlink "$root/etc/systemd/system/multi-user.target.wants/qxsm-host.service")" = \
    /usr/lib/systemd/system/qxsm-host.service ] || fail "postinst did not enable qxsm-host.service in the root"
  [ "$(machine_state)" = "$before" ] || fail "the install into the scratch root changed the machine's users or units"
  say "$arch: dpkg -i into a scratch root: installed; user qxsm (uid $uid, in dialout); qxsm-host.service enabled"

  # The installed unit as this machine's systemd reads it: every key known,
  # every value valid, the commands there (the host's in the scratch root).
  if command -v systemd-analyze >/dev/null; then
    mkdir "$dir/unit"
    sed "s|/usr/bin/qxsm-host|$root/usr/bin/qxsm-host|" "$root/usr/lib/systemd/system/qxsm-host.service" \
      >"$dir/unit/qxsm-host.service"
    systemd-analyze verify "$dir/unit/qxsm-host.service" >"$dir/verify.out" 2>&1 ||
      fail "systemd-analyze verify: $(cat "$dir/verify.out")"
    [ ! -s "$dir/verify.out" ] || fail "systemd-analyze verify says: $(cat "$dir/verify.out")"
    say "$arch: qxsm-host.service passes systemd-analyze verify"
  else
    say "SKIP systemd-analyze verify: systemd-analyze is not installed"
  fi

  host=$root/usr/bin/qxsm-host
  out=$("$host" --version)
  [ "$out" = "qxsm-host $version" ] || fail "the installed qxsm-host --version says '$out'"
  out=$("$host" types --json)
  case "$out" in
    *"\"library\":\"$root/usr/lib/$triple/libqxsm.so.$version\""*) ;;
    *) fail "the installed host did not load the installed library: $out" ;;
  esac
  # One cycle of the demo unit: every device but the absent one answers and
  # everything is stored.
  "$host" --json demo "$dir/demo" --once --interval 0 >"$dir/demo.json" 2>"$dir/demo.err" ||
    fail "the installed host's demo failed: $(cat "$dir/demo.err")"
  local summary devices
  summary=$(sed -n 's/.*"summary":{\([^}]*\)}.*/\1/p' "$dir/demo.json")
  devices=$(sed -n 's/.*"devices":\([0-9]*\).*/\1/p' <<<"$summary")
  [ "${devices:-0}" -gt 1 ] || fail "the demo's cycle: $(cat "$dir/demo.json")"
  case "$summary" in
    *"\"ok\":$((devices - 1)),\"fault\":1,"*'"not_stored":0') ;;
    *) fail "the demo's cycle on the installed host: $summary" ;;
  esac
  grep -q '{"name":"rack-th","sid":1,"type":"0x0500","answered":true,"stored":true,"state":"normal"' \
    "$dir/demo.json" || fail "the demo's sensor rack-th: $(cat "$dir/demo.json")"
  say "$arch: the installed qxsm-host $version polled the demo: $summary"
  # The example unit file, its paths in the scratch folder and its port not
  # there: it loads, its sensor is a fault with the cause, the fault is stored.
  mkdir "$dir/run" "$dir/state"
  sed -e "s|/run/qxsm-host/|$dir/run/|; s|/var/lib/qxsm-host/|$dir/state/|; s|/dev/ttyUSB0|$dir/ttyUSB0|" \
    "$root/usr/share/doc/qxsm-host/examples/unit.ini" >"$dir/unit.ini"
  out=$("$host" --json --once poll "$dir/unit.ini" 2>"$dir/unit.err") ||
    fail "the example unit file: $(cat "$dir/unit.err")"
  case "$out" in
    *'"name":"rack-th"'*'"answered":false,"stored":true,"state":"fault"'*'channel down: cannot open '"$dir/ttyUSB0"*) ;;
    *) fail "the example unit file's poll: $out" ;;
  esac
  [ -f "$dir/state/flash/tmp/qxsm.log.ini" ] || fail "no runtime log in the example's flash folder"
  say "$arch: the example unit file loads and polls (its sensor a fault: no $dir/ttyUSB0)"
  # A host built with the installed headers, library and pkg-config files.
  "$src/tests/install/check.sh" --prefix "$root/usr" "$src/tests/install" "${CXX:-c++}" | sed "s/^/package check: $arch: /"

  dpkg_root -P qxsm-host qxsm-sim libqxsm-dev "libqxsm$major" >"$dir/dpkg.out" 2>&1 ||
    fail "dpkg -P in $root failed: $(cat "$dir/dpkg.out")"
  [ ! -e "$host" ] || fail "the purge left $host"
  [ ! -L "$root/etc/systemd/system/multi-user.target.wants/qxsm-host.service" ] ||
    fail "the purge left qxsm-host.service enabled"
  [ "$(machine_state)" = "$before" ] || fail "the purge in the scratch root changed the machine's users or units"
  say "$arch: purged from the scratch root (the user qxsm stays, as Debian keeps system users)"
}

run_foreign() {
  local arch=$1 triple x emulator out
  triple=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
  x=$dir/unpacked-$arch
  case "$arch" in
    armhf) emulator=qemu-arm ;;
    *) emulator="" ;;
  esac
  if [ -z "$emulator" ] || ! command -v "$emulator" >/dev/null; then
    say "SKIP running the $arch host: no emulator (scripts/setup-armhf.sh installs qemu-user)"
    return 0
  fi
  out=$("$emulator" "$x/usr/bin/qxsm-host" --version)
  [ "$out" = "qxsm-host $version" ] || fail "$arch: qxsm-host --version says '$out'"
  out=$("$emulator" "$x/usr/bin/qxsm-host" types --json)
  case "$out" in
    *"\"library\":\"$x/usr/lib/$triple/libqxsm.so.$version\""*'"0x0500"'*) ;;
    *) fail "$arch: the unpacked host did not load the unpacked library: $out" ;;
  esac
  say "$arch: the unpacked qxsm-host runs under $emulator and loads its package's library"
}

for arch in "$@"; do check_arch "$arch"; done

if command -v lintian >/dev/null; then
  for arch in "$@"; do
    debs=()
    for package in "${packages[@]}"; do debs+=("$dist/${package}_${version}_$arch.deb"); done
    # Errors fail; warnings (no manual pages yet, ...) are shown.
    rc=0
    lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$dir/lintian.out" 2>&1 || rc=$?
    grep -v 'running with root privileges' "$dir/lintian.out" | sed "s/^/package check: $arch: lintian: /" || true
    [ "$rc" = 0 ] || fail "lintian found errors in the $arch packages (above)"
    say "$arch: lintian: no errors"
  done
else
  say "SKIP lintian: not installed (scripts/setup.sh installs it)"
fi

for arch in "$@"; do
  if [ "$arch" = "$own" ]; then install_and_run "$arch"; else run_foreign "$arch"; fi
done
echo "package check: passed"
