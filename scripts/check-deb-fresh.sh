#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian package on a fresh Debian 12 (a minimal debootstrap root
# made here) and checks what a user gets: the window starts, the libraries
# loaded on demand are there, the manual pages show, bash loads the
# completion, and udev applies the rule (to a mocked KD718) until the package
# is removed.
#   sudo scripts/check-deb-fresh.sh build-release/kd718_3.0.0_amd64.deb
# Needs root and the Debian mirror; takes a few minutes.
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d /tmp/kd718-fresh.XXXXXX)
# The root's own folder as on a real system: apt's and man's users enter it.
chmod 755 "$root"
cleanup() { umount "$root/proc" 2>/dev/null || true; rm -rf "$root"; }
trap cleanup EXIT
in_root() { chroot "$root" bash -c "$1"; }
fail() { echo "check-deb-fresh: $*" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/kd718.deb"
# No udev runs in the root: the package's scripts must install all the same.
in_root 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/kd718.deb' >/dev/null
# Only to look at the window: a display server is not part of the package.
in_root 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xvfb xauth x11-utils' >/dev/null
in_root 'unset QT_QPA_PLATFORM; export XDG_RUNTIME_DIR=/tmp/rt; mkdir -p -m 700 $XDG_RUNTIME_DIR
  xvfb-run -a bash -c "kd718-gui & sleep 4; xwininfo -root -tree | grep -q \"\\\"KD718 (V3)\\\"\" && echo started; kill %1"' \
  | grep -q started || fail "the window kd718-gui did not come up"
[ ! -e "$root/usr/bin/KD718.exe" ] || fail "the package installs KD718.exe"
# The libraries the program loads on demand (libcurl at the first request,
# libsodium at the first signature check) are named by the package, not
# found by ldd: each SONAME the program carries must be installed.
in_root 'for soname in $(grep -aoE "lib(curl|sodium)\.so\.[0-9]+" /usr/bin/kd718-gui | sort -u); do
    ldconfig -p | grep -q "^[[:space:]]*$soname " || { echo "$soname is not installed" >&2; exit 1; }
  done'

# What a user has installed beside it: man, bash completion, udev and the
# desktop's seat rules (systemd), and umockdev to show udev a KD718.
in_root 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq man-db bash-completion udev systemd umockdev' >/dev/null
# Again, with udevadm there but no udev running.
in_root 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall /tmp/kd718.deb' >/dev/null

for page in kd718 kd718-gui; do
  in_root "MANPAGER=cat MANWIDTH=80 man $page 2>/dev/null" | grep -qE "^ *$page +- " \
    || fail "man $page does not show its page"
done

# bash-completion loads the completion on the first Tab after kd718.
completion=$(in_root '. /usr/share/bash-completion/bash_completion
  _completion_loader kd718
  complete -p kd718 || exit 1
  COMP_LINE="kd718 sch"; COMP_POINT=${#COMP_LINE}; COMP_WORDS=(kd718 sch); COMP_CWORD=1
  _kd718 kd718 sch kd718; echo "offers: ${COMPREPLY[*]}"') || fail "bash does not load the completion of kd718"
grep -q "^offers: schedule$" <<<"$completion" || fail "the completion of kd718 does not work: $completion"

# udev applies the rule: a mocked KD718 (with the package's manufacturer
# string) gets the uaccess tag early enough for the seat rules to hand its
# node to the user at the seat; a device of another maker does not.
vendor=$(sed -n 's/.*ATTRS{manufacturer}=="\([^"]*\)".*/\1/p' "$root/usr/lib/udev/rules.d/70-kd718.rules")
[ -n "$vendor" ] || fail "no manufacturer string in the installed rule"
mock() { # MANUFACTURER: a USB HID device with its hidraw node, as umockdev describes one
  cat <<EOF
P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:16C0:05DF.0001/hidraw/hidraw0
N: hidraw0=00
E: DEVNAME=/dev/hidraw0
E: MAJOR=241
E: MINOR=0
E: SUBSYSTEM=hidraw

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:16C0:05DF.0001
E: DRIVER=hid-generic
E: HID_ID=0003:000016C0:000005DF
E: SUBSYSTEM=hid

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
N: bus/usb/001/002=00
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: manufacturer=$1
A: product=KD718
A: idVendor=16c0
A: idProduct=05df
EOF
}
mock "$vendor" > "$root/tmp/kd718.umockdev"
mock "another maker" > "$root/tmp/other.umockdev"
# udevadm test runs the rules on the mocked device without applying them; a
# fresh database each time, since tags stay in it from one event to the next.
seat_access() { # DEVICE: true when the seat rules would give the device's node to the seat's user
  rm -rf "$root/run/udev/data"
  in_root "umockdev-run -d /tmp/$1.umockdev -- udevadm test --action=add /sys/class/hidraw/hidraw0 2>&1" \
    | grep -q "^run: 'uaccess'"
}
seat_access kd718 || fail "udev does not give a KD718 (manufacturer \"$vendor\") to the user at the seat"
! seat_access other || fail "udev gives another maker's device to the user at the seat"
in_root 'dpkg -r kd718' >/dev/null
[ ! -e "$root/usr/lib/udev/rules.d/70-kd718.rules" ] || fail "the rule stays after dpkg -r"
! seat_access kd718 || fail "udev still gives a KD718 to the user at the seat after dpkg -r"
echo "kd718 package installs and works on a fresh Debian 12: window, libraries, man pages, completion, udev rule"
