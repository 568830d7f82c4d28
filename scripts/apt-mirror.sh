#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the Debian mirror that apt's own configuration names (the first
# "deb" source of the main archive, not the security archive), so that the
# scripts that make Debian roots take the machine's mirror and name none.
#   scripts/apt-mirror.sh
set -euo pipefail
mirror=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  # deb822 stanzas: Types, URIs and Suites of each, split by blank lines.
  mirror=$(awk 'BEGIN { RS = ""; FS = "\n" }
    { types = ""; uris = ""; suites = ""; enabled = "yes"
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Types:/) types = $i
        if ($i ~ /^URIs:/) { uris = $i; sub(/^URIs:[ \t]*/, "", uris) }
        if ($i ~ /^Suites:/) suites = $i
        if ($i ~ /^Enabled:[ \t]*no/) enabled = "no"
      }
      if (enabled == "yes" && types ~ /[ \t]deb([ \t]|$)/ && suites !~ /-security/) {
        split(uris, u, /[ \t]+/); print u[1]; exit
      } }' "$f")
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ] && [ -e /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { url = $i; break }
                 if ($(i + 1) !~ /-security/) { print url; exit } }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "apt-mirror: no Debian mirror in apt's configuration" >&2; exit 1; }
echo "$mirror"
