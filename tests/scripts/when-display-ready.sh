#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command once the X server on $DISPLAY takes connections: xvfb-run
# can hand over before its server does (seen on a loaded machine), and a
# program started then finds no display and ends.
#   when-display-ready.sh COMMAND [ARGS...]
for _ in $(seq 300); do
  xdpyinfo >/dev/null 2>&1 && exec "$@"
  sleep 0.1
done
echo "the X server on $DISPLAY never took a connection" >&2
exit 1
