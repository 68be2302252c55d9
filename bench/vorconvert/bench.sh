#!/usr/bin/env bash
# Times vorconvert against the two-step route a user has without it
# (tiffcp to an uncompressed temporary file, then TIFF2Vor, then the
# temporary removed) and prints the figures:
#
#   1. one G4 letter page (2550 x 3300): vorconvert / two-step   target <= 0.8
#   2. a batch of PAGES G4 letter pages on JOBS processors: vorconvert -j
#      JOBS / GNU parallel -j JOBS running the two-step route   target <= 0.7,
#      and pages per second of -j JOBS over -j 1                target >= 8 on 15
#   3. peak resident memory of the largest process of a one-page run (the
#      batch or its worker) on the letter page and on a 3125 x 65535 G4
#      page                                                      target <= 8 MiB
#
# Pages come from samplepage (20 different letter pages, copied to make up
# the batch) converted with tiffcp -c g4. Times are hyperfine's means, with
# user and system time of all processes beside them.
#
# usage: bench/vorconvert/bench.sh [BUILD] [PAGES] [JOBS]
#   BUILD  a build of the project (default build/; vorconvert, TIFF2Vor,
#          vorsetup and samplepage are taken from it)
#   PAGES  pages of the batch (default 300)
#   JOBS   processors for the batch (default: all, nproc)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
pages="${2:-300}"
jobs="${3:-$(nproc)}"
vorconvert="$build/tools/vorconvert/vorconvert"
tiff2vor="$build/converter/TIFF2Vor"
samplepage="$build/tools/samplepage/samplepage"
vorsetup="$build/tools/vorsetup/vorsetup"
for tool in "$vorconvert" "$tiff2vor" "$samplepage" "$vorsetup"; do
  [[ -x "$tool" ]] || { echo "missing $tool (build the project first)" >&2; exit 2; }
done
for tool in hyperfine parallel tiffcp python3; do
  command -v "$tool" >/dev/null || { echo "$tool not found (scripts/setup.sh installs it)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/vcb.XXXXXX)"  # short: the setup keeps 28 characters of ZV
trap 'rm -rf "$work"' EXIT
mkdir "$work/zv" "$work/in" "$work/tmp"
"$vorsetup" create "$work/zv" >/dev/null
export ZV="$work/zv"

echo "=== pages"
for i in $(seq 1 20); do
  "$samplepage" "$work/raw.tif" --seed "$i"
  tiffcp -c g4 "$work/raw.tif" "$work/letter$i.tif"
done
"$samplepage" "$work/raw.tif" --width 3125 --length 65535 --seed 7
tiffcp -c g4 "$work/raw.tif" "$work/long.tif"
rm "$work/raw.tif"
for k in $(seq 1 "$pages"); do cp "$work/letter$(( (k - 1) % 20 + 1 )).tif" "$work/in/p$k.tif"; done
echo "20 letter pages of $(du -k "$work/letter1.tif" | cut -f1) KB each, $pages in the batch; $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"

# The two-step route for one page: IN OUT.
cat >"$work/two-step.sh" <<STEP
#!/bin/sh
tmp="$work/tmp/\$(basename "\$1").tmp.tif"
tiffcp -c none -L -s -r 1 -f msb2lsb "\$1",0 "\$tmp" && "$tiff2vor" "\$tmp" "\$2" >/dev/null 2>&1 && rm -f "\$tmp"
STEP
chmod +x "$work/two-step.sh"

# mean seconds, user, system of each command of a hyperfine JSON export
figures() {
  python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["mean"], r["user"], r["system"])
PY
}

ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

echo "=== one letter page"
hyperfine -N -w 5 -r 40 --export-json "$work/one.json" \
  "$vorconvert -q -o $work/one $work/letter1.tif" \
  "$work/two-step.sh $work/letter1.tif $work/two.pic" >/dev/null
read -r v vu vs < <(figures "$work/one.json" | sed -n 1p)
read -r t tu ts < <(figures "$work/one.json" | sed -n 2p)
cmp -s "$work/one/letter1.pic" "$work/two.pic" || { echo "pictures differ" >&2; exit 1; }
printf 'vorconvert %.1f ms (user %.1f, system %.1f)  two-step %.1f ms (user %.1f, system %.1f)  ratio %s (target <= 0.8)\n' \
  "$(python3 -c "print($v*1000)")" "$(python3 -c "print($vu*1000)")" "$(python3 -c "print($vs*1000)")" \
  "$(python3 -c "print($t*1000)")" "$(python3 -c "print($tu*1000)")" "$(python3 -c "print($ts*1000)")" \
  "$(ratio "$v" "$t")"

echo "=== batch of $pages pages, $jobs at once"
hyperfine -w 1 -r 3 --export-json "$work/batch.json" \
  --prepare "rm -rf $work/out $work/out2; mkdir $work/out2" \
  "$vorconvert -q -r -j $jobs -o $work/out $work/in" \
  "parallel -j $jobs $work/two-step.sh {} $work/out2/{/.}.pic ::: $work/in/*.tif" \
  "$vorconvert -q -r -j 1 -o $work/out $work/in" >/dev/null
read -r b bu bs < <(figures "$work/batch.json" | sed -n 1p)
read -r p pu ps < <(figures "$work/batch.json" | sed -n 2p)
read -r one ou os < <(figures "$work/batch.json" | sed -n 3p)
rate() { python3 -c "print(f'{$pages / $1:.1f}')"; }
printf 'vorconvert -j %s: %.2f s, %s pages/s   parallel two-step: %.2f s, %s pages/s   ratio %s (target <= 0.7)\n' \
  "$jobs" "$b" "$(rate "$b")" "$p" "$(rate "$p")" "$(ratio "$b" "$p")"
printf 'vorconvert -j 1: %.2f s, %s pages/s   speed-up of -j %s: %s (target >= 8 on 15 processors)\n' \
  "$one" "$(rate "$one")" "$jobs" "$(ratio "$one" "$b")"

echo "=== peak resident memory (largest process of a one-page run)"
for page in letter1 long; do
  kb="$( { /usr/bin/time -f %M "$vorconvert" -q -j 1 -o "$work/mem" "$work/$page.tif"; } 2>&1 | tail -1)"
  printf '%-8s %6s KiB  (%.1f MiB, target <= 8 MiB)\n' "$page" "$kb" "$(python3 -c "print($kb/1024)")"
done
