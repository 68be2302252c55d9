#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 and runs them.
#
#   fuzz/run.sh [TARGET|all] [SECONDS] [WORKERS]
#
# TARGET is conversion, loadsetup, database, nextarg, vorconvert, raster or pdf (default all);
# SECONDS is the time for each target (default 60); the targets run side by
# side, so all of them take about SECONDS. WORKERS > 1 runs that many
# fuzzing processes per target (libFuzzer's -fork), so a target gets about
# SECONDS x WORKERS CPU-seconds.
#
# Each target starts from its committed seeds (fuzz/corpus/TARGET) and keeps
# what it learns in $FUZZ_BUILD/corpus/TARGET between runs. Afterwards one
# line per target gives the time, the executions, executions per second of
# all workers together and the coverage (cov: edges, ft: features, as
# libFuzzer counts them; fork mode counts edges of the whole program). Anything found is saved in
# $FUZZ_BUILD/findings/TARGET/ and the script exits with 1.
#
# Leaks are checked after every input: a stop unwinds to System::Run, and
# the termination procedures must give back everything the run held
# (fuzz/lsan.supp names the libraries' caches kept for the whole process).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD:-$root/build-fuzz}"
which="${1:-all}"
seconds="${2:-60}"
workers="${3:-1}"

targets=(conversion loadsetup database nextarg vorconvert raster pdf)
if [[ "$which" != all ]]; then
  case " ${targets[*]} " in
    *" $which "*) targets=("$which") ;;
    *) echo "unknown target: $which (conversion, loadsetup, database, nextarg, vorconvert, raster, pdf or all)" >&2; exit 2 ;;
  esac
fi

for tool in clang-14 clang++-14; do
  command -v "$tool" >/dev/null || { echo "$tool not found (packages clang-14 libclang-rt-14-dev)" >&2; exit 2; }
done

echo "=== building the fuzz targets in $build"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIFF2VOR_FUZZ=ON -DTIFF2VOR_TESTS=OFF -DTIFF2VOR_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log"; exit 1; }

# Largest input per target: the seeds are a few hundred bytes (pages) and
# 7 KB (setup databases); room beyond that lets the fuzzer grow them.
declare -A max_len=([conversion]=8192 [loadsetup]=16384 [database]=16384 [nextarg]=1024 [vorconvert]=16384 [raster]=16384 [pdf]=16384)

# One target: fuzzes it, writes its figures line to $results/$t and, when it
# found something, the file $results/$t.found.
fuzz_one() {
  local t="$1"
  local corpus="$build/corpus/$t" findings="$build/findings/$t" log="$build/fuzz-$t.log"
  local scratch
  scratch="$(mktemp -d)"
  mkdir -p "$corpus" "$findings"
  local args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -detect_leaks=1
              -close_fd_mask=3 -print_final_stats=1 -max_len="${max_len[$t]}"
              -dict="$root/fuzz/dict/$t.dict" -artifact_prefix="$findings/")
  if ((workers > 1)); then args+=(-fork="$workers"); fi
  local started=$SECONDS code
  set +e
  # The targets make their working and product folders under TMPDIR.
  TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp" \
    "$build/fuzz/fuzz_$t" "${args[@]}" "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1
  code=$?
  set -e
  local elapsed=$((SECONDS - started))
  ((elapsed > 0)) || elapsed=1
  rm -rf "$scratch"

  # Figures: the last status line (fork mode: "#N: cov: ..."; otherwise
  # "#N DONE cov: ..."), and the final statistics.
  local last runs cov ft eps crashes
  last="$(grep -E '^#[0-9]+:?[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED|cov:)' "$log" | tail -1 || true)"
  runs="$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")"
  cov="$(grep -oE 'cov: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || true)"
  ft="$(grep -oE 'ft: [0-9]+' <<<"$last" | grep -oE '[0-9]+' || true)"
  eps=$(( ${runs:-0} / elapsed ))
  crashes="$(find "$findings" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
              -o -name 'oom-*' -o -name 'slow-unit-*' \) -newer "$build.build.log" | wc -l)"
  printf '%-10s %4s s x %s: runs %-9s exec/s %-6s cov %-5s ft %-6s findings %s (exit %s)\n' \
    "$t" "$elapsed" "$workers" "${runs:-?}" "$eps" "${cov:-?}" "${ft:-?}" "$crashes" "$code" \
    >"$results/$t"
  if ((code != 0 || crashes > 0)); then
    {
      echo "fuzz_$t found something; log $log, inputs in $findings:"
      grep -E 'ERROR|FUZZ FAILURE|SUMMARY|Test unit written' "$log" | head -20 || true
      # Where it was: the first report's stack, so that a finding on a
      # machine whose files are gone can still be followed.
      grep -m1 -A40 -E '^==[0-9]+==.*ERROR' "$log" | grep -E '^ *#[0-9]+ ' | head -25 || true
      # And the inputs themselves, compressed, while they stay small.
      local f
      while IFS= read -r f; do
        if (( $(stat -c %s "$f") <= 65536 )); then
          echo "$(basename "$f") (gzip | base64):"
          gzip -9c "$f" | base64 -w 100
        fi
      done < <(find "$findings" -type f -newer "$build.build.log" | head -3)
    } >"$results/$t.found"
  fi
}

results="$(mktemp -d)"
for t in "${targets[@]}"; do
  echo "=== fuzz_$t: $seconds s x $workers worker(s)"
  fuzz_one "$t" &
done
wait

found=0
for t in "${targets[@]}"; do
  if [[ -f "$results/$t.found" ]]; then
    found=1
    cat "$results/$t.found" >&2
  fi
done

echo "=== fuzzing figures"
for t in "${targets[@]}"; do cat "$results/$t"; done
rm -rf "$results"
exit "$found"
