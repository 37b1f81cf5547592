"""The Debian packages, built with CPack into a scratch folder (nothing is installed on the
machine here; packaging/check-deb.sh does that): their control fields, their files,
dependencies that bring in every library, QML module, Qt plug-in and GStreamer plug-in the
program loads, Debian's documents, the debug symbols, and a clean lintian report."""

import collections
import gzip
import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import packagecheck


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, check=True, **kwargs).stdout


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tamso-deb-")
        cls.version = packagecheck.project_version()
        cls.deb, cls.ddeb = packagecheck.build_packages(cls.dir)
        cls.root = os.path.join(cls.dir, "root")
        cls.debug_root = os.path.join(cls.dir, "debug-root")
        run("dpkg-deb", "-x", cls.deb, cls.root)
        run("dpkg-deb", "-x", cls.ddeb, cls.debug_root)
        cls.binary = os.path.join(cls.root, "usr", "bin", "tamso")

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.dir])

    def field(self, name, deb=None):
        return run("dpkg-deb", "-f", deb or self.deb, name).strip()

    def files(self, deb):
        """Paths of the regular files and links in a package."""
        listing = run("dpkg-deb", "-c", deb)
        return {line.split(" -> ")[0].split()[-1][1:] for line in listing.splitlines()
                if not line.endswith("/")}

    def test_control_fields(self):
        arch = run("dpkg", "--print-architecture").strip()
        self.assertEqual(self.field("Package"), "tamso")
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), arch)
        # Set at configure time; a site puts its own name and address there.
        self.assertEqual(self.field("Maintainer"), packagecheck.cache_value("TAMSO_PACKAGE_MAINTAINER"))
        self.assertEqual(self.field("Homepage"), packagecheck.cache_value("TAMSO_HOMEPAGE"))
        # The sound server's sink is wanted where a sound server runs, not required; so are
        # the skins' fonts, which have stand-ins.
        self.assertEqual(packagecheck.parse_depends(self.field("Recommends")),
                         {"gstreamer1.0-pulseaudio", "fonts-lato", "fonts-roboto"})
        self.assertNotIn("gstreamer1.0-pulseaudio", packagecheck.parse_depends(self.field("Depends")))

    def test_depends_names_each_package_once(self):
        names = [alternative.strip().split(" ")[0]
                 for clause in self.field("Depends").split(",")
                 for alternative in clause.split("|")]
        twice = [name for name, count in collections.Counter(names).items() if count > 1]
        self.assertEqual(twice, [], self.field("Depends"))

    def test_files_in_the_freedesktop_and_debian_places(self):
        expected = {"/usr/bin/tamso", "/usr/bin/tamso-report", "/usr/share/applications/tamso.desktop",
                    "/usr/share/icons/hicolor/scalable/apps/tamso.svg",
                    "/usr/share/man/man1/tamso.1.gz", "/usr/share/man/man1/tamso-report.1.gz",
                    "/usr/share/doc/tamso/RECORDS.md",
                    "/usr/share/doc/tamso/copyright", "/usr/share/doc/tamso/changelog.gz",
                    "/usr/share/doc/tamso/examples/tamso.ini", "/usr/share/doc/tamso/examples/policy.ini",
                    "/usr/share/doc/tamso/examples/tamso-desktop.conf",
                    "/usr/share/doc/tamso/examples/tamso-collector.conf",
                    "/usr/share/metainfo/%s.metainfo.xml" % packagecheck.cache_value("TAMSO_APPSTREAM_ID")}
        expected |= {"/usr/share/icons/hicolor/%dx%d/apps/tamso.png" % (s, s)
                     for s in packagecheck.ICON_SIZES}
        self.assertLessEqual(expected, self.files(self.deb))

    def test_dependencies_cover_what_the_program_loads(self):
        needs = packagecheck.runtime_needs(self.binary, packagecheck.source_dir())
        # The check itself must have found the pieces it is about.
        for piece in ("libqt5core5a", "qml-module-qtwebengine", "gstreamer1.0-qt5",
                      "gstreamer1.0-libav", "libqt5multimedia5-plugins"):
            self.assertIn(piece, needs)
        self.assertEqual(packagecheck.uncovered(needs, self.field("Depends")), {})

    def test_lintian_reports_no_error_or_warning(self):
        report = subprocess.run(["lintian", "--pedantic", "--display-info", self.deb, self.ddeb],
                                capture_output=True, text=True)
        problems = [line for line in report.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(problems, [], report.stdout)
        self.assertEqual(report.returncode, 0, report.stdout + report.stderr)

    def shown_manual_page(self, name):
        """The page as man shows it, checked to show without a warning."""
        page = os.path.join(self.root, "usr", "share", "man", "man1", name + ".1.gz")
        shown = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                               env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stderr, "")
        return shown.stdout

    def test_manual_page(self):
        text = self.shown_manual_page("tamso")
        self.assertIn("Tamso " + self.version, text)
        for heading in ("SYNOPSIS", "LAUNCH URL", "CONFIGURATION FILE", "ENVIRONMENT", "FILES",
                        "EXIT STATUS"):
            self.assertRegex(text, r"(?m)^%s$" % heading)

    def test_report_manual_page(self):
        text = self.shown_manual_page("tamso-report")
        self.assertIn("Tamso " + self.version, text)
        for heading in ("SYNOPSIS", "OPTIONS", "EXIT STATUS"):
            self.assertRegex(text, r"(?m)^%s$" % heading)

    def test_changelog_and_copyright(self):
        doc = os.path.join(self.root, "usr", "share", "doc", "tamso")
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as f:
            changelog = f.read()
        parsed = subprocess.run(["dpkg-parsechangelog", "-l", "-", "-S", "Version"], input=changelog,
                                capture_output=True, text=True, check=True).stdout.strip()
        self.assertEqual(parsed, self.version)
        self.assertIn(packagecheck.cache_value("TAMSO_PACKAGE_MAINTAINER"), changelog)
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright_text, r"(?m)^Files: \*\nCopyright: .+\nLicense: \S+")

    def test_appstream_metadata(self):
        app_id = packagecheck.cache_value("TAMSO_APPSTREAM_ID")
        path = os.path.join(self.root, "usr", "share", "metainfo", app_id + ".metainfo.xml")
        check = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", path],
                               capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), app_id)
        # The software centre takes name, icon and categories from the desktop entry it names.
        launchable = component.find("launchable")
        self.assertEqual(launchable.get("type"), "desktop-id")
        self.assertIn("/usr/share/applications/" + launchable.text, self.files(self.deb))
        self.assertEqual(component.find("releases/release").get("version"), self.version)

    def test_debug_symbols_match_the_binary(self):
        self.assertEqual(self.field("Package", self.ddeb), "tamso-dbgsym")
        self.assertEqual(self.field("Depends", self.ddeb), "tamso (= %s)" % self.version)
        build_id = packagecheck.build_id(self.binary)
        # The report command's symbols come along in the same package.
        report_id = packagecheck.build_id(os.path.join(self.root, "usr", "bin", "tamso-report"))
        self.assertEqual(set(self.field("Build-Ids", self.ddeb).split()), {build_id, report_id})
        debug_file, report_debug_file = ("/usr/lib/debug/.build-id/%s/%s.debug" % (i[:2], i[2:])
                                         for i in (build_id, report_id))
        self.assertEqual(self.files(self.ddeb), {debug_file, report_debug_file, "/usr/share/doc/tamso-dbgsym"})
        symbols = os.path.join(self.debug_root, debug_file[1:])
        self.assertEqual(packagecheck.build_id(symbols), build_id)
        # The shipped binary has no symbols of its own; with the debug file an address
        # from a crash report resolves to its function and source line.
        self.assertNotIn(".debug_info", run("readelf", "-S", "-W", self.binary))
        address = packagecheck.symbol_address(symbols, "main")
        where = run("addr2line", "-f", "-e", symbols, address).split("\n")
        self.assertEqual(where[0], "main")
        self.assertRegex(where[1], r"app/main\.cpp:\d+$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
