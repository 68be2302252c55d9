#!/usr/bin/env python3
"""Times TIFF2Vor against the conversion's floor, cp and tiffcp on the same
input pages and prints the ratios and the peak resident memory of each.

The floor (conversion_floor, beside this script) moves exactly the bytes a
conversion of the page moves, in large transfers, and computes nothing.

Pages: a 2550 x 3300 letter page and a 3125 x 65535 long page, both written
by samplepage as libtiff stores them (default strips, uncompressed). Each
command is timed twice: with a new output file each run (the old one is
deleted before the run) and with the last run's output overwritten (ext4
then makes the writer wait for the last run's writeback).

Also: time per row from 3,300 to 65,535 rows (pages 3125 wide), and pages
per second of 15 different letter pages converted at once against 15
tiffcp copies at once.

Targets: letter and long page at most 1.5x the floor (new output file);
per-row time at most 1.5x the floor's; 15 at once at least tiffcp's pages
per second; peak resident memory at most 4 MiB on both pages, the long page
within 10% of the letter page. Times are hyperfine's mean, with its fastest
run and the mean user and system times beside it.

usage: bench.py [--build DIR] [--floor-build DIR] [--runs N] [--rounds N]
  --build DIR        a Release build of the project whose TIFF2Vor is timed
                     (built when missing; default build-release/)
  --floor-build DIR  the Release build that holds conversion_floor,
                     samplepage and vorsetup (default build-release/)
  --runs N           timed runs per command (default: hyperfine's choice)
  --rounds N         rounds of 15 conversions at once (default 20)
"""

import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
AT_ONCE = 15


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def ensure_build(build, targets):
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", "8", "--target"] + targets, stdout=subprocess.DEVNULL)


def peak_rss_kib(cmd, cwd, env):
    """Peak resident set size of the command, in KiB, through GNU time."""
    with tempfile.NamedTemporaryFile("r") as out:
        run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, cwd=cwd, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().strip().splitlines()[-1])


def hyperfine(commands, cwd, env, runs, fresh):
    """commands: (name, command, output file). fresh: the output is deleted
    before every run, outside the timing."""
    with tempfile.NamedTemporaryFile("r", suffix=".json") as out:
        # No shell in between: the commands take a few milliseconds, too
        # little for hyperfine to take a shell's start-up out reliably.
        cmd = ["hyperfine", "-N", "--warmup", "3", "--export-json", out.name, "--style", "none"]
        if runs:
            cmd += ["--runs", str(runs)]
        for _, c, output in commands:
            if fresh:
                cmd += ["--prepare", f"rm -f {output}"]
        cmd += [c for _, c, _ in commands]
        run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
        results = json.load(out)["results"]
    return {name: r for (name, _, _), r in zip(commands, results)}


