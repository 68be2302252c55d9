#!/usr/bin/env bash
# Times picinspect gallery on a batch of letter pages and prints the figure.
#
# Pages: 2550 x 3300 letter pages at 300 dpi written by samplepage (a seed
# each) and converted by TIFF2Vor. Measured: the whole gallery command, from
# nothing to a finished site (thumbnails at level 5, each page's levels 1 to
# 4, every page and the index), into an emptied folder each run, on all of
# this machine's cores. Target: 300 pages in at most 3 seconds.
#
# usage: bench.sh [--build DIR] [--pages N] [--runs N]
#   --build DIR  a Release build (made when missing; default build-release/)
#   --pages N    pictures in the gallery (default 300)
#   --runs N     timed runs (default 5)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$root/build-release"
pages=300
runs=5
while (($#)); do
  case "$1" in
    --build) build="$(realpath -m "$2")"; shift 2 ;;
    --pages) pages="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "usage: bench.sh [--build DIR] [--pages N] [--runs N]" >&2; exit 2 ;;
  esac
done

if [[ ! -x "$build/tools/picinspect/picinspect" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target picinspect samplepage TIFF2Vor vorsetup >/dev/null

work="$(mktemp -d /tmp/gallery-bench-XXXXXX)"
product="$(mktemp -d /tmp/zv-XXXXXX)"  # the setup holds at most 28 characters
trap 'rm -rf "$work" "$product"' EXIT
"$build/tools/vorsetup/vorsetup" create "$product" >/dev/null

echo "making $pages letter pages (samplepage, TIFF2Vor) in $work"
export build work product
seq 1 "$pages" | xargs -P "$(nproc)" -I{} sh -c '
  "$build/tools/samplepage/samplepage" "$work/p{}.tif" --seed {} >/dev/null &&
  cd "$work" && ZV="$product" "$build/converter/TIFF2Vor" p{}.tif p{}.pic >/dev/null 2>&1 &&
  rm p{}.tif'
pictures=$(cd "$work" && ls p*.pic | wc -l)
[[ "$pictures" -eq "$pages" ]] || { echo "only $pictures pictures were made" >&2; exit 1; }

cd "$work"
hyperfine --style basic --runs "$runs" --prepare "rm -rf site" --export-json times.json \
  "$build/tools/picinspect/picinspect gallery site p*.pic" >/dev/null
python3 - "$pages" <<'PY'
import json, os, sys
r = json.load(open("times.json"))["results"][0]
pages = int(sys.argv[1])
pngs = sum(1 for n in os.listdir("site") if n.endswith(".png"))
print("gallery of %d letter pages, %d PNG files, %d cores (%s), load average %.1f"
      % (pages, pngs, os.cpu_count(), os.uname().machine, os.getloadavg()[0]))
print("  wall: mean %.3f s, fastest %.3f s, slowest %.3f s over %d runs"
      % (r["mean"], r["min"], r["max"], len(r["times"])))
print("  cpu:  user %.3f s, system %.3f s" % (r["user"], r["system"]))
print("  target: at most 3 s for 300 pages: %s"
      % ("met" if r["mean"] * 300 / pages <= 3 else "NOT met"))
PY
