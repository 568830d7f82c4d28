#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/install-deps.sh against stand-ins for dpkg-query, apt-get and sudo:
# apt is called only for what is missing, a half-configured package counts
# as there, and with --run a failed install (dpkg locked by another program)
# does not stop the build.
#   install-deps-test.sh PATH/TO/scripts/install-deps.sh
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query -W -f=FORMAT PACKAGE: the status in $work/status ("name status"
# lines), "installed" for every other package.
cat > "$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
p=${!#}
s=$(awk -v p="$p" '$1 == p {print $2}' "$STUBS/status")
printf '%s' "${s:-installed}"
STUB
cat > "$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $*" >> "$STUBS/apt.log"
[ "$1" = update ] && exit 0
[ -f "$STUBS/apt-fails" ] && { echo "E: Could not get lock /var/lib/dpkg/lock-frontend" >&2; exit 100; }
exit 0
STUB
printf '#!/usr/bin/env bash\n"$@"\n' > "$work/bin/sudo"
chmod +x "$work/bin/"*
export STUBS=$work PATH=$work/bin:$PATH
failures=0
# check NAME EXPECTED_STATUS EXPECTED_APT_INSTALL_LINE ARGS...
check() {
  local name=$1 status=$2 install=$3; shift 3
  rm -f "$work/apt.log"
  bash "$script" "$@" > "$work/out" 2>&1
  local got=$? line
  line=$(grep 'install' "$work/apt.log" 2>/dev/null | sed 's/.*--no-install-recommends //')
  if [ "$got" = "$status" ] && [ "$line" = "$install" ]; then
    echo "ok: $name"
  else
    echo "FAIL: $name: status $got (expected $status), installed '$line' (expected '$install')"; cat "$work/out"
    failures=$((failures + 1))
  fi
}
: > "$work/status"
check "everything there: apt is not asked" 0 "" --run
check "everything there, test packages too" 0 ""
printf 'man-db half-configured\nlibsodium-dev triggers-pending\n' > "$work/status"
check "half-configured counts as there" 0 ""
printf 'libsodium-dev not-installed\nstrace not-installed\n' > "$work/status"
check "run: only what building and running needs" 0 "libsodium-dev" --run
check "all: every missing package" 0 "libsodium-dev strace"
touch "$work/apt-fails"
check "run: a locked dpkg does not stop the build" 0 "libsodium-dev" --run
grep -q "warning: could not install libsodium-dev" "$work/out" || { echo "FAIL: no warning"; failures=$((failures + 1)); }
check "all: a failed install fails" 1 "libsodium-dev strace"
[ $failures -eq 0 ]
