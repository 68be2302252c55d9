#!/usr/bin/env python3
"""Soak of vorconvert: a long batch killed and resumed until done.

Builds a batch from real writers (Ghostscript's tiffg4 and fax-mode tiffg3
renderings of manual pages, assembled into multi-page TIFFs by tiffcp, PDFs
by img2pdf, single PNG and PBM pages by GraphicsMagick), a few of its files
damaged (cut short, or a stretch overwritten), in a folder tree whose names
hold blanks and accents. Then:

  1. a clean run (-r, one report) gives the reference: the MD5 of every
     picture, and vorconvert's resident memory and open descriptors sampled
     from /proc as the pages go by;
  2. a soak run of the same batch into a new folder: vorconvert is killed
     with SIGKILL twice at random moments, workers (its children) are
     killed with SIGKILL at random in every run but the last, and each time
     it is started again with --skip-existing --report-append, until a run
     without kills has ended;
  3. checks, and prints the figures: every page the clean run converted has
     its picture in the soak's folder byte for byte, and no other picture is
     there; no temporary picture (.NAME.PID.N.tmp) nor working folder
     (vorconvert.PID.XXXXXX in the setup's temporary folder) is left; every
     line of both reports is whole JSON; memory and descriptors at the start
     and the end of the clean run.

usage: python3 bench/vorconvert/soak.py BUILD_DIR [--pages N] [--jobs J]
                                                  [--seed S] [--keep]

Not part of CI or ctest: at 10,000 pages it takes several minutes. Exit 0
when every check holds, 1 when one fails, 2 when something it needs is
missing.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

WRITERS = ["gs", "groff", "tiffcp", "img2pdf", "gm"]
TEMPORARY = re.compile(r"^\..+\.\d+\.\d+\.tmp$")  # the picture writer's temporaries
WORKING = re.compile(r"^vorconvert\.\d+\.")       # a batch's working folders


def fail(text, code=2):
    print("soak: " + text, file=sys.stderr)
    sys.exit(code)


def run(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


# ---------------------------------------------------------------- the batch

def manual_pages(rng, count):
    """count manual page sources of section 1, chosen at random."""
    folder = "/usr/share/man/man1"
    names = sorted(n for n in os.listdir(folder) if n.endswith(".1.gz"))
    if not names:
        fail("no manual pages in " + folder)
    return [os.path.join(folder, n) for n in rng.sample(names, min(count, len(names)))]


def render(sources, device, resolution, out_dir, tag):
    """The pages of sources, typeset by groff and rendered by Ghostscript,
    one single-page TIFF each; their paths."""
    os.makedirs(out_dir, exist_ok=True)
    ps = os.path.join(out_dir, tag + ".ps")
    with open(ps, "wb") as out:
        text = subprocess.run(["zcat"] + sources, check=True, capture_output=True).stdout
        # A manual page groff finds fault with still typesets; its status
        # says only that there was a warning.
        subprocess.run(["groff", "-k", "-t", "-man", "-Tps"], input=text, stdout=out,
                       stderr=subprocess.DEVNULL)
    if os.path.getsize(ps) == 0:
        fail("groff typeset nothing of " + tag)
    run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device,
         "-r" + resolution, "-sOutputFile=" + os.path.join(out_dir, tag + "-%05d.tif"), ps])
    os.remove(ps)
    return sorted(os.path.join(out_dir, n) for n in os.listdir(out_dir)
                  if n.startswith(tag + "-"))


def make_pages(work, rng, wanted):
    """Rendered pages to build the files from: G4 at 200 dpi and standard
    faxes (G3, 204 x 98 dpi), made in parallel; about a third as many as
    the batch has pages (pages repeat across its files)."""
    unique = max(60, wanted // 3)
    sources = manual_pages(rng, max(12, unique // 3))  # about three pages a manual page
    chunks = [sources[k::8] for k in range(8)]
    jobs = []
    for k, chunk in enumerate(chunks):
        if not chunk:
            continue
        fax = k == 7
        jobs.append((chunk, "tiffg3" if fax else "tiffg4", "204x98" if fax else "200",
                     os.path.join(work, "pages"), ("fax%d" if fax else "g4-%d") % k))
    results = [None] * len(jobs)

    def one(i):
        results[i] = render(*jobs[i])
    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if any(r is None for r in results):
        fail("rendering the pages failed")
    g4 = [p for r, j in zip(results, jobs) if j[1] == "tiffg4" for p in r]
    fax = [p for r, j in zip(results, jobs) if j[1] == "tiffg3" for p in r]
    return g4, fax


FOLDERS = ["archive", "archive/vol 2", "archive/vol 10", "faxes/réception", "misc"]


def make_batch(work, rng, wanted):
    """The batch's files under work/in; the list of (path, kind, pages,
    damage)."""
    g4, fax = make_pages(work, rng, wanted)
    if not g4:
        fail("Ghostscript rendered no page")
    root = os.path.join(work, "in")
    for f in FOLDERS:
        os.makedirs(os.path.join(root, f), exist_ok=True)
    files = []
    left = wanted
    n = 0
    while left > 0:
        n += 1
        roll = rng.random()
        if roll < 0.08 or left == 1:
            kind, count = rng.choice(["png", "pbm"]), 1
        else:
            kind = "pdf" if roll < 0.3 else "tif"
            count = min(left, rng.randint(2, 64))
        pool = fax if kind == "tif" and fax and rng.random() < 0.25 else g4
        start = rng.randrange(len(pool))
        pages = [pool[(start + k) % len(pool)] for k in range(count)]
        folder = os.path.join(root, rng.choice(FOLDERS))
        name = os.path.join(folder, "doc %03d é.%s" % (n, kind))
        if kind == "tif":
            run(["tiffcp"] + pages + [name])
        elif kind == "pdf":
            run(["img2pdf", "-o", name] + pages)
        else:
            run(["gm", "convert", pages[0], name])
        files.append([name, kind, count, ""])
        left -= count
    # Damaged ones: cut short or with a stretch overwritten, some of each.
    several = [f for f in files if f[2] > 1]
    for f in rng.sample(several, max(2, len(several) // 25)):
        size = os.path.getsize(f[0])
        if rng.random() < 0.5:
            os.truncate(f[0], int(size * rng.uniform(0.3, 0.8)))
            f[3] = "cut"
        else:
            with open(f[0], "r+b") as out:
                out.seek(int(size * rng.uniform(0.2, 0.8)))
                out.write(bytes(rng.randrange(256) for _ in range(2048)))
            f[3] = "overwritten"
    shutil.rmtree(os.path.join(work, "pages"))
    return files


# ---------------------------------------------------------------- the runs

def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(x) for x in f.read().split()]
    except OSError:
        return []


def sample(pid):
    """vorconvert's resident memory (kB) and open descriptors, or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        return rss, len(os.listdir("/proc/%d/fd" % pid))
    except (OSError, StopIteration):
        return None


