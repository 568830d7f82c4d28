#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the release program and its Debian package into build-release/, and
# checks the package: lintian must report no error or warning, and the
# AppStream metadata and the desktop entry must validate.
#   scripts/package.sh -DKD718_VENDOR_STRING="<your devices' manufacturer string>" [more cmake options]
# A package with the placeholder vendor string serves no real KD718 and is
# refused unless asked for with -DKD718_ALLOW_PLACEHOLDER_VENDOR=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# KD718_PACKAGED: the installed program never writes into /usr/bin nor updates
# itself, is named kd718-gui, and is hardened. Warnings reach the terminal.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKD718_TESTS=OFF -DKD718_BENCH=OFF -DKD718_PACKAGED=ON "$@" >/dev/null
cmake --build build-release -j"$(nproc)"
rm -f build-release/*.deb
(cd build-release && cpack -G DEB >/dev/null)
deb=$(ls build-release/*.deb)

appstreamcli validate --no-net build-release/packaging/*.metainfo.xml
desktop-file-validate build-release/packaging/kd718.desktop
if command -v lintian >/dev/null; then
  # Errors and warnings fail the build; the rest is shown.
  lintian --fail-on error,warning --info --display-info --pedantic "$deb"
fi
echo "$deb"
