#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds with the sanitizers and runs every test;
# then runs the tests labelled tsan (the core's and the window's on worker
# threads) in a ThreadSanitizer build of their own.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DKD718_SANITIZE=ON -DKD718_WERROR=ON -DKD718_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j2 --timeout 900

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DKD718_TSAN=ON -DKD718_WERROR=ON -DKD718_TESTS=ON \
  -DKD718_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target kd718_tsan_tests
# Qt is not instrumented: accesses made inside it are not checked (its
# locks are invisible to the checker).
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ignore_noninstrumented_modules=1" ctest --test-dir build-tsan -L tsan --output-on-failure -j2 --timeout 900
