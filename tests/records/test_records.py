"""The records of real viewings in the JSON log: a passthrough session from its launch to
SIGTERM (and the report written from it), an FEC session killed and closed at the next start,
a silent multicast source that fails over to a web stream, left by the exit button, and
sessions that give up, are replaced by a later link and are closed."""

import json
import os
import signal
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
sys.path.insert(0, os.path.join(HERE, "..", "webstream"))

import tamsotest  # noqa: E402
from tamsotest import shows_bars, wait_until  # noqa: E402
from webfixtures import served_live_hls  # noqa: E402
from windowrig import WindowTestCase, exit_button_span, toolbar_row, video_box  # noqa: E402

SMALL = ("--width", "640", "--height", "360")
PERIOD_MS = 2000
ENV = {"TAMSO_RECORD_PERIOD_MS": str(PERIOD_MS), "USERNAME": "ana"}

COMMON = {"record_type", "session_id", "webinar_id", "user_id", "host", "version", "date_stamp", "time"}
KEYS = {
    "session_start": {"sources", "interface", "interface_chosen", "source_specific"},
    "join": {"source", "kind", "delivery", "join_ms", "first_packet_ms", "packet_to_frame_ms"},
    "reception": {"source", "kind", "delivery", "interval_ms", "bytes", "packets", "bytes_total",
                  "packets_total", "lost", "recovered", "unrecovered", "jitter_ms", "frames_shown",
                  "frames_dropped", "stalls", "stall_ms", "bitrate_kbps", "muted"},
    "failover": {"from_source", "to_source", "reason"},
    "source_switch": {"from_source", "to_source", "direction"},
    "session_end": {"duration_ms", "multicast_ms", "web_ms", "bytes_total", "lost", "recovered",
                    "unrecovered", "frames_shown", "frames_dropped", "stalls", "stall_ms", "failovers",
                    "ended"},
}
SUMMED = ("lost", "recovered", "unrecovered", "frames_shown", "frames_dropped", "stalls", "stall_ms")


def link(source, extra=""):
    return "tamso://play?globalUrl=%s&webinar_id=all-hands&perfLog%s" % (source, extra)


