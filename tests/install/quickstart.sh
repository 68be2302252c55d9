#!/usr/bin/env bash
# Runs the quick start (docs/quickstart.txt) as a user would, line by line,
# in a scratch checkout-like folder: the programs installed into
# out/install, a short home folder, two scans in scans/ (one in a
# subfolder); then the pictures and the gallery must be there.
#   bash tests/install/quickstart.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build="$1"
source="$2"
# The setup holds a product folder of 28 characters: a short home.
work="$(mktemp -d /tmp/qs-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/h" "$work/checkout/scans/letters"
cmake --install "$build" --prefix "$work/checkout/out/install" >/dev/null
cd "$work/checkout"
out/install/bin/samplepage scans/letters/one.tif
out/install/bin/samplepage --seed 2 --width 1748 --length 2480 scans/two.tif

lines="$(grep -c . "$source/docs/quickstart.txt")"
if ((lines != 6)); then
  echo "the quick start has $lines lines, not 6"
  exit 1
fi
HOME="$work/h" bash -euo pipefail "$source/docs/quickstart.txt"

status=0
for picture in pictures/letters/one.pic pictures/two.pic; do
  if ! out/install/bin/picinspect check "$picture" >/dev/null; then
    echo "the quick start made no sound $picture"
    status=1
  fi
done
for page in site/index.html site/one.html site/two.html; do
  if [[ ! -s "$page" ]]; then
    echo "the quick start made no $page"
    status=1
  fi
done
if ! grep -q 'site/index.html' "$source/docs/quickstart.txt"; then
  echo "the quick start does not say to open site/index.html"
  status=1
fi
# The README shows the same lines, each indented as a code line.
while IFS= read -r line; do
  if ! grep -qxF "    $line" "$source/README.md"; then
    echo "README.md does not show the quick start's line: $line"
    status=1
  fi
done <"$source/docs/quickstart.txt"
if ((status == 0)); then echo "the quick start converts and makes its gallery"; fi
exit "$status"
