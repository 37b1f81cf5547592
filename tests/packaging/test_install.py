"""`cmake --install` into a scratch prefix: the freedesktop files are where desktops look,
the desktop entry is valid and handles tamso:// links, and the installed program plays."""

import os
import subprocess

import packagecheck
import tamsotest
from tamsotest import TamsoTestCase

GROUP, PORT = "239.255.60.1", 5004


class InstallTest(TamsoTestCase):
    needs_display = True

    def setUp(self):
        super().setUp()
        self.prefix = os.path.join(self.workdir, "prefix")
        self.exe = packagecheck.cmake_install(self.prefix)

    def test_files_and_desktop_entry(self):
        share = os.path.join(self.prefix, "share")
        self.assertTrue(os.access(self.exe, os.X_OK))
        report = os.path.join(self.prefix, "bin", "tamso-report")
        usage = subprocess.run([report, "--help"], capture_output=True, text=True)
        self.assertEqual(usage.returncode, 0, usage.stderr)
        self.assertIn("Exit status", usage.stdout)
        for size in packagecheck.ICON_SIZES:
            icon = os.path.join(share, "icons", "hicolor", "%dx%d" % (size, size), "apps", "tamso.png")
            with open(icon, "rb") as f:
                header = f.read(24)
            self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n", icon)
            # The image must be the size its folder promises.
            self.assertEqual((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")),
                             (size, size), icon)
        with open(os.path.join(share, "icons", "hicolor", "scalable", "apps", "tamso.svg")) as f:
            self.assertIn("<svg", f.read())

        desktop = os.path.join(share, "applications", "tamso.desktop")
        check = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertEqual(check.stdout + check.stderr, "", "desktop-file-validate has hints")
        entry = packagecheck.read_desktop_entry(desktop)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["MimeType"].rstrip(";").split(";"), ["x-scheme-handler/tamso"])
        # The link reaches the program as its first argument, the program found on PATH.
        self.assertEqual(entry["Exec"], "tamso %u")
        self.assertEqual(entry["Icon"], "tamso")

    def test_installed_binary_plays_a_broadcast(self):
        packagecheck.check_plays(self, self.exe, GROUP, PORT)


if __name__ == "__main__":
    tamsotest.main(private_network=True)
