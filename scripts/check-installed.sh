#!/usr/bin/env bash
# Checks programs installed under ROOT/usr (by cmake --install or an
# unpacked Debian package): every program has a manual page, every page
# renders with man without warnings, and a page converts with the installed
# programs alone.
#   bash scripts/check-installed.sh ROOT
set -euo pipefail

root="$1"
bin="$root/usr/bin"
man1="$root/usr/share/man/man1"
status=0

for program in "$bin"/*; do
  name="$(basename "$program")"
  if [[ ! -f "$man1/$name.1" ]]; then
    echo "no manual page for $name"
    status=1
  fi
done
for page in "$man1"/*.1; do
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  if [[ -n "$warnings" ]]; then
    echo "$(basename "$page"): $warnings"
    status=1
  fi
  if ! MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q NAME; then
    echo "$(basename "$page") renders nothing"
    status=1
  fi
done

# A short product folder: the setup's names hold 39 characters.
work="$(mktemp -d /tmp/tiff2vor-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/zv"
"$bin/vorsetup" create "$work/zv" >/dev/null
"$bin/samplepage" --width 600 --length 800 "$work/page.tif"
(cd "$work" && ZV="$work/zv" "$bin/TIFF2Vor" page.tif page.pic >/dev/null 2>&1) || {
  echo "the installed TIFF2Vor did not convert a page"
  status=1
}
if ! "$bin/picinspect" check "$work/page.pic" >/dev/null; then
  echo "the installed picinspect found the picture unsound"
  status=1
fi
if ((status == 0)); then echo "installed programs, pages and a conversion: fine"; fi
exit "$status"
