#!/usr/bin/env python3
"""Times TIFF2Vor against cp and tiffcp on the same input pages and prints
the ratios and the peak resident memory of each.

Pages: a 2550 x 3300 letter page and a 3125 x 65535 long page, both written
by samplepage as libtiff stores them (default strips, uncompressed).
Targets: on the letter page TIFF2Vor takes no more wall time than tiffcp
(ratio at most 1.0); peak resident memory at most 4 MiB on both pages, the
long page within 10% of the letter page. Times are hyperfine's mean, with
its fastest run and the mean user and system times beside it.

usage: bench.py [--build DIR] [--runs N]
  --build DIR  a Release build of the project (built when missing;
               default build-release/)
  --runs N     timed runs per command (default: hyperfine's own choice)
"""

import argparse
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def ensure_build(build):
    exe = os.path.join(build, "converter", "TIFF2Vor")
    if not os.path.exists(exe):
        run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "-j", str(os.cpu_count() or 2), "--target", "TIFF2Vor",
         "samplepage", "vorsetup"], stdout=subprocess.DEVNULL)
    return (exe, os.path.join(build, "tools", "samplepage", "samplepage"),
            os.path.join(build, "tools", "vorsetup", "vorsetup"))


def peak_rss_kib(cmd, cwd, env):
    """Peak resident set size of the command, in KiB, through GNU time."""
    with tempfile.NamedTemporaryFile("r") as out:
        run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, cwd=cwd, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(out.read().strip().splitlines()[-1])


def hyperfine(commands, cwd, env, runs):
    with tempfile.NamedTemporaryFile("r", suffix=".json") as out:
        # No shell in between: the commands take a few milliseconds, too
        # little for hyperfine to take a shell's start-up out reliably.
        cmd = ["hyperfine", "-N", "--warmup", "3", "--export-json", out.name, "--style", "none"]
        if runs:
            cmd += ["--runs", str(runs)]
        cmd += [c for _, c in commands]
        run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL)
        results = json.load(out)["results"]
    return {name: r for (name, _), r in zip(commands, results)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    ap.add_argument("--runs", type=int, default=0)
    args = ap.parse_args()
    for tool in ("hyperfine", "tiffcp", "/usr/bin/time"):
        if shutil.which(tool) is None:
            sys.exit(f"bench.py needs {tool}")

    tiff2vor, samplepage, vorsetup = ensure_build(os.path.abspath(args.build))
    work = os.path.join(ROOT, "out", "bench-converter")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The setup's names must fit 40-character fields: a short product folder.
    product = tempfile.mkdtemp(prefix="zv-", dir="/tmp")
    run([vorsetup, "create", product], stdout=subprocess.DEVNULL)
    env = dict(os.environ, ZV=product)

    pages = [("letter 2550 x 3300", "letter.tif", ["--width", "2550", "--length", "3300"]),
             ("long 3125 x 65535", "long.tif", ["--width", "3125", "--length", "65535"])]
    rows = []
    for label, name, size in pages:
        run([samplepage, os.path.join(work, name)] + size)
        commands = [("TIFF2Vor", f"{shlex.quote(tiff2vor)} {name} out.pic"),
                    ("cp", f"cp {name} copy.tif"),
                    ("tiffcp", f"tiffcp {name} tiffcp.tif")]
        times = hyperfine(commands, work, env, args.runs)
        rss = {
            "TIFF2Vor": peak_rss_kib([tiff2vor, name, "out.pic"], work, env),
            "cp": peak_rss_kib(["cp", name, "copy.tif"], work, env),
            "tiffcp": peak_rss_kib(["tiffcp", name, "tiffcp.tif"], work, env),
        }
        size_in = os.path.getsize(os.path.join(work, name))
        size_out = os.path.getsize(os.path.join(work, "out.pic"))
        rows.append((label, size_in, size_out, times, rss))

    print(f"{'page':<20} {'tool':<9} {'mean ms':>9} {'+-':>6} {'min ms':>7} {'user':>6} {'sys':>6} "
          f"{'vs cp':>7} {'vs tiffcp':>9} {'peak RSS':>10}")
    for label, size_in, size_out, times, rss in rows:
        for tool in ("TIFF2Vor", "cp", "tiffcp"):
            t = times[tool]
            print(f"{label:<20} {tool:<9} {t['mean'] * 1000:9.2f} {t['stddev'] * 1000:6.2f} "
                  f"{t['min'] * 1000:7.2f} {t['user'] * 1000:6.2f} {t['system'] * 1000:6.2f} "
                  f"{t['mean'] / times['cp']['mean']:7.2f} {t['mean'] / times['tiffcp']['mean']:9.2f} "
                  f"{rss[tool]:7d} KiB")
        print(f"{'':<20} input {size_in} bytes, picture file {size_out} bytes")

    shutil.rmtree(product, ignore_errors=True)
    letter, long_page = rows[0], rows[1]
    ratio = letter[3]["TIFF2Vor"]["mean"] / letter[3]["tiffcp"]["mean"]
    rss_letter, rss_long = letter[4]["TIFF2Vor"], long_page[4]["TIFF2Vor"]
    growth = (rss_long - rss_letter) / rss_letter
    print()
    print(f"letter page, TIFF2Vor / tiffcp wall time: {ratio:.2f} (target at most 1.00) "
          f"{'met' if ratio <= 1.0 else 'MISSED'}")
    for label, kib in (("letter", rss_letter), ("long", rss_long)):
        print(f"{label} page, TIFF2Vor peak RSS: {kib} KiB = {kib / 1024:.2f} MiB (target at most 4 MiB) "
              f"{'met' if kib <= 4096 else 'MISSED'}")
    print(f"long page RSS vs letter page: {growth * 100:+.1f}% (target within 10%) "
          f"{'met' if abs(growth) <= 0.10 else 'MISSED'}")


if __name__ == "__main__":
    main()