class LineCounter:
    """The lines of a growing file, read on from where it was last read."""

    def __init__(self, path):
        self.path, self.at, self.count = path, 0, 0

    def __call__(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.at)
                data = f.read()
        except OSError:
            return self.count
        self.at += len(data)
        self.count += data.count(b"\n")
        return self.count


class Run:
    """One vorconvert run, with what was done to it and seen of it."""

    def __init__(self, vorconvert, env, root, out, report, jobs, resume):
        args = [vorconvert, "-q", "-r", "-j", str(jobs), "-o", out,
                "--report-append" if resume else "--report", report, root]
        if resume:
            args.insert(1, "--skip-existing")
        self.report = report
        # The lines of earlier runs, counted before this one writes any.
        self.counter = LineCounter(report)
        self.base = self.counter()
        self.start = time.monotonic()
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.samples = []  # (seconds, report lines of this run, rss kB, descriptors)
        self.workers_killed = 0
        self.killed = False

    def watch(self, rng, kill_at=None, worker_kills=0, spacing=1.0):
        """Samples until the run ends; kills it at kill_at seconds, and up
        to worker_kills of its workers about spacing seconds apart."""
        next_worker = rng.uniform(0.3, 1.7) * spacing if worker_kills else None
        counter, base = self.counter, self.base
        while self.proc.poll() is None:
            now = time.monotonic() - self.start
            s = sample(self.proc.pid)
            if s is not None:
                self.samples.append((now, counter() - base) + s)
            if kill_at is not None and now >= kill_at:
                self.proc.send_signal(signal.SIGKILL)
                self.killed = True
                kill_at = None
            if next_worker is not None and now >= next_worker:
                kids = children(self.proc.pid)
                if kids:
                    try:
                        os.kill(rng.choice(kids), signal.SIGKILL)
                        self.workers_killed += 1
                    except ProcessLookupError:
                        pass
                worker_kills -= 1 if kids else 0
                next_worker = now + rng.uniform(0.3, 1.7) * spacing if worker_kills else None
            time.sleep(0.05)
        self.seconds = time.monotonic() - self.start
        self.code = self.proc.returncode
        self.lines = counter() - base


