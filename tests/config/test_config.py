"""The configuration file, the JSON log and the GStreamer environment, through the real binary."""

import glob
import http.server
import os
import re
import ssl
import subprocess
import threading

import tamsotest
from tamsotest import TamsoTestCase, wait_until

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d\.\d\d:\d\d:\d\d \( [0-9a-f]{8} :[DWCFI]\) .*\]$")
QUOTED = r'"((?:[^"\\]|\\.)*)"'
HASH_ENTRY = re.compile(r"\(%s, %s\)" % (QUOTED, QUOTED))


def core_elements_plugin():
    for pattern in ("/usr/lib/*/gstreamer-1.0/libgstcoreelements.so",
                    "/usr/lib/gstreamer-1.0/libgstcoreelements.so"):
        found = glob.glob(pattern)
        if found:
            return found[0]
    return None


def private_site_folder(test):
    # private_sysconfdir.py makes the real folder a scratch one; write nowhere else.
    folder = os.environ.get("TAMSO_TEST_PRIVATE_SYSCONFDIR")
    test.assertTrue(folder and os.path.ismount(folder), "run through tests/config/private_sysconfdir.py")
    return folder


def write_site_file(test, name, content):
    path = os.path.join(private_site_folder(test), name)
    with open(path, "w") as f:
        f.write(content)
    test.addCleanup(os.remove, path)
    return path


