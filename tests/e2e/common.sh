# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end scripts: a private folder (removed at the end,
# with every program the script started), the session's runtime folder in
# it, the X platform, the counts of checks, and waits on conditions.
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run; mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
failures=0; passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

# Wait up to $2 seconds for a condition given as a command string.
wait_for() { local cond=$1 t=${2:-15} i; for ((i = 0; i < t * 10; i++)); do eval "$cond" && return 0; sleep 0.1; done; return 1; }
# R,G,B of the pixel at x y of an image file.
pixel_of() { # file x y
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}
