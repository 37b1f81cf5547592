"""A report page as a reader sees it: its text, its tables' cells, and headless Chromium's
picture of it measured by the charts' colours."""

import html.parser
import os
import re
import subprocess

import tamsotest
from tamsotest import near

# The chart colours of the page.
VIEWERS, JOIN = (0x1F, 0x6F, 0xD1), (0x1E, 0x9E, 0x4A)
MULTICAST, WEB_COLOUR, LOSS = (0x7A, 0x3F, 0xD1), (0xF0, 0x8A, 0x00), (0xD6, 0x28, 0x28)


def page_text(page):
    """The page's words, one blank between each."""
    return re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", page))


def screenshot(test, path, height=2000):
    """Headless Chromium's picture of the page at `path`, 1280 pixels wide."""
    shot = os.path.join(test.workdir, "page.png")
    browser = subprocess.run(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
         "--user-data-dir=" + os.path.join(test.workdir, "profile"), "--screenshot=" + shot,
         "--window-size=1280,%d" % height, "file://" + path],
        capture_output=True, text=True, timeout=180, env=dict(os.environ, HOME=test.workdir))
    test.assertTrue(os.path.exists(shot), browser.stderr)
    ppm = subprocess.run(["convert", shot, "ppm:-"], capture_output=True, check=True).stdout
    return tamsotest.Image.from_ppm(ppm)


class Cells(html.parser.HTMLParser):
    """The text of every table's cells, row by row."""

    def __init__(self):
        super().__init__()
        self.rows, self.row, self.cell = [], None, None

    def handle_starttag(self, tag, attrs):
        if tag == "tr":
            self.row = []
        elif tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.row is not None:
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr":
            self.rows.append(self.row)
            self.row = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def colour_columns(image, colour, tolerance=30):
    """{x: pixels of the colour in that column} over the whole image."""
    columns = {}
    data, width = image.pixels, image.width
    target = bytes(colour)
    for y in range(image.height):
        row = data[y * width * 3:(y + 1) * width * 3]
        for x in range(width):
            i = x * 3
            # The first channel alone rules out most pixels cheaply.
            if abs(row[i] - target[0]) <= tolerance and near(row[i:i + 3], colour, tolerance):
                columns[x] = columns.get(x, 0) + 1
    return columns


def bars(columns):
    """Runs of neighbouring columns as (first x, last x, tallest column)."""
    runs = []
    for x in sorted(columns):
        if runs and x == runs[-1][1] + 1:
            first, _, tallest = runs[-1]
            runs[-1] = (first, x, max(tallest, columns[x]))
        else:
            runs.append((x, x, columns[x]))
    return runs


def widest_row_run(image, colour, tolerance=30):
    """The longest horizontal run of the colour in any row."""
    best = 0
    width = image.width
    for y in range(image.height):
        run = 0
        for x in range(width):
            if near(image.pixel(x, y), colour, tolerance):
                run += 1
                best = max(best, run)
            else:
                run = 0
    return best
