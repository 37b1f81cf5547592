"""What the "bad day" tests share: launch URLs, the colour a source shows, and the wait
for it on screen."""

import re

from tamsotest import wait_until
from mediachecks import share

RED, GREEN, BLUE = (1, 0, 0), (0, 1, 0), (0, 0, 1)
SMALL = ("--width", "640", "--height", "360")
# A few seconds beyond a source's time-out for the picture to come.
GRACE = 12


def launch_url(*sources, extra=""):
    """Sources as "scheme://group:port"; the first is the primary."""
    url = "tamso://play?globalUrl=%s" % sources[0]
    for source in sources[1:]:
        url += "&failoverUrl=%s" % source
    return url + extra


def shows(test, colour, timeout):
    """Waits until the window's picture is mostly `colour`."""
    return wait_until(lambda: share(test.x.screenshot(), colour) > 0.9, timeout, interval=0.3)


def error_lines(log):
    return re.findall(r".*ERROR from element.*", log)
