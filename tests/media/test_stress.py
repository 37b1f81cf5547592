"""Many restarts and failovers in a row through the real binary: sources that start and go
silent at random, restart with a new SSRC or send video no decoder can use, a source that
is refused, the multicast route that goes and comes back, short time-outs and later
launches, alone and in bursts. Meant for the sanitizer builds as well; the run must end
clean."""

import random
import re
import subprocess
import time

import tamsotest
from tamsotest import TamsoTestCase, wait_until

GROUPS = ["239.255.41.1", "239.255.41.2", "239.255.41.3"]
FEC_GROUP = "239.255.41.4"
PORT = 5004
RUN_SECONDS = 45
ROUTE = ["224.0.0.0/4", "dev", "lo", "src", "127.0.0.1"]
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Thread)Sanitizer|WARNING: ThreadSanitizer|runtime error:")
FAILURE = re.compile(r"failed \( PipelineManager::Failure::(\w+) \)")


def url(first):
    sources = ["rtp://%s:%d" % (g, PORT) for g in GROUPS[first:] + GROUPS[:first]]
    sources += ["fec://%s:%d" % (FEC_GROUP, PORT), "rtp://[v1.x!fakesink]:%d" % PORT]
    return "tamso://play?globalUrl=%s&timeout=0.5" % sources[0] + "".join("&failoverUrl=" + s for s in sources[1:])


class StressTest(TamsoTestCase):
    needs_display = True

    def launch(self, run, first):
        """A later launch hands its URL over; returns the process, to be waited for."""
        return subprocess.Popen([run.exe, url(first)], env=run.env, cwd=run.home,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def finish_launch(self, second):
        _, errors = second.communicate(timeout=60)
        errors = errors.decode(errors="replace")
        self.assertEqual(second.returncode, 0, errors[-3000:])
        self.assertIsNone(SANITIZER_REPORT.search(errors))

    def test_restarts_and_failovers_in_a_row(self):
        self.addCleanup(lambda: subprocess.run(["ip", "route", "replace"] + ROUTE))
        run = self.tamso(ini="appLog\n", env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "400"}).start(url(0))
        self.assertTrue(run.wait_for_log("Done with setupGstPipelineAndConnect", timeout=60), run.log())

        rng = random.Random(3)
        senders = {}
        launches = 0
        deadline = time.monotonic() + RUN_SECONDS
        step = 0
        while time.monotonic() < deadline:
            step += 1
            group = rng.choice(GROUPS + [FEC_GROUP])
            if group in senders:
                senders.pop(group).stop()
            else:
                extra = ["--kind", "fec"] if group == FEC_GROUP else []
                if rng.random() < 0.2:
                    extra.append("--undecodable")
                # Each start sends with a new SSRC.
                senders[group] = self.broadcast(group, PORT, "--width", rng.choice(["320", "480"]),
                                                "--height", "180", "--fps", "15", "--bitrate", "500",
                                                "--ssrc", str(rng.randrange(1, 2 ** 32)), *extra)
            if step % 9 == 0:
                # The network goes for a moment: joins fail until it is back.
                subprocess.run(["ip", "route", "del"] + ROUTE, check=True)
                time.sleep(rng.uniform(0.2, 2.0))
                subprocess.run(["ip", "route", "add"] + ROUTE, check=True)
            if step % 4 == 0:
                burst = [self.launch(run, (step + i) % 3) for i in range(1 if step % 8 else 5)]
                for second in burst:
                    self.finish_launch(second)
                launches += len(burst)
            time.sleep(rng.uniform(0.3, 1.5))
            self.assertTrue(run.alive(), run.log()[-5000:])

        for sender in senders.values():
            sender.stop()
        # The last launches' restarts have run before the count is taken.
        wait_until(lambda: run.log().count("Message received: ") >= launches, 20)
        log = run.log()
        failures = FAILURE.findall(log)
        self.assertGreaterEqual(len(failures), 20, "too few failovers to stress anything")
        self.assertTrue({"Silence", "Error", "Unbuildable"} <= set(failures), set(failures))
        self.assertGreater(log.count("create pipeline..."), len(failures) // 2)
        self.assertEqual(log.count("Message received: "), launches)

        self.assertEqual(run.stop(timeout=60), 0)
        with open(run.stderr_path, errors="replace") as f:
            errors = f.read()
        report = SANITIZER_REPORT.search(errors)
        self.assertIsNone(report, errors[report.start() - 200:report.start() + 6000] if report else "")


if __name__ == "__main__":
    tamsotest.main(private_network=True)
