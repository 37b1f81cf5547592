"""Start-up, run modes, single instance and the text log, through the real binary."""

import os
import re

import tamsotest
from tamsotest import TamsoTestCase, wait_until

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d\.\d\d:\d\d:\d\d \( [0-9a-f]{8} :[DWCFI]\) .* \[.*:.*:\d+\]$")
URL = "tamso://play?globalUrl=rtp://239.255.10.1:5004&skin=zoom"


class StartupTest(TamsoTestCase):
    needs_display = True

    def window_count(self, name="Tamso"):
        return len(self.x.window_ids(name))

    def test_primary_then_secondaries(self):
        primary = self.tamso(ini="appLog\n").start(URL)
        self.assertTrue(primary.wait_for_log("Load root qml file from"), primary.log())
        self.assertTrue(wait_until(lambda: self.window_count() > 0, 20), "no main window")

        for number in (1, 2):
            second = tamsotest.Tamso(primary.workdir, display=self.x.display)
            self.runs.append(second)
            url = URL + "&n=%d" % number
            # The time-out only guards against a hang; speed is measured by the benchmarks.
            self.assertEqual(second.run(url, "extra", timeout=5), 0)
            self.assertTrue(primary.wait_for_log("Secondary instance number:  %d" % number), primary.log())
            joined = "%s %s extra" % (second.exe, url)
            self.assertTrue(primary.wait_for_log('Message received:  "%s"' % joined), primary.log())

        # Every process of this folder writes to the one log: only the primary loaded a window.
        self.assertEqual(primary.log().count("Load root qml file from"), 1)
        self.assertTrue(primary.alive())
        self.assertEqual(primary.stop(), 0)

        log = primary.log()
        self.assertIn("mainLoopThreadFunc: starting GMainLoop", log)
        self.assertIn("mainLoopThreadFunc: GMainLoop ended", log)
        lines = [l for l in log.splitlines() if l]
        for line in lines:
            self.assertRegex(line, LOG_LINE)
        # Lines logged before the log existed stand at its head, in order.
        self.assertIn("Setup logging handler", lines[0])
        # The GLib thread starts meanwhile and may log its first line in between.
        head = [l for l in lines[1:3] if "mainLoopThreadFunc" not in l]
        self.assertIn("Setting up QCoreApplication", head[0])
        self.assertNotIn("setVolume", log)

    def test_primary_killed_then_restart_takes_over(self):
        first = self.tamso(ini="appLog\n").start(URL)
        self.assertTrue(first.wait_for_log("Load root qml file from"), first.log())
        first.kill()
        second = tamsotest.Tamso(first.workdir, display=self.x.display)
        self.runs.append(second)
        second.start(URL)
        self.assertTrue(wait_until(lambda: second.log().count("Load root qml file from") == 2, 20),
                        second.log())
        self.assertTrue(wait_until(lambda: self.window_count() > 0, 20), "no main window")
        self.assertEqual(second.stop(), 0)

    def test_blank_in_program_path_still_hands_over_the_url(self):
        primary = self.tamso(name="with blank", ini="appLog\n").start()
        self.assertTrue(primary.wait_for_log("Load root qml file from"), primary.log())
        second = tamsotest.Tamso(primary.workdir, display=self.x.display)
        self.assertIn(" ", second.exe)
        self.assertEqual(second.run("tamso://x?globalUrl=rtp://239.255.10.2:5006", timeout=5), 0)
        self.assertTrue(primary.wait_for_log(
            'Messages split:  "tamso://x?globalUrl=rtp://239.255.10.2:5006"'), primary.log())
        self.assertTrue(primary.wait_for_log("PipelineManager::addHostPortSettings  \"239.255.10.2\""),
                        primary.log())
        self.assertEqual(primary.stop(), 0)

    def test_remote_session_shows_warning_and_no_pipeline(self):
        run = self.tamso(ini="appLog\n", env={"XRDP_SESSION": "1"}).start(URL)
        self.assertTrue(run.wait_for_log("Tamso Multicast App cannot run under remote sessions"), run.log())
        self.assertTrue(wait_until(lambda: self.window_count() > 0, 20), "no warning window")
        image = wait_until(lambda: self._white_box(), 10)
        self.assertTrue(image, "warning window not drawn")
        self.assertEqual(run.stop(), 0)
        self.assertNotIn("Creating pipeline manager", run.log())

    def _white_box(self):
        img = self.x.screenshot()
        return img.count(lambda p: p == (255, 255, 255), box=(0, 30, 500, 130), step=10) > 300

    def test_remote_session_ignored_by_configuration(self):
        run = self.tamso(ini="appLog\nignoreRemoteSessionDetection\n",
                         env={"XRDP_SESSION": "1"}).start(URL)
        self.assertTrue(run.wait_for_log("Creating pipeline manager"), run.log())
        self.assertEqual(run.stop(), 0)

    def test_registry_file_under_home(self):
        run = self.tamso(ini="appLog\n", env={"GST_REGISTRY": "/nonexistent/old.bin"})
        del run.env["LOCALAPPDATA"]
        run.start()
        self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
        folder = os.path.join(run.home, ".tamso")
        names = wait_until(lambda: os.path.isdir(folder) and os.listdir(folder), 20)
        self.assertTrue(names, "no registry written")
        self.assertRegex(names[0], r"^tamso-registry-4\.8\.0- [0-9a-f]{8} \.bin$")
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
