"""What the program says on its terminal."""

import os
import re
import subprocess

import tamsotest
from tamsotest import TamsoTestCase


class CommandLineTest(TamsoTestCase):
    def test_help_and_version_print_and_exit(self):
        run = self.tamso()
        # No display of any kind: none of them may open a window or reach the running viewer.
        env = {k: v for k, v in run.env.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        cases = [(["--help"], "Usage: tamso 'tamso://play?globalUrl="),
                 (["-h"], "Usage: tamso 'tamso://play?globalUrl="),
                 (["-h", "tamso://play?globalUrl=rtp://239.255.25.3:5004"], "Usage: tamso "),
                 (["--version"], "tamso 4.8.0 (build ")]
        for arguments, expected in cases:
            with self.subTest(arguments):
                done = subprocess.run([run.exe] + arguments, env=env, capture_output=True, text=True,
                                      timeout=20)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(expected, done.stdout)
                self.assertEqual(done.stderr, "")

    def test_help_names_the_settings_files_in_the_order_they_are_read(self):
        done = subprocess.run([self.tamso().exe, "--help"], capture_output=True, text=True, timeout=20,
                              env={"PATH": os.environ["PATH"]})
        places = re.findall(r"^  (\d)\. (.*)$", done.stdout, re.M)
        self.assertEqual([number for number, _ in places], ["1", "2", "3", "4", "5"], done.stdout)
        self.assertEqual([text for _, text in places[:4]],
                         ["the file named by the environment variable TAMSO_CONFIG_INI",
                          "./tamso.ini, in the current folder", "~/tamso.ini", "~/tamso.ini.txt"])
        self.assertRegex(places[4][1], r"^/\S+/tamso\.ini, the site-wide defaults$")

    def test_help_lists_the_keys(self):
        done = subprocess.run([self.tamso().exe, "--help"], capture_output=True, text=True, timeout=20,
                              env={"PATH": os.environ["PATH"]})
        for key in ("F11, F ", "Escape ", "M ", "Up, Down ", "Ctrl+Q ", "double-click on the picture"):
            self.assertIn(key, done.stdout)

    def test_no_display_says_why_on_standard_error(self):
        run = self.tamso()
        env = {k: v for k, v in run.env.items() if k != "DISPLAY"}
        env["QT_QPA_PLATFORM"] = "xcb"
        done = subprocess.run([run.exe, "tamso://play?globalUrl=rtp://239.255.25.1:5004"], env=env,
                              capture_output=True, text=True, timeout=60)
        self.assertNotEqual(done.returncode, 0)
        # Qt's reason, held for a log that never started, and the fatal line itself.
        self.assertIn("could not connect to display", done.stderr)
        self.assertIn("no Qt platform plugin could be initialized", done.stderr)
        self.assertRegex(done.stderr, r"\(\s*[0-9a-f]{8} :F\)")

    def test_time_stamps_keep_the_24_hour_form_under_an_english_locale(self):
        # The locale is compiled into the test's folder; its own "%X" reads "03:31:00 AM".
        locales = os.path.join(self.workdir, "locales")
        os.makedirs(locales)
        subprocess.run(["localedef", "-i", "en_US", "-f", "UTF-8", os.path.join(locales, "en_US.UTF-8")],
                       check=True, capture_output=True)
        english = {"LOCPATH": locales, "LC_ALL": "en_US.UTF-8"}
        check = subprocess.run(["date", "+%X"], env=dict(os.environ, TZ="UTC0", **english, **{"LC_TIME": "en_US.UTF-8"}),
                               capture_output=True, text=True)
        self.assertRegex(check.stdout, r"[AP]M", "the English locale is not in force")
        self.x = tamsotest.Xvfb()
        run = self.tamso(ini="appLog\n", env=english)
        run.start("tamso://play?globalUrl=rtp://239.255.25.2:5004")
        self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
        self.assertEqual(run.stop(), 0)
        lines = [l for l in run.log().splitlines() if l]
        for line in lines:
            self.assertRegex(line, r"^\d{4}-\d\d-\d\d\.\d\d:\d\d:\d\d \(")

if __name__ == "__main__":
    tamsotest.main()
