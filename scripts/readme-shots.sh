#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshots of every panel and state with the virtual
# KD718 under Xvfb: docs/screenshots/*.png. Run after ./run.sh has built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exe=${KD718_EXE:-$top/build/KD718.exe}
out=$top/docs/screenshots
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# shoot NAME STATE-JSON|- SECONDS ACTIONS [ARGS...]
# ACTIONS: a shell snippet run with $win set, after the window appeared.
shoot() {
  local name=$1 state=$2 delay=$3 actions=$4; shift 4
  local run=$work/run-$name; mkdir -m 700 "$run"
  local statefile=""
  if [ "$state" != "-" ]; then statefile=$work/$name.json; echo "$state" > "$statefile"; fi
  ( cd "$work" && XDG_RUNTIME_DIR=$run KD718_SIMULATOR=$statefile xvfb-run -a -s "-screen 0 800x600x24 -noreset" bash -c '
      exe=$1; shift; out=$1; shift; delay=$1; shift; actions=$1; shift
      [ -n "$KD718_SIMULATOR" ] || unset KD718_SIMULATOR
      "$exe" "$@" & pid=$!
      for i in $(seq 100); do win=$(xdotool search --name "^KD718 \(V3\)$" | head -1); [ -n "$win" ] && break; sleep 0.1; done
      sleep 1
      eval "$actions"
      sleep "$delay"
      import -window "$win" "$out"
      kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' _ "$exe" "$out/$name.png" "$delay" "$actions" "$@" )
  echo "wrote $name.png"
}
click() { echo "xdotool mousemove --window \$win $1 $2 click 1;"; }

head -c 20000 /dev/urandom > "$work/KD718.cbin"
shoot waiting - 0 ""
shoot application '{"mode": "app"}' 0 ""
shoot bootloader '{"mode": "boot"}' 0 ""
shoot app-clock-read '{"mode": "app"}' 1 "$(click 75 87)"
shoot app-schedule-transfer '{"mode": "app", "latency_ms": 6}' 1 "$(click 75 117)"
shoot programming '{"mode": "boot", "latency_ms": 1}' 5 "" PROG
shoot programming-done '{"mode": "boot"}' 1.5 "" PROG
# "Обновить" with no image loaded: the message, then the failure colour.
shoot failure '{"mode": "boot"}' 1 "$(click 225 116) sleep 1; xdotool key Return;"
