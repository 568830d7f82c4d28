#!/usr/bin/env bash
# Installs the Debian package on a fresh Debian 12 (a minimal debootstrap root
# made here) and checks that the program starts and shows its window.
#   sudo scripts/check-deb-fresh.sh build-release/kd718_3.0.0_amd64.deb
# Needs root and the Debian mirror; takes a few minutes.
set -euo pipefail
deb=$(realpath "$1")
root=$(mktemp -d /tmp/kd718-fresh.XXXXXX)
cleanup() { umount "$root/proc" 2>/dev/null || true; rm -rf "$root"; }
trap cleanup EXIT
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/kd718.deb"
chroot "$root" bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/kd718.deb' >/dev/null
# Only to look at the window: a display server is not part of the package.
chroot "$root" bash -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xvfb xauth x11-utils' >/dev/null
chroot "$root" bash -c 'unset QT_QPA_PLATFORM; export XDG_RUNTIME_DIR=/tmp/rt; mkdir -p -m 700 $XDG_RUNTIME_DIR
  xvfb-run -a bash -c "KD718.exe & sleep 4; xwininfo -root -tree | grep -q \"\\\"KD718 (V3)\\\"\" && echo started; kill %1"' | grep -q started
# The libraries the program loads on demand (libcurl at the first request,
# libsodium at the first signature check) are named by the package, not
# found by ldd: each SONAME the program carries must be installed.
chroot "$root" bash -c 'for soname in $(grep -aoE "lib(curl|sodium)\.so\.[0-9]+" /usr/bin/KD718.exe | sort -u); do
    ldconfig -p | grep -q "^[[:space:]]*$soname " || { echo "$soname is not installed" >&2; exit 1; }
  done'
echo "kd718 package installs and starts on a fresh Debian 12"
