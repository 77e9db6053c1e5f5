"""The PNG data URLs the program's captures answer with, decoded without a
library, and the share of a colour in them."""
import base64
import struct
import zlib


def decode_png(url):
    """(width, height, rows of RGBA bytes) of a PNG data URL of 8-bit RGBA."""
    prefix = "data:image/png;base64,"
    assert url.startswith(prefix), url[:60]
    raw = base64.b64decode(url[len(prefix):], validate=True)
    assert raw[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(raw):
        length, kind = struct.unpack(">I4s", raw[pos:pos + 8])
        body = raw[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), header
    data, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind = data[y * (stride + 1)]
        row = bytearray(data[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + b) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(row))
        previous = row
    return width, height, rows


def share_of(image, colour, box=None):
    """The share of pixels of `colour` in `image` (sampled every 4 pixels),
    inside `box` = (x0, y0, x1, y1) when given."""
    width, height, rows = image
    x0, y0, x1, y1 = box or (0, 0, width, height)
    hits = total = 0
    for y in range(y0, y1, 4):
        row = rows[y]
        for x in range(x0, x1, 4):
            total += 1
            hits += tuple(row[x * 4:x * 4 + 3]) == colour
    return hits / max(total, 1)
