"""Reads the stamp that `tamso-broadcaster --stamp` paints into each picture, off the screen.

The strip runs across the picture at a third of its height: 40 equal blocks, red, then 38
bits (white 1, black 0, most significant first: 16 bits frame number, 16 bits wall-clock ms,
both modulo 65536, 6 bits check), then blue. Pixels are rows as xdisplay.Screen.row returns
them: 4 bytes a pixel, B G R X.
"""

import re

BLOCKS = 40
BITS = BLOCKS - 2

# Per-byte class tables; a channel of a row is classified at C speed with bytes.translate.
_HIGH = bytes(1 if v >= 150 else 0 for v in range(256))
_LOW = bytes(1 if v <= 90 else 0 for v in range(256))
# The shortest block that locate() looks for: a 320-pixel-wide picture.
_MIN_BLOCK = 8
_RUN = re.compile(rb"\x01{%d,}" % _MIN_BLOCK)


class Strip:
    """Where the stamp is on the screen: the row through its middle and the picture's
    left and right edge (x1 exclusive)."""

    def __init__(self, y, x0, x1):
        self.y, self.x0, self.x1 = y, x0, x1

    @property
    def width(self):
        return self.x1 - self.x0

    def __repr__(self):
        return "Strip(y=%d, x0=%d, x1=%d)" % (self.y, self.x0, self.x1)


def _mask(row, blue_high):
    """Per pixel 1 where the row is pure red (or pure blue), else 0."""
    b, g, r = row[0::4], row[1::4], row[2::4]
    high, low = (b, r) if blue_high else (r, b)
    n = len(b)
    bits = (int.from_bytes(high.translate(_HIGH), "big") & int.from_bytes(low.translate(_LOW), "big")
            & int.from_bytes(g.translate(_LOW), "big"))
    return bits.to_bytes(n, "big")


def _runs(mask):
    return [(m.start(), m.end()) for m in _RUN.finditer(mask)]


def _candidates(row):
    """(x0, x1) pairs where a red run and a blue run of about equal length bound a span of
    about 40 times that length."""
    reds = _runs(_mask(row, False))
    if not reds:
        return []
    blues = _runs(_mask(row, True))
    found = []
    for rs, re_ in reds:
        red = re_ - rs
        for bs, be in blues:
            blue = be - bs
            if bs < re_ or abs(red - blue) > max(4, red // 4):
                continue
            block = (be - rs) / BLOCKS
            if abs(block - (red + blue) / 2) <= max(3, block / 4):
                found.append((rs, be))
    return found


# The strip is H/12 of the picture high: rows this far apart cannot miss it on any picture
# 96 or more rows high.
_COARSE = 8


def _decodes(screen, y, x0, x1):
    return 0 <= y < screen.height and decode(screen.row(y, x0, x1 - x0), Strip(y, x0, x1)) is not None


def locate(screen, step=2):
    """Finds the strip on the screen (an xdisplay.Screen), or None. Whole rows are searched
    coarsely for a red and a blue run that bound decodable blocks; from the extent found on
    most of them the strip's rows are then followed up and down every `step` rows, and its
    centre is the middle of the rows that decode."""
    hits = {}
    for y in range(_COARSE // 2, screen.height, max(step, _COARSE)):
        row = screen.row(y)
        for x0, x1 in _candidates(row):
            if decode(row[4 * x0:4 * x1], Strip(y, x0, x1)) is not None:
                hits.setdefault((x0, x1), []).append(y)
    if not hits:
        return None
    (x0, x1), ys = max(hits.items(), key=lambda item: len(item[1]))
    # A row can miss when the picture changes while it is read: one miss does not end the strip.
    edges = []
    for direction in (-1, 1):
        y = last = ys[0] if direction < 0 else ys[-1]
        misses = 0
        while misses < 2:
            y += direction * step
            if _decodes(screen, y, x0, x1):
                last, misses = y, 0
            else:
                misses += 1
        edges.append(last)
    return Strip((edges[0] + edges[1]) // 2, x0, x1)


def _centres(width):
    """Sample columns of each block: its centre and two points a fifth of a block either
    side, away from the edges that the encoder and the scaler blur."""
    block = width / BLOCKS
    spread = max(1, int(block / 5))
    return [[int((i + 0.5) * block) + d for d in (-spread, 0, spread)] for i in range(BLOCKS)]


_CENTRES = {}


def decode(row, strip):
    """(frame, ms) from a row grabbed through the strip (screen.row(strip.y, strip.x0,
    strip.width)), or None if it does not decode: no stamp, a torn picture, a wrong row."""
    width = strip.width
    if width < BLOCKS * 2 or len(row) < 4 * width:
        return None
    centres = _CENTRES.get(width)
    if centres is None:
        centres = _CENTRES[width] = _centres(width)
    value = 0
    for i, xs in enumerate(centres):
        b = g = r = 0
        for x in xs:
            p = 4 * x
            b += row[p]
            g += row[p + 1]
            r += row[p + 2]
        n = len(xs)
        b, g, r = b // n, g // n, r // n
        if i == 0:
            if not (r >= 140 and g <= 100 and b <= 100):
                return None
        elif i == BLOCKS - 1:
            if not (b >= 140 and r <= 100 and g <= 100):
                return None
        else:
            # A bit is grey: white or black, nothing coloured or in between.
            if max(r, g, b) - min(r, g, b) > 60:
                return None
            luma = (77 * r + 150 * g + 29 * b) >> 8
            if luma >= 160:
                value = (value << 1) | 1
            elif luma <= 96:
                value <<= 1
            else:
                return None
    frame, ms, check = value >> 22, (value >> 6) & 0xFFFF, value & 0x3F
    if ((frame >> 8) + (frame & 0xFF) + (ms >> 8) + (ms & 0xFF)) % 64 != check:
        return None
    return frame, ms


def rate_points(path):
    """(unix s, frames encoded so far) of every "stamp-rate" line a sender printed to `path`."""
    points = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[0] == "stamp-rate":
                    points.append((int(parts[1]) / 1000.0, int(parts[2])))
    except (OSError, ValueError):
        pass
    return points


def latency_ms(ms_painted, now_unix_s):
    """Milliseconds from the painting of a picture (its decoded ms value, modulo 65536) to
    the grab at time.time() `now_unix_s`; the stamp cannot tell apart latencies 65.536 s
    apart, and real ones are far below that."""
    return (now_unix_s * 1000.0 - ms_painted) % 65536.0
