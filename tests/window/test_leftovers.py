"""Nothing of the viewer runs after it ends, however it is ended, even when a panel link was
handed to a browser that stays open."""

import ctypes
import os
import signal
import urllib.parse

import tamsotest
from tamsotest import near, wait_until
from windowrig import (WIN_W, WIN_X, WIN_Y, WindowTestCase, colour_page, exit_button_span, toolbar_row,
                       window_id)

BLUE = (0x29, 0x62, 0xff)
BASE = "tamso://play?globalUrl=rtp://239.255.27.1:5004"


def stat_fields(pid):
    """State, parent, process group and start time of a process; None once it is gone or a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    if fields[0] in ("Z", "X"):
        return None
    return int(fields[1]), int(fields[2]), fields[19]


def all_processes():
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if fields:
                found[int(entry)] = fields
    return found


def family(leader):
    """(pid, start time) of every process below `leader` or in its process group."""
    table = all_processes()
    members = {pid for pid, (_, group, _) in table.items() if group == leader and pid != leader}
    queue = [leader]
    while queue:
        parent = queue.pop()
        for pid, (ppid, _, _) in table.items():
            if ppid == parent and pid not in members:
                members.add(pid)
                queue.append(pid)
    return {(pid, table[pid][2]) for pid in members if pid in table}


def still_there(members, leader):
    table = all_processes()
    left = {pid for pid, start in members if pid in table and table[pid][2] == start}
    return left | {pid for pid, (_, group, _) in table.items() if group == leader}


def describe(pids):
    lines = []
    for pid in sorted(pids):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                lines.append("%d %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace")[:150]))
        except OSError:
            pass
    return "\n".join(lines)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def ask_window_to_close(display, wid):
    """What a window manager's close button sends: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    assert dpy, "cannot open " + display
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = wid
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)


class LeftoverTest(WindowTestCase):

    def browser_stub(self):
        """A system URL opener, first on PATH, that stays open as a browser does; each start
        notes its process id in the file that BROWSER_PID names."""
        folder = os.path.join(self.workdir, "stubbin")
        os.makedirs(folder, exist_ok=True)
        write_script(os.path.join(folder, "xdg-open"),
                     'echo $$ > "$BROWSER_PID.new" && mv "$BROWSER_PID.new" "$BROWSER_PID"\nexec sleep 600')
        return folder + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")

    @staticmethod
    def browser_pid(record):
        try:
            with open(record) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def stop_browser(self, record):
        pid = self.browser_pid(record)
        if pid and stat_fields(pid):
            os.kill(pid, signal.SIGTERM)

    @staticmethod
    def in_own_session(run):
        """The viewer leads a process group of its own, as a desktop start gives it."""
        wrapper = os.path.join(run.workdir, "own-session")
        write_script(wrapper, 'exec setsid "%s" "$@"' % run.exe)
        run.exe = wrapper

    def quit_by_exit_button(self, run):
        red = exit_button_span(self.shot())
        self.assertTrue(red, "no exit button")
        self.click((red[0] + red[1]) // 2, toolbar_row())

    def quit_by_window_close(self, run):
        ask_window_to_close(self.x.display, int(window_id(self.x.display)))

    def quit_by_sigterm(self, run):
        run.proc.send_signal(signal.SIGTERM)

    def test_nothing_of_the_viewer_outlives_it(self):
        path = self.browser_stub()
        pages = {"/ext.html": colour_page("#ffd600")}
        web = self.web(pages)
        link = web.url("/ext.html?TAMSO_EXTERNAL=1")
        pages["/qa.html"] = colour_page("#000000", '<a style="background:#2962ff" href="%s"></a>' % link)
        url = BASE + "&qaUrl:on=" + urllib.parse.quote(web.url("/qa.html"), safe=":/")
        qa_box = (WIN_X + WIN_W - 290, WIN_Y + 10, WIN_X + WIN_W - 10, WIN_Y + 200)

        for name, quit in (("exit button", self.quit_by_exit_button),
                           ("window close", self.quit_by_window_close), ("SIGTERM", self.quit_by_sigterm)):
            with self.subTest(name):
                folder = name.replace(" ", "-")
                record = os.path.join(self.workdir, folder + ".browser")
                self.addCleanup(self.stop_browser, record)
                run = self.start_window(url, name=folder, env={"PATH": path, "BROWSER_PID": record},
                                        prepare=self.in_own_session)
                leader = run.proc.pid
                self.assertEqual(os.getpgid(leader), leader)
                self.assertTrue(wait_until(lambda: self.shot().count(lambda p: near(p, BLUE, 12), qa_box) > 500,
                                           30, interval=0.2), run.log())
                self.click(WIN_X + WIN_W - 150, WIN_Y + 100)
                self.assertTrue(wait_until(lambda: self.browser_pid(record), 20), run.log())
                members = family(leader)
                self.assertTrue(members, "no web engine helpers to watch")

                quit(run)
                self.assertEqual(run.proc.wait(30), 0, run.log())
                gone = wait_until(lambda: not still_there(members, leader), 30, interval=0.2)
                self.assertTrue(gone, describe(still_there(members, leader)))
                # The browser is the user's own and stays.
                self.assertTrue(stat_fields(self.browser_pid(record)), "the browser went with the viewer")


if __name__ == "__main__":
    tamsotest.main(private_network=True)
