#!/usr/bin/python3
"""Makes its own ground truth and photographed pages, then scores and times
vorconvert's thresholds on them (threshold_bench, beside this script).

The truth: the first page of a manual page on this machine (ls(1) unless
--man says otherwise), typeset by groff on letter paper and rendered by
Ghostscript at 300 dpi in gray with anti-aliased text (2550 x 3300); its
pixels below 128 are black.

The photographed pages are made from that render as a camera sees paper:
the ink reflects 12% of the light and the paper 90%; the light is
  even      90% to 95%, a slight fall-off from the centre,
  gradient  from 100% at the top left corner down to 25% at the bottom right,
  shadow    an even 95% with a soft-edged shadow (30% of the light) over
            the bottom left corner, as a hand or a phone casts,
  faint     as even, but the ink is faded and reflects 50% (an old copy);
then each is blurred (Gaussian, sigma 0.8 pixels), given sensor noise
(Gaussian, sigma 5 levels) and saved as JPEG at quality 80 and decoded again
(PIL, through libjpeg). The noise is seeded: every run makes the same pages.

Debian's python3 with python3-pil and python3-numpy; groff and ghostscript.

usage: bench.py [--build DIR] [--out DIR] [--man PAGE] [--runs N] [--blur S] [--noise S]
  --build DIR  the build that holds bench/threshold/threshold_bench, built
               when missing (default build-release/, a Release build)
  --out DIR    where the pages are kept (default: a temporary folder)
  --man PAGE   the manual page's file (default /usr/share/man/man1/ls.1.gz)
  --runs N     timed runs of each method (default 15)
  --blur S     the blur's sigma in pixels (default 0.8)
  --noise S    the noise's sigma in gray levels (default 5)
"""

import argparse
import gzip
import io
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DPI = 300
BLUR = 0.8  # sigma in pixels
NOISE = 5.0  # sigma in gray levels


def build(folder):
    program = os.path.join(folder, "bench", "threshold", "threshold_bench")
    if not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    subprocess.run(["cmake", "--build", folder, "-j8", "--target", "threshold_bench"], check=True)
    return program


def typeset(man, out):
    """The manual page's first page, rendered in gray at 300 dpi."""
    opener = gzip.open if man.endswith(".gz") else open
    with opener(man, "rb") as f:
        source = f.read()
    ps = subprocess.run(["groff", "-man", "-Tps", "-dpaper=letter", "-P-pletter"], input=source,
                        stdout=subprocess.PIPE, check=True).stdout
    ps_path = os.path.join(out, "page.ps")
    with open(ps_path, "wb") as f:
        f.write(ps)
    clean = os.path.join(out, "clean.png")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pnggray", f"-r{DPI}",
                    "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sPAPERSIZE=letter",
                    "-dFIXEDMEDIA", "-dFirstPage=1", "-dLastPage=1", f"-sOutputFile={clean}",
                    ps_path], check=True)
    return clean


def lights(height, width):
    """Each lighting as a field of 0..1 over the page."""
    y, x = np.mgrid[0:height, 0:width].astype(np.float64)
    u, v = x / (width - 1), y / (height - 1)
    radius = np.hypot(u - 0.5, v - 0.5) / np.hypot(0.5, 0.5)
    even = 0.95 - 0.05 * radius**2
    gradient = 1.0 - 0.75 * (u + v) / 2
    # The shadow's edge: an ellipse around the bottom left corner, softened
    # over about 60 pixels.
    inside = np.hypot(x / (0.55 * width), (height - y) / (0.45 * height))
    edge = 60.0 / (0.5 * width)
    shade = np.clip((inside - 1.0) / edge + 0.5, 0.0, 1.0)
    shade = shade * shade * (3 - 2 * shade)  # smooth step
    shadow = 0.95 * (0.3 + 0.7 * shade)
    # Name: (light, the ink's reflectance).
    return {"even": (even, 0.12), "gradient": (gradient, 0.12), "shadow": (shadow, 0.12),
            "faint": (even, 0.5)}


def photograph(clean, light, ink, seed, blur, noise):
    reflectance = ink + (0.9 - ink) * (clean / 255.0)
    seen = np.clip(255.0 * reflectance * light, 0, 255)
    blurred = Image.fromarray(np.round(seen).astype(np.uint8)).filter(ImageFilter.GaussianBlur(blur))
    rng = np.random.default_rng(seed)
    noisy = np.asarray(blurred, dtype=np.float64) + rng.normal(0.0, noise, size=clean.shape)
    image = Image.fromarray(np.clip(np.round(noisy), 0, 255).astype(np.uint8))
    jpeg = io.BytesIO()
    image.save(jpeg, format="JPEG", quality=80)
    jpeg.seek(0)
    return Image.open(jpeg).convert("L")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--out")
    parser.add_argument("--man", default="/usr/share/man/man1/ls.1.gz")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--blur", type=float, default=BLUR)
    parser.add_argument("--noise", type=float, default=NOISE)
    args = parser.parse_args()

    program = build(args.build)
    temporary = None
    out = args.out
    if out is None:
        temporary = tempfile.TemporaryDirectory(prefix="threshold-bench-")
        out = temporary.name
    os.makedirs(out, exist_ok=True)

    clean_path = typeset(args.man, out)
    clean = np.asarray(Image.open(clean_path).convert("L"), dtype=np.float64)
    height, width = clean.shape
    print(f"truth: {args.man}, page 1, {width} x {height} at {DPI} dpi, "
          f"{np.count_nonzero(clean < 128)} black pixels", flush=True)
    pages = []
    for seed, (name, (light, ink)) in enumerate(lights(height, width).items(), start=1):
        path = os.path.join(out, f"{name}.png")
        photograph(clean, light, ink, seed, args.blur, args.noise).save(path)
        pages.append(f"{name}={path}")
    # The gradient page is the one timed: it comes first.
    pages.sort(key=lambda p: not p.startswith("gradient="))
    result = subprocess.run([program, clean_path, *pages, "--runs", str(args.runs)])
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())
