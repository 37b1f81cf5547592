"""Later launches through the real binary: a second launch with another source switches
the running viewer to it, and a burst of launches alternating two sources ends on the
last one, with each source listed once."""

import re
import subprocess

import tamsotest
from tamsotest import TamsoTestCase, wait_until
from baddaychecks import GRACE, GREEN, RED, SMALL, launch_url, shows

RED_SOURCE = "rtp://239.255.54.1:5004"
GREEN_SOURCE = "rtp://239.255.54.2:5004"
BURST = 20


class LaunchTest(TamsoTestCase):
    needs_display = True

    def launch_again(self, run, url):
        second = subprocess.run([run.exe, url], env=run.env, cwd=run.home, timeout=60,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace")[-3000:])

    def test_later_launches_switch_to_their_source(self):
        self.broadcast("239.255.54.1", 5004, "--pattern", "red", *SMALL)
        self.broadcast("239.255.54.2", 5004, "--pattern", "green", *SMALL)
        run = self.tamso(ini="appLog\n").start(launch_url(RED_SOURCE))
        self.assertTrue(shows(self, RED, 30), run.log())

        self.launch_again(run, launch_url(GREEN_SOURCE))
        self.assertTrue(shows(self, GREEN, GRACE), run.log())

        # Green, red, green ... the twentieth is red.
        for i in range(BURST):
            self.launch_again(run, launch_url(GREEN_SOURCE if i % 2 == 0 else RED_SOURCE))
        self.assertTrue(wait_until(lambda: run.log().count("Message received: ") == BURST + 1, 20), run.log())
        self.assertTrue(shows(self, RED, GRACE), run.log())
        log = run.log()
        switches = re.findall(r'switching to "(\S+)" of (\d+) sources', log)
        self.assertEqual(switches[-1], (RED_SOURCE, "2"))
        self.assertEqual({count for _, count in switches[1:]}, {"2"})
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
