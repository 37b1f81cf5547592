"""Bad start conditions: the status line says what is wrong, and a broadcast that starts
afterwards replaces it with the picture."""

import os
import re
import socket
import subprocess

import tamsotest
from tamsotest import TamsoTestCase, shows_bars, wait_until

FAST = {"TAMSO_PASSTHROUGH_TIMEOUT_MS": "2000"}


def status(state, text):
    return re.compile(r"Status: %s - %s" % (state, text))


class StatusReasonsTest(TamsoTestCase):
    needs_display = True

    def test_bad_starts_are_explained(self):
        no_link = status("nosource", "This link names no broadcast")
        gave_up = "Failure max tolerance reached"
        cases = [
            # name, launch URL (None: started from the menu), environment, status lines in order
            # (a plain string: a log line)
            ("no link", None, {}, [no_link]),
            ("key typo", "tamso://play?globalurl=rtp://239.255.26.1:5004", {}, [no_link]),
            ("silent group", "tamso://play?globalUrl=rtp://239.255.26.2:5004", FAST,
             [status("connecting", r"Connecting to 239\.255\.26\.2:5004 \.\.\."),
              status("nosignal", r"No signal from 239\.255\.26\.2:5004 for 2 s - trying again(?= \[)")]),
            ("unknown interface", "tamso://play?globalUrl=fec://239.255.26.3:6000&multicastIface=eth9", {},
             [status("error", r"Cannot receive 239\.255\.26\.3:6000: there is no network interface eth9"
                              r" - trying again in \d+ s")]),
            # Sources that can never play end in the failure page, limit or not.
            ("refused host", "tamso://play?globalUrl=" + "rtp://%5Bv1.x!fakesink%5D:5004", {},
             [status("error", r"Cannot receive v1\.x!fakesink:5004: the link's address is not a group and port"
                              r" this viewer plays(?= \[)"),
              gave_up]),
            ("refused scheme", "tamso://play?globalUrl=rtp://10.0.0.1:5004&failoverUrl=smb://host/share", {},
             [status("error", r"Source 1 of the link has no group and port this viewer can use: check the link"
                              r" - trying 2 of 2"),
              status("error", r"Source 2 of the link is a smb address: only multicast groups and http or https"
                              r" streams are played(?= \[)"),
              gave_up]),
            ("three silent sources", "tamso://play?globalUrl=rtp://239.255.26.4:5004"
                                     "&failoverUrl=rtp://239.255.26.5:5004&failoverUrl=rtp://239.255.26.7:5004", FAST,
             [status("nosignal", r"No signal from 239\.255\.26\.4:5004 for 2 s - trying 2 of 3(?= \[)"),
              status("nosignal", r"No signal from 239\.255\.26\.5:5004 for 2 s - trying 3 of 3(?= \[)"),
              status("nosignal", r"No signal from 239\.255\.26\.7:5004 for 2 s - trying 1 of 3(?= \[)")]),
        ]
        for name, url, env, expected in cases:
            with self.subTest(name):
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\n", env=env)
                run.start(*([url] if url else []))
                for pattern in expected:
                    shown = pattern if isinstance(pattern, str) else pattern.pattern
                    self.assertTrue(run.wait_for_log(pattern, 30), "%s: %s\n%s" % (name, shown, run.log()))
                # Once a source failed, a retry keeps saying why instead of "Connecting".
                lines = re.findall(r"Status: (\w+) - ", run.log())
                failed = [i for i, word in enumerate(lines) if word in ("nosignal", "error")]
                if failed:
                    self.assertNotIn("connecting", lines[failed[0]:], "%s\n%s" % (name, run.log()))
                self.assertEqual(run.stop(), 0)

    def test_no_route_then_the_route_and_a_broadcast(self):
        subprocess.run(["ip", "route", "del", "224.0.0.0/4", "dev", "lo"], check=True)
        restored = []

        def restore():
            if not restored:
                subprocess.run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"], check=True)
                restored.append(True)
        self.addCleanup(restore)

        group, port = "239.255.26.6", 5004
        run = self.tamso(ini="appLog\n", env=FAST)
        run.start("tamso://play?globalUrl=rtp://%s:%d" % (group, port))
        self.assertTrue(run.wait_for_log(status("error", r"No route for multicast to %s on this computer: ask IT to"
                                                r" check the network connection - trying again in \d+ s(?= \[)"
                                                % re.escape(group)), 30), run.log())
        # GStreamer's words stay in the log.
        self.assertNotRegex("\n".join(re.findall(r"Status: .*", run.log())), "udpsrc|Could not")

        restore()
        self.broadcast(group, port, "--pattern", "smpte")
        self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 60), run.log())
        self.assertTrue(run.wait_for_log("Status: playing - "), run.log())
        self.assertEqual(run.stop(), 0)

    def test_a_name_no_server_answers_for_fails_over(self):
        # A name server of our own that takes every question and never answers, seen by the
        # viewer alone through a mount namespace of its own.
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 53))
        self.addCleanup(silent.close)
        resolv = os.path.join(self.workdir, "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
        run = self.tamso(ini="appLog\n", env=FAST)
        wrapper = os.path.join(self.workdir, "with-resolv.sh")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec unshare --mount sh -c 'mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"'"
                    " %s %s \"$@\"\n" % (resolv, run.exe))
        os.chmod(wrapper, 0o755)
        run.exe = wrapper

        group, port = "239.255.26.8", 5004
        self.broadcast(group, port, "--pattern", "smpte")
        run.start("tamso://play?globalUrl=rtp://media.example.org:%d&failoverUrl=rtp://%s:%d" % (port, group, port))
        self.assertTrue(run.wait_for_log(status("error", r"Cannot receive media\.example\.org:5004: the name"
                                                         r" media\.example\.org was not found - trying 2 of 2"), 30),
                        run.log())
        self.assertTrue(run.wait_for_log(re.compile(r"was not found: \W*no answer within")), run.log())
        # The walk goes on to the group that plays.
        self.assertTrue(wait_until(lambda: shows_bars(self.x.screenshot()), 60), run.log())
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
