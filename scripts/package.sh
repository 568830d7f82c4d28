#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages kd718 and kd718-gui from this tree with
# dpkg-buildpackage (the source package in debian/), in a copy of the tree
# under build-release/, and checks them: lintian --pedantic and appstreamcli
# must report no error or warning, the desktop entry must validate.
#   KD718_VENDOR_STRING="<your devices' manufacturer string>" \
#   KD718_USB_VID=<4 hex digits> KD718_USB_PID=<4 hex digits> scripts/package.sh
# A package with placeholder settings serves no real KD718 and is refused
# unless asked for with KD718_ALLOW_PLACEHOLDER_VENDOR=1.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
./scripts/install-deps.sh

# What decides which devices the package serves, before anything is built.
echo "Packaging for:"
echo "  KD718_VENDOR_STRING = \"${KD718_VENDOR_STRING:-kd718.example}\""
echo "  KD718_USB_VID:KD718_USB_PID = ${KD718_USB_VID:-0000}:${KD718_USB_PID:-0000}"
echo "  update server: none (a packaged program has no self-update)"
[ -z "${KD718_ALLOW_PLACEHOLDER_VENDOR:-}" ] || echo "  KD718_ALLOW_PLACEHOLDER_VENDOR = $KD718_ALLOW_PLACEHOLDER_VENDOR"

version=$(dpkg-parsechangelog -S Version)
out=$top/build-release
rm -rf "$out"
tree=$out/kd718-$version
mkdir -p "$tree"
# The tree as git sees it (tracked and new files, not what .gitignore names);
# everything but build folders where it is no git tree.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard \
    | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
    | tar -c --null -T - | tar -x -C "$tree"
else
  tar -c --exclude='./build*' . | tar -x -C "$tree"
fi
# Four jobs unless the caller says otherwise.
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=4}
# The build's output is kept in build-release/build.log; a configure run that
# stops (a placeholder setting, say) is shown again at the end, where it is seen.
if ! (cd "$tree" && dpkg-buildpackage -us -uc) 2>&1 | tee "$out/build.log"; then
  echo >&2
  grep -A12 '^CMake Error' "$out/build.log" >&2 || true
  echo "package: dpkg-buildpackage failed (build-release/build.log)" >&2
  exit 1
fi

changes=$(ls "$out"/kd718_"$version"_*.changes)
for package in kd718 kd718-gui; do
  appstreamcli validate-tree --pedantic --no-net "$tree/debian/$package"
done
desktop-file-validate "$tree/debian/kd718-gui/usr/share/applications/kd718.desktop"
# Errors and warnings fail the build; the rest is shown.
lintian --fail-on error,warning --info --display-info --pedantic "$changes"
ls "$out"/*.deb
