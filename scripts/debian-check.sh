#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the Debian source package with the tools of each Debian release
# named (default: trixie, the current stable, and bookworm), each in a root
# of its own made with debootstrap from the mirror that apt's configuration
# names:
#   1. dpkg-buildpackage -us -uc builds kd718 and kd718-gui (and their debug
#      symbols); a second build, in another folder and at another time,
#      gives the same packages byte for byte;
#   2. lintian --pedantic and appstreamcli validate-tree --pedantic report no
#      error or warning;
#   3. both packages install into a fresh root, where the window starts
#      (under Xvfb), kd718 list shows a virtual KD718, the manual pages show
#      and udev gives a mocked KD718 (and no other device) to the user at the
#      seat, until the package is removed;
#   4. the autopkgtest (debian/tests) passes with the chroot runner.
#   sudo scripts/debian-check.sh [SUITE ...]
# The device settings come from the environment as for a real package
# (KD718_VENDOR_STRING, KD718_USB_VID, KD718_USB_PID); unset, a check value
# stands for each. Roots are kept in $KD718_ROOTS (/var/tmp/kd718-roots), so a
# second run downloads little. Needs root and the mirror; takes minutes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(trixie bookworm)
cache=${KD718_ROOTS:-/var/tmp/kd718-roots}
export KD718_VENDOR_STRING=${KD718_VENDOR_STRING:-KD718 packaging check}
export KD718_USB_VID=${KD718_USB_VID:-1209}
export KD718_USB_PID=${KD718_USB_PID:-0001}
[ "$(id -u)" -eq 0 ] || { echo "debian-check: run as root (debootstrap, chroot)" >&2; exit 1; }
for tool in debootstrap autopkgtest; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tool" >/dev/null
done
mirror=$("$top/scripts/apt-mirror.sh")
version=$(cd "$top" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
mkdir -p "$cache"
faults=0
fail() { echo "debian-check: $suite: $*" >&2; faults=$((faults + 1)); }
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
with_proc() { # ROOT: /proc in the root while commands run there
  mount -t proc proc "$1/proc"
  mounted+=("$1/proc")
}
in_root() { # ROOT COMMAND
  chroot "$1" env -u QT_QPA_PLATFORM LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive bash -c "$2"
}
fresh_root() { # SUITE NAME: a copy of the suite's base root, made once
  local base=$cache/$1-base root=$cache/$1-$2
  if [ ! -d "$base" ]; then
    rm -rf "$base.tmp"
    debootstrap --variant=minbase "$1" "$base.tmp" "$mirror" >/dev/null
    mv "$base.tmp" "$base"
  fi
  rm -rf "$root"
  cp -a "$base" "$root"
  echo "$root"
}
copy_tree() { # FOLDER: the source tree as git sees it (tracked and new files)
  mkdir -p "$1"
  (cd "$top" && git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | tar -c --null -T -) | tar -x -C "$1"
}

for suite in "${suites[@]}"; do
  echo "== $suite"
  # 1. The build root: kept between runs, its build dependencies brought up
  #    to date from debian/control each time.
  build=$cache/$suite-build
  [ -d "$build" ] || { root=$(fresh_root "$suite" build.new); mv "$root" "$build"; }
  deps=$(sed -n '/^Build-Depends:/,/^[A-Z][a-zA-Z-]*:/p' "$top/debian/control" | sed '$d' \
    | sed 's/^Build-Depends://' | tr -d '\n' | sed 's/,[[:space:]]*$//')
  in_root "$build" "apt-get update -qq && apt-get satisfy -y -qq --no-install-recommends 'build-essential, $deps' >/dev/null \
    && apt-get install -y -qq --no-install-recommends lintian appstream desktop-file-utils >/dev/null"
  rm -rf "$build/build"
  # One copy of the tree for both builds (a tree that changes meanwhile would
  # make them differ).
  copy_tree "$build/build/first/kd718-$version"
  mkdir -p "$build/build/second"
  cp -a "$build/build/first/kd718-$version" "$build/build/second/"
  for pass in first second; do
    # The second build runs later and elsewhere: file times and paths differ.
    [ "$pass" = second ] && sleep 2
    if ! in_root "$build" "cd /build/$pass/kd718-$version && KD718_VENDOR_STRING='$KD718_VENDOR_STRING' \
          KD718_USB_VID=$KD718_USB_VID KD718_USB_PID=$KD718_USB_PID DEB_BUILD_OPTIONS=parallel=4 \
          dpkg-buildpackage -us -uc" > "$cache/$suite-$pass-build.log" 2>&1; then
      fail "dpkg-buildpackage failed ($pass build): see $cache/$suite-$pass-build.log"
      continue 2
    fi
  done
  out=$build/build/first
  for deb in "$out"/*.deb "$out"/kd718_"$version".tar.xz; do
    name=$(basename "$deb")
    if cmp -s "$deb" "$build/build/second/$name"; then
      echo "reproducible: $name $(sha256sum < "$deb" | cut -c1-16)"
    else
      fail "$name differs between two builds"
    fi
  done
  for package in kd718 kd718-dbgsym kd718-gui kd718-gui-dbgsym; do
    [ -e "$out/${package}_${version}_${arch}.deb" ] || fail "no package $package was built"
  done

  # 2. The release's own tools on the packages.
  echo "-- lintian --pedantic ($(in_root "$build" 'lintian --version'))"
  in_root "$build" "cd /build/first && lintian --pedantic --display-info kd718_${version}_${arch}.changes" \
    | grep -v '^N:' | tee "$cache/$suite-lintian.log" || true
  grep -qE '^[EW]: ' "$cache/$suite-lintian.log" && fail "lintian reports errors or warnings"
  echo "-- appstreamcli validate-tree --pedantic ($(in_root "$build" 'appstreamcli --version'))"
  for package in kd718 kd718-gui; do
    in_root "$build" "appstreamcli validate-tree --pedantic --no-net /build/first/kd718-$version/debian/$package" \
      || fail "appstreamcli validate-tree fails on $package"
  done
  in_root "$build" "desktop-file-validate /build/first/kd718-$version/debian/kd718-gui/usr/share/applications/kd718.desktop" \
    || fail "the desktop entry does not validate"

  # 3. A fresh root: the packages and what a user at a desktop has beside them.
  fresh=$(fresh_root "$suite" fresh)
  with_proc "$fresh"
  cp "$out"/kd718_"$version"_${arch}.deb "$out"/kd718-gui_"$version"_${arch}.deb "$fresh/tmp/"
  in_root "$fresh" "apt-get update -qq && apt-get install -y -qq /tmp/kd718_${version}_${arch}.deb \
    /tmp/kd718-gui_${version}_${arch}.deb >/dev/null" || fail "the packages do not install"
  in_root "$fresh" 'apt-get install -y -qq xvfb xauth x11-utils man-db bash-completion udev systemd umockdev >/dev/null'
  in_root "$fresh" 'export XDG_RUNTIME_DIR=/tmp/rt KD718_SIMULATOR=/tmp/devices; mkdir -p -m 700 $XDG_RUNTIME_DIR /tmp/devices
    echo "{\"id\": 301}" > /tmp/devices/kd1.json
    kd718 list | grep 301' || fail "kd718 list does not show a virtual KD718"
  in_root "$fresh" 'export XDG_RUNTIME_DIR=/tmp/rt; mkdir -p -m 700 $XDG_RUNTIME_DIR
    xvfb-run -a bash -c "kd718-gui & for i in \$(seq 50); do sleep 0.2
      xwininfo -root -tree | grep -q \"\\\"KD718 (V3)\\\"\" && { echo started; break; }; done; kill %1"' \
    | grep -q started && echo "the window kd718-gui came up" || fail "the window kd718-gui does not come up"
  for page in kd718 kd718-gui; do
    in_root "$fresh" "MANPAGER=cat MANWIDTH=80 man $page 2>/dev/null" | grep -qE "^ *$page +- " \
      || fail "man $page does not show its page"
  done
  # bash-completion loads the completion on the first Tab after kd718.
  in_root "$fresh" '. /usr/share/bash-completion/bash_completion; _completion_loader kd718
    COMP_LINE="kd718 sch"; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(kd718 sch); COMP_CWORD=1
    _kd718 kd718 sch kd718; [ "${COMPREPLY[*]}" = schedule ]' && echo "bash completes kd718" \
    || fail "bash does not load or run the completion of kd718"
  # The package names what it loads on demand: no library of the
  # self-update is there, nor in the programs.
  in_root "$fresh" '! grep -aqE "lib(curl|sodium)\.so" /usr/bin/kd718 /usr/bin/kd718-gui' \
    || fail "a packaged program names libcurl or libsodium"
  # udev: a mocked KD718 with the package's ids and strings gets the uaccess
  # tag early enough for the seat rules; devices that differ in one of them
  # do not.
  mock() { # MANUFACTURER PRODUCT VID PID
    cat <<EOF
P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:$3:$4.0001/hidraw/hidraw0
N: hidraw0=00
E: DEVNAME=/dev/hidraw0
E: MAJOR=241
E: MINOR=0
E: SUBSYSTEM=hidraw

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:$3:$4.0001
E: DRIVER=hid-generic
E: HID_ID=0003:0000$3:0000$4
E: SUBSYSTEM=hid

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/002=00
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: manufacturer=$1
A: product=$2
A: idVendor=$3
A: idProduct=$4
EOF
  }
  seat_access() { # MANUFACTURER PRODUCT VID PID: true when the seat rules would give the node to the seat's user
    mock "$@" > "$fresh/tmp/device.umockdev"
    rm -rf "$fresh/run/udev/data"
    in_root "$fresh" "umockdev-run -d /tmp/device.umockdev -- udevadm test --action=add /sys/class/hidraw/hidraw0 2>&1" \
      | grep -qE "^run: 'uaccess'|RUN 'uaccess'|uaccess.*builtin"
  }
  vid=$(tr 'A-F' 'a-f' <<<"$KD718_USB_VID") pid=$(tr 'A-F' 'a-f' <<<"$KD718_USB_PID")
  while IFS='|' read -r expected manufacturer product v p; do
    if seat_access "$manufacturer" "$product" "$v" "$p"; then got=yes; else got=no; fi
    [ "$got" = "$expected" ] && echo "udev seat access for \"$manufacturer\" \"$product\" $v:$p: $got" \
      || fail "udev seat access for \"$manufacturer\" \"$product\" $v:$p: $got, expected $expected"
  done <<EOF
yes|$KD718_VENDOR_STRING|KD718|$vid|$pid
yes|$KD718_VENDOR_STRING|KD718_BOOT|$vid|$pid
no|another maker|KD718|$vid|$pid
no|$KD718_VENDOR_STRING|KD718 keyboard|$vid|$pid
no|$KD718_VENDOR_STRING|KD718|$vid|ffff
EOF
  in_root "$fresh" 'dpkg -r kd718-gui kd718 >/dev/null'
  [ ! -e "$fresh/usr/lib/udev/rules.d/70-kd718.rules" ] || fail "the rule stays after dpkg -r"
  ! seat_access "$KD718_VENDOR_STRING" KD718 "$vid" "$pid" || fail "udev still gives a KD718 to the seat after dpkg -r"

  # 4. The autopkgtest, in a fresh root of its own.
  testbed=$(fresh_root "$suite" autopkgtest)
  with_proc "$testbed"
  if autopkgtest -q "$out"/kd718_"$version"_${arch}.deb "$out"/kd718-gui_"$version"_${arch}.deb \
       "$out/kd718-$version/" -- chroot "$testbed" > "$cache/$suite-autopkgtest.log" 2>&1; then
    echo "autopkgtest (chroot runner): $(grep -E '^virtual-kd718 ' "$cache/$suite-autopkgtest.log" | tail -1)"
  else
    fail "autopkgtest failed: see $cache/$suite-autopkgtest.log"
  fi
  cleanup
  mounted=()
  rm -rf "$fresh" "$testbed"
done
if [ "$faults" -ne 0 ]; then
  echo "debian-check: $faults fault(s)" >&2
  exit 1
fi
echo "debian-check: ${suites[*]}: clean"
