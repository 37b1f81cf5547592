"""Helpers for the main-window tests: a roomier X server, local web servers on 127.0.0.1,
clicks through xdotool, and pixel measures of the window's regions."""

import http.server
import os
import re
import ssl
import subprocess
import threading

import tamsotest
from tamsotest import TamsoTestCase, near, wait_until

# The window asks for 1280 x 771 at (0, 30); the screen leaves room around it.
SCREEN = (1400, 900)
WIN_X, WIN_Y, WIN_W, WIN_H = 0, 30, 1280, 771
TOOLBAR_H = 51

SKINS = {
    # word: (toolbar colour, exit-button width)
    "zoom": ((0x21, 0x21, 0x21), 60),
    "microsoft": ((0x1d, 0x1d, 0x1d), 110),
    "google": ((0xff, 0xff, 0xff), 51),
    "webex": ((0xe9, 0xe9, 0xe9), 51),
    "webcast": ((0xe9, 0xe9, 0xe9), 51),
}


class WindowTestCase(TamsoTestCase):
    """Every test gets its own X server, large enough for the whole window."""

    def setUp(self):
        super().setUp()
        self.x = tamsotest.Xvfb(*SCREEN)
        self.servers = []
        self.addCleanup(self._stop_servers)

    def _stop_servers(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def web(self, pages, https_cert=None):
        """Serves `pages` ({path: html}) on 127.0.0.1; returns the server, whose
        `requests` lists the paths asked for and `url(path)` gives addresses."""
        server = PageServer(pages, https_cert)
        self.servers.append(server)
        return server

    def start_window(self, url, name="run", env=None, ini="appLog\n", prepare=None):
        run = self.tamso(name=name, ini=ini, env=env or {})
        if prepare:
            prepare(run)
        run.start(url)
        self.assertTrue(run.wait_for_log("Video player now is:", 30), run.log())
        self.assertTrue(wait_until(lambda: self.x.window_ids("Tamso"), 20), "no window")
        return run

    def shot(self, name=None):
        image = self.x.screenshot()
        if name and os.environ.get("TAMSO_KEEP_TEST_DIRS"):
            image.save(os.path.join(self.workdir, name + ".ppm"))
        return image

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True,
                       env=dict(os.environ, DISPLAY=self.x.display))

    def click(self, x, y):
        self.xdotool("mousemove", x, y, "click", "1")

    def hover(self, x, y):
        self.xdotool("mousemove", x, y)

    def keys(self, *names):
        """Gives the window the keyboard, then presses the keys (xdotool names)."""
        self.xdotool("windowfocus", "--sync", window_id(self.x.display))
        self.xdotool("key", *names)

    def drag(self, x0, y0, x1, y1):
        self.xdotool("mousemove", x0, y0, "mousedown", "1")
        for i in range(1, 11):
            self.xdotool("mousemove", x0 + (x1 - x0) * i // 10, y0 + (y1 - y0) * i // 10)
        self.xdotool("mouseup", "1")


def window_id(display):
    out = subprocess.run(["xdotool", "search", "--name", "^Tamso$"], capture_output=True,
                         text=True, env=dict(os.environ, DISPLAY=display)).stdout.split()
    return out[0] if out else None


def window_geometry(display):
    """The window's x, y, width and height on the screen, or None."""
    wid = window_id(display)
    if not wid:
        return None
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                         env=dict(os.environ, DISPLAY=display)).stdout
    fields = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)",
                             out, re.M))
    if len(fields) < 4:
        return None
    return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def video_box():
    """The video area when neither panel is open and there is no logo."""
    return (WIN_X, WIN_Y, WIN_X + WIN_W, WIN_Y + WIN_H - TOOLBAR_H)


def toolbar_row():
    return WIN_Y + WIN_H - TOOLBAR_H // 2


def span(image, y, predicate, x0, x1):
    """First and last x in [x0, x1) on row y whose pixel matches, or None."""
    hits = [x for x in range(x0, x1) if predicate(image.pixel(x, y))]
    return (hits[0], hits[-1]) if hits else None


def is_red(p):
    return p[0] > 150 and p[1] < 110 and p[2] < 110


def exit_button_span(image):
    return span(image, toolbar_row(), is_red, WIN_X + WIN_W - 200, WIN_X + WIN_W)


def middle_buttons(image, toolbar):
    """Centres of the captions and Q&A buttons, found by the marks that differ from the
    toolbar in the middle third."""
    row = toolbar_row()
    found = span(image, row, lambda p: not near(p, toolbar, 30), WIN_X + 430, WIN_X + 850)
    if not found:
        return None
    middle = (found[0] + found[1]) // 2
    return middle - 25, middle + 26


class PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, pages, https_cert=None):
        self.pages = pages
        self.requests = []
        super().__init__(("127.0.0.1", 0), PageHandler)
        self.scheme = "http"
        if https_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*https_cert)
            self.socket = context.wrap_socket(self.socket, server_side=True)
            self.scheme = "https"
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.server_address[1], path)

    def asked(self, path):
        return sum(1 for r in self.requests if r.split("?")[0] == path)


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        path = self.path.split("?")[0]
        body = self.server.pages.get(path)
        if body is None:
            self.send_error(404)
            return
        if isinstance(body, str):
            body = body.encode()
            kind = "text/html; charset=utf-8"
        else:
            kind = "video/mp4" if path.endswith(".mp4") else "application/octet-stream"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def colour_page(colour, body=""):
    return ("<!doctype html><html><head><style>html,body{margin:0;height:100%%;background:%s}"
            "a{display:block;height:50vh;text-decoration:none}</style></head><body>%s</body></html>"
            % (colour, body))


def self_signed_cert(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key
