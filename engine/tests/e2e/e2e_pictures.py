"""Pictures the end-to-end scripts read: the game's PNG screenshots and x_grab's PPM files."""
import os
import struct
import subprocess
import zlib
from itertools import accumulate


def read_png(path):
    """(width, height, rows) of an 8-bit RGBA, non-interlaced PNG; rows are bytes of 4 per pixel."""
    # The build's PNG tool decodes in C; undoing the filters here takes seconds a picture.
    tool = os.environ.get("E2E_PNG_TOOL", "")
    if tool and os.access(tool, os.X_OK):
        out = subprocess.run([tool, path], check=True, stdout=subprocess.PIPE).stdout
        head, _, pixels = out.partition(b"\n")
        w, h = (int(v) for v in head.split())
        stride = w * 4
        assert len(pixels) == stride * h, "the PNG tool gave %d bytes for %dx%d" % (len(pixels), w, h)
        return w, h, [pixels[y * stride:(y + 1) * stride] for y in range(h)]
    b = open(path, "rb").read()
    assert b[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, w, h = 8, [], 0, 0
    while at < len(b):
        n, kind = struct.unpack(">I4s", b[at:at + 8])
        body = b[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0
        elif kind == b"IDAT":
            idat.append(body)
        at += 12 + n
    raw, stride = zlib.decompress(b"".join(idat)), w * 4
    prev, rows = bytes(stride), []
    for y in range(h):
        f, row = raw[y * (stride + 1)], raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        if f == 0:
            out = row
        elif f == 2:
            out = bytes(map(_add, row, prev))
        elif f == 1:
            out = bytearray(stride)
            for c in range(4):
                out[c::4] = bytes(accumulate(row[c::4], _add))
            out = bytes(out)
        else:
            out = bytearray(row)
            for i in range(stride):
                a = out[i - 4] if i >= 4 else 0
                up = prev[i]
                if f == 3:
                    out[i] = (out[i] + ((a + up) >> 1)) & 0xFF
                else:
                    c = prev[i - 4] if i >= 4 else 0
                    p = a + up - c
                    pa, pb, pc = abs(p - a), abs(p - up), abs(p - c)
                    out[i] = (out[i] + (a if pa <= pb and pa <= pc else (up if pb <= pc else c))) & 0xFF
            out = bytes(out)
        rows.append(out)
        prev = out
    return w, h, rows


def _add(x, y):
    return (x + y) & 0xFF


def read_ppm(path):
    """((width, height), pixels) of a binary PPM of 8-bit channels; pixels are bytes of 3 per pixel."""
    d = open(path, "rb").read()
    parts, at = [], 0
    while len(parts) < 4:
        while d[at:at + 1].isspace():
            at += 1
        end = at
        while not d[end:end + 1].isspace():
            end += 1
        parts.append(d[at:end])
        at = end
    assert parts[0] == b"P6" and parts[3] == b"255"
    return (int(parts[1]), int(parts[2])), d[at + 1:]


def menu_pixels(path):
    """The pixel reader of a PPM screenshot of the menus, in their 1024 x 768 space: at(x, y) gives
    the (r, g, b) of the screen's pixel under that point, whatever size the screen is."""
    (w, h), px = read_ppm(path)

    def at(x, y):
        x, y = int(x * w / 1024), int(y * h / 768)
        return tuple(px[(y * w + x) * 3:(y * w + x) * 3 + 3])
    return at


def mean_luminance(path):
    """The mean luminance (0 to 255) of a PNG picture's pixels."""
    w, h, rows = read_png(path)
    total = 0.0
    for row in rows:
        for x in range(0, w * 4, 4):
            total += 0.299 * row[x] + 0.587 * row[x + 1] + 0.114 * row[x + 2]
    return total / (w * h)
