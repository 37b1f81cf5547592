"""A viewer started before its network, through the real binary: no multicast route at
first (the group join fails), the route 5 s later. The picture comes without any user
action, and the tries in between wait longer each time instead of looping."""

import re
import subprocess
import time

import tamsotest
from tamsotest import TamsoTestCase
from baddaychecks import GRACE, RED, SMALL, launch_url, shows

GROUP = "239.255.53.1"
PORT = 5004
ROUTE = ["224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"]


def route(action):
    subprocess.run(["ip", "route", action] + ROUTE, check=True)


class RouteTest(TamsoTestCase):
    needs_display = True

    def test_route_that_comes_late(self):
        route("del")
        self.addCleanup(lambda: subprocess.run(["ip", "route", "replace"] + ROUTE))
        run = self.tamso(ini="appLog\n").start(launch_url("rtp://%s:%d" % (GROUP, PORT)))
        self.assertTrue(run.wait_for_log("Error joining multicast group", timeout=30), run.log())
        time.sleep(5)
        route("add")
        self.broadcast(GROUP, PORT, "--pattern", "red", *SMALL)
        self.assertTrue(shows(self, RED, 5 + GRACE), run.log())

        pauses = [int(ms) for ms in re.findall(r"Every source failed; trying again in (\d+) ms", run.log())]
        self.assertGreaterEqual(len(pauses), 2, run.log())
        self.assertEqual(pauses, sorted(pauses))
        self.assertGreater(pauses[-1], pauses[0])
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