def at_once(commands, cwd, env, rounds):
    """Pages per second of the commands started together: the best and the
    median of the rounds."""
    rates = []
    for _ in range(rounds):
        start = time.perf_counter()
        procs = [subprocess.Popen(c, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL) for c in commands]
        for p in procs:
            if p.wait() != 0:
                sys.exit(f"failed: {shlex.join(p.args)}")
        rates.append(len(commands) / (time.perf_counter() - start))
    rates.sort()
    return rates[-1], rates[len(rates) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--floor-build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--runs", type=int, default=0)
    ap.add_argument("--rounds", type=int, default=20)
    args = ap.parse_args()
    for tool in ("hyperfine", "tiffcp", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"bench.py needs {tool}")

    build, floor_build = os.path.abspath(args.build), os.path.abspath(args.floor_build)
    ensure_build(floor_build, ["conversion_floor", "samplepage", "vorsetup"])
    ensure_build(build, ["TIFF2Vor"])
    tiff2vor = os.path.join(build, "converter", "TIFF2Vor")
    floor = os.path.join(floor_build, "bench", "converter", "conversion_floor")
    samplepage = os.path.join(floor_build, "tools", "samplepage", "samplepage")
    vorsetup = os.path.join(floor_build, "tools", "vorsetup", "vorsetup")

    work = os.path.join(ROOT, "out", "bench-converter")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The setup's names must fit 40-character fields: a short product folder,
    # named as installations name theirs (few letters: ZV comes back
    # upper-cased, and each folder of the product folder's path is then
    # found without regard to case).
    n = os.getpid()
    while True:
        product = f"/tmp/zv-{n}"
        try:
            os.makedirs(product)
            break
        except FileExistsError:
            n += 1
    run([vorsetup, "create", product], stdout=subprocess.DEVNULL)
    temp = os.path.join(product, "TEMP")
    os.makedirs(temp, exist_ok=True)
    env = dict(os.environ, ZV=product)

    def commands(name):
        return [("TIFF2Vor", f"{shlex.quote(tiff2vor)} {name} out.pic", "out.pic"),
                ("floor", f"{shlex.quote(floor)} {name} floor.pic {shlex.quote(temp)}", "floor.pic"),
                ("cp", f"cp {name} copy.tif", "copy.tif"),
                ("tiffcp", f"tiffcp {name} tiffcp.tif", "tiffcp.tif")]

    pages = [("letter 2550 x 3300", "letter.tif", ["--width", "2550", "--length", "3300"]),
             ("long 3125 x 65535", "long.tif", ["--width", "3125", "--length", "65535"]),
             ("short 3125 x 3300", "short.tif", ["--width", "3125", "--length", "3300"])]
    rows = {}
    for label, name, size in pages:
        run([samplepage, os.path.join(work, name)] + size, stdout=subprocess.DEVNULL)
        times = {fresh: hyperfine(commands(name), work, env, args.runs, fresh)
                 for fresh in (True, False)}
        rss = {"TIFF2Vor": peak_rss_kib([tiff2vor, name, "out.pic"], work, env),
               "floor": peak_rss_kib([floor, name, "floor.pic", temp], work, env),
               "cp": peak_rss_kib(["cp", name, "copy.tif"], work, env),
               "tiffcp": peak_rss_kib(["tiffcp", name, "tiffcp.tif"], work, env)}
        size_in = os.path.getsize(os.path.join(work, name))
        size_out = os.path.getsize(os.path.join(work, "out.pic"))
        rows[name] = (label, size_in, size_out, times, rss)

    tools = ("TIFF2Vor", "floor", "cp", "tiffcp")
    print(f"{'page':<20} {'output':<11} {'tool':<9} {'mean ms':>9} {'+-':>6} {'min ms':>7} "
          f"{'user':>6} {'sys':>6} {'vs floor':>8} {'vs cp':>7} {'vs tiffcp':>9} {'peak RSS':>11}")
    for name in ("letter.tif", "long.tif"):
        label, size_in, size_out, times, rss = rows[name]
        for fresh in (True, False):
            t = times[fresh]
            for tool in tools:
                r = t[tool]
                print(f"{label:<20} {'new' if fresh else 'overwrite':<11} {tool:<9} "
                      f"{r['mean'] * 1000:9.2f} {r['stddev'] * 1000:6.2f} {r['min'] * 1000:7.2f} "
                      f"{r['user'] * 1000:6.2f} {r['system'] * 1000:6.2f} "
                      f"{r['mean'] / t['floor']['mean']:8.2f} {r['mean'] / t['cp']['mean']:7.2f} "
                      f"{r['mean'] / t['tiffcp']['mean']:9.2f} {rss[tool]:7d} KiB")
        print(f"{'':<20} input {size_in} bytes, picture file {size_out} bytes")

    # Time per row: the 3125-pixel pages of 3,300 and 65,535 rows.
    per_row = {}
    for tool in ("TIFF2Vor", "floor", "cp"):
        short, long_ = rows["short.tif"][3][True][tool], rows["long.tif"][3][True][tool]
        per_row[tool] = (long_["mean"] - short["mean"]) / (65535 - 3300)
    print()
    print("time per row, 3,300 to 65,535 rows of 3125 pixels (new output file): " +
          ", ".join(f"{tool} {ns * 1e9:.0f} ns" for tool, ns in per_row.items()))

    # Fifteen different letter pages at once.
    for i in range(AT_ONCE):
        run([samplepage, os.path.join(work, f"page{i}.tif"), "--width", "2550", "--length", "3300",
             "--seed", str(i + 1)], stdout=subprocess.DEVNULL)
    conv = [[tiff2vor, f"page{i}.tif", f"page{i}.pic"] for i in range(AT_ONCE)]
    copy = [["tiffcp", f"page{i}.tif", f"copy{i}.tif"] for i in range(AT_ONCE)]
    at_once(conv + copy, work, env, 2)  # warm-up
    best_conv, median_conv = at_once(conv, work, env, args.rounds)
    best_copy, median_copy = at_once(copy, work, env, args.rounds)
    print(f"product folder {product}")
    print(f"{AT_ONCE} letter pages at once, pages per second (best / median of {args.rounds} rounds): "
          f"TIFF2Vor {best_conv:.0f} / {median_conv:.0f}, tiffcp {best_copy:.0f} / {median_copy:.0f}")

    shutil.rmtree(product, ignore_errors=True)
    print()

    def verdict(ok):
        return "met" if ok else "MISSED"

    for name in ("letter.tif", "long.tif"):
        t = rows[name][3][True]
        ratio = t["TIFF2Vor"]["mean"] / t["floor"]["mean"]
        print(f"{rows[name][0]}, TIFF2Vor / floor wall time (new output file): {ratio:.2f} "
              f"(target at most 1.50) {verdict(ratio <= 1.5)}")
    ratio = per_row["TIFF2Vor"] / per_row["floor"]
    print(f"time per row, TIFF2Vor / floor: {ratio:.2f} (target at most 1.50) {verdict(ratio <= 1.5)}")
    print(f"{AT_ONCE} at once, TIFF2Vor / tiffcp pages per second (median): "
          f"{median_conv / median_copy:.2f} (target at least 1.00) "
          f"{verdict(median_conv >= median_copy)}")
    rss_letter, rss_long = rows["letter.tif"][4]["TIFF2Vor"], rows["long.tif"][4]["TIFF2Vor"]
    for label, kib in (("letter", rss_letter), ("long", rss_long)):
        print(f"{label} page, TIFF2Vor peak RSS: {kib} KiB = {kib / 1024:.2f} MiB "
              f"(target at most 4 MiB) {verdict(kib <= 4096)}")
    growth = (rss_long - rss_letter) / rss_letter
    print(f"long page RSS vs letter page: {growth * 100:+.1f}% (target within 10%) "
          f"{verdict(abs(growth) <= 0.10)}")


if __name__ == "__main__":
    main()