def running_workers(vorconvert):
    """Processes still running the vorconvert program: workers orphaned when
    their batch was killed outright go on with their page."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == vorconvert:
                    found.append(int(entry))
            except OSError:
                pass
    return found


# ---------------------------------------------------------------- the checks

def picture_count(out):
    return sum(len(names) for _, _, names in os.walk(out))


def pictures(out):
    found = {}
    for folder, _, names in os.walk(out):
        for n in names:
            path = os.path.join(folder, n)
            with open(path, "rb") as f:
                found[os.path.relpath(path, out)] = hashlib.md5(f.read()).hexdigest()
    return found


def report_lines(path):
    """The report's lines as JSON; and the count of lines that are not."""
    ends, broken = [], 0
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        broken += 1
    for line in data.split(b"\n"):
        if not line:
            continue
        try:
            ends.append(json.loads(line))
        except ValueError:
            broken += 1
    return ends, broken


def left_behind(out, temp):
    temporaries = [os.path.join(d, n) for d, _, names in os.walk(out) for n in names
                   if TEMPORARY.match(n)]
    working = [n for n in os.listdir(temp) if WORKING.match(n)]
    other = [n for n in os.listdir(temp) if not WORKING.match(n)]
    return temporaries, working, other


def figures_of_memory(samples, total):
    """The samples taken once a tenth, half and nine tenths of the pages
    were done, and the peaks of the whole run."""
    marks = []
    for share in (0.1, 0.5, 0.9):
        later = [x for x in samples if x[1] >= total * share]
        if later:
            marks.append(later[0])
    if len(marks) < 3:
        return None
    return marks, max(x[2] for x in samples), max(x[3] for x in samples)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", help="a build of the project")
    parser.add_argument("--pages", type=int, default=10000, help="pages of the batch")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    parser.add_argument("--seed", type=int, default=19)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    a = parser.parse_args()
    vorconvert = os.path.realpath(os.path.join(a.build, "tools/vorconvert/vorconvert"))
    vorsetup = os.path.realpath(os.path.join(a.build, "tools/vorsetup/vorsetup"))
    for tool in (vorconvert, vorsetup):
        if not os.access(tool, os.X_OK):
            fail("missing %s (build the project first)" % tool)
    for tool in WRITERS:
        if shutil.which(tool) is None:
            fail(tool + " not found (scripts/setup.sh installs it)")
    rng = random.Random(a.seed)

    work = tempfile.mkdtemp(prefix="vsk.", dir="/tmp")  # short: the setup keeps 28 characters
    try:
        zv = os.path.join(work, "zv")
        run([vorsetup, "create", zv])
        env = dict(os.environ, ZV=zv)
        temp = os.path.join(zv, "TEMP")

        t = time.monotonic()
        files = make_batch(work, rng, a.pages)
        made = time.monotonic() - t
        kinds = {}
        for f in files:
            kinds[f[1]] = kinds.get(f[1], 0) + 1
        damaged = [f for f in files if f[3]]
        print("=== batch")
        print("%d pages in %d files (%s), %d damaged (%d cut, %d overwritten); made in %.0f s"
              % (sum(f[2] for f in files), len(files),
                 ", ".join("%d %s" % (v, k) for k, v in sorted(kinds.items())), len(damaged),
                 sum(1 for f in damaged if f[3] == "cut"),
                 sum(1 for f in damaged if f[3] == "overwritten"), made))
        print("%d processors, -j %d, load %s" % (os.cpu_count(), a.jobs,
                                                 " ".join(open("/proc/loadavg").read().split()[:3])))
        root = os.path.join(work, "in")

        print("=== clean run")
        clean = Run(vorconvert, env, root, os.path.join(work, "clean"),
                    os.path.join(work, "clean.jsonl"), a.jobs, resume=False)
        clean.watch(rng)
        ends, broken_clean = report_lines(clean.report)
        converted = sum(1 for e in ends if e.get("status") == "converted")
        print("exit %d in %.1f s: %d report lines, %d pages converted (%.1f pages/s), %d failed "
              "or refused" % (clean.code, clean.seconds, len(ends), converted,
                              converted / clean.seconds, len(ends) - converted))
        memory = figures_of_memory(clean.samples, clean.lines)
        if memory:
            marks, peak_rss, peak_fds = memory
            for m in marks:
                print("vorconvert at %5d pages (%6.1f s): %6d kB resident, %3d descriptors open"
                      % (m[1], m[0], m[2], m[3]))
            print("from %d to %d pages: %+d kB resident, %+d descriptors; peaks %d kB, %d "
                  "descriptors (%d samples)" % (marks[0][1], marks[-1][1], marks[-1][2] - marks[0][2],
                                               marks[-1][3] - marks[0][3], peak_rss, peak_fds,
                                               len(clean.samples)))
        else:
            print("too few samples of vorconvert for its memory figures: try more pages")

        print("=== soak run")
        soak_out = os.path.join(work, "soak")
        soak_report = os.path.join(work, "soak.jsonl")
        # Kills are timed by what is left to do at the clean run's pace, so
        # that they land inside the run whatever the machine's speed.
        pace = len(ends) / max(clean.seconds, 0.1)
        runs = []
        kills_left, workers_done = 2, False
        while True:
            left = len(ends) - picture_count(soak_out)
            expected = 0.3 + left / pace
            if kills_left > 0:
                what, kill_at, worker_kills = "kill", rng.uniform(0.2, 0.7) * expected, 4
            elif not workers_done:
                what, kill_at, worker_kills = "workers", None, 4
            else:
                what, kill_at, worker_kills = "none", None, 0
            r = Run(vorconvert, env, root, soak_out, soak_report, a.jobs, resume=bool(runs))
            r.watch(rng, kill_at=kill_at, worker_kills=worker_kills, spacing=expected / 5)
            runs.append(r)
            print("run %d: %s; exit %d after %.1f s, %d report lines, %d workers killed"
                  % (len(runs), "vorconvert killed with SIGKILL" if r.killed else "to its end",
                     r.code, r.seconds, r.lines, r.workers_killed))
            kills_left -= 1 if r.killed else 0
            workers_done = workers_done or (what == "workers" and r.workers_killed > 0)
            if what == "none":
                break
            if len(runs) > 12:
                fail("the kills did not land in 12 runs; try more pages", 1)
        deadline = time.monotonic() + 60
        while running_workers(vorconvert) and time.monotonic() < deadline:
            time.sleep(0.2)
        print("total %.1f s over %d runs" % (sum(r.seconds for r in runs), len(runs)))

        print("=== checks")
        ok = True
        reference, soaked = pictures(os.path.join(work, "clean")), pictures(soak_out)
        differ = [p for p in reference if soaked.get(p) != reference[p]]
        extra = [p for p in soaked if p not in reference]
        print("pictures: %d of the clean run's %d (%d good pages) identical byte for byte; %d "
              "differ or are missing, %d more than the clean run made"
              % (len(reference) - len(differ), len(reference), converted, len(differ), len(extra)))
        for p in (differ + extra)[:10]:
            print("  " + p)
        ok = ok and not differ and not extra and len(reference) == converted
        temporaries, working, other = left_behind(soak_out, temp)
        print("left behind: %d temporary pictures, %d working folders, %d other entries in %s"
              % (len(temporaries), len(working), len(other), temp))
        for p in (temporaries + working + other)[:10]:
            print("  " + p)
        ok = ok and not temporaries and not working and not other
        soak_ends, broken = report_lines(soak_report)
        print("reports: clean %d lines, soak %d lines over its runs; lines that are not whole "
              "JSON: %d and %d" % (len(ends), len(soak_ends), broken_clean, broken))
        ok = ok and broken == 0 and broken_clean == 0
        last = [e for e in soak_ends[-runs[-1].lines:]] if runs[-1].lines else []
        still = sum(1 for e in last if e.get("status") == "failed")
        print("last run: %d failed (the clean run: %d failed)"
              % (still, sum(1 for e in ends if e.get("status") == "failed")))
        print("RESULT: " + ("every check holds" if ok else "a check FAILED"))
        return 0 if ok else 1
    finally:
        if a.keep:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
