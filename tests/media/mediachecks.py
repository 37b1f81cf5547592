"""Picture checks shared by the media tests."""

# Inside the picture whatever the window puts around it.
VIDEO_BOX = (200, 150, 1080, 450)

# The bars of the smpte pattern from left to right, as the channels that are lit.
BAR_CHANNELS = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1)]



def lit(pixel):
    """Which channels are clearly on; None for a mixed colour."""
    if all(v >= 150 or v <= 70 for v in pixel):
        return tuple(int(v >= 150) for v in pixel)
    return None


def shows_bars(image, box=VIDEO_BOX, step=5):
    """The seven bars in their order, at any bar level: every bar colour covers a good
    part of the box and their centres run from left to right in the pattern's order."""
    x0, y0, x1, y1 = box
    columns = {bar: [] for bar in BAR_CHANNELS}
    for y in range(y0, y1, step):
        for x in range(0, image.width, step):
            bar = lit(image.pixel(x, y))
            if bar in columns:
                columns[bar].append(x)
    samples = ((y1 - y0) // step) * (image.width // step)
    if any(len(xs) < samples / 7 * 0.4 for xs in columns.values()):
        return False
    centres = [sum(xs) / len(xs) for xs in (columns[bar] for bar in BAR_CHANNELS)]
    return centres == sorted(centres)


def share(image, channels, box=VIDEO_BOX, step=5):
    """The part of the box that shows one flat colour, given as its lit channels."""
    x0, y0, x1, y1 = box
    hits = total = 0
    for y in range(y0, y1, step):
        for x in range(x0, x1, step):
            total += 1
            hits += lit(image.pixel(x, y)) == channels
    return hits / total
