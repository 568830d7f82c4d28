#!/usr/bin/env bash
# Builds the release program and its Debian package into build-release/.
#   scripts/package.sh [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# KD718_PACKAGED: the installed program never writes into /usr/bin nor updates
# itself. Warnings (a placeholder setting) still reach the terminal.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKD718_TESTS=OFF -DKD718_BENCH=OFF -DKD718_PACKAGED=ON "$@" >/dev/null
cmake --build build-release -j"$(nproc)"
(cd build-release && cpack -G DEB >/dev/null)
ls build-release/*.deb
