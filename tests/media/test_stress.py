"""Many restarts and failovers in a row through the real binary: sources that start and go
silent at random, short time-outs and later launches that restart the pipeline. Meant for
the sanitizer builds as well; the run must end clean."""

import random
import re
import subprocess
import time

import tamsotest
from tamsotest import TamsoTestCase, wait_until

GROUPS = ["239.255.41.1", "239.255.41.2", "239.255.41.3"]
PORT = 5004
RUN_SECONDS = 45
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:")


def url(first):
    sources = GROUPS[first:] + GROUPS[:first]
    text = "tamso://play?globalUrl=rtp://%s:%d" % (sources[0], PORT)
    return text + "".join("&failoverUrl=rtp://%s:%d" % (g, PORT) for g in sources[1:])


class StressTest(TamsoTestCase):
    needs_display = True

    def test_restarts_and_failovers_in_a_row(self):
        run = self.tamso(ini="appLog\n", env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "400"}).start(url(0))
        self.assertTrue(run.wait_for_log("Done with setupGstPipelineAndConnect", timeout=60), run.log())

        rng = random.Random(3)
        senders = {}
        launches = 0
        deadline = time.monotonic() + RUN_SECONDS
        step = 0
        while time.monotonic() < deadline:
            group = rng.choice(GROUPS)
            if group in senders:
                senders.pop(group).stop()
            else:
                senders[group] = self.broadcast(group, PORT, "--width", "320", "--height", "180",
                                                "--fps", "15", "--bitrate", "500")
            step += 1
            if step % 4 == 0:
                # A later launch hands its URL over and restarts the pipeline.
                second = subprocess.run([run.exe, url(step % 3)], env=run.env, cwd=run.home, timeout=60,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.assertEqual(second.returncode, 0, second.stderr.decode(errors="replace")[-3000:])
                self.assertIsNone(SANITIZER_REPORT.search(second.stderr.decode(errors="replace")))
                launches += 1
            time.sleep(rng.uniform(0.3, 1.5))
            self.assertTrue(run.alive(), run.log()[-5000:])

        for sender in senders.values():
            sender.stop()
        # The last launches' restarts have run before the count is taken.
        wait_until(lambda: run.log().count("Message received: ") >= launches, 20)
        log = run.log()
        failovers = log.count("timed out. Try failover...")
        rebuilds = log.count("Final pipeline: ")
        self.assertGreaterEqual(failovers, 20, "too few failovers to stress anything")
        self.assertGreater(rebuilds, failovers // 2)
        self.assertEqual(log.count("Message received: "), launches)

        self.assertEqual(run.stop(timeout=60), 0)
        with open(run.stderr_path, errors="replace") as f:
            errors = f.read()
        report = SANITIZER_REPORT.search(errors)
        self.assertIsNone(report, errors[report.start() - 200:report.start() + 6000] if report else "")


if __name__ == "__main__":
    tamsotest.main(private_network=True)
