#!/usr/bin/env bash
# Sets up this machine, builds everything (Release), makes a default product
# folder, writes a sample page and converts it, then shows, checks and
# renders the six levels of the picture file that was written (PNG files in
# out/demo/levels/). Work files go to out/demo/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

source "$root/scripts/setup.sh"

build="$root/build-release"
echo "=== building everything (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)"

demo="$root/out/demo"
product="$demo/product"
rm -rf "$demo"
mkdir -p "$demo"
# The setup keeps its file names in 40-character fields: the product folder's
# own name may take at most 28 characters. From a deep checkout the demo
# uses a short folder under /tmp instead.
if ((${#product} > 28)); then
  product="$(mktemp -d /tmp/zv-XXXXXX)"
  echo "(the checkout's path is long: the product folder is $product)"
fi
mkdir -p "$product"

echo
echo "=== product folder: $build/tools/vorsetup/vorsetup create $product"
"$build/tools/vorsetup/vorsetup" create "$product"

echo
echo "=== sample page: a letter-size page at 300 dpi, as libtiff stores it"
"$build/tools/samplepage/samplepage" "$demo/page.tif"
tiffinfo "$demo/page.tif" 2>/dev/null | sed -n 's/^  *//; /Image Width\|Rows\/Strip\|Photometric\|Compression/p'

echo
echo "=== converting: ZV=$product TIFF2Vor page.tif page.pic"
(cd "$demo" && ZV="$product" "$build/converter/TIFF2Vor" page.tif page.pic)
echo
echo "exit code 0"

echo
echo "=== written: $demo/page.pic ($(stat -c %s "$demo/page.pic") bytes)"
"$build/tools/picinspect/picinspect" info "$demo/page.pic"

echo
echo "=== checked: picinspect check page.pic"
"$build/tools/picinspect/picinspect" check "$demo/page.pic"

echo
echo "=== rendered: picinspect render page.pic --all levels"
"$build/tools/picinspect/picinspect" render "$demo/page.pic" --all "$demo/levels"

echo
echo "=== gallery: picinspect gallery gallery page.pic page2.pic page3.pic"
# Two more sample pages, the third a smaller sheet, for a gallery of three.
"$build/tools/samplepage/samplepage" "$demo/page2.tif" --seed 2 >/dev/null
"$build/tools/samplepage/samplepage" "$demo/page3.tif" --seed 3 --width 1748 --length 2480 >/dev/null
for page in page2 page3; do
  (cd "$demo" && ZV="$product" "$build/converter/TIFF2Vor" "$page.tif" "$page.pic" >/dev/null 2>&1)
done
(cd "$demo" && "$build/tools/picinspect/picinspect" gallery gallery page.pic page2.pic page3.pic)
echo "open $demo/gallery/index.html in a browser"
