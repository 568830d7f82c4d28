#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the KD718 service tool and starts it.
#   ./run.sh            start with the real USB device
#   ./run.sh --demo     start with the virtual KD718 (state kept between runs)
#   ./run.sh --station [--demo]
#                       start the bench window kd718-station (with a folder of
#                       four virtual KD718s and the station log beside it)
# Further arguments go to the program (for instance PROG, which programs
# KD718.cbin from the folder you run this from).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/install-deps.sh" --run
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKD718_TESTS=OFF >/dev/null
# The window and, beside it, the command line kd718 and the bench window.
cmake --build "$top/build" -j"$(nproc)" --target kd718_window_program kd718 kd718_station_program
station=false
demo=false
while [ $# -gt 0 ]; do
  case "$1" in
    --station) station=true; shift ;;
    --demo) demo=true; shift ;;
    *) break ;;
  esac
done
if $demo && $station; then
  folder=$("$top/scripts/demo-station-folder.sh")
  export KD718_SIMULATOR=$folder/
  echo "Virtual KD718s: the state files in $KD718_SIMULATOR"
  # The demo bench's station log, beside its folder.
  set -- --log "$folder.jsonl" "$@"
elif $demo; then
  state_file=$("$top/scripts/demo-state-file.sh")
  mkdir -p "$(dirname "$state_file")"
  export KD718_SIMULATOR=$state_file
  echo "Virtual KD718: state file $KD718_SIMULATOR"
fi
if $station; then
  exec "$top/build/kd718-station" "$@"
fi
exec "$top/build/KD718.exe" "$@"
