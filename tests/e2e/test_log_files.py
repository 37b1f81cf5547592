"""Log files that are not plain files of the user, through the real binary: a FIFO or a link
named like a log is skipped with a word on standard error, and the start goes on."""

import os
import stat

import tamsotest
from tamsotest import TamsoTestCase, wait_until

# name, the log taken over, what stands at its place
CASES = [
    ("FIFO as the text log", "tamso-app.log", "fifo"),
    ("FIFO as the JSON log", "tamso-app.json", "fifo"),
    ("link as the text log", "tamso-app.log", "link"),
    ("link as the JSON log", "tamso-app.json", "link"),
]
TARGET_TEXT = "a file of the user's own\n"


class LogFileTest(TamsoTestCase):
    needs_display = True

    def test_special_log_files_are_skipped(self):
        for number, (name, log, kind) in enumerate(CASES):
            with self.subTest(name):
                run = self.tamso(name="case%d" % number, ini="appLog\njsonLog\n")
                path = os.path.join(run.home, log)
                target = os.path.join(run.workdir, "elsewhere.txt")
                if kind == "fifo":
                    os.mkfifo(path)
                else:
                    with open(target, "w") as f:
                        f.write(TARGET_TEXT)
                    os.symlink(target, path)
                run.start()
                # Before, opening a FIFO waited for a reader for good.
                self.assertTrue(wait_until(lambda: self.x.window_ids("Tamso"), 30), "no main window")
                if log != "tamso-app.log":
                    self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
                self.assertEqual(run.stop(), 0)
                with open(run.stderr_path, encoding="utf-8", errors="replace") as f:
                    self.assertIn("Skipping the log %s: " % path, f.read())
                if kind == "link":
                    self.assertTrue(os.path.islink(path))
                    with open(target) as f:
                        self.assertEqual(f.read(), TARGET_TEXT)

    def test_new_logs_are_the_users_alone(self):
        # A log holds the links as given, a web address's token included.
        run = self.tamso(name="modes", ini="appLog\njsonLog\n")
        run.start()
        self.assertTrue(run.wait_for_log("Load root qml file from"), run.log())
        self.assertEqual(run.stop(), 0)
        for log in ("tamso-app.log", "tamso-app.json"):
            info = os.lstat(os.path.join(run.home, log))
            self.assertEqual(stat.S_IMODE(info.st_mode), 0o600, log)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
