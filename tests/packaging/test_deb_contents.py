"""The Debian package, built with CPack into a scratch folder (nothing is installed on the
machine here; packaging/check-deb.sh does that): its name, its files, and dependencies that
bring in every library, QML module and GStreamer plug-in the program loads."""

import os
import subprocess
import tempfile
import unittest

import packagecheck

VERSION = "4.8.0"


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tamso-deb-")
        subprocess.run([os.environ.get("CPACK_COMMAND", "cpack"), "-G", "DEB",
                        "--config", os.path.join(packagecheck.build_dir(), "CPackConfig.cmake"),
                        "-B", cls.dir], check=True, stdout=subprocess.DEVNULL)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        cls.deb = os.path.join(cls.dir, "tamso_%s_%s.deb" % (VERSION, arch))
        cls.arch = arch

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.dir])

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tamso")
        self.assertEqual(self.field("Version"), VERSION)
        self.assertEqual(self.field("Architecture"), self.arch)

    def test_files_in_the_freedesktop_places(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True,
                                 check=True).stdout
        files = {line.split()[-1] for line in listing.splitlines() if not line.endswith("/")}
        expected = {"./usr/bin/tamso", "./usr/share/applications/tamso.desktop",
                    "./usr/share/icons/hicolor/scalable/apps/tamso.svg"}
        expected |= {"./usr/share/icons/hicolor/%dx%d/apps/tamso.png" % (s, s)
                     for s in packagecheck.ICON_SIZES}
        self.assertLessEqual(expected, files)

    def test_dependencies_cover_what_the_program_loads(self):
        root = os.path.join(self.dir, "root")
        subprocess.run(["dpkg-deb", "-x", self.deb, root], check=True)
        needs = packagecheck.runtime_needs(os.path.join(root, "usr", "bin", "tamso"),
                                           packagecheck.source_dir())
        # The check itself must have found the pieces it is about.
        for piece in ("libqt5core5a", "qml-module-qtwebengine", "gstreamer1.0-qt5",
                      "gstreamer1.0-libav"):
            self.assertIn(piece, needs)
        self.assertEqual(packagecheck.uncovered(needs, self.field("Depends")), {})


if __name__ == "__main__":
    unittest.main(verbosity=2)
