#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing need,
# when any of them is missing.
set -euo pipefail
packages=(cmake g++ make pkg-config qt6-base-dev qt6-translations-l10n libhidapi-dev libudev-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev zlib1g-dev libfontconfig-dev googletest libgtest-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick fonts-dejavu-core fonts-liberation python3 clang libclang-rt-14-dev
  dpkg-dev file x11-utils umockdev libumockdev-dev hyperfine libxdamage-dev strace
  lintian appstream desktop-file-utils debhelper man-db groff-base bash-completion)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
