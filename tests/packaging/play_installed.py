"""Plays a broadcast and a web stream with an installed binary (TAMSO_PLAY_BIN,
/usr/bin/tamso by default) and checks the picture on the screen; packaging/check-deb.sh
runs it after installing the package. Needs TAMSO_BROADCASTER and PYTHONPATH as the CTest
tests have them."""

import os

import packagecheck
import tamsotest
from tamsotest import TamsoTestCase


def installed():
    return os.environ.get("TAMSO_PLAY_BIN", "/usr/bin/tamso")


class PlayInstalledTest(TamsoTestCase):
    needs_display = True

    def test_installed_program_plays(self):
        packagecheck.check_plays(self, installed(), "239.255.62.1", 5008)

    def test_installed_program_plays_an_mp4_over_http(self):
        packagecheck.check_plays_web_stream(self, installed())


if __name__ == "__main__":
    os.environ.setdefault("TAMSO_BIN", installed())
    tamsotest.main(private_network=True)
