#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the KD718 service tool and starts it.
#   ./run.sh            start with the real USB device
#   ./run.sh --demo     start with the virtual KD718 (state kept between runs)
# Further arguments go to the program (for instance PROG, which programs
# KD718.cbin from the folder you run this from).
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/install-deps.sh" --run
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKD718_TESTS=OFF >/dev/null
# The window and, beside it, the command line kd718.
cmake --build "$top/build" -j"$(nproc)" --target kd718_window_program kd718
if [ "${1:-}" = "--demo" ]; then
  shift
  state_file=$("$top/scripts/demo-state-file.sh")
  mkdir -p "$(dirname "$state_file")"
  export KD718_SIMULATOR=$state_file
  echo "Virtual KD718: state file $KD718_SIMULATOR"
fi
exec "$top/build/KD718.exe" "$@"
