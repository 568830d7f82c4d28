#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bench window kd718-station in a real window under Xvfb, on a folder of
# three virtual KD718s (the third stops answering while it is programmed):
# an idle bench, a second instance turned away, every device programmed at once with F5 (busy rows yellow),
# then two green rows and a red one; the state files hold the image. A
# termination request while the devices work stops them and ends the
# program. With a folder as second argument, the three screenshots are
# saved there (docs/screenshots).
#   station.sh PATH/TO/kd718-station [SCREENSHOT-FOLDER]
set -uo pipefail
exe=$(realpath "$1")
shots=${2:-}
. "$(dirname "$0")/common.sh"
window() { xdotool search --name '^KD718 — стенд$' 2>/dev/null | head -1; }
shot() { import -window "$win" "$work/shot.png" 2>/dev/null; }
pixel() { pixel_of "$work/shot.png" "$1" "$2"; } # x y of the last shot
# Rows of the table at these heights, the port column at x 50.
row_y=(126 156 186)
rows_are() { # colour colour colour
  shot || return 1
  local i=0 c
  for c in "$@"; do [ "$(pixel 50 "${row_y[$i]}")" = "$c" ] || return 1; i=$((i + 1)); done
}
# Text drawn in the identifier cell of the third row: all three identified.
third_row_shown() { shot && [ "$(convert "$work/shot.png" -crop 90x20+100+176 -colorspace gray -format '%[fx:minima<0.5]' info:)" = 1 ]; }
keep() { [ -z "$shots" ] || cp "$work/shot.png" "$shots/$1"; }

wait_for 'xdpyinfo >/dev/null 2>&1' 30 || { echo "FAIL: the X server on $DISPLAY never took a connection"; exit 1; }

devices=$work/devices; mkdir "$devices"
for n in 1 2 3; do
  extra=""
  [ "$n" = 3 ] && extra=', "fail_after_sends": 260'
  printf '{"id": %d, "port": "1-1.%d", "latency_ms": 1, "switch_ms": 100, "clock_running": false%s}\n' \
    $((300 + n)) "$n" "$extra" > "$devices/slot$n.json"
done
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + 1) & 255 for i in range(3000)))' > "$work/fw.cbin"

white=255,255,255; busy=255,255,0; success=106,255,106; failure=255,106,106
KD718_SIMULATOR=$devices/ "$exe" "$work/fw.cbin" 2>"$work/stderr" &
pid=$!
if wait_for '[ -n "$(window)" ]' 20; then
  win=$(window)
  wait_for third_row_shown 15 && rows_are $white $white $white && pass "idle bench" && keep station-idle.png \
    || fail "idle bench: $(pixel 50 118) $(pixel 50 148) $(pixel 50 178)"
  # A second KD718 program while this one runs: the box, then status 5.
  KD718_SIMULATOR=$devices/ "$exe" 2>/dev/null &
  second=$!
  boxes() { xdotool search --onlyvisible --name '^KD718 — стенд$' 2>/dev/null | grep -vx "$win"; }
  if wait_for '[ -n "$(boxes)" ]' 20; then
    xdotool windowfocus --sync "$(boxes | head -1)"
    xdotool key Return
    wait "$second"; status=$?
    [ "$status" = 5 ] && pass "a second instance is turned away" || fail "second instance: status $status"
  else
    fail "no box for a second instance"; kill "$second"
  fi
  xdotool windowfocus --sync "$win"
  xdotool key F5
  wait_for "rows_are $busy $busy $busy" 10 && pass "every row busy" && keep station-busy.png \
    || fail "busy rows: $(pixel 50 118) $(pixel 50 148) $(pixel 50 178)"
  wait_for "rows_are $success $success $failure" 40 && pass "two done, one failed" && keep station-failure.png \
    || fail "ended rows: $(pixel 50 118) $(pixel 50 148) $(pixel 50 178)"
  image=$(od -An -v -tx1 "$work/fw.cbin" | tr -d ' \n')
  for n in 1 2; do
    python3 - "$devices/slot$n.json" "$image" <<'PY' && pass "slot$n holds the image, runs its application" || fail "slot$n state"
import json, sys
s = json.load(open(sys.argv[1]))
sys.exit(0 if s["mode"] == "app" and s["flash"].lower().startswith(sys.argv[2]) else 1)
PY
  done

  # Ended while the devices work: stopped between transactions, then the end.
  xdotool key F5
  wait_for "rows_are $busy $busy $failure || rows_are $busy $busy $busy" 10 || fail "second run did not start"
  kill -TERM "$pid"
  if wait_for '! kill -0 '"$pid"' 2>/dev/null' 20; then
    wait "$pid"; status=$?
    [ "$status" = 0 ] && pass "a termination request stops the devices and ends" || fail "status $status"
  else
    fail "still running after a termination request"
  fi
  for n in 1 2 3; do python3 -c 'import json,sys; json.load(open(sys.argv[1]))' "$devices/slot$n.json" || fail "slot$n state file"; done
else
  fail "window did not appear"; cat "$work/stderr"
fi
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
