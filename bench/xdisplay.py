"""A cheap way to look at the bench's X server (the rig's Xvfb).

Rows of the root window are read with XGetImage through ctypes: a handful of rows costs a
fraction of a millisecond, so the screen can be polled at 100 Hz without loading the machine
that is being measured.
"""

import ctypes
import ctypes.util
import threading
import time


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
        # obdata and the function table follow; never touched here.
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
        ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


ZPixmap = 2
IsViewable = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)

_xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XDefaultRootWindow.restype = ctypes.c_ulong
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XGetImage.restype = ctypes.POINTER(XImage)
_xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                            ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
_xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
_xlib.XQueryTree.restype = ctypes.c_int
_xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
_xlib.XGetWindowAttributes.restype = ctypes.c_int
_xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(XWindowAttributes)]
_xlib.XFetchName.restype = ctypes.c_int
_xlib.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

# Windows come and go while the bench looks at them; Xlib's default handler would end the
# bench on the first BadWindow, so errors are only counted.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
x_errors = 0


def _ignore_error(display, event):
    global x_errors
    x_errors += 1
    return 0


_error_handler = _ERROR_HANDLER(_ignore_error)
_xlib.XSetErrorHandler(_error_handler)


class Screen:
    """A client connection to the display, for row grabs and the list of mapped windows."""

    def __init__(self, display):
        self.dpy = _xlib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.root = _xlib.XDefaultRootWindow(self.dpy)
        attrs = XWindowAttributes()
        _xlib.XGetWindowAttributes(self.dpy, self.root, ctypes.byref(attrs))
        self.width, self.height = attrs.width, attrs.height

    def close(self):
        if self.dpy:
            _xlib.XCloseDisplay(self.dpy)
            self.dpy = None

    def row(self, y, x0=0, width=None):
        """One row of the root window as bytes, 4 bytes a pixel in the order B, G, R, X."""
        width = width or self.width - x0
        image = _xlib.XGetImage(self.dpy, self.root, x0, y, width, 1, ALL_PLANES, ZPixmap)
        if not image:
            return b""
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError("unexpected %d bits a pixel" % img.bits_per_pixel)
            return ctypes.string_at(img.data, width * 4)
        finally:
            _xlib.XDestroyImage(image)

    def rows(self, ys):
        return [self.row(y) for y in ys]

    def viewable_windows(self):
        """Names of the viewable top-level windows (no window manager runs, so these are
        the children of the root)."""
        root_ret, parent_ret = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not _xlib.XQueryTree(self.dpy, self.root, ctypes.byref(root_ret),
                                ctypes.byref(parent_ret), ctypes.byref(children),
                                ctypes.byref(count)):
            return []
        names = []
        try:
            for i in range(count.value):
                window = children[i]
                attrs = XWindowAttributes()
                if not _xlib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attrs)):
                    continue
                if attrs.map_state != IsViewable:
                    continue
                name = ctypes.c_char_p()
                if _xlib.XFetchName(self.dpy, window, ctypes.byref(name)) and name.value is not None:
                    names.append(name.value.decode("utf-8", "replace"))
                    _xlib.XFree(name)
                else:
                    names.append("")
        finally:
            if children:
                _xlib.XFree(children)
        return names


class RowWatch:
    """Polls one row of the screen from a thread and a connection of its own (an Xlib
    connection is not to be shared between threads) and keeps, for every value that
    decode(row) gives as (key, data), the first and last time.time() it was on screen and the
    data of its first sighting. A grab's time is the middle of its request."""

    def __init__(self, display, y, x0, width, decode, interval):
        self.screen = Screen(display)
        self.y, self.x0, self.width = y, x0, width
        self.decode, self.interval = decode, interval
        self.seen = {}
        self.grabs = 0
        self.started = self.stopped = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, name="row-watch", daemon=True)

    def start(self):
        self.started = time.time()
        self._thread.start()

    def stop(self):
        """Ends the polling; returns {key: [first seen, last seen, data]}."""
        self._stop.set()
        self._thread.join()
        self.stopped = time.time()
        self.screen.close()
        return self.seen

    def _run(self):
        while not self._stop.is_set():
            t = time.time()
            row = self.screen.row(self.y, self.x0, self.width)
            now = (t + time.time()) / 2
            self.grabs += 1
            got = self.decode(row)
            if got is not None:
                key, data = got
                entry = self.seen.get(key)
                if entry is None:
                    self.seen[key] = [now, now, data]
                else:
                    entry[1] = now
            time.sleep(max(0.0, self.interval - (time.time() - t)))


def _longest_run(row, predicate, step=2):
    """Longest run (in pixels, counted every `step` pixels) where predicate(b, g, r) holds."""
    best = run = 0
    for i in range(0, len(row) - 3, 4 * step):
        if predicate(row[i], row[i + 1], row[i + 2]):
            run += step
            if run > best:
                best = run
        else:
            run = 0
    return best


# Renderers differ in how they map the video's range (the magenta bar comes out anywhere from
# (192, 0, 192) to (255, 0, 255)), so colours are told apart by classes, not exact values.
def _magenta(b, g, r):
    return r >= 150 and b >= 150 and g <= 80


def _cyan(b, g, r):
    return g >= 150 and b >= 150 and r <= 80


def _red(b, g, r):
    return r >= 180 and g <= 70 and b <= 70


# Two bars of the "smpte" test pattern (top two thirds of the picture).
_MAGENTA, _CYAN = _magenta, _cyan
# The solid "red" pattern that the second source of the failover sends.
_RED = _red


def shows_bars(rows, min_run=16):
    """True when one of the rows crosses the magenta and the cyan bar of the pattern."""
    return any(_longest_run(row, _MAGENTA) >= min_run and _longest_run(row, _CYAN) >= min_run
               for row in rows)


def shows_red(rows, min_run=400):
    """True when a row holds a long run of pure red: a whole picture of the red pattern, far
    wider than the red bar of the colour bars."""
    return any(_longest_run(row, _RED) >= min_run for row in rows)


def grab_cost(screen, ys, count=200):
    """Median cost in milliseconds of one grab of the given rows plus its pixel check."""
    costs = []
    for _ in range(count):
        t = time.perf_counter()
        shows_bars(screen.rows(ys))
        costs.append((time.perf_counter() - t) * 1000.0)
    costs.sort()
    return costs[len(costs) // 2]
