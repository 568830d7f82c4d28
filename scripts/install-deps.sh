#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that are missing.
#   scripts/install-deps.sh          what building, running and testing need (./test.sh, CI)
#   scripts/install-deps.sh --run    what building and running the tool needs (./run.sh)
# What is there is read from dpkg's own records (dpkg-query), which takes no
# lock: apt is called only when a package is missing. With --run, an install
# that fails (no network, apt or dpkg busy with another program) is said and
# the build goes on with what is there: an already built tool still starts.
set -euo pipefail
run_packages=(cmake g++ make pkg-config qt6-base-dev qt6-translations-l10n libhidapi-dev libudev-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev zlib1g-dev libfontconfig-dev fonts-dejavu-core fonts-liberation)
test_packages=(googletest libgtest-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick python3 clang libclang-rt-14-dev clang-format
  dpkg-dev file x11-utils umockdev libumockdev-dev hyperfine libxdamage-dev strace
  lintian appstream desktop-file-utils debhelper man-db groff-base bash-completion)
mode=all
if [ "${1:-}" = "--run" ]; then
  mode=run
  packages=("${run_packages[@]}")
else
  packages=("${run_packages[@]}" "${test_packages[@]}")
fi
# A package counts as there when its files are unpacked, also when its
# configuration did not finish (half-configured): apt would only try that
# again, and fail again, at every start.
missing=()
for p in "${packages[@]}"; do
  case "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" in
    installed | half-configured | triggers-awaiting | triggers-pending) ;;
    *) missing+=("$p") ;;
  esac
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  exit 0
fi
if [ "$mode" = run ]; then
  echo "warning: could not install ${missing[*]} (see apt's message above); going on with what is installed" >&2
  exit 0
fi
exit 1
