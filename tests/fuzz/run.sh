#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang and runs each for a bounded time.
#   tests/fuzz/run.sh [SECONDS per target]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-20}
build=$top/build-fuzz
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 >/dev/null
failed=0; passed=0
for target in "$build"/fuzz_*; do
  [ -f "$target" ] && [ -x "$target" ] || continue # skip the logs and artifacts
  name=$(basename "$target"); corpus=$here/corpus/${name#fuzz_}
  work=$(mktemp -d); cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  if ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$here/../lsan.supp:print_suppressions=0 "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$build/$name-" "$work" > "$build/$name.log" 2>&1; then
    echo "ok: $name ($(grep -o 'Done [0-9]* runs' "$build/$name.log" | tail -1))"; passed=$((passed + 1))
  else
    echo "FAIL: $name"; tail -30 "$build/$name.log"; failed=$((failed + 1))
  fi
  rm -rf "$work"
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
