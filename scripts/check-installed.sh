#!/usr/bin/env bash
# Checks programs installed under ROOT/usr (by cmake --install or an
# unpacked Debian package): every program has a manual page (compressed in
# the package), every page renders with man without warnings, the documents
# are in ROOT/usr/share/doc/tiff2vor (the README, a machine-readable
# copyright file, a changelog whose version is the programs'), and a page
# and an image convert with the installed programs alone.
#   bash scripts/check-installed.sh ROOT
set -euo pipefail

root="$1"
bin="$root/usr/bin"
man1="$root/usr/share/man/man1"
doc="$root/usr/share/doc/tiff2vor"
status=0

for program in "$bin"/*; do
  name="$(basename "$program")"
  if [[ ! -f "$man1/$name.1" && ! -f "$man1/$name.1.gz" ]]; then
    echo "no manual page for $name"
    status=1
  fi
done
shopt -s nullglob
for page in "$man1"/*.1 "$man1"/*.1.gz; do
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
shopt -u nullglob

for file in README.md copyright changelog.gz; do
  if [[ ! -s "$doc/$file" ]]; then
    echo "no $doc/$file"
    status=1
  fi
done
if [[ -s "$doc/copyright" ]] && ! /usr/bin/python3 -c '
import sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as f:
    Copyright(f, strict=True)
' "$doc/copyright"; then
  echo "$doc/copyright is not a machine-readable copyright file"
  status=1
fi
if [[ -s "$doc/changelog.gz" ]]; then
  version="$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" || version=""
  programs="$("$bin/vorconvert" --version)"
  if [[ "vorconvert $version" != "$programs" ]]; then
    echo "the changelog's version \"$version\" is not the programs' (\"$programs\")"
    status=1
  fi
fi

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
# An image through vorconvert's raster decoders, the module it loads from
# the installed tree.
printf 'P1\n8 4\n1 0 1 0 1 0 1 0\n0 1 0 1 0 1 0 1\n1 1 0 0 1 1 0 0\n0 0 1 1 0 0 1 1\n' >"$work/dots.pbm"
if ! ZV="$work/zv" "$bin/vorconvert" -q "$work/dots.pbm" 2>"$work/vorconvert.err" ||
  ! "$bin/picinspect" check "$work/dots.pic" >/dev/null; then
  echo "the installed vorconvert did not convert an image: $(cat "$work/vorconvert.err")"
  status=1
fi
# A scanned page wrapped in PDF, through the PDF module the same way.
if command -v tiff2pdf >/dev/null; then
  tiff2pdf -o "$work/scan.pdf" "$work/page.tif"
  if ! ZV="$work/zv" "$bin/vorconvert" -q "$work/scan.pdf" 2>"$work/vorconvert.err" ||
    ! "$bin/picinspect" check "$work/scan.pic" >/dev/null; then
    echo "the installed vorconvert did not convert a PDF page: $(cat "$work/vorconvert.err")"
    status=1
  fi
fi
if ((status == 0)); then
  echo "installed programs, pages, documents, a page, an image and a PDF converted: fine"
fi
exit "$status"
