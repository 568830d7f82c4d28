#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes a screenshot of the tool's window under a private Xvfb display.
#   scripts/screenshot.sh OUT.png [STATE.json|-] [SECONDS] [-- program arguments]
# With a state file the virtual KD718 is used; '-' means no device at all.
# Runs the program from build/ (./run.sh builds it).
set -euo pipefail
out=$1; state=${2:--}; wait_s=${3:-3}
shift $(( $# < 3 ? $# : 3 )); [ "${1:-}" = "--" ] && shift
top=$(cd "$(dirname "$0")/.." && pwd)
exe=${KD718_EXE:-$top/build/KD718.exe}
runtime=$(mktemp -d); chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
if [ "$state" != "-" ]; then export KD718_SIMULATOR=$state; else unset KD718_SIMULATOR; fi
xvfb-run -a -s "-screen 0 800x600x24 -noreset" bash -c '
  "$0" "$@" & pid=$!
  sleep '"$wait_s"'
  id=$(xdotool search --name "^KD718 \(V3\)$" | head -1)
  import -window "$id" "'"$out"'"
  kill $pid; wait $pid 2>/dev/null || true' "$exe" "$@"
rm -rf "$runtime"
echo "wrote $out"
