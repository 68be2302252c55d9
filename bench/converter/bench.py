#!/usr/bin/env python3
"""Times TIFF2Vor against the conversion's floor and a program that returns
at once, on the same input pages, and prints the ratios, the system calls
and the peak resident memory of each.

The floor (conversion_floor, beside this script, static C on the C library
alone) makes the files a conversion makes and moves exactly the bytes it
moves, in transfers of the best size, computing none of them; it is told
the sizes of the picture's parts, read here from the directories of the
picture TIFF2Vor made of the same page. return_at_once is a static program
that returns at once: what any program pays to start and end.

Pages: an 8 x 8 page (where start-up shows), a 2550 x 3300 letter page and a
3125 x 65535 long page, written by samplepage as libtiff stores them
(default strips, uncompressed). Every run writes a new output file (the old
one is deleted before the run, outside the timing).

Also: time per row from 3,300 to 65,535 rows (pages 3125 wide), system calls
of one conversion of each page (strace -c), pages per second of 15 different
letter pages converted at once against 15 tiffcp copies at once, and 15 floors
at once beside them (what the conversion's byte moves alone allow). The
fifteen run in lanes side by side, each lane its page 4 times in a row, all
lanes let go at one instant by at_once (beside this script: static C whose
lanes are forked before the clock starts; a Python harness takes
milliseconds to start each program and makes every program look alike).
Every run makes a new output file; all TIFF2Vor runs share one product
folder, its TEMP folder and one current folder, as users run them. tiffcp
copies the uncompressed strips as they are, the least it can do with these
pages; it is libtiff's own tiffcp built here linked statically
(static_tiffcp.sh, beside this script, from the installed libtiff's source
package, into the floor build), as TIFF2Vor is linked: the installed one
loads about fifteen shared libraries at every start. Its copy of a page is
checked to be the installed tiffcp's, byte for byte.

Targets: the 8 x 8, letter and long page each at most 1.5x the floor; at
most 120 system calls for the 8 x 8 page; 15 at once at least 1.5x
tiffcp's pages per second; peak resident memory at most 4 MiB on both
pages, the long page at most 10% above the letter page.

Times: the three programs on a page are run in turn, one run of each after
another, by in_turn (beside this script: static C that forks, execs and
waits, and removes each output before its run, outside the timing), so that
a drift of the machine's speed falls on all three alike; timed in blocks of
runs one program after another (as hyperfine does), the same two programs
gave ratios from 1.22 to 1.93 on this machine in back-to-back runs, taken in
turn 1.42 to 1.49, in either order. The ratios are of the medians, with the
means' ratio beside them; the mean user and system times come from the
processes' own accounts.

usage: bench.py [--build DIR | --tiff2vor FILE] [--floor-build DIR] [--runs N] [--rounds N]
  --build DIR        a Release build of the project whose TIFF2Vor is timed
                     (built when missing; default build-release/)
  --tiff2vor FILE    the TIFF2Vor program to time, as it is (an earlier one)
  --floor-build DIR  the Release build that holds conversion_floor,
                     return_at_once, at_once, in_turn, samplepage and vorsetup
                     (default build-release/)
  --runs N           timed runs per command (default: 400 on the 8 x 8 and
                     the letter page, 200 on the short page, 40 on the long)
  --rounds N         rounds of 15 lanes at once (default 20)
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
AT_ONCE = 15
PER_LANE = 4
LEVELS = 6


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def ensure_build(build, targets):
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", "8", "--target"] + targets, stdout=subprocess.DEVNULL)


def picture_parts(path):
    """The floor's sizes from a picture: the bytes before level 0, then for
    each level the bytes of its strips and of its out-of-line strip arrays
    (offsets and byte counts, four bytes a strip each), then the bytes after
    level 5."""
    with open(path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 4)[0]
    levels = []
    while offset and len(levels) < LEVELS:
        n = struct.unpack_from("<H", data, offset)[0]
        fields = {}
        for e in range(n):
            tag, kind, count, value = struct.unpack_from("<HHII", data, offset + 2 + 12 * e)
            fields[tag] = (kind, count, value)
        _, strips, offsets_at = fields[273]
        _, _, counts_at = fields[279]
        if strips == 1:
            first, total, arrays = offsets_at, counts_at, 0
        else:
            first = struct.unpack_from("<I", data, offsets_at)[0]
            total = sum(struct.unpack_from(f"<{strips}I", data, counts_at))
            arrays = 8 * strips
        levels.append((first, total, arrays))
        offset = struct.unpack_from("<I", data, offset + 2 + 12 * n)[0]
    if len(levels) != LEVELS:
        sys.exit(f"{path}: not a picture of {LEVELS} levels")
    head = levels[0][0]
    tail = len(data) - head - sum(t + a for _, t, a in levels)  # the description's text
    if tail < 0:
        sys.exit(f"{path}: its parts do not fit its size")
    return [str(head)] + [str(v) for _, t, a in levels for v in (t, a)] + [str(tail)]


def peak_rss_kib(cmd, cwd, env):
    """Peak resident set size of the command, in KiB, through GNU time."""
    with tempfile.NamedTemporaryFile("r") as out:
        run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, cwd=cwd, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().strip().splitlines()[-1])


def system_calls(cmd, cwd, env, output):
    """System calls of one run with a new output file: the total and the
    counts of each call, from strace -c."""
    if output:
        try:
            os.remove(os.path.join(cwd, output))
        except FileNotFoundError:
            pass
    with tempfile.NamedTemporaryFile("r") as out:
        run(["strace", "-c", "-U", "name,calls,errors", "-o", out.name] + cmd, cwd=cwd, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts, total = {}, 0
        for line in out.read().splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[1].isdigit():
                if parts[0] == "total":
                    total = int(parts[1])
                else:
                    counts[parts[0]] = int(parts[1])
    return total, counts


def in_turn(launcher, commands, cwd, env, runs):
    """commands: (name, command, output file or None), run in turn, run by
    run; each output is deleted before its run, outside the timing. Per
    command, in milliseconds: mean, stddev, median, min, mean user and
    mean system time."""
    cmd = [launcher, str(runs), str(max(5, runs // 20))]
    for _, c, output in commands:
        cmd += ["--", output or "-"] + c
    out = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    lines = out.stdout.split("\n")
    if out.returncode != 0 or len(lines) < len(commands):
        sys.exit(f"in_turn failed: {out.stderr}")
    keys = ("mean", "stddev", "median", "min", "user", "system")
    return {name: dict(zip(keys, (float(v) for v in line.split())))
            for (name, _, _), line in zip(commands, lines)}


def at_once(launcher, commands, cwd, env, rounds):
    """Pages per second of the commands run in AT_ONCE lanes side by side by
    the launcher, one rate a round. commands: (command, output file), lane
    by lane in turn; each output is removed before every round, outside the
    timing."""
    cmd = [launcher, str(rounds), str(AT_ONCE)]
    for c, output in commands:
        cmd += ["--", output] + c
    out = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    rates = [len(commands) / float(t) for t in out.stdout.split()]
    if out.returncode != 0 or len(rates) != rounds:
        sys.exit(f"at_once gave {len(rates)} rounds of {rounds}: {out.stderr}")
    return rates


def static_tiffcp(floor_build, work):
    """libtiff's tiffcp linked statically, built once into the floor build;
    its copy of a page must be the installed tiffcp's."""
    built = os.path.join(floor_build, "bench", "converter", "tiffcp")
    if not os.path.exists(built):
        run(["bash", os.path.join(os.path.dirname(__file__), "static_tiffcp.sh"),
             os.path.dirname(built)], stdout=subprocess.DEVNULL)
    page = os.path.join(work, "page0.tif")
    mine, theirs = os.path.join(work, "static.tif"), os.path.join(work, "installed.tif")
    run([built, page, mine])
    run([shutil.which("tiffcp"), page, theirs])
    with open(mine, "rb") as a, open(theirs, "rb") as b:
        if a.read() != b.read():
            sys.exit("the static tiffcp copies a page otherwise than the installed one")
    os.remove(mine)
    os.remove(theirs)
    return built


