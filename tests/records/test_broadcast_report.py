"""The report of a test broadcast watched by three real desktops at once: one clean on
multicast, one on FEC behind a relay that drops 5 % of the video port's datagrams, and one
whose multicast stops so that it falls back to a web stream on 127.0.0.1. Each desktop is the
real viewer with a user and a host name of its own; every record of its JSON log is in the
journal too, with the session's fields on each. tamso-report reads the journal and the JSON
logs together, and the page shows each desktop as its records say, by text and, in headless
Chromium, by the charts' pixels."""

import bisect
import datetime
import json
import os
import random
import select
import socket
import subprocess
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "webstream"))
sys.path.insert(0, os.path.join(HERE, "..", "report"))

import tamsotest  # noqa: E402
from privatejournal import MESSAGE_IDS, enter_private_mounts, journal_entries, journal_fields, start_journald  # noqa: E402
from reportpage import (JOIN, LOSS, MULTICAST, VIEWERS, WEB_COLOUR, Cells, bars, colour_columns,  # noqa: E402
                        page_text, screenshot, widest_row_run)
from tamsotest import TamsoTestCase, wait_until  # noqa: E402
from webfixtures import served_live_hls  # noqa: E402

BROADCAST = "all-hands-2026"
PERIOD_MS = 2000
SMALL = ("--width", "320", "--height", "180")
CLEAN_GROUP, FEC_GROUP, RELAYED_GROUP, FALLING_GROUP = "239.255.72.1", "239.255.72.2", "239.255.72.3", "239.255.72.4"
FEC_PORT = 5010
LOSS_PERCENT = 5
COMMON = ("session_id", "webinar_id", "user_id", "host", "version")
# The report's join-time buckets, by their upper edges in ms.
JOIN_EDGES = [500, 1000, 2000, 3000, 5000, 10000, 20000, 30000, 60000]


class LossyRelay:
    """Forwards an FEC broadcast's four ports from one group to another on the loopback,
    dropping a share of the video port's datagrams (media and repair alike) by a seeded draw."""

    def __init__(self, from_group, to_group, port, percent, seed=5):
        assert tamsotest.in_private_network() and to_group.startswith("239.255.")
        self.to_group, self.video_port, self.share = to_group, port, percent / 100.0
        self.draw = random.Random(seed)
        self.dropped = self.forwarded = 0
        self.inputs = []
        for p in range(port, port + 4):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((from_group, p))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         socket.inet_aton(from_group) + socket.inet_aton("127.0.0.1"))
            self.inputs.append(s)
        self.output = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.output.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 0)
        self.output.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
        self.output.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
        self.stopping = False
        self.thread = threading.Thread(target=self._forward, daemon=True)
        self.thread.start()

    def _forward(self):
        while not self.stopping:
            ready, _, _ = select.select(self.inputs, [], [], 0.2)
            for s in ready:
                data = s.recv(65536)
                port = s.getsockname()[1]
                if port == self.video_port and self.draw.random() < self.share:
                    self.dropped += 1
                    continue
                self.forwarded += 1
                self.output.sendto(data, (self.to_group, port))

    def stop(self):
        self.stopping = True
        self.thread.join(10)
        for s in self.inputs + [self.output]:
            s.close()


def link(source, extra=""):
    return "tamso://play?globalUrl=%s&webinar_id=%s&perfLog%s" % (source, BROADCAST, extra)


def json_log(run):
    try:
        with open(os.path.join(run.home, "tamso-app.json")) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def of_type(run, kind, predicate=lambda r: True):
    return [r for r in json_log(run) if r.get("record_type") == kind and predicate(r)]


def canonical(fields):
    """A record's journal fields as one comparable text; the older FEC record names its type
    only in the journal."""
    return json.dumps({k: v for k, v in fields.items() if k != "TAMSO_RECORD_TYPE"}, sort_keys=True)


def utc_ms(text):
    stamp = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return round(stamp.timestamp() * 1000)


