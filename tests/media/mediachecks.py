"""Picture checks shared by the media tests."""

from tamsotest import lit

# Inside the picture whatever the window puts around it.
VIDEO_BOX = (200, 150, 1080, 450)


def share(image, channels, box=VIDEO_BOX, step=5):
    """The part of the box that shows one flat colour, given as its lit channels."""
    x0, y0, x1, y1 = box
    hits = total = 0
    for y in range(y0, y1, step):
        for x in range(x0, x1, step):
            total += 1
            hits += lit(image.pixel(x, y)) == channels
    return hits / total
