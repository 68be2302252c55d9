"""Writes the raster test images into the folder given, with PIL and
GraphicsMagick. Pixels follow the formulas that raster_test.cpp computes
again: keep the two in step."""

import subprocess
import sys

from PIL import Image

W, H = 37, 23  # neither a multiple of 8


def rgb(x, y):
    return ((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * 91 + y * 3) & 255)


def alpha(x, y):
    return (x * 17 + y * 29) & 255


def gray(x, y):
    return (x * 7 + y * 29) & 255


def black(x, y):
    return (x ^ y) % 3 == 0


def index(x, y):
    return (x + y) % 16


PALETTE = [c for i in range(16) for c in (i * 16, 255 - i * 16, i * 8)]


def smooth(x, y):  # for the lossy formats: no edges
    return (x * 6, y * 10, 128)


def image(mode, size, pixel):
    im = Image.new(mode, size)
    im.putdata([pixel(x, y) for y in range(size[1]) for x in range(size[0])])
    return im


def blocks(x, y):  # upright, asymmetric, in 8 x 8 blocks
    return 0 if ((x // 8) * 3 + (y // 8) * 5) % 7 < 3 else 255


# How a viewer turns a photo of EXIF orientation o; the stored photo is the
# upright one turned back.
BACK = {1: None, 2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180,
        4: Image.Transpose.FLIP_TOP_BOTTOM, 5: Image.Transpose.TRANSPOSE,
        6: Image.Transpose.ROTATE_90, 7: Image.Transpose.TRANSVERSE,
        8: Image.Transpose.ROTATE_270}


def framed(source, target, left=5, top=3, height=None):
    """The GIF source on a logical screen of 20 x 10, its frame placed at
    (left, top) and, given a height, declared that high: the frame reaches
    beyond the screen on the right and below."""
    data = bytearray(open(source, "rb").read())
    data[6:10] = (20).to_bytes(2, "little") + (10).to_bytes(2, "little")
    at = 13 + ((3 << ((data[10] & 7) + 1)) if data[10] & 0x80 else 0)
    while data[at] == 0x21:  # extensions: label, then sub-blocks to a 0
        at += 2
        while data[at]:
            at += data[at] + 1
        at += 1
    assert data[at] == 0x2C
    data[at + 1:at + 5] = left.to_bytes(2, "little") + top.to_bytes(2, "little")
    if height is not None:
        data[at + 7:at + 9] = height.to_bytes(2, "little")
    open(target, "wb").write(bytes(data))


def main(out):
    size = (W, H)
    colour = image("RGB", size, rgb)
    colour.save(f"{out}/rgb.png")
    colour.save(f"{out}/rgb.ppm")
    colour.save(f"{out}/rgb.bmp")
    colour.save(f"{out}/rgb.webp", lossless=True)
    rgba = image("RGBA", size, lambda x, y: rgb(x, y) + (alpha(x, y),))
    rgba.save(f"{out}/rgba.png")
    rgba.save(f"{out}/rgba.webp", lossless=True, exact=True)
    g = image("L", size, gray)
    g.save(f"{out}/gray.png")
    g.save(f"{out}/gray.pgm")
    ga = image("LA", size, lambda x, y: (gray(x, y), alpha(x, y)))
    ga.save(f"{out}/graya.png")
    g16 = image("I;16", size, lambda x, y: gray(x, y) << 8 | (x * 13 & 255))
    g16.save(f"{out}/gray16.png")
    p = image("P", size, index)
    p.putpalette(PALETTE)
    p.save(f"{out}/palette.png")
    p.save(f"{out}/palette.gif")
    p.save(f"{out}/palette.bmp")
    framed(f"{out}/palette.gif", f"{out}/framed.gif")
    # A frame 65535 pixels wide and declared 65535 high whose data ends
    # after the 10 rows on the screen.
    wide = image("P", (65535, 10), index)
    wide.putpalette(PALETTE)
    wide.save(f"{out}/wide.gif")
    framed(f"{out}/wide.gif", f"{out}/huge-frame.gif", 0, 0, 65535)
    bits = image("1", size, lambda x, y: 0 if black(x, y) else 1)
    bits.save(f"{out}/bits.png")
    bits.save(f"{out}/bits.pbm")
    bits.save(f"{out}/bits.bmp")
    # PIL writes a 1-bit image as a GIF of 256 grays; GraphicsMagick keeps two colours.
    subprocess.run(["gm", "convert", f"{out}/bits.pbm", f"{out}/bits.gif"], check=True)
    # netpbm's plain (text) PBM and a PGM of maximum 1000, by GraphicsMagick
    # and by hand after netpbm's format.
    subprocess.run(["gm", "convert", f"{out}/bits.pbm", "-compress", "None", f"{out}/plain.pbm"],
                   check=True)
    with open(f"{out}/gray1000.pgm", "w") as f:
        f.write(f"P2\n{W} {H}\n1000\n")
        f.write("\n".join(" ".join(str((gray(x, y) * 1000 + 127) // 255) for x in range(W))
                          for y in range(H)) + "\n")
    subprocess.run(["gm", "convert", f"{out}/rgb.png", f"{out}/gm.bmp"], check=True)
    # The lossy formats, of a smooth picture.
    soft = image("RGB", size, smooth)
    soft.save(f"{out}/smooth.png")
    soft.save(f"{out}/smooth.jpg", quality=95)
    soft.convert("L").save(f"{out}/smoothgray.jpg", quality=95)
    subprocess.run(["heif-enc", "-q", "95", f"{out}/smooth.png", "-o", f"{out}/smooth.heic"],
                   check=True, stdout=subprocess.DEVNULL)
    # Photos of every EXIF orientation that stand, as shown, as up.png.
    up = image("L", (64, 48), blocks)
    up.save(f"{out}/up.png")
    for o, back in BACK.items():
        stored = up if back is None else up.transpose(back)
        exif = Image.Exif()
        exif[0x0112] = o
        exif[0x010F] = "Maker"
        exif[0x0110] = "Model 7"
        stored.convert("RGB").save(f"{out}/o{o}.jpg", quality=95, exif=exif.tobytes())
    subprocess.run(["heif-enc", "-q", "95", f"{out}/o6.jpg", "-o", f"{out}/o6.heic"],
                   check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main(sys.argv[1])
