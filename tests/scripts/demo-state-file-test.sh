#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Where ./run.sh --demo keeps the virtual KD718's state, for each environment.
#   demo-state-file-test.sh PATH/TO/scripts/demo-state-file.sh
set -uo pipefail
script=$1
home=$(getent passwd "$(id -u)" | cut -d: -f6)
failures=0
check() { # expected env-assignments...
  local expected=$1; shift
  local got
  got=$(env -u HOME -u XDG_STATE_HOME "$@" bash "$script" 2>&1)
  if [ "$got" = "$expected" ]; then echo "ok: $*"; else echo "FAIL: $* -> $got (expected $expected)"; failures=$((failures + 1)); fi
}
check /s/kd718/virtual-kd718.json XDG_STATE_HOME=/s HOME=/h
check /h/.local/state/kd718/virtual-kd718.json HOME=/h
check /h/.local/state/kd718/virtual-kd718.json XDG_STATE_HOME= HOME=/h
check "$home/.local/state/kd718/virtual-kd718.json"
[ $failures -eq 0 ]
