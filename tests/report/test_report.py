"""tamso-report on a fixture broadcast of three desktops (one clean on multicast, one with
5 % loss repaired by FEC, one falling back to the web stream), fed as the JSON log and as the
collector's journal entries with bad lines among them: the figures on the page, its
self-containment, the exit statuses, and the charts as headless Chromium draws them."""

import os
import re
import subprocess

import recordfixture as rf
import tamsotest
from reportpage import JOIN, LOSS, MULTICAST, VIEWERS, WEB_COLOUR, Cells, bars, colour_columns, page_text, screenshot, \
    widest_row_run
from tamsotest import TamsoTestCase

BROADCAST = "allhands-2026-12"
BASE = rf.utc_ms("2026-12-19T09:00:00Z")
MINUTE = 60000
FEC = "fec://239.255.1.1:5004"
PASSTHROUGH = "passthrough://239.255.1.2:5004"
WEB = "https://video.example/allhands.m3u8"


def clean_desktop():
    s = rf.Session("a" * 32, BROADCAST, "anna", "desk-clean", BASE + 10000)
    s.start([{"source": PASSTHROUGH, "kind": "passthrough"}])
    s.join(PASSTHROUGH, "passthrough", "multicast", 1200)
    for k in range(1, 11):
        s.reception(s.launch_ms + k * MINUTE, PASSTHROUGH, "passthrough", "multicast", total=1000 * k)
    s.end(s.launch_ms + 10 * MINUTE + 5000, "closed", multicast_ms=605000, bytes_total=13000000,
          frames_shown=15000)
    return s


def lossy_desktop():
    s = rf.Session("b" * 32, BROADCAST, "ben", "desk-lossy", BASE + 2 * MINUTE + 10000)
    s.start([{"source": FEC, "kind": "fec"}])
    s.join(FEC, "fec", "multicast", 2500)
    for k in range(1, 9):
        s.reception(s.launch_ms + k * MINUTE, FEC, "fec", "multicast", packets=950, lost=50, recovered=48)
    s.end(s.launch_ms + 8 * MINUTE + 5000, "closed", multicast_ms=485000, lost=400, recovered=384,
          unrecovered=16, frames_shown=12000)
    return s


def web_desktop():
    s = rf.Session("c" * 32, BROADCAST, "carl", "desk-web", BASE + 4 * MINUTE + 10000)
    s.start([{"source": FEC, "kind": "fec"}, {"source": WEB, "kind": "web"}])
    s.join(FEC, "fec", "multicast", 4000)
    s.reception(s.launch_ms + MINUTE, FEC, "fec", "multicast")
    s.add("failover", s.launch_ms + MINUTE + 30000, from_source=FEC, to_source=WEB,
          reason="no packets for 5 s")
    s.add("source_switch", s.launch_ms + MINUTE + 30000, from_source=FEC, to_source=WEB,
          direction="multicast_to_web")
    s.join(WEB, "web", "web", 3000, at_ms=s.launch_ms + MINUTE + 33000)
    for k in range(2, 7):
        stalled = k in (3, 4)
        s.reception(s.launch_ms + k * MINUTE, WEB, "web", "web", packets=0, stalls=int(stalled),
                    stall_ms=800 if stalled else 0)
    s.end(s.launch_ms + 6 * MINUTE + 5000, "closed", multicast_ms=90000, web_ms=275000, stalls=2,
          stall_ms=1600, failovers=1, frames_shown=9000)
    return s


def other_broadcast():
    s = rf.Session("d" * 32, "team-meeting", "dora", "desk-other", BASE)
    s.start([{"source": FEC, "kind": "fec"}])
    s.join(FEC, "fec", "multicast", 900)
    s.reception(BASE + MINUTE, FEC, "fec", "multicast")
    s.end(BASE + MINUTE + 1000, "replaced", multicast_ms=61000)
    return s


LEGACY_FEC = {"date_stamp": "2026-12-19 10:01:00.000", "user_id": "erik", "webinar_id": BROADCAST,
              "time_elapsed_since_session_start": 60, "packets_received_since_session_start": 5200000,
              "version": "4.7.0 (1a2b3c4d)", "session_status": "PLAYING"}

