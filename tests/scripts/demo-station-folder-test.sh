#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The folder of ./run.sh --station --demo: made with four devices beside the
# demo's state file, and left as it is once it exists (the user's edits stay).
#   demo-station-folder-test.sh PATH/TO/scripts/demo-station-folder.sh
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi; }

folder=$(env -u HOME XDG_STATE_HOME="$work/s" bash "$script")
check "beside the demo's state file" '[ "$folder" = "$work/s/kd718/station-demo" ]'
check "four devices" '[ "$(ls "$folder" | tr "\n" " ")" = "slot1.json slot2.json slot3.json slot4.json " ]'
check "identifiers and ports" 'python3 - "$folder" <<PY
import json, sys
ds = [json.load(open(f"{sys.argv[1]}/slot{n}.json")) for n in range(1, 5)]
sys.exit(0 if [(d["id"], d["port"]) for d in ds] == [(300 + n, f"1-1.{n}") for n in range(1, 5)] else 1)
PY'
echo '{"id": 999}' > "$folder/slot1.json"
rm "$folder/slot4.json"
again=$(env -u HOME XDG_STATE_HOME="$work/s" bash "$script")
check "an existing folder is left as it is" '[ "$again" = "$folder" ] && [ "$(cat "$folder/slot1.json")" = "{\"id\": 999}" ] && [ ! -e "$folder/slot4.json" ]'
[ $failures -eq 0 ]
