"""A tamso:// link opened with xdg-open, after the desktop entry is registered as the
scheme's handler, starts the installed viewer on the link's source. Everything the desktop
lookup reads lives in the test's own XDG folders; xdg-open runs in its generic mode (no
desktop environment), which reads mimeapps.list and the desktop files itself."""

import os
import signal
import subprocess

import packagecheck
import tamsotest
from tamsotest import TamsoTestCase, wait_until

GROUP, PORT = "239.255.61.1", 5006
LINK = "tamso://play?globalUrl=rtp://%s:%d&skin=webex&webinar_id=w1" % (GROUP, PORT)

# Variables by which xdg-open would pick a desktop environment's own opener.
DESKTOP_MARKERS = ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                   "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG",
                   "DESKTOP", "DBUS_SESSION_BUS_ADDRESS", "BROWSER", "XDG_RUNTIME_DIR")


class XdgOpenTest(TamsoTestCase):
    needs_display = True

    def test_link_starts_the_viewer_on_its_source(self):
        # A per-user install: the prefix is the user's data home, as with ~/.local.
        local = os.path.join(self.workdir, "local")
        exe = packagecheck.cmake_install(local)
        config = os.path.join(self.workdir, "config")
        empty = os.path.join(self.workdir, "no-system-data")
        os.makedirs(config)
        os.makedirs(empty)

        run = packagecheck.installed_run(self, exe, ini="appLog\n")
        env = {k: v for k, v in run.env.items() if k not in DESKTOP_MARKERS}
        env.update({
            "XDG_DATA_HOME": os.path.join(local, "share"),
            "XDG_DATA_DIRS": empty,
            "XDG_CONFIG_HOME": config,
            "XDG_CONFIG_DIRS": empty,
            "PATH": os.path.join(local, "bin") + os.pathsep + os.environ.get("PATH", ""),
        })

        subprocess.run(["xdg-mime", "default", "tamso.desktop", "x-scheme-handler/tamso"],
                       env=env, check=True)
        with open(os.path.join(config, "mimeapps.list")) as f:
            self.assertIn("x-scheme-handler/tamso=tamso.desktop", f.read())
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tamso"],
                               env=env, capture_output=True, text=True, check=True)
        self.assertEqual(query.stdout.strip(), "tamso.desktop")

        opener = subprocess.Popen(["xdg-open", LINK], env=env, cwd=run.home,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self._end, opener)
        self.assertTrue(run.wait_for_log("Tamso app path  \"%s\"" % exe, timeout=30),
                        "viewer not started by xdg-open\n" + run.log())
        # The link arrives whole, as the first argument, and is parsed.
        self.assertTrue(run.wait_for_log('TamsoApp::parseUrlQuery( "%s" )' % LINK), run.log())
        self.assertTrue(run.wait_for_log('Processing:  "globalUrl"  ->  "rtp://%s:%d"' % (GROUP, PORT)),
                        run.log())
        self.assertTrue(run.wait_for_log('PipelineManager::addHostPortSettings  "%s"  :  %d' % (GROUP, PORT)),
                        run.log())
        self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())

        viewers = wait_until(lambda: tamsotest.child_processes(opener.pid), 10)
        self.assertEqual(len(viewers), 1)
        with open("/proc/%d/cmdline" % viewers[0], "rb") as f:
            self.assertEqual(f.read().split(b"\0")[:2], [exe.encode(), LINK.encode()])
        os.kill(viewers[0], signal.SIGTERM)
        # xdg-open reports the viewer's own exit code, 0.
        self.assertEqual(opener.wait(20), 0, opener.stderr.read().decode())

    def _end(self, opener):
        if opener.poll() is None:
            for pid in tamsotest.child_processes(opener.pid):
                os.kill(pid, signal.SIGKILL)
            opener.kill()
            opener.wait()
        opener.stderr.close()


if __name__ == "__main__":
    tamsotest.main(private_network=True)