def records(run, kind=None):
    path = os.path.join(run.home, "tamso-app.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        found = [json.loads(line) for line in f if line.strip()]
    return [r for r in found if r.get("record_type") == kind or (kind is None and r.get("record_type"))]


class RecordsTest(WindowTestCase):

    def check_form(self, record):
        """The keys every record and its type have, no others, and their forms."""
        kind = record["record_type"]
        self.assertEqual(set(record), COMMON | KEYS[kind], record)
        self.assertRegex(record["session_id"], r"^[0-9a-f]{32}$")
        self.assertEqual(record["webinar_id"], "all-hands")
        self.assertEqual(record["user_id"], "ana")
        self.assertTrue(record["host"])
        self.assertRegex(record["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        self.assertRegex(record["date_stamp"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}$")
        for key, value in record.items():
            if key.endswith("_ms") and key != "jitter_ms" or key in SUMMED:
                self.assertIsInstance(value, int, key)
                self.assertGreaterEqual(value, 0, key)

    def wait_for_receptions(self, run, count, predicate=lambda r: True):
        self.assertTrue(wait_until(lambda: len([r for r in records(run, "reception") if predicate(r)]) >= count,
                                   60, 0.5), run.log())

    def check_totals(self, run, ended):
        """The end record closes the session and adds up its receptions."""
        all_records = records(run)
        for record in all_records:
            self.check_form(record)
        self.assertEqual(len({r.get("session_id") for r in all_records if "session_id" in r}), 1)
        end = all_records[-1]
        self.assertEqual((end["record_type"], end["ended"]), ("session_end", ended))
        receptions = [r for r in all_records if r["record_type"] == "reception"]
        self.assertEqual(end["bytes_total"], sum(r["bytes"] for r in receptions))
        for key in SUMMED:
            self.assertEqual(end[key], sum(r[key] for r in receptions), key)
        self.assertLessEqual(end["multicast_ms"] + end["web_ms"], end["duration_ms"])
        return end

    def test_passthrough_session_from_launch_to_sigterm_makes_a_report(self):
        group = "239.255.71.1"
        source = "rtp://%s:5004" % group
        self.broadcast(group, 5004, *SMALL)
        launched = time.monotonic()
        run = self.start_window(link(source), env=ENV)
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.1), run.log())
        seen_ms = (time.monotonic() - launched) * 1000
        self.wait_for_receptions(run, 2)
        run.proc.send_signal(signal.SIGTERM)
        self.assertEqual(run.proc.wait(30), 0)

        start, join = records(run, "session_start")[0], records(run, "join")[0]
        self.assertEqual(start["sources"], [{"source": source, "kind": "passthrough"}])
        self.assertEqual((start["interface"], start["interface_chosen"], start["source_specific"]),
                         ("lo", False, False))
        self.assertEqual((join["source"], join["kind"], join["delivery"]), (source, "passthrough", "multicast"))
        # The picture is on the screen by the time the screenshot shows it, and not before the launch.
        self.assertGreater(join["join_ms"], 0)
        self.assertLessEqual(join["join_ms"], seen_ms + 500)
        self.assertLessEqual(join["first_packet_ms"], join["join_ms"])
        self.assertAlmostEqual(join["packet_to_frame_ms"], join["join_ms"] - join["first_packet_ms"], delta=1)

        receptions = records(run, "reception")
        for r in receptions:
            self.assertEqual((r["source"], r["kind"], r["delivery"], r["muted"]),
                             (source, "passthrough", "multicast", False))
            self.assertIsInstance(r["jitter_ms"], float)
            self.assertGreater(r["packets"], 0)
            self.assertGreater(r["frames_shown"], 0)
            self.assertAlmostEqual(r["bitrate_kbps"], r["bytes"] * 8 / r["interval_ms"], delta=0.5)
        totals = [r["bytes_total"] for r in receptions]
        self.assertEqual(totals, sorted(totals))
        self.assertEqual(totals[-1], sum(r["bytes"] for r in receptions))
        self.assertAlmostEqual(receptions[1]["interval_ms"], PERIOD_MS, delta=PERIOD_MS / 2)

        end = self.check_totals(run, "closed")
        self.assertEqual((end["failovers"], end["web_ms"]), (0, 0))
        self.assertGreater(end["multicast_ms"], 2 * PERIOD_MS * 0.8)

        out = os.path.join(self.workdir, "report")
        report = subprocess.run([os.environ["TAMSO_REPORT"], "-o", out, os.path.join(run.home, "tamso-app.json")],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(report.returncode, 0, report.stderr)
        page = os.path.join(out, "broadcast-all-hands.html")
        self.assertEqual(report.stdout.split(), [page])
        self.assertIn(" 0 lines skipped", report.stderr)

    def test_fec_session_killed_is_closed_at_the_next_start(self):
        group = "239.255.71.2"
        source = "fec://%s:5010" % group
        self.broadcast(group, 5010, "--kind", "fec", "--bitrate", "1500", "--loss", "5", *SMALL)
        run = self.start_window(link(source, "&multicastIface=lo"), env=ENV)
        self.wait_for_receptions(run, 2, lambda r: r["recovered"] > 0)
        start = records(run, "session_start")[0]
        self.assertEqual((start["interface"], start["interface_chosen"]), ("lo", True))
        first = start["session_id"]
        seen = records(run, "reception")
        run.kill()

        again = self.start_window(link(source), env=ENV)
        self.assertTrue(wait_until(lambda: records(again, "session_start")[1:], 30, 0.2), again.log())
        all_records = records(again)
        for record in all_records:
            self.check_form(record)
        killed = [r for r in all_records if r["record_type"] == "session_end"]
        self.assertEqual([(r["session_id"], r["ended"]) for r in killed], [(first, "killed")])
        # Written before the new session starts, with what the last saved state knew.
        self.assertLess(all_records.index(killed[0]), all_records.index(records(again, "session_start")[1]))
        self.assertGreaterEqual(killed[0]["bytes_total"], sum(r["bytes"] for r in seen))
        self.assertGreater(killed[0]["multicast_ms"], 0)

        for r in seen:
            self.assertEqual((r["kind"], r["delivery"]), ("fec", "multicast"))
            self.assertIsInstance(r["jitter_ms"], float)
        self.assertEqual(again.stop(), 0)

    def test_silent_multicast_fails_over_to_the_web_stream(self):
        playlist = served_live_hls(self)
        multicast = "rtp://239.255.71.3:5004"
        run = self.start_window(link(multicast, "&failoverUrl=" + urllib.parse.quote(playlist, safe="")),
                                env=dict(ENV, TAMSO_PASSTHROUGH_TIMEOUT_MS="1500"))
        self.assertTrue(wait_until(lambda: shows_bars(self.shot(), video_box()), 60, 0.2), run.log())
        self.wait_for_receptions(run, 2)
        red = exit_button_span(self.shot())
        self.assertTrue(red, "no exit button")
        self.click((red[0] + red[1]) // 2, toolbar_row())
        self.assertEqual(run.proc.wait(30), 0)

        start = records(run, "session_start")[0]
        self.assertEqual(start["sources"], [{"source": multicast, "kind": "passthrough"},
                                            {"source": playlist, "kind": "web"}])
        failover = records(run, "failover")[0]
        self.assertEqual((failover["from_source"], failover["to_source"]), (multicast, playlist))
        self.assertTrue(failover["reason"])
        self.assertIn(failover["reason"], run.log())
        # The switch is the session's too, written once the web stream shows its picture.
        switch = records(run, "source_switch")
        self.assertEqual([(r["from_source"], r["to_source"], r["direction"]) for r in switch],
                         [(multicast, playlist, "multicast_to_web")])
        self.assertEqual(switch[0]["session_id"], start["session_id"])
        join = records(run, "join")[0]
        self.assertEqual((join["source"], join["kind"], join["delivery"]), (playlist, "web", "web"))
        # From the launch: the silent source's time-out went first.
        self.assertGreaterEqual(join["join_ms"], 1500)
        self.assertLessEqual(join["first_packet_ms"], join["join_ms"])
        for r in records(run, "reception"):
            self.assertEqual((r["kind"], r["delivery"], r["jitter_ms"]), ("web", "web", None))
            self.assertEqual((r["lost"], r["recovered"], r["unrecovered"]), (0, 0, 0))
            self.assertGreater(r["bytes"] + r["frames_shown"], 0)
        end = self.check_totals(run, "closed")
        self.assertEqual((end["failovers"], end["multicast_ms"]), (1, 0))
        self.assertGreater(end["web_ms"], 0)

    def test_sessions_that_give_up_are_replaced_and_closed(self):
        group = "239.255.71.4"
        live, silent = "rtp://%s:5004" % group, "rtp://239.255.71.5:5004"
        self.broadcast(group, 5004, *SMALL)
        env = dict(ENV, TAMSO_PASSTHROUGH_TIMEOUT_MS="1000")
        run = self.start_window(link(silent, "&maximumFailureCount=2"), env=env)
        self.assertTrue(wait_until(lambda: records(run, "session_end"), 60, 0.2), run.log())
        # Each later link goes to the running viewer, whose sources then hold the earlier ones too.
        for count in (2, 3):
            later = tamsotest.Tamso(run.workdir, display=self.x.display, env=env)
            self.runs.append(later)
            self.assertEqual(later.run(link(live), timeout=10), 0)
            self.assertTrue(wait_until(lambda: len(records(run, "join")) == count - 1, 60, 0.2), run.log())
        self.assertEqual(run.stop(), 0)

        all_records = records(run)
        for record in all_records:
            self.check_form(record)
        starts, ends = records(run, "session_start"), records(run, "session_end")
        self.assertEqual([s["session_id"] for s in starts], [e["session_id"] for e in ends])
        self.assertEqual([e["ended"] for e in ends], ["gave_up", "replaced", "closed"])
        self.assertEqual([s["sources"] for s in starts],
                         [[{"source": silent, "kind": "passthrough"}]] + 2 * [[{"source": live, "kind": "passthrough"}]])
        # Each failure up to the limit tries the one source again; the one past it gives up.
        failovers = records(run, "failover")
        self.assertEqual([(f["session_id"], f["from_source"], f["to_source"]) for f in failovers],
                         2 * [(starts[0]["session_id"], silent, silent)])
        self.assertEqual((ends[0]["failovers"], ends[0]["multicast_ms"], ends[0]["bytes_total"]), (2, 0, 0))
        self.assertEqual([j["session_id"] for j in records(run, "join")], [s["session_id"] for s in starts[1:]])
        self.assertGreater(ends[1]["multicast_ms"], 0)
        # Each session's receptions are its own: none after its end.
        for start, end in zip(starts, ends):
            mine = [i for i, r in enumerate(all_records) if r.get("session_id") == start["session_id"]]
            self.assertEqual(all_records.index(end), mine[-1])
            self.assertEqual(all_records.index(start), mine[0])

if __name__ == "__main__":
    tamsotest.main(private_network=True)