def best_and_median(rates):
    rates = sorted(rates)
    return rates[-1], rates[len(rates) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--tiff2vor")
    ap.add_argument("--floor-build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--runs", type=int, default=0)
    ap.add_argument("--rounds", type=int, default=20)
    args = ap.parse_args()
    for tool in ("tiffcp", "strace", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"bench.py needs {tool}")

    build, floor_build = os.path.abspath(args.build), os.path.abspath(args.floor_build)
    ensure_build(floor_build, ["conversion_floor", "return_at_once", "at_once", "in_turn",
                              "samplepage", "vorsetup"])
    if args.tiff2vor:
        tiff2vor = os.path.abspath(args.tiff2vor)
    else:
        ensure_build(build, ["TIFF2Vor"])
        tiff2vor = os.path.join(build, "converter", "TIFF2Vor")
    floor = os.path.join(floor_build, "bench", "converter", "conversion_floor")
    nothing = os.path.join(floor_build, "bench", "converter", "return_at_once")
    launcher = os.path.join(floor_build, "bench", "converter", "at_once")
    turns = os.path.join(floor_build, "bench", "converter", "in_turn")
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
    setup = os.path.join(product, "Install.DB")
    env = dict(os.environ, ZV=product)

    pages = [("8 x 8", "tiny.tif", ["--width", "8", "--length", "8"], 400),
             ("letter 2550 x 3300", "letter.tif", ["--width", "2550", "--length", "3300"], 400),
             ("long 3125 x 65535", "long.tif", ["--width", "3125", "--length", "65535"], 40),
             ("short 3125 x 3300", "short.tif", ["--width", "3125", "--length", "3300"], 200)]
    rows = {}
    for label, name, size, page_runs in pages:
        run([samplepage, os.path.join(work, name)] + size, stdout=subprocess.DEVNULL)
        run([tiff2vor, name, "sizes.pic"], cwd=work, env=env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        floor_cmd = [floor, name, "floor.pic", temp, setup] + picture_parts(
            os.path.join(work, "sizes.pic"))
        cmds = {"TIFF2Vor": ([tiff2vor, name, "out.pic"], "out.pic"),
                "floor": (floor_cmd, "floor.pic"),
                "nothing": ([nothing], None)}
        times = in_turn(turns, [(tool, c, o) for tool, (c, o) in cmds.items()], work, env,
                        args.runs or page_runs)
        rss = {tool: peak_rss_kib(c, work, env) for tool, (c, _) in cmds.items()}
        calls = {tool: system_calls(c, work, env, o) for tool, (c, o) in cmds.items()}
        size_in = os.path.getsize(os.path.join(work, name))
        size_out = os.path.getsize(os.path.join(work, "out.pic"))
        rows[name] = (label, size_in, size_out, times, rss, calls)

    print(f"load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")
    print(f"{'page':<20} {'tool':<9} {'median ms':>9} {'mean':>7} {'+-':>6} {'min':>7} "
          f"{'user':>6} {'sys':>6} {'vs floor':>8} {'(means)':>7} {'calls':>6} {'peak RSS':>11}")
    for name in ("tiny.tif", "letter.tif", "long.tif"):
        label, size_in, size_out, t, rss, calls = rows[name]
        for tool in ("TIFF2Vor", "floor", "nothing"):
            r = t[tool]
            print(f"{label:<20} {tool:<9} {r['median']:9.3f} {r['mean']:7.3f} {r['stddev']:6.3f} "
                  f"{r['min']:7.3f} {r['user']:6.2f} {r['system']:6.2f} "
                  f"{r['median'] / t['floor']['median']:8.2f} {r['mean'] / t['floor']['mean']:7.2f} "
                  f"{calls[tool][0]:6d} {rss[tool]:7d} KiB")
        print(f"{'':<20} input {size_in} bytes, picture file {size_out} bytes")
    print()
    for name in ("tiny.tif", "letter.tif", "long.tif"):
        label, _, _, _, _, calls = rows[name]
        for tool in ("TIFF2Vor", "floor"):
            total, counts = calls[tool]
            top = sorted(counts.items(), key=lambda kv: -kv[1])
            print(f"system calls, {label}, {tool}: {total} = " +
                  ", ".join(f"{k} {v}" for k, v in top))

    # Time per row: the 3125-pixel pages of 3,300 and 65,535 rows.
    per_row = {}
    for tool in ("TIFF2Vor", "floor"):
        short, long_ = rows["short.tif"][3][tool], rows["long.tif"][3][tool]
        per_row[tool] = (long_["median"] - short["median"]) / (65535 - 3300)  # ms
    print()
    print("time per row, 3,300 to 65,535 rows of 3125 pixels (medians): " +
          ", ".join(f"{tool} {ms * 1e6:.0f} ns" for tool, ms in per_row.items()))

    # Fifteen different letter pages at once.
    for i in range(AT_ONCE):
        run([samplepage, os.path.join(work, f"page{i}.tif"), "--width", "2550", "--length", "3300",
             "--seed", str(i + 1)], stdout=subprocess.DEVNULL)
    # Each of the fifteen lanes converts its own page PER_LANE times in a row,
    # to a new file each time: a batch's steady state, not only fifteen
    # starts at the same instant.
    runs = [(i, k) for k in range(PER_LANE) for i in range(AT_ONCE)]
    conv = [([tiff2vor, f"page{i}.tif", f"p{i}r{k}.pic"], f"p{i}r{k}.pic") for i, k in runs]
    tiffcp = static_tiffcp(floor_build, work)
    copy = [([tiffcp, f"page{i}.tif", f"c{i}r{k}.tif"], f"c{i}r{k}.tif") for i, k in runs]
    at_once(launcher, conv + copy, work, env, 1)  # warm-up, and the floor's sizes
    # The floor at once too: what the conversion's byte moves alone allow.
    parts = [picture_parts(os.path.join(work, f"p{i}r0.pic")) for i in range(AT_ONCE)]
    floors = [([floor, f"page{i}.tif", f"f{i}r{k}.pic", temp, setup] + parts[i], f"f{i}r{k}.pic")
              for i, k in runs]
    # Its own warm-up round, so that every timed round of each tool deletes
    # that tool's outputs of the round before.
    at_once(launcher, floors, work, env, 1)
    # In turns of a few rounds each, so that a change in the machine's load
    # falls on all alike.
    rates = {"TIFF2Vor": [], "tiffcp": [], "floor": []}
    while len(rates["TIFF2Vor"]) < args.rounds:
        turn = min(5, args.rounds - len(rates["TIFF2Vor"]))
        for tool, cmds in (("TIFF2Vor", conv), ("tiffcp", copy), ("floor", floors)):
            rates[tool] += at_once(launcher, cmds, work, env, turn)
    best_conv, median_conv = best_and_median(rates["TIFF2Vor"])
    best_copy, median_copy = best_and_median(rates["tiffcp"])
    best_floor, median_floor = best_and_median(rates["floor"])
    print(f"{AT_ONCE} letter pages at once ({PER_LANE} a lane), pages per second "
          f"(best / median of {args.rounds} rounds): "
          f"TIFF2Vor {best_conv:.0f} / {median_conv:.0f}, tiffcp {best_copy:.0f} / {median_copy:.0f}, "
          f"floor {best_floor:.0f} / {median_floor:.0f}")
    print(f"load average {' '.join(f'{v:.1f}' for v in os.getloadavg())}")

    shutil.rmtree(product, ignore_errors=True)
    print()

    def verdict(ok):
        return "met" if ok else "MISSED"

    for name in ("tiny.tif", "letter.tif", "long.tif"):
        t = rows[name][3]
        ratio = t["TIFF2Vor"]["median"] / t["floor"]["median"]
        means = t["TIFF2Vor"]["mean"] / t["floor"]["mean"]
        print(f"{rows[name][0]}, TIFF2Vor / floor wall time: {ratio:.2f} (means {means:.2f}) "
              f"(target at most 1.50) {verdict(ratio <= 1.5)}")
    calls = rows["tiny.tif"][5]["TIFF2Vor"][0]
    print(f"8 x 8, TIFF2Vor system calls: {calls} (target at most 120) {verdict(calls <= 120)}")
    ratio = per_row["TIFF2Vor"] / per_row["floor"]
    print(f"time per row, TIFF2Vor / floor: {ratio:.2f} (target at most 1.50) {verdict(ratio <= 1.5)}")
    ratio = median_conv / median_copy
    floor_ratio = median_floor / median_copy
    print(f"{AT_ONCE} at once, TIFF2Vor / tiffcp pages per second (median): "
          f"{ratio:.2f} (target at least 1.50) {verdict(ratio >= 1.5)}; "
          f"the floor's: {floor_ratio:.2f}")
    if floor_ratio < 1.5:
        # The floor computes nothing and moves the conversion's bytes: no
        # conversion that moves them can pass it.
        print(f"  the floor itself, computing nothing, reaches {floor_ratio:.2f}: at once, "
              f"TIFF2Vor gives {median_conv / median_floor:.2f} of the floor's pages per second "
              f"({median_floor / median_conv:.2f}x its time a page)")
    rss_letter, rss_long = rows["letter.tif"][4]["TIFF2Vor"], rows["long.tif"][4]["TIFF2Vor"]
    for label, kib in (("letter", rss_letter), ("long", rss_long)):
        print(f"{label} page, TIFF2Vor peak RSS: {kib} KiB = {kib / 1024:.2f} MiB "
              f"(target at most 4 MiB) {verdict(kib <= 4096)}")
    growth = (rss_long - rss_letter) / rss_letter
    # Flat with page length: the long page may take at most 10% more than the
    # letter page (less is no growth).
    print(f"long page RSS vs letter page: {growth * 100:+.1f}% (target at most +10%) "
          f"{verdict(growth <= 0.10)}")


if __name__ == "__main__":
    main()
