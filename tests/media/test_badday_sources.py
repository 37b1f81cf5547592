"""A first source that cannot play, through the real binary: refused, not buildable, or
sending video no decoder can use. Each counts as a failure and the failover source's
picture follows; when every source fails so, the failure page comes, once."""

import tamsotest
from tamsotest import TamsoTestCase, wait_until
from baddaychecks import GRACE, RED, SMALL, launch_url, shows

BAD_GROUP = "239.255.52.1"
GOOD_GROUP = "239.255.52.2"
PORT = 5004
TIMEOUT_MS = "2000"
PAGE = "http://127.0.0.1:9/failed"

# name, first source, sender on it (None: none), environment, what the log says of it,
# the kind of failure counted
CASES = [
    ("refused host", "rtp://[v1.x!fakesink]:5004", None, {},
     'Refusing to build a pipeline for the source host  "v1.x!fakesink"', "Unbuildable"),
    ("FEC base port past the range", "fec://%s:65534" % BAD_GROUP, None, {},
     "Refusing to build a pipeline for the FEC base port  65534", "Unbuildable"),
    ("description that does not parse", "rtp://%s:%d" % (BAD_GROUP, PORT), None,
     {"TAMSO_PIPELINE": "udpsrc ! nosuchelementanywhere"}, "Error creating pipeline: ", "Unbuildable"),
    ("undecodable video", "rtp://%s:%d" % (BAD_GROUP, PORT), ("--undecodable",), {},
     "No picture for 2000 ms although packets arrive", "NoPicture"),
]


class SourceTest(TamsoTestCase):
    needs_display = True

    def test_bad_first_source_gives_way_to_the_failover(self):
        for name, first, sender, env, said, kind in CASES:
            with self.subTest(name):
                # The description stands for every passthrough source; a FEC one is built apart.
                kind_args = ("--kind", "fec") if "TAMSO_PIPELINE" in env else ()
                good = ("fec" if kind_args else "rtp") + "://%s:%d" % (GOOD_GROUP, PORT)
                senders = [self.broadcast(GOOD_GROUP, PORT, *kind_args, "--pattern", "red", *SMALL)]
                if sender:
                    senders.append(self.broadcast(BAD_GROUP, PORT, *sender, *SMALL))
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\n",
                                 env=dict(env, TAMSO_PASSTHROUGH_TIMEOUT_MS=TIMEOUT_MS))
                run.start(launch_url(first, good, extra="&timeout=2"))
                self.assertTrue(shows(self, RED, GRACE), run.log())
                log = run.log()
                self.assertIn(said, log)
                self.assertIn("failed ( PipelineManager::Failure::%s )" % kind, log)
                self.assertEqual(run.stop(), 0)
                for s in senders:
                    s.stop()

    def test_every_source_failing_opens_the_page_once(self):
        self.broadcast(BAD_GROUP, PORT, "--undecodable", *SMALL)
        run = self.tamso(ini="appLog\n", env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": TIMEOUT_MS})
        run.start(launch_url("rtp://[v1.x!fakesink]:5004", "fec://%s:65535" % BAD_GROUP,
                             "rtp://%s:%d" % (BAD_GROUP, PORT),
                             extra="&maximumFailureCount=2&failureMessageUrl=" + PAGE))
        opened = "Failure max tolerance reached, opening user action URL:  \"%s\"" % PAGE
        self.assertTrue(run.wait_for_log(opened, timeout=30), run.log())
        # The undecodable source stays; its later reports only repeat the notice.
        self.assertTrue(wait_until(lambda: run.log().count("Got limit of failures, notifying user") >= 2, 15),
                        run.log())
        self.assertEqual(run.log().count("Failure max tolerance reached"), 1)
        self.assertEqual(run.stop(), 0)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
