#!/usr/bin/env bash
# Sets up this machine, builds the programs (Release, no tests) and installs
# them with their manual pages into out/install/, makes a default product
# folder, writes a sample page and converts it, then shows, checks and
# renders the six levels of the picture file that was written (PNG files in
# out/demo/levels/), and prints a quick start (docs/quickstart.txt) for
# converting a folder of scans. Work files go to out/demo/; nothing is left
# outside the tree.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

source "$root/scripts/setup.sh"

build="$root/build-release"
prefix="$root/out/install"
bin="$prefix/bin"
echo "=== building the programs (Release) in $build, installing them into $prefix"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTIFF2VOR_TESTS=OFF \
  -DTIFF2VOR_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "programs in $bin, manual pages in $prefix/share/man (man -l $prefix/share/man/man1/TIFF2Vor.1)"

demo="$root/out/demo"
product="$demo/product"
rm -rf "$demo"
mkdir -p "$demo"
# The setup keeps its file names in 40-character fields: the product folder's
# own name may take at most 28 characters. From a deep checkout the demo
# uses a short folder under /tmp instead.
if ((${#product} > 28)); then
  product="$(mktemp -d /tmp/zv-XXXXXX)"
  trap 'rm -rf "$product"' EXIT
  echo "(the checkout's path is long: the product folder is $product, removed at the end)"
fi
mkdir -p "$product"

echo
echo "=== product folder: $bin/vorsetup create $product"
"$bin/vorsetup" create "$product"

echo
echo "=== sample page: a letter-size page at 300 dpi, as libtiff stores it"
"$bin/samplepage" "$demo/page.tif"
tiffinfo "$demo/page.tif" 2>/dev/null | sed -n 's/^  *//; /Image Width\|Rows\/Strip\|Photometric\|Compression/p'

echo
echo "=== converting: ZV=$product TIFF2Vor page.tif page.pic"
(cd "$demo" && ZV="$product" "$bin/TIFF2Vor" page.tif page.pic)
echo
echo "exit code 0"

echo
echo "=== written: $demo/page.pic ($(stat -c %s "$demo/page.pic") bytes)"
"$bin/picinspect" info "$demo/page.pic"

echo
echo "=== checked: picinspect check page.pic"
"$bin/picinspect" check "$demo/page.pic"

echo
echo "=== rendered: picinspect render page.pic --all levels"
"$bin/picinspect" render "$demo/page.pic" --all "$demo/levels"

echo
echo "=== gallery: picinspect gallery gallery page.pic page2.pic page3.pic"
# Two more sample pages, the third a smaller sheet, for a gallery of three.
"$bin/samplepage" "$demo/page2.tif" --seed 2 >/dev/null
"$bin/samplepage" "$demo/page3.tif" --seed 3 --width 1748 --length 2480 >/dev/null
for page in page2 page3; do
  (cd "$demo" && ZV="$product" "$bin/TIFF2Vor" "$page.tif" "$page.pic" >/dev/null 2>&1)
done
(cd "$demo" && "$bin/picinspect" gallery gallery page.pic page2.pic page3.pic)
echo "open $demo/gallery/index.html in a browser"

echo
echo "=== quick start, from this folder ($root), for your own scans in scans/:"
cat "$root/docs/quickstart.txt"
