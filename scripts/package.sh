#!/usr/bin/env bash
# Builds the release program and its Debian package into build-release/.
#   scripts/package.sh [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DKD718_TESTS=OFF -DKD718_BENCH=OFF "$@" >/dev/null
cmake --build build-release -j"$(nproc)"
(cd build-release && cpack -G DEB >/dev/null)
ls build-release/*.deb
