"""The reception records of a real viewer go to the journal and from there, through the
shipped rsyslog snippets, over RELP with TLS to a collector in another network namespace:
each arrives once and whole, no other journal line does, and a collector that is away for
a while loses nothing and gets nothing twice.

Everything runs in namespaces the test makes: a mount namespace with a journald of its own
(tmpfs over /run/systemd and /run/log), a network namespace for the viewer, its broadcast
and the desktop's rsyslog, and a second one for the collector, joined by a veth pair."""

import json
import os
import socket
import ssl
import subprocess
import time

import tamsotest
from privatejournal import (FEC_MESSAGE_ID, MESSAGE_IDS, enter_private_mounts, journal_entries, journal_fields,
                            start_journald)
from tamsotest import TamsoTestCase, end_process, wait_until

SNIPPETS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "packaging", "rsyslog")
GROUP = "239.255.64.1"
PORT = 5460
SENDER = ("--kind", "fec", "--width", "320", "--height", "180", "--bitrate", "500")
DESKTOP_IP, COLLECTOR_IP = "10.254.64.1", "10.254.64.2"
# The FEC source writes its own record a minute; three of them span the collector's absence.
RECORDS = 3


def fec_records(records):
    return [record for record in records if "record_type" not in record]


def run(*command, **kwargs):
    return subprocess.run(list(command), check=True, capture_output=True, text=True, **kwargs)


def make_certificates(folder):
    """The site's CA and, signed by it, the collector's and the desktop's certificates under
    the names the snippets expect; for the collector to turn away: a desktop of another
    name, and one whose certificate another CA signed."""
    def path(name):
        return os.path.join(folder, name)

    def make_ca(name):
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name,
            "-keyout", path(name + ".key"), "-out", path(name + ".pem"))

    make_ca("ca")
    make_ca("other-ca")
    for name, host, ca in (("collector", "collector.example.org", "ca"),
                           ("desktop", "desk1.desktops.example.org", "ca"),
                           ("outsider", "desk1.elsewhere.example.org", "ca"),
                           ("stranger", "desk2.desktops.example.org", "other-ca")):
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + host,
            "-keyout", path(name + ".key"), "-out", path(name + ".csr"))
        with open(path(name + ".ext"), "w") as f:
            f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth,clientAuth\n" % host)
        run("openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey", path(ca + ".key"),
            "-CAcreateserial", "-days", "2", "-extfile", path(name + ".ext"), "-out", path(name + ".pem"))


def shipped(name, replacements):
    with open(os.path.join(SNIPPETS, name)) as f:
        text = f.read()
    for old, new in replacements:
        assert old in text, old
        text = text.replace(old, new)
    return text