def percent(part, whole):
    return "%.2f %%" % (100.0 * part / whole)


def seconds(ms):
    return "%.1f s" % (ms / 1000.0)


def rank(values, share):
    """The report's percentile: the value at rank ceil(share * n / 100)."""
    ordered = sorted(values)
    return ordered[max((share * len(ordered) + 99) // 100, 1) - 1]


class BroadcastReportTest(TamsoTestCase):
    needs_display = True

    def setUp(self):
        super().setUp()
        start_journald(self)

    def viewer(self, host, user, source, extra="", env=None):
        """The real viewer as a desktop of its own: its folder, user and host name."""
        run = self.tamso(name=host, ini="appLog\n",
                         env=dict(env or {}, TAMSO_RECORD_PERIOD_MS=str(PERIOD_MS), USERNAME=user))
        run.start(link(source, extra), prefix=["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', host])
        return run

    def wait_for(self, run, kind, count, predicate=lambda r: True):
        self.assertTrue(wait_until(lambda: len(of_type(run, kind, predicate)) >= count, 120, 0.5),
                        "%s: fewer than %d %s records\n%s" % (run.workdir, count, kind, run.log()))

    def test_three_desktops_on_the_report_page(self):
        playlist = served_live_hls(self)

        clean_source = "rtp://%s:5004" % CLEAN_GROUP
        lossy_source = "fec://%s:%d" % (RELAYED_GROUP, FEC_PORT)
        falling_source = "rtp://%s:5004" % FALLING_GROUP
        self.broadcast(CLEAN_GROUP, 5004, *SMALL)
        self.broadcast(FEC_GROUP, FEC_PORT, "--kind", "fec", "--bitrate", "1000", *SMALL)
        relay = LossyRelay(FEC_GROUP, RELAYED_GROUP, FEC_PORT, LOSS_PERCENT)
        self.addCleanup(relay.stop)
        falling = self.broadcast(FALLING_GROUP, 5004, *SMALL)

        clean = self.viewer("desk-clean", "anna", clean_source)
        lossy = self.viewer("desk-lossy", "ben", lossy_source)
        web = self.viewer("desk-web", "carl", falling_source, "&failoverUrl=" + urllib.parse.quote(playlist, safe=""),
                          env={"TAMSO_PASSTHROUGH_TIMEOUT_MS": "2000"})
        viewers = {"desk-clean": clean, "desk-lossy": lossy, "desk-web": web}

        # The third desktop plays its multicast, which then stops: it falls back to the web stream.
        self.wait_for(web, "reception", 1, lambda r: r["delivery"] == "multicast")
        falling.stop()
        self.wait_for(web, "reception", 2, lambda r: r["delivery"] == "web")
        self.wait_for(lossy, "reception", 3, lambda r: r["lost"] > 0 and r["recovered"] > 0)
        self.wait_for(clean, "reception", 3)
        for run in viewers.values():
            self.assertEqual(run.stop(), 0, run.log())
        logs = {host: json_log(run) for host, run in viewers.items()}

        # Every record of a viewing names its session, the desktop and the time, the switch too.
        for host, records in logs.items():
            mine = [r for r in records if "record_type" in r]
            start = mine[0]
            self.assertEqual((start["record_type"], start["host"], start["webinar_id"]),
                             ("session_start", host, BROADCAST))
            for record in mine:
                self.assertEqual({k: record[k] for k in COMMON}, {k: start[k] for k in COMMON}, record)
                self.assertRegex(record["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual(mine[-1]["ended"], "closed")
        switches = of_type(web, "source_switch")
        self.assertEqual([(s["from_source"], s["to_source"], s["direction"]) for s in switches],
                         [(falling_source, playlist, "multicast_to_web")])
        self.assertEqual(of_type(clean, "source_switch") + of_type(lossy, "source_switch"), [])

        # The journal holds each of them once, as the JSON logs do, and nothing else of the viewers.
        entries = journal_entries("SYSLOG_IDENTIFIER=tamso")
        self.assertEqual(sorted(canonical({k: v for k, v in e.items() if k.startswith("TAMSO_")}) for e in entries),
                         sorted(canonical(journal_fields(r)) for records in logs.values() for r in records))
        for entry in entries:
            self.assertEqual(entry["MESSAGE_ID"], MESSAGE_IDS[entry["TAMSO_RECORD_TYPE"]])
        switch_entries = [e for e in entries if e["TAMSO_RECORD_TYPE"] == "source_switch"]
        self.assertEqual([(e["TAMSO_HOST"], e["TAMSO_SESSION_ID"], e["TAMSO_TIME"]) for e in switch_entries],
                         [(s["host"], s["session_id"], s["time"]) for s in switches])

        # The collected journal and the desktops' own logs together: each record counts once.
        collected = os.path.join(self.workdir, "collected.json")
        with open(collected, "w") as f:
            subprocess.run(["journalctl", "-o", "json", "--no-pager", "SYSLOG_IDENTIFIER=tamso"], stdout=f, check=True)
        out = os.path.join(self.workdir, "report")
        report = subprocess.run([os.environ["TAMSO_REPORT"], "-o", out, collected]
                                + [os.path.join(run.home, "tamso-app.json") for run in viewers.values()],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(report.returncode, 0, report.stderr)
        page_path = os.path.join(out, "broadcast-%s.html" % BROADCAST)
        self.assertEqual(report.stdout.split(), [page_path])
        self.assertIn(" 0 lines skipped", report.stderr)
        with open(page_path, encoding="utf-8") as f:
            page = f.read()
        self.check_page(page, logs, playlist)
        self.check_charts(screenshot(self, page_path), logs)

    def check_page(self, page, logs, playlist):
        text = page_text(page)
        ends = {host: [r for r in records if r.get("record_type") == "session_end"][0]
                for host, records in logs.items()}
        receptions = {host: [r for r in records if r.get("record_type") == "reception"]
                      for host, records in logs.items()}
        joins = {host: [r for r in records if r.get("record_type") == "join"][0]["join_ms"]
                 for host, records in logs.items()}

        self.assertIn("3 sessions on 3 desktops, at most 3 watching at once", text)
        self.assertIn("median %s, 95th percentile %s (3 of 3 sessions" % (
            seconds(rank(joins.values(), 50)), seconds(rank(joins.values(), 95))), text)
        multicast = sum(e["multicast_ms"] for e in ends.values())
        web = sum(e["web_ms"] for e in ends.values())
        self.assertGreater(web, 0)
        self.assertIn("Multicast %s" % percent(multicast, multicast + web), text)
        self.assertIn("Web stream %s" % percent(web, multicast + web), text)
        self.assertIn("Source switches: 1 to the web stream, 0 back to multicast.", text)
        lost = sum(e["lost"] for e in ends.values())
        recovered = sum(e["recovered"] for e in ends.values())
        sent = sum(r["packets"] for rs in receptions.values() for r in rs) + lost
        self.assertIn("Before repair: %d lost of %d packets (%s). Repaired by FEC: %d. After repair: %d lost (%s)"
                      % (lost, sent, percent(lost, sent), recovered, lost - recovered, percent(lost - recovered, sent)),
                      text)
        self.assertIn("(%d stalls" % sum(e["stalls"] for e in ends.values()), text)

        # The loss is the FEC desktop's alone, about what the relay dropped.
        self.assertEqual((ends["desk-clean"]["lost"], ends["desk-web"]["lost"]), (0, 0))
        fec_sent = sum(r["packets"] + r["lost"] for r in receptions["desk-lossy"])
        self.assertAlmostEqual(ends["desk-lossy"]["lost"] / fec_sent, LOSS_PERCENT / 100, delta=0.03)
        self.assertGreater(recovered, 0)

        cells = Cells()
        cells.feed(page)
        desktops = {r[0]: r for r in cells.rows if len(r) == 9 and r[0].startswith("desk-")}
        self.assertEqual(sorted(desktops), sorted(logs))
        for host, row in desktops.items():
            end = ends[host]
            packets = sum(r["packets"] for r in receptions[host]) + end["lost"]
            self.assertEqual(row[1:], [{"desk-clean": "anna", "desk-lossy": "ben", "desk-web": "carl"}[host],
                                       seconds(joins[host]), str(end["stalls"]), seconds(end["stall_ms"]),
                                       str(end["failovers"]), percent(end["lost"] - end["recovered"], packets),
                                       percent(end["web_ms"], end["web_ms"] + end["multicast_ms"]), "closed"], host)
        self.assertEqual([desktops[h][5] for h in ("desk-clean", "desk-lossy", "desk-web")], ["0", "0", "1"])
        self.assertEqual(desktops["desk-clean"][7], "0.00 %")
        failover = [r for r in logs["desk-web"] if r.get("record_type") == "failover"]
        self.assertEqual([(f["from_source"], f["to_source"]) for f in failover],
                         [("rtp://%s:5004" % FALLING_GROUP, playlist)])
        self.assertIn([failover[0]["reason"], "1"], cells.rows)
        self.assertIn(["closed", "3"], cells.rows)

    def check_charts(self, image, logs):
        # Viewers per minute: each session in every minute its receptions' intervals touch.
        minutes = {}
        for records in logs.values():
            touched = set()
            for r in records:
                if r.get("record_type") == "reception":
                    at = utc_ms(r["time"])
                    touched.update(range((at - r["interval_ms"]) // 60000, at // 60000 + 1))
            for minute in touched:
                minutes[minute] = minutes.get(minute, 0) + 1
        expected = [minutes.get(m, 0) for m in range(min(minutes), max(minutes) + 1)]
        viewers = bars(colour_columns(image, VIEWERS))
        self.assertEqual(len(viewers), len(expected), viewers)
        unit = max(h for _, _, h in viewers) / max(expected)
        self.assertGreater(unit, 20)
        self.assertEqual([round(h / unit) for _, _, h in viewers], expected, viewers)

        # Join times: one bar for each bucket the three first joins fall in, as tall as its count.
        buckets = {}
        for records in logs.values():
            first = [r for r in records if r.get("record_type") == "join"][0]["join_ms"]
            index = bisect.bisect_left(JOIN_EDGES, first)
            buckets[index] = buckets.get(index, 0) + 1
        joins = bars(colour_columns(image, JOIN))
        counts = [buckets[i] for i in sorted(buckets)]
        self.assertEqual(len(joins), len(counts), (joins, buckets))
        unit = max(h for _, _, h in joins) / max(counts)
        self.assertEqual([round(h / unit) for _, _, h in joins], counts, joins)

        # The delivery bar split as the viewing time.
        ends = [r for records in logs.values() for r in records if r.get("record_type") == "session_end"]
        multicast = sum(e["multicast_ms"] for e in ends)
        web = sum(e["web_ms"] for e in ends)
        drawn_multicast, drawn_web = widest_row_run(image, MULTICAST), widest_row_run(image, WEB_COLOUR)
        self.assertGreater(drawn_web, 0)
        self.assertAlmostEqual(drawn_multicast / (drawn_multicast + drawn_web), multicast / (multicast + web),
                               delta=0.01)

        # Loss before and after repair, each bar as tall as its count.
        lost = sum(e["lost"] for e in ends)
        after = lost - sum(e["recovered"] for e in ends)
        loss = bars(colour_columns(image, LOSS))
        self.assertEqual(len(loss), 2 if after else 1, loss)
        if after:
            self.assertAlmostEqual(loss[1][2] / loss[0][2], after / lost, delta=0.05)


if __name__ == "__main__":
    enter_private_mounts()
    tamsotest.main(private_network=True)
