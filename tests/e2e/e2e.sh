#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End-to-end runs of the built program in a real window under Xvfb, with the
# virtual KD718: find the window, check its caption and the panel colour from a
# screenshot, click buttons at their places with xdotool, and check the
# outcome in the device's state file.
#   e2e.sh PATH/TO/KD718.exe
set -uo pipefail
exe=$(realpath "$1")
. "$(dirname "$0")/common.sh"
window() { xdotool search --name '^KD718 \(V3\)$' 2>/dev/null | head -1; }
pixel() { # window x y -> "R,G,B"
  import -window "$1" "$work/shot.png" 2>/dev/null
  pixel_of "$work/shot.png" "$2" "$3"
}
mode() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["mode"])' "$1" 2>/dev/null; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Waits for a dialog beside the main window; it takes the keyboard when shown.
# A file dialog: the visible windows are noted before the click that opens it
# (seen_windows), and the dialog is the one that was not there; it gets the
# keyboard focus before anything is typed (a window left over from an earlier
# box, or keys sent before the dialog has the focus, would take the keys).
visible_windows() { xdotool search --onlyvisible --name "." 2>/dev/null | sort; }
seen_windows() { before=$(visible_windows); }
new_window() { comm -13 <(echo "$before") <(visible_windows) | grep -vx "$win" | tail -1; }
dialog_up() {
  wait_for '[ -n "$(new_window)" ]' 20 || return 1
  dialog=$(new_window)
  xdotool windowfocus --sync "$dialog" 2>/dev/null
  sleep 0.3
}

# xvfb-run can hand over before its server takes connections (seen on a
# loaded machine): the first program then finds no display and ends. (The
# server runs with -noreset: by default it resets whenever its last client
# leaves, and a program connecting meanwhile is refused.)
wait_for 'xdpyinfo >/dev/null 2>&1' 30 || { echo "FAIL: the X server on $DISPLAY never took a connection"; exit 1; }

start() { # state-file-or-empty args...
  local state=$1; shift
  if [ -n "$state" ]; then KD718_SIMULATOR=$state "$exe" "$@" & else env -u KD718_SIMULATOR "$exe" "$@" & fi
  pid=$!
  wait_for '[ -n "$(window)" ]' 20 || { fail "window did not appear"; return 1; }
  win=$(window)
}
stop() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }

run() {
  # 1. No device: the yellow waiting panel.
  if start ""; then
    [ "$(xdotool getwindowname "$win")" = "KD718 (V3)" ] && pass "caption" || fail "caption"
    geometry=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ {print $2}')
    [ "$geometry" = "305x200" ] && pass "size 305x200" || fail "size $geometry"
    wait_for '[ "$(pixel "$win" 10 160)" = "255,255,0" ]' 5 && pass "waiting panel yellow" || fail "waiting panel $(pixel "$win" 10 160)"
    stop
  fi

  # 2. Application mode: the panel, then "Обновление МК" switches to the bootloader.
  state=$work/state.json
  echo '{"mode": "app", "switch_ms": 300, "clock_running": false, "clock": "30 59 23 07 31 12 99"}' > "$state"
  if start "$state"; then
    wait_for '[ "$(pixel "$win" 295 190)" = "141,254,220" ]' 10 && pass "application panel" || fail "application panel $(pixel "$win" 295 190)"
    click "$win" 75 87   # Прочитать дату и время
    wait_for '[ "$(pixel "$win" 295 190)" = "106,255,106" ]' 10 && pass "clock read: success colour" || fail "clock read colour $(pixel "$win" 295 190)"
    click "$win" 75 147  # Обновление МК
    wait_for '[ "$(mode "$state")" = boot ]' 10 && pass "switch to bootloader written to the state file" || fail "mode $(mode "$state")"
    wait_for '[ "$(pixel "$win" 295 190)" = "166,202,240" ]' 10 && pass "bootloader panel" || fail "bootloader panel $(pixel "$win" 295 190)"
    click "$win" 145 147 # Пропустить
    wait_for '[ "$(mode "$state")" = app ]' 10 && pass "back to the application" || fail "mode $(mode "$state")"
    stop
  fi

  # 3. By hand through the real file dialogs: "Загрузить" a file, "Обновить";
  #    then "Выгрузить расписание" into a file.
  echo '{"mode": "boot", "switch_ms": 200}' > "$state"
  head -c 3000 /dev/urandom > "$work/fw.cbin"
  if start "$state"; then
    wait_for '[ "$(pixel "$win" 295 190)" = "166,202,240" ]' 10 || fail "bootloader panel"
    seen_windows
    click "$win" 75 116  # Загрузить
    dialog_up || fail "no open dialog"
    xdotool key ctrl+a; xdotool type --delay 5 "$work/fw.cbin"; xdotool key Return
    wait_for '[ "$(pixel "$win" 295 190)" = "106,255,106" ]' 10 && pass "file loaded through the dialog" || fail "load colour $(pixel "$win" 295 190)"
    click "$win" 225 116 # Обновить
    wait_for '[ "$(mode "$state")" = app ]' 30 && pass "programmed and back in the application" || fail "mode $(mode "$state")"
    expected=$(od -An -v -tx1 "$work/fw.cbin" | tr -d ' \n' | tr a-f A-F)
    flash=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["flash"][:6000])' "$state")
    [ "$flash" = "$expected" ] && pass "loaded file in flash" || fail "flash differs from the loaded file"
    wait_for '[ "$(pixel "$win" 295 190)" = "141,254,220" ]' 10 || fail "application panel after programming"
    seen_windows
    click "$win" 75 117  # Выгрузить расписание
    dialog_up || fail "no save dialog"
    xdotool key ctrl+a; xdotool type --delay 5 "$work/saved.shd"; xdotool key Return
    wait_for '[ -s "$work/saved.shd" ]' 10 && pass "schedule saved through the dialog" || fail "no saved schedule"
    lines=$(python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); print(d.count(b"\r\n"), len(d.split(b"\r\n")[0]))' "$work/saved.shd")
    [ "$lines" = "4 26" ] && pass "four CR LF lines of the sample table" || fail "saved file: $lines"
    stop
  fi

  # 4. Unattended programming of KD718.cbin from the working folder.
  echo '{"mode": "app", "switch_ms": 200}' > "$state"
  head -c 1000 /dev/urandom > "$work/KD718.cbin"
  ( cd "$work" && KD718_SIMULATOR=$state timeout 60 "$exe" PROG ); rc=$?
  [ $rc -eq 0 ] && pass "PROG run ended by itself" || fail "PROG run exit $rc"
  expected=$(od -An -v -tx1 "$work/KD718.cbin" | tr -d ' \n' | tr a-f A-F)
  flash=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["flash"][:2000])' "$state")
  [ "$flash" = "$expected" ] && pass "image in flash" || fail "flash differs from the image"
  [ "$(mode "$state")" = app ] && pass "device back in application mode" || fail "mode $(mode "$state")"
}

run
echo "e2e: $passes passed, $failures failed"
[ $failures -eq 0 ]
