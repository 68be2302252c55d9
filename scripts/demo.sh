#!/usr/bin/env bash
# Sets up this machine, builds everything (Release), makes a default product
# folder, writes a sample page and converts it, then shows the six levels of
# the picture file that was written. Work files go to out/demo/.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The same packages as scripts/test.sh, so either script sets up a fresh
# machine for the other.
packages=(cmake g++ libgtest-dev libbenchmark-dev libtiff-dev libtiff-tools libpng-dev
          clang-14 libclang-rt-14-dev hyperfine)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
fi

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
# One line per level from libtiff's own reading of the file.
tiffinfo "$demo/page.pic" 2>/dev/null | awk '
  /^TIFF Directory at offset/ { level++ }
  /Image Width:/ { w[level] = $3; l[level] = $6 }
  /Samples\/Pixel:/ { s[level] = $2 }
  /Planar Configuration:/ { sub(/^ *Planar Configuration: /, ""); p[level] = $0 }
  END {
    for (k = 1; k <= level; k++) {
      planes = (s[k] == 3) ? "three one-bit planes" : "one bit per pixel"
      printf "  level %d: %5d x %-5d  %s\n", k - 1, w[k], l[k], planes
    }
    printf "  %d levels\n", level
  }'
