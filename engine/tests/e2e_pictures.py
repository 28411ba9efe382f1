"""Pictures the end-to-end scripts read: the game's PNG screenshots and x_grab's PPM files."""
import struct
import zlib


def read_png(path):
    """(width, height, rows) of an 8-bit RGBA, non-interlaced PNG; rows are bytes of 4 per pixel."""
    b = open(path, "rb").read()
    assert b[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, w, h = 8, b"", 0, 0
    while at < len(b):
        n, kind = struct.unpack(">I4s", b[at:at + 8])
        body = b[at + 8:at + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 6 and interlace == 0
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    raw, stride, prev, rows = zlib.decompress(idat), w * 4, bytearray(w * 4), []
    for y in range(h):
        f, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            c = prev[i - 4] if i >= 4 else 0
            p = a + prev[i] - c
            pa, pb, pc = abs(p - a), abs(p - prev[i]), abs(p - c)
            pred = [0, a, prev[i], (a + prev[i]) // 2, a if pa <= pb and pa <= pc else (prev[i] if pb <= pc else c)][f]
            row[i] = (row[i] + pred) & 0xFF
        rows.append(bytes(row))
        prev = row
    return w, h, rows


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