def json_lines(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


class CollectorTest(TamsoTestCase):
    needs_display = True

    def setUp(self):
        super().setUp()
        start_journald(self)

        self.certs = os.path.join(self.workdir, "certs")
        os.makedirs(self.certs)
        make_certificates(self.certs)
        self.collected = os.path.join(self.workdir, "collected")
        self.link_collector_namespace()

    def daemon(self, command, log_name=None):
        out = open(os.path.join(self.workdir, log_name), "a") if log_name else subprocess.DEVNULL
        proc = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(end_process, proc)
        return proc

    def link_collector_namespace(self):
        # A process whose only job is to hold the collector's network namespace open, so that
        # the collector can stop and start again in it.
        self.holder = self.daemon(["unshare", "--net", "sleep", "infinity"])
        netns = "/proc/%d/ns/net" % self.holder.pid
        self.assertTrue(wait_until(lambda: os.readlink(netns) != os.readlink("/proc/self/ns/net"), 10))
        self.in_collector_ns = ["nsenter", "--net=" + netns]
        run("ip", "link", "add", "tamsoj0", "type", "veth", "peer", "name", "tamsoj1", "netns", str(self.holder.pid))
        self.addCleanup(subprocess.run, ["ip", "link", "del", "tamsoj0"], capture_output=True)
        run("ip", "addr", "add", DESKTOP_IP + "/30", "dev", "tamsoj0")
        run("ip", "link", "set", "tamsoj0", "up")
        for command in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", COLLECTOR_IP + "/30", "dev", "tamsoj1"],
                        ["ip", "link", "set", "tamsoj1", "up"]):
            run(*(self.in_collector_ns + command))

    def rsyslog_config(self, name, snippet, replacements):
        spool = os.path.join(self.workdir, name + "-spool")
        os.makedirs(spool, exist_ok=True)
        snippet_path = os.path.join(self.workdir, name + "-snippet.conf")
        with open(snippet_path, "w") as f:
            f.write(shipped(snippet, [("/etc/rsyslog.d/tamso/", self.certs + "/")] + replacements))
        config = os.path.join(self.workdir, name + ".conf")
        with open(config, "w") as f:
            f.write('global(workDirectory="%s")\ninclude(file="%s")\n' % (spool, snippet_path))
        return config

    def start_desktop_rsyslog(self):
        # Quicker retries than a desktop needs, so that the test waits less after the outage.
        config = self.rsyslog_config("desktop", "tamso-desktop.conf",
                                     [('target="collector.example.org"', 'target="%s"' % COLLECTOR_IP),
                                      ('action.resumeInterval="10"', 'action.resumeInterval="2"')])
        return self.daemon(["rsyslogd", "-n", "-f", config, "-i", os.path.join(self.workdir, "desktop.pid")],
                           "desktop-rsyslog.txt")

    def start_collector(self):
        config = self.rsyslog_config("collector", "tamso-collector.conf", [("/var/log/tamso/", self.collected + "/")])
        proc = self.daemon(self.in_collector_ns + ["rsyslogd", "-n", "-f", config, "-i",
                                                   os.path.join(self.workdir, "collector.pid")], "collector-rsyslog.txt")

        def listening():
            out = run(*(self.in_collector_ns + ["ss", "-Htln", "sport = :2514"])).stdout
            return proc.poll() is None and "2514" in out
        self.assertTrue(wait_until(listening, 30), "the collector does not listen")
        return proc

    def collected_lines(self):
        lines = []
        if os.path.isdir(self.collected):
            for name in sorted(os.listdir(self.collected)):
                lines += json_lines(os.path.join(self.collected, name))
        return lines

    def journal_records(self):
        return journal_entries("MESSAGE_ID=" + FEC_MESSAGE_ID)

    def relp_open(self, certificate):
        """Opens a RELP session with the collector as a desktop with `certificate` (or none):
        the collector's answer, empty when it turned the desktop away."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.load_verify_locations(os.path.join(self.certs, "ca.pem"))
        if certificate:
            context.load_cert_chain(os.path.join(self.certs, certificate + ".pem"),
                                    os.path.join(self.certs, certificate + ".key"))
        offer = b"relp_version=0\nrelp_software=tamso-test\ncommands=syslog"
        answer = b""
        try:
            with socket.create_connection((COLLECTOR_IP, 2514), timeout=20) as raw:
                with context.wrap_socket(raw, server_hostname="collector.example.org") as tls:
                    tls.sendall(b"1 open %d %s\n" % (len(offer), offer))
                    while not answer.endswith(b"\n"):
                        chunk = tls.recv(4096)
                        if not chunk:
                            break
                        answer += chunk
        except (OSError, ssl.SSLError):
            pass
        return answer

    def test_collector_takes_only_the_sites_desktops(self):
        collector = self.start_collector()
        for certificate, taken in (("desktop", True), (None, False), ("outsider", False), ("stranger", False)):
            with self.subTest(certificate=certificate):
                answer = self.relp_open(certificate)
                self.assertEqual(answer.startswith(b"1 rsp ") and b" 200 OK" in answer, taken, answer)
        self.assertIsNone(collector.poll())

    def test_every_record_arrives_once_through_a_collector_outage(self):
        collector = self.start_collector()
        desktop = self.start_desktop_rsyslog()
        self.broadcast(GROUP, PORT, *SENDER)
        viewer = self.tamso(ini="appLog\njsonLog\n").start(
            "tamso://play?globalUrl=fec://%s:%d&webinar_id=town-hall" % (GROUP, PORT))
        json_log = os.path.join(viewer.home, "tamso-app.json")
        # Lines of other programs, which must stay on the desktop.
        run("systemd-cat", "-t", "tamso-decoy", "echo", "not a record")
        run("systemd-cat", "-t", "other", "echo", "tamso, but not a record")

        def collected_fec():
            return [line for line in self.collected_lines() if line.get("TAMSO_RECORD_TYPE") == "fec_reception"]

        self.assertTrue(wait_until(lambda: len(collected_fec()) >= 1 or not viewer.alive(), 150), viewer.log())
        end_process(collector)
        before = len(self.collected_lines())
        away = time.monotonic()
        # Away for 30 s at least, and for the next record.
        self.assertTrue(wait_until(lambda: len(self.journal_records()) >= 2 and time.monotonic() - away >= 30, 150))
        self.assertEqual(len(self.collected_lines()), before)
        collector = self.start_collector()

        self.assertTrue(wait_until(lambda: len(fec_records(json_lines(json_log))) >= RECORDS, 150), viewer.log())
        self.assertEqual(viewer.stop(), 0)
        records = json_lines(json_log)
        self.assertTrue(wait_until(lambda: len(self.collected_lines()) >= len(records), 90),
                        (records, self.collected_lines()))
        # Once both have ended nothing more can arrive: a late double would show below.
        end_process(desktop)
        end_process(collector)

        collected = self.collected_lines()
        self.assertEqual({line["SYSLOG_IDENTIFIER"] for line in collected}, {"tamso"})
        expected = [{key: value for key, value in journal_fields(record).items() if key != "TAMSO_RECORD_TYPE"}
                    for record in records]
        got = [{key: value for key, value in line.items()
                if key.startswith("TAMSO_") and key != "TAMSO_RECORD_TYPE"} for line in collected]
        missing = [record for record in expected if record not in got]
        extra = [line for line in got if line not in expected]
        self.assertEqual((missing, extra), ([], []), "records not collected, and collected lines not recorded")
        # Once each, whatever order the fields came in.
        canonical = lambda record: json.dumps(record, sort_keys=True)  # noqa: E731
        self.assertEqual(sorted(got, key=canonical), sorted(expected, key=canonical))
        for line in collected:
            self.assertEqual(line["MESSAGE_ID"], MESSAGE_IDS[line["TAMSO_RECORD_TYPE"]])
            if line["TAMSO_RECORD_TYPE"] == "fec_reception":
                self.assertEqual(line["PRIORITY"], "6")
                self.assertRegex(line["MESSAGE"], r"^Receiving town-hall: \d+ packets in \d+ s, PLAYING$")

        # The journal itself answers the administrator's two questions.
        by_name = run("journalctl", "-t", "tamso", "-o", "cat", "--no-pager").stdout.splitlines()
        self.assertEqual(sorted(by_name), sorted(line["MESSAGE"] for line in collected))
        self.assertEqual(len(self.journal_records()), len(fec_records(records)))
        self.assertTrue(run("journalctl", "-t", "tamso-decoy", "-o", "cat", "--no-pager").stdout.strip())
        self.assertNotIn("Cannot write records to the system log", viewer.log())


if __name__ == "__main__":
    enter_private_mounts()
    tamsotest.main(private_network=True)
