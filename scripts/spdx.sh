#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Gives every source file of the tree the licence's SPDX identifier, in the
# comment syntax of its kind (after a "#!" line where there is one). Files
# that already carry an identifier are left as they are, so running it again
# (after a merge brought new files) changes only the new ones.
#   scripts/spdx.sh           add the identifier where it is missing
#   scripts/spdx.sh --check   print the files that lack it; status 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
[ "${1:-}" = "--check" ] && check=true
id="SPDX-License-Identifier: GPL-3.0-or-later"

comment_for() { # FILE: the identifier's line for the file's kind; nothing for other files
  case "$1" in
    *.cpp|*.h|*.c|*.cpp.in|*.h.in) echo "// $id" ;;
    *.1.in) echo ".\\\" $id" ;;
    *CMakeLists.txt|*.cmake|*.sh|*.py|*.bash-completion|*.rules.in|*.desktop.in) echo "# $id" ;;
    debian/rules|debian/tests/*|debian/*.postinst|debian/*.postrm|debian/*.preinst|debian/*.prerm) echo "# $id" ;;
    *) ;;
  esac
}

missing=0
while IFS= read -r file; do
  [ -f "$file" ] || continue
  line=$(comment_for "$file")
  [ -n "$line" ] || continue
  # debian/tests/control and the like are no scripts.
  if [[ "$file" == debian/tests/* ]] && ! head -n1 "$file" | grep -q '^#!'; then
    continue
  fi
  head -n 5 "$file" | grep -q 'SPDX-License-Identifier:' && continue
  if $check; then
    echo "$file"
    missing=1
    continue
  fi
  tmp=$(mktemp "$file.XXXXXX")
  if head -n1 "$file" | grep -q '^#!'; then
    { head -n1 "$file"; echo "$line"; tail -n +2 "$file"; } > "$tmp"
  else
    { echo "$line"; cat "$file"; } > "$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
  echo "spdx: $file"
done < <(git ls-files --cached --others --exclude-standard | sort -u)
if $check && [ "$missing" -ne 0 ]; then
  echo "spdx: the files above carry no SPDX-License-Identifier; scripts/spdx.sh adds it" >&2
  exit 1
fi
exit 0
