#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that the C++ sources are laid out as .clang-format says.
#   scripts/format-check.sh          names each file that differs, with the lines
#   scripts/format-check.sh --fix    rewrites them in place
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
  echo "format-check: $formatter is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
mapfile -t files < <(find src tests bench tools -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort)
if [ "${1:-}" = "--fix" ]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if "$formatter" --dry-run --Werror "${files[@]}" 2>"$out"; then
  echo "format-check: ${#files[@]} files as .clang-format lays them out"
  exit 0
fi
grep ': error: ' "$out" | cut -d: -f1,2 | sort -u | head -40 >&2
echo "format-check: the lines above differ from .clang-format's layout; scripts/format-check.sh --fix mends them" >&2
exit 1