class PageServer(http.server.ThreadingHTTPServer):
    """Answers every page with a blank one and keeps the host and path of each request."""

    def __init__(self, https_cert=None):
        super().__init__(("0.0.0.0", 0), PageHandler)
        self.asked = []
        if https_cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*https_cert)
            self.socket = context.wrap_socket(self.socket, server_side=True)
        threading.Thread(target=self.serve_forever, daemon=True).start()


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.asked.append(self.headers.get("Host", "").split(":")[0] + self.path)
        body = b"<html><body>page</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class ConfigTest(TamsoTestCase):
    needs_display = True

    def window_shown(self):
        return wait_until(lambda: self.x.window_ids("Tamso"), 20)

    def test_text_log_and_console(self):
        # ini, text log expected, console echo expected
        cases = [
            ("appLog\n", True, False),
            ("appLog=false\nwriteToConsole\n", True, True),
            ("writeToConsole\n", False, False),
        ]
        for number, (ini, text_log, console) in enumerate(cases):
            with self.subTest(ini=ini):
                run = self.tamso(name="log%d" % number, ini=ini)
                # Started elsewhere, so the file is found in the home folder.
                run.start(cwd=run.workdir)
                self.assertTrue(self.window_shown(), "no main window")
                if text_log:
                    self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
                self.assertEqual(run.stop(), 0)

                self.assertEqual(os.path.exists(run.log_path()), text_log)
                lines = run.log().splitlines()
                printed = [l for l in run.output().splitlines() if LOG_LINE.match(l)]
                if not text_log:
                    self.assertEqual(printed, [])
                    continue
                # What was logged before the file was read stands at the head, in order.
                heads = ["Setup logging handler", "Setting up QCoreApplication", "Instantiate TamsoApp",
                         "About to load ini file", "Found ini file:  \"%s\"" % os.path.join(run.home, "tamso.ini"),
                         "Turning on app logging from config", "Tamso app started at ", "Tamso app path ",
                         "Setup loggers", "Creating pipeline manager"]
                self.assertIn(heads[0], lines[0])
                at = 0
                for text in heads:
                    found = [i for i, l in enumerate(lines) if text in l and i >= at]
                    self.assertTrue(found, "%r missing or out of order in:\n%s" % (text, run.log()))
                    at = found[0]
                for line in lines:
                    self.assertRegex(line, LOG_LINE)
                if console:
                    # Once the flag is set (right after its own line), every line of the file reaches
                    # standard output too.
                    start = [i for i, l in enumerate(lines) if "Writing also to console from config" in l]
                    self.assertEqual(len(start), 1)
                    self.assertEqual(printed, lines[start[0] + 1:])
                    self.assertIn("mainLoopThreadFunc: GMainLoop ended", printed[-1])
                else:
                    self.assertEqual(printed, [])
                    self.assertNotIn("Writing also to console", run.log())

    def test_json_log_opened_for_appending(self):
        earlier = '{"earlier":true}\n'
        for json_log in (True, False):
            with self.subTest(json_log=json_log):
                run = self.tamso(name="json%d" % json_log, ini="appLog\n" + ("jsonLog\n" if json_log else ""))
                path = os.path.join(run.home, "tamso-app.json")
                run.start()
                self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
                self.assertEqual(os.path.exists(path), json_log)
                self.assertEqual("Turning on JSON log from config" in run.log(), json_log)
                self.assertEqual(run.stop(), 0)
                if json_log:
                    self.assertEqual(os.path.getsize(path), 0)
                    # A later run appends: what is there stays.
                    with open(path, "w") as f:
                        f.write(earlier)
                    again = tamsotest.Tamso(run.workdir, display=self.x.display)
                    self.runs.append(again)
                    again.start()
                    self.assertTrue(wait_until(lambda: again.log().count("Load root qml file from") == 2, 20),
                                    again.log())
                    self.assertEqual(again.stop(), 0)
                    with open(path) as f:
                        self.assertEqual(f.read(), earlier)

    def test_site_wide_file(self):
        site = write_site_file(self, "tamso.ini", "appLog\nskin=webex\n")
        run = self.tamso(env={"TAMSO_QML_VERBOSE": "1"}).start()
        self.assertTrue(run.wait_for_log('Updating QML with  "skin"  information:  "webex"'), run.log())
        self.assertEqual(run.stop(), 0)
        self.assertIn('Found site-wide ini file:  "%s"' % site, run.log())

    def test_policy_keeps_panel_pages_on_the_site_hosts(self):
        write_site_file(self, "policy.ini", "allowedWebHosts=.intranet.example\n")
        # The names the link uses, in this mount namespace only: both lead to the server here.
        hosts = os.path.join(self.workdir, "hosts")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n127.0.0.1 qa.intranet.example\n127.0.0.2 qa.elsewhere.example\n")
        private_site_folder(self)
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/etc/hosts"], check=True)
        server = PageServer()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        port = server.server_address[1]

        run = self.tamso(ini="appLog\n").start(
            "tamso://play?globalUrl=rtp://239.255.22.1:5004&qaUrl:on=http://qa.elsewhere.example:%d/qa"
            "&ccUrl:on=http://qa.intranet.example:%d/cc" % (port, port))
        # The panel of the allowed host loads; the other one's page is never asked for.
        self.assertTrue(wait_until(lambda: "qa.intranet.example/cc" in server.asked, 60), run.log())
        self.assertTrue(run.wait_for_log("Refusing qaUrl:on from the link: the host qa.elsewhere.example is not "
                                         "allowed by the site policy"), run.log())
        self.assertEqual(run.stop(), 0)
        self.assertEqual([a for a in server.asked if not a.startswith("qa.intranet.example/")], [])

    def test_policy_keeps_certificate_checks_on(self):
        key, cert = os.path.join(self.workdir, "key.pem"), os.path.join(self.workdir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=127.0.0.1", "-keyout", key, "-out", cert], check=True, capture_output=True)
        server = PageServer((cert, key))
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        link = ("tamso://play?globalUrl=rtp://239.255.22.3:5004&ignoreCertificateErrors=true"
                "&qaUrl:on=https://127.0.0.1:%d/qa" % server.server_address[1])
        # policy, whether the self-signed page loads
        for number, (policy, loads) in enumerate([(None, True), ("ignoreCertificateErrors=false\n", False)]):
            with self.subTest(policy=policy):
                if policy:
                    write_site_file(self, "policy.ini", policy)
                server.asked.clear()
                run = self.tamso(name="cert%d" % number, ini="appLog\n").start(link)
                self.assertTrue(run.wait_for_log("Certificate error in QA view"), run.log())
                # Past the certificate, the page is asked for at once.
                self.assertEqual(bool(wait_until(lambda: server.asked, 60 if loads else 5)), loads, server.asked)
                self.assertEqual(run.stop(), 0)
                self.assertEqual("Refusing ignoreCertificateErrors from the link: fixed by the site policy"
                                 in run.log(), not loads)

    def test_example_files_as_the_site_files(self):
        examples = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "packaging", "examples")
        for name in ("tamso.ini", "policy.ini"):
            with open(os.path.join(examples, name)) as f:
                write_site_file(self, name, f.read())
        run = self.tamso(ini="jsonLog\nskin=zoom\n", env={"TAMSO_QML_VERBOSE": "1"}).start(
            "tamso://play?globalUrl=rtp://239.255.22.2:5004&ignoreCertificateErrors=true")
        # The policy switches the text log on for everyone; the site's look stays under the user's own.
        self.assertTrue(run.wait_for_log('Updating QML with  "skin"  information:  "zoom"'), run.log())
        self.assertTrue(run.wait_for_log('Updating QML with  "headerColor"  information:  "#0b2545"'), run.log())
        self.assertEqual(run.stop(), 0)
        log = run.log()
        self.assertNotIn("not recognized", log)
        self.assertIn("Refusing jsonLog from the user file: fixed by the site policy", log)
        self.assertIn("Refusing ignoreCertificateErrors from the link: fixed by the site policy", log)
        self.assertIn('"ignoreCertificateErrors"  information:  "false"', log)
        self.assertFalse(os.path.exists(os.path.join(run.home, "tamso-app.json")))

    def test_logs_over_the_limit_moved_aside(self):
        limit = 10 * 1024 * 1024
        logs = ("tamso-app.log", "tamso-app.json")
        # size of the current file, copies there before, copies expected after
        cases = [
            ("at the limit", limit, [], []),
            ("one byte over", limit + 1, [], ["current"]),
            ("oldest dropped", limit + 1, ["1", "2", "3"], ["current", "1", "2"]),
        ]
        for name, size, before, after in cases:
            with self.subTest(name):
                run = self.tamso(name=name.replace(" ", "-"), ini="appLog\njsonLog\n")
                for log in logs:
                    path = os.path.join(run.home, log)
                    for number in before:
                        with open("%s.%s" % (path, number), "w") as f:
                            f.write("copy %s\n" % number)
                    # Sparse: as large as a log left on for months, without the disk space.
                    with open(path, "w") as f:
                        f.write("current\n")
                        f.truncate(size)
                run.start()
                self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
                self.assertEqual(run.stop(), 0)
                for log in logs:
                    path = os.path.join(run.home, log)
                    copies = sorted(f for f in os.listdir(run.home) if f.startswith(log + "."))
                    self.assertEqual(copies, ["%s.%d" % (log, n) for n in range(1, len(after) + 1)])
                    for number, text in enumerate(after, 1):
                        with open("%s.%d" % (path, number)) as f:
                            self.assertTrue(f.read().startswith(text if text == "current" else "copy " + text))
                    with open(path, "rb") as f:
                        head = f.read(7)
                    self.assertEqual(os.path.getsize(path) < limit, bool(after), log)
                    self.assertEqual(head == b"current", not after, log)
                moved = 'Moved  "%s"  aside to  "%s.1" : it was larger than  %d  bytes'
                for log in logs:
                    path = os.path.join(run.home, log)
                    self.assertEqual((moved % (path, path, limit)) in run.log(), bool(after), run.log())
                if after:
                    # The new text log holds this run from its first line on.
                    self.assertIn("Setup logging handler", run.log().splitlines()[0])

    def test_trace_from_file_wins_over_launch_url(self):
        url = "tamso://play?trace=239.255.20.2:6000&globalUrl=rtp://239.255.20.3:5004"
        cases = [
            ("appLog\ntrace=239.255.20.1:5000\n", "239.255.20.1:5000"),
            ("appLog\ntrace=239.255.20.9:1\ntrace=239.255.20.1:5000\n", "239.255.20.1:5000"),
            ("appLog\n", "239.255.20.2:6000"),
        ]
        for number, (ini, chosen) in enumerate(cases):
            with self.subTest(ini=ini):
                run = self.tamso(name="trace%d" % number, ini=ini).start(url)
                self.assertTrue(run.wait_for_log("Trace is:  \"%s\"" % chosen), run.log())
                self.assertEqual(run.stop(), 0)
                self.assertEqual(run.log().count("Trace is: "), 1)
                self.assertFalse('QUrl("qrc:/main.qml")' in run.log(), "main window loaded in trace mode")

    def test_display_settings_from_file_then_launch_url(self):
        ini = ("appLog\nskin=webex\nlogo=file-logo.png\nheaderColor=#123456\nqaUrl2=about:blank#file-qa\n"
               "ccUrl=about:blank#file-cc\nignoreCertificateErrors=yes\nignoreRemoteSessionDetection\n")
        url = "tamso://play?skin=google&logo=url-logo.png&globalUrl=rtp://239.255.21.1:5004"
        # A remote session: the file's override lets the main window come up all the same.
        run = self.tamso(ini=ini, env={"XRDP_SESSION": "1", "TAMSO_QML_VERBOSE": "1"}).start(url)
        self.assertTrue(run.wait_for_log("All properties"), run.log())
        self.assertTrue(self.window_shown(), "no main window")
        log = run.log()
        self.assertIn("Running in remote session:  true", log)
        self.assertNotIn("cannot run under remote sessions", log)

        line = [l for l in log.splitlines() if "All properties" in l][0]
        properties = dict(HASH_ENTRY.findall(line))
        self.assertEqual(properties, {
            "skin": "google",
            "logo": "url-logo.png",
            "headerColor": "#123456",
            "qaUrl": "about:blank#file-qa",
            "ccUrl": "about:blank#file-cc",
            "ignoreCertificateErrors": "yes",
            "globalUrl": "rtp://239.255.21.1:5004",
        }, line)
        for name, value in (("skin", "google"), ("headerColor", "#123456"), ("qaUrl", "about:blank#file-qa")):
            self.assertTrue(run.wait_for_log('Updating QML with  "%s"  information:  "%s"' % (name, value)), run.log())
        self.assertNotIn('information:  "webex"', run.log())
        self.assertEqual(run.stop(), 0)

    def test_gstreamer_environment(self):
        plugin = core_elements_plugin()
        if not plugin:
            self.skipTest("no system GStreamer plug-in folder found")
        system_dir = os.path.dirname(plugin)
        # name, plugins folder beside the binary, ini lines, environment
        cases = [
            ("system", False, "", {}),
            ("bundled", True, "", {}),
            ("kept", True, "GST_PLUGIN_SYSTEM_PATH=%s\n" % system_dir, {"GTK_PATH": "/site/gtk"}),
            ("skipped", True, "GST_TAMSO_NO_SETUP_ENV_VARS=1\n", {}),
        ]
        for name, plugins, ini, env in cases:
            with self.subTest(name):
                run = self.tamso(name=name, ini="appLog\n" + ini, env=env)
                bindir = os.path.dirname(run.exe)
                if plugins:
                    os.makedirs(os.path.join(bindir, "plugins"))
                    os.symlink(plugin, os.path.join(bindir, "plugins", os.path.basename(plugin)))
                # A registry of its own: what GStreamer scanned shows which plug-ins it was pointed at,
                # and the shared one is left alone.
                registry_dir = os.path.join(run.workdir, "registry")
                os.makedirs(registry_dir)
                run.env["LOCALAPPDATA"] = registry_dir
                run.start()
                self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
                self.assertTrue(self.window_shown(), "no main window")
                self.assertEqual(run.stop(), 0)
                log = run.log()
                self.assertNotIn("Invalid path", log)
                registries = glob.glob(os.path.join(registry_dir, "tamso-registry-*.bin"))
                self.assertEqual(len(registries), 1, os.listdir(registry_dir))
                with open(registries[0], "rb") as f:
                    registry = f.read()
                bundled = os.path.join(bindir, "plugins", os.path.basename(plugin)).encode()
                from_system = re.search(rb"/gstreamer-1\.0/libgstcoreelements\.so", registry) is not None

                setting = {v: 'Setting  "%s"  to  "%s"' % (v, p) for v, p in (
                    ("GST_PLUGIN_SYSTEM_PATH", os.path.join(bindir, "plugins")),
                    ("GST_PLUGIN_SCANNER", bindir), ("GTK_PATH", bindir), ("GIO_EXTRA_MODULES", bindir))}
                system_runtime = "No plugins folder beside the executable, using the system's GStreamer runtime"
                if name == "system":
                    self.assertIn(system_runtime, log)
                    self.assertNotRegex(log, r'Setting  "G|Skipping set of')
                    self.assertTrue(from_system)
                elif name == "bundled":
                    for text in setting.values():
                        self.assertIn(text, log)
                    self.assertNotIn(system_runtime, log)
                    self.assertIn(bundled, registry)
                    self.assertFalse(from_system, "system plug-ins still scanned")
                elif name == "kept":
                    self.assertIn('Skipping set of  "GTK_PATH" already set, existing value used is: "/site/gtk"', log)
                    self.assertIn('Skipping set of  "GST_PLUGIN_SYSTEM_PATH" already set, existing value used '
                                  'is: "%s"' % system_dir, log)
                    self.assertIn(setting["GST_PLUGIN_SCANNER"], log)
                    self.assertIn(setting["GIO_EXTRA_MODULES"], log)
                    self.assertNotIn('Setting  "GTK_PATH"', log)
                    self.assertNotIn(bundled, registry)
                    self.assertTrue(from_system)
                else:
                    self.assertIn('Setting environment variable:  "1"  for  "GST_TAMSO_NO_SETUP_ENV_VARS"', log)
                    self.assertNotRegex(log, r'Setting  "G|Skipping set of')
                    self.assertNotIn(system_runtime, log)
                    self.assertNotIn(bundled, registry)
                    self.assertTrue(from_system)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