# Seven lines that hold no record, each for its own reason.
def bad_lines():
    good = rf.line(rf.journal_entry(lossy_desktop().records[2]))
    return [
        good[:len(good) // 2],                                    # truncated
        good.replace('"reception"', '"telemetry"', 1),            # unknown record type
        re.sub(r',"TAMSO_LOST":"\d+"', "", good),                 # missing field
        re.sub(r'"TAMSO_BYTES":"\d+"', '"TAMSO_BYTES":"9' + "9" * 40 + '"', good),  # huge value
        good.replace("desk-lossy", "desk-\udcff"),                # invalid UTF-8 (written raw below)
        '{"x":"' + "y" * 70000 + '"}',                            # over the line bound
        rf.line({"SYSLOG_IDENTIFIER": "sshd", "MESSAGE": "Accepted publickey for anna", "PRIORITY": "6"}),
    ]


class ReportTest(TamsoTestCase):
    def setUp(self):
        super().setUp()
        self.report = os.environ["TAMSO_REPORT"]
        self.out = os.path.join(self.workdir, "out")
        # The desktop's own JSON log: the clean desktop, an older FEC record, another broadcast;
        # the clean desktop's join as its journal entry, so one file mixes both shapes.
        self.json_log = os.path.join(self.workdir, "tamso-app.json")
        with open(self.json_log, "w", encoding="utf-8") as f:
            for record in clean_desktop().records + [LEGACY_FEC] + other_broadcast().records:
                mixed = record.get("record_type") == "join" and record["host"] == "desk-clean"
                f.write(rf.line(rf.journal_entry(record) if mixed else record) + "\n")
        # The collector's file of the day: journal entries of the other two, by time, and junk.
        self.collector = os.path.join(self.workdir, "tamso-2026-12-19.json")
        entries = sorted(lossy_desktop().records + web_desktop().records, key=lambda r: r["time"])
        with open(self.collector, "wb") as f:
            lines = [rf.line(rf.journal_entry(r)) for r in entries]
            for i, bad in enumerate(bad_lines()):
                lines.insert(3 + 4 * i, bad)
            for text in lines:
                f.write(text.encode("utf-8", "surrogateescape") + b"\r\n")

    def run_report(self, *args, stdin=None):
        return subprocess.run([self.report] + list(args), capture_output=True, text=True, stdin=stdin,
                              timeout=120)

    def make_pages(self):
        with open(self.collector, "rb") as collector:
            result = self.run_report("-o", self.out, self.json_log, "-", stdin=collector)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def page(self):
        with open(os.path.join(self.out, "broadcast-%s.html" % BROADCAST), encoding="utf-8") as f:
            return f.read()

    def test_figures_on_the_page(self):
        result = self.make_pages()
        written = sorted(os.path.basename(p) for p in result.stdout.split())
        self.assertEqual(written, ["broadcast-allhands-2026-12.html", "broadcast-team-meeting.html"])
        self.assertIn("7 lines skipped", result.stderr)

        page = self.page()
        text = page_text(page)
        self.assertIn("3 sessions on 3 desktops, at most 3 watching at once", text)
        self.assertIn("median 2.5 s, 95th percentile 4.0 s (3 of 3 sessions", text)
        self.assertIn("Multicast 81.10 %", text)
        self.assertIn("Web stream 18.90 %", text)
        self.assertIn("1 to the web stream, 0 back to multicast", text)
        # 10,000 + 7,600 + 1,000 packets received, 400 lost on the FEC desktop, 384 repaired.
        self.assertIn("Before repair: 400 lost of 19000 packets (2.11 %). Repaired by FEC: 384. "
                      "After repair: 16 lost (0.08 %)", text)
        self.assertIn("4.95 stalls per viewer-hour (2 stalls", text)
        self.assertIn("1 samples from 1 users", text)

        rows = Cells()
        rows.feed(page)
        desktops = [r for r in rows.rows if len(r) == 9][1:]
        # Worst first: the stalls and the failover, then the repaired loss, then the clean one.
        self.assertEqual([r[0] for r in desktops], ["desk-web", "desk-lossy", "desk-clean"])
        self.assertEqual([r[2] for r in desktops], ["4.0 s", "2.5 s", "1.2 s"])
        self.assertEqual([(r[3], r[5], r[8]) for r in desktops],
                         [("2", "1", "closed"), ("0", "0", "closed"), ("0", "0", "closed")])
        self.assertEqual(desktops[1][6], "0.20 %")  # 16 of 8,000 after repair
        self.assertIn(["no packets for 5 s", "1"], rows.rows)
        skipped = {r[0]: r[1] for r in rows.rows if len(r) == 2}
        for reason in ("not JSON (truncated or garbled)", "unknown record type", "reception without lost",
                       "reception with a bad bytes", "not valid UTF-8", "line longer than 65536 bytes",
                       "journal entry of another program"):
            self.assertEqual(skipped.get(reason), "1", reason)

        # Readable without a network: nothing to fetch, nothing to run.
        for outside in ("<script", "src=", "href=", "<link", "@import", "url("):
            self.assertNotIn(outside, page)

    def test_exit_statuses(self):
        junk = os.path.join(self.workdir, "junk.json")
        with open(junk, "w") as f:
            f.write("\n".join(bad_lines()[:4]) + "\n")
        nothing = self.run_report("-o", self.out, junk)
        self.assertEqual(nothing.returncode, 1, nothing.stderr)
        self.assertIn("4 lines skipped", nothing.stderr)
        self.assertFalse(os.path.exists(self.out))
        self.assertEqual(self.run_report("-o", self.out, os.path.join(self.workdir, "missing")).returncode, 2)
        self.assertEqual(self.run_report("--no-such-option").returncode, 2)
        blocked = os.path.join(self.workdir, "a-file")
        open(blocked, "w").close()
        self.assertEqual(self.run_report("-o", blocked, self.json_log).returncode, 2)
        usage = self.run_report("--help")
        self.assertEqual(usage.returncode, 0)
        self.assertIn("Exit status: 0 pages written, 1 no records found, 2 usage", usage.stdout)

    def test_charts_in_a_browser(self):
        self.make_pages()
        image = screenshot(self, os.path.join(self.out, "broadcast-%s.html" % BROADCAST))

        # Viewers per minute, 09:00 to 09:10: 1, 1, 2, 2, then 3 for seven minutes.
        viewers = bars(colour_columns(image, VIEWERS))
        self.assertEqual(len(viewers), 11, viewers)
        unit = viewers[-1][2] / 3
        self.assertEqual([round(h / unit) for _, _, h in viewers], [1, 1, 2, 2, 3, 3, 3, 3, 3, 3, 3], viewers)
        self.assertGreater(unit, 20)

        # Join times 1.2, 2.5 and 4.0 s: one session each in three neighbouring buckets.
        joins = bars(colour_columns(image, JOIN))
        self.assertEqual(len(joins), 3, joins)
        self.assertEqual(len({h for _, _, h in joins}), 1, joins)
        steps = [joins[1][0] - joins[0][0], joins[2][0] - joins[1][0]]
        self.assertLessEqual(abs(steps[0] - steps[1]), 1, joins)  # neighbours, not spread out

        # The delivery bar split 81.1 : 18.9.
        multicast, web = widest_row_run(image, MULTICAST), widest_row_run(image, WEB_COLOUR)
        self.assertAlmostEqual(multicast / (multicast + web), 0.811, delta=0.01)

        # Loss: 400 before repair, 16 after.
        loss = bars(colour_columns(image, LOSS))
        self.assertEqual(len(loss), 2, loss)
        self.assertAlmostEqual(loss[0][2] / loss[1][2], 25, delta=6)


if __name__ == "__main__":
    # Chromium stays in a network of the test's own.
    tamsotest.main(private_network=True)
