#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the folder of virtual KD718s that ./run.sh --station --demo starts
# the bench window with: station-demo/ beside the state file of ./run.sh
# --demo. A missing folder is made with four devices on the ports 1-1.1 ..
# 1-1.4 (identifiers 301 .. 304; the last one answers slowly, 1 ms a
# transfer); an existing one is left as it is, so the bench continues where
# it ended.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state_file=$("$here/demo-state-file.sh")
folder=$(dirname "$state_file")/station-demo
if [ ! -d "$folder" ]; then
  mkdir -p "$folder"
  for n in 1 2 3 4; do
    latency=0
    [ "$n" = 4 ] && latency=1
    printf '{"id": %d, "port": "1-1.%d", "latency_ms": %d}\n' $((300 + n)) "$n" "$latency" > "$folder/slot$n.json"
  done
fi
echo "$folder"
