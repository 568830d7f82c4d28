#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints where the virtual KD718 of ./run.sh --demo keeps its state:
# $XDG_STATE_HOME/kd718/virtual-kd718.json, ~/.local/state/... without it.
# Without HOME either (a service account, a bare environment) the home folder
# comes from the password database.
set -euo pipefail
base=${XDG_STATE_HOME:-}
if [ -z "$base" ]; then
  home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
  [ -n "$home" ] || { echo "set XDG_STATE_HOME or HOME for the virtual KD718's state file" >&2; exit 1; }
  base=$home/.local/state
fi
echo "$base/kd718/virtual-kd718.json"
